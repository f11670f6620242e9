// A sound server that stops answering: the engine gives up on it within a
// bound, and a main window made against it still comes up whole, without
// sound. The servers are a daemon of this test's own, frozen with SIGSTOP, a
// unix socket on which nobody answers, and a daemon without any sink.

#include "audio/bass.h"
#include "audio/bassmix.h"
#include "mainwindow/form1.h"
#include "common/guard.h"
#include "net/http_client.h"
#include "support/pulse_daemon.h"
#include "support/qt_app.h"
#include "support/spawn.h"
#include "support/test_profile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <mutex>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Generous: against hangs only. A stalled server costs about a second.
constexpr qint64 kHangBoundMs = 20000;

// A PulseAudio daemon that the test can freeze (SIGSTOP: the process is
// there, its socket accepts, nothing answers) and thaw again. Without a sink
// it refuses every playback stream.
class OwnDaemon
{
public:
    // Thaws the daemon first: a stopped process would leave the SIGTERM from end() pending until
    // it is continued.
    ~OwnDaemon()
    {
        if (!m_process.running())
            return;
        thaw();
        m_process.end(SIGTERM, 5000);
    }

    // Writes a startup script, starts pulseaudio on it and returns true only once pactl info
    // succeeds against that daemon. It gives up after 10 seconds or as soon as the process exits.
    // With withSink false the daemon has no output at all.
    bool start(bool withSink)
    {
        if (!PulseDaemon::available() || !m_dir.isValid())
            return false;
        const QString d = m_dir.path();
        QDir().mkpath(d + QStringLiteral("/home"));
        QDir().mkpath(d + QStringLiteral("/xdg"));
        // The runtime folder is made owner-only before the daemon is given it as XDG_RUNTIME_DIR.
        QFile::setPermissions(d + QStringLiteral("/xdg"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_server = QStringLiteral("unix:") + d + QStringLiteral("/native");
        QFile script(d + QStringLiteral("/own.pa"));
        if (!script.open(QIODevice::WriteOnly))
            return false;
        // auth-anonymous=1 lets any client connect without a cookie, so neither pactl nor the
        // engine needs authentication set up.
        script.write(QStringLiteral("load-module module-native-protocol-unix socket=%1/native auth-anonymous=1\n")
                         .arg(d)
                         .toUtf8());
        // The null sink is made the default, so streams that ask for the default device land on
        // it.
        if (withSink)
            script.write("load-module module-null-sink sink_name=nullsink rate=44100 channels=2\n"
                         "set-default-sink nullsink\n");
        script.close();
        // Started without QProcess (see support/spawn.h), so that the test
        // runs under ThreadSanitizer too.
        m_env = environmentWith({QStringLiteral("HOME=") + d + QStringLiteral("/home"),
                                 QStringLiteral("XDG_RUNTIME_DIR=") + d + QStringLiteral("/xdg"),
                                 QStringLiteral("PULSE_SERVER=") + m_server});
        ChildProcess::Options o;
        o.environment = m_env;
        // -n skips the default script, so only own.pa is loaded. --exit-idle-time=-1 keeps the
        // daemon up while no client is connected, and the log goes to a file in the temporary
        // folder.
        if (!m_process.start(QStringLiteral("pulseaudio"),
                             {QStringLiteral("--daemonize=no"), QStringLiteral("-n"), QStringLiteral("-F"),
                              script.fileName(), QStringLiteral("--exit-idle-time=-1"),
                              QStringLiteral("--use-pid-file=no"),
                              QStringLiteral("--log-target=file:") + d + QStringLiteral("/pa.log")},
                             o))
            return false;
        QElapsedTimer t;
        t.start();
        // Polls every 20 ms, and each pactl try may itself take up to 3000 ms. These tries go
        // through m_env, so they reach this daemon and no other.
        while (t.elapsed() < 10000 && m_process.running()) {
            if (runToEnd(QStringLiteral("pactl"), {QStringLiteral("info")}, QString(), 3000, m_env).exitCode == 0)
                return true;
            QThread::msleep(20);
        }
        return false;
    }

    QString server() const { return m_server; }
    // After SIGSTOP the kernel still completes connections into the socket's backlog, but nothing
    // reads them or answers.
    void freeze() { m_process.signal(SIGSTOP); }
    void thaw()
    {
        if (m_process.running())
            m_process.signal(SIGCONT);
    }

private:
    QTemporaryDir m_dir;
    QStringList m_env;
    ChildProcess m_process;
    QString m_server;
};

// A unix socket that takes connections into its backlog and never answers.
class MuteSocket
{
public:
    // Binds and listens but never accepts, so connects succeed through a backlog of 16 and then
    // hear nothing. On any failure server() stays empty, which every test using it asserts
    // against.
    MuteSocket()
    {
        const QByteArray path = m_dir.filePath(QStringLiteral("native")).toUtf8();
        m_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The path must leave room in sun_path for a terminating zero, which the zero-initialised
        // addr supplies.
        if (m_fd < 0 || std::size_t(path.size()) >= sizeof(addr.sun_path))
            return;
        std::memcpy(addr.sun_path, path.constData(), std::size_t(path.size()));
        if (::bind(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0 && ::listen(m_fd, 16) == 0)
            m_server = QStringLiteral("unix:") + QString::fromUtf8(path);
    }
    ~MuteSocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    QString server() const { return m_server; }

private:
    QTemporaryDir m_dir;
    int m_fd = -1;
    QString m_server;
};

class LogLines
{
public:
    LogLines()
    {
        // The mutex guards lines that the logger callback adds against reads from contains().
        BASS_SetLogger([this](const std::string &line) {
            std::lock_guard lock(m_mutex);
            m_lines.push_back(line);
        });
    }
    // Unhooks the logger, so the callback can no longer touch this object after it is destroyed.
    ~LogLines() { BASS_SetLogger({}); }
    bool contains(const std::string &part) const
    {
        std::lock_guard lock(m_mutex);
        for (const auto &l : m_lines) {
            if (l.find(part) != std::string::npos)
                return true;
        }
        return false;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

class ServerStall : public ::testing::Test
{
protected:
    void SetUp() override
    {
        testApp();
        // Every test in this suite, the parameterised window cases included, is skipped when
        // pulseaudio is missing.
        if (!PulseDaemon::available())
            GTEST_SKIP() << "pulseaudio is not installed";
    }
    // Frees the engine and clears the server override, so the next test inherits neither the
    // engine nor the override.
    void TearDown() override
    {
        BASS_Free();
        BASS_SetPulseServer(nullptr);
    }
};

// Both a socket that never answers and a daemon frozen after start-up must make BASS_Init fail
// with BASS_ERROR_DRIVER well inside the bound, and must leave the engine's timeout message in the
// log.
TEST_F(ServerStall, ConnectingToAServerThatDoesNotAnswerGivesUp)
{
    MuteSocket mute;
    ASSERT_FALSE(mute.server().isEmpty());
    OwnDaemon frozen;
    ASSERT_TRUE(frozen.start(true));
    frozen.freeze();
    for (const QString &server : {mute.server(), frozen.server()}) {
        SCOPED_TRACE(server.toStdString());
        // A fresh LogLines for each server, so the message check covers only this server's try.
        LogLines log;
        BASS_SetPulseServer(server.toUtf8().constData());
        QElapsedTimer t;
        t.start();
        EXPECT_FALSE(BASS_Init(-1, 44100, 0, nullptr, nullptr));
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_DRIVER);
        EXPECT_LT(t.elapsed(), kHangBoundMs);
        EXPECT_TRUE(log.contains("PulseAudio: keine Antwort vom Server innerhalb der Zeit"));
    }
}

// BASS_Init succeeds while the daemon is alive. Freezing it afterwards makes mixer creation fail
// with BASS_ERROR_CREATE and the playback-stream timeout message. After the thaw, the same engine,
// never freed in between, makes and plays a mixer.
TEST_F(ServerStall, OutputOnAServerThatStallsAfterConnectingGivesUpAndWorksWhenItIsBack)
{
    OwnDaemon daemon;
    ASSERT_TRUE(daemon.start(true));
    BASS_SetPulseServer(daemon.server().toUtf8().constData());
    ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr, nullptr));

    LogLines log;
    daemon.freeze();
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(BASS_Mixer_StreamCreate(44100, 2, 0), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_CREATE);
    EXPECT_LT(t.elapsed(), kHangBoundMs);
    EXPECT_TRUE(log.contains("PulseAudio: Wiedergabestrom nicht innerhalb der Zeit bereit"));

    // The server comes back: the next try makes the mixer.
    daemon.thaw();
    const HSTREAM mixer = BASS_Mixer_StreamCreate(44100, 2, 0);
    EXPECT_NE(mixer, 0u);
    EXPECT_TRUE(BASS_ChannelPlay(mixer, FALSE));
}

// The window made against a server that gives no sound: the message, then
// the rest of the creation, so searching, the list and favourites work.
struct WindowCase
{
    // Picks the server: "mute" uses the MuteSocket, "frozen" a daemon with a sink that is then
    // stopped, and any other name a live daemon without a sink.
    const char *name;
    // The one error text the window must report, compared against everything the presenter
    // collected.
    const char *message;
    bool audioReady; // BASS_Init succeeded
};

// The parameterised suite reuses ServerStall's skip check and its engine teardown.
class StalledWindow : public ServerStall, public ::testing::WithParamInterface<WindowCase>
{
};

TEST_P(StalledWindow, ShowsTheMessageAndFinishesTheWindow)
{
    const WindowCase c = GetParam();
    // Both servers are built for every case. The daemon is started only for the non-mute cases,
    // and its destructor does nothing if it never ran.
    MuteSocket mute;
    OwnDaemon daemon;
    QString server = mute.server();
    if (QByteArray(c.name) != "mute") {
        ASSERT_TRUE(daemon.start(QByteArray(c.name) == "frozen"));
        if (QByteArray(c.name) == "frozen")
            daemon.freeze();
        server = daemon.server();
    }
    ASSERT_FALSE(server.isEmpty());

    QStringList errors;
    // Collects error messages instead of showing dialogs. It is reset only after the window's
    // block has ended.
    setErrorPresenter([&](QWidget *, const QString &m) { errors << m; });
    QTemporaryDir profile;
    AppEnvironment env;
    setTestProfile(env, profile.path());
    env.pulseServer = server;

    QElapsedTimer t;
    t.start();
    {
        TForm1 form(env);
        EXPECT_LT(t.elapsed(), kHangBoundMs);
        EXPECT_EQ(errors, QStringList{QString::fromUtf8(c.message)});
        EXPECT_EQ(form.playback().audioReady(), c.audioReady);
        // No case ends with a mixer. The checks after this one show that the window's creation
        // went on past the audio failure.
        EXPECT_EQ(form.playback().mixerStream(), 0u);

        EXPECT_EQ(form.lv_List->columnCount(), 6);
        EXPECT_EQ(form.pbHeader->maximumHeight(), 28);
        EXPECT_TRUE(form.stationList().headerHooked());
        EXPECT_EQ(form.NetHTTPClient1->settings().userAgent, "Ravelkin/1.0");
        EXPECT_NE(form.favicons().cache(), nullptr);
        EXPECT_TRUE(form.TimerMeta->isActive());
        EXPECT_TRUE(form.ApplyFaviconsTimer->isActive());
        EXPECT_TRUE(form.TimerLazyIcons->isActive());
        EXPECT_EQ(BASS_GetConfig(BASS_CONFIG_NET_TIMEOUT), 8000u);
    }
    setErrorPresenter({});
}

// Each test's name suffix is its case name. BASS_Init fails in the mute and frozen cases, so
// audioReady is false there; in nosink BASS_Init succeeds and only the mixer fails.
INSTANTIATE_TEST_SUITE_P(Servers, StalledWindow,
                         ::testing::Values(WindowCase{"mute", "BASS_Init failed, err=3", false},
                                           WindowCase{"frozen", "BASS_Init failed, err=3", false},
                                           WindowCase{"nosink", "Mixer konnte nicht erstellt werden. BASSmix Fehler=33",
                                                      true}),
                         [](const ::testing::TestParamInfo<WindowCase> &i) { return std::string(i.param.name); });

} // namespace
