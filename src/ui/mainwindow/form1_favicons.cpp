// The favicon loader: every row of lv_List gets its station's 24 x 24 icon,
// from the cache at once or after a background download, else the default.
//
// Threads: rows, il_stations, both UUID sets, FFaviconGeneration and the
// timers belong to the GUI thread. A download task on FFavPool calls only
// EnsureCachedIcon on its own reference to the cache, reads FShuttingDown and
// queues FaviconDownloaded to the GUI thread. FFavQueue is touched only under
// FFavLock (all users are on the GUI thread, so the lock is never contended).
// The tasks may use `this` because FFavPool is a member that waits for them
// before the window's other members go away.

#include "mainwindow/form1.h"

#include "icons/u_iconcache.h"
#include "common/guard.h"
#include "mainwindow/station_row.h"
#include "net/http_client.h"
#include "settings/globals.h"

#include <QImage>
#include <QLabel>
#include <QMutexLocker>
#include <QPixmap>
#include <QTreeWidget>

namespace {

// Re-enables painting of the list when a batch ends, also by an error, unless
// the window is shutting down.
class RedrawOff
{
public:
    RedrawOff(QTreeWidget *list, const std::atomic<bool> &shuttingDown) : m_list(list), m_shuttingDown(shuttingDown)
    {
        m_list->setUpdatesEnabled(false);
    }
    ~RedrawOff()
    {
        if (m_shuttingDown)
            return;
        m_list->setUpdatesEnabled(true);
        m_list->viewport()->repaint();
    }
    RedrawOff(const RedrawOff &) = delete;
    RedrawOff &operator=(const RedrawOff &) = delete;

private:
    QTreeWidget *m_list;
    const std::atomic<bool> &m_shuttingDown;
};

} // namespace

void TForm1::CreateIconCache()
{
    IconCache = std::make_shared<TIconCache>(iniPath + QStringLiteral("FavIcons"), NetHTTPClient1);
    IconCache->setLog(logFn());
    if (img_267->pixmap().isNull())
        img_267->setPixmap(QPixmap(QStringLiteral(":/no_entry.png")));
    // Closing the window must not wait for slow hosts: stop new work and cut
    // the running requests short before the pools wait for their tasks.
    auto stop = [this] {
        FShuttingDown = true;
        if (NetHTTPClient1)
            NetHTTPClient1->abortAll();
    };
    FFavPool.setDrainHook(stop);
    FLogoPool.setDrainHook(stop);
}

void TForm1::LoadVisibleFavicons()
{
    if (FShuttingDown || lv_List->topLevelItemCount() == 0)
        return;
    // A cache hit puts the icon on every row of its station. Walking all rows
    // for each hit would make a warm pass over 400 rows quadratic, so the rows
    // are grouped by UUID once, at the first hit; nothing adds or removes rows
    // while the pass runs.
    QHash<QString, QList<QTreeWidgetItem *>> rowsByUuid;
    auto applyToStation = [&](const QString &uuid, int idx) {
        if (rowsByUuid.isEmpty()) {
            for (int r = 0; r < lv_List->topLevelItemCount(); ++r) {
                QTreeWidgetItem *row = lv_List->topLevelItem(r);
                rowsByUuid[StationRow::foldedKey(StationRow::uuid(row))].append(row);
            }
        }
        for (QTreeWidgetItem *row : rowsByUuid.value(StationRow::foldedKey(uuid)))
            StationRow::setImageIndex(row, idx, il_stations);
    };

    // Despite the name every row is visited; rows with an icon cost nothing.
    for (int i = 0; i < lv_List->topLevelItemCount(); ++i) {
        QTreeWidgetItem *it = lv_List->topLevelItem(i);
        if (StationRow::imageIndex(it) >= 0)
            continue;
        if (StationRow::subItemCount(it) <= 5) {
            SetDefaultListIcon(it);
            continue;
        }
        const QString uuid = trimmedCtl(StationRow::uuid(it));
        if (uuid.isEmpty()) {
            SetDefaultListIcon(it);
            continue;
        }
        const QString url = trimmedCtl(StationRow::subItem(it, 5));
        if (url.isEmpty()) {
            SetDefaultListIcon(it);
            continue;
        }
        if (IconCache) {
            const QImage cached = IconCache->GetCachedIcon(uuid, 24, 24);
            if (!IsBitmapReallyEmpty(cached)) {
                applyToStation(uuid, il_stations.add(QPixmap::fromImage(cached)));
                MarkFaviconResolved(uuid);
                continue;
            }
        }
        if (!IsFaviconResolved(uuid) && !IsFaviconPending(uuid)) {
            MarkFaviconPending(uuid);
            LoadFaviconAsync(uuid, url);
        }
    }
}

