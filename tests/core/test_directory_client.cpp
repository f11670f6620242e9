// The HTTP client and the robust GET over the directory's mirrors, against
// fake HTTPS servers on 127.0.0.1.

#include "directory/directory_client.h"
#include "directory/search_path.h"
#include "directory/stations.h"
#include "net/http_client.h"
#include "support/fake_directory.h"
#include "support/test_certs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Drives TDirectoryClient and THttpClient against fake HTTPS servers on the local host, checking
// which mirrors are asked and in what order, what gets logged, and how long the client pauses
// between tries. The fixture builds one THttpClient that checks servers against the test
// certificates. Every TDirectoryClient borrows it, together with a Recorder's log and sleep
// callbacks, so the retry schedule is read from recorded pauses. FakeDirectory supplies an entry
// server plus numbered mirrors with replies set per route, and per-route request counts prove the
// walk order. kPath is the search query each test expects to reach the answering server unchanged.
const std::string kPath = "/json/stations/search?limit=400&hidebroken=true&order=clickcount&reverse=true";

// Collects log lines and pauses from any thread.
struct Recorder
{
    // Guards both lists because the callbacks can be called from several threads, as in
    // OneBatchOfLookupsWalksTheMirrorsOnce. It is mutable so that the const readers below can
    // still lock it.
    mutable std::mutex mutex;
    QStringList lines;
    // Each millisecond value the client asked to sleep, in call order. The sleep callback only
    // records the value and does not sleep.
    std::vector<int> pauses;

    // The lambda captures this, so the Recorder must outlive every client that holds the callback.
    // The fixture's rec lives for the whole test.
    LogFn logFn()
    {
        return [this](const QString &s) {
            std::lock_guard lock(mutex);
            lines << s;
        };
    }
    SleepFn sleepFn()
    {
        return [this](int ms) {
            std::lock_guard lock(mutex);
            pauses.push_back(ms);
        };
    }
    // Counts exact matches only. Use countPrefix for lines whose tail, such as a URL, varies.
    int count(const QString &line) const
    {
        std::lock_guard lock(mutex);
        return int(lines.count(line));
    }
    int countPrefix(const QString &prefix) const
    {
        std::lock_guard lock(mutex);
        int n = 0;
        for (const QString &l : lines)
            n += l.startsWith(prefix) ? 1 : 0;
        return n;
    }
    // Total of all recorded pauses. For example, two failed tries at one mirror give 300 + 600 =
    // 900.
    int pauseSum() const
    {
        std::lock_guard lock(mutex);
        int s = 0;
        for (int p : pauses)
            s += p;
        return s;
    }
};

class DirectoryClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const TestCertificates &c = testCertificates();
        // Stops the test before any client exists if the certificates could not be made, since
        // every request goes over HTTPS.
        ASSERT_TRUE(c.ok) << c.error.toStdString();
        http = std::make_unique<THttpClient>(c.caFile);
        HttpSettings s;
        s.userAgent = QStringLiteral("Ravelkin/1.0");
        // Three seconds for both connect and response is long enough for local fakes and still
        // ends a stuck test. Tests that need tighter bounds pass their own settings.
        s.connectTimeoutMs = 3000;
        s.responseTimeoutMs = 3000;
        // RedirectToAWorkingUrlCountsAsSuccess relies on redirects being followed.
        // HostileServersFail still expects a redirect loop to end in an error.
        s.followRedirects = true;
        http->setSettings(s);
    }

    TDirectoryClient makeClient(const QString &entryBase)
    {
        // The client keeps the raw pointer from http, so it must not outlive the fixture.
        return TDirectoryClient(http.get(), entryBase, rec.logFn(), rec.sleepFn());
    }

    std::unique_ptr<THttpClient> http;
    Recorder rec;
};

