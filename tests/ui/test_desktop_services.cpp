// The main window on a session bus: the media-player service driven like a
// desktop's media keys and widgets would, and desktop notifications for new
// titles. Everything runs against a private dbus-daemon, a real station
// stream from an ICY server on 127.0.0.1 and a PulseAudio null sink whose
// monitor is recorded; a fake notification service stands in for the
// desktop's.

#include "desktop/app_id.h"
#include "icons/u_iconcache.h"
#include "support/fake_directory.h"
#include "support/playback_window.h"
#include "support/private_bus.h"
#include "support/spawn.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QSet>
#include <QImage>
#include <QLabel>
#include <QTemporaryDir>
#include <QSlider>
#include <QSystemTrayIcon>
#include <QUrl>

using namespace playback_test;

namespace {

// The bus name the window's media-player service must own; makeServedForm and the process test
// wait for it with NameHasOwner.
const QString kService = QStringLiteral("org.mpris.MediaPlayer2.QTavora");
const QString kPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kRoot = QStringLiteral("org.mpris.MediaPlayer2");
// The player interface; PropertiesSpy keeps only the changes that belong to it.
const QString kPlayer = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString kProps = QStringLiteral("org.freedesktop.DBus.Properties");

// The sample rate used in segment() to turn wall-clock seconds into sample offsets in the
// recording.
constexpr double kRate = 44100.0;

// A call that runs the event loop while it waits: the service lives on this
// thread too.
QDBusMessage callAndWait(QDBusConnection &bus, const QString &service, const QString &path, const QString &iface,
                         const QString &method, const QVariantList &args = {})
{
    QDBusMessage msg = QDBusMessage::createMethodCall(service, path, iface, method);
    msg.setArguments(args);
    // An asynchronous call plus waitUntil keeps the event loop turning, so a service living on
    // this same thread can answer. The call's own 10 s timeout is shorter than the 15 s wait, so a
    // call that times out still finishes, with an error reply.
    QDBusPendingCall pending = bus.asyncCall(msg, 10000);
    waitUntil([&] { return pending.isFinished(); }, 15000);
    return pending.reply();
}

// A property's value with D-Bus structures unpacked: a{sv} as QVariantMap.
QVariant unpack(const QVariant &v)
{
    // Recurses through nested variants. Only a{sv} and as arguments are demarshalled; anything
    // else comes back unchanged.
    if (v.canConvert<QDBusVariant>())
        return unpack(v.value<QDBusVariant>().variant());
    if (v.userType() == qMetaTypeId<QDBusArgument>()) {
        const auto arg = v.value<QDBusArgument>();
        if (arg.currentSignature() == QLatin1String("a{sv}"))
            return qdbus_cast<QVariantMap>(arg);
        if (arg.currentSignature() == QLatin1String("as"))
            return qdbus_cast<QStringList>(arg);
    }
    return v;
}

QVariantMap unpackMap(const QVariant &v)
{
    // Goes one level deep: every value of the top map is unpacked, for example xesam:artist
    // becomes a QStringList, but values inside nested maps stay packed.
    QVariantMap m = unpack(v).toMap();
    for (auto it = m.begin(); it != m.end(); ++it)
        it.value() = unpack(it.value());
    return m;
}

} // namespace

// Collects every PropertiesChanged of the player interface.
class PropertiesSpy : public QObject
{
    Q_OBJECT
public:
    // Every change map of the player interface, in arrival order. Tests clear it to count from a
    // chosen point.
    QList<QVariantMap> changes;

    // The titles the metadata went through, in order.
    QStringList titles() const
    {
        QStringList out;
        // Only changes that carry Metadata count, and a title that repeats appears again each time
        // it is sent.
        for (const QVariantMap &c : changes)
            if (c.contains(QStringLiteral("Metadata")))
                out << unpackMap(c.value(QStringLiteral("Metadata"))).value(QStringLiteral("xesam:title")).toString();
        return out;
    }
    QList<double> volumes() const
    {
        QList<double> out;
        for (const QVariantMap &c : changes)
            if (c.contains(QStringLiteral("Volume")))
                out << unpack(c.value(QStringLiteral("Volume"))).toDouble();
        return out;
    }

public slots:
    // The parameter list must match PropertiesChanged (s, a{sv}, as) for the SLOT() connection in
    // spy() to succeed. The invalidated-property list is ignored.
    void changed(const QString &iface, const QVariantMap &props, const QStringList &)
    {
        if (iface == kPlayer)
            changes << props;
    }
};

