/*
 * Runs a private pulseaudio daemon, configured by a startup script written into its own temporary
 * folder, along with optional pacat and parecord helpers, all as ChildProcess children. start()
 * prepares the folder and script and calls launch(), which restart() reuses after killing the
 * daemon. Every pactl call goes through environment(), which points HOME, XDG_RUNTIME_DIR and
 * PULSE_SERVER at that folder. The three process pointers are the shared state: endProcess()
 * signals and clears one, so stop(), crash(), removeSink() and the destructor can run in any order
 * and again, since an empty pointer is skipped.
 */
#include "support/pulse_daemon.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

#include <csignal>

namespace {

// end() with its default five-second wait escalates to SIGKILL, so the child is gone and reaped
// before the object is dropped; an empty pointer is left alone.
void endProcess(std::unique_ptr<ChildProcess> &p, int signal)
{
    if (!p)
        return;
    p->end(signal);
    p.reset();
}

} // namespace

PulseDaemon::PulseDaemon() = default;

PulseDaemon::~PulseDaemon()
{
    stop();
}

bool PulseDaemon::available()
{
    return !QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty() &&
           !QStandardPaths::findExecutable(QStringLiteral("pactl")).isEmpty();
}

QString PulseDaemon::dir() const
{
    return m_dir ? m_dir->path() : QString();
}

QProcessEnvironment PulseDaemon::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Before start() there is no folder, and the plain system environment is returned, including
    // any PULSE_SERVER this process already has.
    if (m_dir) {
        env.insert(QStringLiteral("HOME"), m_dir->path() + QStringLiteral("/home"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir->path() + QStringLiteral("/xdg"));
        env.insert(QStringLiteral("PULSE_SERVER"), m_server);
    }
    return env;
}

