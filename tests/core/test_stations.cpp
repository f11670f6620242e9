// Station answers of the directory: the search path, member texts, scoring,
// the rows a result turns into, and the repair of UTF-8 read as Windows-1252.

#include "text/mojibake.h"
#include "directory/search_path.h"
#include "directory/stations.h"
#include "support/fake_directory.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Every query starts with this fixed prefix; BuildSearchPath only appends the tag, countrycode and
// name parameters that are not blank.
const QString kBase = QStringLiteral("/json/stations/search?limit=400&hidebroken=true&order=clickcount&reverse=true");

QJsonObject obj(const char *json)
{
    // Invalid JSON or a value that is not an object gives an empty object, which ScoreAndVerdict
    // guards against with ASSERT_FALSE(o.isEmpty()).
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

TEST(SearchPath, BuildsTheQuery)
{
    struct Case
    {
        QString tag, country, name, tail;
    };
    // Values are trimmed and fields of only whitespace are left out; parameters come in the order
    // tag, countrycode, name. A blank becomes '+', other text is percent-encoded as UTF-8,
    // letters, digits and !$'()*-.@_ pass through, and '/', '~', '+', '&', '=', '#', '%', '?' and
    // the tab are encoded. A lone surrogate turns into U+FFFD, encoded as %EF%BF%BD.
    const Case cases[] = {
        {"", "", "", ""},
        {"  ", "\t", " \r\n", ""},
        {"  rock ", "de", "My Radio", "&tag=rock&countrycode=de&name=My+Radio"},
        {"", "", QStringLiteral("Grüne Welle"), "&name=Gr%C3%BCne+Welle"},
        {"a/b~c", "", "", "&tag=a%2Fb%7Ec"},
        {"", "", "!$'()*-.@_AZaz09", "&name=!$'()*-.@_AZaz09"},
        {"", "", "a+b&c=d#e%f?g", "&name=a%2Bb%26c%3Dd%23e%25f%3Fg"},
        {"", "", QStringLiteral("tab\tin"), "&name=tab%09in"},
        {"", "", QStringLiteral("€ 日本 \U0001F3B5"), "&name=%E2%82%AC+%E6%97%A5%E6%9C%AC+%F0%9F%8E%B5"},
        {"", "", QString(QChar(0xD800)) + u'x', "&name=%EF%BF%BDx"},
        {"", "at", "", "&countrycode=at"},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.tail.toStdString());
        // Only the tail differs between cases, so the trace shows just the expected parameters.
        EXPECT_EQ(BuildSearchPath(tc.tag, tc.country, tc.name), kBase + tc.tail);
    }
}

TEST(Stations, GetStrReadsJsonText)
{
    const QJsonObject o = obj(R"({"s":"text","i":128,"f":1.5,"neg":-3,"t":true,"n":null,
                                 "a":[1,"x"],"o":{"k":1},"big":12345678901})");
    struct Case
    {
        const char *name, *str, *intStr;
    };
    // GetStr and GetIntStr differ only on null, which GetStr reads as empty and GetIntStr as
    // "null"; numbers keep all their digits, 12345678901 included, and arrays and objects come
    // back as compact JSON.
    const Case cases[] = {
        {"s", "text", "text"},
        {"i", "128", "128"},
        {"f", "1.5", "1.5"},
        {"neg", "-3", "-3"},
        {"t", "true", "true"},
        {"n", "", "null"},
        {"a", "[1,\"x\"]", "[1,\"x\"]"},
        {"o", "{\"k\":1}", "{\"k\":1}"},
        {"missing", "", ""},
        {"big", "12345678901", "12345678901"},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        EXPECT_EQ(GetStr(&o, QString::fromLatin1(tc.name)), QString::fromUtf8(tc.str));
        EXPECT_EQ(GetIntStr(&o, QString::fromLatin1(tc.name)), QString::fromUtf8(tc.intStr));
    }
    // A null object pointer gives a null QString.
    EXPECT_EQ(GetStr(nullptr, QStringLiteral("s")), QString());
    // textToIntDef0 takes only a whole decimal number with an optional sign: blanks, a fraction,
    // letters, hex and values beyond int all give 0.
    for (const char *bad : {"", " 1", "1 ", "1.0", "abc", "99999999999", "0x10"})
        EXPECT_EQ(textToIntDef0(QString::fromLatin1(bad)), 0) << bad;
    EXPECT_EQ(textToIntDef0(QStringLiteral("-42")), -42);
    EXPECT_EQ(textToIntDef0(QStringLiteral("+7")), 7);
}

