/*
 * Caches station icons as uncompressed 32-bit BMP files in one folder, named after the station
 * UUID and the requested size. GetIcon reads the cached file. When it is missing, EnsureCachedIcon
 * downloads the image through the HTTP client, decodes it with LoadBitmapFromStream into a W×H
 * picture on a grey background, and writes it atomically; GetIcon then reads it back. Decoding
 * tries PNG and JPEG first (stretched to fill), then ICO and any format Qt detects (fitted with
 * the aspect ratio kept). Sides are capped by kIconMaxSide in the header check, after decoding and
 * when reading a BMP.
 */
#include "icons/u_iconcache.h"

#include "net/http_client.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QRandomGenerator>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Background of a downloaded icon: it shows in the bands a fitted image leaves, and through
// transparent pixels of a stretched PNG.
const QRgb kBackground = qRgb(232, 232, 232);
// The classic button face; the cache has no widgets to ask for a palette.
const QRgb kButtonFace = qRgb(240, 240, 240);

// Decoders refuse an image whose pixels would need more than this (32 bits
// per pixel at the largest allowed side), in MiB as QImageReader counts.
constexpr int kAllocationLimitMiB = kIconMaxSide / 1024 * kIconMaxSide / 1024 * 4;

int roundHalfEven(double v)
{
    const double f = std::floor(v);
    const double diff = v - f;
    if (diff > 0.5)
        return int(f) + 1;
    if (diff < 0.5)
        return int(f);
    return (std::fmod(f, 2.0) == 0.0) ? int(f) : int(f) + 1;
}

QImage makeFilled(int w, int h, QRgb colour)
{
    // A side outside 1..kIconMaxSide, or a failed allocation, gives a null image, which every
    // caller treats as failure.
    if (w <= 0 || h <= 0 || w > kIconMaxSide || h > kIconMaxSide)
        return {};
    QImage img(w, h, QImage::Format_RGB32);
    if (img.isNull())
        return {};
    img.fill(colour);
    return img;
}

// Draws src scaled into exactly the rectangle (x, y, dw, dh), blending any
// transparency over what is there already.
void drawScaled(QImage &dst, const QImage &src, int x, int y, int dw, int dh)
{
    if (dw <= 0 || dh <= 0 || src.isNull())
        return;
    // Scaling premultiplied pixels keeps transparent neighbours from bleeding
    // their (invisible) colour into the edges.
    const QImage pre = src.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage scaled = (pre.width() == dw && pre.height() == dh)
                              ? pre
                              : pre.scaled(dw, dh, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QPainter p(&dst);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.drawImage(x, y, scaled);
}

// The fit rule: the largest size with the source's aspect ratio, rounded
// half to even, centred with truncating division.
void fitInto(QImage &dst, const QImage &src)
{
    const int sw = src.width();
    const int sh = src.height();
    if (sw <= 0 || sh <= 0)
        return;
    const int w = dst.width();
    const int h = dst.height();
    const double sx = double(w) / sw;
    const double sy = double(h) / sh;
    // The smaller factor wins. Example: a 200×100 source into 32×32 gives sx = 0.16 and sy = 0.32,
    // so scale = 0.16, dw = 32 and dh = 16, drawn at (0, 8).
    const double scale = (sy > sx) ? sx : sy;
    const int dw = roundHalfEven(sw * scale);
    const int dh = roundHalfEven(sh * scale);
    drawScaled(dst, src, (w - dw) / 2, (h - dh) / 2, dw, dh);
}

QImage flattenOnto(const QImage &src, QRgb colour)
{
    // The result has no alpha: transparent pixels of src show colour. A src with a side above
    // kIconMaxSide gives null through makeFilled.
    QImage out = makeFilled(src.width(), src.height(), colour);
    if (out.isNull())
        return {};
    drawScaled(out, src, 0, 0, src.width(), src.height());
    return out;
}

// Reads the first image of data. format null: detect it from the content;
// otherwise read as exactly that format. A header claiming more than
// kIconMaxSide on a side is refused before any pixel is decoded.
QImage readFirstImage(const QByteArray &data, const char *format, bool *tooLarge)
{
    QBuffer buf;
    buf.setData(data);
    if (!buf.open(QIODevice::ReadOnly))
        return {};
    // With a fixed format and auto-detection off, each try in LoadBitmapFromStream accepts only
    // its own format instead of whatever the content looks like.
    QImageReader reader(&buf, format ? QByteArray(format) : QByteArray());
    if (format)
        reader.setAutoDetectImageFormat(false);
    reader.setAllocationLimit(kAllocationLimitMiB);
    // size() reads only the header. An invalid size (the format cannot tell it in advance) falls
    // through to the check after decoding.
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > kIconMaxSide || size.height() > kIconMaxSide)) {
        *tooLarge = true;
        return {};
    }
    QImage img;
    if (!reader.read(&img) || img.isNull())
        return {};
    if (img.width() > kIconMaxSide || img.height() > kIconMaxSide) {
        *tooLarge = true;
        return {};
    }
    return img;
}

