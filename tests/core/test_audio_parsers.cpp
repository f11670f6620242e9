// The pure parts of the audio engine: ICY metadata, the icy-metaint header,
// the encoder command line and the choice of demuxer by Content-Type.

#include "audio/cmdline.h"
#include "audio/decoder.h"
#include "audio/icy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Gathers everything IcyParser::feed appends over all calls of one run: the audio bytes joined in
// order, and one string per meta block.
struct IcyResult
{
    std::string audio;
    std::vector<std::string> blocks;
};

// Feeds the stream in pieces of `step` bytes, so every state boundary is
// also crossed in the middle of a call.
IcyResult runIcy(std::size_t metaInt, const std::string &stream, std::size_t step)
{
    // Each run gets a fresh parser, so no state left by one case or piece size carries into the
    // next.
    IcyParser p(metaInt);
    IcyResult r;
    // The last piece may be shorter than step because substr clamps it; for example, 19 bytes in
    // steps of 7 are fed as 7, 7 and 5.
    for (std::size_t i = 0; i < stream.size(); i += step) {
        const std::string piece = stream.substr(i, step);
        p.feed(reinterpret_cast<const std::uint8_t *>(piece.data()), piece.size(), r.audio, r.blocks);
    }
    return r;
}

// Builds a meta block as it travels in the stream: one length byte counting 16-byte units, the
// text, then NULs up to the full length. A 41-byte title gives len = (41 + 15) / 16 = 3, so 48
// bytes follow the length byte, 7 of them NULs.
std::string block(const std::string &text)
{
    // A text longer than 4080 bytes would need len above 255, and char(len) would wrap; the cases
    // stay at 4080 or below.
    const std::size_t len = (text.size() + 15) / 16;
    std::string b(1, char(len));
    b += text;
    b.append(len * 16 - text.size(), '\0');
    return b;
}

} // namespace

TEST(IcyParser, SplitsAudioFromMetaBlocksWhateverThePieces)
{
    const std::string a1(8, 'a'), a2(8, 'b'), a3(8, 'c'), a4(3, 'd');
    const std::string title = "StreamTitle='Artist - Song';StreamUrl='';";
    const std::string latin1 = "StreamTitle='M\xf6tley Cr\xfc"
                               "e';";
    const std::string utf8 = "StreamTitle='M\xc3\xb6tley';";
    // Every byte value but 0, repeated up to 4080 = 255 * 16 bytes. That is the largest body one
    // length byte can announce, and with no NUL in it the whole body counts as the block's text.
    std::string binary;
    for (int i = 1; i < 256; ++i)
        binary.push_back(char(i));
    while (binary.size() < 4080)
        binary += binary.substr(0, 4080 - binary.size());

    // With metaInt 0 the stream is all audio, so a byte such as "\x01" stays in the audio. A
    // length byte of 0 adds no block, and a body that is all NULs or cut off by the end adds none
    // either.
    struct Case
    {
        const char *name;
        std::size_t metaInt;
        std::string stream;
        std::string audio;
        std::vector<std::string> blocks;
    } cases[] = {
        {"no metadata", 0, a1 + "\x01" + a2, a1 + "\x01" + a2, {}},
        {"one title", 8, a1 + block(title) + a2, a1 + a2, {title}},
        {"empty block means no change", 8, a1 + std::string(1, '\0') + a2 + block(title) + a3, a1 + a2 + a3, {title}},
        {"block of NULs is ignored", 8, a1 + "\x01" + std::string(16, '\0') + a2, a1 + a2, {}},
        {"Latin-1 and UTF-8 bytes kept raw",
         8,
         a1 + block(latin1) + a2 + block(utf8) + a3,
         a1 + a2 + a3,
         {latin1, utf8}},
        {"longest block, binary bytes", 8, a1 + block(binary) + a2, a1 + a2, {binary}},
        {"text ends at the first NUL",
         8,
         a1 + "\x01" + std::string("ab\0cd", 5) + std::string(11, 'x') + a2,
         a1 + a2,
         {"ab"}},
        {"block cut off by the end", 8, a1 + "\x02" + "StreamTitle", a1, {}},
        {"ends on the length byte", 8, a1 + block(title) + a2 + "\x05", a1 + a2, {title}},
        {"audio run cut short", 8, a1 + block(title) + a4, a1 + a4, {title}},
    };
    for (const auto &c : cases) {
        // Pieces of 1, 3 and 7 bytes split length bytes, block bodies and audio runs at different
        // places; 100000 feeds each stream in a single call.
        for (std::size_t step : {std::size_t(1), std::size_t(3), std::size_t(7), std::size_t(100000)}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(step));
            const IcyResult r = runIcy(c.metaInt, c.stream, step);
            EXPECT_EQ(r.audio, c.audio);
            EXPECT_EQ(r.blocks, c.blocks);
        }
    }
}

