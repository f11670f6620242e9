#pragma once
// Names for the recorder: the safe form of a text for a file name, the
// recording's file name, the encoder's command line and where the encoder
// program is found. Pure except findLame (looks at the file system).

#include <QDateTime>
#include <QString>
#include <QStringList>

// The nine characters " * / : < > ? \ | become '_', then the text is
// trimmed (codes up to 32 at both ends). Control characters inside stay.
QString SafeFilename(const QString &s);

// "<folder>/<station> - <title> - yyyy-MM-dd_hh-mm-ss.mp3". The station is the
// station label made safe, cut to 20 characters, trimmed and followed by one
// blank (so the name has two blanks before the first hyphen). The title is
// the clean now-playing title (see now_playing.h) trimmed, "record" when
// empty, else made safe; then cut to 30 characters and trimmed.
QString recordingFileName(const QString &folder, const QString &stationLabel, const QString &cleanTitle,
                          const QDateTime &startedAt);

// "\"<lame>\" -r -s 44.1 -b 320 - \"<file>\"": raw 16-bit PCM at 44.1 kHz on
// standard input, constant 320 kbit/s, written to the file.
QString lameCommandLine(const QString &lamePath, const QString &fileName);

// The encoder program: "lame" in the program folder (appPath, with or without
// a trailing '/') when it is an executable file there, else "lame" on PATH.
// Empty when neither exists.
QString findLame(const QString &appPath);

// How "zum Aufnahmeverzeichnis" shows the recordings folder: Double Commander
// with the folder in its right-hand panel when useDoubleCmd is set and the
// program exists (dcSetting is its folder from the settings dialog, or the
// program file itself), else the desktop's file manager through xdg-open.
struct FolderOpenCommand
{
    QString program;
    QStringList arguments;
};
FolderOpenCommand recordFolderCommand(bool useDoubleCmd, const QString &dcSetting, const QString &recordDirectory);
