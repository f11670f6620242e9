// The two commands on the icon cache as a whole: "Sender-Logos aktualisieren"
// fetches every missing or empty 24 x 24 icon of the list again, one row
// after the other, and "IconCache löschen" deletes the cache files.
//
// Threads: the refresh runs on the GUI thread and blocks it on purpose, one
// bounded wait per row; only the download itself runs on FFavPool. A timed
// task shares its result with the waiting thread through a heap record that
// both hold, because the wait may give up while the task runs on.

#include "mainwindow/favicon_loader.h"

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

void TFaviconLoader::Iconcachereorganisieren1Click()
{
    m_parts.placeProgressBar();
    RebuildIconCacheFromList();
}

void TFaviconLoader::RebuildIconCacheFromList()
{
    WaitCursor cursor;
    RebuildMissingOrEmptySmallIcons();
}

bool TFaviconLoader::NeedsReloadSmallIcon(const QString &UUID) const
{
    if (UUID.isEmpty() || !IconCache)
        return true;
    // GetCachedIcon reads exactly the settings folder + "FavIcons/" + UUID + "_24x24.bmp".
    return IsBitmapReallyEmpty(IconCache->GetCachedIcon(UUID, 24, 24));
}

bool TFaviconLoader::TryEnsureCachedIconTimed(const QString &UUID, const QString &FavUrl, int W, int H,
                                              quint32 TimeoutMS)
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

void TFaviconLoader::RebuildMissingOrEmptySmallIcons()
{
    if (shuttingDown())
        return;
    if (m_parts.list->topLevelItemCount() == 0) {
        m_parts.log(QStringLiteral("Service: lv_list ist leer."));
        return;
    }
    FRebuildTotal = m_parts.list->topLevelItemCount();
    FRebuildDone = 0;
    const QString oldPanel2 = m_parts.statusPanel->text();
    m_parts.progress->setRange(0, FRebuildTotal);
    m_parts.progress->setValue(0);
    m_parts.progress->show();
    m_parts.statusPanel->setText(QString());
    const HttpSettings oldHttp = m_parts.http->settings();
    m_parts.http->setConnectTimeout(2000);
    m_parts.http->setResponseTimeout(3000);

    // However the run ends, the window gets back what it had.
    struct Restore
    {
        const TFaviconLoaderParts &parts;
        HttpSettings http;
        QString panel2;
        ~Restore()
        {
            parts.http->setConnectTimeout(http.connectTimeoutMs);
            parts.http->setResponseTimeout(http.responseTimeoutMs);
            parts.progress->hide();
            parts.statusPanel->setText(panel2);
        }
    } restore{m_parts, oldHttp, oldPanel2};
    WaitCursor cursor;

    ClearFaviconQueue();
    FPendingFavicons.clear();

    for (int i = 0; i < m_parts.list->topLevelItemCount(); ++i) {
        QTreeWidgetItem *it = m_parts.list->topLevelItem(i);
        ++FRebuildDone;
        if (FRebuildDone % 5 == 0 || FRebuildDone == FRebuildTotal) {
            m_parts.progress->setValue(FRebuildDone);
            m_parts.statusBar->repaint();
        }
        const QString uuid = StationRow::uuid(it);
        if (uuid.isEmpty() || StationRow::subItemCount(it) <= 5 || trimmedCtl(StationRow::subItem(it, 5)).isEmpty())
            continue;
        if (!NeedsReloadSmallIcon(uuid))
            continue;
        m_parts.log(QStringLiteral("Service: lade 24x24 neu (%1/%2) UUID=%3")
                        .arg(i + 1)
                        .arg(m_parts.list->topLevelItemCount())
                        .arg(uuid));
        try {
            if (!TryEnsureCachedIconTimed(uuid, trimmedCtl(StationRow::subItem(it, 5)), 24, 24, 2000))
                m_parts.log(QStringLiteral("Service: 24x24 konnte nicht geladen werden UUID=") +
                            m_parts.termByUuid(uuid, QStringLiteral("name")));
        } catch (const std::exception &e) {
            m_parts.log(QStringLiteral("Service-Fehler 24x24 UUID=") + uuid + QStringLiteral(" -> ") +
                        QString::fromUtf8(e.what()));
        }
    }

    for (int i = 0; i < m_parts.list->topLevelItemCount(); ++i)
        StationRow::setImageIndex(m_parts.list->topLevelItem(i), -1, *m_parts.images);

    m_parts.progress->setValue(m_parts.progress->maximum());
    m_parts.progress->hide();
    m_parts.statusPanel->setText(oldPanel2);
    ClearFaviconQueue();
    ClearFaviconSets();

    LoadVisibleFavicons();
    wakeLazyTimer();
}

void TFaviconLoader::IconCachelschen1Click()
{
    const QString question = QStringLiteral("Iconcache wirklich löschen?");
    bool yes = false;
    if (confirmIconCacheDelete)
        yes = confirmIconCacheDelete(question);
    else
        yes = QMessageBox::warning(m_parts.window, QStringLiteral("Warnung"), question,
                                   QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
    // A folder that has gone makes Cleanup throw; the guard shows the message.
    if (yes && IconCache)
        IconCache->Cleanup();
}
