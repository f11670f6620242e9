#pragma once
// The row format of the station list lv_List, read and written by the search,
// the list, playback, favourites, the logo and the favicon loader.
//
// Column 0 holds the caption (station name); sub-item i is the text of column
// i + 1, so sub-items 0 to 4 are the visible columns 1 to 5 and sub-item 5 (the
// favicon URL) is column 6, which no header column shows. The attached data
// (the station UUID) and the image index live in roles of column 0. A row
// without attached data reads as the empty UUID; a row without an image index
// reads as -1 (no icon yet), so a freshly made row needs neither set.
// GUI thread only, like every QTreeWidgetItem.

#include "common/image_list.h"
#include "text/ascii.h"

#include <QTreeWidgetItem>
#include <QVariant>

namespace StationRow {

constexpr int kUuidRole = Qt::UserRole;           // QString
constexpr int kImageIndexRole = Qt::UserRole + 1; // int: -1 none, 0 default icon, > 0 station icon

inline QString uuid(const QTreeWidgetItem *it)
{
    return it ? it->data(0, kUuidRole).toString() : QString();
}

inline void setUuid(QTreeWidgetItem *it, const QString &uuid)
{
    it->setData(0, kUuidRole, uuid);
}

// Drops the attached UUID; the row then reads as the empty UUID.
inline void clearUuid(QTreeWidgetItem *it)
{
    it->setData(0, kUuidRole, QVariant());
}

// Number of sub-items (texts after the caption).
inline int subItemCount(const QTreeWidgetItem *it)
{
    return it ? qMax(0, it->columnCount() - 1) : 0;
}

inline QString subItem(const QTreeWidgetItem *it, int index)
{
    return it && index + 1 < it->columnCount() ? it->text(index + 1) : QString();
}

inline int imageIndex(const QTreeWidgetItem *it)
{
    if (!it)
        return -1;
    const QVariant v = it->data(0, kImageIndexRole);
    return v.isValid() ? v.toInt() : -1;
}

// Sets the index and shows that picture of il (none for -1).
inline void setImageIndex(QTreeWidgetItem *it, int index, const TImageList &il)
{
    it->setData(0, kImageIndexRole, index);
    it->setIcon(0, index >= 0 ? il.icon(index) : QIcon());
}

// The key under which a UUID is kept in a set: A to Z folded to lower case.
inline QString foldedKey(const QString &uuid)
{
    return asciiLower(uuid);
}

} // namespace StationRow