TEST_F(DirectoryClientTest, FirstMirrorFailsTwiceSecondAnswers)
{
    FakeDirectory dir(2);
    ASSERT_TRUE(dir.ok());
    // Mirror 0 answers every search with 503, so the client must give up on it and move on to
    // mirror 1.
    dir.mirror(0).setReply(kSearchRoute, {503, "busy"});
    dir.mirror(1).setReply(kSearchRoute, {200, R"([{"name":"second"}])"});
    TDirectoryClient c = makeClient(dir.entryBase());
    // With the list seeded, the search is sent without a servers request first.
    c.setServerBases(dir.mirrorBases());

    EXPECT_EQ(c.HttpGetPathRobust(QString::fromStdString(kPath)), QStringLiteral(R"([{"name":"second"}])"));
    const QString line =
        QStringLiteral("HTTP 503 Service Unavailable for ") + dir.mirror(0).base() + QString::fromStdString(kPath);
    // Each failed try at mirror 0 logs one line naming the status, its reason phrase and the full
    // URL.
    EXPECT_EQ(rec.count(line), 2) << rec.lines.join(u'\n').toStdString();
    // Only the two status lines appear: a status failure logs no "GET ... (try n/m)" line, unlike
    // the transport failures in TransportErrorsAreLoggedPerTry.
    EXPECT_EQ(rec.lines.size(), 2);
    // The delay starts at 300 ms and doubles, and a pause is taken after each failed try: 300,
    // then 600, so 900 ms in all before mirror 1 is asked.
    EXPECT_EQ(rec.pauses, (std::vector<int>{300, 600}));
    EXPECT_EQ(rec.pauseSum(), 900);
    // The entry server is not touched while a mirror still answers.
    EXPECT_EQ(dir.entry().targets().size(), 0);
    // The query goes out exactly as built.
    EXPECT_EQ(dir.mirror(1).targets(), QStringList{QString::fromStdString(kPath)});
    // The user agent set in the fixture's settings reaches the server on the request that
    // succeeds.
    EXPECT_EQ(dir.mirror(1).lastUserAgent(), QStringLiteral("Ravelkin/1.0"));
}

TEST_F(DirectoryClientTest, EverythingFailsThenTheRefreshedListAnswers)
{
    // Mirrors 0 and 1 are the stale list; the servers endpoint now names only mirror 2.
    FakeDirectory dir(3);
    ASSERT_TRUE(dir.ok());
    dir.mirror(0).setReply(kSearchRoute, {500, "down"});
    dir.mirror(1).setReply(kSearchRoute, {502, "down"});
    dir.entry().setReply(kSearchRoute, {503, "down"});
    // The servers endpoint names only mirror 2. The expected list after the refresh is therefore
    // the replacement list, not a merge with the stale one.
    dir.entry().setReply(kServersRoute, {200, FakeDirectory::serversJson({dir.mirror(2).hostName()})});
    dir.mirror(2).setReply(kSearchRoute, {200, "[]"});
    TDirectoryClient c = makeClient(dir.entryBase());
    c.setServerBases({dir.mirror(0).base(), dir.mirror(1).base()});

    EXPECT_EQ(c.HttpGetPathRobust(QString::fromStdString(kPath)), QStringLiteral("[]"));
    EXPECT_EQ(c.serverBases(), QStringList{dir.mirror(2).base()});
    EXPECT_EQ(rec.count(QStringLiteral("All cached backends failed.")), 1);
    EXPECT_EQ(rec.count(QStringLiteral("Trying to refresh server list...")), 1);
    // Two tries per stale mirror, four at the entry base.
    EXPECT_EQ(rec.countPrefix(QStringLiteral("HTTP 500 Internal Server Error for ")), 2);
    EXPECT_EQ(rec.countPrefix(QStringLiteral("HTTP 502 Bad Gateway for ")), 2);
    EXPECT_EQ(rec.countPrefix(QStringLiteral("HTTP 503 Service Unavailable for ")), 4);
    // Trace: mirror 0 fails twice (300, 600), mirror 1 fails twice (300, 600), and the entry base
    // fails four times (300, 600, 1200, 2400). Mirror 2 then answers on its first try, so no ninth
    // pause follows.
    EXPECT_EQ(rec.pauses, (std::vector<int>{300, 600, 300, 600, 300, 600, 1200, 2400}));
    // The mirror list is fetched once, even though the whole walk failed before it.
    EXPECT_EQ(dir.entry().requestCount(kServersRoute), 1);
}

