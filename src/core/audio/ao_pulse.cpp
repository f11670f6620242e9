#include "audio/ao.h"

#include "audio/audio_log.h"
#include "audio/decoder.h"

#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// While the server is away, how often a new connection is tried; with a
// connection, how often an output that could not get its stream back tries
// again. A lost connection or a failed stream wakes the keeper at once; with
// every output on its stream it sleeps until then.
constexpr std::chrono::milliseconds kRetryEvery{1000};

// What the server keeps queued: low enough for a quick start and a quick
// pause, high enough that a busy machine does not make it underrun.
constexpr int kTargetLatencyMs = 100;
// The server asks for more in steps of this size: fewer wake-ups, same latency.
constexpr int kMinRequestMs = 40;

// Waits with the main loop's lock held until done() holds or the deadline has
// passed; done()'s last value. The state callbacks signal the loop, but
// pa_threaded_mainloop_wait has no time-out, and a server that has stopped
// (a stalled or suspended process) would never signal: so poll instead.
template <class Done>
bool waitLocked(pa_threaded_mainloop *loop, std::chrono::steady_clock::time_point deadline, Done done)
{
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
        pa_threaded_mainloop_unlock(loop);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        pa_threaded_mainloop_lock(loop);
    }
    return true;
}

// One connection to the server: a threaded main loop and its context. The
// state callback only marks a failure; the keeper (PulseContext::Impl) acts
// on it on its own thread.
struct Connection
{
    pa_threaded_mainloop *loop = nullptr;
    pa_context *context = nullptr;
    std::atomic<bool> lost{false};         // the context failed or was ended
    std::atomic<bool> streamFailed{false}; // a playback stream on it failed by itself
    // Called on the loop's thread when lost is first set or a stream fails;
    // set before the loop runs. It must not wait for anything that holds the
    // loop's lock.
    std::function<void()> wakeKeeper;

    Connection() = default;
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
    ~Connection()
    {
        if (loop)
            pa_threaded_mainloop_stop(loop);
        if (context) {
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        if (loop)
            pa_threaded_mainloop_free(loop);
    }

    static void stateThunk(pa_context *c, void *self)
    {
        auto *conn = static_cast<Connection *>(self);
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(c)) && !conn->lost.exchange(true) && conn->wakeKeeper)
            conn->wakeKeeper();
        pa_threaded_mainloop_signal(conn->loop, 0);
    }

    // Connects within timeoutMs or gives up (null). quiet: one try of many
    // while the server is away, whose failure is not worth a log line.
    static std::shared_ptr<Connection> open(const std::string &server, int timeoutMs, bool quiet,
                                            std::function<void()> wakeKeeper)
    {
        auto conn = std::make_shared<Connection>();
        conn->wakeKeeper = std::move(wakeKeeper);
        conn->loop = pa_threaded_mainloop_new();
        if (!conn->loop)
            return nullptr;
        pa_proplist *props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Q-Tavora");
        pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "q-tavora");
        pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "music");
        conn->context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(conn->loop), "Q-Tavora", props);
        pa_proplist_free(props);
        if (!conn->context)
            return nullptr;
        // Everything the callback reads is set before the loop thread runs.
        pa_context_set_state_callback(conn->context, &Connection::stateThunk, conn.get());
        if (pa_context_connect(conn->context, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN,
                               nullptr) < 0) {
            if (!quiet)
                audioLog(std::string("PulseAudio: keine Verbindung: ") + pa_strerror(pa_context_errno(conn->context)));
            return nullptr;
        }
        pa_threaded_mainloop_set_name(conn->loop, "qtav-pulse");
        if (pa_threaded_mainloop_start(conn->loop) < 0)
            return nullptr;

        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        pa_threaded_mainloop_lock(conn->loop);
        waitLocked(conn->loop, deadline, [&] {
            const pa_context_state_t st = pa_context_get_state(conn->context);
            return st == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(st);
        });
        const pa_context_state_t st = pa_context_get_state(conn->context);
        const int err = pa_context_errno(conn->context);
        pa_threaded_mainloop_unlock(conn->loop);
        if (st != PA_CONTEXT_READY) {
            if (!quiet)
                audioLog(PA_CONTEXT_IS_GOOD(st) ? std::string("PulseAudio: keine Antwort vom Server innerhalb der Zeit")
                                                : std::string("PulseAudio: keine Verbindung: ") + pa_strerror(err));
            return nullptr;
        }
        return conn;
    }
};

