// The now-playing title and the recording's file name on arbitrary meta
// blocks: never longer than the panel's 80 characters, and the title piece
// of a file name never holds a path separator.

#include "player/now_playing.h"
#include "player/recorder_names.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The library hands out zero-terminated text: cut at the first NUL.
    const std::string block(reinterpret_cast<const char *>(data), size);
    const QString raw = streamTitleFromMeta(block.c_str());
    if (displayStreamTitle(raw).size() > 80)
        std::abort();
    const QString name = recordingFileName(QStringLiteral("/rec"), QStringLiteral("Station"), cleanStreamTitle(raw),
                                           QDateTime(QDate(2025, 3, 1), QTime(20, 5, 9)));
    if (!name.startsWith(QStringLiteral("/rec/Station  - ")) || name.count(u'/') != 2 ||
        !name.endsWith(QStringLiteral(" - 2025-03-01_20-05-09.mp3")))
        std::abort();
    return 0;
}
