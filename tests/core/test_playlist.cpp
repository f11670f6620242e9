// Favourites as playlists: our own M3U round-trips through a fresh SQLite
// file, foreign M3U/PLS files of every shape give their stations or count
// their bad lines, and the import never changes what is stored. The look-up
// by address runs against the fake HTTPS directory.

#include "directory/directory_client.h"
#include "directory/stations.h"
#include "favourites/playlist.h"
#include "favourites/playlist_import.h"
#include "net/http_client.h"
#include "support/fake_directory.h"
#include "support/fav_texts.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <QStringEncoder>
#include <QTemporaryDir>

namespace {

// Icon folder handed to every TFavouritesDb the tests build.
const QString kIconDir = QStringLiteral("/cfg/FavIcons/");

QStringList entryTexts(const TPlaylist &p)
{
    QStringList out;
    for (const TFavData &f : p.entries)
        out << f.Name + u'|' + f.UrlResolved + u'|' + f.UUID;
    return out;
}

// Builds a favourites database in its own temporary folder. dir is declared before db, so the
// folder exists when the constructor opens the file. Members are destroyed in reverse order, so db
// goes before the folder is removed.
struct Db
{
    QTemporaryDir dir;
    TFavouritesDb db{kIconDir};
    Db() { db.InitDatabase(dir.filePath(QStringLiteral("Favoriten.db"))); }
};

TEST(Playlist, OwnExportRoundTripsIntoAFreshDatabase)
{
    Db source;
    // Names and tags with everything a line-based format could trip over.
    source.db.FavUpsert(QStringLiteral("d1a54d2e-623e-4970-ab11-35f7b56c5ec3"), QStringLiteral("Radio Österreich, 1"),
                        QStringLiteral("AT"), QStringLiteral("pop,rock"), QStringLiteral("MP3"), 128,
                        QStringLiteral("http://stream.example/at.mp3"), QStringLiteral("https://logo.example/at.png"));
    // The name holds a newline, quotes and an EXTINF marker, any of which would break a line-based
    // file if written raw. The bitrate is -1. The round trip must still keep this as one entry
    // with every field intact.
    source.db.FavUpsert(QStringLiteral("96062a7b-0601-11e8-ae97-52543be04c81"),
                        QStringLiteral("Two\nlines \"quoted\" #EXTINF:-1,x"), QString(), QString(),
                        QStringLiteral("AAC+"), -1, QStringLiteral("https://stream.example/two?a=1&b=%20"), QString());
    // The directory lists some streams under two stations: both stay.
    source.db.FavUpsert(QStringLiteral("d1a54d2e-623e-4970-ab11-35f7b56c5ec4"), QStringLiteral("Same stream"),
                        QStringLiteral("AT"), QString(), QStringLiteral("MP3"), 128,
                        QStringLiteral("http://stream.example/at.mp3"), QString());
    // An upper-case UUID, a name with outer blanks, non-Latin tags and bitrate 0 must all come
    // back unchanged, as the final favTexts comparison checks.
    source.db.FavUpsert(QStringLiteral("ABCDEF12-0000-4000-8000-000000000001"), QStringLiteral("  spaced  "),
                        QStringLiteral("DE"), QStringLiteral("日本語"), QString(), 0,
                        QStringLiteral("https://stream.example/de"), QString());
    // This snapshot is the reference that both imports below are compared against, as favTexts
    // renders it.
    const QList<TFavData> before = source.db.FavLoadAll();

    const QByteArray file = writeFavouritesM3u(before);
    // The header comes first. The name keeps its own comma after the title comma. Each UUID
    // travels on a tag line of its own.
    EXPECT_TRUE(file.startsWith("#EXTM3U\n"));
    EXPECT_TRUE(file.contains("#EXTINF:-1,Radio Österreich, 1\n"));
    EXPECT_TRUE(file.contains("\n#QTAVORA-UUID:d1a54d2e-623e-4970-ab11-35f7b56c5ec3\n"));

    const TPlaylist parsed = parsePlaylist(file);
    // Our own export must parse without a single unreadable line.
    EXPECT_EQ(parsed.badLines, 0);
    Db target;
    int lookUps = 0;
    // The counter proves that entries carrying a UUID never consult the directory. If the callback
    // were called, it would return a default TStationByUrl.
    const TPlaylistImportReport report = importPlaylist(target.db, parsed, [&](const QString &) {
        ++lookUps;
        return TStationByUrl{};
    });
    EXPECT_EQ(report.added, 4);
    EXPECT_EQ(report.duplicates, 0);
    EXPECT_EQ(lookUps, 0); // every entry carried its UUID
    EXPECT_EQ(favTexts(target.db.FavLoadAll()), favTexts(before));

    // The same file again adds nothing and changes nothing.
    const TPlaylistImportReport again = importPlaylist(target.db, parsed, {});
    // The second import passes an empty look-up function. All four UUIDs are already stored, so
    // each entry counts as a duplicate and the stored texts stay as they were.
    EXPECT_EQ(again.added, 0);
    EXPECT_EQ(again.duplicates, 4);
    EXPECT_EQ(favTexts(target.db.FavLoadAll()), favTexts(before));
}

TEST(Playlist, ForeignFiles)
{
    // Kept as a char array so the leading NUL survives. The case below takes sizeof minus one to
    // drop only the terminator.
    static const char kControlBytes[] = "\x00\x01\x02http://a.example/\n\x7F\x1B[0m\nhttp://b.example/\n";
    // Encodes the body of the UTF-16 case. That case prepends the little-endian BOM bytes itself.
    QStringEncoder utf16(QStringEncoder::Utf16LE);
    struct Case
    {
        const char *what;
        QByteArray bytes;
        QStringList entries; // name|url|uuid
        // Counts lines that give no entry, including rejected addresses. For example, the second
        // case counts four: two relative paths, an absolute path and a file URL.
        int badLines;
    };
    // The PLS cases show that entries follow their number, not their place in the text, and that
    // keys match in any letter case: File2 comes before file1 in the file, yet A comes before B in
    // the result. The EXTINF cases show that a title binds only to the next address line.
    const Case cases[] = {
        {"plain list without header",
         "http://a.example/1\nhttps://b.example:8000/2.aac\n",
         {"|http://a.example/1|", "|https://b.example:8000/2.aac|"},
         0},
        {"relative paths and local files",
         "#EXTM3U\nmusic/song.mp3\n../other.pls\n/home/x/y.mp3\nfile:///tmp/z.mp3\n#EXTINF:-1,Ok\nhttp://ok.example/\n",
         {"Ok|http://ok.example/|"},
         4},
        {"missing titles",
         "#EXTM3U\n#EXTINF:-1\nhttp://a.example/\n#EXTINF:-1,\nhttp://b.example/\n",
         {"|http://a.example/|", "|http://b.example/|"},
         0},
        {"attributes with commas",
         "#EXTINF:-1 tvg-name=\"a,b\" tvg-logo=\"x\",Title, with comma\nhttp://a.example/\n",
         {"Title, with comma|http://a.example/|"},
         0},
        {"CR LF and a lone CR",
         "#EXTM3U\r\n#EXTINF:-1,Eins\r\nhttp://a.example/\r\n#EXTINF:-1,Zwei\rhttp://b.example/\r",
         {"Eins|http://a.example/|", "Zwei|http://b.example/|"},
         0},
        {"UTF-8 with BOM",
         "\xEF\xBB\xBF#EXTM3U\n#EXTINF:-1,Caf\xC3\xA9\nhttp://a.example/\n",
         {QStringLiteral("Café|http://a.example/|")},
         0},
        {"Latin-1",
         "#EXTM3U\n#EXTINF:-1,Caf\xE9 M\xFCnchen\nhttp://a.example/\n",
         {QStringLiteral("Café München|http://a.example/|")},
         0},
        {"UTF-16 with BOM",
         QByteArray("\xFF\xFE") + QByteArray(utf16.encode(QStringLiteral("#EXTINF:-1,Grüß\r\nhttp://a.example/\r\n"))),
         {QStringLiteral("Grüß|http://a.example/|")},
         0},
        {"title does not leak to an entry without EXTINF",
         "#EXTINF:-1,First\n#EXTINF:-1,Second\nhttp://a.example/\nhttp://b.example/\n",
         {"Second|http://a.example/|", "|http://b.example/|"},
         0},
        {"our tags with bad values",
         "#QTAVORA-UUID:abc def\n#QTAVORA-STATION:{broken\nhttp://a.example/\n",
         {"|http://a.example/|"},
         2},
        {"our UUID without station line",
         "#QTAVORA-UUID:0b0e8c2e-1111-4000-8000-000000000000\nhttp://a.example/\n",
         {"|http://a.example/|0b0e8c2e-1111-4000-8000-000000000000"},
         0},
        {"PLS in number order",
         "[playlist]\nFile2=http://b.example/\nTitle2=B\nfile1=http://a.example/\nTITLE1=A\nLength1=-1\n"
         "NumberOfEntries=2\nVersion=2\n",
         {"A|http://a.example/|", "B|http://b.example/|"},
         0},
        {"PLS with CR LF, BOM and bad lines",
         "\xEF\xBB\xBF[Playlist]\r\nFile1=relative.mp3\r\nTitle1=X\r\njunk line\r\nFile3=https://ok.example/\r\n"
         "Title4=no file\r\n",
         {"|https://ok.example/|"},
         2},
        {"NUL and control bytes", QByteArray(kControlBytes, sizeof kControlBytes - 1), {"|http://b.example/|"}, 2},
        {"empty file", "", {}, 0},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.what);
        const TPlaylist p = parsePlaylist(tc.bytes);
        // No case is refused as a whole: odd content costs lines, not the file.
        EXPECT_TRUE(p.error.isEmpty());
        EXPECT_EQ(entryTexts(p), tc.entries);
        EXPECT_EQ(p.badLines, tc.badLines);
    }
}

