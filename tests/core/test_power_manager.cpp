// The logind power manager against a private D-Bus daemon on which the test
// plays logind. The real system bus is never contacted, so nothing here can
// stop the machine.

#include "player/power_manager.h"
#include "support/app_lifetime.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <unistd.h>

namespace {

// Everything the fake logind was asked, in order. Written on the service
// thread, read by the test after each blocking call returned.
struct CallLog
{
    QMutex mutex;
    QStringList calls;  // guarded by mutex
    QString refuseWith; // guarded by mutex; an error name, or empty to accept

    // Locked because the fake's slots run on the service thread while the test reads calls from
    // its own thread.
    void add(const QString &c)
    {
        QMutexLocker l(&mutex);
        calls << c;
    }
    // Returns a copy taken under the lock, so record() reads a consistent value on each call.
    QString refusal()
    {
        QMutexLocker l(&mutex);
        return refuseWith;
    }
};

} // namespace

// Exports its public slots as the logind manager methods. QDBusContext is what lets record()
// answer a call with an error instead of a normal reply.
class FakeLogindManager : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    explicit FakeLogindManager(CallLog *log) : m_log(log) {}

public slots:
    void PowerOff(bool interactive) { record(QStringLiteral("PowerOff"), interactive); }
    void Halt(bool interactive) { record(QStringLiteral("Halt"), interactive); }
    void Reboot(bool interactive) { record(QStringLiteral("Reboot"), interactive); }
    void Suspend(bool interactive) { record(QStringLiteral("Suspend"), interactive); }
    // Logs only whether the asked PID is this process, so the expected log is the same on every
    // run. Always returns session _31, the path serveLogind registers the session object under.
    QDBusObjectPath GetSessionByPID(uint pid)
    {
        m_log->add(QStringLiteral("GetSessionByPID(%1)").arg(pid == uint(::getpid()) ? "self" : "other"));
        return QDBusObjectPath(QStringLiteral("/org/freedesktop/login1/session/_31"));
    }

private:
    // Logs the method name and interactive flag, e.g. "Halt(false)". When refuseWith is set, the
    // caller gets that D-Bus error name back and sees the request fail.
    void record(const QString &method, bool interactive)
    {
        m_log->add(QStringLiteral("%1(%2)").arg(method, interactive ? "true" : "false"));
        const QString refusal = m_log->refusal();
        if (!refusal.isEmpty())
            sendErrorReply(refusal, QStringLiteral("not allowed"));
    }
    CallLog *m_log;
};

// Receives the Terminate call that logoff makes after looking up the session for its PID.
class FakeLogindSession : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Session")
public:
    explicit FakeLogindSession(CallLog *log) : m_log(log) {}

public slots:
    void Terminate() { m_log->add(QStringLiteral("Session _31 Terminate")); }

private:
    CallLog *m_log;
};

namespace {

class LogindPowerManager : public ::testing::Test
{
protected:
    // argc and argv are static because QCoreApplication keeps referring to them for its whole
    // lifetime. An application is created only if no earlier test made one.
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "test_power_manager";
        static char *argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            testsupport::ownApplicationUntilTestsEnd<QCoreApplication>(
                [] { return std::make_unique<QCoreApplication>(argc, argv); });
    }

