#pragma once
// Audio outputs: where a mixer's frames go. An output calls its render
// function from a thread of its own whenever it wants frames (44.1 kHz
// stereo float, interleaved); the mixer decides what they contain.
//
// PulseContext is the engine's link to the sound server (made by BASS_Init,
// freed by BASS_Free); each output it makes is a playback stream on it. When
// the server goes away (a daemon or PipeWire restart) the outputs keep
// rendering on a clock of their own, without sound, and a thread of the
// context reconnects every second; the outputs get new streams once the
// server is back. Every libpulse call runs under the threaded main loop's
// lock; render runs on the main loop's thread with that lock held, or on
// the clock's thread.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

using RenderFn = std::function<void(float *out, std::size_t frames)>;

class AudioOutput
{
public:
    virtual ~AudioOutput() = default;
    // Starts or resumes; flush first drops what waits in the output buffer.
    virtual void play(bool flush) = 0;
    virtual void pause() = 0;        // keeps the buffered frames
    virtual void stopAndFlush() = 0; // drops them
    virtual bool ok() const = 0;     // could be set up and still runs
};

class PulseContext
{
public:
    ~PulseContext();
    // Connects to server (empty: libpulse's default); null when no server
    // answers within timeoutMs. The caller waits at most that long, also for
    // a server that accepts the connection and then stops answering.
    static std::unique_ptr<PulseContext> connect(const std::string &server, int timeoutMs);
    // A playback stream; one that is not ready within the connect's timeoutMs
    // is given up (ok() false), so a stalled server blocks no longer. While
    // the server is away the output runs on its own clock (ok() true).
    std::unique_ptr<AudioOutput> createOutput(RenderFn render);

    struct Impl;

private:
    explicit PulseContext(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// The "no sound" device: renders on a clock of its own and throws the frames
// away (the mixer's encoders still get them).
std::unique_ptr<AudioOutput> createNullOutput(RenderFn render);