bool PulseDaemon::start()
{
    if (!available()) {
        m_error = QStringLiteral("pulseaudio or pactl is not installed");
        return false;
    }
    m_dir = std::make_unique<QTemporaryDir>();
    if (!m_dir->isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    const QString d = m_dir->path();
    QDir().mkpath(d + QStringLiteral("/home"));
    QDir().mkpath(d + QStringLiteral("/xdg"));
    // The runtime folder is made owner-only (0700), as a per-user runtime folder is expected to
    // be.
    QFile::setPermissions(d + QStringLiteral("/xdg"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Must match the socket= path in the script below, so that clients reach the protocol module
    // the script loads.
    m_server = QStringLiteral("unix:") + d + QStringLiteral("/native");
    QFile script(d + QStringLiteral("/ci.pa"));
    if (!script.open(QIODevice::WriteOnly)) {
        m_error = QStringLiteral("cannot write ci.pa");
        return false;
    }
    // The script loads the anonymous Unix-socket protocol and the 44.1 kHz stereo null sink, then
    // makes that sink the default, so streams opened without a device land on it.
    script.write(QStringLiteral("load-module module-native-protocol-unix socket=%1/native auth-anonymous=1\n"
                                "load-module module-null-sink sink_name=nullsink rate=44100 channels=2\n"
                                "set-default-sink nullsink\n")
                     .arg(d)
                     .toUtf8());
    script.close();
    return launch();
}

int PulseDaemon::pactl(const QStringList &args, QByteArray *output, int timeoutMs) const
{
    // Output holds stdout and stderr merged. A time-out or failed spawn gives exitCode -1, so
    // callers comparing with 0 treat both as failure.
    const SpawnResult r = runToEnd(QStringLiteral("pactl"), args, QString(), timeoutMs, environment().toStringList());
    if (output)
        *output = r.output;
    return r.exitCode;
}

bool PulseDaemon::launch()
{
    const QString d = m_dir->path();
    m_daemon = std::make_unique<ChildProcess>();
    ChildProcess::Options o;
    o.environment = environment().toStringList();
    // Not our stdout/stderr: a daemon holding them would keep a pipe open.
    o.stderrFile = d + QStringLiteral("/pa.stderr");
    // --daemonize=no keeps pulseaudio as a direct child that ChildProcess can signal and reap. -n
    // skips the default script so that only ci.pa loads. --exit-idle-time=-1 keeps it running
    // while no client is connected.
    if (!m_daemon->start(QStringLiteral("pulseaudio"),
                         {QStringLiteral("--daemonize=no"), QStringLiteral("-n"), QStringLiteral("-F"),
                          d + QStringLiteral("/ci.pa"), QStringLiteral("--exit-idle-time=-1"),
                          QStringLiteral("--use-pid-file=no"),
                          QStringLiteral("--log-target=file:") + d + QStringLiteral("/pa.log")},
                         o)) {
        m_error = QStringLiteral("pulseaudio did not start");
        return false;
    }
    QElapsedTimer t;
    t.start();
    // Polls `pactl info` every 20 ms for up to 10 s. A daemon that has already died ends the wait
    // at once rather than after the full time.
    while (t.elapsed() < 10000) {
        if (pactl({QStringLiteral("info")}) == 0) {
            qputenv("PULSE_SERVER", m_server.toUtf8());
            return true;
        }
        if (!m_daemon->running())
            break;
        QThread::msleep(20);
    }
    m_error = QStringLiteral("pulseaudio does not answer (see %1/pa.log)").arg(d);
    return false;
}

// The daemon gets SIGKILL, so it does no shutdown of its own; the capture still gets SIGINT so its
// WAV file is completed.
void PulseDaemon::crash()
{
    endProcess(m_capture, SIGINT);
    endProcess(m_busy, SIGTERM);
    endProcess(m_daemon, SIGKILL);
}

bool PulseDaemon::restart()
{
    if (!m_dir) {
        m_error = QStringLiteral("never started");
        return false;
    }
    // For a daemon that already died, endProcess only reaps it. The folder, script and socket path
    // are reused, so server() keeps its value.
    endProcess(m_daemon, SIGKILL);
    return launch();
}

bool PulseDaemon::removeSink()
{
    endProcess(m_capture, SIGINT);
    endProcess(m_busy, SIGTERM);
    // Unloading by module name removes every loaded null-sink module.
    return pactl({QStringLiteral("unload-module"), QStringLiteral("module-null-sink")}) == 0;
}

bool PulseDaemon::addSink()
{
    // load-module prints the new module's index. The >= 0 test accepts any exit code pactl
    // actually produced, so only a spawn failure or time-out (-1) fails here, and set-default-sink
    // decides the rest.
    return pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                  QStringLiteral("sink_name=nullsink"), QStringLiteral("rate=44100"), QStringLiteral("channels=2")}) >=
               0 &&
           pactl({QStringLiteral("set-default-sink"), QStringLiteral("nullsink")}) == 0;
}

void PulseDaemon::stop()
{
    endProcess(m_capture, SIGINT);
    endProcess(m_busy, SIGTERM);
    // Unlike crash(), the daemon gets SIGTERM and up to five seconds to shut down before the kill.
    endProcess(m_daemon, SIGTERM);
}

bool PulseDaemon::startCapture(const QString &wavFile)
{
    // A capture already running is ended with SIGINT first, so its file is closed before the new
    // one starts.
    endProcess(m_capture, SIGINT);
    m_capture = std::make_unique<ChildProcess>();
    ChildProcess::Options o;
    o.environment = environment().toStringList();
    if (!m_capture->start(QStringLiteral("parecord"),
                          {QStringLiteral("-d"), QStringLiteral("nullsink.monitor"),
                           QStringLiteral("--latency-msec=20"), QStringLiteral("--rate=44100"),
                           QStringLiteral("--channels=2"), QStringLiteral("--format=s16le"),
                           QStringLiteral("--file-format=wav"), wavFile},
                          o))
        return false;
    // parecord connects on its own time; the capture has begun once samples
    // arrive in the file (past the 44-byte header).
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 10000 && m_capture->running()) {
        // 44 header bytes plus 4410 data bytes: at 4 bytes per stereo 16-bit frame that is about
        // 1102 frames, roughly 25 ms at 44.1 kHz. False if parecord exits or 10 s pass.
        if (QFileInfo(wavFile).size() > 44 + 4410)
            return true;
        QThread::msleep(5);
    }
    return false;
}

void PulseDaemon::stopCapture()
{
    endProcess(m_capture, SIGINT);
}

bool PulseDaemon::keepSinkBusy()
{
    // A second call is a no-op that returns true, even if the earlier pacat has ended since.
    if (m_busy)
        return true;
    m_busy = std::make_unique<ChildProcess>();
    ChildProcess::Options o;
    o.environment = environment().toStringList();
    // pacat plays raw samples from stdin; the endless zero bytes of /dev/zero are silence.
    o.stdinFile = QStringLiteral("/dev/zero");
    if (!m_busy->start(QStringLiteral("pacat"), {QStringLiteral("--raw"), QStringLiteral("--latency-msec=20")}, o))
        return false;
    // Busy once its stream is on the sink.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 10000 && m_busy->running()) {
        QByteArray inputs;
        // Any line in the short sink-input list counts as the stream being on the sink.
        if (pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")}, &inputs) == 0 &&
            !inputs.trimmed().isEmpty()) {
            QThread::msleep(100); // the sink settles on the low latency
            return true;
        }
        QThread::msleep(20);
    }
    return false;
}

bool PulseDaemon::resetSinkClock()
{
    // Suspend (1) and then resume (0). If either pactl call fails within 5 s the method returns
    // false, and after a failed resume the sink may stay suspended.
    for (const char *state : {"1", "0"}) {
        if (pactl({QStringLiteral("suspend-sink"), QStringLiteral("nullsink"), QString::fromLatin1(state)}, nullptr,
                  5000) != 0)
            return false;
    }
    return true;
}
