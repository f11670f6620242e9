// The station list; see station_list.h for the threads.

#include "mainwindow/station_list.h"

#include "directory/directory_client.h"
#include "directory/stations.h"
#include "text/ascii.h"
#include "common/guard.h"
#include "common/image_list.h"
#include "mainwindow/station_row.h"
#include "settings/globals.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScrollBar>
#include <QThreadPool>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>

namespace {

// Base widths scaled by 1.3 and rounded half to even.
constexpr int kColumnWidths[6] = {364, 46, 325, 65, 75, 1300};
const char *const kColumnCaptions[6] = {"Sender-Name", "Ctry", "Genre", "Codec", "Bitrate", "URL"};
// lv_ListCompare orders this column by number instead of by text.
constexpr int kBitrateColumn = 4;

// Column 0 is the item's own text; any other column n comes from StationRow::subItem with index n
// - 1, so Bitrate (4) reads sub-item 3.
QString columnText(const QTreeWidgetItem *it, int column)
{
    return column == 0 ? it->text(0) : StationRow::subItem(it, column - 1);
}

// Runs an optional entry of Calls; an unset function does nothing.
void call(const std::function<void()> &f)
{
    if (f)
        f();
}

} // namespace

// Only stores the controls and callbacks; the widgets are set up in SetupStationList and
// SetupHeaderHook.
TStationList::TStationList(Controls controls, LogFn log, Calls calls)
    : m_w(controls), m_log(std::move(log)), m_calls(std::move(calls))
{
}

TStationList::~TStationList() = default;

void TStationList::log(const QString &line) const
{
    if (m_log)
        m_log(line);
}

// Empty when no callback is set, which sBarMouseDown and JumpToCurrentStation both treat as no
// station.
QString TStationList::currentStationUuid() const
{
    return m_calls.currentStationUuid ? m_calls.currentStationUuid() : QString();
}

void TStationList::requestStationLogo(const QString &uuid, const QString &favUrl)
{
    if (m_calls.requestStationLogo)
        m_calls.requestStationLogo(uuid, favUrl);
}

void TStationList::loadVisibleFavicons()
{
    call(m_calls.loadVisibleFavicons);
}

// Clears any rows, then sets six captioned columns with the widths of kColumnWidths; the list's
// own header is hidden because pbHeader paints the captions from the header item.
void TStationList::SetupStationList()
{
    m_w.lv_List->clear();
    m_w.lv_List->setColumnCount(6);
    QStringList captions;
    for (const char *c : kColumnCaptions)
        captions << QString::fromLatin1(c);
    m_w.lv_List->setHeaderLabels(captions);
    m_w.lv_List->setHeaderHidden(true); // the header is drawn by pbHeader
    for (int i = 0; i < 6; ++i)
        m_w.lv_List->setColumnWidth(i, kColumnWidths[i]);
    m_w.lv_List->header()->setStretchLastSection(false);
    // The view never sorts by itself; rows change order only through SortRowsByCompare.
    m_w.lv_List->setSortingEnabled(false);
    m_w.lv_List->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_w.lv_List->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_w.lv_List->setSelectionMode(QAbstractItemView::SingleSelection);
    m_w.lv_List->setAllColumnsShowFocus(true);
    m_w.lv_List->setMouseTracking(false); // no hot tracking
    m_w.lv_List->setFrameShape(QFrame::NoFrame);
    QFont font(QStringLiteral("Segoe UI"));
    font.setPixelSize(16);
    m_w.lv_List->setFont(font);
    // The selection keeps its colour when the list loses the focus; the
    // application style stays off the list.
    QPalette pal = m_w.lv_List->palette();
    pal.setColor(QPalette::Base, QColor(244, 244, 244));
    pal.setColor(QPalette::Text, Qt::black);
    // Copying the active highlight colours into the inactive group is what keeps the selection's
    // colour when the focus leaves.
    pal.setColor(QPalette::Inactive, QPalette::Highlight, pal.color(QPalette::Active, QPalette::Highlight));
    pal.setColor(QPalette::Inactive, QPalette::HighlightedText, pal.color(QPalette::Active, QPalette::HighlightedText));
    m_w.lv_List->setPalette(pal);
    m_w.lv_List->setStyleSheet(QStringLiteral("QTreeView { background: rgb(244,244,244); color: black; border: none; }"
                                              "QTreeView::item { border-right: 1px solid #d8d8d8;"
                                              " border-bottom: 1px solid #d8d8d8; }"));

    // Any user scrolling of the bar (drag, arrows, page clicks) counts like the wheel.
    connect(m_w.lv_List->verticalScrollBar(), &QAbstractSlider::actionTriggered, this,
            [this](int) { guarded(m_w.window, [this] { NoteScrolling(); }); });
}

void TStationList::ClearStationList()
{
    // The rows own their UUID texts; removing the rows releases them.
    m_w.lv_List->clear();
}

