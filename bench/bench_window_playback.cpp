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
#include "bench_common.h"
#include "mainwindow/station_row.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSlider>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

using namespace bench;

namespace {

// Runs the event loop idle for ms, as the program does while it plays.
void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 30;
    QTemporaryDir dir;
    PulseDaemon pulse;
    IcecastServer ice;
    if (!startToneStream("bench_window_playback", dir.path(), pulse, ice))
        return 1;
    const QString url = ice.url(QStringLiteral("/live.mp3"));
    MonitorListener listener(pulse);

    // Ours: the main window, as the program runs it.
    AppEnvironment env;
    env.configDir = dir.path() + QStringLiteral("/config/q-tavora/");
    env.appDir = dir.path() + QStringLiteral("/app/");
    env.musicDir = dir.path() + QStringLiteral("/Music");
    env.splashPauseMs = 0;
    env.sessionBusAddress = QStringLiteral("unix:path=/dev/null/no-bus"); // never the user's own session bus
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
        if (listener.heard() && form.playback().sourceStream() != 0)
            ours.firstSoundMs = std::chrono::duration<double, std::milli>(listener.heardAt() - t0).count();

        double cpu0 = cpuSeconds(RUSAGE_SELF);
        runFor(seconds * 1000);
        ours.cpuSeconds = cpuSeconds(RUSAGE_SELF) - cpu0;
        ours.residentMb = residentMb(QStringLiteral("self"));

        if (!QStandardPaths::findExecutable(QStringLiteral("lame")).isEmpty()) {
            cpu0 = cpuSeconds(RUSAGE_SELF);
            const double child0 = cpuSeconds(RUSAGE_CHILDREN);
            form.Aufnahme_starten();
            const bool started = form.recorder().recHandle() != 0;
            runFor(seconds * 1000);
            recording.residentMb = residentMb(QStringLiteral("self"));
            form.StopRecording();
            if (started)
                recording.cpuSeconds = (cpuSeconds(RUSAGE_SELF) - cpu0) + (cpuSeconds(RUSAGE_CHILDREN) - child0);
        }
        form.FreeAudio();
    }

    // mpv on the same stream and sink.
    mpv = measureMpv(pulse, listener, url, seconds, runFor);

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
