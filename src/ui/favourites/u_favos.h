#pragma once
// The favourites window "Favoriten": lists the stored favourites with their
// icons, plays one on a double click and deletes one after a question. Each
// window object owns its own database connection from creation to
// destruction; saving a favourite from the main window uses a hidden one.
//
// Threads: the window, its rows and the database belong to the GUI thread.
// Icons already in the cache are read on the GUI thread (small files); missing
// ones are downloaded by the window's own task pool and handed back by a
// queued call carrying the load token, so a reload or a deletion in between
// drops the stale result. The pool is drained (requests aborted) before the
// window goes away.

#include "favourites/fav_data.h"
#include "favourites/favourites_db.h"
#include "common/handback.h"
#include "common/image_list.h"
#include "log/log.h"

#include <QDialog>
#include <QTreeWidgetItem>

#include <functional>
#include <memory>

class QPushButton;
class QTreeWidget;
class THttpClient;
class TIconCache;
class QThreadPool;

// What the favourites window needs from its owner.
struct TFavosContext
{
    QString settingsDir;                        // the settings folder (ending in '/'): database, icons, window bounds
    std::function<void(const TFavData &)> play; // the main window's PlayFavoriteFromData
    QString caFile;                             // extra CA bundle for the icon downloads (tests)
    LogFn log;                                  // refused icon downloads
};

// One row of lv_favs; the row owns its favourite's record.
class TFavItem : public QTreeWidgetItem
{
public:
    explicit TFavItem(const TFavData &data);
    TFavData Data;
};

class Tfrm_favos : public QDialog
{
    Q_OBJECT

public:
    // Creates the window completely (FormCreate) without showing it. Throws
    // TSqliteError when the database cannot be opened.
    explicit Tfrm_favos(QWidget *parent, TFavosContext context = {});
    ~Tfrm_favos() override; // FormDestroy

    // Creates the window, shows it modally and destroys it; true when it was
    // closed with OK.
    static bool Execute(QWidget *parent, TFavosContext context = {});

    // ---- controls ------------------------------------------------------------
    QTreeWidget *lv_favs = nullptr;
    QPushButton *btn_OK = nullptr;
    QPushButton *btn_delete = nullptr;
    QPushButton *btn_cancel = nullptr;
    TImageList ilFavos{QSize(24, 24)};

    std::shared_ptr<THttpClient> NetHTTPClient1;
    std::shared_ptr<TIconCache> IconCache;
    QString FavIconDir; // ends in '/'

    // ---- database --------------------------------------------------------------
    void InitDatabase();
    void EnsureDbSchema();
    void FavUpsert(const QString &UUID, const QString &Name, const QString &CountryCode, const QString &Tags,
                   const QString &Codec, qint32 Bitrate, const QString &UrlResolved, const QString &FaviconUrl);
    void FavDelete(const QString &UUID);
    QList<TFavData> FavLoadAll();

    // ---- window ------------------------------------------------------------------
    void LoadFavoritesToListView();
    void LoadFavoriteFavicons();
    void DeleteSelectedFavorite();
    void lv_favsDblClick();
    void btn_deleteClick();
    void SaveFormSize();
    void LoadFormSize();
    QRect GetRestoreRect() const;

    // Icon downloads still running (for tests).
    bool waitForIconDownloads(int msecs);

    static constexpr int kColumnWidths[5] = {364, 46, 286, 65, 65}; // 280, 35, 220, 50, 50 times 1.3

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void FormCreate();
    void FormShow();
    void FormResize();
    void FormDestroy();
    TFavItem *selectedFav() const;
    void applyDownloadedIcon(const QString &uuid, const QImage &img);

    TFavosContext m_ctx;
    TFavouritesDb FDConn;
    std::unique_ptr<QThreadPool> m_pool;
    THandBackSerial m_loads; // a new one by every reload; downloads of older loads are dropped
};