// Clears the UUID of each top-level row but leaves the rows in place; ClearStationList removes the
// rows themselves.
void TStationList::FreeListViewItemData()
{
    for (int i = 0; i < m_w.lv_List->topLevelItemCount(); ++i)
        StationRow::clearUuid(m_w.lv_List->topLevelItem(i));
}

// Compares the FSortColumn texts ignoring ASCII case; for Bitrate that result is replaced by a
// numeric one, so "96" against "128" gives -1 where the text order would give 1, and descending
// order flips the sign.
int TStationList::lv_ListCompare(const QTreeWidgetItem *Item1, const QTreeWidgetItem *Item2) const
{
    const QString a = columnText(Item1, FSortColumn);
    const QString b = columnText(Item2, FSortColumn);
    int r = asciiCompareIgnoringCase(a, b);
    if (FSortColumn == kBitrateColumn) {
        // Differences of two 32-bit numbers need 64 bits; the sign is what counts.
        const qint64 d = qint64(textToIntDef0(a)) - qint64(textToIntDef0(b));
        r = d < 0 ? -1 : (d > 0 ? 1 : 0);
    }
    return FSortAscending ? r : -r;
}

// Takes every top-level row out, sorts the pointers and adds them back; the stable sort keeps
// equal rows in their previous order, so the earlier sort acts as the tiebreak.
void TStationList::SortRowsByCompare()
{
    // Remembered before the rows are taken out, since removing rows moves the current index; it is
    // set again once they are back.
    QTreeWidgetItem *current = m_w.lv_List->currentItem();
    QList<QTreeWidgetItem *> rows;
    rows.reserve(m_w.lv_List->topLevelItemCount());
    // Taking index 0 each time keeps the old order in rows, which the stable sort relies on.
    while (m_w.lv_List->topLevelItemCount() > 0)
        rows.append(m_w.lv_List->takeTopLevelItem(0));
    std::stable_sort(rows.begin(), rows.end(),
                     [this](const QTreeWidgetItem *x, const QTreeWidgetItem *y) { return lv_ListCompare(x, y) < 0; });
    m_w.lv_List->addTopLevelItems(rows);
    if (current) {
        m_w.lv_List->setCurrentItem(current);
        current->setSelected(true);
    }
}

// Acts only on a selected current row: asks for its logo with sub-item 5 as the URL and puts the
// untrimmed UUID on the clipboard.
void TStationList::lv_ListClick()
{
    QTreeWidgetItem *it = m_w.lv_List->currentItem();
    if (!it || !it->isSelected())
        return;
    const QString uuid = StationRow::uuid(it);
    requestStationLogo(trimmedCtl(uuid), trimmedCtl(StationRow::subItem(it, 5)));
    QClipboard *cb = QGuiApplication::clipboard();
    cb->clear();
    cb->setText(uuid);
}

// Any earlier pending jump is replaced; with no current station the jump does nothing.
void TStationList::btn_LineIndexClick()
{
    FPendingJumpUUID = currentStationUuid();
    JumpToCurrentStation();
}

// A row whose UUID matches FPendingJumpUUID ignoring ASCII case is selected and scrolled to, its
// logo is requested and the pending UUID is cleared; with no such row a directory look-up is
// started, and JumpLookupCompleted adds the row.
void TStationList::JumpToCurrentStation()
{
    if (FPendingJumpUUID.isEmpty())
        return;
    for (int i = 0; i < m_w.lv_List->topLevelItemCount(); ++i) {
        QTreeWidgetItem *it = m_w.lv_List->topLevelItem(i);
        if (asciiCompareIgnoringCase(StationRow::uuid(it), FPendingJumpUUID) != 0)
            continue;
        m_w.lv_List->setCurrentItem(it);
        it->setSelected(true);
        m_w.lv_List->scrollToItem(it, QAbstractItemView::EnsureVisible);
        // Sub-item 5 holds the logo URL; a row with fewer sub-items is selected without a logo
        // request.
        if (StationRow::subItemCount(it) > 5)
            requestStationLogo(trimmedCtl(StationRow::uuid(it)), trimmedCtl(StationRow::subItem(it, 5)));
        FPendingJumpUUID.clear();
        return;
    }

    // Not in the list: ask the directory, off the GUI thread. A second call
    // while the look-up runs changes nothing; its completion decides.
    if (FJumpLookupRunning)
        return;
    FJumpLookupRunning = true;
    // The task and the completion keep this copy, so a later change of FPendingJumpUUID is noticed
    // by the comparison in JumpLookupCompleted.
    const QString UUID = FPendingJumpUUID;
    std::shared_ptr<TDirectoryClient> dir = m_calls.directory();
    // The log sink is fetched here on the GUI thread and copied into the task.
    const LogFn log = m_calls.logSink ? m_calls.logSink() : LogFn();
    handBack(
        *QThreadPool::globalInstance(), m_w.window, m_jumpLookups.next(),
        [dir, UUID, log]() {
            // An unknown station needs no further look-ups.
            return lookUpStationRow([&](const QString &key) { return ::GetTermByUUID(*dir, UUID, key, log); }, true);
        },
        [this, UUID](const QStringList &terms) { JumpLookupCompleted(UUID, terms); });
}

