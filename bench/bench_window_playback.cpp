// The whole program playing, side by side with mpv, on the same loopback
// Icecast stream (128 kbit/s MP3) and the same PulseAudio null sink:
//   - first sound: from the double click on the station's row to the first
//     audible 10 ms at the sink's monitor;
//   - the longest the GUI thread did not answer while the station opened;
//   - CPU seconds over the playing time and resident memory of the process
//     with its main window (offscreen), not just the engine;
//   - the CPU cost of a running recording (the process plus lame).
// Usage: bench_window_playback [seconds]   (default 30 s per player)

#include "mainwindow/form1.h"
#include "mainwindow/station_row.h"
#include "support/icecast_server.h"
#include "support/pulse_daemon.h"
#include "support/wav_analysis.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSlider>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Listens to the sink's monitor on a thread of its own and notes when it
// first hears sound after arm().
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
    void arm() { m_armed = true; }
    bool heard() const { return !m_armed; }
    Clock::time_point heardAt() const { return m_heard; }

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

double cpuSeconds(int who)
{
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double cpuSecondsOf(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = f.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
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

// Runs the event loop idle for ms, as the program does while it plays.
void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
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
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 30;
    if (!PulseDaemon::available() || !IcecastServer::available()) {
        std::printf("bench_window_playback: needs pulseaudio, icecast2 and ffmpeg\n");
        return 1;
    }
    QTemporaryDir dir;
    const QString tone = dir.path() + QStringLiteral("/tone.mp3");
    QString error;
    if (!makeTone(
            tone, 440, 20,
            {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("128k")},
            &error)) {
        std::printf("bench_window_playback: %s\n", qPrintable(error));
        return 1;
    }
    PulseDaemon pulse;
    if (!pulse.start() || !pulse.keepSinkBusy()) {
        std::printf("bench_window_playback: %s\n", qPrintable(pulse.error()));
        return 1;
    }
    IcecastServer ice;
    if (!ice.start() ||
        !ice.addMount(QStringLiteral("/live.mp3"), tone, {QStringLiteral("-c:a"), QStringLiteral("copy")},
                      QStringLiteral("audio/mpeg"), QStringLiteral("mp3"))) {
        std::printf("bench_window_playback: %s\n", qPrintable(ice.error()));
        return 1;
    }
    const QString url = ice.url(QStringLiteral("/live.mp3"));
    MonitorListener listener(pulse);

    // Ours: the main window, as the program runs it.
    AppEnvironment env;
    env.configDir = dir.path() + QStringLiteral("/config/q-tavora/");
    env.appDir = dir.path() + QStringLiteral("/app/");
    env.musicDir = dir.path() + QStringLiteral("/Music");
    env.splashPauseMs = 0;
    env.directoryEntryBase = QStringLiteral("https://127.0.0.1:9"); // closed port: the start-up search fails at once
    env.directorySleep = [](int) {};
    env.pulseServer = pulse.server();
    Figures ours, mpv, recording;
    qint64 longestStallMs = 0;
    {
        TForm1 form(env);
        form.show();
        runFor(1000);
        form.tr_vol->setValue(0);
        auto *row = new QTreeWidgetItem(QStringList{QStringLiteral("Bench Radio"), QStringLiteral("DE"), QString(),
                                                    QStringLiteral("MP3"), QStringLiteral("128"), url, QString()});
        StationRow::setUuid(row, QStringLiteral("bench"));
        form.lv_List->addTopLevelItem(row);
        form.lv_List->setCurrentItem(row);

        // A 5 ms timer measures how long the GUI thread is away.
        QElapsedTimer gap;
        QTimer probe;
        probe.setInterval(5);
        QObject::connect(&probe, &QTimer::timeout, [&] { longestStallMs = std::max(longestStallMs, gap.restart()); });
        pulse.resetSinkClock();
        runFor(300);
        listener.arm();
        const auto t0 = Clock::now();
        gap.start();
        probe.start();
        form.lv_ListDblClick();
        longestStallMs = std::max(longestStallMs, gap.restart());
        QElapsedTimer wait;
        wait.start();
        while (!listener.heard() && wait.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        probe.stop();
        if (listener.heard() && form.FSourceStream != 0)
            ours.firstSoundMs = std::chrono::duration<double, std::milli>(listener.heardAt() - t0).count();

        double cpu0 = cpuSeconds(RUSAGE_SELF);
        runFor(seconds * 1000);
        ours.cpuSeconds = cpuSeconds(RUSAGE_SELF) - cpu0;
        ours.residentMb = residentMb(QStringLiteral("self"));

        if (!QStandardPaths::findExecutable(QStringLiteral("lame")).isEmpty()) {
            cpu0 = cpuSeconds(RUSAGE_SELF);
            const double child0 = cpuSeconds(RUSAGE_CHILDREN);
            form.Aufnahme_starten();
            const bool started = form.FRecHandle != 0;
            runFor(seconds * 1000);
            recording.residentMb = residentMb(QStringLiteral("self"));
            form.StopRecording();
            if (started)
                recording.cpuSeconds = (cpuSeconds(RUSAGE_SELF) - cpu0) + (cpuSeconds(RUSAGE_CHILDREN) - child0);
        }
        form.FreeAudio();
    }

    // mpv on the same stream and sink.
    const QString mpvPath = QStandardPaths::findExecutable(QStringLiteral("mpv"));
    if (!mpvPath.isEmpty()) {
        QTemporaryDir home;
        QProcessEnvironment penv = pulse.environment();
        penv.insert(QStringLiteral("HOME"), home.path());
        QProcess p;
        p.setProcessEnvironment(penv);
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
        pulse.resetSinkClock();
        runFor(300);
        listener.arm();
        const auto m0 = Clock::now();
        p.start(mpvPath, {QStringLiteral("--no-config"), QStringLiteral("--no-video"), QStringLiteral("--ao=pulse"),
                          QStringLiteral("--really-quiet"), url});
        if (p.waitForStarted(5000)) {
            QElapsedTimer wait;
            wait.start();
            while (!listener.heard() && wait.elapsed() < 10000)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (listener.heard())
                mpv.firstSoundMs = std::chrono::duration<double, std::milli>(listener.heardAt() - m0).count();
        }
        const double c0 = cpuSecondsOf(p.processId());
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        mpv.cpuSeconds = cpuSecondsOf(p.processId()) - c0;
        mpv.residentMb = residentMb(QString::number(p.processId()));
        p.terminate();
        if (!p.waitForFinished(5000))
            p.kill();
        p.waitForFinished(2000);
    }

    std::printf("The program with its main window (offscreen) against mpv: 128 kbit/s MP3 from Icecast on "
                "127.0.0.1 to a PulseAudio null sink, %d s each\n",
                seconds);
    std::printf("%-30s %14s %14s %8s\n", "", "Q-Tavora", "mpv", "ratio");
    auto row = [](const char *name, double a, double b, const char *unit) {
        std::printf("%-30s %11.2f %-2s %11.2f %-2s %8s\n", name, a, unit, b, unit,
                    (a >= 0 && b > 0) ? QByteArray::number(a / b, 'f', 2).constData() : "-");
    };
    row("first sound after the click", ours.firstSoundMs, mpv.firstSoundMs, "ms");
    row("CPU while playing", ours.cpuSeconds, mpv.cpuSeconds, "s");
    row("resident memory while playing", ours.residentMb, mpv.residentMb, "MB");
    std::printf("%-30s %11lld ms  (GUI thread, while the station opened)\n", "longest stall",
                static_cast<long long>(longestStallMs));
    std::printf("%-30s %11.2f s   (the process and lame, %d s; %.1f MB resident)\n", "CPU while recording",
                recording.cpuSeconds, seconds, recording.residentMb);
    std::printf("goals: first sound <= 300 ms, CPU <= 0.5 x mpv, resident memory < 65 MB\n");
    return 0;
}
