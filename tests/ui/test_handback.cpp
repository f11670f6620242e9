// The hand-back of background work: results arrive on the GUI thread in the
// order the work finished; a stale result or one whose owner has gone is
// dropped (and released); an exception reaches the error guard.

#include "common/guard.h"
#include "common/handback.h"
#include "common/task_pool.h"
#include "support/qt_app.h"

#include <QThread>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace {

class HandBack : public ::testing::Test
{
protected:
    void SetUp() override
    {
        testApp();
        setErrorPresenter([this](QWidget *, const QString &m) { errors << m; });
    }
    void TearDown() override { setErrorPresenter({}); }

    QStringList errors;
};

TEST_F(HandBack, ResultsArriveOnTheGuiThreadInOrder)
{
    TTaskPool pool(1); // one thread: the work finishes in the order it was started
    QWidget owner;
    THandBackSerial serial;
    std::vector<int> arrived;
    bool allOnGuiThread = true;
    for (int i = 0; i < 20; ++i) {
        handBack(
            pool, &owner, THandBackTicket(), [i] { return i; },
            [&](int v) {
                allOnGuiThread = allOnGuiThread && QThread::currentThread() == owner.thread();
                arrived.push_back(v);
            });
    }
    ASSERT_TRUE(processEventsUntil([&] { return arrived.size() == 20; }, 10000));
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(arrived[i], i);
    EXPECT_TRUE(allOnGuiThread);
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(HandBack, StaleResultsAndResultsOfAGoneOwnerAreDroppedAndReleased)
{
    TTaskPool pool(2);
    THandBackSerial serial;
    auto owner = std::make_unique<QWidget>();
    QStringList done, dropped;
    auto start = [&](const QString &name, QObject *who, THandBackTicket t) {
        handBack(
            pool, who, t, [name] { return name; }, [&](const QString &n) { done << n; },
            [&](const QString &n) { dropped << n; });
    };

    start("old", owner.get(), serial.next());
    start("new", owner.get(), serial.next()); // makes "old" stale
    ASSERT_TRUE(processEventsUntil([&] { return done.size() + dropped.size() == 2; }, 10000));
    EXPECT_EQ(done, QStringList{"new"});
    EXPECT_EQ(dropped, QStringList{"old"});

    // Stop: nothing on its way counts any more.
    start("stopped", owner.get(), serial.next());
    serial.invalidate();
    ASSERT_TRUE(processEventsUntil([&] { return dropped.size() == 2; }, 10000));
    EXPECT_EQ(dropped.last(), "stopped");

    // The owner goes away before the result arrives.
    start("orphan", owner.get(), serial.next());
    owner.reset();
    ASSERT_TRUE(processEventsUntil([&] { return dropped.size() == 3; }, 10000));
    EXPECT_EQ(dropped.last(), "orphan");
    EXPECT_EQ(done, QStringList{"new"});

    // Void work: done without an argument.
    QWidget second;
    bool ran = false;
    handBack(
        pool, &second, serial.next(), [] {}, [&] { ran = true; });
    ASSERT_TRUE(processEventsUntil([&] { return ran; }, 10000));
}

TEST_F(HandBack, AnExceptionOfTheWorkReachesTheErrorGuard)
{
    TTaskPool pool(1);
    QWidget owner;
    THandBackSerial serial;
    bool doneRan = false;
    handBack(
        pool, &owner, serial.next(), []() -> int { throw std::runtime_error("Verzeichnis kaputt"); },
        [&](int) { doneRan = true; });
    ASSERT_TRUE(processEventsUntil([&] { return !errors.isEmpty(); }, 10000));
    EXPECT_EQ(errors, QStringList{"Verzeichnis kaputt"});
    EXPECT_FALSE(doneRan);

    // A stale one stays silent.
    handBack(
        pool, &owner, serial.next(), []() -> int { throw std::runtime_error("zu spät"); }, [](int) {});
    serial.invalidate();
    pool.waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(errors.size(), 1);
}

} // namespace
