// Settings file text: reading and rewriting any bytes must neither crash nor
// lose the value just written.
#include "settings/globals.h"
#include "settings/ini_format.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = ini::decodeFile(QByteArray(reinterpret_cast<const char *>(data), int(size)));
    bool found = false;
    ini::readValue(text, QStringLiteral("settings"), QStringLiteral("volume"), &found);
    const QString written =
        ini::writeValue(text, QStringLiteral("settings"), QStringLiteral("volume"), QStringLiteral("42"));
    const QString back = ini::readValue(written, QStringLiteral("settings"), QStringLiteral("volume"), &found);
    int n = 0;
    if (!found || !parseIniInt(back, &n) || n != 42)
        __builtin_trap(); // a written value must read back

    repairUtf8Pairs(text);
    return 0;
}
