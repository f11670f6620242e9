// The main window's station icons against a picture host on 127.0.0.1: the
// favicon loader on 400 rows, its batches, stale and shut-down completions,
// the station logo, and the two icon commands.

#include "icons/u_iconcache.h"
#include "mainwindow/form1.h"
#include "common/guard.h"
#include "mainwindow/station_row.h"
#include "net/http_client.h"
#include "settings/globals.h"
#include "support/favicon_host.h"
#include "support/qt_app.h"
#include "support/test_profile.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImageWriter>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

// A picture whose left half has the station's colour and whose right half is
// black, so that every station's icon can be told apart on its row.
QRgb colourOf(int i)
{
    return qRgb(i & 0xff, 50 + (i >> 8) * 100, 77);
}

QByteArray pngOf(QRgb colour, int w = 16, int h = 16)
{
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(Qt::black);
    QPainter(&img).fillRect(0, 0, w / 2, h, QColor(colour));
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    QImageWriter(&buf, "png").write(img);
    return bytes;
}

class Favicons : public ::testing::Test
{
protected:
    void SetUp() override
    {
        testApp();
        setErrorPresenter([this](QWidget *, const QString &m) { errors << m; });
        ASSERT_TRUE(host.start());
        setTestProfile(env, dir.path());
        form = std::make_unique<TForm1>(env);
        // Ticks are driven by hand unless a test says otherwise.
        form->ApplyFaviconsTimer->stop();
        form->TimerLazyIcons->stop();
        form->lv_List->clear();
        form->NetHTTPClient1->setConnectTimeout(2000);
        form->NetHTTPClient1->setResponseTimeout(4000);
        errors.clear(); // an audio start without a sound server is not our concern here
    }
    void TearDown() override
    {
        form.reset();
        setErrorPresenter({});
    }

    QTreeWidgetItem *addRow(const QString &uuid, const QString &favicon, int subItems = 6)
    {
        QStringList texts{QStringLiteral("Station ") + uuid, "DE",   "pop", "MP3", "128",
                          "http://127.0.0.1:9/stream",       favicon};
        auto *it = new QTreeWidgetItem(texts.mid(0, subItems + 1));
        if (!uuid.isNull())
            StationRow::setUuid(it, uuid);
        form->lv_List->addTopLevelItem(it);
        return it;
    }
    int index(int row) const { return StationRow::imageIndex(form->lv_List->topLevelItem(row)); }
    QRgb iconColour(int row) const { return form->il_stations.pixmap(index(row)).toImage().pixel(2, 12) & 0xffffff; }
    TFaviconLoader &loader() const { return form->favicons(); }
    TIconCache &cache() const { return *loader().cache(); }
    int queued() { return loader().queuedCount(); }
    bool allDownloadsDone() { return loader().pendingCount() == 0; }
    QString cacheFile(const QString &uuid) const { return cache().FileNameFromUUID(uuid, 24, 24); }
    QStringList logLines()
    {
        form->SaveLogAndClose();
        QFile f(env.configDir + "log.txt");
        f.open(QIODevice::ReadOnly);
        return QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    }
    QImage logo() const { return form->imgStationLogo->pixmap().toImage(); }

    QTemporaryDir dir;
    AppEnvironment env;
    FaviconHost host;
    std::unique_ptr<TForm1> form;
    QStringList errors;
};

