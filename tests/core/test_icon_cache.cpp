// The icon cache against real picture files made here and a picture host on
// 127.0.0.1: the decoder chain with exact pixels, the failure cases, hostile
// hosts, and many threads on one file.

#include "icons/u_iconcache.h"
#include "net/http_client.h"
#include "support/favicon_host.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

const QRgb kGrey = qRgb(232, 232, 232);
const QRgb kWhite = qRgb(255, 255, 255);
const QRgb kRed = qRgb(255, 0, 0);
const QRgb kBlue = qRgb(0, 0, 255);

QByteArray encode(const QImage &img, const char *format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    QImageWriter w(&buf, format);
    if (quality >= 0)
        w.setQuality(quality);
    EXPECT_TRUE(w.write(img)) << format << ": " << w.errorString().toStdString();
    return bytes;
}

// Left half one colour, right half another.
QImage halves(int w, int h, QRgb left, QRgb right, QImage::Format format = QImage::Format_ARGB32)
{
    QImage img(w, h, format);
    img.fill(right);
    QPainter p(&img);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(0, 0, w / 2, h, QColor::fromRgba(left));
    return img;
}

QImage solid(int w, int h, QRgb colour)
{
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(colour);
    return img;
}

// A GIF without compression to speak of: every pixel is a literal code, and a
// clear code every two pixels keeps the code width at three bits. Palette
// index 0 is transparent.
QByteArray gifOf(int w, int h, const std::vector<int> &indices, const QRgb palette[4])
{
    QByteArray g("GIF89a");
    auto u16 = [&g](int v) {
        g.append(char(v & 0xff));
        g.append(char((v >> 8) & 0xff));
    };
    u16(w);
    u16(h);
    g.append(char(0x81)); // global colour table of 4 entries
    g.append('\0');
    g.append('\0');
    for (int i = 0; i < 4; ++i) {
        g.append(char(qRed(palette[i])));
        g.append(char(qGreen(palette[i])));
        g.append(char(qBlue(palette[i])));
    }
    g.append("\x21\xf9\x04\x01\x00\x00\x00\x00", 8); // graphic control: index 0 transparent
    g.append(',');
    u16(0);
    u16(0);
    u16(w);
    u16(h);
    g.append('\0');
    g.append(char(2)); // minimum code size
    QByteArray data;
    quint32 acc = 0;
    int bits = 0;
    auto put = [&](int code) {
        acc |= quint32(code) << bits;
        bits += 3;
        while (bits >= 8) {
            data.append(char(acc & 0xff));
            acc >>= 8;
            bits -= 8;
        }
    };
    for (size_t i = 0; i < indices.size(); ++i) {
        if (i % 2 == 0)
            put(4);
        put(indices[i]);
    }
    put(5);
    if (bits > 0)
        data.append(char(acc & 0xff));
    for (int i = 0; i < data.size(); i += 255) {
        const QByteArray block = data.mid(i, 255);
        g.append(char(block.size()));
        g.append(block);
    }
    g.append('\0');
    g.append(';');
    return g;
}

QString describeRow(const QImage &img, int y)
{
    QString s;
    for (int x = 0; x < img.width(); ++x)
        s += QString::number(img.pixel(x, y) & 0xffffff, 16) + u' ';
    return s;
}

// Every pixel of rows [y0, y1] and columns [x0, x1] has exactly this colour.
void expectBlock(const QImage &img, int x0, int y0, int x1, int y1, QRgb colour, const char *what)
{
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            ASSERT_EQ(img.pixel(x, y) & 0xffffff, colour & 0xffffff)
                << what << " at (" << x << "," << y << "), row: " << describeRow(img, y).toStdString();
}

class IconCacheTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        ASSERT_TRUE(host.start());
        http = std::make_shared<THttpClient>();
        http->setUserAgent(QStringLiteral("Ravelkin/1.0"));
        http->setConnectTimeout(2000);
        http->setResponseTimeout(5000);
        cacheDir = tmp.path() + QStringLiteral("/q-tavora/FavIcons");
        cache = std::make_unique<TIconCache>(cacheDir, http);
        cache->setLog([this](const QString &s) {
            std::lock_guard<std::mutex> lock(logMutex);
            logLines << s;
        });
    }

    QString file(const QString &uuid, int w = 24, int h = 24) const { return cache->FileNameFromUUID(uuid, w, h); }

    QTemporaryDir tmp;
    FaviconHost host;
    std::shared_ptr<THttpClient> http;
    QString cacheDir;
    std::unique_ptr<TIconCache> cache;
    std::mutex logMutex;
    QStringList logLines;
};