quint32 le32(const uchar *p)
{
    return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
}

quint16 le16(const uchar *p)
{
    return quint16(p[0] | (p[1] << 8));
}

void put32(QByteArray &b, quint32 v)
{
    const char bytes[4] = {char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char((v >> 24) & 0xff)};
    b.append(bytes, 4);
}

void put16(QByteArray &b, quint16 v)
{
    const char bytes[2] = {char(v & 0xff), char((v >> 8) & 0xff)};
    b.append(bytes, 2);
}

QByteArray readWholeFile(const QString &path, qint64 limit)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // An unreadable or oversized file gives an empty array, which readBmp rejects as too short.
    if (f.size() > limit)
        return {};
    return f.readAll();
}

// Replaces path with data: written beside it under a unique name, then
// renamed over it, which is atomic on one file system.
bool writeFileAtomically(const QString &path, const QByteArray &data, QString *error)
{
    // A random 64-bit suffix in 16 hex digits keeps two writers of the same icon from sharing one
    // temporary file.
    const QString tmp =
        path + QStringLiteral(".%1.tmp").arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
    QFile f(tmp);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = f.errorString();
        return false;
    }
    // A short write or failed flush removes the temporary file, so the target is never replaced by
    // partial data.
    const bool written = f.write(data) == data.size() && f.flush();
    f.close();
    if (!written || f.error() != QFileDevice::NoError) {
        *error = f.errorString();
        QFile::remove(tmp);
        return false;
    }
    if (std::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(path).constData()) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        QFile::remove(tmp);
        return false;
    }
    return true;
}

} // namespace

bool IsBitmapReallyEmpty(const QImage &Bmp)
{
    if (Bmp.isNull() || Bmp.width() == 0 || Bmp.height() == 0)
        return true;
    // Other formats are converted so that each scan line can be read as 32-bit QRgb values.
    const QImage img = (Bmp.format() == QImage::Format_RGB32 || Bmp.format() == QImage::Format_ARGB32)
                           ? Bmp
                           : Bmp.convertToFormat(QImage::Format_ARGB32);
    // Only RGB is compared and alpha is masked off. A null, zero-sized or single-colour image
    // counts as empty, so a solid white download is treated like no icon.
    const QRgb first = img.pixel(0, 0) & 0x00ffffffu;
    for (int y = 0; y < img.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(img.constScanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            if ((line[x] & 0x00ffffffu) != first)
                return false;
        }
    }
    return true;
}

TIconCache::TIconCache(const QString &ADir, std::shared_ptr<THttpClient> AHttp) : FHttp(std::move(AHttp))
{
    FDir = ADir;
    // The trailing slash lets FileNameFromUUID append the file name directly. A failing mkpath is
    // not reported here; later writes fail instead.
    if (!FDir.endsWith(u'/'))
        FDir += u'/';
    QDir().mkpath(FDir);
}

void TIconCache::log(const QString &text) const
{
    if (m_log)
        m_log(text);
}

QString TIconCache::FileNameFromUUID(const QString &UUID, int W, int H) const
{
    // Example: UUID "abc" at 32×32 gives <dir>abc_32x32.bmp, so each requested size of a station
    // is a separate file.
    return FDir + UUID + u'_' + QString::number(W) + u'x' + QString::number(H) + QStringLiteral(".bmp");
}

bool TIconCache::isUsableUUID(const QString &UUID)
{
    // The UUID comes from the directory; a slash would let it name a file
    // outside the cache folder.
    return !UUID.trimmed().isEmpty() && !UUID.contains(u'/') && !UUID.contains(QChar(0));
}

QImage TIconCache::GetCachedIcon(const QString &UUID, int W, int H) const
{
    if (!isUsableUUID(UUID))
        return {};
    const QString path = FileNameFromUUID(UUID, W, H);
    if (!QFileInfo::exists(path))
        return {};
    // A cache file holds at most kIconMaxSide squared pixels of 4 bytes.
    return readBmp(readWholeFile(path, 54 + qint64(kIconMaxSide) * kIconMaxSide * 4));
}

