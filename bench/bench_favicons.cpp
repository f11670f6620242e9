// Station icons on the list, measured:
//  1. 400 stations whose pictures come from a host on 127.0.0.1, one in ten of
//     which never answers: the time until every good icon is on its row and
//     the longest stall of the GUI thread meanwhile, for our loader (its own
//     pool sized for network waits) and for the same loader on a pool with as
//     many threads as cores; beside them curl --parallel fetching the same
//     good pictures, as the floor for the transfers alone.
//  2. A warm pass of LoadVisibleFavicons over 400 cached rows, beside the bare
//     cost of reading the same 400 files with Qt's own BMP reader into icons.
// Time-outs are the main window's real ones (8 s connect, 15 s response).

#include "icons/u_iconcache.h"
#include "mainwindow/form1.h"
#include "common/guard.h"
#include "mainwindow/station_row.h"
#include "support/favicon_host.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QIcon>
#include <QImageWriter>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kRows = 400;

QByteArray pictureFor(int i)
{
    QImage img(32, 32, QImage::Format_ARGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setBrush(QColor::fromHsv((i * 37) % 360, 200, 220));
    p.drawEllipse(2, 2, 28, 28);
    p.end();
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    QImageWriter(&buf, "png").write(img);
    return bytes;
}

bool isSilent(int i)
{
    return i % 10 == 9;
}

AppEnvironment profile(const QTemporaryDir &dir)
{
    AppEnvironment env;
    env.configDir = dir.path() + "/config/q-tavora/";
    env.appDir = dir.path() + "/app/";
    env.musicDir = dir.path() + "/Music";
    env.splashPauseMs = 0;
    env.sessionBusAddress = QStringLiteral("unix:path=/dev/null/no-bus"); // never the user's own session bus
    env.directoryEntryBase = QStringLiteral("https://127.0.0.1:9");
    env.directorySleep = [](int) {};
    return env;
}

void fillRows(TForm1 &form, const FaviconHost &host)
{
    form.lv_List->clear();
    for (int i = 0; i < kRows; ++i) {
        auto *it = new QTreeWidgetItem(QStringList{QStringLiteral("Station %1").arg(i), "DE", "pop", "MP3", "128",
                                                   "http://127.0.0.1:9/stream",
                                                   host.url(QStringLiteral("/icon/%1.png").arg(i))});
        StationRow::setUuid(it, QStringLiteral("bench-%1").arg(i));
        form.lv_List->addTopLevelItem(it);
    }
}

int goodIconsOnRows(TForm1 &form)
{
    int n = 0;
    for (int i = 0; i < kRows; ++i)
        n += !isSilent(i) && StationRow::imageIndex(form.lv_List->topLevelItem(i)) > 0;
    return n;
}

struct LoadResult
{
    qint64 msUntilAllGood = -1; // -1: not within the limit
    int goodShown = 0;
    double longestStallMs = 0;
};

// Runs the loader as the program does (timers on, the pass from the event
// loop) and watches the GUI thread with a 1 ms timer.
LoadResult runLoader(const FaviconHost &host, int poolThreads, int limitMs)
{
    QTemporaryDir dir;
    TForm1 form(profile(dir));
    if (poolThreads > 0)
        form.favicons().setMaxDownloads(poolThreads);
    fillRows(form, host);
    const int goodTotal = kRows - kRows / 10;

    LoadResult r;
    QEventLoop loop;
    QElapsedTimer clock;
    qint64 lastTick = 0;
    qint64 longest = 0;
    QTimer meter;
    meter.setInterval(1);
    QObject::connect(&meter, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - lastTick);
        lastTick = now;
    });
    QTimer check;
    check.setInterval(10);
    QObject::connect(&check, &QTimer::timeout, [&] {
        r.goodShown = goodIconsOnRows(form);
        if (r.goodShown == goodTotal) {
            r.msUntilAllGood = clock.elapsed();
            loop.quit();
        } else if (clock.elapsed() > limitMs) {
            loop.quit();
        }
    });
    clock.start();
    meter.start();
    check.start();
    QTimer::singleShot(0, &form, [&] { form.favicons().LoadVisibleFavicons(); });
    loop.exec();
    r.longestStallMs = double(longest) / 1e6;
    return r;
}

qint64 runCurlPeer(const FaviconHost &host)
{
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (curl.isEmpty())
        return -1;
    QStringList args{"-s", "--parallel", "--parallel-immediate", "--parallel-max", "64", "--connect-timeout", "8",
                     "-m", "15"};
    for (int i = 0; i < kRows; ++i) {
        if (isSilent(i))
            continue;
        args << "-o"
             << "/dev/null" << host.url(QStringLiteral("/icon/%1.png").arg(i));
    }
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.start(curl, args);
    if (!p.waitForFinished(120000))
        return -1;
    return t.elapsed();
}