TEST(IcyParser, ReportsACutOffBlock)
{
    // With metaInt 4, "abcd" is audio and "\x03" announces 48 bytes, of which only 6 arrive, so
    // the parser is left inside the block. The 42 spaces complete it, and it is reported once.
    IcyParser p(4);
    std::string audio;
    std::vector<std::string> blocks;
    const std::string s = std::string("abcd") + "\x03" + "Stream";
    p.feed(reinterpret_cast<const std::uint8_t *>(s.data()), s.size(), audio, blocks);
    EXPECT_TRUE(p.insideMeta());
    const std::string rest(48 - 6, ' ');
    p.feed(reinterpret_cast<const std::uint8_t *>(rest.data()), rest.size(), audio, blocks);
    EXPECT_FALSE(p.insideMeta());
    EXPECT_EQ(blocks.size(), 1u);
}

// The largest value accepted is 2147483648; one more is rejected. Spaces around the digits are
// allowed, while a sign, a suffix, hex and empty text are not.
TEST(IcyMetaInt, AcceptsOnlyPlainNumbers)
{
    struct Case
    {
        const char *text;
        std::optional<std::size_t> value;
    } cases[] = {
        {"16000", 16000},
        {" 8192 ", 8192},
        {"0", 0},
        {"2147483648", 2147483648u},
        {"2147483649", std::nullopt},
        {"99999999999", std::nullopt},
        {"", std::nullopt},
        {"abc", std::nullopt},
        {"-1", std::nullopt},
        {"16k", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseIcyMetaInt(c.text), c.value);
    }
}

// Runs of spaces or tabs separate arguments, and quotes group blanks. Quoted and unquoted parts
// that touch join into one argument, "" gives an empty argument, and an open quote runs to the
// end. A backslash does not escape a quote.
TEST(CommandLine, SplitsAtBlanksAndKeepsQuotedRuns)
{
    using V = std::vector<std::string>;
    struct Case
    {
        const char *line;
        V args;
    } cases[] = {
        {"\"/opt/q tavora/lame\" -r -s 44.1 -b 320 - \"/home/u/Music/Radio One  - Song - 2025-03-01_20-05-09.mp3\"",
         {"/opt/q tavora/lame", "-r", "-s", "44.1", "-b", "320", "-",
          "/home/u/Music/Radio One  - Song - 2025-03-01_20-05-09.mp3"}},
        {"lame  -   out.mp3", {"lame", "-", "out.mp3"}},
        {"\tlame\t-\t", {"lame", "-"}},
        {"a\"b c\"d", {"ab cd"}},
        {"lame \"\" x", {"lame", "", "x"}},
        {"\"unterminated quote", {"unterminated quote"}},
        {"C:\\dir\\ \"x\\\"", {"C:\\dir\\", "x\\"}},
        {"", {}},
        {"   ", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(splitCommandLine(c.line), c.args);
    }
}

// As the second case shows, matching ignores case and anything after ';'. Unknown or empty types
// give an empty name.
TEST(ContentType, NamesTheDemuxer)
{
    struct Case
    {
        const char *type;
        const char *demuxer;
    } cases[] = {
        {"audio/mpeg", "mp3"},
        {"Audio/MPEG; charset=x", "mp3"},
        {"audio/aacp", "aac"},
        {"audio/aac", "aac"},
        {"application/ogg", "ogg"},
        {"audio/ogg", "ogg"},
        {"audio/flac", "flac"},
        {"text/html", ""},
        {"application/octet-stream", ""},
        {"", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(demuxerForContentType(c.type), c.demuxer);
    }
}
