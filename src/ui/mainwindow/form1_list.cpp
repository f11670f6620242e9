// The station list lv_List: columns, row ownership, sorting, clicks and keys,
// scrolling, and the jump to the current station.
//
// Threads: everything here runs on the GUI thread, except the directory
// look-up of a jump that has no row yet: it runs on the global pool with
// shared pointers to the directory client and the HTTP client, and hands its
// texts back by a queued call that finds the window through a QPointer.

#include "mainwindow/form1.h"

#include "directory/directory_client.h"
#include "directory/stations.h"
#include "icons/u_iconcache.h"
#include "common/guard.h"
#include "mainwindow/station_row.h"
#include "net/http_client.h"
#include "settings/globals.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPointer>
#include <QScrollBar>
#include <QThreadPool>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>

namespace {

// Base widths scaled by 1.3 and rounded half to even.
constexpr int kColumnWidths[6] = {364, 46, 325, 65, 75, 1300};
const char *const kColumnCaptions[6] = {"Sender-Name", "Ctry", "Genre", "Codec", "Bitrate", "URL"};
constexpr int kBitrateColumn = 4;

// The directory keys a jump looks up, in the order of the row's texts.
const QStringList &jumpKeys()
{
    static const QStringList keys{
        QStringLiteral("name"),    QStringLiteral("countrycode"),  QStringLiteral("tags"),   QStringLiteral("codec"),
        QStringLiteral("bitrate"), QStringLiteral("url_resolved"), QStringLiteral("favicon")};
    return keys;
}

// Folds a to z onto A to Z and compares code unit by code unit; a prefix
// sorts first by the difference of the lengths. No locale takes part.
int compareFolded(const QString &a, const QString &b)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        int x = a[i].unicode();
        int y = b[i].unicode();
        if (x >= 'a' && x <= 'z')
            x -= 32;
        if (y >= 'a' && y <= 'z')
            y -= 32;
        if (x != y)
            return x - y;
    }
    return int(a.size() - b.size());
}

QString columnText(const QTreeWidgetItem *it, int column)
{
    return column == 0 ? it->text(0) : StationRow::subItem(it, column - 1);
}

} // namespace

void TForm1::SetupStationList()
{
    lv_List->clear();
    lv_List->setColumnCount(6);
    QStringList captions;
    for (const char *c : kColumnCaptions)
        captions << QString::fromLatin1(c);
    lv_List->setHeaderLabels(captions);
    lv_List->setHeaderHidden(true); // the header is drawn by pbHeader
    for (int i = 0; i < 6; ++i)
        lv_List->setColumnWidth(i, kColumnWidths[i]);
    lv_List->header()->setStretchLastSection(false);
    lv_List->setSortingEnabled(false);
    lv_List->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lv_List->setSelectionBehavior(QAbstractItemView::SelectRows);
    lv_List->setSelectionMode(QAbstractItemView::SingleSelection);
    lv_List->setAllColumnsShowFocus(true);
    lv_List->setMouseTracking(false); // no hot tracking
    lv_List->setFrameShape(QFrame::NoFrame);
    QFont font(QStringLiteral("Segoe UI"));
    font.setPixelSize(16);
    lv_List->setFont(font);
    // The selection keeps its colour when the list loses the focus; the
    // application style stays off the list.
    QPalette pal = lv_List->palette();
    pal.setColor(QPalette::Base, QColor(244, 244, 244));
    pal.setColor(QPalette::Text, Qt::black);
    pal.setColor(QPalette::Inactive, QPalette::Highlight, pal.color(QPalette::Active, QPalette::Highlight));
    pal.setColor(QPalette::Inactive, QPalette::HighlightedText, pal.color(QPalette::Active, QPalette::HighlightedText));
    lv_List->setPalette(pal);
    lv_List->setStyleSheet(QStringLiteral("QTreeView { background: rgb(244,244,244); color: black; border: none; }"
                                          "QTreeView::item { border-right: 1px solid #d8d8d8;"
                                          " border-bottom: 1px solid #d8d8d8; }"));

    // Any user scrolling of the bar (drag, arrows, page clicks) counts like the wheel.
    connect(lv_List->verticalScrollBar(), &QAbstractSlider::actionTriggered, this,
            [this](int) { guarded(this, [this] { NoteScrolling(); }); });
}

