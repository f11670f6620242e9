// The window's side of the station search: the search is made with the
// controls it uses and what it asks of the other parts of the window, and the
// handlers the layout names forward to it. GUI thread only.

#include "mainwindow/form1.h"

#include "splash/splash.h"

void TForm1::createStationSearch()
{
    TStationSearch::Controls c;
    c.window = this;
    c.btnSearch = btnSearch;
    c.ComboBox1 = ComboBox1;
    c.ed_genre = ed_genre;
    c.ed_Country = ed_Country;
    c.ed_Sendername = ed_Sendername;
    c.lv_List = lv_List;
    c.statusPanel2 = statusPanel(2);
    c.statusPanel3 = statusPanel(3);
    c.ApplyFaviconsTimer = ApplyFaviconsTimer;
    c.TimerLazyIcons = TimerLazyIcons;

    TStationSearch::Directory d;
    d.http = NetHTTPClient1;
    d.entryBase = m_env.directoryEntryBase;
    d.sleep = m_env.directorySleep;
    d.logSink = [this] { return logFn(); };

    TStationSearch::Calls calls;
    calls.searchRequested = [this] { FFromSystray = false; };
    calls.clearStationList = [this] { ClearStationList(); };
    calls.jumpToCurrentStation = [this] { JumpToCurrentStation(); };
    calls.forgetFavicons = [this] {
        m_favicons->ClearFaviconQueue();
        m_favicons->ClearFaviconSets();
    };
    calls.loadVisibleFavicons = [this] { m_favicons->LoadVisibleFavicons(); };
    calls.closeSplash = [] { CloseSplash(); };

    m_search = std::make_unique<TStationSearch>(
        c, d, [this](const QString &s) { Log(s); }, calls);
}

void TForm1::btnSearchClick()
{
    m_search->btnSearchClick();
}

QString TForm1::GetTermByUUID(const QString &uuid, const QString &term)
{
    return m_search->GetTermByUUID(uuid, term);
}
