/*
 * Pure geometry for saved window bounds, the default view, dialog placement and header hit tests;
 * nothing here touches a window, and sums of coordinates are widened to 64 bits so that large
 * edges cannot overflow int.
 */
#include "settings/geometry.h"

#include <QStringList>

#include <algorithm>
#include <climits>

QString formatBoundsRect(const QRect &r)
{
    // Widened so that x plus width past INT_MAX still formats correctly; an 890 by 640 rect at
    // 100,100 gives "100,100,990,740".
    const qint64 right = qint64(r.x()) + r.width();
    const qint64 bottom = qint64(r.y()) + r.height();
    return QStringLiteral("%1,%2,%3,%4").arg(r.x()).arg(r.y()).arg(right).arg(bottom);
}

std::optional<QRect> parseBoundsRect(const QString &text)
{
    const QStringList parts = text.split(u',', Qt::KeepEmptyParts);
    if (parts.size() != 4)
        return std::nullopt;
    const int defaults[4] = {100, 100, 990, 740};
    qint64 v[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        const int n = parts[i].toInt(&ok);
        // Example: "10,20,x,500" reads x as its default 990, giving width 980 and height 480.
        v[i] = ok ? n : defaults[i];
    }
    const qint64 width = v[2] - v[0];
    const qint64 height = v[3] - v[1];
    if (width <= 0 || height <= 0 || width > INT_MAX || height > INT_MAX)
        return std::nullopt;
    return QRect(int(v[0]), int(v[1]), int(width), int(height));
}

QRect standardViewRect(const QSize &screen)
{
    // On a 1920 by 1080 screen the origin is 515,220; a screen smaller than the view gives a
    // negative origin.
    return QRect((screen.width() - kStandardViewWidth) / 2, (screen.height() - kStandardViewHeight) / 2,
                 kStandardViewWidth, kStandardViewHeight);
}

namespace {

QPoint centreOf(const QRect &r)
{
    return QPoint(r.x() + r.width() / 2, r.y() + r.height() / 2);
}

} // namespace

DialogTarget dialogTarget(TDialogPositionMode mode, const std::optional<QRect> &owner, const QRect &ownerMonitor,
                          const QRect &primary, const QPoint &fixed)
{
    switch (mode) {
    case TDialogPositionMode::dpmMonitorCenter:
        return {centreOf(owner ? ownerMonitor : primary), true};
    case TDialogPositionMode::dpmFormCenter:
        return {centreOf(owner ? *owner : primary), true};
    case TDialogPositionMode::dpmFixed:
        break;
    }
    return {fixed, false};
}

QPoint dialogTopLeft(const DialogTarget &target, const QSize &size)
{
    if (!target.centre)
        return target.point;
    return QPoint(target.point.x() - size.width() / 2, target.point.y() - size.height() / 2);
}

int headerColumnAtX(const QVector<int> &widths, int scroll, int x)
{
    qint64 left = -qint64(scroll);
    for (int i = 0; i < widths.size(); ++i) {
        const qint64 right = left + widths[i];
        // Example: widths 50 and 80 with scroll 10 span -10..40 and 40..120, so x = 45 hits column
        // 1.
        if (left <= x && x < right)
            return i;
        left = right;
    }
    return -1;
}

int headerDividerAtX(const QVector<int> &widths, int scroll, int x)
{
    qint64 edge = -qint64(scroll);
    for (int i = 0; i < widths.size(); ++i) {
        edge += widths[i];
        const qint64 d = edge - x;
        // The tolerance is inclusive on both sides; when two edges are both within reach of x, the
        // left one wins.
        if (d >= -kHeaderDividerTolerance && d <= kHeaderDividerTolerance)
            return i;
    }
    return -1;
}

int headerDragWidth(int startWidth, int startX, int x)
{
    const qint64 w = qint64(startWidth) + (qint64(x) - startX);
    return int(std::clamp<qint64>(w, kHeaderMinDragWidth, INT_MAX));
}