TEST(Stations, ScoreAndVerdict)
{
    // The base station: https, a name, country, tags; codec and numbers vary.
    struct Case
    {
        const char *what;
        const char *json;
        int score;
        StationVerdict verdict;
    };
    // The cases show the weights by difference: the base station named with "test" drops from 45
    // to 25, "Test Offline" to -15, and huge votes and clicks lift 45 no higher than 70. A score
    // of 0 is still Usable, -1 is LowScore. Playlist and redirect URLs get their own verdict
    // whatever they score, suffixes and "redirect" matching in any letter case, and a missing or
    // empty URL scores -100. Full-width letters are not read as MP3.
    const Case cases[] = {
        {"mp3 128, no votes or clicks",
         R"({"url_resolved":"https://s.example/live","name":"Radio","countrycode":"DE","tags":"pop","codec":"MP3","bitrate":128})",
         45, StationVerdict::Usable},
        {"opus 64 without votes",
         R"({"url_resolved":"https://s.example/live","name":"Radio","countrycode":"DE","tags":"pop","codec":"opus","bitrate":64})",
         -2, StationVerdict::LowScore},
        {"opus 64 with 10 votes",
         R"({"url_resolved":"https://s.example/live","name":"Radio","countrycode":"DE","tags":"pop","codec":"OPUS","bitrate":64,"votes":10})",
         0, StationVerdict::Usable},
        {"no codec, bitrate 0, 50 votes, 300 clicks",
         R"({"url_resolved":"http://s.example/","name":"R","countrycode":"DE","tags":"x","codec":"","bitrate":0,"votes":50,"clickcount":300})",
         0, StationVerdict::Usable},
        {"no codec, bitrate 0, 49 votes, 300 clicks",
         R"({"url_resolved":"http://s.example/","name":"R","countrycode":"DE","tags":"x","codec":"","bitrate":0,"votes":49,"clickcount":300})",
         -1, StationVerdict::LowScore},
        {"popularity is capped",
         R"({"url_resolved":"http://s.example/","name":"R","countrycode":"DE","tags":"x","codec":"mp3","bitrate":128,"votes":100000,"clickcount":100000})",
         70, StationVerdict::Usable},
        {"name with test",
         R"({"url_resolved":"https://s.example/","name":"My TEST radio","countrycode":"DE","tags":"pop","codec":"mp3","bitrate":128})",
         25, StationVerdict::Usable},
        {"name with test and offline",
         R"({"url_resolved":"https://s.example/","name":"Test Offline","countrycode":"DE","tags":"pop","codec":"mp3","bitrate":128})",
         -15, StationVerdict::LowScore},
        {"demo and unknown, aac+ 96",
         R"({"url_resolved":"https://s.example/","name":"demo unknown","countrycode":"DE","tags":"pop","codec":"AAC+","bitrate":96})",
         -17, StationVerdict::LowScore},
        {"playlist URL scores high but is never shown",
         R"({"url_resolved":"https://s.example/live.PLS","name":"R","countrycode":"DE","tags":"x","codec":"mp3","bitrate":320,"votes":999,"clickcount":9999})",
         45, StationVerdict::PlaylistUrl},
        {"m3u URL",
         R"({"url_resolved":"https://s.example/a.m3u8","name":"R","countrycode":"DE","tags":"x","codec":"mp3","bitrate":128})",
         20, StationVerdict::PlaylistUrl},
        {"redirect URL",
         R"({"url_resolved":"https://s.example/ReDirect/1","name":"R","countrycode":"DE","tags":"x","codec":"mp3","bitrate":128})",
         -5, StationVerdict::RedirectUrl},
        {"empty URL", R"({"url_resolved":"","name":"R","codec":"mp3","bitrate":128})", -100, StationVerdict::NoUrl},
        {"missing URL", R"({"name":"R"})", -100, StationVerdict::NoUrl},
        {"not http",
         R"({"url_resolved":"ftp://s.example/","name":"R","countrycode":"DE","tags":"x","codec":"mp3","bitrate":320})",
         -15, StationVerdict::LowScore},
        {"provider API",
         R"({"url_resolved":"https://zeno.fm/api/x","name":"R","countrycode":"DE","tags":"x","codec":"mp3","bitrate":128})",
         10, StationVerdict::Usable},
        {"other codec, no country, no tags, low bitrate",
         R"({"url_resolved":"https://s.example/","name":"R","countrycode":"  ","tags":"","codec":"flac","bitrate":32})",
         -33, StationVerdict::LowScore},
        {"numbers as text and text as numbers",
         R"({"url_resolved":"https://s.example/","name":42,"countrycode":"DE","tags":"x","codec":"mp3","bitrate":"128","votes":"many","clickcount":null})",
         45, StationVerdict::Usable},
        {"non-ASCII letters are not folded",
         R"({"url_resolved":"https://s.example/","name":"R","countrycode":"DE","tags":"x","codec":"ＭＰ３","bitrate":128})",
         0, StationVerdict::Usable},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.what);
        const QJsonObject o = obj(tc.json);
        ASSERT_FALSE(o.isEmpty());
        EXPECT_EQ(ScoreStation(o), tc.score);
        EXPECT_EQ(judgeStation(o), tc.verdict);
        // IsStationUsable must be true exactly for the Usable verdict.
        EXPECT_EQ(IsStationUsable(o), tc.verdict == StationVerdict::Usable);
    }
    // Any JSON value that is not an object, an empty array included, is judged NotAnObject.
    for (const QJsonValue &v : {QJsonValue(1), QJsonValue(QStringLiteral("x")), QJsonValue(), QJsonValue(QJsonArray())})
        EXPECT_EQ(judgeStation(v), StationVerdict::NotAnObject);
}

