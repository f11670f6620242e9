#pragma once
// ThreadSanitizer sees only the synchronisation of code built with it. Qt's
// own queues (the thread pool's task queue, the posted-event queue) are
// guarded inside libQt6Core, which the distribution does not build with it,
// so work handed over through them looks unordered to it and every capture of
// a background task becomes a reported race. These calls tell it the order
// those queues really give: release on the handing side once the work is
// fully built, acquire on the receiving side before the work is touched.
// In every other build they are nothing.
//
// One address per queue stands for the queue's own lock, which is what the
// real ordering comes from.

#include <QRunnable>
#include <QThreadPool>

#include <functional>
#include <utility>

#if defined(QTAVORA_TSAN)
#include <sanitizer/tsan_interface.h>
#endif

enum class THandOverQueue { pool, events };

namespace handover_detail {
#if defined(QTAVORA_TSAN)
inline char *queueAddress(THandOverQueue q)
{
    static char pool = 0;
    static char events = 0;
    return q == THandOverQueue::pool ? &pool : &events;
}
#endif
} // namespace handover_detail

inline void handOverRelease([[maybe_unused]] THandOverQueue q)
{
#if defined(QTAVORA_TSAN)
    __tsan_release(handover_detail::queueAddress(q));
#endif
}

inline void handOverAcquire([[maybe_unused]] THandOverQueue q)
{
#if defined(QTAVORA_TSAN)
    __tsan_acquire(handover_detail::queueAddress(q));
#endif
}

// Starts task on pool with the hand-over made visible: the runnable is built
// whole before the release, so everything the pool's thread reads of it was
// written before.
inline void startHandedOver(QThreadPool &pool, std::function<void()> task)
{
    QRunnable *runnable = QRunnable::create([task = std::move(task)] {
        handOverAcquire(THandOverQueue::pool);
        task();
    });
    handOverRelease(THandOverQueue::pool);
    pool.start(runnable);
}
