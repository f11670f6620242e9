// The program as a real process on an X server of its own (Xvfb with the
// openbox window manager), driven like a user with xdotool: close with and
// without the tray setting, a second start bringing the window back, and a
// restart with the window where it was. The program gets its own HOME and a
// fake directory on 127.0.0.1; no traffic leaves the machine.

#include "settings/globals.h"
#include "support/app_lifetime.h"
#include "support/fake_directory.h"
#include "support/pulse_daemon.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <memory>

#include <gtest/gtest.h>

namespace {

int argc = 1;
char arg0[] = "test_lifecycle_process";
char *argv[] = {arg0, nullptr};

// A station of the fixture: the remembered one, selected after the first search.
const char kStationUuid[] = "d1a54d2e-623e-4970-ab11-35f7b56c5ec3";

bool haveTools()
{
    for (const char *tool : {"Xvfb", "openbox", "xdotool", "xprop", "xwininfo"})
        if (QStandardPaths::findExecutable(tool).isEmpty())
            return false;
    return true;
}

// Runs a short helper program and returns its standard output.
QString run(const QProcessEnvironment &env, const QString &program, const QStringList &args, int timeoutMs = 10000)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
    }
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

template <class F>
bool waitFor(F cond, int timeoutMs = 15000)
{
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QThread::msleep(50);
    }
    return true;
}

class Desktop : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!QCoreApplication::instance())
            testsupport::ownApplicationUntilTestsEnd<QCoreApplication>(
                [] { return std::make_unique<QCoreApplication>(argc, argv); });
        if (!haveTools())
            GTEST_SKIP() << "needs Xvfb, openbox, xdotool, xprop and xwininfo";
        if (!pulse.start())
            GTEST_SKIP() << "no PulseAudio daemon: " << pulse.error().toStdString();
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(directory.ok());
        directory.serveServerList();
        directory.serveStations(readFixture("radio-browser/stations-3-python-radios.json"));

        home = dir.path() + "/home";
        QDir().mkpath(home + "/.config");
        QDir().mkpath(dir.path() + "/xdg");
        QFile::setPermissions(dir.path() + "/xdg", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        configDir = home + "/.config/q-tavora/";

        env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home);
        env.insert("XDG_CONFIG_HOME", home + "/.config");
        env.insert("XDG_RUNTIME_DIR", dir.path() + "/xdg");
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("PULSE_SERVER", pulse.server());
        env.insert("QTAVORA_DIRECTORY_BASE", directory.entryBase());
        env.insert("QTAVORA_CA_FILE", directory.caFile());
        env.insert("QTAVORA_INSTANCE", "qtavora-test-" + QUuid::createUuid().toString(QUuid::Id128));

        // Xvfb picks a free display itself and writes its number to stdout.
        xvfb.setProcessEnvironment(env);
        xvfb.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"});
        ASSERT_TRUE(xvfb.waitForStarted());
        QByteArray number;
        ASSERT_TRUE(waitFor([&] {
            xvfb.waitForReadyRead(50);
            number += xvfb.readAllStandardOutput();
            return number.contains('\n');
        })) << "Xvfb did not come up";
        display = ":" + QString::fromLatin1(number.trimmed());
        env.insert("DISPLAY", display);
        wm.setProcessEnvironment(env);
        wm.setProcessChannelMode(QProcess::ForwardedChannels);
        wm.start("openbox", {"--sm-disable"});
        ASSERT_TRUE(wm.waitForStarted());
        ASSERT_TRUE(waitFor([&] {
            return run(env, "xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).contains("window id");
        })) << "openbox did not come up";
    }

    void TearDown() override
    {
        for (QProcess *p : {&program, &wm, &xvfb}) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(3000)) {
                    p->kill();
                    p->waitForFinished();
                }
            }
        }
    }

    void setting(const QString &section, const QString &key, const QString &value)
    {
        QDir().mkpath(configDir);
        writeIniFileString(configDir, section, key, value);
    }
    QString setting(const QString &section, const QString &key)
    {
        return ReadIniFileString(configDir, section, key, "<missing>");
    }

    void startProgram(bool waitForWindow = true)
    {
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QStringLiteral(QTAVORA_TESTHOST), {});
        ASSERT_TRUE(program.waitForStarted());
        window.clear();
        if (!waitForWindow)
            return;
        ASSERT_TRUE(waitFor([&] {
            window = run(env, "xdotool", {"search", "--onlyvisible", "--name", "^Q_Tavora "}).section('\n', 0, 0);
            return !window.isEmpty();
        })) << "the main window did not appear";
        // The first search fills the list and selects the remembered station.
        ASSERT_TRUE(waitFor([&] {
            return directory.entry().requestCount(kSearchRoute) + directory.mirror(0).requestCount(kSearchRoute) >= 1;
        }));
        QThread::msleep(500);
    }

    QString wmState() { return run(env, "xprop", {"-id", window, "WM_STATE"}); }

    // The program's windows that are mapped and viewable right now.
    QStringList visibleWindows()
    {
        return run(env, "xdotool", {"search", "--onlyvisible", "--pid", QString::number(program.processId())})
            .split(u'\n', Qt::SkipEmptyParts);
    }

    // Position and size of a window as the X server reports them.
    QRect windowRect(const QString &id)
    {
        const QString info = run(env, "xwininfo", {"-id", id});
        auto num = [&](const char *label) {
            const QRegularExpression re(QStringLiteral("%1:\\s+(-?\\d+)").arg(QLatin1String(label)));
            return re.match(info).captured(1).toInt();
        };
        return QRect(num("Absolute upper-left X"), num("Absolute upper-left Y"), num("Width"), num("Height"));
    }

    QString logText()
    {
        QFile log(configDir + "log.txt");
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    }

    // The client area's position and size as the X server reports them.
    QRect clientRect() { return windowRect(window); }

    void closeWithAltF4()
    {
        run(env, "xdotool", {"windowactivate", "--sync", window});
        run(env, "xdotool", {"key", "--clearmodifiers", "alt+F4"});
    }

    // Asks a second copy to start; it must hand over and end with code 0.
    void secondStart()
    {
        QProcess second;
        second.setProcessEnvironment(env);
        second.start(QStringLiteral(QTAVORA_TESTHOST), {});
        ASSERT_TRUE(second.waitForFinished(15000));
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.exitCode(), 0);
    }

    PulseDaemon pulse;
    FakeDirectory directory{1};
    QTemporaryDir dir;
    QString home, configDir, display, window;
    QProcessEnvironment env;
    QProcess xvfb, wm, program;
};

