/*
 * Runs dbus-daemon as a child process with a generated configuration that listens on a Unix socket
 * inside the object's temporary folder, then hands out client connections to that address. start()
 * writes the configuration, launches the daemon and polls for the socket file. connect() records
 * each connection name so the destructor can drop them before it ends the daemon.
 */
#include "support/private_bus.h"

#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <csignal>

PrivateBus::~PrivateBus()
{
    // Qt keeps named connections registered until they are disconnected, so they are removed
    // first; the daemon then gets SIGTERM and three seconds before end() kills it.
    for (const QString &name : m_connections)
        QDBusConnection::disconnectFromBus(name);
    if (m_daemon.running())
        m_daemon.end(SIGTERM, 3000);
}

bool PrivateBus::available()
{
    return !QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty();
}

bool PrivateBus::start()
{
    if (!available()) {
        m_error = QStringLiteral("dbus-daemon is not installed");
        return false;
    }
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    // The socket file doubles as the readiness sign, because the daemon creates it only once it
    // listens.
    const QString socket = m_dir.path() + QStringLiteral("/bus");
    m_address = QStringLiteral("unix:path=") + socket;
    QFile conf(m_dir.path() + QStringLiteral("/bus.conf"));
    if (!conf.open(QIODevice::WriteOnly)) {
        m_error = QStringLiteral("cannot write ") + conf.fileName();
        return false;
    }
    conf.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                              "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">"
                              "<busconfig><type>session</type><listen>%1</listen><auth>EXTERNAL</auth>"
                              "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                              "<allow eavesdrop=\"true\"/><allow own=\"*\"/>"
                              "</policy></busconfig>")
                   .arg(m_address)
                   .toUtf8());
    conf.close();
    if (!m_daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--nofork"), "--config-file=" + conf.fileName()},
                        {})) {
        m_error = QStringLiteral("dbus-daemon did not start");
        return false;
    }
    // Polls up to 500 times at 10 ms, about five seconds. With --nofork the spawn returns before
    // the daemon is ready.
    for (int i = 0; i < 500 && !QFile::exists(socket); ++i)
        QThread::msleep(10);
    if (!QFile::exists(socket)) {
        m_error = QStringLiteral("the private bus did not come up");
        return false;
    }
    return true;
}

QDBusConnection PrivateBus::connect(const QString &name)
{
    // The name is recorded even if connectToBus fails, so the destructor also disconnects names
    // whose connection never came up.
    m_connections << name;
    return QDBusConnection::connectToBus(m_address, name);
}
