// The program doing nothing, side by side with mpv doing nothing: the main
// window shown (offscreen unless QT_QPA_PLATFORM says otherwise), no station
// playing, then the same window hidden in the tray. For each phase: CPU
// seconds used and wake-ups per second (voluntary and involuntary context
// switches of all threads, from /proc). The threads that woke most are
// listed, so that a timer that should sleep can be found by its thread.
// mpv runs with --idle (no file, no window) on the same PulseAudio.
// Usage: bench_idle [seconds]   (default 30 s per phase)

#include "mainwindow/form1.h"
#include "bench_common.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QMap>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <utility>
#include <vector>

using namespace bench;

namespace {

// Context switches of one thread: "voluntary_ctxt_switches" plus
// "nonvoluntary_ctxt_switches" of its status file.
qint64 switchesOf(const QString &statusFile)
{
    QFile f(statusFile);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    qint64 n = 0;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
            n += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    }
    return n;
}

// Per thread of pid ("self" or a number): "tid name" -> context switches.
QMap<QString, qint64> threadSwitches(const QString &pid)
{
    QMap<QString, qint64> out;
    const QString base = QStringLiteral("/proc/%1/task").arg(pid);
    const QStringList tids = QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &tid : tids) {
        QFile comm(base + QLatin1Char('/') + tid + QStringLiteral("/comm"));
        QString name = tid;
        if (comm.open(QIODevice::ReadOnly))
            name += QLatin1Char(' ') + QString::fromUtf8(comm.readAll().trimmed());
        out.insert(name, switchesOf(base + QLatin1Char('/') + tid + QStringLiteral("/status")));
    }
    return out;
}

struct Idle
{
    double cpuSeconds = -1;
    double wakeupsPerSecond = -1;
    std::vector<std::pair<QString, double>> busiest; // thread, wake-ups per second
};

// Measures pid over the given seconds while wait(ms) passes the time.
Idle measureIdle(const QString &pid, int seconds, const std::function<void(int)> &wait)
{
    const auto cpu = [&] {
        return pid == QLatin1String("self") ? cpuSeconds(RUSAGE_SELF) : cpuSecondsOf(pid.toLongLong());
    };
    const QMap<QString, qint64> before = threadSwitches(pid);
    const double c0 = cpu();
    wait(seconds * 1000);
    Idle r;
    r.cpuSeconds = cpu() - c0;
    const QMap<QString, qint64> after = threadSwitches(pid);
    qint64 total = 0;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        const qint64 d = it.value() - before.value(it.key(), 0);
        total += d;
        if (d > 0)
            r.busiest.emplace_back(it.key(), double(d) / seconds);
    }
    std::sort(r.busiest.begin(), r.busiest.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
    if (r.busiest.size() > 4)
        r.busiest.resize(4);
    r.wakeupsPerSecond = double(total) / seconds;
    return r;
}

Idle measureMpvIdle(const PulseDaemon &pulse, int seconds)
{
    const QString mpvPath = QStandardPaths::findExecutable(QStringLiteral("mpv"));
    if (mpvPath.isEmpty())
        return {};
    QTemporaryDir home;
    QProcess p;
    prepareMpv(p, pulse, home);
    p.start(mpvPath, {QStringLiteral("--no-config"), QStringLiteral("--idle=yes"), QStringLiteral("--force-window=no"),
                      QStringLiteral("--ao=pulse"), QStringLiteral("--really-quiet")});
    if (!p.waitForStarted(5000))
        return {};
    std::this_thread::sleep_for(std::chrono::seconds(2)); // past its start-up
    const Idle r = measureIdle(QString::number(p.processId()), seconds,
                               [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); });
    p.terminate();
    if (!p.waitForFinished(5000))
        p.kill();
    p.waitForFinished(2000);
    return r;
}

void printBusiest(const char *who, const Idle &r)
{
    for (const auto &[name, rate] : r.busiest)
        std::printf("    %-8s %-28s %8.1f /s\n", who, qPrintable(name), rate);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    QTemporaryDir dir;
    PulseDaemon pulse;
    if (!PulseDaemon::available() || !pulse.start()) {
        std::printf("bench_idle: needs pulseaudio: %s\n", qPrintable(pulse.error()));
        return 1;
    }

    AppEnvironment env = benchEnvironment(dir.path(), pulse);
    Idle shown, tray;
    {
        TForm1 form(env);
        form.FTrayAvailable = [] { return true; };
        form.show();
        runFor(3000); // start-up, the failed search and its messages are over
        shown = measureIdle(QStringLiteral("self"), seconds, runFor);
        form.GoToTray(false);
        runFor(1000);
        tray = measureIdle(QStringLiteral("self"), seconds, runFor);
        form.FreeAudio();
    }
    const Idle mpv = measureMpvIdle(pulse, seconds);

    std::printf("Idle, nothing playing, %d s each: the program with its main window (offscreen) against "
                "mpv --idle on the same PulseAudio\n",
                seconds);
    std::printf("%-34s %14s %14s %14s\n", "", "window shown", "in the tray", "mpv --idle");
    std::printf("%-34s %12.3f s %12.3f s %12.3f s\n", "CPU", shown.cpuSeconds, tray.cpuSeconds, mpv.cpuSeconds);
    std::printf("%-34s %10.1f /s %10.1f /s %10.1f /s\n", "wake-ups (context switches)", shown.wakeupsPerSecond,
                tray.wakeupsPerSecond, mpv.wakeupsPerSecond);
    std::printf("%-34s %12.3f s %12.3f s %12.3f s\n", "CPU scaled to 30 s", shown.cpuSeconds * 30.0 / seconds,
                tray.cpuSeconds * 30.0 / seconds, mpv.cpuSeconds * 30.0 / seconds);
    std::printf("threads that woke most:\n");
    printBusiest("shown", shown);
    printBusiest("tray", tray);
    printBusiest("mpv", mpv);
    std::printf("goal: at most 0.02 s CPU per 30 s idle\n");
    return 0;
}