// A playback stream on one connection. The connection stays alive as long
// as the stream does. Every field that the callbacks read is set before the
// callbacks are registered, and afterwards only touched under the main
// loop's lock.
class PulseStream
{
public:
    PulseStream(std::shared_ptr<Connection> conn, RenderFn render, int timeoutMs, bool quiet)
        : m_conn(std::move(conn)), m_loop(m_conn->loop), m_render(std::move(render))
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        pa_sample_spec spec{};
        spec.format = PA_SAMPLE_FLOAT32LE;
        spec.rate = kMixRate;
        spec.channels = kMixChannels;
        pa_buffer_attr attr{};
        attr.maxlength = std::uint32_t(-1);
        attr.tlength = std::uint32_t(pa_usec_to_bytes(pa_usec_t(kTargetLatencyMs) * 1000, &spec));
        // Start with the first frames written: the mixer writes silence when
        // its source is starved, so the stream never runs dry by itself and
        // a server-side pre-buffer would only delay the first sound.
        attr.prebuf = 0;
        attr.minreq = std::uint32_t(pa_usec_to_bytes(pa_usec_t(kMinRequestMs) * 1000, &spec));
        attr.fragsize = std::uint32_t(-1);

        pa_threaded_mainloop_lock(m_loop);
        m_stream = pa_stream_new(m_conn->context, "Q-Tavora", &spec, nullptr);
        if (m_stream) {
            pa_stream_set_write_callback(m_stream, &PulseStream::writeThunk, this);
            pa_stream_set_state_callback(m_stream, &PulseStream::stateThunk, this);
            const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED);
            if (pa_stream_connect_playback(m_stream, nullptr, &attr, flags, nullptr, nullptr) < 0) {
                if (!quiet)
                    audioLog(std::string("PulseAudio: Wiedergabe nicht möglich: ") +
                             pa_strerror(pa_context_errno(m_conn->context)));
            } else if (!waitLocked(m_loop, deadline, [this] {
                           const pa_stream_state_t st = pa_stream_get_state(m_stream);
                           return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
                       })) {
                // The stream is unusable (ok() is false); the destructor
                // forgets the half-made stream.
                if (!quiet)
                    audioLog("PulseAudio: Wiedergabestrom nicht innerhalb der Zeit bereit");
            }
        }
        pa_threaded_mainloop_unlock(m_loop);
    }

    ~PulseStream()
    {
        pa_threaded_mainloop_lock(m_loop);
        if (m_stream) {
            pa_stream_set_write_callback(m_stream, nullptr, nullptr);
            pa_stream_set_state_callback(m_stream, nullptr, nullptr);
            pa_stream_disconnect(m_stream);
            pa_stream_unref(m_stream);
        }
        pa_threaded_mainloop_unlock(m_loop);
    }

    PulseStream(const PulseStream &) = delete;
    PulseStream &operator=(const PulseStream &) = delete;

    const std::shared_ptr<Connection> &connection() const { return m_conn; }

    void play(bool flush)
    {
        pa_threaded_mainloop_lock(m_loop);
        if (ready()) {
            m_playing = true;
            if (flush)
                drop(pa_stream_flush(m_stream, nullptr, nullptr));
            drop(pa_stream_cork(m_stream, 0, nullptr, nullptr));
            // A request that came while we were not playing got no answer;
            // the server will not ask again, so answer it now.
            const std::size_t writable = pa_stream_writable_size(m_stream);
            if (writable != std::size_t(-1) && writable > 0)
                fill(writable);
        }
        pa_threaded_mainloop_unlock(m_loop);
    }

    void pause()
    {
        pa_threaded_mainloop_lock(m_loop);
        m_playing = false;
        if (ready())
            drop(pa_stream_cork(m_stream, 1, nullptr, nullptr));
        pa_threaded_mainloop_unlock(m_loop);
    }

    void stopAndFlush()
    {
        pa_threaded_mainloop_lock(m_loop);
        m_playing = false;
        if (ready()) {
            drop(pa_stream_cork(m_stream, 1, nullptr, nullptr));
            drop(pa_stream_flush(m_stream, nullptr, nullptr));
        }
        pa_threaded_mainloop_unlock(m_loop);
    }

    bool ok() const
    {
        pa_threaded_mainloop_lock(m_loop);
        const bool r = ready();
        pa_threaded_mainloop_unlock(m_loop);
        return r;
    }