TEST_F(DirectoryClientTest, NoMirrorListGoesStraightToTheEntryBase)
{
    // No mirrors exist and makeClient sets no list, so the client starts with an empty cache.
    FakeDirectory dir(0);
    ASSERT_TRUE(dir.ok());
    dir.entry().setReply(kSearchRoute, {200, "[1]"});
    TDirectoryClient c = makeClient(dir.entryBase());

    EXPECT_EQ(c.HttpGetPathRobust(QString::fromStdString(kPath)), QStringLiteral("[1]"));
    EXPECT_EQ(rec.count(QStringLiteral("All cached backends failed.")), 0);
    // With nothing cached there is nothing to fail, so the entry base answers without a single log
    // line.
    EXPECT_TRUE(rec.lines.isEmpty());
}

// What a bad servers answer does to a list that worked before.
TEST_F(DirectoryClientTest, BadServerListKeepsTheOldOne)
{
    struct Case
    {
        const char *what;
        FakeReply reply;
        // True when the bad answer makes parsing throw, which is logged under the
        // "FetchServerBasesSafe EX: " prefix. An empty array or an empty body is refused without
        // that line.
        bool logsException;
    };
    const Case cases[] = {
        {"empty array", {200, "[]"}, false},
        {"object instead of array", {200, R"({"name":"x"})"}, true},
        {"invalid JSON", {200, "[{\"name\":"}, true},
        {"empty body", {200, ""}, false},
        {"HTML page", {200, "<html>maintenance</html>", "text/html"}, true},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.what);
        // A fresh Recorder per case keeps the counts from adding up across cases. The client is
        // built by hand because makeClient would bind the fixture's rec.
        Recorder local;
        FakeDirectory dir(0);
        ASSERT_TRUE(dir.ok());
        dir.entry().setReply(kServersRoute, tc.reply);
        TDirectoryClient c(http.get(), dir.entryBase(), local.logFn(), local.sleepFn());
        // A list that only a kept cache could return, so a match proves the old list survived.
        const QStringList old{QStringLiteral("https://old.example")};
        c.setServerBases(old);

        EXPECT_EQ(c.FetchServerBasesSafe(), old);
        EXPECT_EQ(c.serverBases(), old);
        // The fallback line is written exactly once per case, whether or not an exception was
        // logged.
        EXPECT_EQ(local.count(QStringLiteral("Using cached server list (servers endpoint failed).")), 1);
        EXPECT_EQ(local.countPrefix(QStringLiteral("FetchServerBasesSafe EX: ")), tc.logsException ? 1 : 0)
            << local.lines.join(u'\n').toStdString();
    }
}

TEST_F(DirectoryClientTest, ServerListThatBreaksOffKeepsItsLength)
{
    FakeDirectory dir(0);
    ASSERT_TRUE(dir.ok());
    dir.entry().setReply(kServersRoute,
                         {200, R"([{"name":"a.example"},{"name":"b.example"},{"ip":"1"},{"name":"d"}])"});
    TDirectoryClient c = makeClient(dir.entryBase());

    // The third object has no name. The expected result keeps four slots: the two good bases, then
    // empty strings for that entry and every later one, even though "d" itself has a name.
    const QStringList expected{QStringLiteral("https://a.example"), QStringLiteral("https://b.example"), QString(),
                               QString()};
    // The partial list comes back as the result, and one exception line is logged; nothing escapes
    // the call.
    EXPECT_EQ(c.FetchServerBases(), expected);
    EXPECT_EQ(rec.countPrefix(QStringLiteral("FetchServerBasesSafe EX: ")), 1);
    // Duplicates and order stay as listed.
    dir.entry().setReply(kServersRoute, {200, R"([{"name":"b"},{"name":"a"},{"name":"b"}])"});
    EXPECT_EQ(c.FetchServerBasesSafe(),
              (QStringList{QStringLiteral("https://b"), QStringLiteral("https://a"), QStringLiteral("https://b")}));
}

