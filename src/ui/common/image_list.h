#pragma once
// A list of same-sized pictures that rows refer to by index, like a toolkit
// image list: it only grows, and index 0 is the default station icon.

#include <QIcon>
#include <QList>
#include <QPixmap>
#include <QSize>

class TImageList
{
public:
    explicit TImageList(QSize size) : m_size(size) {}
    QSize size() const { return m_size; }
    int count() const { return int(m_pixmaps.size()); }
    // Appends the picture (scaled when its size differs) and returns its index.
    int add(const QPixmap &pm)
    {
        m_pixmaps.append(pm.size() == m_size ? pm : pm.scaled(m_size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        m_icons.append(QIcon(m_pixmaps.last()));
        return count() - 1;
    }
    QPixmap pixmap(int index) const { return index >= 0 && index < count() ? m_pixmaps[index] : QPixmap(); }
    QIcon icon(int index) const { return index >= 0 && index < count() ? m_icons[index] : QIcon(); }

private:
    QSize m_size;
    QList<QPixmap> m_pixmaps;
    QList<QIcon> m_icons;
};
