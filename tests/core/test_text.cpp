// ASCII-only case folding: A-Z and a-z change, nothing else does, whatever
// the locale.

#include "text/ascii.h"

#include <gtest/gtest.h>

TEST(AsciiCase, FoldsOnlyAsciiLetters)
{
    EXPECT_EQ(asciiLower(QStringLiteral("ÄBC-xyz_İ")), QStringLiteral("Äbc-xyz_İ"));
    EXPECT_EQ(asciiUpper(QStringLiteral("äbc-XYZ_ı")), QStringLiteral("äBC-XYZ_ı"));

    struct Case
    {
        const char16_t *a, *b;
        bool equal;
        int order; // sign of the comparison
    };
    const Case cases[] = {
        {u"D1A54D2E-623E", u"d1a54d2e-623e", true, 0},
        {u"Straße", u"STRASSE", false, 1}, // ß is no ASCII letter
        {u"Ärger", u"ärger", false, -1},   // nor is Ä
        {u"abc", u"ABCD", false, -1},      // a prefix sorts first
        {u"[x]", u"_x_", false, -1},       // '[' < '_' once a-z count as A-Z
        {u"", u"", true, 0},
    };
    for (const Case &c : cases) {
        const QString a = QString::fromUtf16(c.a), b = QString::fromUtf16(c.b);
        SCOPED_TRACE(a.toStdString() + " / " + b.toStdString());
        EXPECT_EQ(asciiEqualsIgnoringCase(a, b), c.equal);
        const int r = asciiCompareIgnoringCase(a, b);
        EXPECT_EQ((r > 0) - (r < 0), c.order);
        const int back = asciiCompareIgnoringCase(b, a);
        EXPECT_EQ((back > 0) - (back < 0), -c.order);
    }
}