TEST_F(Favicons, FourHundredRowsEndWithTheirOwnIconOrTheDefault)
{
    // 400 rows: 300 stations with good pictures (20 of them slow), 40 that
    // fail in different ways, 50 rows repeating a station above in another
    // letter case, and 10 rows that can have no icon at all.
    struct Expect
    {
        int colour = -1; // station number whose colour the row shows; -1: default icon
    };
    std::vector<Expect> expect;
    for (int i = 0; i < 300; ++i) {
        const QString path = QStringLiteral("/ok/%1.png").arg(i);
        FaviconHost::Route r;
        r.body = pngOf(colourOf(i));
        r.delayMs = (i % 15 == 0) ? 400 : 0;
        host.setRoute(path, r);
        addRow(QStringLiteral("uuid-ok-%1").arg(i), host.url(path));
        expect.push_back({i});
    }
    for (int i = 0; i < 40; ++i) {
        const QString path = QStringLiteral("/bad/%1").arg(i);
        if (i % 4 == 0)
            host.setBody(path, "<html>moved</html>", 200, "text/html");
        else if (i % 4 == 1)
            host.setBody(path, pngOf(colourOf(i)), 404);
        else if (i % 4 == 2)
            host.setBody(path, pngOf(colourOf(i)).left(30));
        // i % 4 == 3: no route, the host answers 404 with a page
        addRow(QStringLiteral("uuid-bad-%1").arg(i), host.url(path));
        expect.push_back({-1});
    }
    for (int i = 0; i < 50; ++i) {
        addRow(QStringLiteral("UUID-OK-%1").arg(i * 3), host.url(QStringLiteral("/ok/%1.png").arg(i * 3)));
        expect.push_back({i * 3});
    }
    addRow(QStringLiteral("no-url"), QString());
    addRow(QStringLiteral("blank-url"), QStringLiteral("   "));
    addRow(QString(), host.url(QStringLiteral("/ok/1.png")));
    addRow(QStringLiteral("  "), host.url(QStringLiteral("/ok/1.png")));
    for (int i = 0; i < 6; ++i)
        addRow(QStringLiteral("short-%1").arg(i), host.url(QStringLiteral("/ok/1.png")), i % 6);
    for (int i = 0; i < 10; ++i)
        expect.push_back({-1});
    ASSERT_EQ(form->lv_List->topLevelItemCount(), 400);

    loader().LoadVisibleFavicons();
    // Rows that can have no icon get the default at once; the rest wait.
    for (int row = 390; row < 400; ++row)
        EXPECT_EQ(index(row), 0) << row;
    EXPECT_EQ(index(0), -1);

    form->ApplyFaviconsTimer->start();
    form->TimerLazyIcons->start();
    ASSERT_TRUE(processEventsUntil([&] {
        for (int row = 0; row < 400; ++row)
            if (index(row) < 0)
                return false;
        return allDownloadsDone() && queued() == 0;
    }));

    // One download per station, whatever the number of its rows.
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(host.hits(QStringLiteral("/ok/%1.png").arg(i)), 1) << i;
    for (int row = 0; row < 400; ++row) {
        SCOPED_TRACE(row);
        if (expect[size_t(row)].colour < 0) {
            EXPECT_EQ(index(row), 0);
        } else {
            ASSERT_GT(index(row), 0);
            EXPECT_EQ(iconColour(row), colourOf(expect[size_t(row)].colour) & 0xffffff);
        }
    }
    // Failed stations are not tried again within this list.
    const int before = host.totalHits();
    loader().LoadVisibleFavicons();
    EXPECT_EQ(host.totalHits(), before);
}

TEST_F(Favicons, QueuedIconsGoOnTheRowsTenPerTick)
{
    for (int i = 0; i < 25; ++i) {
        host.setBody(QStringLiteral("/%1.png").arg(i), pngOf(colourOf(i)));
        addRow(QStringLiteral("u%1").arg(i), host.url(QStringLiteral("/%1.png").arg(i)));
    }
    loader().LoadVisibleFavicons();
    ASSERT_TRUE(processEventsUntil([&] { return allDownloadsDone(); }));
    ASSERT_EQ(queued(), 25);

    std::vector<int> perTick;
    while (queued() > 0) {
        int before = 0;
        for (int row = 0; row < 25; ++row)
            before += index(row) > 0;
        form->ApplyFaviconsTimerTimer();
        int after = 0;
        for (int row = 0; row < 25; ++row)
            after += index(row) > 0;
        perTick.push_back(after - before);
    }
    EXPECT_EQ(perTick, (std::vector<int>{10, 10, 5}));
    EXPECT_TRUE(form->lv_List->updatesEnabled());
    for (int i = 0; i < 25; ++i)
        EXPECT_TRUE(loader().IsFaviconResolved(QStringLiteral("U%1").arg(i)));
}

