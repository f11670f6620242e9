// The MP3 frame walk on arbitrary bytes: it never reads outside the data,
// and the lengths it gives never exceed the data.

#include "player/mp3_frames.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const Mp3ReadAt read = [data, size](std::uint64_t offset, std::uint8_t *buf, std::size_t n) {
        if (offset > size || n > size - offset)
            std::abort();
        std::memcpy(buf, data + offset, n);
        return true;
    };
    const std::uint64_t whole = mp3WholeFramesEnd(size, read);
    const std::uint64_t trimmed = mp3TrimmedLength(size, read);
    if (whole > size || trimmed > size || (trimmed != size && trimmed != whole))
        std::abort();
    if (size >= 4)
        (void)mp3FrameLength(data);
    return 0;
}