// Plays the desktop's notification service: records each Notify and hands
// out ids as a real one does.
class FakeNotifications : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // One Notify call as it was received, together with the id that was handed back.
    struct Shown
    {
        QString app;
        uint replacesId = 0;
        QString icon;
        QString summary;
        QString body;
        QVariantMap hints;
        uint id = 0;
    };
    QList<Shown> shown;

public slots:
    // Announces markup support for bodies, the case in which the window's body text must arrive
    // escaped.
    QStringList GetCapabilities() { return {QStringLiteral("body"), QStringLiteral("body-markup")}; }
    uint Notify(const QString &app, uint replacesId, const QString &icon, const QString &summary, const QString &body,
                const QStringList &, const QVariantMap &hints, int)
    {
        // A nonzero replacesId is returned as the id, so replacing notifications keep the id of
        // the first one. New ids count up from 41.
        const uint id = replacesId != 0 ? replacesId : ++m_next;
        shown.push_back({app, replacesId, icon, summary, body, hints, id});
        return id;
    }
    // Closing is accepted and ignored; shown keeps every notification ever sent.
    void CloseNotification(uint) {}

private:
    uint m_next = 40;
};

namespace {

class DesktopServices : public PlaybackWindowTest
{
protected:
    void SetUp() override
    {
        // If the base setup skipped, for example because audio is unavailable, this returns before
        // starting a bus.
        PlaybackWindowTest::SetUp();
        if (IsSkipped())
            return;
        if (!bus.start())
            GTEST_SKIP() << bus.error().toStdString();
        // Must be set before makeForm, so the window's service joins the private bus and never the
        // user's own.
        env.sessionBusAddress = bus.address();
        // A separate connection for the test's own calls and signal matching, apart from the
        // window's.
        client = bus.connect(QStringLiteral("test-client"));
        ASSERT_TRUE(client.isConnected());
    }

