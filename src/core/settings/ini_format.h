#pragma once
// The settings file's text format, as pure functions: text in, text out, no I/O.
// Section and key names compare without regard to letter case; the first
// matching section and key win, as with the classic private-profile reader.

#include <QString>

namespace ini {

// Value of [section] key in the file text, or std::nullopt-like `found = false`.
// Leading/trailing blanks around the value are dropped, and a value wrapped in
// one pair of double quotes loses them.
QString readValue(const QString &text, const QString &section, const QString &key, bool *found);

// The file text with [section] key set to value. Other lines keep their order
// and content; a missing section is appended at the end, a missing key at the
// end of its section. The result uses LF line ends.
QString writeValue(const QString &text, const QString &section, const QString &key, const QString &value);

// Decode the raw bytes of a settings file: UTF-8 with or without byte-order
// mark, CR LF or LF.
QString decodeFile(const QByteArray &bytes);

} // namespace ini
