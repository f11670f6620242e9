// The window's side of the favicon loader: what it lends the loader, and the
// creation step of the icon cache. The loader itself is favicon_loader.cpp.

#include "mainwindow/form1.h"

#include "net/http_client.h"
#include "settings/globals.h"

#include <QLabel>
#include <QPixmap>

void TForm1::makeFaviconLoader()
{
    TFaviconLoaderParts parts;
    parts.list = lv_List;
    parts.images = &il_stations;
    parts.progress = pbIcons;
    parts.statusBar = sBar;
    parts.statusPanel = statusPanel(2);
    parts.window = this;
    parts.http = NetHTTPClient1;
    parts.log = [this](const QString &s) { Log(s); };
    parts.shuttingDown = &FShuttingDown;
    parts.scrolling = [this] { return m_stationList && m_stationList->scrolling(); };
    parts.placeProgressBar = [this] { PositionProgressBar(); };
    parts.termByUuid = [this](const QString &uuid, const QString &term) { return GetTermByUUID(uuid, term); };
    parts.applyTimer = ApplyFaviconsTimer;
    parts.lazyTimer = TimerLazyIcons;
    m_favicons = std::make_unique<TFaviconLoader>(std::move(parts));
}

void TForm1::CreateIconCache()
{
    // Closing the window must not wait for slow hosts: stop new work and cut
    // the running requests short before the pools wait for their tasks.
    auto stop = [this] {
        FShuttingDown = true;
        if (NetHTTPClient1)
            NetHTTPClient1->abortAll();
    };
    m_favicons->CreateIconCache(m_paths.iniPath, logFn(), stop);
    if (img_267->pixmap().isNull())
        img_267->setPixmap(QPixmap(QStringLiteral(":/no_entry.png")));
    m_playback->logo().setDrainHook(stop);
}
