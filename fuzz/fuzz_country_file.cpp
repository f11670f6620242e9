// The country file: any bytes, any encoding guess.
#include "directory/countries.h"
#include "text/mojibake.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString text = decodeCountryFile(bytes);
    // Each parsed country must keep its name and code on one line, whatever the bytes are and
    // whichever encoding the guess picks.
    for (const TCountry &c : parseCountryLines(text)) {
        if (c.Name.contains(u'\n') || c.Code.contains(u'\n'))
            __builtin_trap();
    }
    (void)FixUtf8MojibakeSafe(text);
    return 0;
}