TEST_F(DirectoryClientTest, ZeroTriesSendNothing)
{
    FakeDirectory dir(0);
    ASSERT_TRUE(dir.ok());
    dir.entry().setReply(kServersRoute, {200, "[]"});
    TDirectoryClient c = makeClient(dir.entryBase());
    // Zero and negative try counts both give an empty result, send no request and take no pause.
    for (int tries : {0, -1}) {
        EXPECT_EQ(c.HttpGetUtf8Retry(dir.entryBase() + QLatin1String(kServersRoute), tries), QString());
    }
    EXPECT_TRUE(dir.entry().targets().isEmpty());
    EXPECT_TRUE(rec.pauses.empty());
}

TEST_F(DirectoryClientTest, RedirectToAWorkingUrlCountsAsSuccess)
{
    FakeDirectory dir(0);
    ASSERT_TRUE(dir.ok());
    FakeReply moved{301, ""};
    // An absolute Location on the same server. The followed redirect ends in a 200, so the first
    // try succeeds with nothing logged and no pause.
    moved.location = dir.entryBase().toStdString() + "/json/servers";
    dir.entry().setReply("/old", moved);
    dir.entry().setReply(kServersRoute, {200, "[]"});
    TDirectoryClient c = makeClient(dir.entryBase());

    EXPECT_EQ(c.HttpGetUtf8Retry(dir.entryBase() + QStringLiteral("/old"), 2), QStringLiteral("[]"));
    EXPECT_TRUE(rec.lines.isEmpty());
    EXPECT_TRUE(rec.pauses.empty());
}

TEST_F(DirectoryClientTest, TransportErrorsAreLoggedPerTry)
{
    int port = 0;
    {
        FakeHttpsServer gone;
        port = gone.port();
    } // closed: connections are refused now
    // The port belonged to a server that has already been destroyed, so every try fails at connect
    // rather than with a status.
    TDirectoryClient c = makeClient(QStringLiteral("https://127.0.0.1:%1").arg(port));
    const QString url = QStringLiteral("https://127.0.0.1:%1/json/servers").arg(port);

    EXPECT_EQ(c.HttpGetUtf8Retry(url, 3), QString());
    // A transport failure logs one line per try, numbered from 1 out of the total try count.
    EXPECT_EQ(rec.lines,
              (QStringList{QStringLiteral("GET %1 (try 1/3)").arg(url), QStringLiteral("GET %1 (try 2/3)").arg(url),
                           QStringLiteral("GET %1 (try 3/3)").arg(url)}));
    // A pause follows every failed try, the last one included, doubling from 300.
    EXPECT_EQ(rec.pauses, (std::vector<int>{300, 600, 1200}));
}

// A percent escape in the URL ("AC%2FDC", "100%25") must reach the log as it
// was requested, not be read as a placeholder of the log line.
TEST_F(DirectoryClientTest, LogLinesKeepTheRequestedUrlLiterally)
{
    int closedPort = 0;
    {
        FakeHttpsServer gone;
        closedPort = gone.port();
    } // connections to this mirror are refused now
    FakeDirectory dir(0);
    ASSERT_TRUE(dir.ok());
    // The queued 503 answers the first search at the entry base, and every later search gets the
    // 200 from setReply. The entry base therefore fails once and then succeeds.
    dir.entry().queueReply(kSearchRoute, {503, "busy"});
    dir.entry().setReply(kSearchRoute, {200, "[]"});
    TDirectoryClient c = makeClient(dir.entryBase());
    const QString mirror = QStringLiteral("https://127.0.0.1:%1").arg(closedPort);
    c.setServerBases({mirror});
    const QString path = BuildSearchPath(QString(), QString(), QStringLiteral("AC/DC 100%"));
    // Pins the encoding the log must preserve: "/" becomes %2F, a space becomes + and "%" becomes
    // %25.
    ASSERT_TRUE(path.endsWith(QStringLiteral("&name=AC%2FDC+100%25"))) << path.toStdString();

    EXPECT_EQ(c.HttpGetPathRobust(path), QStringLiteral("[]"));
    // Two transport failures at the refused mirror, then the cached-list failure line, then the
    // single 503 at the entry base. The 200 that follows adds no line.
    EXPECT_EQ(rec.lines, (QStringList{
                             QStringLiteral("GET ") + mirror + path + QStringLiteral(" (try 1/2)"),
                             QStringLiteral("GET ") + mirror + path + QStringLiteral(" (try 2/2)"),
                             QStringLiteral("All cached backends failed."),
                             QStringLiteral("HTTP 503 Service Unavailable for ") + dir.entryBase() + path,
                         }))
        << rec.lines.join(u'\n').toStdString();
    // The encoded path reaches the server byte for byte.
    EXPECT_EQ(dir.entry().targets().first(), path);
}

