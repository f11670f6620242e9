// Search benchmarks, figures printed beside peers measured in the same run:
//   1. parse and filter a directory answer of 400 real stations (the fixture
//      pages repeated), beside jq and python3 doing the same filter on the
//      same bytes; then the list filled from 400 usable stations;
//   2. the GUI thread's longest stall while a search runs against a slow fake
//      directory, beside the idle event loop and a GET made on the GUI thread.
// Run: build-dir/bench/bench_search (QT_QPA_PLATFORM=offscreen is set here).

#include "splash/splash.h"
#include "directory/stations.h"
#include "mainwindow/form1.h"
#include "common/guard.h"
#include "net/http_client.h"
#include "support/fake_directory.h"
#include "support/test_certs.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

QJsonArray fixtureStations()
{
    QJsonArray all;
    for (const char *f : {"radio-browser/stations-list-offset37888-radiobrowser4j.json",
                          "radio-browser/stations-list-offset53248-radiobrowser4j.json",
                          "radio-browser/stations-3-python-radios.json"}) {
        const QJsonArray a =
            QJsonDocument::fromJson(QByteArray::fromStdString(readFixture(QString::fromLatin1(f)))).array();
        for (const QJsonValue &v : a) {
            QJsonObject o = v.toObject();
            o.insert(QLatin1String("favicon"), QString()); // no icon traffic from the benchmark
            all.append(o);
        }
    }
    return all;
}

// n stations cycled from src; usableOnly keeps only those the filter accepts.
QByteArray bodyOf(const QJsonArray &src, int n, bool usableOnly)
{
    QJsonArray pick;
    for (const QJsonValue &v : src) {
        if (!usableOnly || judgeStation(v) == StationVerdict::Usable)
            pick.append(v);
    }
    QJsonArray out;
    for (int i = 0; out.size() < n; ++i)
        out.append(pick.at(i % pick.size()));
    return QJsonDocument(out).toJson(QJsonDocument::Compact);
}

struct Stats
{
    double median = 0, min = 0;
};

Stats stats(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.front()};
}

template <class F>
Stats timeIt(int runs, F &&f)
{
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        f();
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    return stats(ms);
}

// A peer's own figure: it prints the median milliseconds of its runs.
QString runPeer(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(120000) || p.exitCode() != 0)
        return QStringLiteral("n/a (%1)").arg(QString::fromLocal8Bit(p.readAllStandardError()).trimmed().left(80));
    return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
}

// jq has no clock: time whole runs of it here, minus an empty run of jq.
double jqMedianMs(const QString &file, const QString &filter)
{
    auto once = [&](const QString &f) {
        QElapsedTimer t;
        t.start();
        QProcess p;
        p.start(QStringLiteral("jq"), {QStringLiteral("-c"), f, file});
        p.waitForFinished(60000);
        return double(t.nsecsElapsed()) / 1e6;
    };
    std::vector<double> full, empty;
    for (int i = 0; i < 9; ++i) {
        full.push_back(once(filter));
        empty.push_back(once(QStringLiteral("empty")));
    }
    return stats(full).median - stats(empty).median;
}

const char *kPythonPeer = R"PY(
import json, sys, time
body = open(sys.argv[1], encoding='utf-8').read()
def s(o, k):
    v = o.get(k)
    return '' if v is None else str(v)
def keep(o):
    if not isinstance(o, dict): return False
    u = s(o, 'url_resolved').lower()
    return u != '' and 'redirect' not in u and '.m3u' not in u and '.pls' not in u
runs = []
for _ in range(15):
    t = time.perf_counter()
    rows = [(s(o,'name')[:40].strip(), s(o,'countrycode'), s(o,'tags')[:40].strip(), s(o,'codec'),
             s(o,'bitrate'), s(o,'url_resolved'), s(o,'favicon'), s(o,'stationuuid'))
            for o in json.loads(body) if keep(o)]
    runs.append((time.perf_counter() - t) * 1000)
