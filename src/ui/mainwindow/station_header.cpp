// The drawn column header and the status bar's press-and-hold UUID; see
// station_list.h. GUI thread only.

#include "mainwindow/station_list.h"

#include "settings/geometry.h"

#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QTreeWidget>

namespace {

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

void TStationList::SetupHeaderHook()
{
    // The list's own header is hidden; ours needs the scroll position in
    // pixels to line up with the rows.
    m_w.lv_List->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The drag's own lower bound is the one that counts, not the style's.
    m_w.lv_List->header()->setMinimumSectionSize(1);
    // A scroll by bar, key, wheel or a change of the list's size all move the
    // scroll bar, so its value is the one place to watch.
    RemoveHeaderHook();
    FHScrollHook = connect(m_w.lv_List->horizontalScrollBar(), &QScrollBar::valueChanged, this,
                           [this] { UpdateHeaderOnHScrollChange(); });
    FLastHScrollPos = GetListViewHScrollPos();
}

void TStationList::RemoveHeaderHook()
{
    if (FHScrollHook)
        disconnect(FHScrollHook);
    FHScrollHook = {};
}

int TStationList::GetListViewHScrollPos() const
{
    const QScrollBar *bar = m_w.lv_List ? m_w.lv_List->horizontalScrollBar() : nullptr;
    return bar ? bar->value() : 0;
}

void TStationList::UpdateHeaderOnHScrollChange()
{
    const int pos = GetListViewHScrollPos();
    if (pos == FLastHScrollPos)
        return;
    FLastHScrollPos = pos;
    m_w.pbHeader->update();
}

int TStationList::HeaderColumnAtX(int X) const
{
    return headerColumnAtX(columnWidths(m_w.lv_List), GetListViewHScrollPos(), X);
}

int TStationList::HeaderDividerAtX(int X) const
{
    return headerDividerAtX(columnWidths(m_w.lv_List), GetListViewHScrollPos(), X);
}

bool TStationList::headerEvent(QEvent *event)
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

void TStationList::pbHeaderPaint()
{
    QPainter p(m_w.pbHeader);
    const int width = m_w.pbHeader->width();
    const int height = m_w.pbHeader->height();
    p.fillRect(m_w.pbHeader->rect(), Qt::black);

    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(11);
    p.setFont(font);
    const QFontMetrics fm(font);

    int last = m_w.lv_List->columnCount() - 1;
    while (last >= 0 && m_w.lv_List->isColumnHidden(last))
        --last;

    int x = -GetListViewHScrollPos();
    const QTreeWidgetItem *captions = m_w.lv_List->headerItem();
    for (int i = 0; i <= last; ++i) {
        if (m_w.lv_List->isColumnHidden(i))
            continue;
        const int w = m_w.lv_List->columnWidth(i);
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

void TStationList::pbHeaderMouseDown(Qt::MouseButton button, int X)
{
    if (button != Qt::LeftButton)
        return;
    FResizingColumn = HeaderDividerAtX(X);
    if (FResizingColumn >= 0) {
        FResizeStartX = X;
        FResizeStartWidth = m_w.lv_List->columnWidth(FResizingColumn);
        // The press grabs the mouse for m_w.pbHeader until the release, so moves
        // outside the header still reach it.
        m_w.pbHeader->setCursor(Qt::SplitHCursor);
        return;
    }
    // A press near a divider never sorts.
    const int c = HeaderColumnAtX(X);
    if (c >= 0)
        DoSortByColumn(c);
}

void TStationList::pbHeaderMouseMove(int X)
{
    if (FResizingColumn >= 0) {
        m_w.lv_List->setColumnWidth(FResizingColumn, headerDragWidth(FResizeStartWidth, FResizeStartX, X));
        m_w.pbHeader->update();
        return;
    }
    if (HeaderDividerAtX(X) >= 0)
        m_w.pbHeader->setCursor(Qt::SplitHCursor);
    else
        m_w.pbHeader->unsetCursor();
}

void TStationList::pbHeaderMouseUp(Qt::MouseButton button, int X)
{
    if (button != Qt::LeftButton)
        return;
    FResizingColumn = -1;
    if (HeaderDividerAtX(X) >= 0)
        m_w.pbHeader->setCursor(Qt::SplitHCursor);
    else
        m_w.pbHeader->unsetCursor();
    m_w.pbHeader->update();
}

void TStationList::DoSortByColumn(int c)
{
    m_w.TimerLazyIcons->stop();
    if (c == FSortColumn) {
        FSortAscending = !FSortAscending;
    } else {
        FSortColumn = c;
        FSortAscending = true;
    }
    SortRowsByCompare();
    m_w.pbHeader->update();
    // Rows that a sort brings into view need their icons too; the lazy-icon
    // pass finds them on its next run.
    if (!shuttingDown())
        m_w.TimerLazyIcons->start();
}

bool TStationList::statusBarEvent(QEvent *event)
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

void TStationList::sBarMouseDown()
{
    // A second button pressed while the first is held must not save the UUID
    // as the text to put back.
    if (currentStationUuid().isEmpty() || FUUIDShown)
        return;
    m_w.TimerMeta->stop();
    FUUIDText = m_w.statusPanel2->text();
    FUUIDShown = true;
    m_w.statusPanel2->setText(currentStationUuid());
}

void TStationList::sBarMouseUp()
{
    if (currentStationUuid().isEmpty() || !FUUIDShown)
        return;
    FUUIDShown = false;
    m_w.TimerMeta->start();
    m_w.statusPanel2->setText(FUUIDText);
}
