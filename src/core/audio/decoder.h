#pragma once
// A station stream as the mixer sees it: a NetStream decoded by FFmpeg into
// 44.1 kHz stereo float frames, queued for the mixer.
//
// Threads: the decoder thread owns every FFmpeg object, is the only writer
// of the frame queue and reconnects a dropped station; the output thread
// (through the mixer) is the only reader; the API thread opens, stops and
// frees. m_mutex guards the frame queue and the flags under "shared"; no
// other lock is taken while it is held. NetStream has its own lock, never
// taken with this one held.

#include "audio/stream_curl.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

constexpr int kMixRate = 44100;
constexpr int kMixChannels = 2;

// The demuxer that a Content-Type names ("mp3", "aac", "ogg", "flac"), or
// empty when it names none (then the content is probed).
std::string demuxerForContentType(const std::string &contentType);

class NetSource
{
public:
    NetSource(std::string url, const NetConfig &config);
    ~NetSource(); // stops and joins
    NetSource(const NetSource &) = delete;
    NetSource &operator=(const NetSource &) = delete;

    // API thread: connects, waits until the first audio frame is decoded.
    // BASS_OK or the error code. Bounded by the network time-outs.
    // requested: when the user asked for the station (default: now), the
    // start of the times in the log line about the first sound.
    int open(std::chrono::steady_clock::time_point requested = {});
    // The mixer has taken the stream (API thread).
    void noteAttached() { OpenTimes::note(m_net.openTimes().attached); }
    // Ends the transfer and decoding; the queue stays as it is. Any thread:
    // an open() in progress returns BASS_ERROR_ENDED at once, and one not
    // begun yet returns it without connecting.
    void stop();

    // Output thread: copies up to frames frames, never blocks.
    std::size_t pull(float *out, std::size_t frames);
    std::size_t queuedFrames() const;
    // No more frames will come: decoding ended (or stop()) and the queue is empty.
    bool drained() const;
    bool stopped() const;
    // BASS_ACTIVE_PLAYING / STALLED / STOPPED as a decoding channel reports it.
    // A station that is being reconnected after a drop reports stalled.
    std::uint32_t activeState() const;
    // The connection dropped after the station had played and is being
    // tried again (until audio returns or the attempts end). msToNextTry:
    // the pause left before the next attempt, 0 while one is under way.
    bool reconnecting(int *msToNextTry = nullptr) const;

    NetStream &net() { return m_net; }

private:
    struct Demux;
    void run();
    bool openDemuxer(Demux &d, const std::string &forced);
    void decodeLoop(Demux &d);
    void decodeConnection();
    bool reconnect();
    void push(const float *frames, std::size_t count); // blocks while the queue is full
    int readPacketData(std::uint8_t *buf, int size);
    static int readThunk(void *opaque, std::uint8_t *buf, int size);
    static int interruptThunk(void *opaque);
    void signalOpen(int result);

    NetStream m_net;
    const int m_openLimitMs;
    const int m_reconnectLimitMs;
    std::thread m_thread;

    // Owned by the decoder thread: the bytes read while opening, so a
    // second attempt with probing can start again from the first byte.
    std::vector<std::uint8_t> m_replay;
    std::size_t m_replayPos = 0;
    bool m_recording = true;
    std::size_t m_budget = 0;   // bytes the current attempt may read while opening
    bool m_opened = false;      // the first connection brought audio (open() succeeded)
    bool m_connAudio = false;   // the current connection brought audio
    bool m_timesLogged = false; // the first sound's log line is written

    // Shared, guarded by m_mutex.
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<float> m_queue;          // ring of interleaved stereo frames
    std::size_t m_head = 0, m_count = 0; // in frames
    int m_openResult = -1;               // -1: still opening
    bool m_decodeEnded = false;
    bool m_stop = false;
    bool m_reconnecting = false;
    bool m_tryUnderWay = false;
    std::chrono::steady_clock::time_point m_nextTry;
};
