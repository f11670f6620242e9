#include "audio/mixer.h"

#include "audio/bass.h"
#include "audio/decoder.h"
#include "audio/encoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// A fresh source sounds as soon as a little is decoded; one that ran dry
// waits for more, so a slow server gives few long gaps, not many clicks.
constexpr std::size_t kStartFrames = kMixRate / 20;      // 50 ms
constexpr std::size_t kRefillFrames = kMixRate * 3 / 10; // 300 ms

std::int16_t toS16(float v)
{
    const float scaled = std::clamp(v, -1.0f, 1.0f) * 32767.0f;
    return std::int16_t(std::lrintf(scaled));
}

} // namespace

Mixer::Mixer() = default;

Mixer::~Mixer()
{
    m_output.reset();
    std::vector<std::shared_ptr<Encoder>> encoders;
    {
        std::lock_guard lock(m_mutex);
        encoders.swap(m_encoders);
    }
    for (auto &e : encoders)
        e->stop();
}

void Mixer::setOutput(std::unique_ptr<AudioOutput> output)
{
    m_output = std::move(output);
}

RenderFn Mixer::renderFn()
{
    return [this](float *out, std::size_t frames) { render(out, frames); };
}

bool Mixer::plug(std::shared_ptr<NetSource> source)
{
    std::lock_guard lock(m_mutex);
    if (m_source)
        return false;
    m_source = std::move(source);
    m_waitFor = kStartFrames;
    return true;
}

void Mixer::unplug()
{
    std::lock_guard lock(m_mutex);
    m_source.reset();
}

std::shared_ptr<NetSource> Mixer::source() const
{
    std::lock_guard lock(m_mutex);
    return m_source;
}

void Mixer::play(bool restart)
{
    m_state = State::Playing;
    if (m_output)
        m_output->play(restart);
}

bool Mixer::pause()
{
    State expected = State::Playing;
    if (!m_state.compare_exchange_strong(expected, State::Paused))
        return false;
    if (m_output)
        m_output->pause();
    return true;
}

void Mixer::stop()
{
    m_state = State::Stopped;
    if (m_output)
        m_output->stopAndFlush();
}

std::uint32_t Mixer::activeState() const
{
    switch (m_state.load()) {
    case State::Stopped:
        return BASS_ACTIVE_STOPPED;
    case State::Paused:
        return BASS_ACTIVE_PAUSED;
    case State::Playing:
        break;
    }
    return m_starved ? BASS_ACTIVE_STALLED : BASS_ACTIVE_PLAYING;
}

void Mixer::addEncoder(std::shared_ptr<Encoder> encoder)
{
    std::lock_guard lock(m_mutex);
    m_encoders.push_back(std::move(encoder));
}

void Mixer::removeEncoder(const std::shared_ptr<Encoder> &encoder)
{
    std::lock_guard lock(m_mutex);
    m_encoders.erase(std::remove(m_encoders.begin(), m_encoders.end(), encoder), m_encoders.end());
}

std::vector<std::shared_ptr<Encoder>> Mixer::encoders() const
{
    std::lock_guard lock(m_mutex);
    return m_encoders;
}

void Mixer::render(float *out, std::size_t frames)
{
    std::lock_guard lock(m_mutex);
    std::size_t got = 0;
    if (m_source) {
        if (m_waitFor > 0 && (m_source->queuedFrames() >= m_waitFor || m_source->drained()))
            m_waitFor = 0;
        if (m_waitFor == 0)
            got = m_source->pull(out, frames);
        if (got < frames && m_waitFor == 0 && !m_source->drained())
            m_waitFor = kRefillFrames;
    }
    std::memset(out + got * kMixChannels, 0, (frames - got) * kMixChannels * sizeof(float));
    m_starved = got < frames;

    // A station being reconnected leaves a gap that the recording skips:
    // the file goes on with the audio that comes back, not with the minutes
    // of silence in between. The gap lasts until the source sounds again (or
    // has given up, when the recording gets silence as for any ended stream).
    if (!m_source || got > 0 || m_source->drained())
        m_inGap = false;
    else if (m_source->reconnecting())
        m_inGap = true;

    // Encoders hear the mix before the volume: a recording does not depend
    // on where the volume bar stands.
    if (!m_encoders.empty() && !m_inGap) {
        m_pcm.resize(frames * kMixChannels);
        for (std::size_t i = 0; i < frames * kMixChannels; ++i)
            m_pcm[i] = toS16(out[i]);
        for (const auto &e : m_encoders)
            e->push(m_pcm.data(), frames);
    }
    const float vol = m_volume;
    if (vol != 1.0f) {
        for (std::size_t i = 0; i < frames * kMixChannels; ++i)
            out[i] *= vol;
    }
}
