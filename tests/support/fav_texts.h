#pragma once
// Favourites as comparable text, one line per favourite with every stored
// field, for checks that two sets of favourites are the same.

#include "favourites/favourites_db.h"

#include <QList>
#include <QString>
#include <QStringList>

inline QStringList favTexts(const QList<TFavData> &favs)
{
    QStringList out;
    for (const TFavData &f : favs)
        out << QStringList{f.UUID,        f.Name,       f.CountryCode, f.Tags, f.Codec, QString::number(f.Bitrate),
                           f.UrlResolved, f.FaviconUrl, f.FaviconFile}
                   .join(u'|');
    return out;
}
