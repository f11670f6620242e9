// Station pictures come from any web server: the decoder chain and the cache
// file reader must survive every byte string without crashing or allocating
// without bound.

#include "icons/u_iconcache.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const QImage icon = TIconCache::LoadBitmapFromStream(bytes, 24, 24);
    if (!icon.isNull() && icon.size() != QSize(24, 24))
        __builtin_trap();
    (void)IsBitmapReallyEmpty(icon);
    const QImage cached = TIconCache::readBmp(bytes);
    if (!cached.isNull()) {
        // What the cache writes, it reads back unchanged.
        const QImage again = TIconCache::readBmp(TIconCache::writeBmp(cached));
        if (again != cached)
            __builtin_trap();
    }
    return 0;
}