    // The window, once its service holds the name on the bus.
    std::unique_ptr<TForm1> makeServedForm()
    {
        // Polls the bus daemon's NameHasOwner for up to 10 s. A miss is only EXPECTed, so the form
        // is still returned and later calls fail with their own messages.
        auto form = makeForm();
        const bool owned = waitUntil(
            [&] {
                const QDBusMessage r =
                    callAndWait(client, QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"), {kService});
                return !r.arguments().isEmpty() && r.arguments().first().toBool();
            },
            10000);
        EXPECT_TRUE(owned) << "the media-player service did not take its name";
        return form;
    }

    QVariant property(const QString &iface, const QString &name)
    {
        // Properties.Get on the service. A failed reply is recorded as a test failure and yields
        // an invalid QVariant, which then fails the comparisons that follow.
        const QDBusMessage r = callAndWait(client, kService, kPath, kProps, QStringLiteral("Get"), {iface, name});
        EXPECT_EQ(r.type(), QDBusMessage::ReplyMessage) << name.toStdString() << ": " << r.errorMessage().toStdString();
        return r.arguments().isEmpty() ? QVariant() : unpack(r.arguments().first());
    }
    QVariantMap metadata() { return unpackMap(property(kPlayer, QStringLiteral("Metadata"))); }
    QString status() { return property(kPlayer, QStringLiteral("PlaybackStatus")).toString(); }
    QDBusMessage command(const QString &iface, const QString &method)
    {
        return callAndWait(client, kService, kPath, iface, method);
    }
    void setVolume(double v)
    {
        // The value is wrapped in QDBusVariant because the third argument of Properties.Set is a
        // variant.
        const QDBusMessage r = callAndWait(client, kService, kPath, kProps, QStringLiteral("Set"),
                                           {kPlayer, QStringLiteral("Volume"), QVariant::fromValue(QDBusVariant(v))});
        EXPECT_EQ(r.type(), QDBusMessage::ReplyMessage) << r.errorMessage().toStdString();
    }
    void spy(PropertiesSpy &s)
    {
        // An empty service name matches the signal from any sender on kPath, so the unique name of
        // the window's connection is not needed.
        ASSERT_TRUE(client.connect(QString(), kPath, kProps, QStringLiteral("PropertiesChanged"), &s,
                                   SLOT(changed(QString, QVariantMap, QStringList))));
    }

    // A station logo as the logo loader leaves it in the icon cache.
    static QString cacheLogo(TForm1 &form, const QString &uuid)
    {
        // Saved and looked up at 168×168, so FileNameFromUUID gives the file the window will find.
        // Its file URL is what metadata and notifications must carry as art.
        QImage logo(168, 168, QImage::Format_RGB32);
        logo.fill(Qt::darkCyan);
        form.favicons().cache()->SaveBitmapToCache(uuid, logo, 168, 168);
        return QUrl::fromLocalFile(form.favicons().cache()->FileNameFromUUID(uuid, 168, 168)).toString();
    }

    // Two titles taking turns, each for about four seconds.
    static IcyServer::Options twoTitles()
    {
        IcyServer::Options o =
            toneStation({"StreamTitle='Erster Titel';StreamUrl='';", "StreamTitle='Zweiter Titel';StreamUrl='';"});
        // Eight blocks per title make each title last about four seconds, so at least two titles
        // pass within the test's waits.
        o.blocksPerTitle = 8;
        return o;
    }

    PrivateBus bus;
    // Starts as a connection with an empty name and is assigned in SetUp.
    QDBusConnection client{QString()};
};

// Checks through introspection that the MPRIS methods and property types are exported, then checks
// the fixed values a stopped player reports.
TEST_F(DesktopServices, ServiceDescribesItselfAsALiveStreamPlayer)
{
    auto form = makeServedForm();
    const QDBusMessage intro = callAndWait(
        client, kService, kPath, QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
    ASSERT_FALSE(intro.arguments().isEmpty()) << intro.errorMessage().toStdString();
    const QString xml = intro.arguments().first().toString();
    for (const char *needle :
         {"<interface name=\"org.mpris.MediaPlayer2\">", "<interface name=\"org.mpris.MediaPlayer2.Player\">",
          "<method name=\"Raise\"", "<method name=\"Quit\"", "<method name=\"PlayPause\"", "<method name=\"Play\"",
          "<method name=\"Pause\"", "<method name=\"Stop\"",
          "<property name=\"Metadata\" type=\"a{sv}\" access=\"read\"",
          "<property name=\"Volume\" type=\"d\" access=\"readwrite\"",
          "<property name=\"PlaybackStatus\" type=\"s\" access=\"read\""})
        EXPECT_TRUE(xml.contains(QLatin1String(needle))) << needle << "\n" << xml.toStdString();

    // The references point at kRoot and kPlayer, which are namespace-level constants and outlive
    // the array.
    const struct
    {
        const QString &iface;
        const char *name;
        QVariant expected;
    } cases[] = {
        {kRoot, "Identity", QStringLiteral("Q-Tavora")},
        {kRoot, "DesktopEntry", QString::fromLatin1(kAppId)},
        {kRoot, "CanQuit", true},
        {kRoot, "CanRaise", true},
        {kRoot, "HasTrackList", false},
        {kPlayer, "PlaybackStatus", QStringLiteral("Stopped")},
        {kPlayer, "CanGoNext", false},
        {kPlayer, "CanGoPrevious", false},
        {kPlayer, "CanSeek", false},
        {kPlayer, "CanControl", true},
        {kPlayer, "CanPlay", true},
        {kPlayer, "CanPause", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(property(c.iface, QString::fromLatin1(c.name)), c.expected) << c.name;
    // Nothing on air yet.
    EXPECT_EQ(metadata().value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>().path(),
              QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack"));
    spin(200); // the service's own answer to its name request may still be queued
    EXPECT_TRUE(logText(*form).contains(QStringLiteral("Media-player service on the session bus as ") + kService));
}

TEST_F(DesktopServices, PlayPauseMetadataAndVolumeFollowTheWindow)
{
    IcyServer icy(twoTitles());
    auto form = makeServedForm();
    PropertiesSpy changes;
    spy(changes);
    form->tr_vol->setValue(0); // top: full volume
    const QString logoUrl = cacheLogo(*form, QStringLiteral("uuid-1"));
    // From here on the sink's output is recorded into wav. The clock starts right after, and every
    // later phase time is measured on it.
    const QString wav = profile.filePath(QStringLiteral("cap.wav"));
    ASSERT_TRUE(pulse().startCapture(wav));
    QElapsedTimer clock;
    clock.start();

    openRow(*form, addRow(*form, QStringLiteral("Test Radio"), QStringLiteral("MP3"), QStringLiteral("128"), icy.url(),
                          QStringLiteral("uuid-1")));
    ASSERT_NE(form->playback().sourceStream(), 0u) << form->panelText(2).toStdString();
    // tPlay is taken once openRow has returned; segment() lines it up with the first sound in the
    // recording.
    const double tPlay = clock.elapsed() / 1000.0;
    // The status flips to Playing once the stream runs, which can take a while after openRow.
    EXPECT_TRUE(waitUntil([&] { return status() == QStringLiteral("Playing"); }, 5000));

    // The metadata: the title on air, the station as artist and album, its logo.
    QVariantMap meta;
    EXPECT_TRUE(waitUntil(
        [&] {
            meta = metadata();
            return meta.value(QStringLiteral("xesam:title")).toString().endsWith(QStringLiteral("Titel"));
        },
        5000));
    EXPECT_EQ(meta.value(QStringLiteral("xesam:album")).toString(), QStringLiteral("Test Radio"));
    EXPECT_EQ(meta.value(QStringLiteral("xesam:artist")).toStringList(), QStringList{QStringLiteral("Test Radio")});
    EXPECT_EQ(meta.value(QStringLiteral("mpris:artUrl")).toString(), logoUrl);
    const QString firstTrack = meta.value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>().path();
    EXPECT_TRUE(firstTrack.startsWith(QLatin1Char('/'))) << firstTrack.toStdString();

    // PlayPause pauses and resumes the stream, as the pause button does.
    spin(int((tPlay + 2.5) * 1000) - int(clock.elapsed()));
    EXPECT_EQ(command(kPlayer, QStringLiteral("PlayPause")).type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(
        waitUntil([&] { return BASS_ChannelIsActive(form->playback().mixerStream()) == BASS_ACTIVE_PAUSED; }, 3000));
    // tPause, tResume and tEnd are read only after BASS reports the new state, so each segment
    // starts after its change has taken effect.
    const double tPause = clock.elapsed() / 1000.0;
    EXPECT_EQ(status(), QStringLiteral("Paused"));
    spin(1500);
    command(kPlayer, QStringLiteral("PlayPause"));
    ASSERT_TRUE(
        waitUntil([&] { return BASS_ChannelIsActive(form->playback().mixerStream()) != BASS_ACTIVE_PAUSED; }, 3000));
    const double tResume = clock.elapsed() / 1000.0;
    EXPECT_EQ(status(), QStringLiteral("Playing"));
    spin(1500);
    const double tEnd = clock.elapsed() / 1000.0;
    pulse().stopCapture();

    // The ICY title changed on air: the metadata followed, with a new track.
    EXPECT_TRUE(waitUntil(
        [&] {
            const QStringList titles = changes.titles();
            // Counted as distinct titles, since the same title may be announced more than once.
            return QSet<QString>(titles.begin(), titles.end()).size() >= 2;
        },
        15000))
        << changes.titles().join(QLatin1Char('|')).toStdString();
    EXPECT_NE(metadata().value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>().path(), firstTrack);
    // Every announced title must be one of the two the server sends, never a leftover or a
    // mixture.
    for (const QString &t : changes.titles())
        EXPECT_TRUE(t == QStringLiteral("Erster Titel") || t == QStringLiteral("Zweiter Titel")) << t.toStdString();

    // Volume both ways: the bus moves the bar, the bar is announced.
    const struct
    {
        double volume;
        int position;
    } volumes[] = {{0.5, 50}, {0.25, 75}, {1.0, 0}, {0.0, 100}, {2.0, 0}, {-1.0, 100}};
    for (const auto &v : volumes) {
        setVolume(v.volume);
        EXPECT_TRUE(waitUntil([&] { return form->tr_vol->value() == v.position; }, 3000))
            << v.volume << " gave " << form->tr_vol->value();
    }
    // Cleared so that only announcements made after the bar moves are counted.
    changes.changes.clear();
    form->tr_vol->setValue(20);
    // Position 20 reads back as 1 - 20/100 = 0.8.
    EXPECT_DOUBLE_EQ(property(kPlayer, QStringLiteral("Volume")).toDouble(), 0.8);
    EXPECT_TRUE(waitUntil([&] { return changes.volumes().contains(0.8); }, 3000));

    // Play and Pause only ever go one way; the buttons behind them would
    // toggle or open the station again.
    const quint32 source = form->playback().sourceStream();
    const struct
    {
        const char *method;
        const char *status;
    } steps[] = {{"Play", "Playing"}, {"Pause", "Paused"}, {"Pause", "Paused"}, {"Play", "Playing"}};
    for (const auto &step : steps) {
        command(kPlayer, QString::fromLatin1(step.method));
        spin(300);
        EXPECT_EQ(status(), QLatin1String(step.status)) << step.method;
        EXPECT_EQ(form->playback().sourceStream(), source) << step.method << " opened the station again";
    }

    // Stop takes the stop button's path: nothing plays, the station stays named.
    command(kPlayer, QStringLiteral("Stop"));
    EXPECT_TRUE(waitUntil([&] { return status() == QStringLiteral("Stopped"); }, 3000));
    EXPECT_EQ(form->playback().sourceStream(), 0u);
    // After Stop, the title falls back to the station name, and no stream is left.
    EXPECT_EQ(metadata().value(QStringLiteral("xesam:title")).toString(), QStringLiteral("Test Radio"));
    form->FreeAudio();

    PcmTrack cap;
    QString err;
    ASSERT_TRUE(readWav(wav, cap, &err)) << err.toStdString();
    // The first 10 ms window above -50 dB is taken as the moment tPlay in the recording.
    const std::size_t first = firstSound(cap.left, cap.rate);
    ASSERT_LT(first, cap.left.size()) << "nothing was heard";
    // Maps clock seconds to capture indices, with first standing for tPlay. It trims 0.5 s at the
    // start and 0.3 s at the end to skip transitions. Example: tPlay 1.0 and tPause 3.6 give a =
    // first + 22050 and b = first + 101430. Each segment must keep more than 4410 samples.
    auto segment = [&](double from, double to) {
        const std::size_t a = first + std::size_t((from - tPlay + 0.5) * kRate);
        const std::size_t b = first + std::size_t((to - tPlay - 0.3) * kRate);
        EXPECT_LT(a + 4410, b);
        EXPECT_LE(b, cap.left.size());
        return std::pair{a, b - a};
    };
    const auto [pa, pn] = segment(tPlay, tPause);
    const auto [sa, sn] = segment(tPause, tResume);
    const auto [ra, rn] = segment(tResume, tEnd);
    // Near silence during the pause, a loud signal before it, and after the resume the same tone
    // and level as before.
    EXPECT_GT(rmsDb(cap.left, pa, pn), -30.0);
    EXPECT_LT(rmsDb(cap.left, sa, sn), -70.0) << "PlayPause did not pause";
    EXPECT_NEAR(toneFrequency(cap.left, ra, rn, cap.rate), 440.0, 5.0);
    EXPECT_NEAR(rmsDb(cap.left, ra, rn), rmsDb(cap.left, pa, pn), 1.0) << "PlayPause did not resume";
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

TEST_F(DesktopServices, RaiseShowsTheWindowFromTheTrayAndQuitEndsTheProgram)
{
    auto form = makeServedForm();
    int exitCode = -1;
    // The tray is made to count as present, and the exit hook records the code instead of ending
    // the test process.
    form->FTrayAvailable = [] { return true; };
    form->FExitProcess = [&](int code) { exitCode = code; };
    form->show();
    form->GoToTray(false);
    ASSERT_FALSE(form->isVisible());

    EXPECT_EQ(command(kRoot, QStringLiteral("Raise")).type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(waitUntil([&] { return form->isVisible() && !form->isMinimized(); }, 3000));
    EXPECT_TRUE(form->FFromSystray);
    // After Raise the tray icon is hidden and the window is neither hidden nor minimised.
    EXPECT_FALSE(form->TrayIcon1->isVisible());

    // Quit answers first, then ends the program the way "Beenden" does.
    EXPECT_EQ(command(kRoot, QStringLiteral("Quit")).type(), QDBusMessage::ReplyMessage);
    // exitCode starts at -1, so only a call through the exit hook with 0 ends this wait.
    EXPECT_TRUE(waitUntil([&] { return exitCode == 0; }, 5000));
    EXPECT_TRUE(form->FShuttingDown);
}

TEST_F(DesktopServices, NotificationsOnlyWhileHiddenOnePerTitleEachReplacingTheLast)
{
    FakeNotifications service;
    QDBusConnection desk = bus.connect(QStringLiteral("fake-notifications"));
    // The fake service is registered on its own connection under the standard name before the
    // window is made.
    ASSERT_TRUE(desk.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                                    QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(desk.registerService(QStringLiteral("org.freedesktop.Notifications")));

    IcyServer icy(twoTitles());
    auto form = makeServedForm();
    form->FTrayAvailable = [] { return true; };
    const QString logoUrl = cacheLogo(*form, QStringLiteral("uuid-7"));
    form->show();
    // A station name from outside that a markup reader would take apart.
    openRow(*form, addRow(*form, QStringLiteral("Rock & <b>Pop</b>"), QStringLiteral("MP3"), QStringLiteral("128"),
                          icy.url(), QStringLiteral("uuid-7")));
    ASSERT_NE(form->playback().sourceStream(), 0u) << form->panelText(2).toStdString();

    // Visible: titles come and go without a notification.
    PropertiesSpy changes;
    spy(changes);
    // Two titles pass while the window is visible, and none of them may reach the notification
    // service.
    EXPECT_TRUE(waitUntil([&] { return changes.titles().size() >= 2; }, 15000));
    EXPECT_TRUE(service.shown.isEmpty());

    // In the tray: one per title, each replacing the one before.
    form->GoToTray(false);
    ASSERT_TRUE(waitUntil([&] { return service.shown.size() >= 2; }, 25000)) << service.shown.size();
    spin(600); // a few samples more on the same title: still one notification
    const auto &s = service.shown;
    // The first notification replaces nothing. Every later one carries its id, and the fake hands
    // that same id back.
    EXPECT_EQ(s[0].replacesId, 0u);
    for (qsizetype i = 1; i < s.size(); ++i) {
        EXPECT_EQ(s[i].replacesId, s[0].id) << i;
        // Neighbouring notifications differ in summary, so the extra samples taken during
        // spin(600) added no duplicate.
        EXPECT_NE(s[i].summary, s[i - 1].summary) << "the same title twice";
    }
    for (const auto &n : s) {
        EXPECT_TRUE(n.summary == QStringLiteral("Erster Titel") || n.summary == QStringLiteral("Zweiter Titel"))
            << n.summary.toStdString();
        EXPECT_EQ(n.app, QStringLiteral("Q-Tavora"));
        EXPECT_EQ(n.body, QStringLiteral("Rock &amp; &lt;b&gt;Pop&lt;/b&gt;")); // plain text under a markup reader
        EXPECT_EQ(n.icon, logoUrl);
        EXPECT_EQ(n.hints.value(QStringLiteral("image-path")).toString(), logoUrl);
        EXPECT_EQ(n.hints.value(QStringLiteral("desktop-entry")).toString(), QString::fromLatin1(kAppId));
    }

    // Shown again: quiet.
    form->mi_showClick();
    ASSERT_TRUE(form->isVisible());
    const qsizetype before = service.shown.size();
    const qsizetype titlesBefore = changes.titles().size();
    // A new title must arrive while the window is shown, so the unchanged count below proves quiet
    // and not just a lack of titles.
    EXPECT_TRUE(waitUntil([&] { return changes.titles().size() > titlesBefore; }, 15000));
    EXPECT_EQ(service.shown.size(), before);

    // Minimised without a tray counts as hidden too.
    form->FTrayAvailable = [] { return false; };
    form->showMinimized();
    EXPECT_TRUE(waitUntil([&] { return service.shown.size() > before; }, 15000));
    form->FreeAudio();
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

// Nothing is registered under the notification name on the private bus. Titles keep coming,
// playback stays on, and the failure is logged exactly once over several titles.
TEST_F(DesktopServices, WithoutANotificationServiceTitlesGoOnQuietlyWithOneLogLine)
{
    IcyServer icy(twoTitles());
    auto form = makeServedForm();
    form->FTrayAvailable = [] { return true; };
    form->show();
    openRow(*form, addRow(*form, QStringLiteral("Test Radio"), QStringLiteral("MP3"), QStringLiteral("128"), icy.url(),
                          QStringLiteral("uuid-1")));
    form->GoToTray(false);
    PropertiesSpy changes;
    spy(changes);
    EXPECT_TRUE(waitUntil([&] { return changes.titles().size() >= 2; }, 15000));
    spin(500);
    EXPECT_EQ(status(), QStringLiteral("Playing"));
    form->FreeAudio();
    const QString log = logText(*form);
    EXPECT_EQ(log.count(QStringLiteral("Desktop notification not shown")), 1) << log.toStdString();
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

TEST_F(DesktopServices, WithoutASessionBusTheWindowPlaysAsBeforeAndSaysSoOnce)
{
    // A socket path inside the profile that nobody listens on, so the window's bus connection
    // fails.
    env.sessionBusAddress = QStringLiteral("unix:path=") + profile.filePath(QStringLiteral("nobody-listens"));
    IcyServer icy(toneStation({"StreamTitle='Artist - Song';"}));
    auto form = makeForm();
    openRow(*form, addRow(*form, QStringLiteral("Test Radio"), QStringLiteral("MP3"), QStringLiteral("128"), icy.url(),
                          QStringLiteral("uuid-1")));
    EXPECT_NE(form->playback().sourceStream(), 0u);
    // The title still reaches the status panel without any bus.
    EXPECT_TRUE(waitUntil([&] { return form->panelText(2) == "Artist - Song"; }, 5000));
    form->FreeAudio();
    const QString log = logText(*form);
    // Exactly one log line, however often titles change.
    EXPECT_EQ(log.count(QStringLiteral("No session bus")), 1) << log.toStdString();
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

TEST_F(DesktopServices, QuitFromTheBusEndsTheRealProgramAfterItsAnswer)
{
    // The program as a process: Quit must be answered before it ends. Its
    // start-up search goes to a fake directory, so that it is up at once.
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    FakeDirectory directory;
    ASSERT_TRUE(directory.ok());
    directory.serveServerList();
    directory.serveStations(readFixture("radio-browser/stations-3-python-radios.json"));
    // Started without QProcess (see support/spawn.h), so that the test runs
    // under ThreadSanitizer too; what it prints goes to a file in its home.
    ChildProcess program;
    ChildProcess::Options o;
    // QT_QPA_PLATFORM=offscreen lets the program start without a display. The instance name
    // carries this process's pid, so parallel test runs do not share the single-instance socket.
    o.environment = environmentWith(
        {QStringLiteral("HOME=") + home.path(),
         QStringLiteral("XDG_CONFIG_HOME=") + home.path() + QStringLiteral("/.config"),
         QStringLiteral("QT_QPA_PLATFORM=offscreen"), QStringLiteral("PULSE_SERVER=") + pulse().server(),
         QStringLiteral("QTAVORA_SESSION_BUS=") + bus.address(),
         QStringLiteral("QTAVORA_DIRECTORY_BASE=") + directory.entryBase(),
         QStringLiteral("QTAVORA_CA_FILE=") + directory.caFile(),
         QStringLiteral("QTAVORA_INSTANCE=qtavora-bus-test-%1").arg(QCoreApplication::applicationPid())});
    o.stdoutFile = home.path() + QStringLiteral("/program.out");
    o.stderrFile = home.path() + QStringLiteral("/program.err");
    // QTAVORA_TESTHOST is the path of the test host program, the start-up that reads the QTAVORA_
    // variables set above.
    ASSERT_TRUE(program.start(QStringLiteral(QTAVORA_TESTHOST), {}, o));
    const bool owned = waitUntil(
        [&] {
            const QDBusMessage r =
                callAndWait(client, QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"), {kService});
            return !r.arguments().isEmpty() && r.arguments().first().toBool();
        },
        20000);
    ASSERT_TRUE(owned) << "the program did not publish its media-player service";

    // A ReplyMessage shows that the answer went out. If the program had ended first, the call
    // would have finished with an error reply instead.
    const QDBusMessage reply = command(kRoot, QStringLiteral("Quit"));
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    ASSERT_TRUE(program.waitForFinished(15000)) << "Quit did not end the program";
    EXPECT_EQ(program.exitCode(), 0); // -1 for anything but a normal exit
    // It ended the way "Beenden" does: the log was written.
    EXPECT_TRUE(QFile::exists(home.path() + QStringLiteral("/.config/q-tavora/log.txt")));
}

} // namespace

#include "test_desktop_services.moc"
