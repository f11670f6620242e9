#pragma once
// What the playback benchmarks share: the loopback stream they play (a tone
// looped by Icecast into a private PulseAudio), the listener on the sink's
// monitor that notes the first sound, CPU and memory readings, and mpv as
// the peer on the same stream and sink.
//
// MonitorListener runs parec on a thread of its own; arm() and the heard
// time are atomics, so the benchmark's thread may poll them freely.

#include "settings/environment.h"
#include "support/icecast_server.h"
#include "support/pulse_daemon.h"
#include "support/wav_analysis.h"

#include <QByteArray>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <thread>
#include <vector>

namespace bench {

// Runs the event loop idle for ms, as the program does while it plays.
inline void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The program's environment for a benchmark: a scratch profile under root,
// the private sound server, never the user's own session bus, and a
// directory whose start-up search fails at once (a closed port).
inline AppEnvironment benchEnvironment(const QString &root, const PulseDaemon &pulse)
{
    AppEnvironment env;
    env.configDir = root + QStringLiteral("/config/q-tavora/");
    env.appDir = root + QStringLiteral("/app/");
    env.musicDir = root + QStringLiteral("/Music");
    env.splashPauseMs = 0;
    env.sessionBusAddress = QStringLiteral("unix:path=/dev/null/no-bus");
    env.directoryEntryBase = QStringLiteral("https://127.0.0.1:9");
    env.directorySleep = [](int) {};
    env.pulseServer = pulse.server();
    return env;
}

using Clock = std::chrono::steady_clock;

struct Figures
{
    double firstSoundMs = -1;
    double cpuSeconds = -1;
    double residentMb = -1;
    double pssMb = -1;   // proportional share: shared pages split among their users
    double ussMb = -1;   // private pages only: what ending the process gives back
    double dirtyMb = -1; // the written part of USS (heap, stacks, relocated data)
    // CPU seconds by thread name over the same time as cpuSeconds.
    std::vector<std::pair<QByteArray, double>> threads;
};

// Listens to the sink's monitor and notes when it first hears sound after
// arm().
class MonitorListener
{
public:
    explicit MonitorListener(const PulseDaemon &pulse) : m_env(pulse.environment())
    {
        m_thread = std::thread([this] { run(); });
        while (!m_ready)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~MonitorListener()
    {
        m_quit = true;
        m_thread.join();
    }
    MonitorListener(const MonitorListener &) = delete;
    MonitorListener &operator=(const MonitorListener &) = delete;

    void arm()
    {
        m_heard = Clock::time_point{};
        m_armed = true;
    }
    bool heard() const { return !m_armed; }
    // The listener's own thread: the benchmark's instrument, not the program.
    qint64 threadId() const { return m_tid; }
    Clock::time_point heardAt() const { return m_heard; }
    bool waitHeard(int ms, Clock::time_point &at)
    {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end) {
            if (!m_armed) {
                at = m_heard;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

private:
    void run()
    {
        m_tid = gettid();
        QProcess parec;
        parec.setProcessEnvironment(m_env);
        parec.start(QStringLiteral("parec"),
                    {QStringLiteral("-d"), QStringLiteral("nullsink.monitor"), QStringLiteral("--raw"),
                     QStringLiteral("--format=s16le"), QStringLiteral("--rate=44100"), QStringLiteral("--channels=2"),
                     QStringLiteral("--latency-msec=10")});
        parec.waitForStarted(5000);
        m_ready = true;
        QByteArray pending;
        constexpr int kWindow = 441 * 4; // 10 ms of 16-bit stereo
        while (!m_quit && parec.state() == QProcess::Running) {
            if (!parec.waitForReadyRead(20))
                continue;
            pending += parec.readAll();
            while (pending.size() >= kWindow) {
                double sum = 0;
                const auto *s = reinterpret_cast<const std::int16_t *>(pending.constData());
                for (int i = 0; i < kWindow / 2; ++i)
                    sum += double(s[i]) * s[i];
                pending.remove(0, kWindow);
                const double db = 10 * std::log10(sum / (kWindow / 2) / (32768.0 * 32768.0) + 1e-20);
                if (m_armed && db > -50.0) {
                    m_heard = Clock::now();
                    m_armed = false;
                }
            }
        }
        parec.kill();
        parec.waitForFinished(2000);
    }

    QProcessEnvironment m_env;
    std::thread m_thread;
    std::atomic<bool> m_ready{false}, m_quit{false}, m_armed{false};
    std::atomic<qint64> m_tid{0};
    std::atomic<Clock::time_point> m_heard{};
};

// who: RUSAGE_SELF or RUSAGE_CHILDREN.
inline double cpuSeconds(int who)
{
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

inline double cpuSecondsOf(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = f.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    // utime and stime are fields 14 and 15 of the whole line (12, 13 after the name).
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
}

// CPU seconds of each thread of a process (pid: a process id or "self"),
// by thread id, with the thread's name.
struct ThreadCpu
{
    QByteArray name;
    double seconds = 0;
};
inline std::map<qint64, ThreadCpu> threadCpu(const QString &pid)
{
    std::map<qint64, ThreadCpu> threads;
    const QString dir = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString &tid : QDir(dir).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(dir + QLatin1Char('/') + tid + QStringLiteral("/stat"));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = f.readAll();
        const qsizetype open = line.indexOf('('), close = line.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        threads[tid.toLongLong()] = {line.mid(open + 1, close - open - 1),
                                     (fields.value(11).toDouble() + fields.value(12).toDouble()) /
                                         double(sysconf(_SC_CLK_TCK))};
    }
    return threads;
}

// What each thread name used between two readings of threadCpu(), largest
// first; threads of one name are added up, those in skip are left out.
inline std::vector<std::pair<QByteArray, double>> cpuByThreadName(const std::map<qint64, ThreadCpu> &before,
                                                                  const std::map<qint64, ThreadCpu> &after,
                                                                  const std::vector<qint64> &skip = {})
{
    std::map<QByteArray, double> byName;
    for (const auto &[tid, t] : after) {
        if (std::find(skip.begin(), skip.end(), tid) != skip.end())
            continue;
        const auto it = before.find(tid);
        byName[t.name] += t.seconds - (it == before.end() ? 0.0 : it->second.seconds);
    }
    std::vector<std::pair<QByteArray, double>> sorted(byName.begin(), byName.end());
    std::sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
    return sorted;
}

// pid: a process id or "self".
inline double residentMb(const QString &pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

// Fills the memory figures of f from /proc/<pid>/smaps_rollup. pid: a
// process id or "self". The clean private pages are mostly library code that
// no other running process maps at the moment: compare two programs only
// while both run, or by their dirty pages.
inline void readMemory(const QString &pid, Figures &f)
{
    QFile file(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return;
    double rss = 0, pss = 0, priv = 0, dirty = 0;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const double kb = line.mid(line.indexOf(':') + 1).trimmed().split(' ').value(0).toDouble();
        if (line.startsWith("Rss:"))
            rss = kb;
        else if (line.startsWith("Pss:"))
            pss = kb;
        else if (line.startsWith("Private_Clean:"))
            priv += kb;
        else if (line.startsWith("Private_Dirty:")) {
            priv += kb;
            dirty = kb;
        }
    }
    f.residentMb = rss / 1024.0;
    f.pssMb = pss / 1024.0;
    f.ussMb = priv / 1024.0;
    f.dirtyMb = dirty / 1024.0;
}

// This process's CPU seconds while wait(ms) lets ms pass, into f (with the
// breakdown by thread). The listener on the sink's monitor runs in this
// process too; its thread is the benchmark's, so it is left out.
inline void measureOwnCpu(const MonitorListener &listener, int ms, const std::function<void(int)> &wait, Figures &f)
{
    const double cpu0 = cpuSeconds(RUSAGE_SELF);
    const auto threads0 = threadCpu(QStringLiteral("self"));
    wait(ms);
    const auto threads1 = threadCpu(QStringLiteral("self"));
    f.cpuSeconds = cpuSeconds(RUSAGE_SELF) - cpu0;
    const qint64 tid = listener.threadId();
    if (threads0.count(tid) && threads1.count(tid))
        f.cpuSeconds -= threads1.at(tid).seconds - threads0.at(tid).seconds;
    f.threads = cpuByThreadName(threads0, threads1, {tid});
}

inline void printThreads(const char *who, const Figures &f)
{
    std::printf("  by thread, %-9s", who);
    for (const auto &[name, s] : f.threads) {
        if (s >= 0.005)
            std::printf("  %s %.2f", name.constData(), s);
    }
    std::printf("\n");
}

// Makes a 20 s tone as 128 kbit/s MP3 in dir, starts the PulseAudio daemon
// with a busy null sink and the Icecast server sending the tone in a loop at
// "/live.mp3". On failure prints why, prefixed with the benchmark's name.
inline bool startToneStream(const char *name, const QString &dir, PulseDaemon &pulse, IcecastServer &ice)
{
    if (!PulseDaemon::available() || !IcecastServer::available()) {
        std::printf("%s: needs pulseaudio, icecast2 and ffmpeg\n", name);
        return false;
    }
    const QString tone = dir + QStringLiteral("/tone.mp3");
    QString error;
    if (!makeTone(
            tone, 440, 20,
            {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("128k")},
            &error)) {
        std::printf("%s: %s\n", name, qPrintable(error));
        return false;
    }
    if (!pulse.start() || !pulse.keepSinkBusy()) {
        std::printf("%s: %s\n", name, qPrintable(pulse.error()));
        return false;
    }
    if (!ice.start() ||
        !ice.addMount(QStringLiteral("/live.mp3"), tone, {QStringLiteral("-c:a"), QStringLiteral("copy")},
                      QStringLiteral("audio/mpeg"), QStringLiteral("mp3"))) {
        std::printf("%s: %s\n", name, qPrintable(ice.error()));
        return false;
    }
    return true;
}

// p set up to start mpv on the daemon's sound server, with home as its home
// folder (no user configuration) and its output discarded.
inline void prepareMpv(QProcess &p, const PulseDaemon &pulse, const QTemporaryDir &home)
{
    QProcessEnvironment env = pulse.environment();
    env.insert(QStringLiteral("HOME"), home.path());
    p.setProcessEnvironment(env);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
}

// Plays url with mpv for the given seconds on the daemon's sink and measures
// it like our player. settle(ms) waits between resetting the sink's clock and
// arming the listener, the way the benchmark waits elsewhere. Without mpv the
// figures stay at -1.
inline Figures measureMpv(PulseDaemon &pulse, MonitorListener &listener, const QString &url, int seconds,
                          const std::function<void(int)> &settle)
{
    Figures mpv;
    const QString mpvPath = QStandardPaths::findExecutable(QStringLiteral("mpv"));
    if (mpvPath.isEmpty())
        return mpv;
    QTemporaryDir home;
    QProcess p;
    prepareMpv(p, pulse, home);
    pulse.resetSinkClock();
    settle(300);
    listener.arm();
    const auto m0 = Clock::now();
    p.start(mpvPath, {QStringLiteral("--no-config"), QStringLiteral("--no-video"), QStringLiteral("--ao=pulse"),
                      QStringLiteral("--really-quiet"), url});
    Clock::time_point heard;
    if (p.waitForStarted(5000) && listener.waitHeard(10000, heard))
        mpv.firstSoundMs = std::chrono::duration<double, std::milli>(heard - m0).count();
    const QString pid = QString::number(p.processId());
    const double c0 = cpuSecondsOf(p.processId());
    const auto threads0 = threadCpu(pid);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    mpv.cpuSeconds = cpuSecondsOf(p.processId()) - c0;
    mpv.threads = cpuByThreadName(threads0, threadCpu(pid));
    readMemory(QString::number(p.processId()), mpv);
    p.terminate();
    if (!p.waitForFinished(5000))
        p.kill();
    p.waitForFinished(2000);
    return mpv;
}

} // namespace bench