TEST(Stations, RowTexts)
{
    // The name is two blanks and 41 letters, 43 characters in all, and the bitrate is a JSON null.
    const QJsonObject o = obj(QByteArray(R"({"stationuuid":"U-1","name":"  )") + QByteArray(41, 'a') +
                              R"(","countrycode":"de","tags":"x,y","codec":"MP3","bitrate":null,
                                  "url_resolved":"https://s/","favicon":"https://s/f.png"})");
    const TStationRow r = stationRow(o);
    EXPECT_EQ(r.uuid, QStringLiteral("U-1"));
    EXPECT_EQ(r.name, QString(38, u'a')); // cut to 40, then the leading blanks go
    EXPECT_EQ(r.countryCode, QStringLiteral("de"));
    // A null bitrate becomes the text "null", the same reading GetIntStr gives null.
    EXPECT_EQ(r.bitrate, QStringLiteral("null"));
    EXPECT_EQ(r.favicon, QStringLiteral("https://s/f.png"));
    // 36 characters, four blanks and an X make 41; cutting at 40 drops the X and trimming drops
    // the blanks, leaving the 36.
    EXPECT_EQ(stationRow(obj(R"({"name":"Forty chars of name, then spaces....    X"})")).name,
              QStringLiteral("Forty chars of name, then spaces...."));
    // 41 letters without blanks are only cut, to 40.
    EXPECT_EQ(stationRow(obj(QByteArray(R"({"name":")") + QByteArray(41, 'b') + "\"}")).name, QString(40, u'b'));
}

