#pragma once
// The favicon loader: every row of lv_List gets its station's 24 x 24 icon,
// from the cache at once or after a background download, else the default.
// It also runs the two commands on the cache as a whole, the icon refresh
// ("Sender-Logos aktualisieren") and "IconCache löschen"
// (favicon_loader_cmds.cpp).
//
// Threads: rows, the image list, both UUID sets, FFaviconGeneration and the
// refresh counters belong to the GUI thread. A download task on FFavPool
// calls only EnsureCachedIcon on its own reference to the cache and reads the
// shutdown flag; its completion comes back to the GUI thread through
// handBack(). FFavQueue is touched only under FFavLock (all users are on the
// GUI thread, so the lock is never contended). FFavPool is the last member,
// so it waits for its tasks before anything they might reach goes away.

#include "common/image_list.h"
#include "common/task_pool.h"
#include "log/log.h"

#include <QHash>
#include <QMutex>
#include <QQueue>
#include <QSet>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class QLabel;
class QProgressBar;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class THttpClient;
class TIconCache;

struct TFaviconJob
{
    QString UUID;
};

// What the loader borrows from the window; every pointer outlives the loader.
struct TFaviconLoaderParts
{
    QTreeWidget *list = nullptr;      // lv_List
    TImageList *images = nullptr;     // il_stations; index 0 is the default icon
    QProgressBar *progress = nullptr; // pbIcons, shown while the refresh runs
    QWidget *statusBar = nullptr;     // sBar, repainted with each progress step
    QLabel *statusPanel = nullptr;    // status panel 2, empty while the refresh runs
    // Parent of the question box; completions run in its error guard and are
    // dropped once it is gone.
    QWidget *window = nullptr;
    std::shared_ptr<THttpClient> http; // the window's client, shared with the cache
    LogFn log;                         // GUI-thread lines of the refresh
    const std::atomic<bool> *shuttingDown = nullptr;
    std::function<bool()> scrolling;        // the user is scrolling the list
    std::function<void()> placeProgressBar; // puts pbIcons over status panel 2
    // A station's directory field (one look-up), for the refresh's failure line.
    std::function<QString(const QString &uuid, const QString &term)> termByUuid;
    // ApplyFaviconsTimer and TimerLazyIcons. Each stops itself on a tick that
    // finds nothing to do and is started again when work arrives, so that an
    // idle window is never woken by them.
    QTimer *applyTimer = nullptr;
    QTimer *lazyTimer = nullptr;
};

class TFaviconLoader
{
public:
    explicit TFaviconLoader(TFaviconLoaderParts parts);
    ~TFaviconLoader();
    TFaviconLoader(const TFaviconLoader &) = delete;
    TFaviconLoader &operator=(const TFaviconLoader &) = delete;

    // Makes the cache in settingsDir + "FavIcons". drainHook runs before the
    // pool waits for its tasks at destruction and must make them end soon.
    void CreateIconCache(const QString &settingsDir, LogFn cacheLog, std::function<void()> drainHook);
    // Null until CreateIconCache; shared with the logo, playback and tests.
    std::shared_ptr<TIconCache> cache() const { return IconCache; }

    // ---- the loader ---------------------------------------------------------
    void LoadVisibleFavicons();
    void LoadFaviconAsync(const QString &UUID, const QString &Url);
    void ApplyFaviconsTimerTimer();
    void TimerLazyIconsTimer();
    // Rows without an icon may have come: the lazy pass runs again.
    void wakeLazyTimer();
    void SetDefaultListIcon(QTreeWidgetItem *It);
    void ApplyIconToAllItemsByUUID(const QString &UUID, int ImgIdx);
    // Drops the queued icons; downloads on their way are from then on stale.
    void ClearFaviconQueue();
    // Empties both UUID sets, so that every station of the next list is new.
    void ClearFaviconSets();
    bool IsFaviconPending(const QString &UUID) const;
    bool IsFaviconResolved(const QString &UUID) const;
    void MarkFaviconPending(const QString &UUID);
    void UnmarkFaviconPending(const QString &UUID);
    void MarkFaviconResolved(const QString &UUID);

    // ---- the commands on the cache (favicon_loader_cmds.cpp) -----------------
    void Iconcachereorganisieren1Click();
    void IconCachelschen1Click();
    void RebuildIconCacheFromList();
    void RebuildMissingOrEmptySmallIcons();
    bool NeedsReloadSmallIcon(const QString &UUID) const;
    bool TryEnsureCachedIconTimed(const QString &UUID, const QString &FavUrl, int W, int H, quint32 TimeoutMS);
    // Asks the Yes/No question of "IconCache löschen"; tests replace it.
    void setConfirmIconCacheDelete(std::function<bool(const QString &text)> ask)
    {
        confirmIconCacheDelete = std::move(ask);
    }

    // ---- for tests and benchmarks ----------------------------------------------
    int queuedCount();
    int pendingCount() const { return int(FPendingFavicons.size()); }
    // Number of 50 ms polls of the last TryEnsureCachedIconTimed.
    int lastTimedPolls() const { return FLastTimedPolls; }
    int activeDownloads() const { return FFavPool.activeThreadCount(); }
    void setMaxDownloads(int n) { FFavPool.setMaxThreadCount(n); }
    void waitForDownloads() { FFavPool.waitForDone(); }

private:
    // The completion of one download, on the GUI thread.
    void FaviconDownloaded(const QString &UUID, bool Ok, quint64 Generation);
    bool shuttingDown() const { return m_parts.shuttingDown->load(); }

    void sleep(QTimer *timer, bool &asleep);
    void wake(QTimer *timer, bool &asleep);

    TFaviconLoaderParts m_parts;
    bool FApplyAsleep = false; // ApplyFaviconsTimer stopped itself, nothing queued or on its way
    bool FLazyAsleep = false;  // TimerLazyIcons stopped itself, every row has its icon
    std::function<bool(const QString &text)> confirmIconCacheDelete;
    std::shared_ptr<TIconCache> IconCache;
    QQueue<TFaviconJob> FFavQueue; // guarded by FFavLock
    QMutex FFavLock;
    // UUIDs folded to lower case (A to Z only). A pending UUID maps to the
    // favicon generation its download was started in.
    QHash<QString, quint64> FPendingFavicons;
    QSet<QString> FResolvedFavicons;
    // Bumped by ClearFaviconQueue: completions of downloads started before
    // carry an older number and only take back their own pending mark.
    quint64 FFaviconGeneration = 0;
    int FRebuildTotal = 0;
    int FRebuildDone = 0;
    int FLastTimedPolls = 0;
    TTaskPool FFavPool{64}; // many slow hosts wait at once
};
