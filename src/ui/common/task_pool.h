#pragma once
// A thread pool of the main window's own. Before it waits for its tasks at
// destruction it runs a drain hook, which must make running tasks end soon
// (the window sets its shutdown flag and aborts the HTTP client's requests),
// so closing the window never waits for a slow host's time-out. Tasks that
// have not started yet are dropped.
//
// Threads: start() and the destructor run on the GUI thread; tasks run on the
// pool's threads.

#include "common/handover.h"

#include <QThreadPool>

#include <functional>
#include <utility>

class TTaskPool
{
public:
    explicit TTaskPool(int maxThreads)
    {
        m_pool.setMaxThreadCount(maxThreads);
        // Idle threads stay a while: favicon downloads come in bursts.
        m_pool.setExpiryTimeout(30000);
    }
    ~TTaskPool() { drain(); }
    TTaskPool(const TTaskPool &) = delete;
    TTaskPool &operator=(const TTaskPool &) = delete;

    void setDrainHook(std::function<void()> hook) { m_drainHook = std::move(hook); }
    void start(std::function<void()> task) { startHandedOver(m_pool, std::move(task)); }
    int maxThreadCount() const { return m_pool.maxThreadCount(); }
    void setMaxThreadCount(int n) { m_pool.setMaxThreadCount(n); }
    int activeThreadCount() const { return m_pool.activeThreadCount(); }
    // Waits for every task; for tests and the destructor.
    bool waitForDone(int msecs = -1) { return m_pool.waitForDone(msecs); }

    void drain()
    {
        if (m_drainHook) {
            auto hook = std::move(m_drainHook);
            m_drainHook = nullptr;
            hook();
        }
        m_pool.clear();
        m_pool.waitForDone();
    }

private:
    std::function<void()> m_drainHook;
    QThreadPool m_pool;
};
