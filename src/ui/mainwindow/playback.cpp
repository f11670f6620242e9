// Playback of a station: the mixer, opening a station stream, the transport
// buttons, the volume bar, the start-up replay, the favourite path and the
// now-playing title in status panel 2.

#include "mainwindow/playback.h"

#include "audio/bass.h"
#include "audio/bassenc.h"
#include "audio/bassmix.h"
#include "common/guard.h"
#include "directory/stations.h"
#include "icons/u_iconcache.h"
#include "mainwindow/station_row.h"
#include "player/now_playing.h"
#include "player/playback_rules.h"
#include "settings/globals.h"

#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QTreeWidget>

#include <exception>

namespace {

constexpr DWORD kStreamFlags = BASS_UNICODE | BASS_STREAM_STATUS | BASS_STREAM_DECODE | BASS_STREAM_BLOCK;

QString firstChars(const QString &s, int n)
{
    return trimmedCtl(maxlen(s, n));
}

QTreeWidgetItem *selectedRow(const QTreeWidget *list)
{
    const auto selected = list->selectedItems();
    return selected.isEmpty() ? nullptr : selected.first();
}

// The outcome of one stream open on the pool.
struct OpenResult
{
    HSTREAM handle = 0;
    int error = BASS_OK;
};

} // namespace

// The outcome of the start-up replay's look-ups on the pool. A failed look-up
// is carried back rather than thrown, so that the pending count always drops.
struct TPlayback::ReplayResult
{
    QStringList texts;
    QImage icon;
    std::exception_ptr failure;
};

TPlayback::TPlayback(QWidget *window, const AppEnvironment &env, Widgets widgets, Hooks hooks)
    : m_window(window), m_env(env), m_paths(TSettingsLocation::fromEnvironment(env)), m_w(widgets),
      m_hooks(std::move(hooks)), m_logo(window, m_w.logo, m_hooks.logo)
{
    // Closing the window waits for the pool's jobs: the open in progress is
    // cut short instead of running into its time-outs.
    FOpenPool.setDrainHook([this] {
        if (FOpenCancel)
            FOpenCancel->cancel();
    });
}

TPlayback::~TPlayback() = default;

void TPlayback::log(const QString &line) const
{
    if (m_hooks.logSink)
        if (const LogFn sink = m_hooks.logSink())
            sink(line);
}

void TPlayback::setPanelText(int panel, const QString &text) const
{
    if (m_hooks.setPanelText)
        m_hooks.setPanelText(panel, text);
}

void TPlayback::InitAudio()
{
    const QByteArray server = m_env.pulseServer.toUtf8();
    BASS_SetPulseServer(server.isEmpty() ? nullptr : server.constData());
    const QByteArray ca = m_env.caFile.toUtf8();
    BASS_SetCAFile(ca.isEmpty() ? nullptr : ca.constData());
    BASS_SetLogger([log = m_hooks.logSink ? m_hooks.logSink() : LogFn()](const std::string &line) {
        if (log)
            log(QString::fromStdString(line));
    });
    if (!BASS_Init(-1, 44100, 0, static_cast<void *>(m_window), nullptr)) {
        // Without sound the rest of the program still works (search,
        // favourites, settings): show the message and go on.
        FAudioReady = false;
        const int err = BASS_ErrorGetCode();
        log(QStringLiteral("BASS_Init failed, err=%1").arg(err));
        presentError(m_window, QStringLiteral("BASS_Init failed, err=%1").arg(err));
    } else {
        FAudioReady = true;
        try {
            InitMixer();
        } catch (const TAppError &e) {
            // The server answered but gave no playback stream (or stalled):
            // the same as a failed BASS_Init. The window is finished all the
            // same; the next station or recording tries the mixer again.
            log(e.message());
            presentError(m_window, e.message());
        }
    }
    BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, 8000);
    BASS_SetConfig(BASS_CONFIG_NET_READTIMEOUT, 8000);
    BASS_SetConfig(BASS_CONFIG_NET_BUFFER, 8000);
}

