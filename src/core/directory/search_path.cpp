/*
 * Builds the query path for a station search by percent-encoding each search field.
 * encodeSearchValue walks the UTF-16 text and copies a small set of ASCII characters unchanged. It
 * turns each space into '+' and writes every other code point as escaped UTF-8 bytes through
 * appendUtf8 and appendPercent. BuildSearchPath trims each field with trimmedCtl and appends only
 * the non-empty ones after the fixed search options.
 */
#include "directory/search_path.h"

#include "settings/globals.h"

namespace {

bool staysAsIs(char32_t c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '!':
    case '$':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '-':
    case '.':
    case '@':
    case '_':
        return true;
    default:
        return false;
    }
}

void appendPercent(QString &out, unsigned byte)
{
    static const char hex[] = "0123456789ABCDEF";
    out += u'%';
    // The high nibble comes first, so the byte 0xC3 is written as "%C3".
    out += QLatin1Char(hex[(byte >> 4) & 0xF]);
    out += QLatin1Char(hex[byte & 0xF]);
}

void appendUtf8(QString &out, char32_t cp)
{
    // Only code points of 0x80 and above arrive here, so the one-byte form is never needed; for
    // example U+00E9 becomes 0xC3 0xA9, written "%C3%A9".
    if (cp < 0x800) {
        appendPercent(out, 0xC0 | (cp >> 6));
        appendPercent(out, 0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        appendPercent(out, 0xE0 | (cp >> 12));
        appendPercent(out, 0x80 | ((cp >> 6) & 0x3F));
        appendPercent(out, 0x80 | (cp & 0x3F));
    } else {
        appendPercent(out, 0xF0 | (cp >> 18));
        appendPercent(out, 0x80 | ((cp >> 12) & 0x3F));
        appendPercent(out, 0x80 | ((cp >> 6) & 0x3F));
        appendPercent(out, 0x80 | (cp & 0x3F));
    }
}

} // namespace

QString encodeSearchValue(const QString &value)
{
    QString out;
    // Three output characters per input character covers the case where each one is escaped as a
    // single byte; longer sequences simply grow the string.
    out.reserve(value.size() * 3);
    const qsizetype n = value.size();
    for (qsizetype i = 0; i < n; ++i) {
        char32_t c = value[i].unicode();
        if (c == u' ') {
            out += u'+';
        } else if (staysAsIs(c)) {
            out += QChar(char16_t(c));
        } else if (c < 0x80) {
            appendPercent(out, unsigned(c));
        } else {
            // A valid surrogate pair is joined into one code point and its low half is skipped, so
            // U+1F600 comes out as four escaped bytes.
            if (QChar::isHighSurrogate(c) && i + 1 < n && value[i + 1].isLowSurrogate()) {
                c = QChar::surrogateToUcs4(char16_t(c), value[i + 1].unicode());
                ++i;
            } else if (QChar::isSurrogate(c)) {
                c = 0xFFFD;
            }
            appendUtf8(out, c);
        }
    }
    return out;
}

QString BuildSearchPath(const QString &ATag, const QString &ACountry, const QString &AName)
{
    QString path = QStringLiteral("/json/stations/search?limit=400&hidebroken=true&order=clickcount&reverse=true");
    const QString tag = trimmedCtl(ATag);
    const QString country = trimmedCtl(ACountry);
    const QString name = trimmedCtl(AName);
    if (!tag.isEmpty())
        path += QStringLiteral("&tag=") + encodeSearchValue(tag);
    if (!country.isEmpty())
        path += QStringLiteral("&countrycode=") + encodeSearchValue(country);
    if (!name.isEmpty())
        path += QStringLiteral("&name=") + encodeSearchValue(name);
    return path;
}