TEST(Playlist, BinaryJunkAndHugeFiles)
{
    // Random bytes around one good entry: no crash, the entry survives.
    QByteArray junk(64 * 1024, '\0');
    // A fixed seed makes the junk identical on every run, so a failure can be reproduced.
    QRandomGenerator rng(12345);
    for (char &c : junk)
        c = char(rng.bounded(256));
    // The good address sits on its own line between two junk blocks. The test requires it to be
    // the last entry and at least one line to count as bad.
    const TPlaylist mixed = parsePlaylist(junk + "\nhttp://good.example/\n" + junk);
    ASSERT_FALSE(mixed.entries.isEmpty());
    EXPECT_EQ(mixed.entries.last().UrlResolved, QStringLiteral("http://good.example/"));
    EXPECT_GT(mixed.badLines, 0);

    // One line of megabytes is a bad line, not a hang.
    EXPECT_EQ(parsePlaylist(QByteArray(4 * 1024 * 1024, 'a')).badLines, 1);

    // Beyond the limit the file is refused as a whole.
    const TPlaylist tooLarge = parsePlaylist(QByteArray(kPlaylistMaxBytes + 1, '\n'));
    EXPECT_FALSE(tooLarge.error.isEmpty());
    EXPECT_TRUE(tooLarge.entries.isEmpty());
}

