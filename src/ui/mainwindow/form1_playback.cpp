// Playback of a station: the mixer, opening a station stream, the transport
// buttons, the volume bar, the start-up replay and the favourite path.
//
// Threads: everything here runs on the GUI thread except the jobs on
// FOpenPool: the stream open (it blocks until the stream's format is known,
// up to the network time-out) and the start-up replay's directory look-ups.
// A job works on copies only and hands its result back with a queued call on
// qApp carrying the FOpenToken of its start. The completion checks the window
// (QPointer) and the token; a stale result is dropped and a stream it made is
// freed, so at most one station stream is ever plugged in. Each stream open
// also carries a StreamOpenCancel, the thread-safe twin of its token: a newer
// open, the stop button, FreeAudio and the window's end cancel it, so a
// superseded open never connects, one that is connecting ends at once, and
// the pool's threads are free for the newest click. The audio library may be
// called from any thread (audio/bass.cpp).

#include "mainwindow/form1.h"

#include "audio/bass.h"
#include "audio/bassenc.h"
#include "audio/bassmix.h"
#include "directory/directory_client.h"
#include "directory/stations.h"
#include "icons/u_iconcache.h"
#include "common/guard.h"
#include "mainwindow/station_row.h"
#include "net/http_client.h"
#include "settings/globals.h"
#include "player/now_playing.h"
#include "player/playback_rules.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QTreeWidget>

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

// The seven directory members that make up a replayed row: caption, then
// sub-items 0 to 5.
const QStringList &replayKeys()
{
    static const QStringList keys{
        QStringLiteral("name"),    QStringLiteral("countrycode"),  QStringLiteral("tags"),   QStringLiteral("codec"),
        QStringLiteral("bitrate"), QStringLiteral("url_resolved"), QStringLiteral("favicon")};
    return keys;
}

} // namespace

void TForm1::InitMixer()
{
    if (FMixerStream != 0)
        return;
    FMixerStream = BASS_Mixer_StreamCreate(44100, 2, 0);
    if (FMixerStream == 0)
        throw TAppError(
            QStringLiteral("Mixer konnte nicht erstellt werden. BASSmix Fehler=%1").arg(BASS_ErrorGetCode()));
    // A mixer made later than start-up (after a failed first try) would
    // otherwise play at full volume whatever the bar shows.
    BASS_ChannelSetAttribute(FMixerStream, BASS_ATTRIB_VOL, volumeFromPosition(tr_vol->value(), tr_vol->maximum()));
}

void TForm1::PlayStation(const QString &Url, std::function<void(int error)> done)
{
    if (trimmedCtl(Url).isEmpty())
        return;
    InitMixer();
    if (FSourceStream != 0) {
        BASS_Mixer_ChannelRemove(FSourceStream);
        BASS_ChannelStop(FSourceStream);
        BASS_StreamFree(FSourceStream);
        FSourceStream = 0;
    }
    SupersedeOpens();
    const quint64 token = FOpenToken;
    auto cancel = std::make_shared<StreamOpenCancel>();
    FOpenCancel = cancel;
    ++FOpenPending;
    QPointer<TForm1> self(this);
    FOpenPool.start([self, token, Url, cancel, done = std::move(done)]() mutable {
        // Does not connect when a newer open came while this one waited for a
        // thread of the pool.
        const HSTREAM h = BASS_StreamCreateURLCancellable(Url.utf16(), 0, kStreamFlags, nullptr, nullptr, cancel);
        const int err = h ? BASS_OK : BASS_ErrorGetCode();
        QMetaObject::invokeMethod(
            qApp,
            [self, token, Url, h, err, done = std::move(done)]() {
                if (!self) {
                    if (h)
                        BASS_StreamFree(h);
                    return;
                }
                --self->FOpenPending;
                if (token != self->FOpenToken) {
                    if (h)
                        BASS_StreamFree(h);
                    self->Log(QStringLiteral("Verbindung zu %1 verworfen: ein anderer Sender wurde gewählt.").arg(Url));
                    return;
                }
                TForm1 *w = self.data();
                guarded(w, [&] {
                    int code = err;
                    if (h == 0) {
                        w->Set267Logo();
                        w->Log(QStringLiteral("BASS_StreamCreateURL fehlgeschlagen. Fehler=%1").arg(code));
                    } else if (!BASS_Mixer_StreamAddChannel(w->FMixerStream, h, BASS_MIXER_CHAN_DOWNMIX)) {
                        code = BASS_ErrorGetCode();
                        w->Log(QStringLiteral("BASS_Mixer_StreamAddChannel fehlgeschlagen. Fehler=%1").arg(code));
                        BASS_StreamFree(h);
                    } else {
                        w->FSourceStream = h;
                        w->FCurrentUrl = Url;
                        BASS_ChannelPlay(w->FMixerStream, FALSE);
                        w->btn_favorite->setEnabled(true);
                        code = BASS_OK;
                    }
                    if (done)
                        done(code);
                });
            },
            Qt::QueuedConnection);
    });
}

