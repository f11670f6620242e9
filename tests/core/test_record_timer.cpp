// The record timer walked second by second over an injected clock, with a
// recorder that can refuse and the fake power manager.

#include "player/record_timer.h"
#include "support/fake_power_manager.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

struct Walk
{
    QTime start, stop;
    int endActionIndex;
    QTime armAt;            // the box is checked just before this tick
    int days;               // 0: until `until` the same day, 1: the next day
    QTime until;            // last tick
    bool refuse = false;    // every start is refused (no station playing)
    bool recording = false; // a recording started by hand already runs
};

struct Seen
{
    QTime startedAt, stoppedAt; // null: never
    int startTries = 0;
    bool armedAtEnd = false;
    std::vector<TShutdownWindowsType> requests;
    // One entry per save before an end action: how many requests had been
    // made by then, and whether the recording was still running.
    std::vector<std::pair<std::size_t, bool>> saves;
};

Seen walk(const Walk &w, bool powerAccepts = true)
{
    QDateTime now(QDate(2025, 3, 1), w.armAt);
    const QDateTime end(QDate(2025, 3, 1).addDays(w.days), w.until);
    TRecordTimer timer([&now] { return now; });
    TFakePowerManager power;
    power.accept = powerAccepts;
    Seen seen;
    TRecordTimerSettings s{true, w.start, w.stop, w.endActionIndex};
    bool recording = w.recording;
    TRecordTimerSteps steps{
        [&] { return recording; },
        [&] {
            ++seen.startTries;
            if (!w.refuse) {
                recording = true;
                if (seen.startedAt.isNull())
                    seen.startedAt = now.time();
            }
        },
        [&] {
            recording = false;
            if (seen.stoppedAt.isNull())
                seen.stoppedAt = now.time();
        },
        [&] { s.armed = false; },
        [&] { seen.saves.emplace_back(power.requests.size(), recording); },
    };
    for (; now <= end; now = now.addSecs(1)) {
        const TRecordTimerResult r = timer.tick(s, steps, &power);
        if (r.endAction) {
            EXPECT_EQ(r.endActionAccepted, powerAccepts);
        }
    }
    seen.armedAtEnd = s.armed;
    seen.requests = power.requests;
    return seen;
}

QTime t(int h, int m, int s = 0)
{
    return QTime(h, m, s);
}

struct Case
{
    const char *name;
    Walk walk;
    QTime startedAt, stoppedAt;
    bool armedAtEnd;
    std::vector<TShutdownWindowsType> requests;
};

TEST(RecordTimer, WalksThroughTheDay)
{
    const QTime never;
    const Case cases[] = {
        {"armed before the window, power off afterwards",
         {t(22, 0), t(23, 0), 0, t(21, 59), 0, t(23, 30)},
         t(22, 0),
         t(23, 0),
         false,
         {swtShutdownPowerOff}},
        {"armed inside the window starts at the next tick",
         {t(22, 0), t(23, 0), 2, t(22, 30), 0, t(23, 30)},
         t(22, 30),
         t(23, 0),
         false,
         {}},
        {"window across midnight records until the stop time, then suspends",
         {t(23, 0), t(1, 0), 1, t(22, 59, 58), 1, t(1, 0, 5)},
         t(23, 0),
         t(1, 0),
         false,
         {swtSuspend}},
        {"both times past: waits for the next day's window instead of an empty recording",
         {t(22, 0), t(23, 0), 0, t(23, 30), 1, t(22, 0, 1)},
         t(22, 0),
         never,
         true,
         {}},
        {"equal times make an empty window", {t(0, 0), t(0, 0), 0, t(12, 0), 0, t(12, 5)}, never, never, true, {}},
        {"no end action selected: only the box is unchecked",
         {t(22, 0), t(22, 1), -1, t(21, 59), 0, t(22, 2)},
         t(22, 0),
         t(22, 1),
         false,
         {}},
        {"a recording started by hand before the window runs on until the stop time",
         {t(22, 0), t(23, 0), 0, t(21, 0), 0, t(23, 0), false, true},
         never,
         t(23, 0),
         false,
         {swtShutdownPowerOff}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Seen s = walk(c.walk);
        EXPECT_EQ(s.startedAt, c.startedAt);
        EXPECT_EQ(s.stoppedAt, c.stoppedAt);
        EXPECT_EQ(s.armedAtEnd, c.armedAtEnd);
        EXPECT_EQ(s.requests, c.requests);
        // Power-off and suspend may end the session before the program can
        // save: the save comes first, after the recording has been stopped.
        ASSERT_EQ(s.saves.size(), c.requests.size());
        for (std::size_t i = 0; i < s.saves.size(); ++i)
            EXPECT_EQ(s.saves[i], std::make_pair(i, false));
    }
}

TEST(RecordTimer, RefusedStartStaysArmedAndTriesEveryTick)
{
    Walk w{t(22, 0), t(23, 0), 0, t(22, 10), 0, t(22, 10, 9)};
    w.refuse = true;
    const Seen s = walk(w);
    EXPECT_EQ(s.startTries, 10);
    EXPECT_TRUE(s.armedAtEnd);
    EXPECT_TRUE(s.requests.empty());
}

TEST(RecordTimer, RefusedEndActionStillEndsTheTimer)
{
    const Seen s = walk({t(22, 0), t(22, 1), 0, t(21, 59), 0, t(22, 5)}, /*powerAccepts=*/false);
    EXPECT_EQ(s.stoppedAt, t(22, 1));
    EXPECT_FALSE(s.armedAtEnd);
    EXPECT_EQ(s.requests, std::vector<TShutdownWindowsType>({swtShutdownPowerOff}));
}

TEST(RecordTimer, EndActionsByListIndex)
{
    EXPECT_EQ(recordTimerEndAction(0), swtShutdownPowerOff);
    EXPECT_EQ(recordTimerEndAction(1), swtSuspend);
    for (int i : {2, -1, 3})
        EXPECT_EQ(recordTimerEndAction(i), std::nullopt) << i;
    // Without a power manager nothing is asked and nothing is claimed.
    EXPECT_FALSE(ShutdownWindows(swtShutdownPowerOff, nullptr));
}

} // namespace
