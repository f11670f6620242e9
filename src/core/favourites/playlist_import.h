#pragma once
// Turning the entries of a playlist file into favourites. Runs on a worker
// thread with a database connection of its own; the directory look-up it is
// given blocks that thread.

#include "favourites/favourites_db.h"
#include "favourites/playlist.h"

#include <functional>

// What the directory said about one stream address.
struct TStationByUrl
{
    bool reached = false; // false: no answer at all (no further look-ups are made)
    TFavData station;     // UUID empty: the directory does not know the address
};
using StationByUrlFn = std::function<TStationByUrl(const QString &url)>;

// At most this many addresses are looked up in the directory per import; the
// rest get name-based UUIDs. A long foreign list would otherwise keep the
// directory busy for many minutes.
inline constexpr int kMaxPlaylistLookUps = 100;

struct TPlaylistImportReport
{
    int added = 0;      // new favourites stored
    int duplicates = 0; // entries already stored, or given twice in the file
    int badLines = 0;   // lines of the file that gave no entry (see TPlaylist)
    int lookedUp = 0;   // UUIDs the directory gave
    int derived = 0;    // name-based UUIDs made from the address
};

// Stores every entry that is not a favourite yet in one transaction: an
// entry with UUID is known by it (letter case of A to Z ignored), one without
// by its stream address or the UUID it then gets;
// stored favourites are never changed. An entry without UUID is looked up
// through lookUp (may be empty) until the directory does not answer or
// maxLookUps were made; otherwise it gets stableStationUuid of its address.
// An entry without title is named after its address. Database errors are
// thrown (TSqliteError) and leave the file as it was.
TPlaylistImportReport importPlaylist(TFavouritesDb &db, const TPlaylist &list, const StationByUrlFn &lookUp,
                                     int maxLookUps = kMaxPlaylistLookUps);

// One line for the user: what the import did, in German.
QString playlistImportMessage(const TPlaylistImportReport &report);
