#pragma once
// One favourite station as the favourites window and playback pass it around.

#include <QString>

struct TFavData
{
    QString UUID;
    QString Name;
    QString CountryCode;
    QString Tags;
    QString Codec;
    qint32 Bitrate = 0; // kbit/s
    QString UrlResolved;
    QString FaviconUrl;
    QString FaviconFile;
};
