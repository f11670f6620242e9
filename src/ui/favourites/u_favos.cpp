/*
 * Builds the favourites dialog in code, fills its list from the favourites database on each show
 * that Qt itself sends, and gives each row an icon from ilFavos. The constructor lays out the
 * widgets and calls FormCreate, which sets up the HTTP client, the list, the database, the icon
 * cache and a four-thread pool, then restores the saved bounds. Cached icons are read at once;
 * missing ones are downloaded on the pool and handed back with the current load's ticket to
 * applyDownloadedIcon. FormDestroy aborts the client's requests, drops queued tasks and waits for
 * running ones before it saves the bounds and closes the database.
 */
#include "favourites/u_favos.h"

#include "icons/u_iconcache.h"
#include "common/guard.h"
#include "common/window_geometry.h"
#include "net/http_client.h"
#include "settings/globals.h"

#include <QCoreApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QThreadPool>
#include <QShowEvent>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

const QString kBoundsKey = QStringLiteral("boundsrect-favos");

// Downloads of missing icons at once; each is bounded by the client's time-outs.
constexpr int kIconThreads = 4;

} // namespace

// Column order matches the header labels set in FormCreate.
TFavItem::TFavItem(const TFavData &data) : Data(data)
{
    setText(0, data.Name);
    setText(1, data.CountryCode);
    setText(2, data.Tags);
    setText(3, data.Codec);
    setText(4, QString::number(data.Bitrate));
}

// Members initialise in declaration order, so FavIconDir reads context.settingsDir before m_ctx
// moves context away.
Tfrm_favos::Tfrm_favos(QWidget *parent, TFavosContext context)
    : QDialog(parent), FavIconDir(context.settingsDir + QStringLiteral("FavIcons/")), m_ctx(std::move(context)),
      FDConn(FavIconDir)
{
    setObjectName(QStringLiteral("frm_favos"));
    setWindowTitle(QStringLiteral("Favoriten"));

    lv_favs = new QTreeWidget(this);
    lv_favs->setObjectName(QStringLiteral("lv_favs"));
    btn_OK = new QPushButton(QStringLiteral("OK"), this);
    btn_OK->setObjectName(QStringLiteral("btn_OK"));
    btn_delete = new QPushButton(QStringLiteral("löschen"), this);
    btn_delete->setObjectName(QStringLiteral("btn_delete"));
    btn_cancel = new QPushButton(QStringLiteral("abbrechen"), this);
    btn_cancel->setObjectName(QStringLiteral("btn_cancel"));
    // Enter in the list must not press OK behind the user's back.
    for (QPushButton *b : {btn_OK, btn_delete, btn_cancel})
        b->setAutoDefault(false);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(btn_OK);
    buttons->addWidget(btn_delete);
    buttons->addStretch(1);
    buttons->addWidget(btn_cancel);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(lv_favs, 1);
    layout->addLayout(buttons);

    // The handlers, like those for show and resize, run inside guarded(this, …).
    connect(lv_favs, &QTreeWidget::itemDoubleClicked, this, [this] { guarded(this, [this] { lv_favsDblClick(); }); });
    connect(btn_delete, &QPushButton::clicked, this, [this] { guarded(this, [this] { btn_deleteClick(); }); });

    // Runs after the widgets exist: it configures lv_favs and connects btn_OK and btn_cancel.
    FormCreate();
}

Tfrm_favos::~Tfrm_favos()
{
    FormDestroy();
}

bool Tfrm_favos::Execute(QWidget *parent, TFavosContext context)
{
    // The window lives on the stack, so FormDestroy runs as soon as exec returns.
    Tfrm_favos frm(parent, std::move(context));
    return frm.exec() == QDialog::Accepted;
}

void Tfrm_favos::FormCreate()
{
    resize(775, 520);
    // mkpath also creates missing parents and succeeds when the folder already exists.
    QDir().mkpath(FavIconDir);

    NetHTTPClient1 = std::make_shared<THttpClient>(m_ctx.caFile);
    applyStartupHttpSettings(*NetHTTPClient1);
    // Caps each icon download at kIconMaxDownloadBytes.
    NetHTTPClient1->setMaxBodyBytes(kIconMaxDownloadBytes);

    lv_favs->setRootIsDecorated(false);
    lv_favs->setSelectionMode(QAbstractItemView::SingleSelection);
    lv_favs->setSelectionBehavior(QAbstractItemView::SelectRows);
    lv_favs->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lv_favs->setUniformRowHeights(true);
    lv_favs->setAllColumnsShowFocus(true);
    lv_favs->setMouseTracking(false);
    QFont font(QStringLiteral("Segoe UI"));
    font.setPixelSize(16);
    lv_favs->setFont(font);
    lv_favs->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Ctry"), QStringLiteral("Genre"),
                              QStringLiteral("Codec"), QStringLiteral("Bitrate")});
    lv_favs->header()->setStretchLastSection(false);
    for (int i = 0; i < 5; ++i)
        lv_favs->setColumnWidth(i, kColumnWidths[i]);

    // The database is open before any show can call FavLoadAll.
    InitDatabase();

    lv_favs->setIconSize(ilFavos.size());
    // Added first, the globe gets index 0: rows use it as the default icon, and
    // applyDownloadedIcon treats 0 as not yet replaced.
    ilFavos.add(QPixmap(QStringLiteral(":/globe.png")));
    connect(btn_OK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btn_cancel, &QPushButton::clicked, this, &QDialog::reject);

    IconCache = std::make_shared<TIconCache>(FavIconDir, NetHTTPClient1);
    IconCache->setLog(m_ctx.log);
    // Created after the client and the cache, so FormDestroy can take a non-null m_pool to mean
    // both exist.
    m_pool = std::make_unique<QThreadPool>();
    m_pool->setMaxThreadCount(kIconThreads);

    // Saved bounds override the 775×520 set above; bounds that do not parse leave that size.
    LoadFormSize();
}

