#include "audio/encoder.h"

#include "audio/audio_log.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

extern char **environ;

namespace {

// Ten seconds of PCM: a slow start of the program costs nothing, a program
// that hangs makes the recording lose samples, never the mixer wait.
constexpr std::size_t kQueueBytes = 10 * 44100 * 4;

void closeFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

std::unique_ptr<Encoder> Encoder::start(const std::vector<std::string> &argv)
{
    if (argv.empty() || argv[0].empty())
        return nullptr;
    int in[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0)
        return nullptr;
    if (pipe2(err, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return nullptr;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The signals that end a session reach the encoder too: Ctrl+C and a
    // hang-up go to the terminal's whole foreground group, and logout or
    // shutdown send SIGTERM to every process of the session. Killed by them,
    // the program would leave a cut file before the player, which catches
    // them, has closed its input. So the program gets a process group of its
    // own and starts with these three blocked (it does not unblock them);
    // it ends when its input ends, or by SIGKILL.
    sigset_t endSignals, pipeOnly;
    sigemptyset(&endSignals);
    sigaddset(&endSignals, SIGTERM);
    sigaddset(&endSignals, SIGINT);
    sigaddset(&endSignals, SIGHUP);
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &endSignals);
    posix_spawnattr_setsigdefault(&attr, &pipeOnly);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    std::vector<char *> args;
    args.reserve(argv.size() + 1);
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const bool searchPath = argv[0].find('/') == std::string::npos;
    const int rc = searchPath ? posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ)
                              : posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(in[0]);
    ::close(err[1]);
    if (rc != 0) {
        audioLog("Encoder: \"" + argv[0] + "\" lässt sich nicht starten: " + std::strerror(rc));
        ::close(in[1]);
        ::close(err[0]);
        return nullptr;
    }
    return std::unique_ptr<Encoder>(new Encoder(pid, in[1], err[0], argv[0]));
}

Encoder::Encoder(pid_t pid, int inFd, int errFd, std::string name) : m_pid(pid), m_name(std::move(name)), m_inFd(inFd)
{
    m_queue.resize(kQueueBytes);
    m_feeder = std::thread([this] {
        nameThisThread("qtav-encode");
        feed();
    });
    m_errReader = std::thread([this, errFd] {
        nameThisThread("qtav-lame-err");
        readErrors(errFd);
    });
}

Encoder::~Encoder()
{
    stop();
}

void Encoder::push(const std::int16_t *samples, std::size_t frames)
{
    const std::size_t bytes = frames * 2 * sizeof(std::int16_t);
    const auto *src = reinterpret_cast<const std::uint8_t *>(samples);
    {
        std::lock_guard lock(m_mutex);
        if (m_closing || m_dead)
            return;
        if (kQueueBytes - m_size < bytes) {
            if (!m_dropLogged)
                audioLog("Encoder: \"" + m_name + "\" nimmt die Daten nicht schnell genug ab, Aufnahme hat Lücken");
            m_dropLogged = true;
            return;
        }
        const std::size_t tail = (m_head + m_size) % kQueueBytes;
        const std::size_t first = std::min(bytes, kQueueBytes - tail);
        std::memcpy(m_queue.data() + tail, src, first);
        std::memcpy(m_queue.data(), src + first, bytes - first);
        m_size += bytes;
    }
    m_cv.notify_one();
}

void Encoder::feed()
{
    // A program that dies turns our writes into SIGPIPE, which would end the
    // whole player. Blocked in this thread, the write fails with EPIPE and the
    // pending signal is taken back before the thread ends.
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeOnly, nullptr);

    std::vector<std::uint8_t> chunk(64 * 1024);
    while (true) {
        std::size_t n;
        {
            std::unique_lock lock(m_mutex);
            m_cv.wait(lock, [this] { return m_size > 0 || m_closing; });
            if (m_size == 0)
                break; // closing and everything written
            n = std::min(m_size, chunk.size());
            const std::size_t first = std::min(n, kQueueBytes - m_head);
            std::memcpy(chunk.data(), m_queue.data() + m_head, first);
            std::memcpy(chunk.data() + first, m_queue.data(), n - first);
            m_head = (m_head + n) % kQueueBytes;
            m_size -= n;
        }
        std::size_t done = 0;
        while (done < n) {
            const ssize_t w = ::write(m_inFd, chunk.data() + done, n - done);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                m_dead = true;
                break;
            }
            done += std::size_t(w);
        }
        if (m_dead) {
            audioLog("Encoder: \"" + m_name + "\" nimmt keine Daten mehr an");
            break;
        }
    }
    closeFd(m_inFd);
    const timespec zero{0, 0};
    while (sigtimedwait(&pipeOnly, nullptr, &zero) > 0) {
    }
}

void Encoder::readErrors(int fd)
{
    char buf[1024];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        std::lock_guard lock(m_mutex);
        m_errTail.append(buf, std::size_t(n));
        if (m_errTail.size() > 2048)
            m_errTail.erase(0, m_errTail.size() - 2048);
    }
    ::close(fd);
}

bool Encoder::reap(bool block)
{
    if (m_reaped)
        return true;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(m_pid, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == m_pid || (r < 0 && errno == ECHILD)) {
        m_reaped = true;
        m_status = status;
        return true;
    }
    return false;
}

bool Encoder::active()
{
    if (m_stopped || m_dead)
        return false;
    return !reap(false);
}

void Encoder::stop(int waitMs)
{
    if (m_stopped)
        return;
    m_stopped = true;
    {
        std::lock_guard lock(m_mutex);
        m_closing = true;
    }
    m_cv.notify_all();
    // The feeder writes what is queued and closes the pipe; the program then
    // sees the end of its input and finishes its file.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (!reap(false) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!m_reaped) {
        audioLog("Encoder: \"" + m_name + "\" beendet sich nicht, wird abgebrochen");
        ::kill(m_pid, SIGKILL);
        reap(true);
    }
    m_feeder.join();
    m_errReader.join();
    const bool failed = !WIFEXITED(m_status) || WEXITSTATUS(m_status) != 0;
    if (failed) {
        std::string tail;
        {
            std::lock_guard lock(m_mutex);
            tail = m_errTail;
        }
        // The last line is what the program said when it gave up; progress
        // lines end in carriage returns.
        std::replace(tail.begin(), tail.end(), '\r', '\n');
        while (!tail.empty() && tail.back() == '\n')
            tail.pop_back();
        const auto nl = tail.rfind('\n');
        if (nl != std::string::npos)
            tail.erase(0, nl + 1);
        std::string how = WIFEXITED(m_status) ? "Status " + std::to_string(WEXITSTATUS(m_status))
                                              : "Signal " + std::to_string(WTERMSIG(m_status));
        audioLog("Encoder: \"" + m_name + "\" endete mit " + how + (tail.empty() ? "" : ": " + tail));
    }
}
