// Saved window bounds: any text must parse to nothing or to a rectangle of
// positive size that reads back unchanged; the header hit tests must stay in
// range for any widths, scroll position and x.
#include "settings/geometry.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));
    if (const std::optional<QRect> r = parseBoundsRect(text)) {
        if (r->width() <= 0 || r->height() <= 0)
            __builtin_trap();
        if (parseBoundsRect(formatBoundsRect(*r)) != r)
            __builtin_trap(); // what is saved must restore the same window
    }

    // The same bytes as header geometry: widths, then scroll position and x.
    QVector<int> widths;
    size_t pos = 0;
    auto next = [&](int *out) {
        if (pos + sizeof(int) > size)
            return false;
        std::memcpy(out, data + pos, sizeof(int));
        pos += sizeof(int);
        return true;
    };
    int scroll = 0, x = 0;
    if (!next(&scroll) || !next(&x))
        return 0;
    int w = 0;
    while (widths.size() < 16 && next(&w))
        widths.append(w < 0 ? 0 : w); // the list never reports a negative width
    const int column = headerColumnAtX(widths, scroll, x);
    const int divider = headerDividerAtX(widths, scroll, x);
    if (column < -1 || column >= widths.size() || divider < -1 || divider >= widths.size())
        __builtin_trap();
    headerDragWidth(w, scroll, x);
    return 0;
}
