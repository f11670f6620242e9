#pragma once
// The station logo beside the player: the station's favicon at 168 x 168,
// loaded on FLogoPool so the window keeps responding. At most one load runs;
// requests that come while it runs are dropped.
//
// Threads: FLastLogoUrl, FLogoLoading and the pictures belong to the GUI
// thread. The task calls only GetIcon on its own reference to the cache and
// hands the picture back with handBack(); FLogoPool waits for it (after its
// drain hook cut the download short) before this object goes away.

#include "common/image_list.h"
#include "common/handback.h"
#include "common/task_pool.h"

#include <QString>

#include <functional>
#include <memory>

class QImage;
class QLabel;
class TIconCache;

class TStationLogo
{
public:
    struct Widgets
    {
        QLabel *logo = nullptr;        // the 168 x 168 logo area
        QLabel *defaultLogo = nullptr; // holds the globe
        QLabel *noEntry = nullptr;     // holds the no-entry sign
    };
    struct Hooks
    {
        // The icon cache as it is now (made after this object).
        std::function<std::shared_ptr<TIconCache>()> iconCache;
        // The list's small icons: a loaded logo also gives every row of its
        // station the 24 x 24 icon.
        TImageList *stationIcons = nullptr;
        std::function<void(const QString &uuid, int imageIndex)> applyIcon;
        std::function<void(const QString &uuid)> markIconResolved;
    };

    // window is the owner of the completions and the parent of error boxes.
    TStationLogo(QWidget *window, Widgets widgets, Hooks hooks);
    TStationLogo(const TStationLogo &) = delete;
    TStationLogo &operator=(const TStationLogo &) = delete;

    void RequestStationLogo(const QString &UUID, const QString &Url);
    void SetDefaultStationLogo();
    void Set267Logo();
    // Runs before the pool waits for a load at destruction.
    void setDrainHook(std::function<void()> hook) { FLogoPool.setDrainHook(std::move(hook)); }

    bool isLoading() const { return FLogoLoading; }

private:
    void LoadLogoAsync(const QString &UUID, const QString &Url);
    // The completion of LoadLogoAsync, on the GUI thread.
    void LogoLoaded(const QString &UUID, const QImage &Bmp);

    QWidget *m_window;
    Widgets m_w;
    Hooks m_hooks;
    QString FLastLogoUrl;
    bool FLogoLoading = false;
    // Only one load runs at a time, so no result is ever stale while this
    // object lives; the serial drops the result once it is gone.
    THandBackSerial m_loads;
    TTaskPool FLogoPool{2}; // kept apart so that favicons never hold back the logo
};