TEST(Playlist, TenThousandLinesImportWithBoundedLookUps)
{
    QByteArray file = "#EXTM3U\n";
    for (int i = 0; i < 5000; ++i)
        file +=
            "#EXTINF:-1,Station " + QByteArray::number(i) + "\nhttp://s" + QByteArray::number(i) + ".example/live\n";
    // 5000 EXTINF/address pairs make ten thousand lines after the header.
    const TPlaylist p = parsePlaylist(file);
    ASSERT_EQ(p.entries.size(), 5000);

    Db target;
    int lookUps = 0;
    // Every answer is reached but empty. The call count must stop at kMaxPlaylistLookUps, yet
    // every entry is still added with a derived UUID.
    const TPlaylistImportReport r = importPlaylist(target.db, p, [&](const QString &) {
        ++lookUps;
        return TStationByUrl{true, {}}; // the directory answers but knows none
    });
    EXPECT_EQ(lookUps, kMaxPlaylistLookUps);
    EXPECT_EQ(r.added, 5000);
    EXPECT_EQ(r.derived, 5000);
    EXPECT_EQ(target.db.FavLoadAll().size(), 5000);
}

TEST(Playlist, ImportKeepsStoredFavouritesAndSkipsDuplicates)
{
    Db target;
    target.db.FavUpsert(QStringLiteral("aaaaaaaa-0000-4000-8000-000000000001"), QStringLiteral("Stored"),
                        QStringLiteral("DE"), QStringLiteral("jazz"), QStringLiteral("MP3"), 128,
                        QStringLiteral("http://stored.example/"), QString());
    // Captures the stored favourite's text before the import, to prove it is neither renamed nor
    // dropped.
    const QStringList storedBefore = favTexts(target.db.FavLoadAll());

    const QString known = QStringLiteral("http://known.example/");
    const QString unknown = QStringLiteral("http://unknown.example/");
    const QByteArray file =
        "#EXTM3U\n"
        // the stored UUID in another letter case, with a new name: skipped, not renamed
        "#EXTINF:-1,Renamed\n#QTAVORA-UUID:AAAAAAAA-0000-4000-8000-000000000001\nhttp://x.example/\n"
        // the stored address under no UUID: skipped
        "#EXTINF:-1,Same address\nhttp://stored.example/\n"
        // the directory knows this one
        "#EXTINF:-1,My title\nhttp://known.example/\n"
        // unknown: a name-based UUID; given twice, stored once
        "http://unknown.example/\nhttp://unknown.example/\n"
        "not a url\n";
    QStringList asked;
    // Answers reached for every address but fills in a station only for the known one. That
    // station has a different resolved address, and the later loop still finds it under known, so
    // the stored address is the playlist's.
    const StationByUrlFn lookUp = [&](const QString &url) {
        asked << url;
        TStationByUrl r{true, {}};
        if (url == known) {
            r.station.UUID = QStringLiteral("bbbbbbbb-0000-4000-8000-000000000002");
            r.station.Name = QStringLiteral("Directory name");
            r.station.CountryCode = QStringLiteral("FR");
            r.station.UrlResolved = QStringLiteral("http://resolved.example/other");
        }
        return r;
    };
    const TPlaylistImportReport r = importPlaylist(target.db, parsePlaylist(file), lookUp);
    // The counts work out as follows. Added are known and the first unknown address. Duplicates
    // are the upper-case UUID, the stored address and the repeated unknown. The bad line is "not a
    // url". lookedUp counts the one hit, and derived counts the one name-based UUID.
    EXPECT_EQ(r.added, 2);
    EXPECT_EQ(r.duplicates, 3);
    EXPECT_EQ(r.badLines, 1);
    EXPECT_EQ(r.lookedUp, 1);
    EXPECT_EQ(r.derived, 1);
    // The two skipped entries and the repeated unknown address are never sent to the directory.
    EXPECT_EQ(asked, (QStringList{known, unknown}));
    EXPECT_EQ(playlistImportMessage(r),
              QStringLiteral("2 Favoriten importiert, 3 schon vorhanden, 1 Zeilen nicht lesbar."));

    const QList<TFavData> all = target.db.FavLoadAll();
    // One stored favourite plus the two added ones.
    ASSERT_EQ(all.size(), 3);
    EXPECT_TRUE(favTexts(all).contains(storedBefore.first()));
    for (const TFavData &f : all) {
        if (f.UrlResolved == known) {
            EXPECT_EQ(f.UUID, QStringLiteral("bbbbbbbb-0000-4000-8000-000000000002"));
            EXPECT_EQ(f.Name, QStringLiteral("Directory name"));
            EXPECT_EQ(f.CountryCode, QStringLiteral("FR"));
        }
        if (f.UrlResolved == unknown) {
            // An unknown address gets stableStationUuid of itself as its UUID and the address
            // itself as its name.
            EXPECT_EQ(f.UUID, stableStationUuid(unknown));
            EXPECT_EQ(f.Name, unknown);
        }
    }
    // Stable across runs and machines: version 5 over the URL namespace.
    EXPECT_EQ(stableStationUuid(QStringLiteral("http://www.example.com/")),
              QStringLiteral("fcde3c85-2270-590f-9e7c-ee003d65e0e2"));
}

