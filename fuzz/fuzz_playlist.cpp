// Playlist files: any bytes as M3U or PLS, and our own export read back.
#include "favourites/playlist.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const TPlaylist list = parsePlaylist(bytes);
    for (const TFavData &f : list.entries) {
        // Every entry is a stream address, and nothing spans a line.
        if (!isStreamUrl(f.UrlResolved) || f.UUID.contains(u'\n'))
            __builtin_trap();
    }
    // Whatever was read writes out and reads back as the same entries.
    const TPlaylist again = parsePlaylist(writeFavouritesM3u(list.entries));
    if (again.entries.size() != list.entries.size() || again.badLines != 0)
        __builtin_trap();
    for (qsizetype i = 0; i < list.entries.size(); ++i) {
        const TFavData &a = list.entries[i], &b = again.entries[i];
        if (a.UrlResolved != b.UrlResolved || a.UUID != b.UUID || a.Name != b.Name)
            __builtin_trap();
    }
    return 0;
}
