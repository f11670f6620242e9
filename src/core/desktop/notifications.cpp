#include "desktop/notifications.h"

#include "desktop/app_id.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

QDBusMessage notificationsCall(const QString &method)
{
    return QDBusMessage::createMethodCall(kService, kPath, kService, method);
}

} // namespace

TDesktopNotifier::TDesktopNotifier(QDBusConnection bus, LogFn log, QObject *parent)
    : QObject(parent), m_bus(std::move(bus)), m_log(std::move(log))
{
    // Whether the body is read as markup decides how it is escaped. A
    // notification sent before the answer is escaped all the same.
    auto *watcher =
        new QDBusPendingCallWatcher(m_bus.asyncCall(notificationsCall(QStringLiteral("GetCapabilities"))), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<QStringList> reply = *w;
        if (!reply.isError())
            m_bodyMarkup = reply.value().contains(QStringLiteral("body-markup"));
    });
}

QString TDesktopNotifier::bodyText(const QString &plain, bool serviceReadsMarkup)
{
    return serviceReadsMarkup ? plain.toHtmlEscaped() : plain;
}

void TDesktopNotifier::show(const QString &summary, const QString &body, const QString &iconUrl)
{
    const Pending n{summary, body, iconUrl};
    if (m_inFlight) {
        // Sent once the one on its way has its id, so that it replaces it.
        m_waiting = n;
        m_haveWaiting = true;
        return;
    }
    send(n);
}

void TDesktopNotifier::send(const Pending &n)
{
    QDBusMessage msg = notificationsCall(QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QString::fromLatin1(kAppId));
    if (!n.iconUrl.isEmpty())
        hints.insert(QStringLiteral("image-path"), n.iconUrl);
    // The summary is plain text by definition; the body may be read as markup.
    // The station's logo, else the program's own icon by name.
    const QString icon = n.iconUrl.isEmpty() ? QString::fromLatin1(kAppId) : n.iconUrl;
    msg << QStringLiteral("Q-Tavora") << m_lastId << icon << n.summary << bodyText(n.body, m_bodyMarkup)
        << QStringList() << hints << int(-1);
    m_inFlight = true;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(msg), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        m_inFlight = false;
        const QDBusPendingReply<uint> reply = *w;
        if (reply.isError())
            failed(reply.error().name() + QStringLiteral(": ") + reply.error().message());
        else
            m_lastId = reply.value();
        if (m_haveWaiting) {
            m_haveWaiting = false;
            send(m_waiting);
        }
    });
}

void TDesktopNotifier::failed(const QString &what)
{
    // Without a notification service every title would fail the same way:
    // one line says it.
    if (what == m_lastFailure)
        return;
    m_lastFailure = what;
    if (m_log)
        m_log(QStringLiteral("Desktop notification not shown: ") + what);
}