TEST_F(DirectoryClientTest, OversizedBodyCountsAsFailedTry)
{
    FakeDirectory dir(0);
    ASSERT_TRUE(dir.ok());
    // A body of a little over 17 MiB is expected to exceed the client's default body limit.
    dir.entry().setReply(kServersRoute, {200, "[" + std::string(17 * 1024 * 1024, ' ') + "]"});
    TDirectoryClient c = makeClient(dir.entryBase());
    const QString url = dir.entryBase() + QLatin1String(kServersRoute);
    EXPECT_EQ(c.HttpGetUtf8Retry(url, 1), QString());
    // An oversized body fails like a transport error: one GET line and an empty result.
    EXPECT_EQ(rec.lines, QStringList{QStringLiteral("GET %1 (try 1/1)").arg(url)});
}

TEST_F(DirectoryClientTest, LookupRefreshesTheListFirst)
{
    FakeDirectory dir(1);
    ASSERT_TRUE(dir.ok());
    dir.serveServerList();
    dir.serveStation(QStringLiteral("abc"), R"([{"name":"Radio A","bitrate":128,"favicon":null}])");
    TDirectoryClient c = makeClient(dir.entryBase());

    // The client starts with an empty list. The lookup fetches the mirror list first and then asks
    // mirror 0, not the entry base.
    EXPECT_EQ(GetTermByUUID(c, QStringLiteral("abc"), QStringLiteral("name")), QStringLiteral("Radio A"));
    // A JSON number comes back as its text, so 128 becomes "128".
    EXPECT_EQ(GetTermByUUID(c, QStringLiteral("abc"), QStringLiteral("bitrate")), QStringLiteral("128"));
    // A JSON null reads as empty text, the same as a key the station lacks.
    EXPECT_EQ(GetTermByUUID(c, QStringLiteral("abc"), QStringLiteral("favicon")), QString());
    EXPECT_EQ(GetTermByUUID(c, QStringLiteral("abc"), QStringLiteral("missing")), QString());
    // The members of one station share one answer and one fresh mirror list.
    EXPECT_EQ(dir.entry().requestCount(kServersRoute), 1);
    EXPECT_EQ(dir.mirror(0).requestCount("/json/stations/byuuid/abc"), 1);
    EXPECT_EQ(dir.entry().requestCount("/json/stations/byuuid/abc"), 0);
    EXPECT_EQ(c.serverBases(), dir.mirrorBases());
}

