/*
 * Converts between text and Windows-1252 bytes through one 32-entry table for 0x80..0x9F, with
 * every other byte mapping to the code point of the same value. The mojibake repair builds on
 * this: it re-encodes the text to its bytes, then decodes them as UTF-8, and returns the input
 * unchanged on any loss or invalid sequence.
 */
#include "text/mojibake.h"

#include <QStringDecoder>

namespace {

// Code points of the bytes 0x80..0x9F; the rest of the code page is Latin-1.
constexpr char16_t kHighTable[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

int windows1252Byte(char16_t c)
{
    // ASCII and U+00A0..U+00FF have the same value as their byte.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return c;
    for (int i = 0; i < 32; ++i) {
        if (kHighTable[i] == c)
            return 0x80 + i;
    }
    // No byte exists for it, e.g. U+4E2D, and the caller turns this into '?'.
    return -1;
}

} // namespace

bool LooksLikeUtf8Mojibake(const QString &s)
{
    return s.contains(QChar(0x00C3)) || s.contains(QChar(0x00C2)) || s.contains(u"\u00E2\u20AC") ||
           s.contains(u"\u00F0\u0178");
}

QString FixUtf8MojibakeSafe(const QString &s)
{
    if (!LooksLikeUtf8Mojibake(s))
        return s;
    bool lossless = true;
    const QByteArray bytes = encodeWindows1252(s, &lossless);
    // For example, "FÃ¼r" encodes to 46 C3 BC 72, which UTF-8 decodes to "Für".
    if (!lossless)
        return s;
    // Stateless, so a sequence cut off at the end counts as an error instead of waiting for more
    // input.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString fixed = utf8.decode(bytes);
    if (utf8.hasError())
        return s;
    return fixed;
}

QString decodeWindows1252(const QByteArray &bytes)
{
    QString out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        // Bytes 0x80..0x9F index the table from 0, so 0x85 reads kHighTable[5].
        out += QChar(b >= 0x80 && b < 0xA0 ? kHighTable[b - 0x80] : char16_t(b));
    }
    return out;
}

QByteArray encodeWindows1252(const QString &s, bool *lossless)
{
    QByteArray out;
    out.reserve(s.size());
    bool all = true;
    for (QChar c : s) {
        const int b = windows1252Byte(c.unicode());
        if (b < 0) {
            all = false;
            out += '?';
        } else {
            out += static_cast<char>(b);
        }
    }
    // lossless may be null, and then the outcome is simply not reported.
    if (lossless)
        *lossless = all;
    return out;
}

std::optional<QString> decodeByByteOrderMark(const QByteArray &bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.mid(3));
    // The two-byte marks pick the byte order, and mid(2) drops the mark before decoding.
    if (bytes.startsWith("\xFF\xFE")) {
        QStringDecoder dec(QStringDecoder::Utf16LE);
        return QString(dec.decode(bytes.mid(2)));
    }
    if (bytes.startsWith("\xFE\xFF")) {
        QStringDecoder dec(QStringDecoder::Utf16BE);
        return QString(dec.decode(bytes.mid(2)));
    }
    return std::nullopt;
}
