#pragma once
// Shared routines of the program: the settings store, where files live, the
// version text and the fixed-width cut.
//
// The settings operations hold no state (no cache: every call reads or
// rewrites the file); path is the settings folder.

#include <QString>

// The settings file's name inside the settings folder. The folders
// themselves travel as one value (settings/settings_location.h).
extern const QString inifile; // "q-tavora.ini"
// Section names used by the settings dialog and the start-up.
extern const QString section1; // "settings"
extern const QString secPath;  // "directories"

// A text read returns at most this many characters.
constexpr int kIniReadLimit = 2047;

QString ReadIniFileString(const QString &path, const QString &section, const QString &key, const QString &def);
void writeIniFileString(const QString &path, const QString &section, const QString &key, const QString &value);
bool readIniFileBool(const QString &path, const QString &section, const QString &key, bool def);
void writeIniFileBool(const QString &path, const QString &section, const QString &key, bool value);
int ReadIniFileInt(const QString &path, const QString &section, const QString &key, int def);
bool writeIniFileInt(const QString &path, const QString &section, const QString &key, int value);

// Parses settings integers: decimal with optional sign, or "0x"/"0X" hex when
// the text is longer than two characters. False for anything else.
bool parseIniInt(const QString &text, int *out);

// Undoes UTF-8 read as Windows-1252 for the pairs U+00C3 U+0080..U+00BF.
QString repairUtf8Pairs(const QString &text);

// "Version " (when versionWord) followed by the selected parts of 2.4.1.0.
QString GetCurrentVersion(bool versionWord, bool eins, bool zwei, bool drei, bool vier);

// Exactly n characters: st cut to n, or padded with spaces; empty for n <= 0.
QString maxlen(const QString &st, int n);

// Removes leading and trailing characters with codes up to 32.
QString trimmedCtl(const QString &s);