void TForm1::ClearStationList()
{
    // The rows own their UUID texts; removing the rows releases them.
    lv_List->clear();
}

void TForm1::FreeListViewItemData()
{
    for (int i = 0; i < lv_List->topLevelItemCount(); ++i)
        StationRow::clearUuid(lv_List->topLevelItem(i));
}

int TForm1::lv_ListCompare(const QTreeWidgetItem *Item1, const QTreeWidgetItem *Item2) const
{
    const QString a = columnText(Item1, FSortColumn);
    const QString b = columnText(Item2, FSortColumn);
    int r = compareFolded(a, b);
    if (FSortColumn == kBitrateColumn) {
        // Differences of two 32-bit numbers need 64 bits; the sign is what counts.
        const qint64 d = qint64(textToIntDef0(a)) - qint64(textToIntDef0(b));
        r = d < 0 ? -1 : (d > 0 ? 1 : 0);
    }
    return FSortAscending ? r : -r;
}

void TForm1::SortRowsByCompare()
{
    QTreeWidgetItem *current = lv_List->currentItem();
    QList<QTreeWidgetItem *> rows;
    rows.reserve(lv_List->topLevelItemCount());
    while (lv_List->topLevelItemCount() > 0)
        rows.append(lv_List->takeTopLevelItem(0));
    std::stable_sort(rows.begin(), rows.end(),
                     [this](const QTreeWidgetItem *x, const QTreeWidgetItem *y) { return lv_ListCompare(x, y) < 0; });
    lv_List->addTopLevelItems(rows);
    if (current) {
        lv_List->setCurrentItem(current);
        current->setSelected(true);
    }
}

void TForm1::lv_ListClick()
{
    QTreeWidgetItem *it = lv_List->currentItem();
    if (!it || !it->isSelected())
        return;
    const QString uuid = StationRow::uuid(it);
    RequestStationLogo(trimmedCtl(uuid), trimmedCtl(StationRow::subItem(it, 5)));
    QClipboard *cb = QGuiApplication::clipboard();
    cb->clear();
    cb->setText(uuid);
}

void TForm1::btn_LineIndexClick()
{
    FPendingJumpUUID = m_playback->currentStationUUID();
    JumpToCurrentStation();
}

void TForm1::JumpToCurrentStation()
{
    if (FPendingJumpUUID.isEmpty())
        return;
    for (int i = 0; i < lv_List->topLevelItemCount(); ++i) {
        QTreeWidgetItem *it = lv_List->topLevelItem(i);
        if (compareFolded(StationRow::uuid(it), FPendingJumpUUID) != 0)
            continue;
        lv_List->setCurrentItem(it);
        it->setSelected(true);
        lv_List->scrollToItem(it, QAbstractItemView::EnsureVisible);
        if (StationRow::subItemCount(it) > 5)
            RequestStationLogo(trimmedCtl(StationRow::uuid(it)), trimmedCtl(StationRow::subItem(it, 5)));
        FPendingJumpUUID.clear();
        return;
    }

    // Not in the list: ask the directory, off the GUI thread. A second call
    // while the look-up runs changes nothing; its completion decides.
    if (FJumpLookupRunning)
        return;
    FJumpLookupRunning = true;
    const QString UUID = FPendingJumpUUID;
    directory();
    std::shared_ptr<TDirectoryClient> dir = FDirectory;
    std::shared_ptr<THttpClient> http = NetHTTPClient1;
    const LogFn log = logFn();
    QPointer<TForm1> self(this);
    QThreadPool::globalInstance()->start([dir, http, UUID, log, self]() {
        QStringList terms;
        for (const QString &key : jumpKeys()) {
            terms << ::GetTermByUUID(*dir, UUID, key, log);
            if (terms.size() == 1 && terms.front().isEmpty())
                break; // unknown station: no further look-ups
        }
        QMetaObject::invokeMethod(
            qApp,
            [self, UUID, terms]() {
                if (!self)
                    return;
                TForm1 *w = self.data();
                guarded(w, [&] { w->JumpLookupCompleted(UUID, terms); });
            },
            Qt::QueuedConnection);
    });
}

