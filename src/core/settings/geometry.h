#pragma once
// Window and header arithmetic that needs no window: the saved bounds text,
// the standard view, where a folder picker goes, and the hit tests of the
// drawn column header. Plain functions, no state.

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QVector>

#include <optional>

// ---- saved window bounds ------------------------------------------------------

// "left,top,right,bottom" as the settings file keeps it. Right and bottom are
// exclusive edges (right = left + width), unlike QRect::right().
QString formatBoundsRect(const QRect &r);

// Reads a saved bounds text. Only a text of exactly four comma-separated parts
// (empty parts count) gives a rectangle; a part that is not a whole number takes
// its default 100, 100, 990, 740. Edges whose width or height would not be a
// positive int are refused too, so a damaged file cannot produce a window of
// negative or overflowing size.
std::optional<QRect> parseBoundsRect(const QString &text);

// ---- standard view ------------------------------------------------------------

constexpr int kStandardViewWidth = 890;
constexpr int kStandardViewHeight = 640;

// 890 x 640 centred on a screen of the given size; halvings truncate.
QRect standardViewRect(const QSize &screen);

// ---- folder picker placement ------------------------------------------------------

enum class TDialogPositionMode { dpmMonitorCenter, dpmFormCenter, dpmFixed };

struct DialogTarget
{
    QPoint point;
    bool centre = true; // true: point is the centre; false: the top-left corner
};

// owner: the owning window's frame, if there is one; ownerMonitor: the monitor
// nearest to it; primary: the primary monitor.
DialogTarget dialogTarget(TDialogPositionMode mode, const std::optional<QRect> &owner, const QRect &ownerMonitor,
                          const QRect &primary, const QPoint &fixed);

// Top-left corner for a window of the given size at the target.
QPoint dialogTopLeft(const DialogTarget &target, const QSize &size);

// ---- drawn column header ------------------------------------------------------------

constexpr int kHeaderDividerTolerance = 4;
constexpr int kHeaderMinDragWidth = 30;

// Column i spans [left(i), left(i) + width(i)) with left(0) = -scroll.
// First column containing x, or -1.
int headerColumnAtX(const QVector<int> &widths, int scroll, int x);
// First column whose right edge is within 4 pixels of x (the last edge too), or -1.
int headerDividerAtX(const QVector<int> &widths, int scroll, int x);
// Width of a dragged column: start width plus the distance moved, at least 30.
int headerDragWidth(int startWidth, int startX, int x);
