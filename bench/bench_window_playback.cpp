// The whole program playing, side by side with mpv, on the same loopback
// Icecast stream (128 kbit/s MP3) and the same PulseAudio null sink:
//   - first sound: from the double click on the station's row to the first
//     audible 10 ms at the sink's monitor, median and worst of 10 opens, with
//     the steps in between (from the engine's log line) beside mpv's own
//     (from its log file);
//   - the longest the GUI thread did not answer while the station opened;
//   - CPU seconds over the playing time and resident memory of the process
//     with its main window (offscreen), not just the engine;
//   - the CPU cost of a running recording (the process plus lame).
// Usage: bench_window_playback [seconds]   (default 30 s per player)

#include "mainwindow/form1.h"
#include "audio/bass.h"
#include "bench_common.h"
#include "mainwindow/station_row.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QEventLoop>
#include <QSlider>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

using namespace bench;

namespace {

constexpr int kOpens = 10;

// Median and worst of a set of times; -1 for none.
struct Spread
{
    double median = -1, worst = -1;
};

Spread spreadOf(std::vector<double> v)
{
    if (v.empty())
        return {};
    std::sort(v.begin(), v.end());
    return {v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2, v.back()};
}

// Steps in the order the engine's "Stream: Anlauf ..." line names them.
const char *const kSteps[] = {"Öffnen", "verbunden",    "Kopfzeilen", "erstes Byte",
                              "Format", "erster Frame", "am Mischer", "erste Ausgabe"};
const char *const kStepNames[] = {"open begun (pool thread)",
                                  "connected",
                                  "headers",
                                  "first body byte",
                                  "format known",
                                  "first decoded frame",
                                  "on the mixer (GUI)",
                                  "first write to PulseAudio"};

// The step times of one log line, in ms since the request; -1 where missing.
std::vector<double> parseSteps(const std::string &line)
{
    std::vector<double> out;
    for (const char *step : kSteps) {
        const std::size_t at = line.find(std::string(step) + " ");
        const std::string value = at == std::string::npos ? std::string() : line.substr(at + std::strlen(step) + 1);
        out.push_back(!value.empty() && value[0] >= '0' && value[0] <= '9' ? std::stod(value) : -1);
    }
    return out;
}

// mpv's own steps, from its log file: the time stamp of the first line
// that contains the marker, in ms since mpv began.
struct MpvStep
{
    const char *name, *marker;
};
const MpvStep kMpvSteps[] = {{"stream opening", "Opening http"},
                             {"format known", "Detected file format"},
                             {"audio output opened", "AO: ["},
                             {"playback starts", "starting audio playback"}};

std::vector<double> parseMpvLog(const QString &file)
{
    QFile f(file);
    std::vector<double> out(std::size(kMpvSteps), -1);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray &line : f.readAll().split('\n')) {
        // "[   0.123][v][cplayer] text"
        if (!line.startsWith('['))
            continue;
        const double at = line.mid(1, line.indexOf(']') - 1).trimmed().toDouble() * 1000.0;
        for (std::size_t i = 0; i < std::size(kMpvSteps); ++i) {
            if (out[i] < 0 && line.contains(kMpvSteps[i].marker))
                out[i] = at;
        }
    }
    return out;
}

// Starts mpv on url kOpens times, each time until the monitor hears it, and
// returns the first sounds (ms from the start of the process) and its steps.
void mpvOpens(PulseDaemon &pulse, MonitorListener &listener, const QString &url, std::vector<double> &firstSounds,
              std::vector<std::vector<double>> &steps)
{
    const QString mpvPath = QStandardPaths::findExecutable(QStringLiteral("mpv"));
    if (mpvPath.isEmpty())
        return;
    QTemporaryDir home;
    for (int i = 0; i < kOpens; ++i) {
        const QString log = home.path() + QStringLiteral("/mpv-%1.log").arg(i);
        QProcess p;
        prepareMpv(p, pulse, home);
        pulse.resetSinkClock();
        runFor(300);
        listener.arm();
        const auto m0 = Clock::now();
        p.start(mpvPath, {QStringLiteral("--no-config"), QStringLiteral("--no-video"), QStringLiteral("--ao=pulse"),
                          QStringLiteral("--really-quiet"), QStringLiteral("--log-file=") + log, url});
        Clock::time_point heard;
        if (p.waitForStarted(5000) && listener.waitHeard(10000, heard))
            firstSounds.push_back(std::chrono::duration<double, std::milli>(heard - m0).count());
        p.terminate();
        if (!p.waitForFinished(5000))
            p.kill();
        p.waitForFinished(2000);
        steps.push_back(parseMpvLog(log));
        runFor(700); // the sink plays out what mpv left in it
    }
}