void TForm1::SupersedeOpens()
{
    ++FOpenToken;
    if (FOpenCancel) {
        FOpenCancel->cancel();
        FOpenCancel.reset();
    }
}

void TForm1::lv_ListDblClick()
{
    QTreeWidgetItem *row = selectedRow(lv_List);
    if (!row || StationRow::subItemCount(row) <= 5)
        return;
    TimerMeta->start();
    btn_favorite->setEnabled(false);
    const QString favUrl = trimmedCtl(StationRow::subItem(row, 5));
    const QString url = trimmedCtl(StationRow::subItem(row, 4));
    FCurrentStationUUID = StationRow::uuid(row);
    Log(QStringLiteral("UUID = ") + FCurrentStationUUID);
    Log(QStringLiteral("Selected URL: ") + url);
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
    PlayStation(url, [this, caption, quality, favUrl, uuid](int error) {
        if (error == BASS_OK && FSourceStream != 0 && FMixerStream != 0) {
            lbl_StationName->setText(firstChars(caption, 50));
            setPanelText(1, quality);
            setPanelText(2, displayStreamTitle(GetStreamTitle()));
            btn_favorite->setEnabled(true);
            Log(QStringLiteral("FavUrl: ") + favUrl);
            RequestStationLogo(uuid, favUrl);
        } else {
            Set267Logo();
            setPanelText(2, openFailureText(error));
        }
    });
}

void TForm1::spdbtn_playClick()
{
    if (FMixerStream != 0 && BASS_ChannelIsActive(FMixerStream) == BASS_ACTIVE_PAUSED) {
        BASS_ChannelPlay(FMixerStream, TRUE);
        return;
    }
    if (selectedRow(lv_List))
        lv_ListDblClick();
}

void TForm1::spdbtn_pauseClick()
{
    switch (BASS_ChannelIsActive(FMixerStream)) {
    case BASS_ACTIVE_PLAYING:
        BASS_ChannelPause(FMixerStream);
        btn_favorite->setEnabled(true);
        break;
    case BASS_ACTIVE_PAUSED:
        BASS_ChannelPlay(FMixerStream, FALSE);
        btn_favorite->setEnabled(true);
        break;
    default:
        btn_favorite->setEnabled(false);
        break;
    }
}

void TForm1::spdbtn_stopClick()
{
    btn_favorite->setEnabled(false);
    if (FRecHandle != 0) {
        StopRecording();
        return;
    }
    if (FMixerStream == 0)
        return;
    // A station still connecting must not start playing after the stop.
    SupersedeOpens();
    if (FSourceStream != 0) {
        BASS_Mixer_ChannelRemove(FSourceStream);
        BASS_ChannelStop(FSourceStream);
        BASS_StreamFree(FSourceStream);
        FSourceStream = 0;
    }
    setPanelText(2, QString());
}

void TForm1::tr_volChange()
{
    BASS_ChannelSetAttribute(FMixerStream, BASS_ATTRIB_VOL, volumeFromPosition(tr_vol->value(), tr_vol->maximum()));
    lv_List->setFocus();
}

void TForm1::PlayLastSender(const QString &UUID, bool abspielen)
{
    if (isStartet || UUID.isEmpty())
        return;
    // Set now rather than when the look-ups are back: a second call in the
    // meantime must do nothing as well.
    isStartet = true;
    SupersedeOpens();
    const quint64 token = FOpenToken;
    ++FOpenPending;
    QPointer<TForm1> self(this);
    std::shared_ptr<TDirectoryClient> dir = m_search->directoryClient();
    std::shared_ptr<THttpClient> http = NetHTTPClient1; // keeps the client alive for dir
    auto cache = IconCache;
    const LogFn log = logFn();
    FOpenPool.start([self, token, UUID, abspielen, dir, http, cache, log]() {
        QStringList texts;
        for (const QString &key : replayKeys())
            texts << ::GetTermByUUID(*dir, UUID, key, log);
        const QString favUrl = trimmedCtl(texts.value(6));
        QImage icon;
        if (cache && !favUrl.isEmpty())
            icon = cache->GetIcon(trimmedCtl(UUID), favUrl, 24, 24);
        QMetaObject::invokeMethod(
            qApp,
            [self, token, UUID, abspielen, texts, icon]() {
                if (!self)
                    return;
                --self->FOpenPending;
                if (token != self->FOpenToken) {
                    self->Log(QStringLiteral("Letzter Sender verworfen: ein anderer Sender wurde gewählt."));
                    return;
                }
                TForm1 *w = self.data();
                guarded(w, [&] { w->FinishPlayLastSender(UUID, abspielen, texts, icon); });
            },
            Qt::QueuedConnection);
    });
}

