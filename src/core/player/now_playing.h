#pragma once
// The now-playing title: from the station's ICY meta block to the text the
// status bar shows and the recording's file name uses. Pure; any thread.

#include <QString>

// The raw title of a meta block as the library hands it out (zero-terminated
// 8-bit text, read as Windows-1252). Null gives empty text. A block without
// "StreamTitle=" comes back whole; otherwise the text from the 13th character
// after the start of "StreamTitle=" on (name, '=' and the opening quote
// skipped), every apostrophe removed and the first semicolon removed. The
// usual block StreamTitle='A - B';StreamUrl=''; gives "A - BStreamUrl=;".
QString streamTitleFromMeta(const char *block);

// The raw title repaired (UTF-8 that was read as Windows-1252) and without
// any "StreamUrl=;" tail, not cut or trimmed.
QString cleanStreamTitle(const QString &rawTitle);

// What status panel 2 shows: the clean title, its first 80 characters, trimmed.
QString displayStreamTitle(const QString &rawTitle);