// The floor: a bare HTTP client on a plain socket, kOpens times. For each
// connection the ms from connect() to the first header byte and to the
// first body byte.
void bareOpens(int port, const QByteArray &mount, std::vector<double> &headers, std::vector<double> &body)
{
    for (int i = 0; i < kOpens; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0)
            return;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(quint16(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval limit{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        const auto t0 = Clock::now();
        const QByteArray request = "GET " + mount + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0 &&
            ::send(fd, request.constData(), std::size_t(request.size()), MSG_NOSIGNAL) == request.size()) {
            QByteArray got;
            char buf[4096];
            bool sawHeader = false;
            for (;;) {
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
                if (!sawHeader) {
                    sawHeader = true;
                    headers.push_back(ms);
                }
                got.append(buf, n);
                const qsizetype end = got.indexOf("\r\n\r\n");
                if (end >= 0 && got.size() > end + 4) {
                    body.push_back(ms);
                    break;
                }
            }
        }
        ::close(fd);
        runFor(200);
    }
}

// Our memory and mpv's at the same moment, both playing url: each then
// shares the libraries they have in common with the other, so neither's USS
// counts them alone.
void memoryBeside(const PulseDaemon &pulse, const QString &url, Figures &ours, Figures &mpv)
{
    const QString mpvPath = QStandardPaths::findExecutable(QStringLiteral("mpv"));
    if (mpvPath.isEmpty()) {
        readMemory(QStringLiteral("self"), ours);
        return;
    }
    QTemporaryDir home;
    QProcessEnvironment env = pulse.environment();
    env.insert(QStringLiteral("HOME"), home.path());
    QProcess p;
    p.setProcessEnvironment(env);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(mpvPath, {QStringLiteral("--no-config"), QStringLiteral("--no-video"), QStringLiteral("--ao=pulse"),
                      QStringLiteral("--really-quiet"), url});
    if (p.waitForStarted(5000)) {
        runFor(5000);
        readMemory(QStringLiteral("self"), ours);
        readMemory(QString::number(p.processId()), mpv);
    }
    p.terminate();
    if (!p.waitForFinished(5000))
        p.kill();
    p.waitForFinished(2000);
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
    AppEnvironment env = benchEnvironment(dir.path(), pulse);
    Figures ours, mpv, recording, mpvMemory;
    qint64 longestStallMs = 0;
    std::vector<double> ourFirstSounds, mpvFirstSounds;
    std::vector<std::vector<double>> ourSteps, mpvSteps;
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

        // The engine's line about each open; the bench takes over the log.
        std::mutex linesMutex;
        std::vector<std::string> timingLines;
        BASS_SetLogger([&](const std::string &line) {
            if (line.rfind("Stream: Anlauf", 0) != 0)
                return;
            std::lock_guard lock(linesMutex);
            timingLines.push_back(line);
        });
        auto timingCount = [&] {
            std::lock_guard lock(linesMutex);
            return timingLines.size();
        };
        for (int i = 0; i < kOpens; ++i) {
            pulse.resetSinkClock();
            runFor(300);
            const std::size_t before = timingCount();
            listener.arm();
            const auto c0 = Clock::now();
            form.lv_ListDblClick();
            QElapsedTimer wait;
            wait.start();
            while ((!listener.heard() || timingCount() == before) && wait.elapsed() < 10000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (listener.heard())
                ourFirstSounds.push_back(std::chrono::duration<double, std::milli>(listener.heardAt() - c0).count());
            {
                std::lock_guard lock(linesMutex);
                if (timingLines.size() > before)
                    ourSteps.push_back(parseSteps(timingLines.back()));
            }
            form.spdbtn_stopClick();
            runFor(700); // the sink plays out what was queued
        }
        BASS_SetLogger({});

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

        measureOwnCpu(listener, seconds * 1000, runFor, ours);
        memoryBeside(pulse, url, ours, mpvMemory);

        if (!QStandardPaths::findExecutable(QStringLiteral("lame")).isEmpty()) {
            const double cpu0 = cpuSeconds(RUSAGE_SELF);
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
    mpvOpens(pulse, listener, url, mpvFirstSounds, mpvSteps);
    std::vector<double> bareHeaders, bareBody;
    bareOpens(ice.port(), QByteArrayLiteral("/live.mp3"), bareHeaders, bareBody);
    mpv = measureMpv(pulse, listener, url, seconds, runFor);
    mpv.residentMb = mpvMemory.residentMb;
    mpv.pssMb = mpvMemory.pssMb;
    mpv.ussMb = mpvMemory.ussMb;
    mpv.dirtyMb = mpvMemory.dirtyMb;

    std::printf("The program with its main window (offscreen) against mpv: 128 kbit/s MP3 from Icecast on "
                "127.0.0.1 to a PulseAudio null sink, %d s each\n",
                seconds);
    std::printf("%-30s %14s %14s %8s\n", "", "Q-Tavora", "mpv", "ratio");
    auto row = [](const char *name, double a, double b, const char *unit) {
        std::printf("%-30s %11.2f %-2s %11.2f %-2s %8s\n", name, a, unit, b, unit,
                    (a >= 0 && b > 0) ? QByteArray::number(a / b, 'f', 2).constData() : "-");
    };
    row("first sound after the click", ours.firstSoundMs, mpv.firstSoundMs, "ms");
    const Spread ourSpread = spreadOf(ourFirstSounds), mpvSpread = spreadOf(mpvFirstSounds);
    row("first sound, median of 10", ourSpread.median, mpvSpread.median, "ms");
    row("first sound, worst of 10", ourSpread.worst, mpvSpread.worst, "ms");
    row("CPU while playing", ours.cpuSeconds, mpv.cpuSeconds, "s");
    printThreads("Q-Tavora", ours);
    printThreads("mpv", mpv);
    std::printf("memory: both playing the stream at the same moment\n");
    row("resident memory (RSS)", ours.residentMb, mpv.residentMb, "MB");
    row("proportional memory (PSS)", ours.pssMb, mpv.pssMb, "MB");
    row("private memory (USS)", ours.ussMb, mpv.ussMb, "MB");
    row("  of it written (dirty)", ours.dirtyMb, mpv.dirtyMb, "MB");
    std::printf("%-30s %11lld ms  (GUI thread, while the station opened)\n", "longest stall",
                static_cast<long long>(longestStallMs));
    std::printf("%-30s %11.2f s   (the process and lame, %d s; %.1f MB resident)\n", "CPU while recording",
                recording.cpuSeconds, seconds, recording.residentMb);
    // The steps, each as median and worst over the opens that logged it.
    auto stepSpread = [](const std::vector<std::vector<double>> &runs, std::size_t i) {
        std::vector<double> v;
        for (const auto &r : runs) {
            if (i < r.size() && r[i] >= 0)
                v.push_back(r[i]);
        }
        return spreadOf(v);
    };
    std::printf("\nFirst sound step by step (ms, median / worst of %d opens)\n", kOpens);
    std::printf("  Q-Tavora, since the click's request (engine log line); first sound since the click:\n");
    for (std::size_t i = 0; i < std::size(kStepNames); ++i) {
        const Spread sp = stepSpread(ourSteps, i);
        std::printf("    %-30s %8.1f %8.1f\n", kStepNames[i], sp.median, sp.worst);
    }
    std::printf("    %-30s %8.1f %8.1f\n", "heard at the sink's monitor", ourSpread.median, ourSpread.worst);
    std::printf("  mpv, since its process began (its log file); first sound since its start:\n");
    for (std::size_t i = 0; i < std::size(kMpvSteps); ++i) {
        const Spread sp = stepSpread(mpvSteps, i);
        std::printf("    %-30s %8.1f %8.1f\n", kMpvSteps[i].name, sp.median, sp.worst);
    }
    std::printf("    %-30s %8.1f %8.1f\n", "heard at the sink's monitor", mpvSpread.median, mpvSpread.worst);
    const Spread bh = spreadOf(bareHeaders), bb = spreadOf(bareBody);
    std::printf("  a bare client on a socket (the server's own floor), since connect():\n");
    std::printf("    %-30s %8.1f %8.1f\n", "headers", bh.median, bh.worst);
    std::printf("    %-30s %8.1f %8.1f\n", "first body byte", bb.median, bb.worst);
    std::printf("goals: first sound <= 250 ms median of 10 and <= half of mpv's; first sound <= 300 ms, CPU <= 0.5 x "
                "mpv, resident memory < 65 MB\n");
    return 0;
}
