// The favicon loader (see favicon_loader.h for threads and locks).
//
// A download's completion is handed back with a ticket that never goes stale:
// a download started for rows that have been replaced since must still take
// back its own pending mark, so the generation check stays in
// FaviconDownloaded. The completion may use `this`: the loader lives exactly
// as long as the window it is handed back to, and a completion that arrives
// after the window has gone is dropped by handBack().

#include "mainwindow/favicon_loader.h"

#include "text/ascii.h"

#include "common/handback.h"
#include "icons/u_iconcache.h"
#include "mainwindow/station_row.h"
#include "net/http_client.h"
#include "settings/globals.h"

#include <QImage>
#include <QMutexLocker>
#include <QPixmap>
#include <QTimer>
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

TFaviconLoader::TFaviconLoader(TFaviconLoaderParts parts) : m_parts(std::move(parts))
{
    if (m_parts.list && m_parts.lazyTimer)
        QObject::connect(m_parts.list->model(), &QAbstractItemModel::rowsInserted, m_parts.lazyTimer,
                         [this] { wakeLazyTimer(); });
}

// The pool waits for its tasks first; they hold their own reference to the cache.
TFaviconLoader::~TFaviconLoader() = default;

void TFaviconLoader::CreateIconCache(const QString &settingsDir, LogFn cacheLog, std::function<void()> drainHook)
{
    IconCache = std::make_shared<TIconCache>(settingsDir + QStringLiteral("FavIcons"), m_parts.http);
    IconCache->setLog(std::move(cacheLog));
    FFavPool.setDrainHook(std::move(drainHook));
}

