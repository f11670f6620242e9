/*
 * Builds the recorder's names and commands from plain strings: file-safe text, the recording's
 * file path, the encoder command line, and the program plus arguments that open the recordings
 * folder. Only findLame and recordFolderCommand consult the file system, and each falls back to a
 * program looked up by name when the configured one is not an executable file.
 */
#include "player/recorder_names.h"

#include "settings/globals.h"

#include <QFileInfo>
#include <QStandardPaths>

QString SafeFilename(const QString &s)
{
    QString r = s;
    for (QChar c : {u'"', u'*', u'/', u':', u'<', u'>', u'?', u'\\', u'|'})
        r.replace(c, u'_');
    return trimmedCtl(r);
}

QString recordingFileName(const QString &folder, const QString &stationLabel, const QString &cleanTitle,
                          const QDateTime &startedAt)
{
    QString dir = folder;
    if (!dir.endsWith(u'/'))
        dir += u'/';
    // maxlen pads a short label with spaces up to 20 characters, and the trim removes that padding
    // again, so a 7-character label stays 7 characters before the added blank.
    const QString station = trimmedCtl(maxlen(SafeFilename(stationLabel), 20)) + u' ';
    QString title = trimmedCtl(cleanTitle);
    title = title.isEmpty() ? QStringLiteral("record") : SafeFilename(title);
    title = trimmedCtl(maxlen(title, 30));
    const QString stamp = startedAt.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
    return QStringLiteral("%1%2 - %3 - %4.mp3").arg(dir, station, title, stamp);
}

QString lameCommandLine(const QString &lamePath, const QString &fileName)
{
    return u'"' + lamePath + QStringLiteral("\" -r -s 44.1 -b 320 - \"") + fileName + u'"';
}

QString findLame(const QString &appPath)
{
    if (!appPath.isEmpty()) {
        QString local = appPath;
        if (!local.endsWith(u'/'))
            local += u'/';
        local += QStringLiteral("lame");
        const QFileInfo fi(local);
        if (fi.isFile() && fi.isExecutable())
            return fi.absoluteFilePath();
    }
    return QStandardPaths::findExecutable(QStringLiteral("lame"));
}

FolderOpenCommand recordFolderCommand(bool useDoubleCmd, const QString &dcSetting, const QString &recordDirectory)
{
    if (useDoubleCmd && !dcSetting.trimmed().isEmpty()) {
        QString dc = dcSetting.trimmed();
        // The setting may name the program's folder rather than the program itself; the executable
        // name is appended then.
        if (QFileInfo(dc).isDir())
            dc = (dc.endsWith(u'/') ? dc : dc + u'/') + QStringLiteral("doublecmd");
        const QFileInfo fi(dc);
        // -C: reuse a running instance, -P R: right panel active, -R: its folder.
        if (fi.isFile() && fi.isExecutable())
            return {fi.absoluteFilePath(),
                    {QStringLiteral("-C"), QStringLiteral("-P"), QStringLiteral("R"), QStringLiteral("-R"),
                     recordDirectory}};
    }
    return {QStringLiteral("xdg-open"), {recordDirectory}};
}
