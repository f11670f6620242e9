#include "desktop/mpris.h"

#include "desktop/app_id.h"

#include <QDBusAbstractAdaptor>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>

#include <cmath>

#include <unistd.h>

namespace {

const QString kNoTrack = QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack");
const QString kTrackPrefix = QStringLiteral("/io/github/qtavora/QTavora/track/");

// Answers of org.freedesktop.DBus.RequestName.
constexpr uint kNameFlagDoNotQueue = 4;
constexpr uint kNamePrimaryOwner = 1;
constexpr uint kNameAlreadyOwner = 4;

void call(const std::function<void()> &f)
{
    if (f)
        f();
}

} // namespace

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
    explicit TMprisRootAdaptor(TMprisService *service) : QDBusAbstractAdaptor(service), m_service(service) {}

    bool canQuit() const { return true; }
    bool canRaise() const { return true; }
    bool hasTrackList() const { return false; }
    QString identity() const { return QStringLiteral("Q-Tavora"); }
    QString desktopEntry() const { return QString::fromLatin1(kAppId); }
    QStringList supportedUriSchemes() const { return {}; }
    QStringList supportedMimeTypes() const { return {}; }

public slots:
    void Raise() { call(m_service->controls().raise); }
    void Quit() { call(m_service->controls().quit); }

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
    double rate() const { return 1.0; }
    QVariantMap metadata() const { return m_service->metadata(); }
    double volume() const { return m_service->state().volume; }
    void setVolume(double v)
    {
        // Out of range is clamped, as the media-player rules ask; NaN says nothing.
        if (std::isnan(v) || !m_service->controls().setVolume)
            return;
        m_service->controls().setVolume(v < 0 ? 0.0 : (v > 1 ? 1.0 : v));
    }
    qlonglong position() const { return 0; }
    bool yes() const { return true; }
    bool no() const { return false; }

public slots:
    void Next() {}
    void Previous() {}
    void Pause() { call(m_service->controls().pause); }
    void PlayPause() { call(m_service->controls().playPause); }
    void Stop() { call(m_service->controls().stop); }
    void Play() { call(m_service->controls().play); }
    void Seek(qlonglong Offset) { Q_UNUSED(Offset); }
    void SetPosition(const QDBusObjectPath &TrackId, qlonglong Position)
    {
        Q_UNUSED(TrackId);
        Q_UNUSED(Position);
    }
    void OpenUri(const QString &Uri) { Q_UNUSED(Uri); }

signals:
    void Seeked(qlonglong Position);

private:
    TMprisService *m_service;
};

TMprisService::TMprisService(QDBusConnection bus, QString name, Controls controls, QObject *parent)
    : QObject(parent), m_bus(std::move(bus)), m_name(std::move(name)), m_controls(std::move(controls))
{
    new TMprisRootAdaptor(this);
    new TMprisPlayerAdaptor(this);
}

TMprisService::~TMprisService()
{
    if (m_registered)
        m_bus.unregisterObject(QString::fromLatin1(kObjectPath));
    if (!m_busName.isEmpty() && m_bus.isConnected()) {
        QDBusMessage release = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ReleaseName"));
        release << m_busName;
        m_bus.send(release);
    }
}

void TMprisService::publish(std::function<void(const QString &, const QString &)> done)
{
    if (!m_registered) {
        m_registered = m_bus.registerObject(QString::fromLatin1(kObjectPath), this, QDBusConnection::ExportAdaptors);
        if (!m_registered) {
            if (done)
                done({}, QStringLiteral("the object path is taken: %1").arg(QLatin1String(kObjectPath)));
            return;
        }
    }
    requestName(QStringLiteral("org.mpris.MediaPlayer2.") + m_name, true, std::move(done));
}

void TMprisService::requestName(const QString &busName, bool fallbackLeft,
                                std::function<void(const QString &, const QString &)> done)
{
    QDBusMessage request =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("RequestName"));
    request << busName << kNameFlagDoNotQueue;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(request), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, busName, fallbackLeft, done = std::move(done)](QDBusPendingCallWatcher *w) {
                w->deleteLater();
                const QDBusPendingReply<uint> reply = *w;
                if (reply.isError()) {
                    if (done)
                        done({}, reply.error().name() + QStringLiteral(": ") + reply.error().message());
                    return;
                }
                if (reply.value() == kNamePrimaryOwner || reply.value() == kNameAlreadyOwner) {
                    m_busName = busName;
                    if (done)
                        done(busName, {});
                    return;
                }
                if (fallbackLeft) {
                    requestName(busName + QStringLiteral(".instance") + QString::number(::getpid()), false, done);
                    return;
                }
                if (done)
                    done({}, QStringLiteral("the name is taken: ") + busName);
            });
}

QString TMprisService::statusText(TMprisState::Status status)
{
    switch (status) {
    case TMprisState::Status::Playing:
        return QStringLiteral("Playing");
    case TMprisState::Status::Paused:
        return QStringLiteral("Paused");
    case TMprisState::Status::Stopped:
        break;
    }
    return QStringLiteral("Stopped");
}

QString TMprisService::playbackStatus() const
{
    return statusText(m_state.status);
}

QVariantMap TMprisService::metadata() const
{
    QVariantMap m;
    if (m_state.title.isEmpty() && m_state.station.isEmpty()) {
        m.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(kNoTrack)));
        return m;
    }
    m.insert(QStringLiteral("mpris:trackid"),
             QVariant::fromValue(QDBusObjectPath(kTrackPrefix + QString::number(m_track))));
    m.insert(QStringLiteral("xesam:title"), m_state.title);
    if (!m_state.station.isEmpty()) {
        m.insert(QStringLiteral("xesam:artist"), QStringList{m_state.station});
        m.insert(QStringLiteral("xesam:album"), m_state.station);
    }
    if (!m_state.artUrl.isEmpty())
        m.insert(QStringLiteral("mpris:artUrl"), m_state.artUrl);
    return m;
}

void TMprisService::update(const TMprisState &state)
{
    if (state == m_state)
        return;
    const TMprisState old = m_state;
    m_state = state;
    if (state.title != old.title || state.station != old.station)
        ++m_track;
    QVariantMap changed;
    if (state.status != old.status)
        changed.insert(QStringLiteral("PlaybackStatus"), playbackStatus());
    if (state.title != old.title || state.station != old.station || state.artUrl != old.artUrl)
        changed.insert(QStringLiteral("Metadata"), metadata());
    if (state.volume != old.volume)
        changed.insert(QStringLiteral("Volume"), state.volume);
    announce(changed);
}

void TMprisService::announce(const QVariantMap &changed)
{
    if (changed.isEmpty() || !m_registered)
        return;
    QDBusMessage signal =
        QDBusMessage::createSignal(QString::fromLatin1(kObjectPath), QStringLiteral("org.freedesktop.DBus.Properties"),
                                   QStringLiteral("PropertiesChanged"));
    signal << QString::fromLatin1(kPlayerInterface) << changed << QStringList();
    m_bus.send(signal);
}

#include "mpris.moc"
