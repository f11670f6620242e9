#include "audio/ao.h"

#include "audio/audio_log.h"
#include "audio/decoder.h"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace {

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

class PulseOutput final : public AudioOutput
{
public:
    PulseOutput(pa_threaded_mainloop *loop, pa_context *context, RenderFn render, int timeoutMs)
        : m_loop(loop), m_render(std::move(render))
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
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
        m_stream = pa_stream_new(context, "Q-Tavora", &spec, nullptr);
        if (m_stream) {
            pa_stream_set_write_callback(m_stream, &PulseOutput::writeThunk, this);
            pa_stream_set_state_callback(m_stream, &PulseOutput::stateThunk, this);
            const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED);
            if (pa_stream_connect_playback(m_stream, nullptr, &attr, flags, nullptr, nullptr) < 0) {
                audioLog(std::string("PulseAudio: Wiedergabe nicht möglich: ") +
                         pa_strerror(pa_context_errno(context)));
            } else if (!waitLocked(m_loop, deadline, [this] {
                           const pa_stream_state_t st = pa_stream_get_state(m_stream);
                           return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
                       })) {
                // The output is unusable (ok() is false); the destructor
                // forgets the half-made stream.
                audioLog("PulseAudio: Wiedergabestrom nicht innerhalb der Zeit bereit");
            }
        }
        pa_threaded_mainloop_unlock(m_loop);
    }

    ~PulseOutput() override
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

    void play(bool flush) override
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

    void pause() override
    {
        pa_threaded_mainloop_lock(m_loop);
        m_playing = false;
        if (ready())
            drop(pa_stream_cork(m_stream, 1, nullptr, nullptr));
        pa_threaded_mainloop_unlock(m_loop);
    }

    void stopAndFlush() override
    {
        pa_threaded_mainloop_lock(m_loop);
        m_playing = false;
        if (ready()) {
            drop(pa_stream_cork(m_stream, 1, nullptr, nullptr));
            drop(pa_stream_flush(m_stream, nullptr, nullptr));
        }
        pa_threaded_mainloop_unlock(m_loop);
    }

    bool ok() const override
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
        auto *out = static_cast<PulseOutput *>(self);
        if (out->m_playing)
            out->fill(bytes);
    }

    static void stateThunk(pa_stream *s, void *self)
    {
        auto *out = static_cast<PulseOutput *>(self);
        if (pa_stream_get_state(s) == PA_STREAM_FAILED)
            audioLog("PulseAudio: Wiedergabestrom abgebrochen");
        pa_threaded_mainloop_signal(out->m_loop, 0);
    }

    pa_threaded_mainloop *m_loop;
    RenderFn m_render;
    pa_stream *m_stream = nullptr;
    bool m_playing = false; // guarded by the main loop's lock
};

} // namespace

struct PulseContext::Impl
{
    pa_threaded_mainloop *loop = nullptr;
    pa_context *context = nullptr;
    int timeoutMs = 0; // how long a playback stream may take to become ready

    ~Impl()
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

    static void stateThunk(pa_context *, void *self)
    {
        pa_threaded_mainloop_signal(static_cast<Impl *>(self)->loop, 0);
    }
};

PulseContext::PulseContext(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

PulseContext::~PulseContext() = default;

std::unique_ptr<PulseContext> PulseContext::connect(const std::string &server, int timeoutMs)
{
    auto impl = std::make_unique<Impl>();
    impl->loop = pa_threaded_mainloop_new();
    if (!impl->loop)
        return nullptr;
    pa_proplist *props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Q-Tavora");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "q-tavora");
    pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "music");
    impl->context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(impl->loop), "Q-Tavora", props);
    pa_proplist_free(props);
    if (!impl->context)
        return nullptr;
    pa_context_set_state_callback(impl->context, &Impl::stateThunk, impl.get());
    if (pa_context_connect(impl->context, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) <
        0) {
        audioLog(std::string("PulseAudio: keine Verbindung: ") + pa_strerror(pa_context_errno(impl->context)));
        return nullptr;
    }
    if (pa_threaded_mainloop_start(impl->loop) < 0)
        return nullptr;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    pa_threaded_mainloop_lock(impl->loop);
    waitLocked(impl->loop, deadline, [&] {
        const pa_context_state_t st = pa_context_get_state(impl->context);
        return st == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(st);
    });
    const pa_context_state_t st = pa_context_get_state(impl->context);
    const int err = pa_context_errno(impl->context);
    pa_threaded_mainloop_unlock(impl->loop);
    if (st != PA_CONTEXT_READY) {
        audioLog(PA_CONTEXT_IS_GOOD(st) ? std::string("PulseAudio: keine Antwort vom Server innerhalb der Zeit")
                                        : std::string("PulseAudio: keine Verbindung: ") + pa_strerror(err));
        return nullptr;
    }
    impl->timeoutMs = timeoutMs;
    return std::unique_ptr<PulseContext>(new PulseContext(std::move(impl)));
}

std::unique_ptr<AudioOutput> PulseContext::createOutput(RenderFn render)
{
    return std::make_unique<PulseOutput>(m_impl->loop, m_impl->context, std::move(render), m_impl->timeoutMs);
}