struct PassTimes
{
    double median = 0;
    double worst = 0;
};

PassTimes summarise(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.back()};
}

void warmPass(const FaviconHost &host)
{
    QTemporaryDir dir;
    TForm1 form(profile(dir));
    form.ApplyFaviconsTimer->stop();
    form.TimerLazyIcons->stop();
    for (int i = 0; i < kRows; ++i)
        form.favicons().cache()->SaveBitmapToCache(QStringLiteral("bench-%1").arg(i), QImage::fromData(pictureFor(i)),
                                                   24, 24);

    std::vector<double> ours;
    std::vector<double> peer;
    for (int round = 0; round < 9; ++round) {
        form.favicons().ClearFaviconQueue();
        form.favicons().ClearFaviconSets();
        fillRows(form, host);
        QElapsedTimer t;
        t.start();
        form.favicons().LoadVisibleFavicons();
        ours.push_back(double(t.nsecsElapsed()) / 1e6);

        // The bare work: read each file with Qt's reader and make an icon of it.
        t.restart();
        std::vector<QIcon> icons;
        icons.reserve(kRows);
        for (int i = 0; i < kRows; ++i)
            icons.emplace_back(QPixmap::fromImage(
                QImage(form.favicons().cache()->FileNameFromUUID(QStringLiteral("bench-%1").arg(i), 24, 24))));
        peer.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    int withIcon = 0;
    for (int i = 0; i < kRows; ++i)
        withIcon += StationRow::imageIndex(form.lv_List->topLevelItem(i)) > 0;
    const PassTimes o = summarise(ours);
    const PassTimes p = summarise(peer);
    std::printf("\n2. Warm pass over %d cached rows (%d rows got their icon), 9 rounds\n", kRows, withIcon);
    std::printf("   %-44s %9s %9s\n", "", "median", "worst");
    std::printf("   %-44s %7.1f ms %6.1f ms   (goal < 40 ms)\n", "LoadVisibleFavicons", o.median, o.worst);
    std::printf("   %-44s %7.1f ms %6.1f ms\n", "peer: QImage(file) + QPixmap + QIcon, no rows", p.median, p.worst);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    setErrorPresenter([](QWidget *, const QString &) {}); // no sound server here: ignore the audio start

    FaviconHost host;
    if (!host.start()) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
        return 1;
    }
    for (int i = 0; i < kRows; ++i) {
        FaviconHost::Route r;
        if (isSilent(i)) {
            r.mode = FaviconHost::Mode::Silent;
        } else {
            r.body = pictureFor(i);
            r.delayMs = 10 + (i * 7) % 60; // a little network latency
        }
        host.setRoute(QStringLiteral("/icon/%1.png").arg(i), r);
    }

    // "--warm" runs the second measurement only (for profiling).
    const bool warmOnly = app.arguments().contains(QStringLiteral("--warm"));
    if (warmOnly) {
        warmPass(host);
        return 0;
    }
    std::printf("1. %d stations, one in ten never answers (connect 8 s, response 15 s)\n", kRows);
    std::printf("   %-44s %14s %12s %16s\n", "", "all good icons", "good shown", "longest stall");
    const LoadResult ours = runLoader(host, 0, 60000);
    std::printf("   %-44s %11lld ms %8d/360 %13.1f ms   (goal < 50 ms)\n", "our loader (own pool, 64 threads)",
                ours.msUntilAllGood, ours.goodShown, ours.longestStallMs);
    const int cores = QThread::idealThreadCount();
    const LoadResult shared = runLoader(host, cores, 60000);
    const QString sharedName = QStringLiteral("same loader, pool of %1 threads (cores)").arg(cores);
    if (shared.msUntilAllGood >= 0)
        std::printf("   %-44s %11lld ms %8d/360 %13.1f ms\n", qPrintable(sharedName), shared.msUntilAllGood,
                    shared.goodShown, shared.longestStallMs);
    else
        std::printf("   %-44s %14s %8d/360 %13.1f ms\n", qPrintable(sharedName), "> 60000 ms", shared.goodShown,
                    shared.longestStallMs);
    const qint64 curl = runCurlPeer(host);
    std::printf("   %-44s %11lld ms %12s %16s\n", "peer: curl --parallel (64), good ones only", curl, "-", "-");

    warmPass(host);
    host.stop();
    return 0;
}