TEST_F(IconCacheTest, NamesFilesAfterUuidAndSizeAndRefusesPathsOutsideTheFolder)
{
    EXPECT_TRUE(QDir(cacheDir).exists()) << "the folder and its parents are created";
    EXPECT_EQ(file(QStringLiteral("abc")), cacheDir + QStringLiteral("/abc_24x24.bmp"));
    EXPECT_EQ(file(QStringLiteral("abc"), 168, 168), cacheDir + QStringLiteral("/abc_168x168.bmp"));
    EXPECT_EQ(file(QStringLiteral(" AbC ")), cacheDir + QStringLiteral("/ AbC _24x24.bmp"))
        << "neither trimmed nor folded";

    // A UUID from the directory must not name a file elsewhere.
    host.setBody(QStringLiteral("/ok.png"), encode(halves(16, 16, kRed, kBlue), "png"));
    for (const QString &bad :
         {QStringLiteral(""), QStringLiteral("   "), QStringLiteral("../evil"), QStringLiteral("a/b")}) {
        EXPECT_FALSE(cache->EnsureCachedIcon(bad, host.url(QStringLiteral("/ok.png")), 24, 24)) << bad.toStdString();
        EXPECT_TRUE(cache->GetCachedIcon(bad, 24, 24).isNull());
        EXPECT_TRUE(cache->GetIcon(bad, host.url(QStringLiteral("/ok.png")), 24, 24).isNull());
        cache->SaveBitmapToCache(bad, halves(8, 8, kRed, kBlue), 24, 24);
    }
    EXPECT_EQ(host.totalHits(), 0);
    EXPECT_FALSE(QFile::exists(tmp.path() + QStringLiteral("/q-tavora/evil_24x24.bmp")));
    EXPECT_TRUE(QDir(cacheDir).entryList(QDir::Files).isEmpty());
}