TEST(Playlist, LookUpsStopWhenTheDirectoryDoesNotAnswer)
{
    Db target;
    int lookUps = 0;
    // The callback returns a default TStationByUrl, unlike the reached answers elsewhere. After
    // that first answer no further look-ups are made, yet all three addresses are added with
    // derived UUIDs.
    const TPlaylistImportReport r = importPlaylist(
        target.db, parsePlaylist("http://a.example/\nhttp://b.example/\nhttp://c.example/\n"), [&](const QString &) {
            ++lookUps;
            return TStationByUrl{};
        });
    EXPECT_EQ(lookUps, 1);
    EXPECT_EQ(r.added, 3);
    EXPECT_EQ(r.derived, 3);
}

TEST(Playlist, LookUpByAddressAgainstTheDirectory)
{
    // Sets up one mirror behind the fake HTTPS directory. The client trusts the fake's CA file and
    // is pointed at its mirror list.
    FakeDirectory dir(1);
    ASSERT_TRUE(dir.ok());
    const std::string route = "/json/stations/byurl";
    dir.mirror(0).setReply(route, {200, readFixture(QStringLiteral("radio-browser/stations-3-python-radios.json"))});
    THttpClient http(dir.caFile());
    TDirectoryClient client(&http, dir.entryBase(), {}, [](int) {});
    client.setServerBases(dir.mirrorBases());

    // The address has a blank, query separators and a non-ASCII letter to exercise
    // percent-encoding. The expected target shows the letter as its UTF-8 bytes.
    const QString url = QStringLiteral("http://stream.example/a b?x=1&y=ä");
    const TStationByUrlLookup found = lookUpStationByUrl(client, url);
    EXPECT_TRUE(found.reached);
    EXPECT_TRUE(found.found);
    EXPECT_FALSE(found.row.uuid.isEmpty());
    // The address travels percent-encoded in the query.
    ASSERT_EQ(dir.mirror(0).targets().size(), 1);
    EXPECT_EQ(dir.mirror(0).targets().first(),
              QStringLiteral("/json/stations/byurl?url=http%3A%2F%2Fstream.example%2Fa%20b%3Fx%3D1%26y%3D%C3%A4"));

    // An empty array is still an answer: reached holds while found does not.
    dir.mirror(0).setReply(route, {200, "[]"});
    const TStationByUrlLookup none = lookUpStationByUrl(client, url);
    EXPECT_TRUE(none.reached);
    EXPECT_FALSE(none.found);

    // A 503 reply counts as not reached.
    dir.mirror(0).setReply(route, {503, "busy"});
    const TStationByUrlLookup down = lookUpStationByUrl(client, url);
    EXPECT_FALSE(down.reached);
    EXPECT_EQ(dir.entry().targets().size(), 0); // no fallback chain per address
}

} // namespace