private:
    bool ready() const { return m_stream && pa_stream_get_state(m_stream) == PA_STREAM_READY; }
    static void drop(pa_operation *op)
    {
        if (op)
            pa_operation_unref(op);
    }

    void fill(std::size_t bytes)
    {
        constexpr std::size_t frameBytes = sizeof(float) * kMixChannels;
        while (bytes >= frameBytes) {
            void *data = nullptr;
            std::size_t n = bytes;
            if (pa_stream_begin_write(m_stream, &data, &n) < 0 || !data)
                return;
            n -= n % frameBytes;
            if (n == 0) {
                pa_stream_cancel_write(m_stream);
                return;
            }
            m_render(static_cast<float *>(data), n / frameBytes);
            pa_stream_write(m_stream, data, n, nullptr, 0, PA_SEEK_RELATIVE);
            bytes -= n;
        }
    }

    static void writeThunk(pa_stream *, std::size_t bytes, void *self)
    {
        auto *out = static_cast<PulseStream *>(self);
        if (out->m_playing)
            out->fill(bytes);
    }

    static void stateThunk(pa_stream *s, void *self)
    {
        auto *out = static_cast<PulseStream *>(self);
        // A stream that fails with its whole connection is reported once,
        // as the connection's loss.
        if (pa_stream_get_state(s) == PA_STREAM_FAILED && !out->m_conn->lost &&
            PA_CONTEXT_IS_GOOD(pa_context_get_state(out->m_conn->context))) {
            audioLog("PulseAudio: Wiedergabestrom abgebrochen");
            // The keeper moves the output to its clock and makes a new stream.
            if (!out->m_conn->streamFailed.exchange(true) && out->m_conn->wakeKeeper)
                out->m_conn->wakeKeeper();
        }
        pa_threaded_mainloop_signal(out->m_loop, 0);
    }

    const std::shared_ptr<Connection> m_conn;
    pa_threaded_mainloop *const m_loop;
    const RenderFn m_render;
    pa_stream *m_stream = nullptr; // guarded by the main loop's lock
    bool m_playing = false;        // guarded by the main loop's lock
};

// What a mixer's output is made of: the playback stream on the server, or,
// while the server is away, a clock of its own that keeps the mixer (and so
// a recording) running in real time without sound. Shared between the
// output (API thread) and the keeper, which moves it between the two.
//
// m_mutex guards everything below it. Lock order: m_mutex, then the main
// loop's lock (through PulseStream), then the mixer's lock (in render).
class OutputCore
{
public:
    OutputCore(RenderFn render, int timeoutMs) : m_render(std::move(render)), m_timeoutMs(timeoutMs) {}

    // The first stream, on the caller's thread; bounded by the time-out.
    void start(const std::shared_ptr<Connection> &conn)
    {
        std::lock_guard lock(m_mutex);
        if (conn) {
            auto stream = std::make_unique<PulseStream>(conn, m_render, m_timeoutMs, false);
            if (stream->ok())
                m_stream = std::move(stream);
            return; // a server that does not take a stream leaves the output unusable
        }
        switchToClock();
    }

