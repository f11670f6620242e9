// Favourites as playlist files: "Favoriten exportieren..." and "Favoriten
// importieren..." in the "Daten" menu.
//
// Threads: the dialogs and the closing message run on the GUI thread; the
// file, the database (a connection of the job's own) and the directory
// look-ups run on a pool thread and come back through handBack(). One job at
// a time: the favourites window is modal, so only a job can hold the
// database besides it, and SQLite's WAL mode lets both read.

#include "mainwindow/form1.h"

#include "directory/directory_client.h"
#include "directory/stations.h"
#include "favourites/favourites_db.h"
#include "favourites/playlist.h"
#include "favourites/playlist_import.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QSaveFile>
#include <QThreadPool>

#include <exception>
#include <memory>

namespace {

struct PlaylistJobResult
{
    QString logLine;
    QString message;
    bool failed = false;
};

PlaylistJobResult failure(const QString &message)
{
    return {message, message, true};
}

QString favIconDir(const QString &settingsDir)
{
    return settingsDir + QStringLiteral("FavIcons/");
}

PlaylistJobResult exportJob(const QString &settingsDir, const QString &fileName)
{
    const QString failed = QStringLiteral("Favoriten konnten nicht exportiert werden: ");
    QList<TFavData> favs;
    try {
        TFavouritesDb db(favIconDir(settingsDir));
        db.InitDatabase(TFavouritesDb::fileNameIn(settingsDir));
        favs = db.FavLoadAll();
    } catch (const std::exception &e) {
        return failure(failed + QString::fromUtf8(e.what()));
    }
    const QByteArray bytes = writeFavouritesM3u(favs);
    // Written beside the target and renamed over it: a failed export leaves
    // an older file whole.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return failure(failed + file.errorString());
    qsizetype written = 0;
    for (const TFavData &f : favs)
        written += f.UrlResolved.isEmpty() ? 0 : 1;
    PlaylistJobResult r;
    r.message = QStringLiteral("%1 Favoriten exportiert.").arg(written);
    r.logLine = QStringLiteral("Favoriten exportiert nach %1: %2 Einträge").arg(fileName).arg(written);
    return r;
}

PlaylistJobResult importJob(const QString &settingsDir, const QString &fileName,
                            const std::shared_ptr<TDirectoryClient> &dir, const LogFn &log)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return failure(QStringLiteral("Die Datei %1 kann nicht gelesen werden: %2").arg(fileName, file.errorString()));
    // One byte beyond the limit is enough to refuse a file that is too large.
    const QByteArray bytes = file.read(kPlaylistMaxBytes + 1);
    file.close();
    const TPlaylist list = parsePlaylist(bytes);
    if (!list.error.isEmpty())
        return failure(QStringLiteral("Die Datei %1 wurde nicht importiert: %2").arg(fileName, list.error));

    const StationByUrlFn lookUp = [dir, log](const QString &url) {
        const TStationByUrlLookup found = lookUpStationByUrl(*dir, url, log);
        TStationByUrl r;
        r.reached = found.reached;
        if (found.found) {
            r.station.UUID = found.row.uuid;
            r.station.Name = found.row.name;
            r.station.CountryCode = found.row.countryCode;
            r.station.Tags = found.row.tags;
            r.station.Codec = found.row.codec;
            r.station.Bitrate = textToIntDef0(found.row.bitrate);
            r.station.UrlResolved = found.row.urlResolved;
            r.station.FaviconUrl = found.row.favicon;
        }
        return r;
    };
    TPlaylistImportReport report;
    try {
        TFavouritesDb db(favIconDir(settingsDir));
        db.InitDatabase(TFavouritesDb::fileNameIn(settingsDir));
        report = importPlaylist(db, list, dir ? lookUp : StationByUrlFn());
    } catch (const std::exception &e) {
        return failure(QStringLiteral("Favoriten konnten nicht importiert werden: ") + QString::fromUtf8(e.what()));
    }
    PlaylistJobResult r;
    r.message = playlistImportMessage(report);
    r.logLine = QStringLiteral("Favoriten importiert aus %1: %2 neu, %3 vorhanden, %4 Zeilen nicht lesbar, "
                               "%5 UUIDs aus dem Verzeichnis, %6 aus der Adresse")
                    .arg(fileName)
                    .arg(report.added)
                    .arg(report.duplicates)
                    .arg(report.badLines)
                    .arg(report.lookedUp)
                    .arg(report.derived);
    return r;
}

} // namespace

void TForm1::FavoritenExportieren1Click()
{
    QString fileName = QFileDialog::getSaveFileName(this, QStringLiteral("Favoriten exportieren"),
                                                    QDir::homePath() + QStringLiteral("/Favoriten.m3u"),
                                                    QStringLiteral("M3U-Wiedergabeliste (*.m3u *.m3u8)"));
    if (fileName.isEmpty())
        return;
    if (QFileInfo(fileName).suffix().isEmpty())
        fileName += QStringLiteral(".m3u");
    ExportFavorites(fileName);
}

void TForm1::FavoritenImportieren1Click()
{
    const QString fileName =
        QFileDialog::getOpenFileName(this, QStringLiteral("Favoriten importieren"), QDir::homePath(),
                                     QStringLiteral("Wiedergabelisten (*.m3u *.m3u8 *.pls);;Alle Dateien (*)"));
    if (!fileName.isEmpty())
        ImportFavorites(fileName);
}

void TForm1::ExportFavorites(const QString &fileName)
{
    if (fileName.isEmpty() || FPlaylistBusy)
        return;
    FPlaylistBusy = true;
    const QString settingsDir = m_paths.iniPath;
    handBack(
        *QThreadPool::globalInstance(), this, FPlaylistJobs.next(),
        [settingsDir, fileName] { return exportJob(settingsDir, fileName); },
        [this](const PlaylistJobResult &r) { finishPlaylistJob(r.logLine, r.message, r.failed); });
}

void TForm1::ImportFavorites(const QString &fileName)
{
    if (fileName.isEmpty() || FPlaylistBusy)
        return;
    FPlaylistBusy = true;
    const QString settingsDir = m_paths.iniPath;
    // Made here, on the GUI thread; it keeps the HTTP client alive for the job.
    std::shared_ptr<TDirectoryClient> dir = m_search->directoryClient();
    const LogFn log = logFn();
    handBack(
        *QThreadPool::globalInstance(), this, FPlaylistJobs.next(),
        [settingsDir, fileName, dir, log] { return importJob(settingsDir, fileName, dir, log); },
        [this](const PlaylistJobResult &r) { finishPlaylistJob(r.logLine, r.message, r.failed); });
}

void TForm1::finishPlaylistJob(const QString &logLine, const QString &message, bool failed)
{
    FPlaylistBusy = false;
    Log(logLine);
    // File names and database messages come from outside: plain text.
    QMessageBox box(failed ? QMessageBox::Warning : QMessageBox::Information, windowTitle(), message, QMessageBox::Ok,
                    this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
