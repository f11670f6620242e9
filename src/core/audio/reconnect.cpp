/*
 * Gives the pause before each reconnect attempt from a fixed list, then 15 s, or nothing once
 * waiting would pass the limit.
 */
#include "audio/reconnect.h"

#include <iterator>

std::optional<ReconnectBackoff::ms> ReconnectBackoff::next(ms sinceDrop)
{
    static constexpr ms kSteps[] = {ms(1000), ms(2000), ms(4000), ms(8000)};
    static constexpr ms kThen{15000};
    const int n = int(std::size(kSteps));
    const ms pause = m_attempts < n ? kSteps[m_attempts] : kThen;
    if (sinceDrop < ms(0))
        sinceDrop = ms(0);
    if (sinceDrop + pause > m_limit)
        return std::nullopt;
    ++m_attempts;
    return pause;
}
