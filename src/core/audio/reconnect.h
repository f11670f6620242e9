#pragma once
// When to try again after a station's connection dropped: pauses of 1, 2, 4
// and 8 s, then every 15 s, for as long as the limit allows. A pure
// schedule: the caller measures the time and waits.

#include <chrono>
#include <optional>

class ReconnectBackoff
{
public:
    using ms = std::chrono::milliseconds;

    // The default limit: five minutes from the drop.
    static constexpr ms kDefaultLimit{300000};

    explicit ReconnectBackoff(ms limit = kDefaultLimit) : m_limit(limit) {}

    // The pause before the next attempt, given how long ago the connection
    // dropped; nothing when that attempt would come after the limit (then
    // the caller gives up). Each call counts one attempt.
    std::optional<ms> next(ms sinceDrop);
    // A connection that brought audio again: the next drop starts afresh.
    void reset() { m_attempts = 0; }
    int attempts() const { return m_attempts; }

private:
    ms m_limit;
    int m_attempts = 0;
};
