/*
 * Turns parsed playlist entries into stored favourites. importPlaylist first loads every stored
 * favourite into two sets, lower-cased UUIDs and stream addresses. It then walks the entries
 * inside one database transaction, deciding for each whether it is a duplicate, asking the
 * directory callback for a UUID or deriving one, and upserting it. The sets grow as entries are
 * stored, so a station given twice in the same file counts as a duplicate the second time.
 * playlistImportMessage only formats the report's counters.
 */
#include "favourites/playlist_import.h"

#include "text/ascii.h"

#include <QSet>

TPlaylistImportReport importPlaylist(TFavouritesDb &db, const TPlaylist &list, const StationByUrlFn &lookUp,
                                     int maxLookUps)
{
    TPlaylistImportReport report;
    report.badLines = list.badLines;

    QSet<QString> uuids, urls;
    for (const TFavData &f : db.FavLoadAll()) {
        uuids.insert(asciiLower(f.UUID));
        urls.insert(f.UrlResolved);
    }

    // Once a look-up reports no answer, this stays false, and the directory is not asked again for
    // the rest of the file.
    bool directoryAnswers = static_cast<bool>(lookUp);
    int lookUps = 0;
    db.inTransaction([&] {
        for (TFavData fav : list.entries) {
            // An entry that names its station is a duplicate only by UUID: the
            // directory may list one stream under two stations. One without
            // UUID is known by its address.
            if (fav.UUID.isEmpty() && urls.contains(fav.UrlResolved)) {
                ++report.duplicates;
                continue;
            }
            if (fav.UUID.isEmpty() && directoryAnswers && lookUps < maxLookUps) {
                ++lookUps;
                const TStationByUrl found = lookUp(fav.UrlResolved);
                directoryAnswers = found.reached;
                if (!found.station.UUID.isEmpty()) {
                    const QString title = fav.Name;
                    const QString url = fav.UrlResolved;
                    // The directory's columns replace the whole entry. Only the file's address is
                    // kept, and the file's title is kept when the directory gives no name.
                    fav = found.station;
                    // The address in the file is the one the user knows to work.
                    fav.UrlResolved = url;
                    if (fav.Name.isEmpty())
                        fav.Name = title;
                    ++report.lookedUp;
                }
            }
            if (fav.UUID.isEmpty()) {
                fav.UUID = stableStationUuid(fav.UrlResolved);
                ++report.derived;
            }
            if (fav.Name.isEmpty())
                fav.Name = fav.UrlResolved;
            // The same lower-casing is applied to stored UUIDs above, so "ABC" and "abc" count as
            // one station.
            const QString key = asciiLower(fav.UUID);
            if (uuids.contains(key)) {
                ++report.duplicates;
                continue;
            }
            db.FavUpsert(fav.UUID, fav.Name, fav.CountryCode, fav.Tags, fav.Codec, fav.Bitrate, fav.UrlResolved,
                         fav.FaviconUrl);
            uuids.insert(key);
            urls.insert(fav.UrlResolved);
            ++report.added;
        }
    });
    return report;
}

QString playlistImportMessage(const TPlaylistImportReport &report)
{
    return QStringLiteral("%1 Favoriten importiert, %2 schon vorhanden, %3 Zeilen nicht lesbar.")
        .arg(report.added)
        .arg(report.duplicates)
        .arg(report.badLines);
}