// The real directory pages: which stations stay, in which order, with which texts.
TEST(Stations, RealDirectoryPages)
{
    struct Case
    {
        const char *file;
        int rows;
        int dropped;
        const char *firstUuid;
        const char *lastUuid;
    };
    // Kept and dropped stations are counted separately, and the first and last uuid pin down which
    // kept stations open and close the list.
    const Case cases[] = {
        // Half the page has no resolved URL.
        {"radio-browser/stations-list-offset37888-radiobrowser4j.json", 64, 64, "b98c8ab0-5378-4a4f-806b-fc58589f6366",
         "13e3e176-b32a-49d2-86e3-9869dc5baab6"},
        // 94 without URL, 11 playlists.
        {"radio-browser/stations-list-offset53248-radiobrowser4j.json", 23, 105, "1c6c7fe1-155a-4e62-8aa9-ea51fb977aab",
         "7907971e-3989-4a0f-9945-0ab48c4fffc0"},
        // "538" streams through a livestream-redirect URL.
        {"radio-browser/stations-3-python-radios.json", 2, 1, "d1a54d2e-623e-4970-ab11-35f7b56c5ec3",
         "f592bcd7-c052-11e9-8502-52543be04c81"},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.file);
        const std::string body = readFixture(QString::fromLatin1(tc.file));
        // An empty fixture body stops the case before any count is compared.
        ASSERT_FALSE(body.empty());
        const StationParseResult r = ParseStations(QString::fromStdString(body));
        ASSERT_TRUE(r.isArray);
        EXPECT_EQ(r.rows.size(), tc.rows);
        EXPECT_EQ(r.dropped, tc.dropped);
        EXPECT_EQ(r.rows.front().uuid, QLatin1String(tc.firstUuid));
        EXPECT_EQ(r.rows.back().uuid, QLatin1String(tc.lastUuid));
    }

    const StationParseResult page = ParseStations(QString::fromStdString(
        readFixture(QStringLiteral("radio-browser/stations-list-offset37888-radiobrowser4j.json"))));
    ASSERT_GE(page.rows.size(), 3);
    const TStationRow &third = page.rows[2];
    EXPECT_EQ(third.name, QStringLiteral("Rádio Sertão Quijingue")); // trailing blank trimmed
    EXPECT_EQ(third.countryCode, QStringLiteral("BR"));
    EXPECT_EQ(third.tags, QStringLiteral("brazilian music,radio"));
    EXPECT_EQ(third.codec, QStringLiteral("AAC"));
    // A bitrate of 0 stays the text "0" rather than becoming empty.
    EXPECT_EQ(third.bitrate, QStringLiteral("0"));
    EXPECT_EQ(third.uuid, QStringLiteral("c486d7f3-74ae-4f58-950e-3a4d26da8333"));
    const StationParseResult small = ParseStations(
        QString::fromStdString(readFixture(QStringLiteral("radio-browser/stations-3-python-radios.json"))));
    ASSERT_EQ(small.rows.size(), 2);
    EXPECT_EQ(small.rows[0].tags, QStringLiteral("1930,1940,1950,1960,beautiful music,big"));
    EXPECT_EQ(small.rows[0].bitrate, QStringLiteral("320"));
    // A station without a country code gives an empty country text.
    EXPECT_EQ(small.rows[1].countryCode, QString());
}

// Bodies a broken or hostile directory may send.
TEST(Stations, BadBodies)
{
    const QByteArray okStation = R"({"stationuuid":"u","url_resolved":"https://s/","name":"N","countrycode":"DE",
                                    "tags":"t","codec":"mp3","bitrate":128})";
    struct Case
    {
        const char *what;
        QString body;
        bool isArray;
        int rows;
    };
    // A body that is not a JSON array gives isArray false and an error text, an empty array is a
    // valid answer with no rows, and ten mebibytes of '[' are refused like any other invalid JSON.
    // Invalid UTF-8 is turned into replacement characters by QString::fromUtf8 before parsing, and
    // the station still yields its row. Elements that are not objects are skipped, leaving the one
    // real station.
    const Case cases[] = {
        {"invalid JSON", QStringLiteral("[{\"name\":"), false, 0},
        {"object", QStringLiteral("{\"stations\":[]}"), false, 0},
        {"HTML page", QStringLiteral("<html><body>Bad gateway</body></html>"), false, 0},
        {"empty array", QStringLiteral("[]"), true, 0},
        {"10 MiB of nested brackets", QString(10 * 1024 * 1024, u'['), false, 0},
        {"invalid UTF-8 decoded",
         QString::fromUtf8(QByteArray("[") + okStation.left(60) + "\xC3\x28\xFF" + okStation.mid(60) + "]"), true, 1},
        {"1 MiB name",
         QString::fromUtf8("[" + QByteArray(okStation).replace("\"N\"", "\"" + QByteArray(1 << 20, 'x') + "\"") + "]"),
         true, 1},
        {"elements of every type", QString::fromUtf8("[1,\"s\",null,true,[],{}," + okStation + "]"), true, 1},
        {"numbers and texts swapped",
         QStringLiteral(R"([{"stationuuid":5,"url_resolved":"https://s/","name":7,"codec":"mp3","bitrate":"128",
                             "countrycode":1,"tags":2,"votes":"3","favicon":false}])"),
         true, 1},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.what);
        const StationParseResult r = ParseStations(tc.body);
        EXPECT_EQ(r.isArray, tc.isArray);
        // The error text is empty exactly when the body was an array.
        EXPECT_EQ(r.error.isEmpty(), tc.isArray);
        EXPECT_EQ(r.rows.size(), tc.rows);
    }
    // cases[8] and cases[6] are picked by position, so reordering the table changes what these
    // lines check.
    const StationParseResult swapped = ParseStations(cases[8].body);
    ASSERT_EQ(swapped.rows.size(), 1);
    EXPECT_EQ(swapped.rows[0].uuid, QStringLiteral("5"));
    EXPECT_EQ(swapped.rows[0].name, QStringLiteral("7"));
    // Numbers become their digits and a false favicon becomes the text "false".
    EXPECT_EQ(swapped.rows[0].favicon, QStringLiteral("false"));
    // The 1 MiB name is cut to 40 characters.
    EXPECT_EQ(ParseStations(cases[6].body).rows[0].name, QString(40, u'x'));
}

