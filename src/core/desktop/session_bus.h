#pragma once
// The session bus that the media-player service and the notifications use.
// Without one the program runs as before: the caller logs why and goes on.

#include <QDBusConnection>
#include <QString>

// Connects to the session bus at address, or to the user's own session bus
// when address is empty. The result may be disconnected; error then says why.
// Blocks for the local connect and the bus's greeting only.
QDBusConnection connectSessionBus(const QString &address, QString *error);

// Ends a connection that connectSessionBus opened to an address of its own;
// the user's shared session bus stays as it is.
void releaseSessionBus(const QDBusConnection &bus);