    // Skips when dbus-daemon is not installed. Otherwise starts a private session-type bus on a
    // socket in the temporary folder and waits up to about two seconds (200 × 10 ms) for the
    // socket to appear.
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            GTEST_SKIP() << "dbus-daemon is not installed";
        ASSERT_TRUE(dir.isValid());
        const QString socket = dir.path() + QStringLiteral("/bus");
        address = QStringLiteral("unix:path=") + socket;
        QFile conf(dir.path() + QStringLiteral("/bus.conf"));
        ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
        // The policy allows any send and any name ownership, so the fake can take the logind name
        // on this bus.
        conf.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                                  "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">"
                                  "<busconfig><type>session</type><listen>%1</listen><auth>EXTERNAL</auth>"
                                  "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                  "<allow eavesdrop=\"true\"/><allow own=\"*\"/>"
                                  "</policy></busconfig>")
                       .arg(address)
                       .toUtf8());
        conf.close();
        daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--nofork"), "--config-file=" + conf.fileName()});
        ASSERT_TRUE(daemon.waitForStarted());
        for (int i = 0; i < 200 && !QFile::exists(socket); ++i)
            QThread::msleep(10);
        ASSERT_TRUE(QFile::exists(socket)) << "the private bus did not come up";
    }

    // Stops the service thread before dropping both named connections, then ends the daemon,
    // waiting at most three seconds.
    void TearDown() override
    {
        if (serviceThread.isRunning()) {
            serviceThread.quit();
            serviceThread.wait();
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-logind"));
        QDBusConnection::disconnectFromBus(QStringLiteral("client"));
        if (daemon.state() != QProcess::NotRunning) {
            daemon.terminate();
            daemon.waitForFinished(3000);
        }
    }

    // Registers the fake logind, served on a thread of its own so that the
    // client's blocking calls on this thread get their answers.
    void serveLogind()
    {
        // A named connection, so TearDown can drop it by name.
        QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("fake-logind"));
        ASSERT_TRUE(bus.isConnected()) << bus.lastError().message().toStdString();
        manager = std::make_unique<FakeLogindManager>(&log);
        session = std::make_unique<FakeLogindSession>(&log);
        // The thread is started and both objects are moved onto it before registration. Served
        // there, the fake can answer while the test thread is blocked inside a call.
        serviceThread.start();
        manager->moveToThread(&serviceThread);
        session->moveToThread(&serviceThread);
        ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/login1"), manager.get(),
                                       QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/login1/session/_31"), session.get(),
                                       QDBusConnection::ExportAllSlots));
        // The well-known name is taken only after both objects are registered.
        ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.login1")));
    }

    // A second named connection to the same private bus, handed to the power manager under test.
    QDBusConnection client() { return QDBusConnection::connectToBus(address, QStringLiteral("client")); }

    QTemporaryDir dir;
    QString address;
    QProcess daemon;
    CallLog log;
    QThread serviceThread;
    std::unique_ptr<FakeLogindManager> manager;
    std::unique_ptr<FakeLogindSession> session;
};

TEST_F(LogindPowerManager, EachRequestReachesLogindWithoutInteraction)
{
    serveLogind();
    TLogindPowerManager pm(client(), 5000);
    // Each shutdown type maps to one manager call with interactive false. Logoff instead asks for
    // this process's session and terminates it.
    const struct
    {
        TShutdownWindowsType type;
        QStringList calls;
    } cases[] = {
        {swtShutdown, {"Halt(false)"}},
        {swtShutdownPowerOff, {"PowerOff(false)"}},
        {swtRestart, {"Reboot(false)"}},
        {swtSuspend, {"Suspend(false)"}},
        {swtLogoff, {"GetSessionByPID(self)", "Session _31 Terminate"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.type));
        {
            // Cleared under the lock, so each case sees only its own calls.
            QMutexLocker l(&log.mutex);
            log.calls.clear();
        }
        EXPECT_TRUE(pm.request(c.type)) << pm.lastError().toStdString();
        QMutexLocker l(&log.mutex);
        EXPECT_EQ(log.calls, c.calls);
    }
}

TEST_F(LogindPowerManager, RefusalsAndAMissingLogindAreReportedAsFalse)
{
    {
        // Nobody owns the logind name yet: the bus answers at once.
        TLogindPowerManager pm(client(), 5000);
        // The ServiceUnknown error comes from the bus itself, because nobody owns the logind name
        // yet.
        EXPECT_FALSE(ShutdownWindows(swtShutdownPowerOff, &pm));
        EXPECT_NE(pm.lastError().indexOf(QLatin1String("ServiceUnknown")), -1) << pm.lastError().toStdString();
    }
    serveLogind();
    // From here on, every manager method answers with this error name.
    log.refuseWith = QStringLiteral("org.freedesktop.login1.InteractiveAuthorizationRequired");
    TLogindPowerManager pm(client(), 5000);
    EXPECT_FALSE(pm.request(swtSuspend));
    EXPECT_NE(pm.lastError().indexOf(QLatin1String("InteractiveAuthorizationRequired")), -1);

    // A connection name that was never opened gives a disconnected connection, and request must
    // fail on it.
    TLogindPowerManager disconnected(QDBusConnection(QStringLiteral("no such connection")));
    EXPECT_FALSE(disconnected.request(swtShutdownPowerOff));
}

} // namespace

#include "test_power_manager.moc"
