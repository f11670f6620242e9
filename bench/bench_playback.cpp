// Playback side by side with mpv on the same loopback Icecast stream
// (128 kbit/s MP3) and the same PulseAudio null sink:
//   - first sound: from the open (our BASS_StreamCreateURL, mpv's start) to
//     the first audible 10 ms at the sink's monitor;
//   - CPU seconds over the playing time, and resident memory while playing;
//   - the CPU cost of a running recording (our process plus lame).
// Usage: bench_playback [seconds]   (default 30 s of playback per player)

#include "audio/bass.h"
#include "audio/bassenc.h"
#include "audio/bassmix.h"
#include "support/icecast_server.h"
#include "support/pulse_daemon.h"
#include "support/wav_analysis.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Listens to the sink's monitor and notes when it first hears sound.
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
    void arm()
    {
        m_heard = Clock::time_point{};
        m_armed = true;
    }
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
    std::atomic<Clock::time_point> m_heard{};
};

double cpuSecondsSelf()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double cpuSecondsChildren()
{
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double cpuSecondsOf(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = f.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    // utime and stime are fields 14 and 15 of the whole line (12, 13 after the name).
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
}

double residentMb(const QString &pid)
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

// The server's own share of the first sound: milliseconds from connecting
// to the first audio byte after the response head, on a bare socket.
double serverFirstByteMs(int port, const char *path)
{
    const auto t0 = Clock::now();
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(std::uint16_t(port));
    double result = -1;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
        const QByteArray request =
            QByteArray("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nIcy-MetaData: 1\r\n\r\n";
        ::send(fd, request.constData(), std::size_t(request.size()), MSG_NOSIGNAL);
        QByteArray got;
        char buf[65536];
        while (Clock::now() - t0 < std::chrono::seconds(5)) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            got.append(buf, int(n));
            const auto end = got.indexOf("\r\n\r\n");
            if (end >= 0 && got.size() > end + 4) {
                result = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
                break;
            }
        }
    }
    ::close(fd);
    return result;
}

struct Figures
{
    double firstSoundMs = -1;
    double cpuSeconds = -1;
    double residentMb = -1;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 30;
    if (!PulseDaemon::available() || !IcecastServer::available()) {
        std::printf("bench_playback: needs pulseaudio, icecast2 and ffmpeg\n");
        return 1;
    }
    QTemporaryDir dir;
    const QString tone = dir.path() + QStringLiteral("/tone.mp3");
    QString error;
    if (!makeTone(
            tone, 440, 20,
            {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("128k")},
            &error)) {
        std::printf("bench_playback: %s\n", qPrintable(error));
        return 1;
    }
    PulseDaemon pulse;
    if (!pulse.start() || !pulse.keepSinkBusy()) {
        std::printf("bench_playback: %s\n", qPrintable(pulse.error()));
        return 1;
    }
    IcecastServer ice;
    if (!ice.start() ||
        !ice.addMount(QStringLiteral("/live.mp3"), tone, {QStringLiteral("-c:a"), QStringLiteral("copy")},
                      QStringLiteral("audio/mpeg"), QStringLiteral("mp3"))) {
        std::printf("bench_playback: %s\n", qPrintable(ice.error()));
        return 1;
    }
    const QString url = ice.url(QStringLiteral("/live.mp3"));
    MonitorListener listener(pulse);
    double serverMs = 0;
    for (int i = 0; i < 3; ++i)
        serverMs += serverFirstByteMs(ice.port(), "/live.mp3") / 3;

