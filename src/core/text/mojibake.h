#pragma once
// Repair of UTF-8 text that somebody read as Windows-1252 ("FÃ¼r" for "Für"),
// and the Windows-1252 conversions that the country file needs as well.
// Pure functions; safe on any thread.

#include <QByteArray>
#include <QString>

#include <optional>

// True when the text holds one of the typical traces of UTF-8 read as
// Windows-1252: U+00C3, U+00C2, the pair U+00E2 U+20AC or the pair U+00F0 U+0178.
bool LooksLikeUtf8Mojibake(const QString &s);

// Turns the text back into its Windows-1252 bytes and decodes them as UTF-8.
// The text comes back unchanged when it shows no traces, when a character has
// no Windows-1252 byte, or when the bytes are not valid UTF-8: a half repair
// would lose characters that were fine.
QString FixUtf8MojibakeSafe(const QString &s);

// Windows-1252 bytes to text. The five bytes the code page leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 controls of the same value, as
// Windows does.
QString decodeWindows1252(const QByteArray &bytes);

// Text that starts with a byte order mark (UTF-8, UTF-16 LE or BE), decoded
// without the mark; nullopt when there is none.
std::optional<QString> decodeByByteOrderMark(const QByteArray &bytes);

// Text to Windows-1252 bytes. A character without a byte becomes '?', and
// *lossless (when given) turns false.
QByteArray encodeWindows1252(const QString &s, bool *lossless = nullptr);
