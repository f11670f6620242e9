// Wires the playback part (playback.h) to the window's controls and to the
// other parts it calls: the log, the status bar, the directory, the station
// list, the favicons, the country box, the search and the recorder.

#include "mainwindow/form1.h"

#include "common/handover.h"

#include "audio/bassenc.h"
#include "directory/directory_client.h"
#include "directory/station_click.h"
#include "directory/stations.h"
#include "net/http_client.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QThreadPool>
#include <QTimer>
#include <QTreeWidget>

std::unique_ptr<TPlayback> TForm1::makePlayback()
{
    TPlayback::Widgets w;
    w.stationName = lbl_StationName;
    w.favourite = btn_favorite;
    w.volume = tr_vol;
    w.list = lv_List;
    w.metaTimer = TimerMeta;
    w.countries = ComboBox1;
    w.countryCode = ed_Country;
    w.logo = {imgStationLogo, Img1, img_267};

    TPlayback::Hooks h;
    h.logSink = [this] { return logFn(); };
    h.setPanelText = [this](int panel, const QString &text) { setPanelText(panel, text); };
    h.panelText = [this](int panel) { return panelText(panel); };
    h.directoryLookup = [this] {
        // Made here, on the GUI thread; the client keeps the HTTP client alive.
        std::shared_ptr<TDirectoryClient> dir = m_search->directoryClient();
        const LogFn log = logFn();
        return TPlayback::TermLookup(
            [dir, log](const QString &uuid, const QString &key) { return ::GetTermByUUID(*dir, uuid, key, log); });
    };
    h.clearStationList = [this] {
        m_favicons->ClearFaviconQueue();
        ClearStationList();
    };
    h.setPendingJump = [this](const QString &uuid) { m_stationList->setPendingJumpUUID(uuid); };
    h.countryChosen = [this] { ComboBox1Select(); };
    h.search = [this] { btnSearchClick(); };
    h.recording = [this] { return m_recorder->recHandle() != 0; };
    h.stopRecording = [this] { StopRecording(); };
    h.stopEncoderAtExit = [this] { m_recorder->releaseEncoder(); };
    h.stationStarted = [this](const QString &uuid) {
        // In the background and unanswered: the directory's count must never
        // hold up or fail playback. The client keeps the HTTP client alive.
        std::shared_ptr<TDirectoryClient> dir = m_search->directoryClient();
        startHandedOver(*QThreadPool::globalInstance(), [dir, uuid] { sendStationClick(*dir, uuid); });
    };
    h.logo.iconCache = [this] { return m_favicons->cache(); };
    h.logo.stationIcons = &il_stations;
    h.logo.applyIcon = [this](const QString &uuid, int idx) { m_favicons->ApplyIconToAllItemsByUUID(uuid, idx); };
    h.logo.markIconResolved = [this](const QString &uuid) { m_favicons->MarkFaviconResolved(uuid); };
    return std::make_unique<TPlayback>(this, m_env, w, std::move(h));
}