void TPlayback::InitMixer()
{
    if (FMixerStream != 0)
        return;
    FMixerStream = BASS_Mixer_StreamCreate(44100, 2, 0);
    if (FMixerStream == 0)
        throw TAppError(
            QStringLiteral("Mixer konnte nicht erstellt werden. BASSmix Fehler=%1").arg(BASS_ErrorGetCode()));
    // A mixer made later than start-up (after a failed first try) would
    // otherwise play at full volume whatever the bar shows.
    BASS_ChannelSetAttribute(FMixerStream, BASS_ATTRIB_VOL,
                             volumeFromPosition(m_w.volume->value(), m_w.volume->maximum()));
}

void TPlayback::freeSource()
{
    if (FSourceStream == 0)
        return;
    BASS_Mixer_ChannelRemove(FSourceStream);
    BASS_ChannelStop(FSourceStream);
    BASS_StreamFree(FSourceStream);
    FSourceStream = 0;
    FReconnectStream = 0;
    FTextBeforeDrop.clear();
}

void TPlayback::PlayStation(const QString &Url, std::function<void(int error)> done)
{
    // Hidden in the tray the one-second tick may sleep; a station needs it
    // for its title. (While the window shows, only a held status bar stops it.)
    if (m_w.metaTimer && !m_w.metaTimer->isActive() && !m_window->isVisible())
        m_w.metaTimer->start();
    if (trimmedCtl(Url).isEmpty())
        return;
    InitMixer();
    freeSource();
    SupersedeOpens();
    auto cancel = std::make_shared<StreamOpenCancel>();
    FOpenCancel = cancel;
    ++*FOpenPending;
    std::weak_ptr<int> pending = FOpenPending;
    const LogFn sink = m_hooks.logSink ? m_hooks.logSink() : LogFn();
    handBack(
        FOpenPool, m_window, FOpenToken.ticket(),
        [Url, cancel] {
            // Does not connect when a newer open came while this one waited
            // for a thread of the pool.
            OpenResult r;
            r.handle = BASS_StreamCreateURLCancellable(Url.utf16(), 0, kStreamFlags, nullptr, nullptr, cancel);
            r.error = r.handle ? BASS_OK : BASS_ErrorGetCode();
            return r;
        },
        [this, Url, done = std::move(done)](OpenResult r) {
            --*FOpenPending;
            int code = r.error;
            if (r.handle == 0) {
                m_logo.Set267Logo();
                log(QStringLiteral("BASS_StreamCreateURL fehlgeschlagen. Fehler=%1").arg(code));
            } else if (!BASS_Mixer_StreamAddChannel(FMixerStream, r.handle, BASS_MIXER_CHAN_DOWNMIX)) {
                code = BASS_ErrorGetCode();
                log(QStringLiteral("BASS_Mixer_StreamAddChannel fehlgeschlagen. Fehler=%1").arg(code));
                BASS_StreamFree(r.handle);
            } else {
                FSourceStream = r.handle;
                FCurrentUrl = Url;
                // The output holds only the silence written while the station
                // connected (the old one was unplugged at the click): drop it,
                // so the new station is heard at once, not after it.
                BASS_ChannelPlay(FMixerStream, TRUE);
                m_w.favourite->setEnabled(true);
                code = BASS_OK;
            }
            if (done)
                done(code);
        },
        [pending, sink, Url](OpenResult r) {
            if (r.handle)
                BASS_StreamFree(r.handle);
            // Once this object is gone the window is closing: nothing to say.
            const auto count = pending.lock();
            if (!count)
                return;
            --*count;
            if (sink)
                sink(QStringLiteral("Verbindung zu %1 verworfen: ein anderer Sender wurde gewählt.").arg(Url));
        });
}

void TPlayback::SupersedeOpens()
{
    FOpenToken.invalidate();
    if (FOpenCancel) {
        FOpenCancel->cancel();
        FOpenCancel.reset();
    }
}

