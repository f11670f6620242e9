// The two commands on the icon cache as a whole: "Sender-Logos aktualisieren"
// fetches every missing or empty 24 x 24 icon of the list again, one row
// after the other, and "IconCache löschen" deletes the cache files.
//
// Threads: the refresh runs on the GUI thread and blocks it on purpose, one
// bounded wait per row; only the download itself runs on FFavPool. A timed
// task shares its result with the waiting thread through a heap record that
// both hold, because the wait may give up while the task runs on.

#include "mainwindow/form1.h"

#include "icons/u_iconcache.h"
#include "mainwindow/station_row.h"
#include "net/http_client.h"
#include "settings/globals.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QThread>
#include <QTreeWidget>

#include <atomic>

namespace {

// Puts the hourglass up for as long as it lives.
class WaitCursor
{
public:
    WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;
};

struct TimedResult
{
    std::atomic<int> Done{0};
    std::atomic<bool> Ok{false};
};

} // namespace

void TForm1::Iconcachereorganisieren1Click()
{
    PositionProgressBar();
    RebuildIconCacheFromList();
}

void TForm1::RebuildIconCacheFromList()
{
    WaitCursor cursor;
    RebuildMissingOrEmptySmallIcons();
}

bool TForm1::NeedsReloadSmallIcon(const QString &UUID) const
{
    if (UUID.isEmpty() || !IconCache)
        return true;
    // GetCachedIcon reads exactly iniPath + "FavIcons/" + UUID + "_24x24.bmp".
    return IsBitmapReallyEmpty(IconCache->GetCachedIcon(UUID, 24, 24));
}

bool TForm1::TryEnsureCachedIconTimed(const QString &UUID, const QString &FavUrl, int W, int H, quint32 TimeoutMS)
{
    auto result = std::make_shared<TimedResult>();
    std::shared_ptr<TIconCache> cache = IconCache;
    FFavPool.start([result, cache, UUID, FavUrl, W, H] {
        bool ok = false;
        try {
            ok = cache && cache->EnsureCachedIcon(UUID, FavUrl, W, H);
        } catch (...) {
            ok = false;
        }
        result->Ok = ok;
        result->Done.exchange(1);
    });
    FLastTimedPolls = 0;
    while (TimeoutMS > 0) {
        if (result->Done.load() == 1)
            return result->Ok.load();
        QThread::msleep(50);
        ++FLastTimedPolls;
        TimeoutMS = TimeoutMS < 50 ? 0 : TimeoutMS - 50;
    }
    return false;
}

void TForm1::RebuildMissingOrEmptySmallIcons()
{
    if (FShuttingDown)
        return;
    if (lv_List->topLevelItemCount() == 0) {
        Log(QStringLiteral("Service: lv_list ist leer."));
        return;
    }
    FRebuildTotal = lv_List->topLevelItemCount();
    FRebuildDone = 0;
    const QString oldPanel2 = panelText(2);
    pbIcons->setRange(0, FRebuildTotal);
    pbIcons->setValue(0);
    pbIcons->show();
    setPanelText(2, QString());
    const HttpSettings oldHttp = NetHTTPClient1->settings();
    NetHTTPClient1->setConnectTimeout(2000);
    NetHTTPClient1->setResponseTimeout(3000);

    // However the run ends, the window gets back what it had.
    struct Restore
    {
        TForm1 *f;
        HttpSettings http;
        QString panel2;
        ~Restore()
        {
            f->NetHTTPClient1->setConnectTimeout(http.connectTimeoutMs);
            f->NetHTTPClient1->setResponseTimeout(http.responseTimeoutMs);
            f->pbIcons->hide();
            f->setPanelText(2, panel2);
        }
    } restore{this, oldHttp, oldPanel2};
    WaitCursor cursor;

    ClearFaviconQueue();
    FPendingFavicons.clear();

    for (int i = 0; i < lv_List->topLevelItemCount(); ++i) {
        QTreeWidgetItem *it = lv_List->topLevelItem(i);
        ++FRebuildDone;
        if (FRebuildDone % 5 == 0 || FRebuildDone == FRebuildTotal) {
            pbIcons->setValue(FRebuildDone);
            sBar->repaint();
        }
        const QString uuid = StationRow::uuid(it);
        if (uuid.isEmpty() || StationRow::subItemCount(it) <= 5 || trimmedCtl(StationRow::subItem(it, 5)).isEmpty())
            continue;
        if (!NeedsReloadSmallIcon(uuid))
            continue;
        Log(QStringLiteral("Service: lade 24x24 neu (%1/%2) UUID=%3")
                .arg(i + 1)
                .arg(lv_List->topLevelItemCount())
                .arg(uuid));
        try {
            if (!TryEnsureCachedIconTimed(uuid, trimmedCtl(StationRow::subItem(it, 5)), 24, 24, 2000))
                Log(QStringLiteral("Service: 24x24 konnte nicht geladen werden UUID=") +
                    GetTermByUUID(uuid, QStringLiteral("name")));
        } catch (const std::exception &e) {
            Log(QStringLiteral("Service-Fehler 24x24 UUID=") + uuid + QStringLiteral(" -> ") +
                QString::fromUtf8(e.what()));
        }
    }

    for (int i = 0; i < lv_List->topLevelItemCount(); ++i)
        StationRow::setImageIndex(lv_List->topLevelItem(i), -1, il_stations);

    pbIcons->setValue(pbIcons->maximum());
    pbIcons->hide();
    setPanelText(2, oldPanel2);
    ClearFaviconQueue();
    FPendingFavicons.clear();
    FResolvedFavicons.clear();

    LoadVisibleFavicons();
}

void TForm1::IconCachelschen1Click()
{
    const QString question = QStringLiteral("Iconcache wirklich löschen?");
    bool yes = false;
    if (confirmIconCacheDelete)
        yes = confirmIconCacheDelete(question);
    else
        yes = QMessageBox::warning(this, QStringLiteral("Warnung"), question, QMessageBox::Yes | QMessageBox::No,
                                   QMessageBox::No) == QMessageBox::Yes;
    // A folder that has gone makes Cleanup throw; the guard shows the message.
    if (yes && IconCache)
        IconCache->Cleanup();
}
