// The desktop notification client against a fake notification service on a
// private dbus-daemon: replacing, titles that come faster than the service
// answers, how the body is escaped, and a service that fails or is missing.

#include "desktop/notifications.h"
#include "support/app_lifetime.h"
#include "support/private_bus.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QThread>

#include <functional>

namespace {

// Tests TDesktopNotifier against FakeNotificationService on a private bus. The fixture connects a
// client, and serve() registers the fake on a second connection named desk. Each test calls show()
// and then polls with waitUntil, which runs the Qt event loop so that D-Bus calls and replies
// reach both sides on this one thread. The fake records every Notify and can hold its replies,
// refuse, or change its capabilities, while the notifier's log callback collects the failures it
// reports; spin() runs the loop for a fixed time so late calls show up before counts are checked.
bool waitUntil(const std::function<bool()> &pred, int ms = 5000)
{
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return pred();
}

void spin(int ms)
{
    waitUntil([] { return false; }, ms);
}

} // namespace

// Records each Notify; can hold its answers back (as a busy desktop does),
// refuse, or say it reads no markup.
class FakeNotificationService : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // One Notify as received; replacesId is the id the client asked to replace, or 0 for a new
    // notification.
    struct Call
    {
        uint replacesId;
        QString summary;
        QString body;
    };
    QList<Call> calls;
    QStringList capabilities{QStringLiteral("body"), QStringLiteral("body-markup")};
    // When set, Notify keeps its reply back until release().
    bool holdAnswers = false;
    // A nonempty D-Bus error name makes Notify answer with that error.
    QString refuseWith;

    // Answers every held call, in order (the service is served on "desk").
    void release()
    {
        holdAnswers = false;
        for (const QDBusMessage &m : std::as_const(m_held))
            QDBusConnection(QStringLiteral("desk")).send(m.createReply(m_ids.takeFirst()));
        m_held.clear();
    }

public slots:
    QStringList GetCapabilities() { return capabilities; }
    uint Notify(const QString &, uint replacesId, const QString &, const QString &summary, const QString &body,
                const QStringList &, const QVariantMap &, int)
    {
        // The call is recorded before any refusal, so refused calls also count in calls.
        calls.push_back({replacesId, summary, body});
        if (!refuseWith.isEmpty()) {
            sendErrorReply(refuseWith, QStringLiteral("no"));
            return 0;
        }
        // A replace keeps the old id; otherwise ids count up from m_next, so the first new
        // notification gets 8.
        const uint id = replacesId != 0 ? replacesId : ++m_next;
        if (holdAnswers) {
            // With a delayed reply, the return value below is not sent; release() answers later
            // with the stored id.
            setDelayedReply(true);
            m_held << message();
            m_ids << id;
        }
        return id;
    }

private:
    uint m_next = 7;
    QList<QDBusMessage> m_held;
    QList<uint> m_ids;
};

namespace {

class DesktopNotifier : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "test_desktop_notifier";
        // argc and argv are static because QCoreApplication keeps references to them for its
        // lifetime. The application is created only when none exists yet.
        static char *argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            testsupport::ownApplicationUntilTestsEnd<QCoreApplication>(
                [] { return std::make_unique<QCoreApplication>(argc, argv); });
    }

    void SetUp() override
    {
        if (!bus.start())
            GTEST_SKIP() << bus.error().toStdString();
        client = bus.connect(QStringLiteral("client"));
        ASSERT_TRUE(client.isConnected());
    }

    void serve()
    {
        QDBusConnection desk = bus.connect(QStringLiteral("desk"));
        ASSERT_TRUE(desk.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                                        QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(desk.registerService(QStringLiteral("org.freedesktop.Notifications")));
    }

    PrivateBus bus;
    // Holds a disconnected connection until SetUp assigns the client connection.
    QDBusConnection client{QString()};
    FakeNotificationService service;
    QStringList log;
};