void TStationList::JumpLookupCompleted(const QString &UUID, const QStringList &Terms)
{
    // Cleared before any return, so every outcome, shutdown included, lets the next look-up start.
    FJumpLookupRunning = false;
    if (shuttingDown())
        return;
    // Another jump was asked for meanwhile: start over with that one.
    if (asciiCompareIgnoringCase(FPendingJumpUUID, UUID) != 0) {
        // FJumpLookupRunning is already false, so this call can start the look-up for the newer
        // UUID.
        JumpToCurrentStation();
        return;
    }
    // The first term is taken as the station name; a missing or empty one means the directory does
    // not know the station.
    const QString name = Terms.value(0);
    if (name.isEmpty()) {
        log(QStringLiteral("Station %1 is not known to the directory.").arg(UUID));
        return; // FPendingJumpUUID stays, so the next call tries again
    }
    // A search may have brought the row in while the look-up ran.
    for (int i = 0; i < m_w.lv_List->topLevelItemCount(); ++i) {
        if (asciiCompareIgnoringCase(StationRow::uuid(m_w.lv_List->topLevelItem(i)), UUID) == 0) {
            JumpToCurrentStation();
            return;
        }
    }

    // Padded so texts[6], read below as the logo URL, always exists; a five-term answer, for
    // example, gets two empty texts.
    QStringList texts = Terms;
    while (texts.size() < 7)
        texts << QString();
    m_w.lv_List->setUpdatesEnabled(false);
    auto *row = new QTreeWidgetItem(texts);
    StationRow::setUuid(row, FPendingJumpUUID);
    m_w.lv_List->addTopLevelItem(row);
    m_w.lv_List->setUpdatesEnabled(true);

    m_w.lv_List->setCurrentItem(row);
    row->setSelected(true);
    m_w.lv_List->scrollToItem(row, QAbstractItemView::EnsureVisible);

    const QString favUrl = trimmedCtl(texts[6]);
    requestStationLogo(trimmedCtl(FPendingJumpUUID), favUrl);
    // With a URL, a cached icon is used at once; otherwise a load starts only if none is pending
    // for this UUID, so repeated jumps do not load twice.
    if (!favUrl.isEmpty()) {
        const QImage icon = m_calls.cachedIcon ? m_calls.cachedIcon(FPendingJumpUUID) : QImage();
        if (!icon.isNull()) {
            StationRow::setImageIndex(row, m_w.il_stations->add(QPixmap::fromImage(icon)), *m_w.il_stations);
            m_calls.markFaviconResolved(FPendingJumpUUID);
        } else if (!m_calls.isFaviconPending(FPendingJumpUUID)) {
            m_calls.markFaviconPending(FPendingJumpUUID);
            m_calls.loadFaviconAsync(FPendingJumpUUID, texts[6]);
        }
    } else {
        StationRow::setImageIndex(row, 0, *m_w.il_stations); // the default icon
    }
    // Cleared only after a row was added; the unknown-station path keeps the UUID.
    FPendingJumpUUID.clear();
}

// Each call stops the lazy icons and restarts the single-shot TimerScrollStop, so
// TimerScrollStopTimer runs only once scrolling has paused for the timer's interval.
void TStationList::NoteScrolling()
{
    FScrolling = true;
    m_w.TimerLazyIcons->stop();
    m_w.TimerScrollStop->start(); // single shot: restarts on every event
}

// Ends the scrolling state, restarts the lazy-icon timer and loads favicons for the rows visible
// now.
void TStationList::TimerScrollStopTimer()
{
    FScrolling = false;
    m_w.TimerLazyIcons->start();
    loadVisibleFavicons();
}

// A wheel on the viewport counts as scrolling, and favicons load at once only while the list has
// the focus; Return or Enter plays only when the current row is selected, and Escape stops
// playback. False is returned in each case, so the list still handles the event.
bool TStationList::listEvent(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Wheel && watched == m_w.lv_List->viewport()) {
        NoteScrolling();
        if (m_w.lv_List->hasFocus())
            loadVisibleFavicons();
        return false; // the list still scrolls
    }
    if (event->type() == QEvent::KeyPress && watched == m_w.lv_List) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && m_w.lv_List->currentItem() &&
            m_w.lv_List->currentItem()->isSelected())
            call(m_calls.playSelected);
        if (key == Qt::Key_Escape)
            call(m_calls.stopPlayback);
    }
    return false;
}

// Return or Enter in any watched field runs the search; the key still reaches the field.
bool TStationList::searchFieldEvent(QObject *watched, QEvent *event)
{
    Q_UNUSED(watched);
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter)
            call(m_calls.search);
    }
    return false;
}