void TForm1::LoadFaviconAsync(const QString &UUID, const QString &Url)
{
    if (FShuttingDown || UUID.isEmpty() || Url.isEmpty())
        return;
    std::shared_ptr<TIconCache> cache = IconCache;
    const quint64 generation = FFaviconGeneration;
    FFavPool.start([this, cache, UUID, Url, generation] {
        if (FShuttingDown)
            return;
        bool ok = false;
        try {
            ok = cache && cache->EnsureCachedIcon(UUID, Url, 24, 24);
        } catch (...) {
            ok = false;
        }
        if (FShuttingDown)
            return;
        QMetaObject::invokeMethod(
            this, [this, UUID, ok, generation] { guarded(this, [&] { FaviconDownloaded(UUID, ok, generation); }); },
            Qt::QueuedConnection);
    });
}

void TForm1::FaviconDownloaded(const QString &UUID, bool Ok, quint64 Generation)
{
    if (FShuttingDown)
        return;
    if (Generation != FFaviconGeneration) {
        // Started for rows that have been replaced since. A good file is on
        // disk now and the next pass finds it; only the pending mark of this
        // very download is taken back, never one of a newer download.
        const auto it = FPendingFavicons.constFind(StationRow::foldedKey(UUID));
        if (it != FPendingFavicons.constEnd() && *it == Generation)
            FPendingFavicons.erase(it);
        return;
    }
    if (Ok) {
        QMutexLocker lock(&FFavLock);
        FFavQueue.enqueue(TFaviconJob{UUID});
    } else {
        ApplyIconToAllItemsByUUID(UUID, 0);
    }
    UnmarkFaviconPending(UUID);
}

void TForm1::ApplyFaviconsTimerTimer()
{
    if (FShuttingDown)
        return;
    {
        QMutexLocker lock(&FFavLock);
        if (FFavQueue.isEmpty())
            return;
    }
    RedrawOff redraw(lv_List, FShuttingDown);
    QMutexLocker lock(&FFavLock);
    int taken = 0;
    while (!FFavQueue.isEmpty() && taken < 10) {
        if (FShuttingDown)
            break;
        const TFaviconJob job = FFavQueue.dequeue();
        ++taken;
        const QImage icon = IconCache ? IconCache->GetCachedIcon(job.UUID, 24, 24) : QImage();
        if (FShuttingDown)
            break;
        if (!icon.isNull())
            ApplyIconToAllItemsByUUID(job.UUID, il_stations.add(QPixmap::fromImage(icon)));
        else
            ApplyIconToAllItemsByUUID(job.UUID, 0); // the file has gone meanwhile
        MarkFaviconResolved(job.UUID);
    }
}

void TForm1::TimerLazyIconsTimer()
{
    if (!m_stationList->scrolling())
        LoadVisibleFavicons();
}

void TForm1::SetDefaultListIcon(QTreeWidgetItem *It)
{
    if (It)
        StationRow::setImageIndex(It, 0, il_stations);
}

void TForm1::ApplyIconToAllItemsByUUID(const QString &UUID, int ImgIdx)
{
    if (UUID.isEmpty())
        return;
    for (int i = 0; i < lv_List->topLevelItemCount(); ++i) {
        QTreeWidgetItem *it = lv_List->topLevelItem(i);
        if (StationRow::sameIgnoringAsciiCase(StationRow::uuid(it), UUID))
            StationRow::setImageIndex(it, ImgIdx, il_stations);
    }
}

void TForm1::ClearFaviconQueue()
{
    QMutexLocker lock(&FFavLock);
    FFavQueue.clear();
    ++FFaviconGeneration;
}

bool TForm1::IsFaviconPending(const QString &UUID) const
{
    return !UUID.isEmpty() && FPendingFavicons.contains(StationRow::foldedKey(UUID));
}

bool TForm1::IsFaviconResolved(const QString &UUID) const
{
    return !UUID.isEmpty() && FResolvedFavicons.contains(StationRow::foldedKey(UUID));
}

void TForm1::MarkFaviconPending(const QString &UUID)
{
    if (!UUID.isEmpty() && !IsFaviconPending(UUID))
        FPendingFavicons.insert(StationRow::foldedKey(UUID), FFaviconGeneration);
}

void TForm1::UnmarkFaviconPending(const QString &UUID)
{
    FPendingFavicons.remove(StationRow::foldedKey(UUID));
}

void TForm1::MarkFaviconResolved(const QString &UUID)
{
    if (!UUID.isEmpty())
        FResolvedFavicons.insert(StationRow::foldedKey(UUID));
}