void Tfrm_favos::FormDestroy()
{
    // Running downloads end at once; their completions find no window.
    if (m_pool) {
        // Aborting first makes running downloads return quickly, so waitForDone does not sit out a
        // host's time-out; clear drops tasks that have not started.
        NetHTTPClient1->abortAll();
        m_pool->clear();
        m_pool->waitForDone();
    }
    SaveFormSize();
    FDConn.close();
    // Clearing deletes the TFavItem rows and with them their records.
    lv_favs->clear(); // the rows release their records
}

bool Tfrm_favos::waitForIconDownloads(int msecs)
{
    // False when downloads are still running after msecs; -1 waits without limit.
    return m_pool->waitForDone(msecs);
}

// ---- database ------------------------------------------------------------------

void Tfrm_favos::InitDatabase()
{
    FDConn.InitDatabase(TFavouritesDb::fileNameIn(m_ctx.settingsDir));
}

void Tfrm_favos::EnsureDbSchema()
{
    FDConn.EnsureDbSchema();
}

void Tfrm_favos::FavUpsert(const QString &UUID, const QString &Name, const QString &CountryCode, const QString &Tags,
                           const QString &Codec, qint32 Bitrate, const QString &UrlResolved, const QString &FaviconUrl)
{
    FDConn.FavUpsert(UUID, Name, CountryCode, Tags, Codec, Bitrate, UrlResolved, FaviconUrl);
}

void Tfrm_favos::FavDelete(const QString &UUID)
{
    FDConn.FavDelete(UUID);
}

QList<TFavData> Tfrm_favos::FavLoadAll()
{
    return FDConn.FavLoadAll();
}

// ---- list -------------------------------------------------------------------------

void Tfrm_favos::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Spontaneous shows come from the window system, such as restoring from minimised; they do not
    // reload the list.
    if (!event->spontaneous())
        guarded(this, [this] { FormShow(); });
}

void Tfrm_favos::FormShow()
{
    LoadFavoritesToListView();
}

void Tfrm_favos::LoadFavoritesToListView()
{
    // Invalidating first makes every download started for the previous rows stale, so their
    // results cannot reach the rows built below.
    m_loads.invalidate();
    // Read everything first: a database error leaves the list as it was.
    const QList<TFavData> rows = FavLoadAll();
    // Painting is off while the rows are replaced in one batch.
    lv_favs->setUpdatesEnabled(false);
    lv_favs->clear();
    QList<QTreeWidgetItem *> items;
    items.reserve(rows.size());
    for (const TFavData &d : rows)
        items.append(new TFavItem(d));
    lv_favs->addTopLevelItems(items);
    lv_favs->setUpdatesEnabled(true);
    LoadFavoriteFavicons();
}