void TPlayback::openSelectedRow()
{
    QTreeWidgetItem *row = selectedRow(m_w.list);
    if (!row || StationRow::subItemCount(row) <= 5)
        return;
    m_w.metaTimer->start();
    m_w.favourite->setEnabled(false);
    const QString favUrl = trimmedCtl(StationRow::subItem(row, 5));
    const QString url = trimmedCtl(StationRow::subItem(row, 4));
    FCurrentStationUUID = StationRow::uuid(row);
    log(QStringLiteral("UUID = ") + FCurrentStationUUID);
    log(QStringLiteral("Selected URL: ") + url);
    if (url.isEmpty()) {
        setPanelText(2, QStringLiteral("Keine Stream-URL vorhanden."));
        return;
    }
    FCurrentUrl = url;
    // The row may be gone (a new search) by the time the stream is open, so
    // what the success shows is taken now.
    const QString caption = row->text(0);
    const QString quality =
        StationRow::subItem(row, 2) + QStringLiteral(" / ") + StationRow::subItem(row, 3) + QStringLiteral(" kbps");
    const QString uuid = trimmedCtl(FCurrentStationUUID);
    playStationOf(uuid, url, [this, caption, quality, favUrl, uuid](int error) {
        if (error == BASS_OK && FSourceStream != 0 && FMixerStream != 0) {
            m_w.stationName->setText(firstChars(caption, 50));
            setPanelText(1, quality);
            setPanelText(2, displayStreamTitle(GetStreamTitle()));
            m_w.favourite->setEnabled(true);
            log(QStringLiteral("FavUrl: ") + favUrl);
            m_logo.RequestStationLogo(uuid, favUrl);
        } else {
            m_logo.Set267Logo();
            setPanelText(2, openFailureText(error));
        }
    });
}

void TPlayback::playClick()
{
    if (FMixerStream != 0 && BASS_ChannelIsActive(FMixerStream) == BASS_ACTIVE_PAUSED) {
        BASS_ChannelPlay(FMixerStream, TRUE);
        return;
    }
    if (selectedRow(m_w.list))
        openSelectedRow();
}

void TPlayback::pauseClick()
{
    switch (BASS_ChannelIsActive(FMixerStream)) {
    case BASS_ACTIVE_PLAYING:
        BASS_ChannelPause(FMixerStream);
        m_w.favourite->setEnabled(true);
        break;
    case BASS_ACTIVE_PAUSED:
        BASS_ChannelPlay(FMixerStream, FALSE);
        m_w.favourite->setEnabled(true);
        break;
    default:
        m_w.favourite->setEnabled(false);
        break;
    }
}

void TPlayback::stopClick()
{
    m_w.favourite->setEnabled(false);
    if (m_hooks.recording && m_hooks.recording()) {
        if (m_hooks.stopRecording)
            m_hooks.stopRecording();
        return;
    }
    if (FMixerStream == 0)
        return;
    // A station still connecting must not start playing after the stop.
    SupersedeOpens();
    freeSource();
    setPanelText(2, QString());
}

void TPlayback::playStationOf(const QString &uuid, const QString &url, std::function<void(int error)> done)
{
    PlayStation(url, [this, uuid, done = std::move(done)](int error) {
        if (error == BASS_OK && FSourceStream != 0 && m_hooks.stationStarted && !uuid.isEmpty())
            m_hooks.stationStarted(uuid);
        if (done)
            done(error);
    });
}

void TPlayback::volumeChanged()
{
    BASS_ChannelSetAttribute(FMixerStream, BASS_ATTRIB_VOL,
                             volumeFromPosition(m_w.volume->value(), m_w.volume->maximum()));
    m_w.list->setFocus();
}

