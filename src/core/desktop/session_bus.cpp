#include "desktop/session_bus.h"

#include <QDBusError>

#include <atomic>

namespace {
const QString kOwnPrefix = QStringLiteral("qtavora-session-");
} // namespace

QDBusConnection connectSessionBus(const QString &address, QString *error)
{
    // Each connection to an address gets a name of its own: Qt hands out an
    // existing connection by name, even a failed one.
    static std::atomic<int> serial{0};
    QDBusConnection bus = address.isEmpty()
                              ? QDBusConnection::sessionBus()
                              : QDBusConnection::connectToBus(address, kOwnPrefix + QString::number(++serial));
    if (!bus.isConnected()) {
        if (error) {
            const QDBusError e = bus.lastError();
            *error = e.isValid() ? e.name() + QStringLiteral(": ") + e.message() : QStringLiteral("not connected");
        }
        releaseSessionBus(bus);
    }
    return bus;
}

void releaseSessionBus(const QDBusConnection &bus)
{
    if (bus.name().startsWith(kOwnPrefix))
        QDBusConnection::disconnectFromBus(bus.name());
}
