#include "player/mp3_frames.h"

namespace {

// The largest Layer III frame: MPEG 1 at 320 kbit/s and 32 kHz, padded.
constexpr std::uint64_t kMaxFrame = 144 * 320000 / 32000 + 1;

// Bit rates in kbit/s by index, Layer III; index 0 (free format) and 15 are invalid.
constexpr int kRatesMpeg1[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
constexpr int kRatesMpeg2[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
constexpr int kSampleRates[3] = {44100, 48000, 32000}; // MPEG 1; halved for 2, quartered for 2.5

} // namespace

int mp3FrameLength(const std::uint8_t h[4])
{
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0)
        return 0;
    const int version = (h[1] >> 3) & 3; // 0: 2.5, 1: reserved, 2: 2, 3: 1
    const int layer = (h[1] >> 1) & 3;   // 1: Layer III
    const int rateIndex = (h[2] >> 4) & 15;
    const int srIndex = (h[2] >> 2) & 3;
    const int padding = (h[2] >> 1) & 1;
    if (version == 1 || layer != 1 || srIndex == 3)
        return 0;
    const bool mpeg1 = version == 3;
    const int kbps = mpeg1 ? kRatesMpeg1[rateIndex] : kRatesMpeg2[rateIndex];
    if (kbps == 0)
        return 0;
    const int sampleRate = kSampleRates[srIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    // 1152 samples per frame for MPEG 1, 576 for 2 and 2.5.
    return (mpeg1 ? 144 : 72) * kbps * 1000 / sampleRate + padding;
}

std::uint64_t mp3WholeFramesEnd(std::uint64_t size, const Mp3ReadAt &read)
{
    std::uint64_t pos = 0;
    std::uint8_t h[10];
    // An ID3v2 tag: "ID3", version, flags, then a 28-bit size in 7-bit bytes
    // (and a footer of 10 more bytes when flag bit 4 says so).
    if (size >= 10 && read(0, h, 10) && h[0] == 'I' && h[1] == 'D' && h[2] == '3') {
        if ((h[6] | h[7] | h[8] | h[9]) & 0x80)
            return 0;
        const std::uint64_t tag = (std::uint64_t(h[6]) << 21) | (std::uint64_t(h[7]) << 14) |
                                  (std::uint64_t(h[8]) << 7) | std::uint64_t(h[9]);
        pos = 10 + tag + ((h[5] & 0x10) ? 10 : 0);
        if (pos > size)
            return 0;
    }
    while (pos + 4 <= size) {
        if (!read(pos, h, 4))
            break;
        const int len = mp3FrameLength(h);
        if (len < 4 || pos + std::uint64_t(len) > size)
            break;
        pos += std::uint64_t(len);
    }
    return pos;
}

std::uint64_t mp3TrimmedLength(std::uint64_t size, const Mp3ReadAt &read)
{
    const std::uint64_t end = mp3WholeFramesEnd(size, read);
    if (end == 0 || end >= size || size - end >= kMaxFrame)
        return size;
    // What follows must be the start of the frame that was cut, not a tag.
    std::uint8_t h[4] = {};
    if (size - end < 4 || !read(end, h, 4) || mp3FrameLength(h) == 0) {
        if (size - end >= 4)
            return size;
        // Fewer than four bytes: too short for a header and for any tag.
        if (!read(end, h, std::size_t(size - end)) || h[0] != 0xFF)
            return size;
    }
    return end;
}
