#pragma once
// The main window on the session bus: the media-player service (media keys,
// desktop widgets) and a desktop notification for each new title while the
// window is in the tray or minimised. Without a session bus the window runs
// as before; one log line says so.
//
// The service's commands take the same paths as the window's buttons, the
// tray's "show" and "Beenden"; they run queued, after the bus has its answer,
// inside the error guard. What the service reports is sampled from the
// window twice a second and whenever the volume bar moves; only changes go
// out on the bus.
//
// Threads: GUI thread only. Nothing here waits for the bus except the
// connect at start, which is local.

#include "desktop/mpris.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QTimer>

class TDesktopNotifier;
class TForm1;

class TDesktopIntegration : public QObject
{
public:
    // A child of form; start() connects.
    explicit TDesktopIntegration(TForm1 &form);
    ~TDesktopIntegration() override;
    TDesktopIntegration(const TDesktopIntegration &) = delete;
    TDesktopIntegration &operator=(const TDesktopIntegration &) = delete;

    // Connects to the session bus, publishes the media-player service and
    // starts sampling. Logs one line when there is no bus.
    void start();
    // Samples the window now and reports what changed.
    void refresh();

private:
    // onAir, when given, receives the now-playing title alone (empty while
    // there is none or nothing plays).
    TMprisState sample(QString *onAir) const;
    QString logoUrl(const QString &uuid) const;
    // Runs a window command after the bus call has returned, guarded.
    void later(void (TForm1::*handler)());
    void setVolume(double volume);
    bool windowHidden() const;

    TForm1 &m_form;
    QDBusConnection m_bus;
    // Owned; deleted before the connection is let go.
    TMprisService *m_mpris = nullptr;
    TDesktopNotifier *m_notifier = nullptr;
    QTimer m_poll;
    QString m_lastTitle; // the last now-playing title seen, shown or not
};