// An idle window is woken by no timer: each stops itself on a tick that
// finds nothing to do and starts again when work comes.
TEST_F(Favicons, IdleTimersSleepUntilWorkComes)
{
    auto bothAsleep = [&] { return !form->ApplyFaviconsTimer->isActive() && !form->TimerLazyIcons->isActive(); };
    host.setBody(QStringLiteral("/a.png"), pngOf(colourOf(1)));
    host.setBody(QStringLiteral("/b.png"), pngOf(colourOf(2)));
    form->ApplyFaviconsTimer->start();
    form->TimerLazyIcons->start();
    addRow(QStringLiteral("u-a"), host.url(QStringLiteral("/a.png")));
    ASSERT_TRUE(processEventsUntil([&] { return index(0) > 0 && bothAsleep(); }));

    // A new row wakes the lazy pass, its download the icon tick; then both
    // sleep again.
    addRow(QStringLiteral("u-b"), host.url(QStringLiteral("/b.png")));
    EXPECT_TRUE(form->TimerLazyIcons->isActive());
    ASSERT_TRUE(processEventsUntil([&] { return index(1) > 0 && bothAsleep(); }));
    EXPECT_EQ(iconColour(1), colourOf(2) & 0xffffff);

    // The one-second tick sleeps while the window is hidden with nothing
    // playing, recording or timed, and wakes when the window shows.
    ASSERT_FALSE(form->isVisible());
    form->TimerMeta->start();
    form->TimerMetaTimer();
    EXPECT_FALSE(form->TimerMeta->isActive());
    form->show();
    EXPECT_TRUE(form->TimerMeta->isActive());
    form->TimerMetaTimer();
    EXPECT_TRUE(form->TimerMeta->isActive()) << "a shown window keeps its clock";
}

TEST_F(Favicons, CacheHitsUniformFilesAndVanishedFiles)
{
    host.setBody("/a.png", pngOf(colourOf(1)));
    host.setBody("/b.png", pngOf(colourOf(2)));
    // "a" is cached already: no download. "b" has a uniform file: it counts as
    // missing and is replaced.
    cache().SaveBitmapToCache("a", QImage::fromData(pngOf(colourOf(1))), 24, 24);
    QImage grey(24, 24, QImage::Format_RGB32);
    grey.fill(qRgb(232, 232, 232));
    cache().SaveBitmapToCache("b", grey, 24, 24);
    addRow("a", host.url("/a.png"));
    addRow("A", host.url("/a.png"));
    addRow("b", host.url("/b.png"));

    loader().LoadVisibleFavicons();
    EXPECT_GT(index(0), 0);
    EXPECT_EQ(index(1), index(0)) << "every row of the station at once";
    EXPECT_EQ(index(2), -1);
    EXPECT_TRUE(loader().IsFaviconPending("B"));
    ASSERT_TRUE(processEventsUntil([&] { return allDownloadsDone(); }));
    EXPECT_FALSE(IsBitmapReallyEmpty(cache().GetCachedIcon("b", 24, 24)));

    // The file goes before the tick: the row gets the default icon.
    ASSERT_TRUE(QFile::remove(cacheFile("b")));
    form->ApplyFaviconsTimerTimer();
    EXPECT_EQ(index(2), 0);
    EXPECT_TRUE(loader().IsFaviconResolved("b"));
    EXPECT_EQ(host.hits("/a.png"), 0);
    EXPECT_EQ(host.hits("/b.png"), 1);
}

TEST_F(Favicons, ResultsForReplacedRowsAreDropped)
{
    // The old list's download of "x" fails after 300 ms; the new list loads
    // "x" from another address that answers after 1500 ms.
    FaviconHost::Route oldX;
    oldX.status = 404;
    oldX.delayMs = 300;
    host.setRoute("/old-x", oldX);
    FaviconHost::Route oldZ;
    oldZ.body = pngOf(colourOf(5));
    oldZ.delayMs = 300;
    host.setRoute("/old-z", oldZ);
    FaviconHost::Route newX;
    newX.body = pngOf(colourOf(7));
    newX.delayMs = 1500;
    host.setRoute("/new-x", newX);

    addRow("x", host.url("/old-x"));
    addRow("z", host.url("/old-z"));
    loader().LoadVisibleFavicons();
    ASSERT_TRUE(processEventsUntil([&] { return host.totalHits() == 2; }));

    // What a new search does to the loader's state.
    loader().ClearFaviconQueue();
    loader().ClearFaviconSets();
    form->lv_List->clear();
    addRow("X", host.url("/new-x"));
    const int images = form->il_stations.count();
    loader().LoadVisibleFavicons();
    ASSERT_TRUE(loader().IsFaviconPending("x"));

    // Both old downloads end while the new one still runs.
    ASSERT_TRUE(processEventsUntil([&] { return host.openConnections() == 1 && loader().activeDownloads() == 1; }));
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    EXPECT_EQ(index(0), -1) << "the old failure does not touch the new row";
    EXPECT_TRUE(loader().IsFaviconPending("x")) << "nor the new download's mark";
    EXPECT_EQ(queued(), 0) << "the old success is not queued";

    ASSERT_TRUE(processEventsUntil([&] { return allDownloadsDone(); }));
    form->ApplyFaviconsTimerTimer();
    ASSERT_GT(index(0), 0);
    EXPECT_EQ(iconColour(0), colourOf(7) & 0xffffff);
    EXPECT_EQ(form->il_stations.count(), images + 1);
}

