/*
 * Reads the icy-metaint header value and splits a stream's bytes into audio and meta blocks.
 * feed() cycles through Audio, Length and Meta states, and m_left carries the position across
 * calls, so chunks may split anywhere, even inside a block.
 */
#include "audio/icy.h"

#include <algorithm>

std::optional<std::size_t> parseIcyMetaInt(std::string_view value)
{
    auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    while (!value.empty() && isBlank(value.front()))
        value.remove_prefix(1);
    while (!value.empty() && isBlank(value.back()))
        value.remove_suffix(1);
    // Ten digits can never overflow the 64-bit sum; the range check follows.
    if (value.empty() || value.size() > 10)
        return std::nullopt;
    std::uint64_t n = 0;
    for (char c : value) {
        if (c < '0' || c > '9')
            return std::nullopt;
        n = n * 10 + std::uint64_t(c - '0');
    }
    // 2^31 itself is still accepted.
    if (n > (std::uint64_t(1) << 31))
        return std::nullopt;
    return std::size_t(n);
}

void IcyParser::feed(const std::uint8_t *data, std::size_t size, std::string &audio, std::vector<std::string> &blocks)
{
    if (m_metaInt == 0) {
        audio.append(reinterpret_cast<const char *>(data), size);
        return;
    }
    while (size > 0) {
        switch (m_state) {
        case State::Audio: {
            const std::size_t n = std::min(size, m_left);
            audio.append(reinterpret_cast<const char *>(data), n);
            data += n;
            size -= n;
            m_left -= n;
            if (m_left == 0)
                m_state = State::Length;
            break;
        }
        case State::Length:
            // A length byte of 255 gives 4080 text bytes.
            m_left = std::size_t(*data) * 16;
            ++data;
            --size;
            m_block.clear();
            // A zero length returns straight to audio and reports no block.
            if (m_left == 0) {
                m_state = State::Audio;
                m_left = m_metaInt;
            } else {
                m_state = State::Meta;
            }
            break;
        case State::Meta: {
            const std::size_t n = std::min(size, m_left);
            m_block.append(reinterpret_cast<const char *>(data), n);
            data += n;
            size -= n;
            m_left -= n;
            if (m_left == 0) {
                // Cuts the NUL padding, so a block of only NULs is dropped as empty.
                const auto end = m_block.find('\0');
                if (end != std::string::npos)
                    m_block.resize(end);
                if (!m_block.empty())
                    blocks.push_back(std::move(m_block));
                // Resets the block after its move, leaving a known empty state.
                m_block.clear();
                m_state = State::Audio;
                m_left = m_metaInt;
            }
            break;
        }
        }
    }
}