// The start-up replay and the jump to the current station look the same
// station up at the same moment, seven members each, while the first mirror
// is busy. One mirror-list request and one walk over the mirrors serve all
// fourteen; a second station in the same batch reuses the list.
TEST_F(DirectoryClientTest, OneBatchOfLookupsWalksTheMirrorsOnce)
{
    FakeDirectory dir(2);
    ASSERT_TRUE(dir.ok());
    dir.serveServerList();
    const char *station = R"([{"name":"Radio A","countrycode":"DE","tags":"jazz","codec":"MP3","bitrate":128,
        "url_resolved":"http://a/stream","favicon":"http://a/icon.png"}])";
    dir.serveStation(QStringLiteral("u-a"), station);
    dir.serveStation(QStringLiteral("u-b"), R"([{"name":"Radio B"}])");
    // Mirror 0 is busy for both stations, so each walk has to reach mirror 1.
    dir.mirror(0).setReply("/json/stations/byuuid/u-a", {503, "busy"});
    dir.mirror(0).setReply("/json/stations/byuuid/u-b", {503, "busy"});
    TDirectoryClient c = makeClient(dir.entryBase());

    const QStringList expected{"Radio A", "DE", "jazz", "MP3", "128", "http://a/stream", "http://a/icon.png"};
    QStringList replay;
    QStringList jump;
    // Both threads look up the same UUID at the same time through one client.
    std::thread t1([&] {
        replay =
            lookUpStationRow([&](const QString &key) { return GetTermByUUID(c, QStringLiteral("u-a"), key); }, false);
    });
    std::thread t2([&] {
        jump = lookUpStationRow([&](const QString &key) { return GetTermByUUID(c, QStringLiteral("u-a"), key); }, true);
    });
    t1.join();
    t2.join();
    EXPECT_EQ(replay, expected);
    EXPECT_EQ(jump, expected);
    EXPECT_EQ(GetTermByUUID(c, QStringLiteral("u-b"), QStringLiteral("name")), QStringLiteral("Radio B"));

    EXPECT_EQ(dir.entry().requestCount(kServersRoute), 1);
    // Per station: two tries at mirror 0 and one at mirror 1. That is exactly one walk for the
    // fourteen u-a lookups, and another for u-b.
    EXPECT_EQ(dir.mirror(0).requestCount("/json/stations/byuuid/u-a"), 2); // two tries at the busy mirror
    EXPECT_EQ(dir.mirror(1).requestCount("/json/stations/byuuid/u-a"), 1);
    EXPECT_EQ(dir.mirror(0).requestCount("/json/stations/byuuid/u-b"), 2);
    EXPECT_EQ(dir.mirror(1).requestCount("/json/stations/byuuid/u-b"), 1);
    // Two 503 lines per station, four in all.
    EXPECT_EQ(rec.countPrefix(QStringLiteral("HTTP 503 Service Unavailable for ")), 4);
}

// Answers of the wrong shape read as an unknown station, with a log line.
TEST_F(DirectoryClientTest, LookupOfWrongShapeGivesEmptyText)
{
    struct Case
    {
        const char *body;
        bool logged;
    };
    // Only an array holding one object counts as a station. "[]" is an unknown station with no log
    // line, and every other shape logs once.
    const Case cases[] = {
        {"[]", false},   {R"({"name":"x"})", true}, {R"(["x"])", true},
        {"[1,2]", true}, {"not json", true},        {R"("name")", true},
    };
    FakeDirectory dir(0);
    ASSERT_TRUE(dir.ok());
    dir.entry().setReply(kServersRoute, {200, "[]"});
    TDirectoryClient c = makeClient(dir.entryBase());
    int n = 0;
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.body);
        // A UUID of its own per case: answers are shared for a while.
        const QString uuid = QStringLiteral("u%1").arg(++n);
        dir.serveStation(uuid, tc.body);
        QStringList lines;
        // The optional callback sends this lookup's log into lines, so each case is counted on its
        // own without rec.
        EXPECT_EQ(GetTermByUUID(c, uuid, QStringLiteral("name"), [&](const QString &s) { lines << s; }), QString());
        EXPECT_EQ(lines.size(), tc.logged ? 1 : 0);
    }
}

// The transport itself: hostile or broken servers end in an error, bounded by
// the time-outs, and never in a crash.
class HttpClientTest : public DirectoryClientTest
{
};

