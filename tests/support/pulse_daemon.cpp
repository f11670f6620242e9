#include "support/pulse_daemon.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <csignal>

namespace {

void endProcess(std::unique_ptr<QProcess> &p, int signal)
{
    if (!p)
        return;
    if (p->state() != QProcess::NotRunning) {
        ::kill(pid_t(p->processId()), signal);
        if (!p->waitForFinished(5000)) {
            p->kill();
            p->waitForFinished(2000);
        }
    }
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
    QFile::setPermissions(d + QStringLiteral("/xdg"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_server = QStringLiteral("unix:") + d + QStringLiteral("/native");
    QFile script(d + QStringLiteral("/ci.pa"));
    if (!script.open(QIODevice::WriteOnly)) {
        m_error = QStringLiteral("cannot write ci.pa");
        return false;
    }
    script.write(QStringLiteral("load-module module-native-protocol-unix socket=%1/native auth-anonymous=1\n"
                                "load-module module-null-sink sink_name=nullsink rate=44100 channels=2\n"
                                "set-default-sink nullsink\n")
                     .arg(d)
                     .toUtf8());
    script.close();

    m_daemon = std::make_unique<QProcess>();
    m_daemon->setProcessEnvironment(environment());
    m_daemon->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_daemon->setStandardOutputFile(QProcess::nullDevice());
    m_daemon->start(QStringLiteral("pulseaudio"),
                    {QStringLiteral("--daemonize=no"), QStringLiteral("-n"), QStringLiteral("-F"), script.fileName(),
                     QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--use-pid-file=no"),
                     QStringLiteral("--log-target=file:") + d + QStringLiteral("/pa.log")});
    if (!m_daemon->waitForStarted(5000)) {
        m_error = QStringLiteral("pulseaudio did not start");
        return false;
    }
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 10000) {
        QProcess info;
        info.setProcessEnvironment(environment());
        info.start(QStringLiteral("pactl"), {QStringLiteral("info")});
        if (info.waitForFinished(3000) && info.exitStatus() == QProcess::NormalExit && info.exitCode() == 0) {
            qputenv("PULSE_SERVER", m_server.toUtf8());
            return true;
        }
        if (m_daemon->state() == QProcess::NotRunning)
            break;
        QThread::msleep(20);
    }
    m_error = QStringLiteral("pulseaudio does not answer (see %1/pa.log)").arg(d);
    return false;
}

void PulseDaemon::stop()
{
    endProcess(m_capture, SIGINT);
    endProcess(m_busy, SIGTERM);
    endProcess(m_daemon, SIGTERM);
}

bool PulseDaemon::startCapture(const QString &wavFile)
{
    endProcess(m_capture, SIGINT);
    m_capture = std::make_unique<QProcess>();
    m_capture->setProcessEnvironment(environment());
    m_capture->setStandardOutputFile(QProcess::nullDevice());
    m_capture->setStandardErrorFile(QProcess::nullDevice());
    m_capture->start(QStringLiteral("parecord"),
                     {QStringLiteral("-d"), QStringLiteral("nullsink.monitor"), QStringLiteral("--latency-msec=20"),
                      QStringLiteral("--rate=44100"), QStringLiteral("--channels=2"), QStringLiteral("--format=s16le"),
                      QStringLiteral("--file-format=wav"), wavFile});
    if (!m_capture->waitForStarted(5000))
        return false;
    QThread::msleep(150); // parecord connects asynchronously
    return m_capture->state() == QProcess::Running;
}

void PulseDaemon::stopCapture()
{
    endProcess(m_capture, SIGINT);
}

bool PulseDaemon::keepSinkBusy()
{
    if (m_busy)
        return true;
    m_busy = std::make_unique<QProcess>();
    m_busy->setProcessEnvironment(environment());
    m_busy->setStandardInputFile(QStringLiteral("/dev/zero"));
    m_busy->setStandardOutputFile(QProcess::nullDevice());
    m_busy->setStandardErrorFile(QProcess::nullDevice());
    m_busy->start(QStringLiteral("pacat"), {QStringLiteral("--raw"), QStringLiteral("--latency-msec=20")});
    return m_busy->waitForStarted(5000);
}
