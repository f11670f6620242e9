// The start-up replay: the program starts with "play the last station" on,
// the directory's first mirror answers 503, and the last station is a
// loopback Icecast stream (128 kbit/s MP3) heard at a private PulseAudio
// null sink. Prints the time from the window showing to the first audible
// 10 ms at the sink's monitor and the requests the directory saw, beside
// mpv's first sound from its own start on the same stream.
// Usage: bench_replay [runs]   (default 5)

#include "mainwindow/form1.h"
#include "audio/bass.h"
#include "common/guard.h"
#include "bench_common.h"
#include "settings/globals.h"
#include "support/fake_directory.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace bench;

namespace {

const QString kUuid = QStringLiteral("9617a958-0601-11e8-ae97-52543be04c81");

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // A message box would wait for a click that never comes.
    setErrorPresenter([](QWidget *, const QString &m) { std::printf("bench_replay: message: %s\n", qPrintable(m)); });
    // A missing argument gives 5 runs; a non-numeric or non-positive argument gives 1, since atoi
    // returns 0 and max lifts it to 1.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    QTemporaryDir dir;
    PulseDaemon pulse;
    IcecastServer ice;
    if (!startToneStream("bench_replay", dir.path(), pulse, ice))
        return 1;
    const QString url = ice.url(QStringLiteral("/live.mp3"));
    MonitorListener listener(pulse);

    FakeDirectory directory(2);
    if (!directory.ok()) {
        std::printf("bench_replay: the fake directory did not start\n");
        return 1;
    }
    directory.serveServerList();
    directory.serveStations("[]");
    // The station's url_resolved is the loopback stream, so the look-up by this uuid leads
    // straight to the tone that the monitor listens for.
    const std::string station = QStringLiteral(R"([{"stationuuid":"%1","name":"Bench Radio","countrycode":"DE",
        "tags":"classical","codec":"MP3","bitrate":128,"url_resolved":"%2","favicon":""}])")
                                    .arg(kUuid, url)
                                    .toStdString();
    directory.serveStation(kUuid, station);
    const std::string lookupPath = "/json/stations/byuuid/" + kUuid.toStdString();
    // Only the first mirror refuses the look-up, so each start has to get the station from another
    // source; the look-up counts below add both mirrors and the entry.
    directory.mirror(0).setReply(lookupPath, {503, "busy"});

    std::vector<double> toSound;
    int lookups = 0, mirrorLists = 0;
    for (int run = 0; run < runs; ++run) {
        // Each run gets a fresh profile and ini, so no settings or log carry over from one start
        // to the next.
        QTemporaryDir profile;
        AppEnvironment env = benchEnvironment(profile.path(), pulse);
        env.directoryEntryBase = directory.entryBase();
        env.caFile = directory.caFile();
        QDir().mkpath(env.configDir);
        QFile ini(env.configDir + inifile);
        if (!ini.open(QIODevice::WriteOnly))
            return 1;
        // The ini asks for the last station to play at start and names kUuid as that station, so
        // showing the window is all it takes to start playback.
        ini.write(QStringLiteral("[settings]\r\nstartlastsender=1\r\nvolume=0\r\n[lastdatas]\r\nlastuuid=%1\r\n")
                      .arg(kUuid)
                      .toUtf8());
        ini.close();

        // Request counts add up across runs, so each run takes a snapshot here and adds only the
        // difference afterwards.
        const int lookupsBefore = directory.mirror(0).requestCount(lookupPath) +
                                  directory.mirror(1).requestCount(lookupPath) +
                                  directory.entry().requestCount(lookupPath);
        const int listsBefore = directory.entry().requestCount(kServersRoute);
        // The sink clock is reset and the loop runs for 300 ms before the listener is armed, so
        // sound heard in this run comes from this start.
        pulse.resetSinkClock();
        runFor(300);
        listener.arm();
        {
            TForm1 form(env);
            // The clock starts before show(), so any work that show() does synchronously counts
            // toward the time to sound.
            const auto shown = Clock::now();
            form.show();
            QElapsedTimer wait;
            wait.start();
            // Events are processed in 5 ms slices for up to 20 s; a run that stays silent adds no
            // sample, yet the per-start averages still divide by all runs.
            while (!listener.heard() && wait.elapsed() < 20000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (listener.heard())
                toSound.push_back(std::chrono::duration<double, std::milli>(listener.heardAt() - shown).count());
            // Playback is stopped and given 500 ms before the log is saved and the form is
            // destroyed at the end of the block.
            form.spdbtn_stopClick();
            runFor(500);
            form.SaveLogAndClose();
        }
        BASS_Free(); // the next start initialises the engine afresh, as a new process would
        lookups += directory.mirror(0).requestCount(lookupPath) + directory.mirror(1).requestCount(lookupPath) +
                   directory.entry().requestCount(lookupPath) - lookupsBefore;
        mirrorLists += directory.entry().requestCount(kServersRoute) - listsBefore;
    }

    // mpv is measured only after all the runs, on the same sink and listener, so its figure has no
    // directory step.
    const Figures mpv = measureMpv(pulse, listener, url, 1, [](int ms) { runFor(ms); });

    std::sort(toSound.begin(), toSound.end());
    std::printf("bench_replay: start-up replay of the last station, first mirror answering 503, %d runs\n", runs);
    if (toSound.empty()) {
        std::printf("  no sound heard\n");
        return 1;
    }
    // With an even count the median is the mean of the two middle values, for example sorted 100,
    // 120, 130, 200 gives (120 + 130) / 2 = 125.
    const double median = toSound.size() % 2 ? toSound[toSound.size() / 2]
                                             : (toSound[toSound.size() / 2 - 1] + toSound[toSound.size() / 2]) / 2;
    std::printf("  %-44s %10s %10s\n", "", "Q-Tavora", "mpv");
    std::printf("  %-44s %10.0f %10.0f\n", "window shown to first sound, median (ms)", median, mpv.firstSoundMs);
    std::printf("  %-44s %10.0f %10s\n", "window shown to first sound, worst (ms)", toSound.back(), "");
    std::printf("  %-44s %10.1f %10s\n", "station look-ups sent per start", double(lookups) / runs, "");
    std::printf("  %-44s %10.1f %10s\n", "mirror-list requests per start", double(mirrorLists) / runs, "");
    std::printf("  (mpv: from its own start on the same stream; it has no directory to ask)\n");
    return 0;
}
