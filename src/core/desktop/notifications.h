#pragma once
// Desktop notifications (org.freedesktop.Notifications on the session bus).
// Each new notification replaces the one shown before, so a desktop keeps at
// most one of ours on screen.
//
// Threads: the thread that made the object (the GUI thread). Every call to
// the bus is asynchronous; replies come back on that thread. While one
// notification is on its way, a newer one waits for its id and then
// replaces it; only the newest waiting one is kept.

#include "log/log.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

class TDesktopNotifier : public QObject
{
    Q_OBJECT

public:
    // bus must be connected. log receives one line per kind of failure.
    TDesktopNotifier(QDBusConnection bus, LogFn log, QObject *parent = nullptr);

    // summary and body are plain text; iconUrl is a file:// URL or empty.
    void show(const QString &summary, const QString &body, const QString &iconUrl);

    // The id the service gave the last notification; 0 before the first.
    uint lastId() const { return m_lastId; }

    // Escapes &, < and > when the service reads markup in the body.
    static QString bodyText(const QString &plain, bool serviceReadsMarkup);

private:
    struct Pending
    {
        QString summary;
        QString body;
        QString iconUrl;
    };
    void send(const Pending &n);
    void failed(const QString &what);

    QDBusConnection m_bus;
    LogFn m_log;
    uint m_lastId = 0;
    bool m_inFlight = false;
    bool m_haveWaiting = false;
    Pending m_waiting;
    bool m_bodyMarkup = true; // until the service says otherwise: escaping is the safe side
    QString m_lastFailure;
};