TEST_F(Desktop, CloseSecondStartAndRestartWhereItWas)
{
    setting("settings", "systray", "1");
    setting("settings", "boundsrect", "300,200,1300,900");
    setting("settings", "volume", "40");
    setting("lastdatas", "lastuuid", kStationUuid);

    // With the tray setting on but no tray on this desktop, closing keeps the
    // program and leaves the window in the task bar (minimised).
    startProgram();
    EXPECT_EQ(clientRect(), QRect(300, 200, 1000, 700));
    closeWithAltF4();
    EXPECT_TRUE(waitFor([&] { return wmState().contains("Iconic"); })) << wmState().toStdString();
    QThread::msleep(500);
    EXPECT_EQ(program.state(), QProcess::Running);

    // A second start brings it back and exits with code 0.
    secondStart();
    EXPECT_TRUE(waitFor([&] { return wmState().contains("Normal"); })) << wmState().toStdString();
    program.kill();
    program.waitForFinished();

    // With the tray setting off, closing ends the program with code 0 and
    // saves the station, the volume, the country and the geometry.
    setting("settings", "systray", "0");
    startProgram();
    run(env, "xdotool", {"windowmove", "--sync", window, "420", "260"});
    QThread::msleep(300);
    const QRect where = clientRect();
    // For a look at the real thing: QTAVORA_SCREENSHOT_DIR=/some/folder.
    if (const QString shots = qEnvironmentVariable("QTAVORA_SCREENSHOT_DIR"); !shots.isEmpty())
        run(env, "import", {"-window", "root", shots + "/lifecycle.png"});
    closeWithAltF4();
    ASSERT_TRUE(program.waitForFinished(15000)) << "the program did not end";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_EQ(
        setting("settings", "boundsrect"),
        QStringLiteral("%1,%2,%3,%4").arg(where.x()).arg(where.y()).arg(where.right() + 1).arg(where.bottom() + 1));
    EXPECT_EQ(setting("settings", "windowstate"), "0");
    EXPECT_EQ(setting("settings", "volume"), "40");
    EXPECT_NE(setting("settings", "ctrycode"), "<missing>");
    EXPECT_EQ(setting("lastdatas", "lastuuid"), kStationUuid);
    EXPECT_NE(setting("lastdatas", "station"), "<missing>");
    QFile log(configDir + "log.txt");
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.read(3) == "\xEF\xBB\xBF");

    // The next start puts the window where it was.
    startProgram();
    EXPECT_EQ(clientRect(), where);
    closeWithAltF4();
    ASSERT_TRUE(program.waitForFinished(15000));
    EXPECT_EQ(program.exitCode(), 0);
}

} // namespace