runs.sort()
print('%.2f' % runs[len(runs)//2])
)PY";

// Longest gap between ticks of a 2 ms timer while pred is false, in ms.
double longestStall(const std::function<bool()> &done, int maxMs = 60000)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    qint64 worst = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(2);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        worst = std::max(worst, now - last);
        last = now;
    });
    tick.start();
    while (!done() && clock.elapsed() < maxMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    tick.stop();
    return double(worst) / 1e6 - 2.0; // minus the tick itself
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    setErrorPresenter([](QWidget *, const QString &m) { std::fprintf(stderr, "(error box: %s)\n", qPrintable(m)); });
    if (!testCertificates().ok) {
        std::fprintf(stderr, "certificates: %s\n", qPrintable(testCertificates().error));
        return 1;
    }

    const QJsonArray stations = fixtureStations();
    const QByteArray mixed = bodyOf(stations, 400, false);
    const QByteArray usable = bodyOf(stations, 400, true);
    QTemporaryDir tmp;
    const QString mixedFile = tmp.filePath(QStringLiteral("mixed.json"));
    {
        QFile f(mixedFile);
        f.open(QIODevice::WriteOnly);
        f.write(mixed);
    }

    // ---- 1. parse and filter ------------------------------------------------
    const QString mixedText = QString::fromUtf8(mixed);
    int kept = 0;
    const Stats parse = timeIt(31, [&] { kept = int(ParseStations(mixedText).rows.size()); });
    const Stats parseBytes = timeIt(31, [&] { kept = int(ParseStations(QString::fromUtf8(mixed)).rows.size()); });
    const double jq = jqMedianMs(mixedFile, QStringLiteral("[.[] | select(type==\"object\" and (.url_resolved // \"\" "
                                                           "| ascii_downcase | . != \"\" and (contains(\"redirect\") "
                                                           "or contains(\".m3u\") or contains(\".pls\") | not)))"
                                                           " | [.name[:40], .countrycode, .tags[:40], .codec, .bitrate,"
                                                           " .url_resolved, .favicon, .stationuuid]] | length"));
    const QString py =
        runPeer(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(kPythonPeer), mixedFile});
    std::printf("1. Parse and filter %d stations (%lld KiB body, %d kept)\n", 400, qlonglong(mixed.size() / 1024),
                kept);
    std::printf("   %-44s median %7.2f ms  min %7.2f ms\n", "Q-Tavora ParseStations (text in)", parse.median,
                parse.min);
    std::printf("   %-44s median %7.2f ms  min %7.2f ms\n", "Q-Tavora UTF-8 decode + ParseStations", parseBytes.median,
                parseBytes.min);
    std::printf("   %-44s median %7.2f ms  (whole runs minus an empty run)\n", "peer: jq 1.6, same filter", jq);
    std::printf("   %-44s median %7s ms\n", "peer: python3 json + same filter", qPrintable(py));

    // ---- the window: fill the list ------------------------------------------
    FakeDirectory dir(1);
    dir.serveServerList();
    dir.serveStations(usable.toStdString(), /*delayMs=*/1500);
    AppEnvironment env;
    env.configDir = tmp.filePath(QStringLiteral("config/"));
    env.appDir = tmp.filePath(QStringLiteral("app/")); // no country file: search all countries
    env.musicDir = tmp.filePath(QStringLiteral("Music"));
    env.splashPauseMs = 0;
    env.sessionBusAddress = QStringLiteral("unix:path=/dev/null/no-bus"); // never the user's own session bus
    env.directoryEntryBase = dir.entryBase();
    env.caFile = dir.caFile();
    env.pulseServer = QStringLiteral("unix:") + tmp.filePath(QStringLiteral("no-pulse"));
    TForm1 w(env);
    w.resize(1100, 700);
    const QString usableText = QString::fromUtf8(usable);
    const Stats fill = timeIt(15, [&] {
        w.ClearStationList();
        w.search().FillStationsFromJson(usableText);
        QCoreApplication::processEvents();
    });
    std::printf("\n2. Fill the list with 400 usable stations (parse included, offscreen)\n");
    std::printf("   %-44s median %7.2f ms  min %7.2f ms  (%d rows)\n", "Q-Tavora FillStationsFromJson", fill.median,
                fill.min, w.lv_List->topLevelItemCount());

    // ---- 3. GUI stall while a search runs --------------------------------------
    w.ClearStationList();
    const double idle = longestStall([] { return false; }, 2000);
    w.show(); // starts the first search; the directory answers after 1.5 s
    const double during = longestStall([&] { return !w.search().running(); });
    const int rows = w.lv_List->topLevelItemCount();
    THttpClient sync(dir.caFile());
    double blocking = 0;
    {
        QElapsedTimer t;
        t.start();
        sync.get(dir.mirror(0).base() + QStringLiteral("/json/stations/search"));
        blocking = double(t.nsecsElapsed()) / 1e6;
    }
    std::printf("\n3. Longest GUI-thread stall (event-loop latency, 2 ms timer)\n");
    std::printf("   %-44s %7.2f ms\n", "idle event loop, 2 s", idle);
    std::printf("   %-44s %7.2f ms  (%d rows filled)\n", "Q-Tavora search, directory answering in 1.5 s", during, rows);
    std::printf("   %-44s %7.2f ms\n", "peer: the same GET made on the GUI thread", blocking);
    CloseSplash();
    return 0;
}
