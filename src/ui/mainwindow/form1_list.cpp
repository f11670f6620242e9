// The window's side of the station list and its drawn header: the list is
// made with the controls it uses and what it asks of playback, the logo and
// the favicon loader, and the handlers the layout names forward to it. GUI
// thread only.

#include "mainwindow/form1.h"

#include "icons/u_iconcache.h"

void TForm1::createStationList()
{
    TStationList::Controls c;
    c.window = this;
    c.lv_List = lv_List;
    c.pbHeader = pbHeader;
    c.statusPanel2 = statusPanel(2);
    c.TimerLazyIcons = TimerLazyIcons;
    c.TimerScrollStop = TimerScrollStop;
    c.TimerMeta = TimerMeta;
    c.il_stations = &il_stations;

    TStationList::Calls calls;
    calls.shuttingDown = [this] { return FShuttingDown.load(); };
    calls.currentStationUuid = [this] { return m_playback->currentStationUUID(); };
    calls.playSelected = [this] { lv_ListDblClick(); };
    calls.stopPlayback = [this] { spdbtn_stopClick(); };
    calls.search = [this] { btnSearchClick(); };
    calls.directory = [this] { return m_search->directoryClient(); };
    calls.logSink = [this] { return logFn(); };
    calls.requestStationLogo = [this](const QString &uuid, const QString &favUrl) { RequestStationLogo(uuid, favUrl); };
    calls.loadVisibleFavicons = [this] { m_favicons->LoadVisibleFavicons(); };
    calls.cachedIcon = [this](const QString &uuid) {
        const auto cache = m_favicons->cache();
        return cache ? cache->GetCachedIcon(uuid, 24, 24) : QImage();
    };
    calls.isFaviconPending = [this](const QString &uuid) { return m_favicons->IsFaviconPending(uuid); };
    calls.markFaviconPending = [this](const QString &uuid) { m_favicons->MarkFaviconPending(uuid); };
    calls.markFaviconResolved = [this](const QString &uuid) { m_favicons->MarkFaviconResolved(uuid); };
    calls.loadFaviconAsync = [this](const QString &uuid, const QString &url) {
        m_favicons->LoadFaviconAsync(uuid, url);
    };

    m_stationList = std::make_unique<TStationList>(
        c, [this](const QString &s) { Log(s); }, calls);
}

void TForm1::ClearStationList()
{
    m_stationList->ClearStationList();
}

void TForm1::FreeListViewItemData()
{
    m_stationList->FreeListViewItemData();
}

void TForm1::lv_ListClick()
{
    m_stationList->lv_ListClick();
}

void TForm1::JumpToCurrentStation()
{
    m_stationList->JumpToCurrentStation();
}

void TForm1::btn_LineIndexClick()
{
    m_stationList->btn_LineIndexClick();
}

void TForm1::TimerScrollStopTimer()
{
    m_stationList->TimerScrollStopTimer();
}
