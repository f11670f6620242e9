// The station logo: requests, the background load and its completion.

#include "mainwindow/station_logo.h"

#include "text/ascii.h"

#include "icons/u_iconcache.h"
#include "mainwindow/station_row.h"

#include <QImage>
#include <QLabel>
#include <QPixmap>

TStationLogo::TStationLogo(QWidget *window, Widgets widgets, Hooks hooks)
    : m_window(window), m_w(widgets), m_hooks(std::move(hooks))
{
}

void TStationLogo::RequestStationLogo(const QString &UUID, const QString &Url)
{
    if (UUID.isEmpty() || Url.isEmpty()) {
        SetDefaultStationLogo();
        return;
    }
    if (asciiEqualsIgnoringCase(Url, FLastLogoUrl))
        return; // shown or loading already
    if (FLogoLoading)
        return; // the running load decides what is shown
    FLogoLoading = true;
    FLastLogoUrl = Url;
    m_w.logo->clear();
    LoadLogoAsync(UUID, Url);
}

void TStationLogo::LoadLogoAsync(const QString &UUID, const QString &Url)
{
    std::shared_ptr<TIconCache> cache = m_hooks.iconCache ? m_hooks.iconCache() : nullptr;
    handBack(
        FLogoPool, m_window, m_loads.next(),
        [cache, UUID, Url] {
            // Every failure, an exception included, ends as "no picture", so
            // that the completion always runs and FLogoLoading is always
            // cleared.
            QImage bmp;
            try {
                if (cache)
                    bmp = cache->GetIcon(UUID, Url, 168, 168);
            } catch (...) {
                bmp = QImage();
            }
            return bmp;
        },
        [this, UUID](const QImage &bmp) { LogoLoaded(UUID, bmp); });
}

void TStationLogo::LogoLoaded(const QString &UUID, const QImage &Bmp)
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
    m_w.logo->setPixmap(QPixmap::fromImage(Bmp));
    m_w.defaultLogo->hide();
    const std::shared_ptr<TIconCache> cache = m_hooks.iconCache ? m_hooks.iconCache() : nullptr;
    if (!cache)
        return;
    // The logo also gives the list its small icon; a write error reaches the
    // user through the guard.
    cache->SaveBitmapToCache(UUID, TIconCache::BuildResizedBitmap(Bmp, 24, 24), 24, 24);
    const QImage small = cache->GetCachedIcon(UUID, 24, 24);
    if (!small.isNull() && m_hooks.stationIcons) {
        const int idx = m_hooks.stationIcons->add(QPixmap::fromImage(small));
        if (m_hooks.applyIcon)
            m_hooks.applyIcon(UUID, idx);
        if (m_hooks.markIconResolved)
            m_hooks.markIconResolved(UUID);
    }
}

void TStationLogo::SetDefaultStationLogo()
{
    m_w.logo->setPixmap(m_w.defaultLogo->pixmap());
    FLastLogoUrl.clear();
}

void TStationLogo::Set267Logo()
{
    m_w.logo->setPixmap(m_w.noEntry->pixmap());
    FLastLogoUrl.clear();
}