    // Ours.
    Figures ours, mpv, recording;
    BASS_SetPulseServer(pulse.server().toUtf8().constData());
    if (!BASS_Init(-1, 44100, 0, nullptr, nullptr)) {
        std::printf("bench_playback: BASS_Init failed, err=%d\n", BASS_ErrorGetCode());
        return 1;
    }
    BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, 8000);
    BASS_SetConfig(BASS_CONFIG_NET_READTIMEOUT, 8000);
    BASS_SetConfig(BASS_CONFIG_NET_BUFFER, 8000);
    const HSTREAM mixer = BASS_Mixer_StreamCreate(44100, 2, 0);
    pulse.resetSinkClock();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    listener.arm();
    const auto t0 = Clock::now();
    const HSTREAM stream = BASS_StreamCreateURL(url.utf16(), 0, 0x80B00000, nullptr, nullptr);
    const double openMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    BASS_Mixer_StreamAddChannel(mixer, stream, 0x400000);
    BASS_ChannelPlay(mixer, FALSE);
    Clock::time_point heard;
    if (stream && listener.waitHeard(10000, heard))
        ours.firstSoundMs = std::chrono::duration<double, std::milli>(heard - t0).count();
    double cpu0 = cpuSecondsSelf();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    ours.cpuSeconds = cpuSecondsSelf() - cpu0;
    ours.residentMb = residentMb(QStringLiteral("self"));

    // A recording of the same length: our process and lame together.
    const QString lame = QStandardPaths::findExecutable(QStringLiteral("lame"));
    if (!lame.isEmpty()) {
        const QString cmd = QStringLiteral("\"%1\" -r -s 44.1 -b 320 - \"%2/rec.mp3\"").arg(lame, dir.path());
        cpu0 = cpuSecondsSelf();
        const double child0 = cpuSecondsChildren();
        const HENCODE enc =
            BASS_Encode_Start(mixer, cmd.utf16(), BASS_UNICODE | BASS_ENCODE_AUTOFREE, nullptr, nullptr);
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        recording.residentMb = residentMb(QStringLiteral("self"));
        if (enc && BASS_Encode_Stop(mixer))
            recording.cpuSeconds = (cpuSecondsSelf() - cpu0) + (cpuSecondsChildren() - child0);
    }
    BASS_StreamFree(stream);
    BASS_StreamFree(mixer);
    BASS_Free();

    // mpv on the same stream and sink.
    const QString mpvPath = QStandardPaths::findExecutable(QStringLiteral("mpv"));
    if (!mpvPath.isEmpty()) {
        QTemporaryDir home;
        QProcessEnvironment env = pulse.environment();
        env.insert(QStringLiteral("HOME"), home.path());
        QProcess p;
        p.setProcessEnvironment(env);
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
        pulse.resetSinkClock();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        listener.arm();
        const auto m0 = Clock::now();
        p.start(mpvPath, {QStringLiteral("--no-config"), QStringLiteral("--no-video"), QStringLiteral("--ao=pulse"),
                          QStringLiteral("--really-quiet"), url});
        if (p.waitForStarted(5000) && listener.waitHeard(10000, heard))
            mpv.firstSoundMs = std::chrono::duration<double, std::milli>(heard - m0).count();
        const double c0 = cpuSecondsOf(p.processId());
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        mpv.cpuSeconds = cpuSecondsOf(p.processId()) - c0;
        mpv.residentMb = residentMb(QString::number(p.processId()));
        p.terminate();
        if (!p.waitForFinished(5000))
            p.kill();
        p.waitForFinished(2000);
    }

    std::printf("128 kbit/s MP3 from Icecast on 127.0.0.1 to a PulseAudio null sink, %d s per player\n", seconds);
    std::printf("%-28s %14s %14s %8s\n", "", "Q-Tavora", "mpv", "ratio");
    auto row = [](const char *name, double a, double b, const char *unit) {
        std::printf("%-28s %11.2f %-2s %11.2f %-2s %8s\n", name, a, unit, b, unit,
                    (a >= 0 && b > 0) ? QByteArray::number(a / b, 'f', 2).constData() : "-");
    };
    row("first sound after open", ours.firstSoundMs, mpv.firstSoundMs, "ms");
    std::printf("%-28s %11.2f ms\n", "  of which opening", openMs);
    std::printf("%-28s %11.2f ms  (the same for both players)\n", "  Icecast's first audio byte", serverMs);
    row("CPU while playing", ours.cpuSeconds, mpv.cpuSeconds, "s");
    row("resident memory", ours.residentMb, mpv.residentMb, "MB");
    std::printf("%-28s %11.2f s  (our process and lame, %d s)\n", "CPU while recording", recording.cpuSeconds, seconds);
    std::printf("(memory: ours is a small program around the engine, without the window)\n");
    return 0;
}
