// The list's column header, drawn by the window on pbHeader: captions in white
// on black, dividers, sorting by a click and column widths by a drag. It
// follows the list's horizontal scroll position, which is kept in pixels.
// Also the status bar's press-and-hold display of the station UUID.
//
// GUI thread only.

#include "mainwindow/form1.h"

#include "settings/geometry.h"

#include <QEvent>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QTreeWidget>

namespace {

constexpr int kHeaderHeight = 28;
constexpr int kCaptionInset = 6;
const QColor kLineColour(128, 128, 128);

QVector<int> columnWidths(const QTreeWidget *list)
{
    QVector<int> w;
    const int n = list->columnCount();
    w.reserve(n);
    for (int i = 0; i < n; ++i)
        w.append(list->isColumnHidden(i) ? 0 : list->columnWidth(i));
    return w;
}

} // namespace

void TForm1::SetupHeaderHook()
{
    // The list's own header is hidden; ours needs the scroll position in
    // pixels to line up with the rows.
    lv_List->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The drag's own lower bound is the one that counts, not the style's.
    lv_List->header()->setMinimumSectionSize(1);
    // A scroll by bar, key, wheel or a change of the list's size all move the
    // scroll bar, so its value is the one place to watch.
    RemoveHeaderHook();
    FHScrollHook = connect(lv_List->horizontalScrollBar(), &QScrollBar::valueChanged, this,
                           [this] { UpdateHeaderOnHScrollChange(); });
    FLastHScrollPos = GetListViewHScrollPos();
}

void TForm1::RemoveHeaderHook()
{
    if (FHScrollHook)
        disconnect(FHScrollHook);
    FHScrollHook = {};
}

int TForm1::GetListViewHScrollPos() const
{
    const QScrollBar *bar = lv_List ? lv_List->horizontalScrollBar() : nullptr;
    return bar ? bar->value() : 0;
}

void TForm1::UpdateHeaderOnHScrollChange()
{
    const int pos = GetListViewHScrollPos();
    if (pos == FLastHScrollPos)
        return;
    FLastHScrollPos = pos;
    pbHeader->update();
}

int TForm1::HeaderColumnAtX(int X) const
{
    return headerColumnAtX(columnWidths(lv_List), GetListViewHScrollPos(), X);
}

int TForm1::HeaderDividerAtX(int X) const
{
    return headerDividerAtX(columnWidths(lv_List), GetListViewHScrollPos(), X);
}

bool TForm1::headerEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::Paint:
        pbHeaderPaint();
        return true;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        // The second click of a double click is a press like the first.
        const auto *m = static_cast<QMouseEvent *>(event);
        pbHeaderMouseDown(m->button(), qRound(m->position().x()));
        return true;
    }
    case QEvent::MouseMove:
        pbHeaderMouseMove(qRound(static_cast<QMouseEvent *>(event)->position().x()));
        return true;
    case QEvent::MouseButtonRelease: {
        const auto *m = static_cast<QMouseEvent *>(event);
        pbHeaderMouseUp(m->button(), qRound(m->position().x()));
        return true;
    }
    default:
        return false;
    }
}

void TForm1::pbHeaderPaint()
{
    QPainter p(pbHeader);
    const int width = pbHeader->width();
    const int height = pbHeader->height();
    p.fillRect(pbHeader->rect(), Qt::black);

    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(11);
    p.setFont(font);
    const QFontMetrics fm(font);

    int last = lv_List->columnCount() - 1;
    while (last >= 0 && lv_List->isColumnHidden(last))
        --last;

    int x = -GetListViewHScrollPos();
    const QTreeWidgetItem *captions = lv_List->headerItem();
    for (int i = 0; i <= last; ++i) {
        if (lv_List->isColumnHidden(i))
            continue;
        const int w = lv_List->columnWidth(i);
        if (x + w > 0 && x < width) {
            const QRect text(x + kCaptionInset, 0, w - 2 * kCaptionInset, height);
            if (text.width() > 0) {
                p.setPen(Qt::white);
                const QString caption = captions ? captions->text(i) : QString();
                p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                           fm.elidedText(caption, Qt::ElideRight, text.width()));
            }
            if (i != last) {
                p.setPen(kLineColour);
                p.drawLine(x + w - 1, 3, x + w - 1, height - 4);
            }
        }
        x += w;
    }
    p.setPen(kLineColour);
    p.drawLine(0, height - 1, width - 1, height - 1);
}

void TForm1::pbHeaderMouseDown(Qt::MouseButton button, int X)
{
    if (button != Qt::LeftButton)
        return;
    FResizingColumn = HeaderDividerAtX(X);
    if (FResizingColumn >= 0) {
        FResizeStartX = X;
        FResizeStartWidth = lv_List->columnWidth(FResizingColumn);
        // The press grabs the mouse for pbHeader until the release, so moves
        // outside the header still reach it.
        pbHeader->setCursor(Qt::SplitHCursor);
        return;
    }
    // A press near a divider never sorts.
    const int c = HeaderColumnAtX(X);
    if (c >= 0)
        DoSortByColumn(c);
}

void TForm1::pbHeaderMouseMove(int X)
{
    if (FResizingColumn >= 0) {
        lv_List->setColumnWidth(FResizingColumn, headerDragWidth(FResizeStartWidth, FResizeStartX, X));
        pbHeader->update();
        return;
    }
    if (HeaderDividerAtX(X) >= 0)
        pbHeader->setCursor(Qt::SplitHCursor);
    else
        pbHeader->unsetCursor();
}

void TForm1::pbHeaderMouseUp(Qt::MouseButton button, int X)
{
    if (button != Qt::LeftButton)
        return;
    FResizingColumn = -1;
    if (HeaderDividerAtX(X) >= 0)
        pbHeader->setCursor(Qt::SplitHCursor);
    else
        pbHeader->unsetCursor();
    pbHeader->update();
}

void TForm1::DoSortByColumn(int c)
{
    TimerLazyIcons->stop();
    if (c == FSortColumn) {
        FSortAscending = !FSortAscending;
    } else {
        FSortColumn = c;
        FSortAscending = true;
    }
    SortRowsByCompare();
    pbHeader->update();
    // Rows that a sort brings into view need their icons too; the lazy-icon
    // pass finds them on its next run.
    if (!FShuttingDown)
        TimerLazyIcons->start();
}

bool TForm1::statusBarEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        sBarMouseDown();
        return true;
    case QEvent::MouseButtonRelease:
        sBarMouseUp();
        return true;
    default:
        return false;
    }
}

void TForm1::sBarMouseDown()
{
    // A second button pressed while the first is held must not save the UUID
    // as the text to put back.
    if (m_playback->currentStationUUID().isEmpty() || FUUIDShown)
        return;
    TimerMeta->stop();
    FUUIDText = panelText(2);
    FUUIDShown = true;
    setPanelText(2, m_playback->currentStationUUID());
}

void TForm1::sBarMouseUp()
{
    if (m_playback->currentStationUUID().isEmpty() || !FUUIDShown)
        return;
    FUUIDShown = false;
    TimerMeta->start();
    setPanelText(2, FUUIDText);
}
