#pragma once
// A private D-Bus daemon for one test, so that no test reaches the user's
// session or system bus. It listens on a socket in a temporary folder and
// lets every client own any name and call anything.
//
//   PrivateBus bus;
//   if (!bus.start()) GTEST_SKIP() << bus.error().toStdString();
//   env.sessionBusAddress = bus.address();
//   QDBusConnection c = bus.connect("client");   // ended by the destructor
//
// Not thread-safe: use it from the test's thread.

#include "support/spawn.h"

#include <QDBusConnection>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class PrivateBus
{
public:
    PrivateBus() = default;
    ~PrivateBus();
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    static bool available(); // the dbus-daemon program is installed

    bool start();
    QString address() const { return m_address; } // "unix:path=/tmp/.../bus"
    QString error() const { return m_error; }
    // A named client connection of the test's own; disconnected by the destructor.
    QDBusConnection connect(const QString &name);

private:
    QTemporaryDir m_dir;
    ChildProcess m_daemon; // not QProcess: see spawn.h
    QString m_address;
    QString m_error;
    QStringList m_connections;
};