void TPlayback::PlayLastSender(const QString &UUID, bool abspielen)
{
    if (isStartet || UUID.isEmpty())
        return;
    // Set now rather than when the look-ups are back: a second call in the
    // meantime must do nothing as well.
    isStartet = true;
    SupersedeOpens();
    ++*FOpenPending;
    std::weak_ptr<int> pending = FOpenPending;
    const TermLookup lookup = m_hooks.directoryLookup ? m_hooks.directoryLookup() : TermLookup();
    const std::shared_ptr<TIconCache> cache = m_hooks.logo.iconCache ? m_hooks.logo.iconCache() : nullptr;
    const LogFn sink = m_hooks.logSink ? m_hooks.logSink() : LogFn();
    handBack(
        FOpenPool, m_window, FOpenToken.ticket(),
        [UUID, lookup, cache] {
            ReplayResult r;
            try {
                r.texts =
                    lookUpStationRow([&](const QString &key) { return lookup ? lookup(UUID, key) : QString(); }, false);
                const QString favUrl = trimmedCtl(r.texts.value(6));
                if (cache && !favUrl.isEmpty())
                    r.icon = cache->GetIcon(trimmedCtl(UUID), favUrl, 24, 24);
            } catch (...) {
                r.failure = std::current_exception();
            }
            return r;
        },
        [this, UUID, abspielen](const ReplayResult &r) {
            --*FOpenPending;
            if (r.failure)
                std::rethrow_exception(r.failure);
            FinishPlayLastSender(UUID, abspielen, r.texts, r.icon);
        },
        [pending, sink](const ReplayResult &) {
            const auto count = pending.lock();
            if (!count)
                return;
            --*count;
            if (sink)
                sink(QStringLiteral("Letzter Sender verworfen: ein anderer Sender wurde gewählt."));
        });
}

void TPlayback::FinishPlayLastSender(const QString &UUID, bool abspielen, const QStringList &texts, const QImage &icon)
{
    // The search started by the first showing may have filled the list while
    // the look-ups ran. Its rows stay then (the design shows them after the
    // replay in any case), and the replayed station's row is looked up there.
    QTreeWidget *list = m_w.list;
    QTreeWidgetItem *row = nullptr;
    list->setUpdatesEnabled(false);
    if (list->topLevelItemCount() == 0) {
        if (m_hooks.clearStationList)
            m_hooks.clearStationList();
    } else {
        for (int i = 0; i < list->topLevelItemCount() && !row; ++i) {
            QTreeWidgetItem *it = list->topLevelItem(i);
            if (StationRow::uuid(it).compare(UUID, Qt::CaseInsensitive) == 0)
                row = it;
        }
    }
    if (!row) {
        row = new QTreeWidgetItem(texts);
        StationRow::setUuid(row, UUID);
        list->addTopLevelItem(row);
    }
    list->setUpdatesEnabled(true);

    list->setCurrentItem(row);
    row->setSelected(true);
    m_w.stationName->setText(firstChars(row->text(0), 50));
    FCurrentStationName = m_w.stationName->text();

    const int ctry = ReadIniFileInt(m_paths.iniPath, section1, QStringLiteral("ctrycode"), 45);
    if (ctry >= 0 && ctry < m_w.countries->count()) {
        m_w.countryCode->setText(m_w.countries->itemData(ctry).toString());
    } else {
        m_w.countryCode->clear();
        log(QStringLiteral("Ländercode %1 liegt außerhalb der Länderliste.").arg(ctry));
    }

    setPanelText(1, StationRow::subItem(row, 2) + QStringLiteral(" / ") + StationRow::subItem(row, 3));
    FCurrentStationUUID = UUID;
    const QString favUrl = StationRow::subItemCount(row) > 5 ? StationRow::subItem(row, 5) : QString();
    m_logo.RequestStationLogo(trimmedCtl(UUID), trimmedCtl(favUrl));
    if (!trimmedCtl(favUrl).isEmpty() && !icon.isNull() && m_hooks.logo.stationIcons)
        StationRow::setImageIndex(row, m_hooks.logo.stationIcons->add(QPixmap::fromImage(icon)),
                                  *m_hooks.logo.stationIcons);
    if (abspielen) {
        const QString url = StationRow::subItemCount(row) > 4 ? StationRow::subItem(row, 4) : QString();
        if (!url.isEmpty())
            playStationOf(trimmedCtl(UUID), url);
    }
}

