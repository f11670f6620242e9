#pragma once
// Favourites as playlist files: writing an extended M3U and reading M3U, M3U8
// and PLS files from anywhere. Pure functions without I/O; safe on any thread.
//
// Our own M3U keeps what a plain playlist cannot carry on comment lines that
// other players skip: the station's UUID on a line of its own, and the other
// columns of the favourite as one compact JSON object. Reading such a file
// back gives the same favourites.

#include "favourites/fav_data.h"

#include <QByteArray>
#include <QList>
#include <QString>

// Comment lines of our own export, each followed by its value.
inline constexpr char kPlaylistUuidTag[] = "#QTAVORA-UUID:";
inline constexpr char kPlaylistStationTag[] = "#QTAVORA-STATION:";

// A playlist file larger than this is refused as a whole.
inline constexpr qsizetype kPlaylistMaxBytes = 16 * 1024 * 1024;

struct TPlaylist
{
    // The entries in file order. UUID is empty when the file did not carry
    // one; Name is empty when the file gave no title.
    QList<TFavData> entries;
    // Lines that were neither an entry, a known tag nor a comment, entries
    // whose address is no http(s) stream address, and tags with bad values.
    int badLines = 0;
    // Set when the file as a whole cannot be read (too large); nothing else is.
    QString error;
};

// The favourites as an extended M3U in UTF-8, in the order given. A
// favourite without a stream address is left out.
QByteArray writeFavouritesM3u(const QList<TFavData> &favs);

// Reads an M3U/M3U8 or PLS playlist (told apart by its content). Text is
// UTF-8 (with or without a byte-order mark) or UTF-16 with a byte-order mark;
// anything that is not valid UTF-8 is read as Windows-1252 (which covers
// Latin-1's printable characters).
TPlaylist parsePlaylist(const QByteArray &bytes);

// True for an absolute http or https address with a host: what a station
// stream can be.
bool isStreamUrl(const QString &url);

// A UUID derived from the stream address alone (name-based, version 5), for
// stations the directory does not know: the same address gives the same UUID
// on every import, on every machine.
QString stableStationUuid(const QString &url);
