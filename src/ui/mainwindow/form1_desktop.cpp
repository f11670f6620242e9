// The window's side of the session bus (desktop_integration.h): what the
// media-player service reports, what its commands do, and when a new title
// becomes a desktop notification.

#include "mainwindow/desktop_integration.h"

#include "audio/bass.h"
#include "common/guard.h"
#include "desktop/app_id.h"
#include "desktop/notifications.h"
#include "desktop/session_bus.h"
#include "icons/u_iconcache.h"
#include "mainwindow/form1.h"
#include "player/now_playing.h"

#include <QFileInfo>
#include <QLabel>
#include <QSlider>
#include <QUrl>

#include <cmath>

namespace {
constexpr int kPollMs = 500;
constexpr int kLogoSide = 168; // the size the station logo is cached at
} // namespace

void TForm1::startDesktopServices()
{
    m_desktop = new TDesktopIntegration(*this);
    m_desktop->start();
}

TDesktopIntegration::TDesktopIntegration(TForm1 &form) : QObject(&form), m_form(form), m_bus(QString())
{
    m_poll.setInterval(kPollMs);
    connect(&m_poll, &QTimer::timeout, this, [this] { guarded(&m_form, [this] { refresh(); }); });
}

TDesktopIntegration::~TDesktopIntegration()
{
    m_poll.stop();
    delete m_mpris;
    delete m_notifier;
    releaseSessionBus(m_bus);
}

void TDesktopIntegration::start()
{
    QString error;
    m_bus = connectSessionBus(m_form.environment().sessionBusAddress, &error);
    if (!m_bus.isConnected()) {
        m_form.Log(
            QStringLiteral("No session bus, so no media-player service and no desktop notifications (%1)").arg(error));
        return;
    }
    TMprisService::Controls c;
    c.raise = [this] { later(&TForm1::mi_showClick); };
    c.quit = [this] { later(&TForm1::Beenden1Click); };
    // The state is sampled afresh, so that a key pressed right after a
    // button acts on what the window shows now.
    c.playPause = [this] {
        refresh();
        later(m_mpris->state().status == TMprisState::Status::Playing ? &TForm1::spdbtn_pauseClick
                                                                      : &TForm1::spdbtn_playClick);
    };
    c.play = [this] {
        // Play while playing changes nothing; the play button would open the
        // selected station again.
        refresh();
        if (m_mpris->state().status != TMprisState::Status::Playing)
            later(&TForm1::spdbtn_playClick);
    };
    c.pause = [this] {
        // The pause button toggles; Pause only ever pauses.
        refresh();
        if (m_mpris->state().status == TMprisState::Status::Playing)
            later(&TForm1::spdbtn_pauseClick);
    };
    c.stop = [this] { later(&TForm1::spdbtn_stopClick); };
    c.setVolume = [this](double v) { setVolume(v); };
    m_mpris = new TMprisService(m_bus, QString::fromLatin1(kMprisName), std::move(c));
    m_mpris->update(sample(nullptr));
    QPointer<TForm1> form(&m_form);
    m_mpris->publish([form](const QString &busName, const QString &err) {
        if (!form)
            return;
        if (busName.isEmpty())
            form->Log(QStringLiteral("Media-player service not published: ") + err);
        else
            form->Log(QStringLiteral("Media-player service on the session bus as ") + busName);
    });
    m_notifier = new TDesktopNotifier(m_bus, m_form.logFn());
    connect(m_form.tr_vol, &QSlider::valueChanged, this, [this] { guarded(&m_form, [this] { refresh(); }); });
    m_poll.start();
}

void TDesktopIntegration::later(void (TForm1::*handler)())
{
    // Plain pointers in the closures: the queued call is dropped with this
    // object, which the window outlives.
    TForm1 *form = &m_form;
    TDesktopIntegration *self = this;
    QTimer::singleShot(0, this, [form, self, handler] {
        guarded(form, [form, self, handler] {
            if (form->FShuttingDown)
                return;
            (form->*handler)();
            self->refresh();
        });
    });
}

void TDesktopIntegration::setVolume(double volume)
{
    // 1.0 is the top of the bar, the loudest position.
    QSlider *bar = m_form.tr_vol;
    const int span = bar->maximum() - bar->minimum();
    bar->setValue(bar->minimum() + int(std::lround((1.0 - volume) * span)));
    refresh();
}

bool TDesktopIntegration::windowHidden() const
{
    return !m_form.isVisible() || m_form.isMinimized();
}

QString TDesktopIntegration::logoUrl(const QString &uuid) const
{
    const std::shared_ptr<TIconCache> cache = m_form.favicons().cache();
    if (!cache || !TIconCache::isUsableUUID(uuid))
        return {};
    const QString path = cache->FileNameFromUUID(uuid, kLogoSide, kLogoSide);
    return QFileInfo::exists(path) ? QUrl::fromLocalFile(path).toString() : QString();
}

TMprisState TDesktopIntegration::sample(QString *onAir) const
{
    TMprisState s;
    TPlayback &playback = m_form.playback();
    const quint32 mixer = playback.mixerStream();
    const quint32 source = playback.sourceStream();
    if (mixer != 0 && source != 0 && BASS_ChannelIsActive(source) != BASS_ACTIVE_STOPPED) {
        switch (BASS_ChannelIsActive(mixer)) {
        case BASS_ACTIVE_PLAYING:
        case BASS_ACTIVE_STALLED:
            s.status = TMprisState::Status::Playing;
            break;
        case BASS_ACTIVE_PAUSED:
        case BASS_ACTIVE_PAUSED_DEVICE:
            s.status = TMprisState::Status::Paused;
            break;
        default:
            break;
        }
    }
    s.station = m_form.lbl_StationName->text().trimmed();
    if (s.status != TMprisState::Status::Stopped)
        s.title = displayStreamTitle(playback.GetStreamTitle());
    if (onAir)
        *onAir = s.title;
    if (s.title.isEmpty())
        s.title = s.station;
    if (!s.station.isEmpty())
        s.artUrl = logoUrl(playback.currentStationUUID().trimmed());
    const QSlider *bar = m_form.tr_vol;
    const int span = bar->maximum() - bar->minimum();
    s.volume = span > 0 ? 1.0 - double(bar->value() - bar->minimum()) / span : 0.0;
    return s;
}

void TDesktopIntegration::refresh()
{
    if (!m_mpris)
        return;
    QString onAir;
    const TMprisState s = sample(&onAir);
    m_mpris->update(s);
    // Sampling twice a second is only needed while a station plays or opens;
    // a stopped player changes only by a command, the volume bar or a new
    // station, which sample at once, and the window's one-second tick
    // samples too (and starts the polling again).
    if (s.status == TMprisState::Status::Stopped)
        m_poll.stop();
    else if (!m_poll.isActive() && !m_form.FShuttingDown)
        m_poll.start();
    if (onAir == m_lastTitle)
        return;
    m_lastTitle = onAir;
    if (!onAir.isEmpty() && windowHidden() && m_notifier)
        m_notifier->show(onAir, s.station, s.artUrl);
}
