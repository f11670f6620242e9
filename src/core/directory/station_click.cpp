/*
 * Reports a station start by requesting "/json/url/<uuid>" from at most the first two distinct
 * non-empty server bases. When fewer than two bases are listed, the entry address is added to fill
 * the gap, and the first non-empty answer counts as success.
 */
#include "directory/station_click.h"

#include <QUrl>

bool sendStationClick(TDirectoryClient &dir, const QString &uuid)
{
    if (uuid.trimmed().isEmpty())
        return false;
    QStringList bases;
    for (const QString &b : dir.serverBases())
        if (!b.isEmpty() && !bases.contains(b))
            bases << b;
    if (bases.size() < 2)
        bases << dir.DirectoryEntryBase();
    // A UUID from a foreign playlist or database may hold anything.
    const QString path = QStringLiteral("/json/url/") + QString::fromLatin1(QUrl::toPercentEncoding(uuid));
    for (qsizetype i = 0; i < 2 && i < bases.size(); ++i) {
        if (!dir.HttpGetUtf8Retry(bases[i] + path, 1).isEmpty())
            return true;
    }
    return false;
}