namespace {

// The splash is drawn while start-up pauses, not a black or empty rectangle,
// and a second start during that pause is not lost: it brings the window
// forward once the first copy is up.
TEST_F(Desktop, SplashIsPaintedDuringThePauseAndAnEarlySecondStartCounts)
{
    setting("settings", "systray", "0");
    env.insert("QTAVORA_SPLASH_MS", "4000");
    startProgram(/*waitForWindow=*/false);
    QString splash;
    ASSERT_TRUE(waitFor([&] {
        for (const QString &id : visibleWindows())
            if (windowRect(id).size() == QSize(500, 150))
                splash = id;
        return !splash.isEmpty();
    })) << "the splash did not appear";
    QThread::msleep(800); // well inside the pause
    const QString shotFile = dir.filePath("splash.png");
    run(env, "import", {"-window", "root", shotFile});
    if (const QString shots = qEnvironmentVariable("QTAVORA_SCREENSHOT_DIR"); !shots.isEmpty()) {
        QFile::remove(shots + "/splash.png");
        QFile::copy(shotFile, shots + "/splash.png");
    }
    const QImage shot(shotFile);
    ASSERT_FALSE(shot.isNull());
    // The splash's light background fills most of its inner part (the logo
    // and the texts take the rest).
    const QRect inner = windowRect(splash).adjusted(60, 10, -60, -10);
    int background = 0;
    for (int y = inner.top(); y <= inner.bottom(); ++y)
        for (int x = inner.left(); x <= inner.right(); ++x)
            background += shot.pixel(x, y) == qRgb(240, 240, 240);
    EXPECT_GT(background, inner.width() * inner.height() / 2) << "the splash is not painted";

    secondStart();
    ASSERT_TRUE(waitFor([&] {
        window = run(env, "xdotool", {"search", "--onlyvisible", "--name", "^Q_Tavora "}).section('\n', 0, 0);
        return !window.isEmpty();
    })) << "the main window did not appear";
    QThread::msleep(1000);
    closeWithAltF4();
    ASSERT_TRUE(program.waitForFinished(15000)) << "the program did not end";
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_TRUE(logText().contains("Zweiter Programmstart: Fenster wird gezeigt.")) << logText().toStdString();
}

// With a tray on the desktop: closing hides the window behind the tray icon;
// a second start brings it back as "show" from the tray menu does, shown,
// active and with the tray icon gone.
TEST_F(Desktop, SecondStartBringsTheWindowBackFromTheTray)
{
    if (QStandardPaths::findExecutable("trayer").isEmpty())
        GTEST_SKIP() << "needs trayer for a system tray";
    QProcess tray;
    tray.setProcessEnvironment(env);
    tray.start("trayer",
               {"--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "200", "--height", "24"});
    ASSERT_TRUE(tray.waitForStarted());
    QThread::msleep(700);
    setting("settings", "systray", "1");
    startProgram();
    closeWithAltF4();
    // In the tray: the main window is gone, the tray icon is the one window.
    ASSERT_TRUE(waitFor([&] { return !visibleWindows().contains(window) && !visibleWindows().isEmpty(); }))
        << visibleWindows().join(' ').toStdString();

    secondStart();
    EXPECT_TRUE(waitFor([&] { return visibleWindows() == QStringList{window}; }))
        << "visible: " << visibleWindows().join(' ').toStdString() << " main: " << window.toStdString();
    EXPECT_TRUE(waitFor([&] { return run(env, "xdotool", {"getactivewindow"}) == window; }));
    EXPECT_TRUE(wmState().contains("Normal")) << wmState().toStdString();
    program.kill();
    program.waitForFinished();
    tray.terminate();
    tray.waitForFinished(3000);
}

} // namespace
