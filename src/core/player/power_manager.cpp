/*
 * Sends power and session requests to systemd-logind over D-Bus as blocking method calls with the
 * configured time-out. request clears the last error, checks the bus, then picks a Manager method
 * by type; logoff instead looks up the session that owns this process and asks it to terminate.
 * Every refusal stores the D-Bus error name and message in m_lastError.
 */
#include "player/power_manager.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>

#include <unistd.h>

namespace {
const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/login1");
const QString kManagerIface = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSessionIface = QStringLiteral("org.freedesktop.login1.Session");
} // namespace

TLogindPowerManager::TLogindPowerManager(QDBusConnection bus, int timeoutMs)
    : m_bus(std::move(bus)), m_timeoutMs(timeoutMs)
{
}

bool TLogindPowerManager::callManager(const QString &method, const QVariantList &args)
{
    QDBusMessage msg = QDBusMessage::createMethodCall(kService, kManagerPath, kManagerIface, method);
    msg.setArguments(args);
    // A blocking call: when no answer comes within m_timeoutMs the reply is an error message, so
    // the GUI thread waits at most that long.
    const QDBusMessage reply = m_bus.call(msg, QDBus::Block, m_timeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        m_lastError = reply.errorName() + QStringLiteral(": ") + reply.errorMessage();
        return false;
    }
    return true;
}

bool TLogindPowerManager::terminateOwnSession()
{
    QDBusMessage find =
        QDBusMessage::createMethodCall(kService, kManagerPath, kManagerIface, QStringLiteral("GetSessionByPID"));
    // The session path is looked up from this process id, since Terminate is a method of the
    // Session object, not of the Manager.
    find.setArguments({QVariant::fromValue(quint32(::getpid()))});
    const QDBusReply<QDBusObjectPath> path = m_bus.call(find, QDBus::Block, m_timeoutMs);
    if (!path.isValid()) {
        m_lastError = path.error().name() + QStringLiteral(": ") + path.error().message();
        return false;
    }
    QDBusMessage term =
        QDBusMessage::createMethodCall(kService, path.value().path(), kSessionIface, QStringLiteral("Terminate"));
    const QDBusMessage reply = m_bus.call(term, QDBus::Block, m_timeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        m_lastError = reply.errorName() + QStringLiteral(": ") + reply.errorMessage();
        return false;
    }
    return true;
}

bool TLogindPowerManager::request(TShutdownWindowsType type)
{
    m_lastError.clear();
    if (!m_bus.isConnected()) {
        m_lastError = QStringLiteral("D-Bus nicht verbunden");
        return false;
    }
    // Halt, PowerOff, Reboot and Suspend each take one boolean, the interactive flag, which is
    // false here.
    const QVariantList notInteractive{QVariant(false)};
    switch (type) {
    case swtShutdown:
        return callManager(QStringLiteral("Halt"), notInteractive);
    case swtShutdownPowerOff:
        return callManager(QStringLiteral("PowerOff"), notInteractive);
    case swtRestart:
        return callManager(QStringLiteral("Reboot"), notInteractive);
    case swtLogoff:
        return terminateOwnSession();
    case swtSuspend:
        return callManager(QStringLiteral("Suspend"), notInteractive);
    }
    // Reached only for a value outside the enum, such as a cast integer.
    m_lastError = QStringLiteral("unbekannte Anforderung");
    return false;
}

bool ShutdownWindows(TShutdownWindowsType aType, TPowerManager *powerManager)
{
    return powerManager && powerManager->request(aType);
}