void TFaviconLoader::LoadVisibleFavicons()
{
    if (shuttingDown() || m_parts.list->topLevelItemCount() == 0)
        return;
    // A cache hit puts the icon on every row of its station. Walking all rows
    // for each hit would make a warm pass over 400 rows quadratic, so the rows
    // are grouped by UUID once, at the first hit; nothing adds or removes rows
    // while the pass runs.
    QHash<QString, QList<QTreeWidgetItem *>> rowsByUuid;
    auto applyToStation = [&](const QString &uuid, int idx) {
        if (rowsByUuid.isEmpty()) {
            for (int r = 0; r < m_parts.list->topLevelItemCount(); ++r) {
                QTreeWidgetItem *row = m_parts.list->topLevelItem(r);
                rowsByUuid[StationRow::foldedKey(StationRow::uuid(row))].append(row);
            }
        }
        for (QTreeWidgetItem *row : rowsByUuid.value(StationRow::foldedKey(uuid)))
            StationRow::setImageIndex(row, idx, *m_parts.images);
    };

    // Despite the name every row is visited; rows with an icon cost nothing.
    for (int i = 0; i < m_parts.list->topLevelItemCount(); ++i) {
        QTreeWidgetItem *it = m_parts.list->topLevelItem(i);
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
                applyToStation(uuid, m_parts.images->add(QPixmap::fromImage(cached)));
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

void TFaviconLoader::LoadFaviconAsync(const QString &UUID, const QString &Url)
{
    if (shuttingDown() || UUID.isEmpty() || Url.isEmpty())
        return;
    std::shared_ptr<TIconCache> cache = IconCache;
    const quint64 generation = FFaviconGeneration;
    const std::atomic<bool> *down = m_parts.shuttingDown;
    // Once the window shuts down a task does no more work, and its completion,
    // which then does nothing, is all that still comes back.
    handBack(
        FFavPool, m_parts.window, THandBackTicket(),
        [cache, UUID, Url, down] {
            if (down->load())
                return false;
            try {
                return cache && cache->EnsureCachedIcon(UUID, Url, 24, 24);
            } catch (...) {
                return false;
            }
        },
        [this, UUID, generation](bool ok) { FaviconDownloaded(UUID, ok, generation); });
}

void TFaviconLoader::FaviconDownloaded(const QString &UUID, bool Ok, quint64 Generation)
{
    if (shuttingDown())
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
        {
            QMutexLocker lock(&FFavLock);
            FFavQueue.enqueue(TFaviconJob{UUID});
        }
        wake(m_parts.applyTimer, FApplyAsleep);
    } else {
        ApplyIconToAllItemsByUUID(UUID, 0);
    }
    UnmarkFaviconPending(UUID);
}

void TFaviconLoader::ApplyFaviconsTimerTimer()
{
    FApplyAsleep = false;
    if (shuttingDown())
        return;
    {
        QMutexLocker lock(&FFavLock);
        if (FFavQueue.isEmpty()) {
            // Asleep until a download puts the next icon in the queue.
            if (FPendingFavicons.isEmpty())
                sleep(m_parts.applyTimer, FApplyAsleep);
            return;
        }
    }
    RedrawOff redraw(m_parts.list, *m_parts.shuttingDown);
    QMutexLocker lock(&FFavLock);
    int taken = 0;
    while (!FFavQueue.isEmpty() && taken < 10) {
        if (shuttingDown())
            break;
        const TFaviconJob job = FFavQueue.dequeue();
        ++taken;
        const QImage icon = IconCache ? IconCache->GetCachedIcon(job.UUID, 24, 24) : QImage();
        if (shuttingDown())
            break;
        if (!icon.isNull())
            ApplyIconToAllItemsByUUID(job.UUID, m_parts.images->add(QPixmap::fromImage(icon)));
        else
            ApplyIconToAllItemsByUUID(job.UUID, 0); // the file has gone meanwhile
        MarkFaviconResolved(job.UUID);
    }
}

void TFaviconLoader::TimerLazyIconsTimer()
{
    FLazyAsleep = false;
    if (m_parts.scrolling())
        return;
    LoadVisibleFavicons();
    if (shuttingDown() || !m_parts.lazyTimer || !FPendingFavicons.isEmpty())
        return;
    for (int i = 0; i < m_parts.list->topLevelItemCount(); ++i)
        if (StationRow::imageIndex(m_parts.list->topLevelItem(i)) < 0)
            return;
    // Every row has its icon: asleep until rows come or lose their icons.
    sleep(m_parts.lazyTimer, FLazyAsleep);
}

void TFaviconLoader::wakeLazyTimer()
{
    wake(m_parts.lazyTimer, FLazyAsleep);
}

// Only a timer that went to sleep by itself (and has not ticked since) is
// woken: one that was only ever stopped by someone else (the tests that drive
// the ticks by hand, the shutdown) stays as it was left.
void TFaviconLoader::sleep(QTimer *timer, bool &asleep)
{
    if (!timer)
        return;
    timer->stop();
    asleep = true;
}

void TFaviconLoader::wake(QTimer *timer, bool &asleep)
{
    if (!timer || !asleep)
        return;
    asleep = false;
    if (!shuttingDown() && !timer->isActive())
        timer->start();
}

void TFaviconLoader::SetDefaultListIcon(QTreeWidgetItem *It)
{
    if (It)
        StationRow::setImageIndex(It, 0, *m_parts.images);
}

void TFaviconLoader::ApplyIconToAllItemsByUUID(const QString &UUID, int ImgIdx)
{
    if (UUID.isEmpty())
        return;
    for (int i = 0; i < m_parts.list->topLevelItemCount(); ++i) {
        QTreeWidgetItem *it = m_parts.list->topLevelItem(i);
        if (asciiEqualsIgnoringCase(StationRow::uuid(it), UUID))
            StationRow::setImageIndex(it, ImgIdx, *m_parts.images);
    }
}

void TFaviconLoader::ClearFaviconQueue()
{
    QMutexLocker lock(&FFavLock);
    FFavQueue.clear();
    ++FFaviconGeneration;
}

bool TFaviconLoader::IsFaviconPending(const QString &UUID) const
{
    return !UUID.isEmpty() && FPendingFavicons.contains(StationRow::foldedKey(UUID));
}

bool TFaviconLoader::IsFaviconResolved(const QString &UUID) const
{
    return !UUID.isEmpty() && FResolvedFavicons.contains(StationRow::foldedKey(UUID));
}

void TFaviconLoader::MarkFaviconPending(const QString &UUID)
{
    if (!UUID.isEmpty() && !IsFaviconPending(UUID))
        FPendingFavicons.insert(StationRow::foldedKey(UUID), FFaviconGeneration);
}

void TFaviconLoader::UnmarkFaviconPending(const QString &UUID)
{
    FPendingFavicons.remove(StationRow::foldedKey(UUID));
}

void TFaviconLoader::MarkFaviconResolved(const QString &UUID)
{
    if (!UUID.isEmpty())
        FResolvedFavicons.insert(StationRow::foldedKey(UUID));
}

void TFaviconLoader::ClearFaviconSets()
{
    FPendingFavicons.clear();
    FResolvedFavicons.clear();
}

int TFaviconLoader::queuedCount()
{
    QMutexLocker lock(&FFavLock);
    return int(FFavQueue.size());
}
