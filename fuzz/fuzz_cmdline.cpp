// The encoder command-line splitter on arbitrary text: no argument keeps a
// double quote, and joining the arguments never makes the text longer.

#include "audio/cmdline.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view line(reinterpret_cast<const char *>(data), size);
    std::size_t total = 0;
    for (const auto &arg : splitCommandLine(line)) {
        if (arg.find('"') != std::string::npos)
            std::abort();
        total += arg.size();
    }
    if (total > size)
        std::abort();
    return 0;
}
