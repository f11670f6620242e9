// The station logo beside the player: the station's favicon at 168 x 168,
// loaded on FLogoPool so the window keeps responding. At most one load runs;
// requests that come while it runs are dropped.
//
// Threads: FLastLogoUrl, FLogoLoading and the pictures belong to the GUI
// thread. The task calls only GetIcon on its own reference to the cache and
// queues LogoLoaded back; FLogoPool waits for it before the window goes away.

#include "mainwindow/form1.h"

#include "icons/u_iconcache.h"
#include "common/guard.h"
#include "mainwindow/station_row.h"

#include <QImage>
#include <QLabel>
#include <QPixmap>

void TForm1::RequestStationLogo(const QString &UUID, const QString &Url)
{
    if (UUID.isEmpty() || Url.isEmpty()) {
        SetDefaultStationLogo();
        return;
    }
    if (StationRow::sameIgnoringAsciiCase(Url, FLastLogoUrl))
        return; // shown or loading already
    if (FLogoLoading)
        return; // the running load decides what is shown
    FLogoLoading = true;
    FLastLogoUrl = Url;
    imgStationLogo->clear();
    LoadLogoAsync(UUID, Url);
}

void TForm1::LoadLogoAsync(const QString &UUID, const QString &Url)
{
    std::shared_ptr<TIconCache> cache = m_favicons->cache();
    FLogoPool.start([this, cache, UUID, Url] {
        QImage bmp;
        // Every failure, an exception included, ends as "no picture", so that
        // the completion always runs and FLogoLoading is always cleared.
        try {
            if (cache)
                bmp = cache->GetIcon(UUID, Url, 168, 168);
        } catch (...) {
            bmp = QImage();
        }
        QMetaObject::invokeMethod(
            this, [this, UUID, bmp] { guarded(this, [&] { LogoLoaded(UUID, bmp); }); }, Qt::QueuedConnection);
    });
}

void TForm1::LogoLoaded(const QString &UUID, const QImage &Bmp)
{
    struct ClearLoading
    {
        bool &flag;
        ~ClearLoading() { flag = false; }
    } clearLoading{FLogoLoading};

    if (Bmp.isNull()) {
        SetDefaultStationLogo();
        return;
    }
    imgStationLogo->setPixmap(QPixmap::fromImage(Bmp));
    Img1->hide();
    const std::shared_ptr<TIconCache> IconCache = m_favicons->cache();
    if (!IconCache)
        return;
    // The logo also gives the list its small icon; a write error reaches the
    // user through the guard.
    IconCache->SaveBitmapToCache(UUID, TIconCache::BuildResizedBitmap(Bmp, 24, 24), 24, 24);
    const QImage small = IconCache->GetCachedIcon(UUID, 24, 24);
    if (!small.isNull()) {
        const int idx = il_stations.add(QPixmap::fromImage(small));
        m_favicons->ApplyIconToAllItemsByUUID(UUID, idx);
        m_favicons->MarkFaviconResolved(UUID);
    }
}

void TForm1::SetDefaultStationLogo()
{
    imgStationLogo->setPixmap(Img1->pixmap());
    FLastLogoUrl.clear();
}

void TForm1::Set267Logo()
{
    imgStationLogo->setPixmap(img_267->pixmap());
    FLastLogoUrl.clear();
}