bool TIconCache::EnsureCachedIcon(const QString &UUID, const QString &Url, int W, int H) const
{
    if (!isUsableUUID(UUID) || Url.trimmed().isEmpty() || !FHttp)
        return false;
    // A cached file that is missing, unreadable or of one colour makes the icon be fetched again.
    if (!IsBitmapReallyEmpty(GetCachedIcon(UUID, W, H)))
        return true;

    HttpSettings s = FHttp->settings();
    // s is a copy, so a limit that is not positive or is larger than kIconMaxDownloadBytes is
    // replaced for this request only.
    if (s.maxBodyBytes <= 0 || s.maxBodyBytes > kIconMaxDownloadBytes)
        s.maxBodyBytes = kIconMaxDownloadBytes;
    const HttpResponse r = FHttp->get(Url, s);
    if (r.tooLarge) {
        log(QStringLiteral("IconCache: Download abgebrochen, größer als %1 Bytes: %2").arg(s.maxBodyBytes).arg(Url));
        return false;
    }
    if (!r.error.isEmpty() || r.status != 200)
        return false;

    QImage bmp = LoadBitmapFromStream(r.body, W, H);
    if (bmp.isNull()) {
        if (!r.body.isEmpty())
            log(QStringLiteral("IconCache: kein lesbares Bild (%1 Bytes): %2").arg(r.body.size()).arg(Url));
        return false;
    }
    // A one-colour image is not written, so the next request tries the download again.
    if (IsBitmapReallyEmpty(bmp))
        return false;
    QString error;
    return writeFileAtomically(FileNameFromUUID(UUID, W, H), writeBmp(bmp), &error);
}

QImage TIconCache::GetIcon(const QString &UUID, const QString &Url, int W, int H) const
{
    if (!isUsableUUID(UUID))
        return {};
    QImage img = GetCachedIcon(UUID, W, H);
    if (!img.isNull())
        return img;
    // Reading the file back returns the image as stored in the BMP, the same as every later cache
    // hit.
    if (EnsureCachedIcon(UUID, Url, W, H))
        return GetCachedIcon(UUID, W, H);
    return {};
}

QImage TIconCache::LoadBitmapFromStream(const QByteArray &MS, int W, int H)
{
    if (MS.isEmpty())
        return {};
    QImage result = makeFilled(W, H, kBackground);
    if (result.isNull())
        return {};
    bool tooLarge = false;

    // PNG and JPEG fill the whole square; the aspect ratio is not kept.
    for (const char *format : {"png", "jpeg"}) {
        const QImage img = readFirstImage(MS, format, &tooLarge);
        if (!img.isNull()) {
            drawScaled(result, img, 0, 0, W, H);
            return result;
        }
    }

    // An icon is drawn at its own size onto white first, then fitted.
    {
        const QImage icon = readFirstImage(MS, "ico", &tooLarge);
        if (!icon.isNull()) {
            // Transparency is resolved against white at the icon's own size, before any scaling,
            // not against the grey background.
            const QImage flat = flattenOnto(icon, qRgb(255, 255, 255));
            if (!flat.isNull()) {
                fitInto(result, flat);
                return result;
            }
        }
    }

    // Last try: any format Qt detects from the content, flattened onto white and then fitted.
    const QImage any = LoadWebpFromStream(MS);
    if (!any.isNull()) {
        fitInto(result, any);
        return result;
    }
    return {};
}

QImage TIconCache::LoadWebpFromStream(const QByteArray &Stream)
{
    bool tooLarge = false;
    const QImage img = readFirstImage(Stream, nullptr, &tooLarge);
    if (img.isNull() || img.width() == 0 || img.height() == 0)
        return {};
    return flattenOnto(img.convertToFormat(QImage::Format_ARGB32), qRgb(255, 255, 255));
}

QImage TIconCache::BuildResizedBitmap(const QImage &Src, int W, int H)
{
    // Unlike downloads, resized bitmaps use the button face colour for the bands.
    QImage out = makeFilled(W, H, kButtonFace);
    if (out.isNull() || Src.isNull() || Src.width() == 0 || Src.height() == 0)
        return out;
    fitInto(out, Src);
    return out;
}

void TIconCache::SaveBitmapToCache(const QString &UUID, const QImage &Bmp, int W, int H) const
{
    if (!isUsableUUID(UUID) || Bmp.isNull())
        return;
    const QImage resized = BuildResizedBitmap(Bmp, W, H);
    // Bmp was checked above, so a null result here can only come from W or H being out of range.
    if (resized.isNull())
        throw TIconCacheError(QStringLiteral("Ungültige Bildgröße %1x%2").arg(W).arg(H));
    const QString path = FileNameFromUUID(UUID, W, H);
    QString error;
    if (!writeFileAtomically(path, writeBmp(resized), &error))
        throw TIconCacheError(QStringLiteral("Datei %1 kann nicht geschrieben werden: %2").arg(path, error));
}