TEST_F(DesktopNotifier, EachNotificationReplacesTheLastAndOnlyTheNewestWaitingOneIsSent)
{
    serve();
    TDesktopNotifier n(client, [this](const QString &l) { log << l; });
    n.show(QStringLiteral("A"), QStringLiteral("Radio"), {});
    // A's answered call gives the id that every later notification replaces.
    ASSERT_TRUE(waitUntil([&] { return n.lastId() != 0; }));
    const uint first = n.lastId();

    // Titles faster than the desktop answers: B waits for A's answer, and C
    // takes B's place, so no notification is left standing beside ours.
    service.holdAnswers = true;
    n.show(QStringLiteral("D"), QStringLiteral("Radio"), {});
    ASSERT_TRUE(waitUntil([&] { return service.calls.size() == 2; }));
    n.show(QStringLiteral("E"), QStringLiteral("Radio"), {});
    // E and F are shown while D's answer is held back; only F, the newest, should be sent once
    // that answer arrives.
    n.show(QStringLiteral("F"), QStringLiteral("Radio"), {});
    spin(200);
    EXPECT_EQ(service.calls.size(), 2) << "sent before the one on its way had its id";
    service.release();
    ASSERT_TRUE(waitUntil([&] { return service.calls.size() == 3; }));
    spin(200);

    ASSERT_EQ(service.calls.size(), 3);
    const struct
    {
        uint replacesId;
        const char *summary;
    } expected[] = {{0, "A"}, {first, "D"}, {first, "F"}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(service.calls[i].replacesId, expected[i].replacesId) << i;
        EXPECT_EQ(service.calls[i].summary, QLatin1String(expected[i].summary)) << i;
    }
    EXPECT_TRUE(log.isEmpty()) << log.join('\n').toStdString();
}

TEST_F(DesktopNotifier, BodyIsEscapedOnlyForAServiceThatReadsMarkup)
{
    const QString station = QStringLiteral("Rock & <i>Pop</i>");
    const struct
    {
        bool markup;
        QString body;
    } cases[] = {
        {true, QStringLiteral("Rock &amp; &lt;i&gt;Pop&lt;/i&gt;")},
        {false, station},
    };
    serve();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.markup);
        service.calls.clear();
        service.capabilities = c.markup ? QStringList{QStringLiteral("body-markup")} : QStringList{};
        // Each pass builds a new notifier, which asks the service for its capabilities again.
        TDesktopNotifier n(client, {});
        spin(200); // the capabilities' answer
        n.show(QStringLiteral("<b>Titel</b>"), station, {});
        ASSERT_TRUE(waitUntil([&] { return service.calls.size() == 1; }));
        EXPECT_EQ(service.calls[0].body, c.body);
        EXPECT_EQ(service.calls[0].summary, QStringLiteral("<b>Titel</b>")); // the summary is never markup
    }
}

TEST_F(DesktopNotifier, AMissingOrFailingServiceIsLoggedOnceAndNothingWaits)
{
    TDesktopNotifier n(client, [this](const QString &l) { log << l; });
    for (const char *title : {"A", "B", "C"})
        n.show(QString::fromLatin1(title), QStringLiteral("Radio"), {});
    // No service is registered yet, so every call fails, and the three shows must yield a single
    // log line.
    ASSERT_TRUE(waitUntil([&] { return !log.isEmpty(); }));
    spin(300);
    ASSERT_EQ(log.size(), 1) << log.join('\n').toStdString();
    EXPECT_TRUE(log[0].contains(QStringLiteral("ServiceUnknown"))) << log[0].toStdString();

    // A service that comes later is used, and one that refuses says so once.
    serve();
    service.refuseWith = QStringLiteral("org.example.Refused");
    n.show(QStringLiteral("D"), QStringLiteral("Radio"), {});
    n.show(QStringLiteral("E"), QStringLiteral("Radio"), {});
    ASSERT_TRUE(waitUntil([&] { return service.calls.size() == 2; }));
    spin(200);
    // The two refused calls add only one more line, and no id is kept.
    EXPECT_EQ(log.size(), 2) << log.join('\n').toStdString();
    EXPECT_EQ(n.lastId(), 0u);
}

} // namespace

#include "test_desktop_notifier.moc"