void TPlayback::PlayFavoriteFromData(const TFavData &D, bool APlay)
{
    if (D.UUID.isEmpty())
        return;
    if (m_hooks.setPendingJump)
        m_hooks.setPendingJump(D.UUID);
    FCurrentStationUUID = D.UUID;
    m_w.stationName->setText(firstChars(D.Name, 50));
    m_w.countries->setCurrentIndex(ReadIniFileInt(m_paths.iniPath, section1, QStringLiteral("ctrycode"), 45));
    if (m_hooks.countryChosen)
        m_hooks.countryChosen();
    setPanelText(1, D.Codec + QStringLiteral(" / ") + QString::number(D.Bitrate));
    m_logo.RequestStationLogo(trimmedCtl(D.UUID), trimmedCtl(D.FaviconUrl));
    if (APlay && !D.UrlResolved.isEmpty())
        playStationOf(trimmedCtl(D.UUID), D.UrlResolved);
    if (m_hooks.search)
        m_hooks.search();
}

void TPlayback::FreeAudio()
{
    SupersedeOpens();
    if (m_hooks.stopEncoderAtExit)
        m_hooks.stopEncoderAtExit();
    freeSource();
    if (FMixerStream != 0) {
        BASS_ChannelStop(FMixerStream);
        BASS_StreamFree(FMixerStream);
        FMixerStream = 0;
    }
    BASS_Free();
}

QString TPlayback::GetStreamTitle() const
{
    if (FSourceStream == 0)
        return {};
    return streamTitleFromMeta(BASS_ChannelGetTags(FSourceStream, BASS_TAG_META));
}

void TPlayback::updateNowPlaying()
{
    if (FMixerStream == 0)
        return;
    // A station stream that ended by itself (the server closed it, or sent
    // nothing for the read time-out) stays plugged in until the next open or
    // stop; its last title would suggest it still plays.
    if (FSourceStream != 0 && BASS_ChannelIsActive(FSourceStream) == BASS_ACTIVE_STOPPED) {
        if (FEndedStream != FSourceStream) {
            FEndedStream = FSourceStream;
            log(QStringLiteral("Stream beendet: ") + FCurrentUrl);
        }
        setPanelText(2, QStringLiteral("Stream beendet."));
        return;
    }
    // A dropped connection that the engine tries again: the panel says so,
    // and shows what it showed before once audio is back.
    DWORD msLeft = 0;
    if (FSourceStream != 0 && BASS_StreamGetReconnect(FSourceStream, &msLeft)) {
        if (FReconnectStream != FSourceStream) {
            FReconnectStream = FSourceStream;
            FTextBeforeDrop = m_hooks.panelText ? m_hooks.panelText(2) : QString();
            log(QStringLiteral("Verbindung unterbrochen, neuer Versuch: ") + FCurrentUrl);
        }
        setPanelText(
            2, msLeft > 0
                   ? QStringLiteral("Verbindung unterbrochen, neuer Versuch in %1 s...").arg((msLeft + 999) / 1000)
                   : QStringLiteral("Verbindung unterbrochen, neuer Versuch..."));
        return;
    }
    if (FReconnectStream != 0) {
        if (FReconnectStream == FSourceStream) {
            log(QStringLiteral("Verbindung wiederhergestellt: ") + FCurrentUrl);
            setPanelText(2, FTextBeforeDrop);
        }
        FReconnectStream = 0;
        FTextBeforeDrop.clear();
    }
    const QString title = displayStreamTitle(GetStreamTitle());
    if (!title.isEmpty())
        setPanelText(2, title);
}