void TIconCache::Cleanup() const
{
    QDir dir(FDir);
    if (!dir.exists())
        throw TIconCacheError(QStringLiteral("Das Verzeichnis %1 existiert nicht.").arg(FDir));
    // Only files matching *.bmp are removed, hidden and system ones included; leftover .tmp files
    // of an interrupted write stay.
    const QStringList names =
        dir.entryList({QStringLiteral("*.bmp")}, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names)
        dir.remove(name); // a file that cannot be deleted stays; the next request replaces it
}

QImage TIconCache::readBmp(const QByteArray &data)
{
    constexpr int kFileHeader = 14;
    // 54 bytes is the 14-byte file header plus a BITMAPINFOHEADER of at least 40 bytes.
    if (data.size() < kFileHeader + 40)
        return {};
    const auto *p = reinterpret_cast<const uchar *>(data.constData());
    if (p[0] != 'B' || p[1] != 'M')
        return {};
    const quint32 offset = le32(p + 10);
    const quint32 infoSize = le32(p + 14);
    // Larger header versions are accepted and only their first 40 bytes are read, but the whole
    // header has to fit in data.
    if (infoSize < 40 || quint64(kFileHeader) + infoSize > quint64(data.size()))
        return {};
    const qint32 width = qint32(le32(p + 18));
    const qint32 rawHeight = qint32(le32(p + 22));
    const quint16 planes = le16(p + 26);
    const quint16 bits = le16(p + 28);
    const quint32 compression = le32(p + 30);
    if (planes != 1 || (bits != 32 && bits != 24) || compression != 0)
        return {};
    // INT32_MIN cannot be negated in 32 bits, so that height is rejected before its sign decides
    // the row order.
    if (rawHeight == INT32_MIN)
        return {};
    const bool topDown = rawHeight < 0;
    const qint32 height = topDown ? -rawHeight : rawHeight;
    if (width <= 0 || height <= 0 || width > kIconMaxSide || height > kIconMaxSide)
        return {};
    // Rows are padded to 4 bytes. A width of 5 at 24 bits gives (120 + 31) / 32 * 4 = 16 bytes; at
    // 32 bits a row is always width * 4 bytes.
    const qint64 stride = ((qint64(width) * bits + 31) / 32) * 4;
    // The pixel data has to start after the headers and end inside data. The sums are done in 64
    // bits, so a large offset cannot wrap.
    if (offset < quint64(kFileHeader) + infoSize || qint64(offset) + stride * height > data.size())
        return {};

    QImage img(width, height, QImage::Format_RGB32);
    if (img.isNull())
        return {};
    const int bytesPerPixel = bits / 8;
    for (int y = 0; y < height; ++y) {
        // A positive height means bottom-up storage, with the last image row first in the file.
        const uchar *src = p + offset + stride * (topDown ? y : height - 1 - y);
        auto *dst = reinterpret_cast<QRgb *>(img.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const uchar *px = src + x * bytesPerPixel;
            // The bytes are blue, green, red. A 32-bit file's fourth byte is ignored, so the image
            // is always opaque.
            dst[x] = qRgb(px[2], px[1], px[0]);
        }
    }
    return img;
}

QByteArray TIconCache::writeBmp(const QImage &img)
{
    // Writes only the layout readBmp accepts: a 54-byte header, 32 bits per pixel, no compression
    // and bottom-up rows that need no padding. Example: 16×16 gives 1024 pixel bytes and a file of
    // 1078 bytes.
    const QImage src = img.convertToFormat(QImage::Format_RGB32);
    const quint32 w = quint32(src.width());
    const quint32 h = quint32(src.height());
    const quint32 pixelBytes = w * h * 4;
    QByteArray b;
    b.reserve(int(54 + pixelBytes));
    // BITMAPFILEHEADER
    b.append("BM", 2);
    put32(b, 54 + pixelBytes);
    put32(b, 0);
    put32(b, 54);
    // BITMAPINFOHEADER: 32 bits per pixel, uncompressed, bottom-up rows.
    put32(b, 40);
    put32(b, w);
    put32(b, h);
    put16(b, 1);
    put16(b, 32);
    put32(b, 0);
    put32(b, pixelBytes);
    put32(b, 2835); // 72 dpi
    put32(b, 2835);
    put32(b, 0);
    put32(b, 0);
    for (int y = int(h) - 1; y >= 0; --y) {
        const auto *line = reinterpret_cast<const QRgb *>(src.constScanLine(y));
        for (quint32 x = 0; x < w; ++x) {
            // Alpha is always written as 255; readBmp ignores it.
            const char px[4] = {char(qBlue(line[x])), char(qGreen(line[x])), char(qRed(line[x])), char(0xff)};
            b.append(px, 4);
        }
    }
    return b;
}