TEST_F(Favicons, HostileHostsEndWithTheDefaultIcon)
{
    form->NetHTTPClient1->setResponseTimeout(1500);
    host.setBody("/huge.png", QByteArray(50 * 1024 * 1024, 'x'));
    FaviconHost::Route endless;
    endless.mode = FaviconHost::Mode::Endless;
    host.setRoute("/endless.png", endless);
    host.setBody("/claims.png", FaviconHost::pngClaiming(100000, 100000));
    FaviconHost::Route silent;
    silent.mode = FaviconHost::Mode::Silent;
    host.setRoute("/silent.png", silent);
    for (const char *path : {"/huge.png", "/endless.png", "/claims.png", "/silent.png"})
        addRow(QString::fromLatin1(path).mid(1), host.url(QString::fromLatin1(path)));

    form->ApplyFaviconsTimer->start();
    loader().LoadVisibleFavicons();
    ASSERT_TRUE(processEventsUntil([&] { return allDownloadsDone(); }));
    for (int row = 0; row < 4; ++row)
        EXPECT_EQ(index(row), 0) << row;
    EXPECT_TRUE(QDir(cache().dir()).entryList(QDir::Files).isEmpty());
    const QStringList lines = logLines();
    EXPECT_EQ(lines.filter("IconCache: Download abgebrochen").size(), 2) << lines.join('\n').toStdString();
}

TEST_F(Favicons, NothingChangesOnceShutdownBegins)
{
    for (int i = 0; i < 8; ++i) {
        FaviconHost::Route r;
        r.body = pngOf(colourOf(i));
        r.delayMs = 300;
        host.setRoute(QStringLiteral("/%1.png").arg(i), r);
        addRow(QStringLiteral("s%1").arg(i), host.url(QStringLiteral("/%1.png").arg(i)));
    }
    addRow("no-url", QString());
    // Two finished downloads wait in the queue when shutdown begins.
    host.setBody("/fast.png", pngOf(colourOf(20)));
    addRow("fast", host.url("/fast.png"));
    loader().LoadVisibleFavicons();
    ASSERT_TRUE(processEventsUntil([&] { return queued() == 1; }));

    form->FShuttingDown = true;
    form->ApplyFaviconsTimerTimer();
    loader().waitForDownloads();
    QCoreApplication::processEvents();
    form->ApplyFaviconsTimerTimer();
    loader().LoadVisibleFavicons();
    form->TimerLazyIconsTimer();
    loader().LoadFaviconAsync("late", host.url("/fast.png"));
    loader().waitForDownloads();
    QCoreApplication::processEvents();

    for (int row = 0; row < 8; ++row)
        EXPECT_EQ(index(row), -1) << row;
    EXPECT_EQ(index(9), -1);
    EXPECT_EQ(host.hits("/fast.png"), 1);
}

TEST_F(Favicons, ClosingTheWindowDoesNotWaitForSilentHosts)
{
    FaviconHost::Route silent;
    silent.mode = FaviconHost::Mode::Silent;
    host.setRoute("/silent.png", silent);
    form->NetHTTPClient1->setResponseTimeout(600000);
    for (int i = 0; i < 10; ++i)
        addRow(QStringLiteral("q%1").arg(i), host.url("/silent.png"));
    loader().LoadVisibleFavicons();
    ASSERT_TRUE(processEventsUntil([&] { return host.hits("/silent.png") == 10; }));
    // Without the abort this would wait for ten minutes and hit the test time-out.
    form.reset();
    SUCCEED();
}