    void play(bool flush)
    {
        std::lock_guard lock(m_mutex);
        m_want = Want::Playing;
        if (m_stream)
            m_stream->play(flush);
        else if (m_clock)
            m_clock->play(flush);
    }
    void pause()
    {
        std::lock_guard lock(m_mutex);
        m_want = Want::Paused;
        if (m_stream)
            m_stream->pause();
        else if (m_clock)
            m_clock->pause();
    }
    void stopAndFlush()
    {
        std::lock_guard lock(m_mutex);
        m_want = Want::Stopped;
        if (m_stream)
            m_stream->stopAndFlush();
        else if (m_clock)
            m_clock->stopAndFlush();
    }
    bool ok() const
    {
        std::lock_guard lock(m_mutex);
        // A stream whose server has just gone counts as running: the keeper
        // is about to move it to the clock.
        return m_onClock || (m_stream && (m_stream->connection()->lost || m_stream->ok()));
    }

    // Keeper: the connection is gone, or this stream failed on its own.
    void serverLost()
    {
        std::lock_guard lock(m_mutex);
        if (m_closed || m_onClock)
            return;
        if (!m_stream)
            return; // never had a stream: stays unusable, as made
        switchToClock();
    }

    // Keeper: on a live connection, a stream that has failed goes to the
    // clock, and one on the clock gets a new stream. False when a stream is
    // still wanted (the next round tries again).
    bool keepOn(const std::shared_ptr<Connection> &conn)
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return true;
        if (m_stream && m_stream->connection() == conn && m_stream->ok())
            return true;
        if (m_stream)
            switchToClock();
        else if (!m_onClock)
            return true; // never had a stream
        auto stream = std::make_unique<PulseStream>(conn, m_render, m_timeoutMs, true);
        if (!stream->ok())
            return false;
        m_clock->pause();
        m_onClock = false;
        m_stream = std::move(stream);
        if (m_want == Want::Playing)
            m_stream->play(false);
        return true;
    }

    // The output is being released: nothing renders after this returns.
    void close()
    {
        std::unique_ptr<AudioOutput> clock;
        std::unique_ptr<PulseStream> stream;
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
            clock = std::move(m_clock);
            stream = std::move(m_stream);
            m_onClock = false;
        }
        // Both stop outside the lock: the clock's thread renders without it,
        // but the keeper may be waiting for it.
        stream.reset();
        clock.reset();
    }

private:
    enum class Want { Stopped, Paused, Playing };

    void switchToClock() // m_mutex held
    {
        m_stream.reset();
        if (!m_clock)
            m_clock = createNullOutput(m_render);
        m_onClock = true;
        if (m_want == Want::Playing)
            m_clock->play(false);
    }

    const RenderFn m_render;
    const int m_timeoutMs;
    mutable std::mutex m_mutex;
    Want m_want = Want::Stopped;
    std::unique_ptr<PulseStream> m_stream;
    std::unique_ptr<AudioOutput> m_clock;
    bool m_onClock = false;
    bool m_closed = false;
};

class PulseOutput final : public AudioOutput
{
public:
    explicit PulseOutput(std::shared_ptr<OutputCore> core) : m_core(std::move(core)) {}
    ~PulseOutput() override { m_core->close(); }
    void play(bool flush) override { m_core->play(flush); }
    void pause() override { m_core->pause(); }
    void stopAndFlush() override { m_core->stopAndFlush(); }
    bool ok() const override { return m_core->ok(); }

private:
    std::shared_ptr<OutputCore> m_core;
};

} // namespace

// The engine's side of the server: the connection made by connect(), and a
// keeper thread that watches it. When the server goes away (a daemon or
// PipeWire restart) every output moves to its own clock, a new connection
// is tried every second, and once one is made the outputs get new streams.
// mutex guards conn, outputs and quit; it is never held while a connection
// or a stream is being made, nor while an output is called.
struct PulseContext::Impl
{
    std::string server;
    int timeoutMs = 0; // for each connection and each playback stream

    std::mutex mutex;
    std::condition_variable cv;
    std::shared_ptr<Connection> conn; // null while the server is away
    std::vector<std::weak_ptr<OutputCore>> outputs;
    bool quit = false;
    std::thread keeper;

    ~Impl()
    {
        {
            std::lock_guard lock(mutex);
            quit = true;
        }
        cv.notify_all();
        if (keeper.joinable())
            keeper.join();
    }

