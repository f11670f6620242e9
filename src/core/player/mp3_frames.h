#pragma once
// Just enough of the MP3 frame layout to find where the last whole frame of
// a recording ends, so that a file whose writer stopped part-way through a
// frame (disk full) can be cut back to whole frames. Pure functions: bytes
// in, numbers out; the reads come through a callback.

#include <cstddef>
#include <cstdint>
#include <functional>

// The length in bytes of the MPEG audio Layer III frame whose header is
// h[0..3] (MPEG 1, 2 or 2.5, padding included); 0 when the bytes are not
// such a header (no sync, reserved fields, free format).
int mp3FrameLength(const std::uint8_t h[4]);

// Reads n bytes at offset into buf; false when they cannot be read.
using Mp3ReadAt = std::function<bool(std::uint64_t offset, std::uint8_t *buf, std::size_t n)>;

// Walks the frames of a stream of `size` bytes from its start (after an
// ID3v2 tag, if there is one) and returns the offset where the last whole
// frame ends. A stream that is whole frames to its end gives `size`; one
// whose walk breaks off at something that is no frame header gives the
// offset of the break.
std::uint64_t mp3WholeFramesEnd(std::uint64_t size, const Mp3ReadAt &read);

// Where a recording cut part-way through a frame should end: the end of its
// last whole frame, but only when what follows it is less than one frame (a
// frame the writer could not finish). Anything else (a tag at the end, data
// the walk does not understand) is left alone: returns `size`.
std::uint64_t mp3TrimmedLength(std::uint64_t size, const Mp3ReadAt &read);
