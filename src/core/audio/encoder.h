#pragma once
// An encoder: a program started without a shell that gets the mixer's
// output as 16-bit little-endian stereo 44.1 kHz PCM on its standard input.
//
// Threads: the output thread pushes samples (never blocks: a full queue
// drops them); the feeder thread is the only writer of the pipe; the stderr
// thread keeps the program's last words for the log; the API thread starts,
// polls and stops. m_mutex guards the queue and the flags under "shared".

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class Encoder
{
public:
    // Starts argv[0] (searched on PATH when it has no slash). Null on failure.
    static std::unique_ptr<Encoder> start(const std::vector<std::string> &argv);
    ~Encoder(); // stop() with the default wait
    Encoder(const Encoder &) = delete;
    Encoder &operator=(const Encoder &) = delete;

    // Output thread: queues frames (interleaved stereo).
    void push(const std::int16_t *samples, std::size_t frames);
    // Closes the program's input once the queue is written, and waits up to
    // waitMs for it to exit; a program still running then is killed.
    void stop(int waitMs = 5000);
    // The program runs and takes its input.
    bool active();

private:
    Encoder(pid_t pid, int inFd, int errFd, std::string name);
    void feed();
    void readErrors(int fd);
    bool reap(bool block);

    const pid_t m_pid;
    const std::string m_name;
    int m_inFd;
    std::thread m_feeder;
    std::thread m_errReader;
    bool m_reaped = false; // API thread only
    int m_status = 0;      // API thread only
    bool m_stopped = false;

    // Shared, guarded by m_mutex.
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::uint8_t> m_queue;
    std::size_t m_head = 0, m_size = 0;
    bool m_closing = false;
    bool m_dropLogged = false;
    std::string m_errTail;

    std::atomic<bool> m_dead{false}; // the pipe broke: the program is gone
};