TEST_F(HttpClientTest, HostileServersFail)
{
    FakeHttpsServer server;
    // This server's certificate does not match the host it is reached on.
    FakeHttpsServer otherHost(/*wrongHost=*/true);
    // Accepts connections and never sends anything.
    SilentServer silent;
    ASSERT_TRUE(server.isRunning());
    ASSERT_TRUE(otherHost.isRunning());
    ASSERT_GT(silent.port(), 0);
    FakeReply loop{302, ""};
    loop.location = "/loop";
    server.setReply("/loop", loop);

    HttpSettings s = http->settings();
    // Per-call settings with shorter time-outs keep the silent-server case short.
    s.connectTimeoutMs = 1000;
    s.responseTimeoutMs = 1500;
    struct Case
    {
        const char *what;
        QString url;
    };
    const Case cases[] = {
        {"redirect loop", server.base() + QStringLiteral("/loop")},
        {"certificate for another host", otherHost.base() + QStringLiteral("/json/servers")},
        {"accepts and never answers", silent.base() + QStringLiteral("/json/servers")},
        {"not a web address", QStringLiteral("file:///etc/passwd")},
        {"garbage", QStringLiteral("::not a url::")},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.what);
        const HttpResponse r = http->get(tc.url, s);
        // Every failure has the same shape: an error text, status 0 and no body.
        EXPECT_FALSE(r.error.isEmpty());
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.body.isEmpty());
    }
}

TEST_F(HttpClientTest, StatusTextBodyAndLimits)
{
    FakeHttpsServer server;
    ASSERT_TRUE(server.isRunning());
    // The body contains bytes that are not valid UTF-8.
    server.setReply("/bad-utf8", {200, std::string("ok \xC3\x28 \xFF end", 11), "text/plain"});
    server.setReply("/big", {200, std::string(100000, 'x'), "text/plain"});
    server.setReply("/teapot", {418, "short and stout", "text/plain"});

    const HttpResponse bad = http->get(server.base() + QStringLiteral("/bad-utf8"));
    EXPECT_EQ(bad.status, 200);
    EXPECT_EQ(bad.statusText, QStringLiteral("OK"));
    // text() is expected to replace each invalid sequence with U+FFFD instead of failing or
    // truncating.
    EXPECT_EQ(bad.text(), QStringLiteral("ok \uFFFD( \uFFFD end"));

    const HttpResponse teapot = http->get(server.base() + QStringLiteral("/teapot"));
    EXPECT_EQ(teapot.status, 418);
    // A non-2xx status is a reply, not an error: error stays empty and the reason phrase fills
    // statusText.
    EXPECT_TRUE(teapot.error.isEmpty());
    EXPECT_EQ(teapot.statusText, QStringLiteral("I'm a teapot"));

    HttpSettings s = http->settings();
    // A 1000-byte limit against a 100000-byte body sets tooLarge, drops the body and still fills
    // error.
    s.maxBodyBytes = 1000;
    const HttpResponse big = http->get(server.base() + QStringLiteral("/big"), s);
    EXPECT_TRUE(big.tooLarge);
    EXPECT_FALSE(big.error.isEmpty());
    EXPECT_TRUE(big.body.isEmpty());
}

TEST_F(HttpClientTest, ConcurrentRequestsStayApart)
{
    FakeHttpsServer server;
    ASSERT_TRUE(server.isRunning());
    for (int i = 0; i < 8; ++i)
        server.setReply("/p" + std::to_string(i), {200, "body" + std::to_string(i), "text/plain"});
    std::vector<std::thread> threads;
    std::vector<QString> got(8);
    for (int i = 0; i < 8; ++i) {
        // Each thread asks its own path five times through the shared client. It records the first
        // mismatch together with any error, so crossed answers show which thread got what.
        threads.emplace_back([&, i] {
            for (int k = 0; k < 5; ++k) {
                const HttpResponse r = http->get(server.base() + QStringLiteral("/p%1").arg(i));
                if (r.text() != QStringLiteral("body%1").arg(i)) {
                    got[size_t(i)] = r.text() + r.error;
                    return;
                }
            }
            got[size_t(i)] = QStringLiteral("ok");
        });
    }
    for (auto &t : threads)
        t.join();
    for (const QString &g : got)
        EXPECT_EQ(g, QStringLiteral("ok"));
}