TEST(Mojibake, DetectAndRepair)
{
    struct Case
    {
        QString in;
        bool looks;
        QString fixed;
    };
    // Text is repaired only when it is flagged and its characters map back to Windows-1252 bytes
    // that form valid UTF-8; otherwise it comes back unchanged even if flagged, as with a lone Ã
    // or a CJK character that has no such byte. U+008D stands for the byte 0x8D, which
    // Windows-1252 leaves undefined, so it must map through for Í to come back. Plain ASCII,
    // correct text and the empty string are not flagged.
    const Case cases[] = {
        {QStringLiteral("plain ASCII"), false, QStringLiteral("plain ASCII")},
        {QStringLiteral("\u00C3\u00A4"), true, QStringLiteral("ä")},
        {QStringLiteral("Gr\u00C3\u00BCne Welle"), true, QStringLiteral("Grüne Welle")},
        {QStringLiteral("\u00C2\u00B0C"), true, QStringLiteral("°C")},
        {QStringLiteral("5 \u00E2\u201A\u00AC"), false, QStringLiteral("5 \u00E2\u201A\u00AC")}, // E2 82 AC: no marker
        {QStringLiteral("\u00E2\u20AC\u201C dash"), true, QStringLiteral("\u2013 dash")},        // E2 80 93
        {QStringLiteral("\u00F0\u0178\u017D\u00B5"), true, QStringLiteral("\U0001F3B5")},        // F0 9F 8E B5
        {QStringLiteral("\u00C3\u008D"), true, QStringLiteral("Í")},                             // C3 8D
        {QStringLiteral("Grüne Welle"), false, QStringLiteral("Grüne Welle")},                   // already fine
        {QStringLiteral("Ã alone"), true, QStringLiteral("Ã alone")},                            // not UTF-8: kept
        {QStringLiteral("\u00C3\u00A4 \u65E5\u672C"), true,
         QStringLiteral("\u00C3\u00A4 \u65E5\u672C")}, // CJK has no byte: kept
        {QStringLiteral("\u00E2 and \u20AC apart"), false, QStringLiteral("\u00E2 and \u20AC apart")},
        {QString(), false, QString()},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.in.toStdString());
        EXPECT_EQ(LooksLikeUtf8Mojibake(tc.in), tc.looks);
        EXPECT_EQ(FixUtf8MojibakeSafe(tc.in), tc.fixed);
    }
}

TEST(Mojibake, Windows1252RoundTrip)
{
    QByteArray all;
    // All 256 byte values in order, so text[i] is the character for byte i.
    for (int b = 0; b < 256; ++b)
        all += char(b);
    const QString text = decodeWindows1252(all);
    EXPECT_EQ(text.size(), 256);
    EXPECT_EQ(text[0x80], QChar(0x20AC));
    // 0x80 and 0x9F are among the bytes Windows-1252 maps outside Latin-1, here to € and Ÿ.
    EXPECT_EQ(text[0x9F], QChar(0x0178));
    // lossless starts false, so the check below shows that encodeWindows1252 sets it; every one of
    // the 256 bytes, the undefined ones included, has to come back.
    bool lossless = false;
    EXPECT_EQ(encodeWindows1252(text, &lossless), all);
    EXPECT_TRUE(lossless);
    // A character without a Windows-1252 byte becomes '?' and clears lossless.
    EXPECT_EQ(encodeWindows1252(QStringLiteral("a\u65E5b"), &lossless), QByteArray("a?b"));
    EXPECT_FALSE(lossless);
}

} // namespace