void TForm1::JumpLookupCompleted(const QString &UUID, const QStringList &Terms)
{
    FJumpLookupRunning = false;
    if (FShuttingDown)
        return;
    // Another jump was asked for meanwhile: start over with that one.
    if (compareFolded(FPendingJumpUUID, UUID) != 0) {
        JumpToCurrentStation();
        return;
    }
    const QString name = Terms.value(0);
    if (name.isEmpty()) {
        Log(QStringLiteral("Station %1 is not known to the directory.").arg(UUID));
        return; // FPendingJumpUUID stays, so the next call tries again
    }
    // A search may have brought the row in while the look-up ran.
    for (int i = 0; i < lv_List->topLevelItemCount(); ++i) {
        if (compareFolded(StationRow::uuid(lv_List->topLevelItem(i)), UUID) == 0) {
            JumpToCurrentStation();
            return;
        }
    }

    QStringList texts = Terms;
    while (texts.size() < 7)
        texts << QString();
    lv_List->setUpdatesEnabled(false);
    auto *row = new QTreeWidgetItem(texts);
    StationRow::setUuid(row, FPendingJumpUUID);
    lv_List->addTopLevelItem(row);
    lv_List->setUpdatesEnabled(true);

    lv_List->setCurrentItem(row);
    row->setSelected(true);
    lv_List->scrollToItem(row, QAbstractItemView::EnsureVisible);

    const QString favUrl = trimmedCtl(texts[6]);
    RequestStationLogo(trimmedCtl(FPendingJumpUUID), favUrl);
    if (!favUrl.isEmpty()) {
        const QImage icon =
            m_favicons->cache() ? m_favicons->cache()->GetCachedIcon(FPendingJumpUUID, 24, 24) : QImage();
        if (!icon.isNull()) {
            StationRow::setImageIndex(row, il_stations.add(QPixmap::fromImage(icon)), il_stations);
            m_favicons->MarkFaviconResolved(FPendingJumpUUID);
        } else if (!m_favicons->IsFaviconPending(FPendingJumpUUID)) {
            m_favicons->MarkFaviconPending(FPendingJumpUUID);
            m_favicons->LoadFaviconAsync(FPendingJumpUUID, texts[6]);
        }
    } else {
        m_favicons->SetDefaultListIcon(row);
    }
    FPendingJumpUUID.clear();
}

void TForm1::NoteScrolling()
{
    FScrolling = true;
    TimerLazyIcons->stop();
    TimerScrollStop->start(); // single shot: restarts on every event
}

void TForm1::TimerScrollStopTimer()
{
    FScrolling = false;
    TimerLazyIcons->start();
    m_favicons->LoadVisibleFavicons();
}

bool TForm1::listEvent(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Wheel && watched == lv_List->viewport()) {
        NoteScrolling();
        if (lv_List->hasFocus())
            m_favicons->LoadVisibleFavicons();
        return false; // the list still scrolls
    }
    if (event->type() == QEvent::KeyPress && watched == lv_List) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && lv_List->currentItem() &&
            lv_List->currentItem()->isSelected())
            lv_ListDblClick();
        if (key == Qt::Key_Escape)
            spdbtn_stopClick();
    }
    return false;
}

bool TForm1::searchFieldEvent(QObject *watched, QEvent *event)
{
    Q_UNUSED(watched);
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter)
            btnSearchClick();
    }
    return false;
}
