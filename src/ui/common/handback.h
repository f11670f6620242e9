#pragma once
// The one way background work comes back to the GUI thread.
//
//   THandBackSerial m_opens;                       // one per kind of request
//   handBack(pool, owner, m_opens.next(),
//            [url] { return openStream(url); },    // on a pool thread
//            [this](Handle h) { plugIn(h); },      // on the GUI thread, guarded
//            [](Handle h) { free(h); });           // when stale or owner gone
//
// work() runs on the pool. Its result is queued to the GUI thread, where
// done(result) runs inside the error guard of the owner, unless by then a
// newer request of the same serial was started (next() or invalidate()) or
// the owner has been destroyed: then drop(result) runs instead, so that a
// result that holds something (a stream, a file) is still released. An
// exception thrown by work() reaches the user through the guard like one
// thrown on the GUI thread, and is dropped with the result when stale.
//
// Completions arrive in the order the work finished. Threads: the serial,
// handBack() and the callbacks belong to the GUI thread; only work() runs on
// the pool.

#include "common/guard.h"
#include "common/handover.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>

// A ticket names one request of one serial; it is stale once a newer request
// of that serial has begun or the serial itself is gone.
class THandBackTicket
{
public:
    THandBackTicket() = default; // never stale
    THandBackTicket(std::weak_ptr<const quint64> state, quint64 serial) : m_state(std::move(state)), m_serial(serial)
    {
        m_bound = true;
    }
    bool stale() const
    {
        if (!m_bound)
            return false;
        const auto state = m_state.lock();
        return !state || *state != m_serial;
    }
    quint64 serial() const { return m_serial; }

private:
    std::weak_ptr<const quint64> m_state;
    quint64 m_serial = 0;
    bool m_bound = false;
};

// The serial of one kind of request (the search, a station open, the logo).
class THandBackSerial
{
public:
    // A new request: the results of every earlier one are stale from now on.
    THandBackTicket next()
    {
        ++*m_value;
        return ticket();
    }
    // Makes every result on its way stale, without a new request (stop, shutdown).
    void invalidate() { ++*m_value; }
    // A ticket for the request begun last.
    THandBackTicket ticket() const { return THandBackTicket(m_value, *m_value); }
    quint64 current() const { return *m_value; }
    bool isCurrent(const THandBackTicket &t) const { return !t.stale() && t.serial() == *m_value; }

private:
    std::shared_ptr<quint64> m_value = std::make_shared<quint64>(0);
};

namespace handback_detail {

struct Nothing
{
};

template <class Work>
using ResultOf =
    std::conditional_t<std::is_void_v<std::invoke_result_t<Work &>>, Nothing, std::invoke_result_t<Work &>>;

template <class F, class R>
void callWith(F &f, R &&r)
{
    if constexpr (std::is_same_v<std::decay_t<R>, Nothing>) {
        if constexpr (std::is_invocable_v<F &>)
            f();
        else
            f(std::forward<R>(r));
    } else {
        f(std::forward<R>(r));
    }
}

struct NoDrop
{
    template <class... A>
    void operator()(A &&...) const
    {
    }
};

// A completion on its way to the GUI thread. It is built whole on the pool
// thread before it is posted, so that posting it is its only hand-over.
class TCompletionEvent : public QEvent
{
public:
    static QEvent::Type kind()
    {
        static const auto t = QEvent::Type(QEvent::registerEventType());
        return t;
    }
    explicit TCompletionEvent(std::function<void()> run) : QEvent(kind()), m_run(std::move(run)) {}
    void run() { m_run(); }

private:
    std::function<void()> m_run;
};

// Runs completions on the GUI thread, in the order they were posted.
class TCompletionReceiver : public QObject
{
public:
    using QObject::QObject;

protected:
    void customEvent(QEvent *e) override
    {
        if (e->type() != TCompletionEvent::kind())
            return;
        handOverAcquire(THandOverQueue::events);
        static_cast<TCompletionEvent *>(e)->run();
    }
};

// The receiver of the running application; made on the GUI thread by the
// first handBack() and gone with the application.
inline QObject *completionReceiver()
{
    static QPointer<QObject> receiver;
    if (!receiver && QCoreApplication::instance())
        receiver = new TCompletionReceiver(QCoreApplication::instance());
    return receiver.data();
}

} // namespace handback_detail

// Runs work on pool (anything with start(std::function<void()>)) and hands its
// result back as described at the top of this file.
template <class Pool, class Work, class Done, class Drop = handback_detail::NoDrop>
void handBack(Pool &pool, QObject *owner, const THandBackTicket &ticket, Work work, Done done, Drop drop = {})
{
    using R = handback_detail::ResultOf<Work>;
    QPointer<QObject> guard(owner);
    QObject *receiver = handback_detail::completionReceiver();
    std::function<void()> job = [guard, ticket, receiver, work = std::move(work), done = std::move(done),
                                 drop = std::move(drop)]() mutable {
        auto result = std::make_shared<std::variant<R, std::exception_ptr>>();
        try {
            if constexpr (std::is_same_v<R, handback_detail::Nothing>) {
                work();
                result->template emplace<0>();
            } else {
                result->template emplace<0>(work());
            }
        } catch (...) {
            result->template emplace<1>(std::current_exception());
        }
        if (!QCoreApplication::instance() || !receiver)
            return;
        auto *completion = new handback_detail::TCompletionEvent(
            [guard, ticket, result, done = std::move(done), drop = std::move(drop)]() mutable {
                if (!guard || ticket.stale()) {
                    if (result->index() == 0)
                        handback_detail::callWith(drop, std::move(std::get<0>(*result)));
                    return;
                }
                guarded(qobject_cast<QWidget *>(guard.data()), [&] {
                    if (result->index() == 1)
                        std::rethrow_exception(std::get<1>(*result));
                    handback_detail::callWith(done, std::move(std::get<0>(*result)));
                });
            });
        handOverRelease(THandOverQueue::events);
        QCoreApplication::postEvent(receiver, completion);
    };
    if constexpr (std::is_base_of_v<QThreadPool, Pool>)
        startHandedOver(pool, std::move(job));
    else
        pool.start(std::move(job)); // a pool of our own, which makes the hand-over visible itself
}
