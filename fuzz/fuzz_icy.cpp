// The ICY state machine on arbitrary bytes: the first two bytes choose the
// meta interval, the rest is the stream, fed in pieces whose sizes come from
// the data too. Audio plus blocks can never exceed the input.

#include "audio/icy.h"

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 3)
        return 0;
    const std::size_t metaInt = std::size_t(data[0]) | std::size_t(data[1] & 0x0f) << 8;
    const std::size_t step = std::size_t(data[2]) + 1;
    data += 3;
    size -= 3;
    IcyParser parser(metaInt);
    std::string audio;
    std::vector<std::string> blocks;
    for (std::size_t i = 0; i < size; i += step)
        parser.feed(data + i, std::min(step, size - i), audio, blocks);
    std::size_t total = audio.size();
    for (const auto &b : blocks) {
        if (b.empty() || b.size() > 255 * 16 || b.find('\0') != std::string::npos)
            std::abort();
        total += b.size();
    }
    if (total > size)
        std::abort();
    // The header parser on the same bytes.
    (void)parseIcyMetaInt(std::string_view(reinterpret_cast<const char *>(data), size));
    return 0;
}
