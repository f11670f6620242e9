/*
 * Exposes the player to desktops through the MPRIS interfaces on D-Bus. The constructor attaches
 * the root and player adaptors to this object; publish() exports it at kObjectPath and then asks
 * the bus for the player name, and update() compares each new state with the last one and sends
 * PropertiesChanged for just the parts that changed. The destructor undoes the export and hands
 * the bus name back.
 */
#include "desktop/mpris.h"

#include "desktop/mpris_adaptors.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>

#include <unistd.h>

namespace {

const QString kNoTrack = QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack");
const QString kTrackPrefix = QStringLiteral("/io/github/qtavora/QTavora/track/");

// Answers of org.freedesktop.DBus.RequestName.
constexpr uint kNameFlagDoNotQueue = 4;
// A reply of 1 means the name is now ours and 4 that it was ours already; otherwise someone else
// holds it, since the do-not-queue flag keeps the request out of the waiting line.
constexpr uint kNamePrimaryOwner = 1;
constexpr uint kNameAlreadyOwner = 4;

} // namespace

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
    // m_busName is set only after a successful request; the release is sent without waiting for
    // its reply.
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
        // Registered once; a later publish() only asks for the name again.
        m_registered = m_bus.registerObject(QString::fromLatin1(kObjectPath), this, QDBusConnection::ExportAdaptors);
        if (!m_registered) {
            if (done)
                done({}, QStringLiteral("the object path is taken: %1").arg(QLatin1String(kObjectPath)));
            return;
        }
    }
    // done gets the name won or an error text, with the other argument empty.
    requestName(QStringLiteral("org.mpris.MediaPlayer2.") + m_name, true, std::move(done));
}

void TMprisService::requestName(const QString &busName, bool fallbackLeft,
                                std::function<void(const QString &, const QString &)> done)
{
    QDBusMessage request =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("RequestName"));
    request << busName << kNameFlagDoNotQueue;
    // The watcher is a child of this and deletes itself once the reply is in.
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
                // When the plain name is taken, one more try adds the process id, e.g. a name of
                // QTavora with pid 1234 tries org.mpris.MediaPlayer2.QTavora.instance1234; that
                // try has no fallback left.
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
    // Stopped, and any value outside the enum, reads as Stopped.
    return QStringLiteral("Stopped");
}

QString TMprisService::playbackStatus() const
{
    return statusText(m_state.status);
}

QVariantMap TMprisService::metadata() const
{
    QVariantMap m;
    // With neither title nor station only the NoTrack id is sent, which keeps the required track
    // id present.
    if (m_state.title.isEmpty() && m_state.station.isEmpty()) {
        m.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(kNoTrack)));
        return m;
    }
    // The track id embeds m_track, and the station stands for both artist and album; the title
    // goes in even when empty.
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
    // A change of title or station counts as a new track and gets a new id; an art-only change
    // resends Metadata under the same id.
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
    // Nothing goes out before the object is registered, or when nothing changed.
    if (changed.isEmpty() || !m_registered)
        return;
    QDBusMessage signal =
        QDBusMessage::createSignal(QString::fromLatin1(kObjectPath), QStringLiteral("org.freedesktop.DBus.Properties"),
                                   QStringLiteral("PropertiesChanged"));
    // PropertiesChanged carries the interface name, the changed values and an empty list of
    // invalidated properties.
    signal << QString::fromLatin1(kPlayerInterface) << changed << QStringList();
    m_bus.send(signal);
}
