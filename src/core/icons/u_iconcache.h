#pragma once
// The on-disk cache of station pictures: one BMP file per station and size in
// one folder. The folder is the whole state; every request reads the disk.
//
// Threads: any operation may run on any thread at the same time. The two
// fields never change after construction, the HTTP client accepts concurrent
// requests, and every call works only on images it made itself. Files are
// written under a temporary name and renamed into place, so a reader sees the
// old file or the new one, never half of one. Two writers of the same file
// are not coordinated: the later rename wins and both files are whole.
//
// Every QImage returned here is a copy owned by the caller; a null QImage
// stands for "no picture".

#include "log/log.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <memory>
#include <stdexcept>

class THttpClient;

// A download beyond this many bytes is cut off and fails.
constexpr qint64 kIconMaxDownloadBytes = 4 * 1024 * 1024;
// A picture wider or higher than this is refused before it is decoded.
constexpr int kIconMaxSide = 4096;

// Raised by SaveBitmapToCache and Cleanup; the caller decides what to show.
class TIconCacheError : public std::runtime_error
{
public:
    explicit TIconCacheError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

// True for a null or zero-sized picture and for a picture whose pixels all
// have the red, green and blue of the top-left pixel (the fourth byte is not
// compared).
bool IsBitmapReallyEmpty(const QImage &Bmp);

class TIconCache
{
public:
    // ADir: the cache folder; created with its parents when missing.
    // AHttp: the owner's client, not owned; null means nothing is downloaded.
    TIconCache(const QString &ADir, std::shared_ptr<THttpClient> AHttp);

    // Optional sink for refused downloads (too large, not a picture). Set it
    // before the cache is used from other threads; the sink itself must accept
    // calls from any thread.
    void setLog(LogFn log) { m_log = std::move(log); }

    QString dir() const { return FDir; }

    // FDir + UUID + "_" + W + "x" + H + ".bmp"
    QString FileNameFromUUID(const QString &UUID, int W, int H) const;
    // A UUID that can name a file inside the cache folder: not blank, no '/'
    // and no NUL. Anything else is treated like an empty UUID.
    static bool isUsableUUID(const QString &UUID);

    QImage GetCachedIcon(const QString &UUID, int W, int H) const;
    bool EnsureCachedIcon(const QString &UUID, const QString &Url, int W, int H) const;
    QImage GetIcon(const QString &UUID, const QString &Url, int W, int H) const;

    // The decoder chain: PNG, JPEG and ICO, each read as that format, then
    // format detection for everything else. Null when nothing can read it.
    static QImage LoadBitmapFromStream(const QByteArray &MS, int W, int H);
    // First frame of any picture format found by content, flattened onto white.
    static QImage LoadWebpFromStream(const QByteArray &Stream);
    // Src fitted and centred on a W x H button-face square; never null for a
    // valid size.
    static QImage BuildResizedBitmap(const QImage &Src, int W, int H);

    // Writes Bmp fitted to W x H, without the empty test. Throws
    // TIconCacheError when the file cannot be written.
    void SaveBitmapToCache(const QString &UUID, const QImage &Bmp, int W, int H) const;
    // Deletes every "*.bmp" in the folder. Throws TIconCacheError when the
    // folder cannot be listed.
    void Cleanup() const;

    // Reads a cache file: a BMP of 24 or 32 bits per pixel, uncompressed, at
    // most kIconMaxSide on a side. Null for anything else or a short file.
    static QImage readBmp(const QByteArray &data);
    // A BMP file of 32 bits per pixel, bottom-up, as the cache writes it.
    static QByteArray writeBmp(const QImage &img);

private:
    void log(const QString &text) const;

    QString FDir; // always ends in '/'
    std::shared_ptr<THttpClient> FHttp;
    LogFn m_log;
};
