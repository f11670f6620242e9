// The program as a real process, playing a station and recording it, ended
// from outside the way a terminal or the desktop ends it: SIGTERM (logout,
// shutdown, kill), SIGINT (Ctrl+C) and SIGHUP (the terminal closed). Each
// must end it as "Beenden" does: exit code 0, the recording finished as a
// complete MP3, the station and the window saved, log.txt written.
//
// The signal goes to the program's whole process group, as the terminal
// sends it, so the lame it started gets the chance to die too early. And
// quit() from inside takes the same way out.

#include "settings/globals.h"
#include "support/app_lifetime.h"
#include "support/fake_directory.h"
#include "support/icy_server.h"
#include "support/pulse_daemon.h"
#include "support/wav_analysis.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <csignal>
#include <memory>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

int argc = 1;
char arg0[] = "test_session_end_process";
char *argv[] = {arg0, nullptr};

class SessionEnd : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (!QCoreApplication::instance())
            testsupport::ownApplicationUntilTestsEnd<QCoreApplication>(
                [] { return std::make_unique<QCoreApplication>(argc, argv); });
    }

    void SetUp() override
    {
        for (const char *tool : {"lame", "ffmpeg", "ffprobe"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                GTEST_SKIP() << tool << " is not installed";
        if (!pulse.start() || !pulse.keepSinkBusy())
            GTEST_SKIP() << "no PulseAudio daemon: " << pulse.error().toStdString();
        ASSERT_TRUE(dir.isValid());
        const QString tone = dir.filePath(QStringLiteral("tone440.mp3"));
        QString error;
        ASSERT_TRUE(makeTone(tone, 440, 20,
                             {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"),
                              QStringLiteral("128k"), QStringLiteral("-write_xing"), QStringLiteral("0"),
                              QStringLiteral("-id3v2_version"), QStringLiteral("0")},
                             &error))
            << error.toStdString();
        QFile f(tone);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        IcyServer::Options o;
        o.audio = f.readAll();
        o.metaInt = 8192;
        o.titles = {"StreamTitle='Artist - Song';StreamUrl='';"};
        o.bytesPerSecond = 16000;
        icy = std::make_unique<IcyServer>(o);
        ASSERT_TRUE(directory.ok());
        directory.serveServerList();
        directory.serveStations(readFixture("radio-browser/stations-3-python-radios.json"));
    }

    // Starts the program in a fresh profile, in a process group of its own
    // (as a shell starts a job); returns once it records.
    void startRecording(const QString &name, bool tray)
    {
        launch(name, tray, {{QStringLiteral("QTAVORA_PLAY_AND_RECORD"), icy->url()}});
        if (HasFatalFailure())
            return;
        QByteArray out;
        QElapsedTimer t;
        t.start();
        while (!out.contains('\n') && t.elapsed() < 30000 && program->state() == QProcess::Running) {
            program->waitForReadyRead(100);
            out += program->readAllStandardOutput();
        }
        const QString line = QString::fromUtf8(out).trimmed();
        ASSERT_TRUE(line.startsWith(QStringLiteral("recording "))) << "program said: " << line.toStdString();
        recording = line.mid(10);
    }

    void launch(const QString &name, bool tray, const QList<QPair<QString, QString>> &extra)
    {
        home = dir.filePath(name);
        configDir = home + QStringLiteral("/.config/q-tavora/");
        QDir().mkpath(configDir);
        writeIniFileString(configDir, QStringLiteral("settings"), QStringLiteral("systray"),
                           tray ? QStringLiteral("1") : QStringLiteral("0"));
        QDir().mkpath(home + QStringLiteral("/xdg"));
        QFile::setPermissions(home + QStringLiteral("/xdg"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/xdg"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("PULSE_SERVER"), pulse.server());
        env.insert(QStringLiteral("QTAVORA_DIRECTORY_BASE"), directory.entryBase());
        env.insert(QStringLiteral("QTAVORA_CA_FILE"), directory.caFile());
        env.insert(QStringLiteral("QTAVORA_INSTANCE"),
                   QStringLiteral("qtavora-test-") + QUuid::createUuid().toString(QUuid::Id128));
        for (const auto &[key, value] : extra)
            env.insert(key, value);
        ASSERT_TRUE(pulse.resetSinkClock());
        program = std::make_unique<QProcess>();
        program->setProcessEnvironment(env);
        program->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program->setChildProcessModifier([] { ::setpgid(0, 0); });
        program->start(QStringLiteral(QTAVORA_TESTHOST), {});
        ASSERT_TRUE(program->waitForStarted());
    }

    QString logText()
    {
        QFile log(configDir + QStringLiteral("log.txt"));
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    }

    QString setting(const QString &section, const QString &key)
    {
        return ReadIniFileString(configDir, section, key, QStringLiteral("<missing>"));
    }

    PulseDaemon pulse;
    FakeDirectory directory{1};
    QTemporaryDir dir;
    std::unique_ptr<IcyServer> icy;
    std::unique_ptr<QProcess> program;
    QString home, configDir, recording;
};

TEST_F(SessionEnd, SignalsEndTheProgramAsBeendenDoes)
{
    struct Case
    {
        int signo;
        const char *name;
        bool tray; // the "systray" setting: closing the window only hides it
    };
    // 0: QCoreApplication::quit() inside the program, the way the session
    // manager's "die" or a desktop tool ends the event loop.
    const Case cases[] = {
        {SIGTERM, "SIGTERM", false}, {SIGINT, "SIGINT", true}, {SIGHUP, "SIGHUP", false}, {0, "quit", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        startRecording(QString::fromLatin1(c.name), c.tray);
        if (HasFatalFailure())
            return;
        constexpr int kRecordMs = 3000;
        QThread::msleep(kRecordMs);
        QElapsedTimer took;
        took.start();
        if (c.signo != 0)
            ASSERT_EQ(::kill(-pid_t(program->processId()), c.signo), 0);
        else
            program->write("quit\n");
        ASSERT_TRUE(program->waitForFinished(20000)) << "the program did not end";
        std::printf("[ %s ] ended after %lld ms\n", c.name, static_cast<long long>(took.elapsed()));
        EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program->exitCode(), 0);

        // The station and the window are saved as at "Beenden".
        EXPECT_EQ(setting(QStringLiteral("lastdatas"), QStringLiteral("lastuuid")), "signal-radio-uuid");
        EXPECT_EQ(setting(QStringLiteral("lastdatas"), QStringLiteral("station")), "Signal Radio");
        EXPECT_EQ(setting(QStringLiteral("lastdatas"), QStringLiteral("url")), icy->url());
        EXPECT_NE(setting(QStringLiteral("settings"), QStringLiteral("volume")), "<missing>");
        EXPECT_NE(setting(QStringLiteral("settings"), QStringLiteral("boundsrect")), "<missing>");

        const QString text = logText();
        EXPECT_TRUE(text.contains(QStringLiteral("Programmende von außen (%1)").arg(QLatin1String(c.name))))
            << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("Aufnahme gestoppt."))) << text.toStdString();

        // The recording is complete: lame wrote its "Info" frame at the
        // start once its input had ended, and it decodes to its end.
        QFile mp3(recording);
        ASSERT_TRUE(mp3.open(QIODevice::ReadOnly)) << recording.toStdString();
        EXPECT_TRUE(mp3.read(4096).contains("Info"));
        PcmTrack t;
        QString error;
        ASSERT_TRUE(decodeWithFfmpeg(recording, t, &error)) << error.toStdString();
        // A null sink that ran ahead pulls nothing for a while, so the file
        // may be shorter than the time waited; what is there must decode.
        EXPECT_GT(t.seconds(), kRecordMs / 2000.0);
        const std::size_t start = firstSound(t.left, t.rate);
        ASSERT_LT(start, t.left.size());
        EXPECT_NEAR(toneFrequency(t.left, start, t.left.size() - start, t.rate), 440.0, 5.0);
    }
}

// A signal while the program is still starting (the splash keeps the event
// loop running) is not lost and does not cut the start-up short: the program
// ends as soon as its window exists, with the settings and the log written.
TEST_F(SessionEnd, ASignalDuringStartUpEndsTheProgramOnceItIsUp)
{
    launch(QStringLiteral("startup"), false, {{QStringLiteral("QTAVORA_SPLASH_MS"), QStringLiteral("3000")}});
    ASSERT_FALSE(HasFatalFailure());
    QThread::msleep(1000); // inside the splash's pause
    ASSERT_EQ(program->state(), QProcess::Running);
    ASSERT_EQ(::kill(pid_t(program->processId()), SIGTERM), 0);
    ASSERT_TRUE(program->waitForFinished(20000)) << "the program did not end";
    EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program->exitCode(), 0);
    EXPECT_TRUE(logText().contains(QStringLiteral("Programmende von außen (SIGTERM)"))) << logText().toStdString();
    EXPECT_NE(setting(QStringLiteral("settings"), QStringLiteral("boundsrect")), "<missing>");
}

} // namespace
