#pragma once
// A network stream: one libcurl transfer on a thread of its own, its body
// stripped of ICY meta blocks into a byte ring that the decoder reads.
//
// Threads: the transfer thread owns the curl handles and the ICY parser and
// is the only writer of the ring; the decoder thread is the only reader; the
// API thread reads the headers, the meta block and the state. m_mutex guards
// everything under "shared" below; no other lock is taken while it is held,
// except that the reader calls curl_multi_wakeup (thread-safe) to resume a
// transfer that was paused because the ring was full.

#include "audio/icy.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// When each step of opening a station first happened, for the log line
// that tells where the time to the first sound went. Written by the engine's
// threads (each step by one of them), read by the decoder thread; a step
// that has not happened reads as the epoch.
struct OpenTimes
{
    using TimePoint = std::chrono::steady_clock::time_point;
    std::atomic<TimePoint> requested{}, started{}, connected{}, headers{}, firstByte{}, formatKnown{}, firstFrame{},
        attached{}, firstOutput{};

    // Notes now (or at) in step unless the step has happened already.
    static void note(std::atomic<TimePoint> &step, TimePoint at = std::chrono::steady_clock::now())
    {
        TimePoint unset{};
        step.compare_exchange_strong(unset, at);
    }
    static bool noted(const std::atomic<TimePoint> &step) { return step.load() != TimePoint{}; }
    // "Stream: Anlauf ..." with each step in ms since the request.
    std::string describe() const;
};

struct NetConfig
{
    int connectTimeoutMs = 5000;
    int readTimeoutMs = 0; // 0: wait for data as long as it takes
    int bufferMs = 5000;   // ring length, counted at 320 kbit/s
    std::string caFile;    // extra CA bundle (tests); empty: the system store
    std::string userAgent = "q-tavora/2.4";
    int reconnectLimitMs = 0; // a station that played is reconnected this long after a drop; 0: never
};

class NetStream
{
public:
    NetStream(std::string url, NetConfig config);
    ~NetStream(); // aborts the transfer and joins its thread
    NetStream(const NetStream &) = delete;
    NetStream &operator=(const NetStream &) = delete;

    void start();
    // After the transfer has ended (the reader saw the end): starts a new
    // one on the same URL with the ring emptied. The last title stays until
    // the new connection brings one. False once abort() has been called.
    // Called by the reader's thread only. quiet: a failure to connect is not
    // logged (one attempt of many, the first has said why).
    bool restart(bool quiet = false);
    // Blocks until the body starts or the transfer fails; BASS_OK or the
    // error code. Bounded by the transfer's own time-outs.
    int waitForBody();
    // Ends the transfer; a blocked read returns -1.
    void abort();

    // Reader side. Blocks until at least one byte is there; 0 at the end of
    // the stream, -1 after abort().
    long read(std::uint8_t *buf, std::size_t size);

    std::string contentType() const;
    std::vector<std::string> headers() const; // final response's header lines
    bool hasMeta() const;
    std::string meta() const; // latest non-empty ICY block
    int error() const;        // BASS_OK while the transfer is fine or ended cleanly
    bool ended() const;       // the transfer is over (end, error or abort)
    bool starved() const;     // nothing buffered, and more is expected
    std::size_t buffered() const;
    OpenTimes &openTimes() { return m_times; }

private:
    void run();
    std::size_t onBody(const char *data, std::size_t size);
    void onHeader(const char *data, std::size_t size);
    void finish(int error);

    static std::size_t bodyThunk(char *data, std::size_t, std::size_t n, void *self);
    static std::size_t headerThunk(char *data, std::size_t, std::size_t n, void *self);

    const std::string m_url;
    const NetConfig m_config;
    void *m_multi = nullptr; // CURLM*, made in the constructor so wakeups never race its creation

    // Owned by the transfer thread.
    std::thread m_thread;
    std::optional<IcyParser> m_icy;
    std::size_t m_metaInt = 0;
    std::chrono::steady_clock::time_point m_lastData;
    std::string m_audioScratch;
    std::vector<std::string> m_blockScratch;
    bool m_quietFailures = false; // set before the thread starts
    OpenTimes m_times;

    // Shared, guarded by m_mutex.
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::uint8_t> m_ring;
    std::size_t m_head = 0, m_size = 0;
    bool m_bodyStarted = false;
    bool m_ended = false;
    bool m_aborted = false;
    int m_error = 0;
    std::string m_contentType;
    std::vector<std::string> m_headers;
    std::string m_meta;
    bool m_hasMeta = false;
    bool m_pausedFull = false; // the ring was full; the transfer waits for room

    std::atomic<bool> m_wantResume{false};
};
