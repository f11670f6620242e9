#include "player/now_playing.h"

#include "text/mojibake.h"
#include "settings/globals.h"

#include <cstring>

QString streamTitleFromMeta(const char *block)
{
    if (!block)
        return {};
    QString s = decodeWindows1252(QByteArray(block, qsizetype(std::strlen(block))));
    const qsizetype at = s.indexOf(QLatin1String("StreamTitle="));
    if (at < 0)
        return s;
    // Skips the name, the '=' and whatever comes next (normally the opening
    // quote); nothing is cut at the end, the display step drops the tail.
    QString result = s.mid(at + 13);
    result.remove(u'\'');
    const qsizetype semi = result.indexOf(u';');
    if (semi >= 0)
        result.remove(semi, 1);
    return result;
}

QString cleanStreamTitle(const QString &rawTitle)
{
    QString t = FixUtf8MojibakeSafe(rawTitle);
    t.remove(QLatin1String("StreamUrl=;"));
    return t;
}

QString displayStreamTitle(const QString &rawTitle)
{
    return trimmedCtl(maxlen(cleanStreamTitle(rawTitle), 80));
}
