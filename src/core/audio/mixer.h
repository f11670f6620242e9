#pragma once
// The mixer: the one channel that sounds. It takes frames from its plugged
// source, hands a 16-bit copy to its encoders, applies the volume and gives
// the result to its output.
//
// Threads: the API thread plugs, unplugs, plays, pauses and stops; the
// output thread calls render(). m_mutex guards the source, the encoders and
// the rebuffering state, and is held for the whole of render(), so once
// unplug() returns the output thread no longer touches the old source.
// Lock order: m_mutex, then a source's or an encoder's own lock. The output
// owns its lock around render() (PulseAudio's main loop lock); the API thread
// never calls into the output with m_mutex held.

#include "audio/ao.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class Encoder;
class NetSource;

class Mixer
{
public:
    Mixer();
    ~Mixer(); // the output goes first, then the encoders are stopped

    // Attaches the output; the mixer is useless without one.
    void setOutput(std::unique_ptr<AudioOutput> output);
    bool outputOk() const { return m_output && m_output->ok(); }
    RenderFn renderFn();

    bool plug(std::shared_ptr<NetSource> source); // false: one is plugged already
    void unplug();
    std::shared_ptr<NetSource> source() const;

    void play(bool restart);
    bool pause(); // false when not playing
    void stop();
    std::uint32_t activeState() const;

    void setVolume(float v) { m_volume = v; }
    float volume() const { return m_volume; }

    void addEncoder(std::shared_ptr<Encoder> encoder);
    void removeEncoder(const std::shared_ptr<Encoder> &encoder);
    std::vector<std::shared_ptr<Encoder>> encoders() const;

    // Output thread.
    void render(float *out, std::size_t frames);

private:
    enum class State { Stopped, Playing, Paused };

    std::unique_ptr<AudioOutput> m_output;
    std::atomic<State> m_state{State::Stopped};
    std::atomic<float> m_volume{1.0f};
    std::atomic<bool> m_starved{true}; // the last render found too little to play

    // Shared, guarded by m_mutex.
    mutable std::mutex m_mutex;
    std::shared_ptr<NetSource> m_source;
    std::vector<std::shared_ptr<Encoder>> m_encoders;
    std::size_t m_waitFor = 0; // frames the source must have queued before it sounds again
    std::vector<std::int16_t> m_pcm;
    bool m_inGap = false; // the source is being reconnected and has not sounded again yet
};