TEST_F(Favicons, StationLogo)
{
    FaviconHost::Route slow;
    slow.body = pngOf(colourOf(1), 64, 64);
    slow.delayMs = 300;
    host.setRoute("/a.png", slow);
    host.setBody("/b.png", pngOf(colourOf(2), 64, 64));
    host.setBody("/c.png", pngOf(colourOf(3), 64, 64));
    addRow("A", host.url("/a.png"));
    addRow("a", host.url("/a.png"));
    addRow("B", host.url("/b.png"));
    const QImage globe = form->Img1->pixmap().toImage();
    ASSERT_FALSE(globe.isNull());

    // Three quick clicks: only the first loads.
    form->RequestStationLogo("A", host.url("/a.png"));
    EXPECT_TRUE(form->imgStationLogo->pixmap().isNull()) << "empty while loading";
    form->RequestStationLogo("B", host.url("/b.png"));
    form->RequestStationLogo("C", host.url("/c.png"));
    ASSERT_TRUE(processEventsUntil([&] { return !form->playback().logo().isLoading(); }));
    EXPECT_EQ(host.hits("/b.png") + host.hits("/c.png"), 0);
    EXPECT_EQ(logo().pixel(20, 84) & 0xffffff, colourOf(1) & 0xffffff);
    // The 24 x 24 copy went on every row of the station.
    EXPECT_GT(index(0), 0);
    EXPECT_EQ(index(1), index(0));
    EXPECT_EQ(index(2), -1);
    EXPECT_TRUE(loader().IsFaviconResolved("a"));
    EXPECT_TRUE(QFile::exists(cacheFile("A")));

    // The same address again, in other letters: nothing happens.
    QString upper = host.url("/a.png");
    upper.replace("http", "HTTP");
    form->RequestStationLogo("A", upper);
    EXPECT_FALSE(form->playback().logo().isLoading());

    // No address: the globe at once.
    form->RequestStationLogo("B", QString());
    EXPECT_FALSE(form->playback().logo().isLoading());
    EXPECT_EQ(logo(), globe);

    // A picture that cannot be had: the globe, and the next request tries again.
    host.setBody("/broken.png", "<html></html>", 200, "text/html");
    for (int attempt = 1; attempt <= 2; ++attempt) {
        form->RequestStationLogo("B", host.url("/broken.png"));
        ASSERT_TRUE(processEventsUntil([&] { return !form->playback().logo().isLoading(); }));
        EXPECT_EQ(logo(), globe);
        EXPECT_EQ(host.hits("/broken.png"), attempt);
    }

    // The no-entry sign does not touch a running load.
    form->RequestStationLogo("B", host.url("/b.png"));
    form->Set267Logo();
    EXPECT_EQ(logo(), form->img_267->pixmap().toImage());
    EXPECT_TRUE(form->playback().logo().isLoading());
    ASSERT_TRUE(processEventsUntil([&] { return !form->playback().logo().isLoading(); }));
    EXPECT_EQ(logo().pixel(20, 84) & 0xffffff, colourOf(2) & 0xffffff);
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

TEST_F(Favicons, RefreshOnAnEmptyListOnlyLogs)
{
    form->setPanelText(2, "Titel");
    form->Iconcachereorganisieren1->trigger();
    EXPECT_EQ(form->panelText(2), "Titel");
    EXPECT_TRUE(form->pbIcons->isHidden());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(form->NetHTTPClient1->settings().connectTimeoutMs, 2000);
    EXPECT_EQ(form->NetHTTPClient1->settings().responseTimeoutMs, 4000);
    const QStringList service = logLines().filter("Service");
    ASSERT_EQ(service.size(), 1);
    EXPECT_TRUE(service[0].endsWith("  Service: lv_list ist leer.")) << service[0].toStdString();
}

TEST_F(Favicons, RefreshFetchesMissingAndEmptyIconsRowByRow)
{
    // 12 rows: 0-3 missing files, 4-5 uniform files, 6-7 good files (their
    // address is dead: they must not be fetched), 8-9 failing, 10-11 no address.
    for (int i = 0; i < 6; ++i)
        host.setBody(QStringLiteral("/%1.png").arg(i), pngOf(colourOf(i)));
    for (int i = 0; i < 12; ++i) {
        const QString uuid = QStringLiteral("r%1").arg(i);
        addRow(uuid, i < 10 ? host.url(QStringLiteral("/%1.png").arg(i)) : QString());
    }
    QImage grey(24, 24, QImage::Format_RGB32);
    grey.fill(qRgb(100, 100, 100));
    cache().SaveBitmapToCache("r4", grey, 24, 24);
    cache().SaveBitmapToCache("r5", grey, 24, 24);
    cache().SaveBitmapToCache("r6", QImage::fromData(pngOf(colourOf(6))), 24, 24);
    cache().SaveBitmapToCache("r7", QImage::fromData(pngOf(colourOf(7))), 24, 24);
    // Earlier icons on the rows, and a pending mark, are all taken back.
    loader().SetDefaultListIcon(form->lv_List->topLevelItem(6));
    loader().MarkFaviconResolved("r6");
    loader().MarkFaviconPending("r9");

    std::vector<int> progress;
    QObject::connect(form->pbIcons, &QProgressBar::valueChanged, [&](int v) { progress.push_back(v); });
    form->setPanelText(2, "Titel");
    form->Iconcachereorganisieren1->trigger();

    EXPECT_EQ(progress, (std::vector<int>{0, 5, 10, 12}));
    EXPECT_TRUE(form->pbIcons->isHidden());
    EXPECT_EQ(form->panelText(2), "Titel");
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(form->NetHTTPClient1->settings().connectTimeoutMs, 2000);
    EXPECT_EQ(form->NetHTTPClient1->settings().responseTimeoutMs, 4000);
    for (int i = 0; i < 6; ++i)
        EXPECT_FALSE(IsBitmapReallyEmpty(cache().GetCachedIcon(QStringLiteral("r%1").arg(i), 24, 24))) << i;
    EXPECT_EQ(host.hits("/6.png") + host.hits("/7.png"), 0);

    // Every row went back to -1 and the loader gave it its icon afresh.
    EXPECT_GT(index(6), 0);
    EXPECT_EQ(index(10), 0);
    EXPECT_EQ(index(11), 0);
    ASSERT_TRUE(processEventsUntil([&] { return allDownloadsDone(); }));
    EXPECT_EQ(index(8), 0);
    EXPECT_EQ(index(9), 0);

    const QStringList lines = logLines();
    QStringList reloads = lines.filter("Service: lade 24x24 neu");
    for (QString &l : reloads)
        l = l.mid(10);
    EXPECT_EQ(reloads,
              (QStringList{"Service: lade 24x24 neu (1/12) UUID=r0", "Service: lade 24x24 neu (2/12) UUID=r1",
                           "Service: lade 24x24 neu (3/12) UUID=r2", "Service: lade 24x24 neu (4/12) UUID=r3",
                           "Service: lade 24x24 neu (5/12) UUID=r4", "Service: lade 24x24 neu (6/12) UUID=r5",
                           "Service: lade 24x24 neu (9/12) UUID=r8", "Service: lade 24x24 neu (10/12) UUID=r9"}));
    EXPECT_EQ(lines.filter("Service: 24x24 konnte nicht geladen werden UUID=").size(), 2);
}

TEST_F(Favicons, TimedWaitPollsEvery50ms)
{
    FaviconHost::Route silent;
    silent.mode = FaviconHost::Mode::Silent;
    host.setRoute("/silent.png", silent);
    host.setBody("/ok.png", pngOf(colourOf(3)));
    struct Case
    {
        quint32 timeout;
        const char *path;
        bool ok;
        int polls;
    };
    for (const Case &c :
         {Case{0, "/silent.png", false, 0}, Case{30, "/silent.png", false, 1}, Case{2000, "/silent.png", false, 40}}) {
        SCOPED_TRACE(c.timeout);
        EXPECT_EQ(loader().TryEnsureCachedIconTimed("t", host.url(c.path), 24, 24, c.timeout), c.ok);
        EXPECT_EQ(loader().lastTimedPolls(), c.polls);
    }
    EXPECT_TRUE(loader().TryEnsureCachedIconTimed("t", host.url("/ok.png"), 24, 24, 2000));
    EXPECT_LT(loader().lastTimedPolls(), 40);
}

TEST_F(Favicons, DeletingTheCacheAsksFirst)
{
    cache().SaveBitmapToCache("d1", QImage::fromData(pngOf(colourOf(1))), 24, 24);
    cache().SaveBitmapToCache("d1", QImage::fromData(pngOf(colourOf(1))), 168, 168);
    addRow("d1", host.url("/d1.png"));
    loader().LoadVisibleFavicons();
    const int shown = index(0);
    ASSERT_GT(shown, 0);

    QStringList asked;
    bool answer = false;
    loader().setConfirmIconCacheDelete([&](const QString &q) {
        asked << q;
        return answer;
    });
    form->IconCachelschen1->trigger();
    EXPECT_EQ(asked, QStringList{"Iconcache wirklich löschen?"});
    EXPECT_EQ(QDir(cache().dir()).entryList({"*.bmp"}, QDir::Files).size(), 2);

    answer = true;
    form->IconCachelschen1->trigger();
    EXPECT_TRUE(QDir(cache().dir()).entryList({"*.bmp"}, QDir::Files).isEmpty());
    EXPECT_EQ(index(0), shown) << "rows keep their icons";
    EXPECT_TRUE(errors.isEmpty());

    // A cache folder deleted by hand: the error reaches the user.
    ASSERT_TRUE(QDir(cache().dir()).removeRecursively());
    form->IconCachelschen1->trigger();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains("FavIcons")) << errors[0].toStdString();
}

} // namespace
