/*
 * Exports the service on the bus as two Qt adaptors, one per interface. Each adaptor keeps a
 * pointer to the service, which is also its QObject parent. It reads every property from the
 * service when the bus asks and turns each bus method into a call of the matching Controls
 * callback. Properties are computed at each read, so nothing here is cached.
 */
#pragma once
// The two interfaces of the media-player service as Qt exports them; the
// service (mpris.h) owns one of each. Private to the service.

#include "desktop/app_id.h"
#include "desktop/mpris.h"

#include <QDBusAbstractAdaptor>
#include <QDBusObjectPath>
#include <QStringList>

#include <cmath>

namespace mpris_detail {
// Runs f only when it holds a target, because calling an empty std::function throws; a command the
// window left out makes its bus method do nothing.
inline void call(const std::function<void()> &f)
{
    if (f)
        f();
}
} // namespace mpris_detail

// org.mpris.MediaPlayer2: who we are, raise and quit.
class TMprisRootAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ canQuit)
    Q_PROPERTY(bool CanRaise READ canRaise)
    Q_PROPERTY(bool HasTrackList READ hasTrackList)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QString DesktopEntry READ desktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ supportedUriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ supportedMimeTypes)

public:
    // The service is the parent, so Qt exports these slots and properties on the service's object
    // and destroys the adaptor with it; m_service stays valid for the adaptor's whole life.
    explicit TMprisRootAdaptor(TMprisService *service) : QDBusAbstractAdaptor(service), m_service(service) {}

    bool canQuit() const { return true; }
    bool canRaise() const { return true; }
    bool hasTrackList() const { return false; }
    QString identity() const { return QStringLiteral("Q-Tavora"); }
    // The same id the notifier puts in its desktop-entry hint.
    QString desktopEntry() const { return QString::fromLatin1(kAppId); }
    QStringList supportedUriSchemes() const { return {}; }
    QStringList supportedMimeTypes() const { return {}; }

public slots:
    void Raise() { mpris_detail::call(m_service->controls().raise); }
    void Quit() { mpris_detail::call(m_service->controls().quit); }

private:
    TMprisService *m_service;
};

// org.mpris.MediaPlayer2.Player: a live stream, so no seeking and no
// next or previous track.
class TMprisPlayerAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(double Rate READ rate)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(double Volume READ volume WRITE setVolume)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(double MinimumRate READ rate)
    Q_PROPERTY(double MaximumRate READ rate)
    Q_PROPERTY(bool CanGoNext READ no)
    Q_PROPERTY(bool CanGoPrevious READ no)
    Q_PROPERTY(bool CanPlay READ yes)
    Q_PROPERTY(bool CanPause READ yes)
    Q_PROPERTY(bool CanSeek READ no)
    Q_PROPERTY(bool CanControl READ yes)

public:
    explicit TMprisPlayerAdaptor(TMprisService *service) : QDBusAbstractAdaptor(service), m_service(service) {}

    QString playbackStatus() const { return m_service->playbackStatus(); }
    // Also read for MinimumRate and MaximumRate, so the only rate offered is 1.
    double rate() const { return 1.0; }
    QVariantMap metadata() const { return m_service->metadata(); }
    double volume() const { return m_service->state().volume; }
    void setVolume(double v)
    {
        // Out of range is clamped, as the media-player rules ask; NaN says nothing.
        if (std::isnan(v) || !m_service->controls().setVolume)
            return;
        // For example 1.3 becomes 1.0, -0.2 becomes 0.0 and 0.4 is passed on as it is.
        m_service->controls().setVolume(v < 0 ? 0.0 : (v > 1 ? 1.0 : v));
    }
    // A live stream has no position; with CanSeek false, Seek and SetPosition below do nothing.
    qlonglong position() const { return 0; }
    bool yes() const { return true; }
    bool no() const { return false; }

public slots:
    void Next() {}
    void Previous() {}
    void Pause() { mpris_detail::call(m_service->controls().pause); }
    void PlayPause() { mpris_detail::call(m_service->controls().playPause); }
    void Stop() { mpris_detail::call(m_service->controls().stop); }
    void Play() { mpris_detail::call(m_service->controls().play); }
    void Seek(qlonglong Offset) { Q_UNUSED(Offset); }
    void SetPosition(const QDBusObjectPath &TrackId, qlonglong Position)
    {
        Q_UNUSED(TrackId);
        Q_UNUSED(Position);
    }
    void OpenUri(const QString &Uri) { Q_UNUSED(Uri); }

signals:
    // Declared so that the exported interface lists the signal.
    void Seeked(qlonglong Position);

private:
    TMprisService *m_service;
};