    std::vector<std::shared_ptr<OutputCore>> liveOutputs() // mutex held
    {
        std::vector<std::shared_ptr<OutputCore>> live;
        for (auto it = outputs.begin(); it != outputs.end();) {
            if (auto core = it->lock()) {
                live.push_back(std::move(core));
                ++it;
            } else {
                it = outputs.erase(it);
            }
        }
        return live;
    }

    // The connection's loss or a failed stream, from the loop thread. Nobody
    // holds mutex while waiting for a loop's lock, so taking it here cannot
    // deadlock.
    void wake()
    {
        {
            std::lock_guard lock(mutex);
        }
        cv.notify_all();
    }

    void run()
    {
        auto nextTry = Clock::now();
        // Whether a round is due at nextTry: the server is away or an output
        // still wants its stream. Otherwise only a lost connection or a
        // failed stream wakes the keeper.
        bool due = false;
        std::unique_lock lock(mutex);
        while (!quit) {
            const auto woken = [this] { return quit || (conn && (conn->lost || conn->streamFailed)); };
            if (due || !conn)
                cv.wait_until(lock, nextTry, woken);
            else
                cv.wait(lock, woken);
            if (quit)
                break;
            if (conn && conn->lost) {
                std::shared_ptr<Connection> dead = std::move(conn);
                auto live = liveOutputs();
                lock.unlock();
                audioLog("PulseAudio: Verbindung zum Soundserver verloren; die Wiedergabe läuft ohne Ton weiter, "
                         "neuer Versuch jede Sekunde");
                for (auto &core : live)
                    core->serverLost();
                live.clear();
                dead.reset(); // its loop thread ends here, unless a stream still holds it
                lock.lock();
                nextTry = Clock::now() + kRetryEvery;
                continue;
            }
            if (conn && conn->streamFailed.exchange(false))
                nextTry = Clock::now(); // a stream of the live connection failed: remake it now
            if (Clock::now() < nextTry)
                continue;
            nextTry = Clock::now() + kRetryEvery;
            due = false;
            std::shared_ptr<Connection> current = conn;
            lock.unlock();
            bool back = false;
            if (!current) {
                current = Connection::open(server, timeoutMs, true, [this] { wake(); });
                back = current != nullptr;
            }
            if (current) {
                lock.lock();
                if (!quit && back)
                    conn = current;
                auto live = quit ? std::vector<std::shared_ptr<OutputCore>>{} : liveOutputs();
                lock.unlock();
                if (back)
                    audioLog("PulseAudio: Verbindung zum Soundserver wiederhergestellt");
                bool allKept = true;
                for (auto &core : live)
                    allKept = core->keepOn(current) && allKept;
                due = !allKept;
            }
            current.reset();
            lock.lock();
        }
    }
};

PulseContext::PulseContext(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

PulseContext::~PulseContext() = default;

std::unique_ptr<PulseContext> PulseContext::connect(const std::string &server, int timeoutMs)
{
    auto impl = std::make_unique<Impl>();
    Impl *raw = impl.get();
    auto conn = Connection::open(server, timeoutMs, false, [raw] { raw->wake(); });
    if (!conn)
        return nullptr;
    impl->server = server;
    impl->timeoutMs = timeoutMs;
    impl->conn = std::move(conn);
    impl->keeper = std::thread([raw] {
        nameThisThread("qtav-pulse-keep");
        raw->run();
    });
    return std::unique_ptr<PulseContext>(new PulseContext(std::move(impl)));
}

std::unique_ptr<AudioOutput> PulseContext::createOutput(RenderFn render)
{
    auto core = std::make_shared<OutputCore>(std::move(render), m_impl->timeoutMs);
    std::shared_ptr<Connection> conn;
    {
        std::lock_guard lock(m_impl->mutex);
        if (m_impl->conn && !m_impl->conn->lost)
            conn = m_impl->conn;
        m_impl->outputs.push_back(core);
    }
    // No server at the moment: the output starts on its own clock and gets
    // its stream when the server is back.
    core->start(conn);
    return std::make_unique<PulseOutput>(std::move(core));
}