void Tfrm_favos::LoadFavoriteFavicons()
{
    // One ticket for the whole pass: every download it starts belongs to this load.
    const THandBackTicket ticket = m_loads.ticket(); // the current load's
    for (int i = 0; i < lv_favs->topLevelItemCount(); ++i) {
        auto *row = static_cast<TFavItem *>(lv_favs->topLevelItem(i));
        // Qt::UserRole of column 0 holds the row's index in ilFavos; any value, even 0, marks the
        // row as handled.
        if (row->data(0, Qt::UserRole).isValid())
            continue; // has an image already
        const QString uuid = row->Data.UUID;
        QImage bmp;
        if (!uuid.isEmpty())
            bmp = IconCache->GetCachedIcon(uuid, 24, 24);
        if (!bmp.isNull()) {
            const int index = ilFavos.add(QPixmap::fromImage(bmp));
            row->setData(0, Qt::UserRole, index);
            row->setIcon(0, ilFavos.icon(index));
            continue;
        }
        // The default icon until a download brings a better one.
        row->setData(0, Qt::UserRole, 0);
        row->setIcon(0, ilFavos.icon(0));
        const QString url = row->Data.FaviconUrl;
        // A download needs both a UUID and a favicon URL that is not blank.
        if (uuid.isEmpty() || trimmedCtl(url).isEmpty())
            continue;
        // The task holds its own shared_ptr to the cache and copies of the strings, so the pool
        // thread never touches the window or its rows.
        std::shared_ptr<TIconCache> cache = IconCache;
        handBack(
            *m_pool, this, ticket,
            [cache, uuid, url] {
                QImage img;
                try {
                    // Runs on a pool thread: fetches the file if it is missing, then reads it
                    // back; an exception or a failed fetch yields a null image, which
                    // applyDownloadedIcon ignores.
                    if (cache->EnsureCachedIcon(uuid, url, 24, 24))
                        img = cache->GetCachedIcon(uuid, 24, 24);
                } catch (...) {
                    // the row keeps the default icon
                }
                return img;
            },
            [this, uuid](const QImage &img) { applyDownloadedIcon(uuid, img); });
    }
    // One repaint after all rows have their icons.
    lv_favs->viewport()->update();
}

void Tfrm_favos::applyDownloadedIcon(const QString &uuid, const QImage &img)
{
    if (img.isNull())
        return;
    for (int i = 0; i < lv_favs->topLevelItemCount(); ++i) {
        auto *row = static_cast<TFavItem *>(lv_favs->topLevelItem(i));
        // Only rows still on the default icon (index 0) take the picture; several rows with the
        // same UUID each take it, and each adds its own copy to ilFavos.
        if (row->Data.UUID != uuid || row->data(0, Qt::UserRole).toInt() > 0)
            continue;
        const int index = ilFavos.add(QPixmap::fromImage(img));
        row->setData(0, Qt::UserRole, index);
        row->setIcon(0, ilFavos.icon(index));
    }
}

TFavItem *Tfrm_favos::selectedFav() const
{
    const QList<QTreeWidgetItem *> sel = lv_favs->selectedItems();
    // With SingleSelection at most one row is selected.
    return sel.isEmpty() ? nullptr : static_cast<TFavItem *>(sel.first());
}

void Tfrm_favos::DeleteSelectedFavorite()
{
    TFavItem *row = selectedFav();
    // A row without a UUID has no database key and is not deleted.
    if (!row || row->Data.UUID.isEmpty())
        return;
    // Copied because the row pointer may be stale once the question's event loop has run.
    const QString uuid = row->Data.UUID;
    if (QMessageBox::question(this, windowTitle(), QStringLiteral("Diesen Favoriten wirklich löschen?"),
                              QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    // The record goes from the database before the row goes from the list.
    FavDelete(uuid);
    // The question ran an event loop: look the row up again before removing it.
    for (int i = 0; i < lv_favs->topLevelItemCount(); ++i) {
        auto *r = static_cast<TFavItem *>(lv_favs->topLevelItem(i));
        if (r->Data.UUID == uuid) {
            // takeTopLevelItem detaches the row; delete frees it together with its record.
            delete lv_favs->takeTopLevelItem(i);
            break;
        }
    }
}

void Tfrm_favos::btn_deleteClick()
{
    DeleteSelectedFavorite();
}

void Tfrm_favos::lv_favsDblClick()
{
    TFavItem *row = selectedFav();
    if (!row || row->Data.UrlResolved.isEmpty())
        return;
    const TFavData fav = row->Data; // the row may go away while playback starts
    // The last-played mark is written before playback is asked for.
    FDConn.FavSetLastPlayed(fav.UUID);
    if (m_ctx.play)
        m_ctx.play(fav);
    // Closing with reject makes Execute return false even though a station was started.
    reject();
}

// ---- geometry ------------------------------------------------------------------------

void Tfrm_favos::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    guarded(this, [this] { FormResize(); });
}

void Tfrm_favos::FormResize()
{
    // Skips the reset until setHeaderLabels has made the five columns; afterwards every resize
    // puts back the fixed widths from kColumnWidths, undoing any the user dragged.
    if (lv_favs->columnCount() != 5)
        return;
    for (int i = 0; i < 5; ++i)
        lv_favs->setColumnWidth(i, kColumnWidths[i]);
}

QRect Tfrm_favos::GetRestoreRect() const
{
    return windowRestoreRect(*this);
}

void Tfrm_favos::SaveFormSize()
{
    // kBoundsKey keeps these bounds apart from the main window's; the "windowstate" key is shared
    // with it.
    saveWindowGeometry(*this, m_ctx.settingsDir, kBoundsKey);
}

void Tfrm_favos::LoadFormSize()
{
    loadWindowGeometry(*this, m_ctx.settingsDir, kBoundsKey);
}
