// One copy per login: a second start asks the first to show itself and exits 0.

#include "app/single_instance.h"
#include "support/app_lifetime.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QThread>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

int argc = 1;
char arg0[] = "test_single_instance";
char *argv[] = {arg0, nullptr};

QCoreApplication &app()
{
    static QCoreApplication *a = nullptr;
    if (!a)
        a = &testsupport::ownApplicationUntilTestsEnd<QCoreApplication>(
            [] { return std::make_unique<QCoreApplication>(argc, argv); }, {}, [] { a = nullptr; });
    return *a;
}

QString uniqueName()
{
    return QStringLiteral("qtavora-test-") + QUuid::createUuid().toString(QUuid::Id128);
}

TEST(SingleInstance, SecondCopyAsksFirstToShow)
{
    app();
    const QString name = uniqueName();
    TSingleInstance first(name);
    ASSERT_TRUE(first.acquire());
    QSignalSpy shown(&first, &TSingleInstance::showRequested);

    TSingleInstance second(name);
    EXPECT_FALSE(second.acquire());
    EXPECT_TRUE(shown.wait(3000));
    EXPECT_EQ(shown.count(), 1);
}

TEST(SingleInstance, StaleSocketOfCrashedCopyIsTakenOver)
{
    app();
    const QString name = uniqueName();
    {
        // A listener that goes away without cleaning up behaves like a crash:
        // nobody answers on the name any more.
        TSingleInstance dead(name);
        ASSERT_TRUE(dead.acquire());
    }
    TSingleInstance next(name);
    EXPECT_TRUE(next.acquire());
}

// Two real processes of the program with their own home.
TEST(SingleInstance, RealProcesses)
{
    app();
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.path() + "/.config");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QTAVORA_INSTANCE", uniqueName());

    QProcess first;
    first.setProcessEnvironment(env);
    first.setProcessChannelMode(QProcess::MergedChannels);
    first.start(QStringLiteral(QTAVORA_TESTHOST), {});
    ASSERT_TRUE(first.waitForStarted(5000));
    // The first copy is up once it listens on its name.
    QElapsedTimer t;
    t.start();
    bool listening = false;
    while (!listening && t.elapsed() < 30000 && first.state() == QProcess::Running) {
        QLocalSocket probe;
        probe.connectToServer(env.value("QTAVORA_INSTANCE"));
        listening = probe.waitForConnected(200);
        if (!listening)
            QThread::msleep(100);
    }
    ASSERT_TRUE(listening) << first.readAll().toStdString();

    QProcess second;
    second.setProcessEnvironment(env);
    second.start(QStringLiteral(QTAVORA_TESTHOST), {});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    const int secondCode = second.exitCode();
    EXPECT_EQ(secondCode, 0);
    EXPECT_EQ(first.state(), QProcess::Running) << "the first copy keeps running";
    first.kill();
    first.waitForFinished(5000);
}

} // namespace
