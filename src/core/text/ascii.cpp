/*
 * Folds only A-Z and a-z by shifting the code unit by 32, so the results never depend on the
 * locale. The comparison folds onto upper case, which decides where letters sort against '_' and
 * other punctuation.
 */
#include "text/ascii.h"

#include <algorithm>

namespace {

char16_t lower(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
}

char16_t upper(char16_t c)
{
    return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c;
}

} // namespace

QString asciiLower(QString s)
{
    for (QChar &c : s)
        c = QChar(lower(c.unicode()));
    return s;
}

QString asciiUpper(QString s)
{
    for (QChar &c : s)
        c = QChar(upper(c.unicode()));
    return s;
}

bool asciiEqualsIgnoringCase(const QString &a, const QString &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (lower(a[i].unicode()) != lower(b[i].unicode()))
            return false;
    }
    return true;
}

int asciiCompareIgnoringCase(const QString &a, const QString &b)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        // Folding up matters: "a" against "_" compares 0x41 with 0x5F, so "a" sorts first.
        const int x = upper(a[i].unicode());
        const int y = upper(b[i].unicode());
        if (x != y)
            return x - y;
    }
    // When the common prefix is equal, "ab" against "abc" gives 2 - 3 = -1.
    return int(a.size() - b.size());
}
