// The search path: any three field texts give a path of safe characters only.
#include "directory/search_path.h"

#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The input as UTF-16 code units, split into three fields at 0x0000.
    QString all(qsizetype(size / 2), Qt::Uninitialized);
    std::memcpy(all.data(), data, size / 2 * 2); // no alignment assumed
    const QStringList f = all.split(QChar(0));
    const QString path = BuildSearchPath(f.value(0), f.value(1), f.value(2));
    static const QString allowed = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
                                                  "!$'()*-.@_+%&=?/");
    for (QChar c : path) {
        if (!allowed.contains(c))
            abort();
    }
    return 0;
}