void TForm1::FinishPlayLastSender(const QString &UUID, bool abspielen, const QStringList &texts, const QImage &icon)
{
    // The search started by the first showing may have filled the list while
    // the look-ups ran. Its rows stay then (the design shows them after the
    // replay in any case), and the replayed station's row is looked up there.
    QTreeWidgetItem *row = nullptr;
    lv_List->setUpdatesEnabled(false);
    if (lv_List->topLevelItemCount() == 0) {
        ClearFaviconQueue();
        ClearStationList();
    } else {
        for (int i = 0; i < lv_List->topLevelItemCount() && !row; ++i) {
            QTreeWidgetItem *it = lv_List->topLevelItem(i);
            if (StationRow::uuid(it).compare(UUID, Qt::CaseInsensitive) == 0)
                row = it;
        }
    }
    if (!row) {
        row = new QTreeWidgetItem(texts);
        StationRow::setUuid(row, UUID);
        lv_List->addTopLevelItem(row);
    }
    lv_List->setUpdatesEnabled(true);

    lv_List->setCurrentItem(row);
    row->setSelected(true);
    lbl_StationName->setText(firstChars(row->text(0), 50));
    FCurrentStationName = lbl_StationName->text();

    const int ctry = ReadIniFileInt(iniPath, section1, QStringLiteral("ctrycode"), 45);
    if (ctry >= 0 && ctry < ComboBox1->count()) {
        ed_Country->setText(ComboBox1->itemData(ctry).toString());
    } else {
        ed_Country->clear();
        Log(QStringLiteral("Ländercode %1 liegt außerhalb der Länderliste.").arg(ctry));
    }

    setPanelText(1, StationRow::subItem(row, 2) + QStringLiteral(" / ") + StationRow::subItem(row, 3));
    FCurrentStationUUID = UUID;
    const QString favUrl = StationRow::subItemCount(row) > 5 ? StationRow::subItem(row, 5) : QString();
    RequestStationLogo(trimmedCtl(UUID), trimmedCtl(favUrl));
    if (!trimmedCtl(favUrl).isEmpty() && !icon.isNull())
        StationRow::setImageIndex(row, il_stations.add(QPixmap::fromImage(icon)), il_stations);
    if (abspielen) {
        const QString url = StationRow::subItemCount(row) > 4 ? StationRow::subItem(row, 4) : QString();
        if (!url.isEmpty())
            PlayStation(url);
    }
}

void TForm1::PlayFavoriteFromData(const TFavData &D, bool APlay)
{
    if (D.UUID.isEmpty())
        return;
    m_stationList->setPendingJumpUUID(D.UUID);
    FCurrentStationUUID = D.UUID;
    lbl_StationName->setText(firstChars(D.Name, 50));
    ComboBox1->setCurrentIndex(ReadIniFileInt(iniPath, section1, QStringLiteral("ctrycode"), 45));
    ComboBox1Select();
    setPanelText(1, D.Codec + QStringLiteral(" / ") + QString::number(D.Bitrate));
    RequestStationLogo(trimmedCtl(D.UUID), trimmedCtl(D.FaviconUrl));
    if (APlay && !D.UrlResolved.isEmpty())
        PlayStation(D.UrlResolved);
    btnSearchClick();
}

void TForm1::FreeAudio()
{
    SupersedeOpens();
    if (FRecHandle != 0) {
        BASS_Encode_Stop(FMixerStream);
        FRecHandle = 0;
    }
    if (FSourceStream != 0) {
        BASS_Mixer_ChannelRemove(FSourceStream);
        BASS_ChannelStop(FSourceStream);
        BASS_StreamFree(FSourceStream);
        FSourceStream = 0;
    }
    if (FMixerStream != 0) {
        BASS_ChannelStop(FMixerStream);
        BASS_StreamFree(FMixerStream);
        FMixerStream = 0;
    }
    BASS_Free();
}