TEST_F(IconCacheTest, DecoderChainDrawsEachFormatByItsRule)
{
    const QRgb pal[4] = {qRgb(0, 255, 0), kRed, kBlue, qRgb(0, 0, 0)};
    // 16 x 8 GIF: left half transparent, right half red.
    std::vector<int> gifPixels;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            gifPixels.push_back(x < 8 ? 0 : 1);

    QImage bmp16x5 = halves(16, 5, kRed, kBlue, QImage::Format_RGB32);

    struct Case
    {
        const char *name;
        QByteArray data;
        // Expected blocks: x0, y0, x1, y1, colour.
        std::vector<std::tuple<int, int, int, int, QRgb>> blocks;
    };
    const std::vector<Case> cases = {
        // PNG and JPEG are squashed over the whole square.
        {"png 64x32", encode(halves(64, 32, kRed, kBlue), "png"), {{0, 0, 10, 23, kRed}, {13, 0, 23, 23, kBlue}}},
        // PNG transparency blends over the grey.
        {"png half transparent",
         encode(halves(32, 32, qRgba(0, 0, 0, 0), kBlue), "png"),
         {{0, 0, 10, 23, kGrey}, {13, 0, 23, 23, kBlue}}},
        // ICO keeps its aspect ratio: 32 x 16 becomes 24 x 12 at (0, 6).
        {"ico 32x16",
         encode(solid(32, 16, kBlue), "ico"),
         {{0, 0, 23, 5, kGrey}, {0, 6, 23, 17, kBlue}, {0, 18, 23, 23, kGrey}}},
        // Transparent icon pixels become white, not grey.
        {"ico transparent",
         encode(halves(32, 16, qRgba(0, 0, 0, 0), kBlue), "ico"),
         {{0, 0, 23, 5, kGrey}, {0, 6, 10, 17, kWhite}, {13, 6, 23, 17, kBlue}, {0, 18, 23, 23, kGrey}}},
        // Format detection: GIF first frame, transparency white inside the fitted rectangle.
        {"gif 16x8",
         gifOf(16, 8, gifPixels, pal),
         {{0, 0, 23, 5, kGrey}, {0, 6, 10, 17, kWhite}, {13, 6, 23, 17, kRed}, {0, 18, 23, 23, kGrey}}},
        {"webp 16x8",
         encode(halves(16, 8, qRgba(0, 0, 0, 0), kRed), "webp", 100),
         {{0, 0, 23, 5, kGrey}, {0, 6, 10, 17, kWhite}, {13, 6, 23, 17, kRed}, {0, 18, 23, 23, kGrey}}},
        // BMP 16 x 5 becomes 24 x 8 at (0, 8) (7.5 rounds to 8).
        {"bmp 16x5",
         encode(bmp16x5, "bmp"),
         {{0, 0, 23, 7, kGrey}, {0, 8, 10, 15, kRed}, {13, 8, 23, 15, kBlue}, {0, 16, 23, 23, kGrey}}},
        // 16 x 3 becomes 24 x 4 at (0, 10) (4.5 rounds to 4).
        {"bmp 16x3",
         encode(halves(16, 3, kRed, kBlue, QImage::Format_RGB32), "bmp"),
         {{0, 0, 23, 9, kGrey}, {0, 10, 10, 13, kRed}, {13, 10, 23, 13, kBlue}, {0, 14, 23, 23, kGrey}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QImage img = TIconCache::LoadBitmapFromStream(c.data, 24, 24);
        ASSERT_FALSE(img.isNull());
        ASSERT_EQ(img.size(), QSize(24, 24));
        for (const auto &[x0, y0, x1, y1, colour] : c.blocks)
            expectBlock(img, x0, y0, x1, y1, colour, c.name);
    }

    // JPEG is lossy: the halves only come out close to their colours.
    const QImage jpg =
        TIconCache::LoadBitmapFromStream(encode(halves(64, 32, kRed, kBlue, QImage::Format_RGB32), "jpeg", 95), 24, 24);
    ASSERT_EQ(jpg.size(), QSize(24, 24));
    for (int y : {0, 12, 23}) {
        EXPECT_GT(qRed(jpg.pixel(2, y)), 200);
        EXPECT_LT(qBlue(jpg.pixel(2, y)), 60);
        EXPECT_GT(qBlue(jpg.pixel(21, y)), 200);
        EXPECT_LT(qRed(jpg.pixel(21, y)), 60);
    }
}

TEST_F(IconCacheTest, EnsureWritesA32BitBmpThatReadsBack)
{
    host.setBody(QStringLiteral("/a.png"), encode(halves(64, 32, kRed, kBlue), "png"));
    ASSERT_TRUE(cache->EnsureCachedIcon(QStringLiteral("AbC-1"), host.url(QStringLiteral("/a.png")), 24, 24));
    QFile f(file(QStringLiteral("AbC-1")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    ASSERT_EQ(bytes.size(), 54 + 24 * 24 * 4);
    EXPECT_TRUE(bytes.startsWith("BM"));
    EXPECT_EQ(quint8(bytes[28]), 32) << "bits per pixel";
    EXPECT_EQ(QDir(cacheDir).entryList(QDir::Files), QStringList{QStringLiteral("AbC-1_24x24.bmp")})
        << "no temporary file left behind";

    const QImage back = cache->GetCachedIcon(QStringLiteral("AbC-1"), 24, 24);
    ASSERT_EQ(back.size(), QSize(24, 24));
    expectBlock(back, 0, 0, 10, 23, kRed, "read back");
    expectBlock(back, 13, 0, 23, 23, kBlue, "read back");

    // A second cache on the same folder sees the file at once; a good file
    // needs no network, even when the URL is gone.
    TIconCache other(cacheDir, http);
    EXPECT_FALSE(other.GetCachedIcon(QStringLiteral("AbC-1"), 24, 24).isNull());
    EXPECT_TRUE(other.EnsureCachedIcon(QStringLiteral("AbC-1"), QStringLiteral("http://127.0.0.1:1/gone.png"), 24, 24));
    EXPECT_EQ(host.hits(QStringLiteral("/a.png")), 1);
    // GetIcon at 168 x 168 fetches once more, for the other size.
    EXPECT_EQ(cache->GetIcon(QStringLiteral("AbC-1"), host.url(QStringLiteral("/a.png")), 168, 168).size(),
              QSize(168, 168));
    EXPECT_EQ(host.hits(QStringLiteral("/a.png")), 2);

    // Without a client nothing is fetched, but files on disk are handed out.
    TIconCache noHttp(cacheDir, nullptr);
    EXPECT_FALSE(noHttp.EnsureCachedIcon(QStringLiteral("AbC-1"), host.url(QStringLiteral("/a.png")), 24, 24));
    EXPECT_FALSE(noHttp.GetIcon(QStringLiteral("AbC-1"), host.url(QStringLiteral("/a.png")), 24, 24).isNull());
}

TEST_F(IconCacheTest, BadAnswersWriteNothing)
{
    QByteArray png = encode(halves(32, 32, kRed, kBlue), "png");
    struct Case
    {
        const char *name;
        int status;
        QByteArray body;
        QByteArray type;
    };
    const std::vector<Case> cases = {
        {"html 200", 200, "<!DOCTYPE html><html><body>Welcome</body></html>", "text/html"},
        {"html 404", 404, "<html><body>Not Found</body></html>", "text/html"},
        {"picture with 404", 404, png, "image/png"},
        {"picture with 500", 500, png, "image/png"},
        {"empty body", 200, "", "image/png"},
        {"truncated png", 200, png.left(40), "image/png"},
        {"plain white png", 200, encode(solid(32, 32, kWhite), "png"), "image/png"},
        {"transparent png", 200, encode(solid(32, 32, qRgba(0, 0, 0, 0)), "png"), "image/png"},
        {"1x1 png", 200, encode(solid(1, 1, kRed), "png"), "image/png"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = QStringLiteral("/") + QString::fromLatin1(c.name).replace(u' ', u'_');
        host.setBody(path, c.body, c.status, c.type);
        EXPECT_FALSE(cache->EnsureCachedIcon(QStringLiteral("u1"), host.url(path), 24, 24));
        EXPECT_TRUE(cache->GetIcon(QStringLiteral("u1"), host.url(path), 24, 24).isNull());
        EXPECT_EQ(host.hits(path), 2);
    }
    // Nothing at all listens on this port.
    EXPECT_FALSE(cache->EnsureCachedIcon(QStringLiteral("u1"), QStringLiteral("http://127.0.0.1:1/x.png"), 24, 24));
    EXPECT_FALSE(cache->EnsureCachedIcon(QStringLiteral("u1"), QStringLiteral("   "), 24, 24));
    EXPECT_TRUE(QDir(cacheDir).entryList(QDir::Files).isEmpty());

    EXPECT_TRUE(IsBitmapReallyEmpty(QImage()));
    EXPECT_TRUE(IsBitmapReallyEmpty(solid(1, 1, kRed)));
    EXPECT_TRUE(IsBitmapReallyEmpty(solid(5, 5, qRgba(10, 20, 30, 255))));
    QImage alphaOnly = solid(5, 5, qRgba(10, 20, 30, 255));
    alphaOnly.setPixel(4, 4, qRgba(10, 20, 30, 0));
    EXPECT_TRUE(IsBitmapReallyEmpty(alphaOnly)) << "the fourth byte is not compared";
    QImage lastDiffers = solid(5, 5, kRed);
    lastDiffers.setPixel(4, 4, kBlue);
    EXPECT_FALSE(IsBitmapReallyEmpty(lastDiffers));
}

TEST_F(IconCacheTest, EmptyOrBrokenCacheFilesAreFetchedAgain)
{
    const QString good = host.url(QStringLiteral("/good.png"));
    host.setBody(QStringLiteral("/good.png"), encode(halves(32, 32, kRed, kBlue), "png"));

    // A uniform file is handed out as it is, but Ensure replaces it.
    cache->SaveBitmapToCache(QStringLiteral("u"), solid(24, 24, kGrey), 24, 24);
    const QImage uniform = cache->GetCachedIcon(QStringLiteral("u"), 24, 24);
    ASSERT_FALSE(uniform.isNull());
    EXPECT_TRUE(IsBitmapReallyEmpty(uniform));
    // A failing URL leaves the uniform file as it was.
    EXPECT_FALSE(cache->EnsureCachedIcon(QStringLiteral("u"), host.url(QStringLiteral("/none")), 24, 24));
    EXPECT_TRUE(IsBitmapReallyEmpty(cache->GetCachedIcon(QStringLiteral("u"), 24, 24)));
    EXPECT_TRUE(cache->EnsureCachedIcon(QStringLiteral("u"), good, 24, 24));
    EXPECT_FALSE(IsBitmapReallyEmpty(cache->GetCachedIcon(QStringLiteral("u"), 24, 24)));

    // Truncated and non-bitmap files under a cache name read as nothing.
    ASSERT_TRUE(cache->EnsureCachedIcon(QStringLiteral("t"), good, 24, 24));
    QFile f(file(QStringLiteral("t")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray whole = f.readAll();
    f.close();
    for (const QByteArray &broken : {whole.left(whole.size() - 1), whole.left(60), QByteArray("<html></html>")}) {
        // A fresh handle each time: the repair renames a new file into place.
        QFile w(file(QStringLiteral("t")));
        ASSERT_TRUE(w.open(QIODevice::WriteOnly | QIODevice::Truncate));
        w.write(broken);
        w.close();
        EXPECT_TRUE(cache->GetCachedIcon(QStringLiteral("t"), 24, 24).isNull()) << broken.size();
        EXPECT_FALSE(cache->GetIcon(QStringLiteral("t"), good, 24, 24).isNull());
        EXPECT_FALSE(cache->GetCachedIcon(QStringLiteral("t"), 24, 24).isNull()) << "repaired";
    }
}

TEST_F(IconCacheTest, ResizeSaveAndCleanup)
{
    const QImage face = TIconCache::BuildResizedBitmap(QImage(), 24, 24);
    ASSERT_EQ(face.size(), QSize(24, 24));
    expectBlock(face, 0, 0, 23, 23, qRgb(240, 240, 240), "button face");
    // A 168 x 84 logo becomes 24 x 12 centred on the button face.
    const QImage small = TIconCache::BuildResizedBitmap(halves(168, 84, kRed, kBlue), 24, 24);
    expectBlock(small, 0, 0, 23, 5, qRgb(240, 240, 240), "margin");
    expectBlock(small, 0, 6, 10, 17, kRed, "fitted");
    expectBlock(small, 0, 18, 23, 23, qRgb(240, 240, 240), "margin");

    cache->SaveBitmapToCache(QStringLiteral("s"), halves(168, 168, kRed, kBlue), 24, 24);
    cache->SaveBitmapToCache(QStringLiteral("s"), halves(168, 168, kRed, kBlue), 168, 168);
    QFile other(cacheDir + QStringLiteral("/keep.txt"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.close();
    ASSERT_EQ(QDir(cacheDir).entryList(QDir::Files).size(), 3);
    cache->Cleanup();
    EXPECT_EQ(QDir(cacheDir).entryList(QDir::Files), QStringList{QStringLiteral("keep.txt")});

    // A folder that has gone: Cleanup and SaveBitmapToCache report it.
    ASSERT_TRUE(QDir(cacheDir).removeRecursively());
    EXPECT_THROW(cache->Cleanup(), TIconCacheError);
    EXPECT_THROW(cache->SaveBitmapToCache(QStringLiteral("s"), solid(4, 4, kRed), 24, 24), TIconCacheError);
    host.setBody(QStringLiteral("/good.png"), encode(halves(32, 32, kRed, kBlue), "png"));
    EXPECT_FALSE(cache->EnsureCachedIcon(QStringLiteral("s"), host.url(QStringLiteral("/good.png")), 24, 24));
}

long maxRssKiB()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

TEST_F(IconCacheTest, HostileHostsCannotExhaustMemoryOrHang)
{
    // Without the limits each of these would cost hundreds of MiB: the whole
    // body in memory, or a 40 GB picture.
    http->setResponseTimeout(4000);
    host.setBody(QStringLiteral("/huge.png"), QByteArray(50 * 1024 * 1024, 'x'));
    FaviconHost::Route endless;
    endless.mode = FaviconHost::Mode::Endless;
    host.setRoute(QStringLiteral("/endless.png"), endless);
    host.setBody(QStringLiteral("/claims.png"), FaviconHost::pngClaiming(100000, 100000));
    FaviconHost::Route silent;
    silent.mode = FaviconHost::Mode::Silent;
    host.setRoute(QStringLiteral("/silent.png"), silent);
    const long before = maxRssKiB(); // the host's own 50 MiB are counted already

    for (const char *path : {"/huge.png", "/endless.png", "/claims.png", "/silent.png"}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(cache->EnsureCachedIcon(QStringLiteral("h"), host.url(QString::fromLatin1(path)), 24, 24));
        EXPECT_EQ(host.hits(QString::fromLatin1(path)), 1);
    }
    EXPECT_TRUE(QDir(cacheDir).entryList(QDir::Files).isEmpty());
    // Peak growth stays near the 4 MiB cap. ThreadSanitizer keeps shadow and
    // history memory for every byte touched, a few times the bytes themselves.
#if defined(QTAVORA_TSAN)
    constexpr long kGrowthBoundKiB = 128 * 1024;
#else
    constexpr long kGrowthBoundKiB = 32 * 1024;
#endif
    EXPECT_LT(maxRssKiB() - before, kGrowthBoundKiB) << "KiB";

    const QStringList lines = logLines;
    EXPECT_EQ(lines.filter(QStringLiteral("größer als 4194304 Bytes")).size(), 2) << lines.join(u'\n').toStdString();

    // Decoders refuse oversized headers on their own, whatever the format.
    EXPECT_TRUE(TIconCache::LoadBitmapFromStream(FaviconHost::pngClaiming(4097, 16), 24, 24).isNull());
    const QRgb pal[4] = {kWhite, kRed, kBlue, kGrey};
    QByteArray bigGif = gifOf(2, 2, {1, 2, 2, 1}, pal);
    bigGif[6] = char(0xff); // logical screen 65535 x 65535
    bigGif[7] = char(0xff);
    bigGif[8] = char(0xff);
    bigGif[9] = char(0xff);
    EXPECT_TRUE(TIconCache::LoadBitmapFromStream(bigGif, 24, 24).isNull());
}

TEST_F(IconCacheTest, ManyThreadsOnOneFileNeverSeeAHalfFile)
{
    host.setBody(QStringLiteral("/c.png"), encode(halves(64, 64, kRed, kBlue), "png"));
    const QString url = host.url(QStringLiteral("/c.png"));
    std::atomic<int> corrupt{0};
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 12; ++t) {
        threads.emplace_back([&, t] {
            TIconCache own(cacheDir, http); // a second owner on the same folder
            const TIconCache &c = (t % 2) ? own : *cache;
            for (int i = 0; i < 40; ++i) {
                if (i % 3 == 0)
                    c.SaveBitmapToCache(QStringLiteral("same"), halves(64, 64, kRed, kBlue), 24, 24);
                else if (!c.EnsureCachedIcon(QStringLiteral("same"), url, 24, 24))
                    ++corrupt;
                const QImage img = c.GetCachedIcon(QStringLiteral("same"), 24, 24);
                if (img.isNull())
                    continue; // not written yet
                if (img.size() != QSize(24, 24) || (img.pixel(2, 12) & 0xffffff) != (kRed & 0xffffff) ||
                    (img.pixel(21, 12) & 0xffffff) != (kBlue & 0xffffff))
                    ++corrupt;
                else
                    ++good;
            }
        });
    }
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(corrupt.load(), 0);
    EXPECT_GT(good.load(), 400);
    EXPECT_EQ(QDir(cacheDir).entryList(QDir::Files), QStringList{QStringLiteral("same_24x24.bmp")});
    EXPECT_FALSE(IsBitmapReallyEmpty(cache->GetCachedIcon(QStringLiteral("same"), 24, 24)));
}

} // namespace
