#pragma once
// ICY metadata: a server that was asked for it ("Icy-MetaData: 1") and sent
// "icy-metaint: N" puts a meta block after every N audio bytes: one length
// byte L, then L*16 bytes of text padded with NULs (L = 0: no change).
// IcyParser is a pure state machine over those bytes: no I/O, no threads.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The value of an "icy-metaint" header: decimal digits, blanks around them
// allowed. nullopt for anything else, including values above 2^31 (no
// server uses more; a bigger number is a broken header).
std::optional<std::size_t> parseIcyMetaInt(std::string_view value);

class IcyParser
{
public:
    // metaInt 0: the stream carries no metadata; every byte is audio.
    explicit IcyParser(std::size_t metaInt) : m_metaInt(metaInt), m_left(metaInt) {}

    // Appends the audio bytes of data to audio and each completed, non-empty
    // meta block to blocks (its text up to the first NUL).
    void feed(const std::uint8_t *data, std::size_t size, std::string &audio, std::vector<std::string> &blocks);

    // True while the stream stands inside a meta block (or before its length
    // byte); at the end of the stream that means the last block was cut off.
    bool insideMeta() const { return m_state != State::Audio; }
    std::size_t metaInt() const { return m_metaInt; }

private:
    enum class State { Audio, Length, Meta };
    std::size_t m_metaInt;
    State m_state = State::Audio;
    std::size_t m_left; // bytes left in the current audio run or meta block
    std::string m_block;
};
