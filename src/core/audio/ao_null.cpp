/*
 * Provides the silent output: a thread started in the constructor calls the render function every
 * 20 ms while playing, so the mixer and its encoders keep real-time pace without a sound server.
 * play and pause only flip a flag under the mutex, and the flush argument is ignored. The
 * destructor sets quit, wakes the thread and joins it, so render is never called after
 * destruction.
 */
#include "audio/ao.h"

#include "audio/audio_log.h"
#include "audio/decoder.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Renders in 20 ms steps on the steady clock, so a recording on the "no
// sound" device still runs in real time.
class NullOutput final : public AudioOutput
{
public:
    explicit NullOutput(RenderFn render) : m_render(std::move(render))
    {
        m_thread = std::thread([this] {
            nameThisThread("qtav-clock");
            run();
        });
    }
    ~NullOutput() override
    {
        {
            std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }
    void play(bool) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_playing = true;
        }
        m_cv.notify_all();
    }
    void pause() override
    {
        std::lock_guard lock(m_mutex);
        m_playing = false;
    }
    void stopAndFlush() override { pause(); }
    bool ok() const override { return true; }

private:
    void run()
    {
        using Clock = std::chrono::steady_clock;
        // One step is a fiftieth of a second of frames, matching the 20 ms wait; at 44.1 kHz that
        // is 882 frames.
        constexpr std::size_t kStep = kMixRate / 50;
        std::vector<float> buffer(kStep * kMixChannels);
        std::unique_lock lock(m_mutex);
        while (!m_quit) {
            m_cv.wait(lock, [this] { return m_quit || m_playing; });
            auto next = Clock::now();
            while (!m_quit && m_playing) {
                // The lock is dropped around render, so play, pause and the destructor never wait
                // for a slow render.
                lock.unlock();
                m_render(buffer.data(), kStep);
                lock.lock();
                next += std::chrono::milliseconds(20);
                // Deadlines advance from the first one, not from now, so the pace does not drift.
                // A late render makes the following waits return at once until it catches up, and
                // a pause is only seen at the next wake-up.
                m_cv.wait_until(lock, next, [this] { return m_quit; });
            }
        }
    }

    RenderFn m_render;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_playing = false; // guarded by m_mutex
    bool m_quit = false;    // guarded by m_mutex
};

} // namespace

std::unique_ptr<AudioOutput> createNullOutput(RenderFn render)
{
    return std::make_unique<NullOutput>(std::move(render));
}