TEST_F(HttpClientTest, AbortAllEndsRunningAndLaterRequests)
{
    FakeHttpsServer server;
    ASSERT_TRUE(server.isRunning());
    FakeReply slow{200, "late"};
    // The reply waits 10 s while the time-out allows 30 s, so only abortAll can end the request
    // early.
    slow.delayMs = 10000;
    server.setReply("/slow", slow);
    HttpSettings s = http->settings();
    s.responseTimeoutMs = 30000;
    HttpResponse r;
    std::thread t([&] { r = http->get(server.base() + QStringLiteral("/slow"), s); });
    // Gives the request time to be under way before the abort; the test does not check that it is.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    http->abortAll();
    t.join();
    EXPECT_FALSE(r.error.isEmpty());
    // A request started after abortAll fails as well.
    EXPECT_FALSE(http->get(server.base() + QStringLiteral("/slow"), s).error.isEmpty());
}

// The response time-out bounds the server's silence, not the transfer: a
// large search answer on a slow but steady line arrives even though it takes
// three times the time-out.
TEST_F(DirectoryClientTest, SlowSteadyAnswerOutlastsTheResponseTimeOut)
{
    FakeDirectory dir(0);
    ASSERT_TRUE(dir.ok());
    std::string body = "[";
    while (body.size() < 512 * 1024)
        body += R"({"name":"Radio","url":"https://stream.example/live"},)";
    body.back() = ']';
    FakeReply slow{200, body};
    // The body is spread over 3000 ms, three times the 1000 ms response time-out set below.
    slow.trickleMs = 3000;
    dir.entry().setReply(kSearchRoute, slow);
    HttpSettings s = http->settings();
    s.responseTimeoutMs = 1000;
    // Stored with setSettings because HttpGetPathRobust takes no settings of its own.
    http->setSettings(s);
    TDirectoryClient c = makeClient(dir.entryBase());

    EXPECT_EQ(c.HttpGetPathRobust(QString::fromStdString(kPath)), QString::fromStdString(body));
    EXPECT_TRUE(rec.lines.isEmpty()) << rec.lines.join(u'\n').toStdString();
    // One request with no log lines: the slow transfer never counted as a failed try.
    EXPECT_EQ(dir.entry().requestCount(kSearchRoute), 1);
}

// A server that falls silent fails the request with a time-out, whether it
// never answers, stops after the headers or stops part-way through the body.
TEST_F(HttpClientTest, SilentServerEndsInATimeOut)
{
    FakeHttpsServer server;
    ASSERT_TRUE(server.isRunning());
    const std::string body(200000, 'x');
    struct Case
    {
        const char *what;
        FakeReply reply;
    };
    FakeReply noHeaders{200, body};
    // Headers are held back for a minute, far past the one-second time-out.
    noHeaders.delayMs = 60000;
    FakeReply afterHeaders{200, body};
    // Headers go out, then the body stalls at its first byte.
    afterHeaders.stallAfterBytes = 0;
    FakeReply partWay{200, body};
    partWay.stallAfterBytes = 50000;
    // Sends the first 50000 bytes in pieces with 600 ms gaps, each under the time-out, before
    // stalling. This shows the timer restarts on every piece of data.
    partWay.trickleMs = 600; // a few pieces with pauses shorter than the time-out first
    const Case cases[] = {
        {"no headers", noHeaders},
        {"headers, then silence", afterHeaders},
        {"part of the body, then silence", partWay},
    };
    HttpSettings s = http->settings();
    s.responseTimeoutMs = 1000;
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.what);
        server.setReply("/silent", tc.reply);
        const auto started = std::chrono::steady_clock::now();
        const HttpResponse r = http->get(server.base() + QStringLiteral("/silent"), s);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.body.isEmpty());
        EXPECT_FALSE(r.tooLarge);
        // The message names the configured silence in milliseconds, here 1000.
        EXPECT_EQ(r.error.toStdString(), "Response time-out: no data from the server for 1000 ms");
        // Only a guard against a hang: the silence would last a minute.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    }
}

} // namespace
