#pragma once
// Requests to end the session or to stop the computer, behind an interface so
// that tests can hand in a fake: no test may reach the real system.
//
// The logind implementation is used from the GUI thread only; it makes one
// short blocking D-Bus call per request.

#include <QDBusConnection>
#include <QString>

// Argument of ShutdownWindows; the first four keep their historic numbers.
enum TShutdownWindowsType {
    swtShutdown = 0,         // stop the system without powering off (halt)
    swtShutdownPowerOff = 1, // stop and power off
    swtRestart = 2,
    swtLogoff = 3, // end the user's session
    swtSuspend = 4,
};

class TPowerManager
{
public:
    virtual ~TPowerManager() = default;
    // True if the system accepted the request.
    virtual bool request(TShutdownWindowsType type) = 0;
};

// systemd-logind over D-Bus (org.freedesktop.login1). Requests are not
// interactive: an unattended timer must not wait for a password prompt, so a
// request that needs authorisation is refused and reported as false.
class TLogindPowerManager : public TPowerManager
{
public:
    // bus: where logind lives; the system bus unless a test passes its own.
    explicit TLogindPowerManager(QDBusConnection bus = QDBusConnection::systemBus(), int timeoutMs = 10000);
    bool request(TShutdownWindowsType type) override;
    // The reason of the last refusal, for the log; empty after success.
    QString lastError() const { return m_lastError; }

private:
    bool callManager(const QString &method, const QVariantList &args);
    bool terminateOwnSession();

    QDBusConnection m_bus;
    int m_timeoutMs;
    QString m_lastError;
};

// Asks the power manager to carry out aType; false when there is none or it
// refused.
bool ShutdownWindows(TShutdownWindowsType aType, TPowerManager *powerManager);
