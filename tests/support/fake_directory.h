#pragma once
// A fake station directory over HTTPS on 127.0.0.1, for the directory, search
// and window tests and the benchmarks. Everything listens on 127.0.0.1 only;
// certificates come from testCertificates() (support/test_certs.h), so a
// client must be given caFile to trust them.
//
// FakeHttpsServer: one HTTPS server (cpp-httplib) on a free port. Each path
// (without the query) answers with a set reply; queued replies are used up
// first, one per request, in order. Unknown paths answer 404. Every request's
// raw target (path and query, as sent) and user agent are recorded.
//
// FakeDirectory: an entry server plus N mirror servers. A mirror's name in
// the servers list is "127.0.0.1:PORT", so its base is "https://127.0.0.1:PORT".
//   FakeDirectory dir(2);                       // entry + two mirrors
//   dir.serveServerList();                      // entry: /json/servers lists the mirrors
//   dir.serveStations(readFixture("radio-browser/stations-3-python-radios.json"));
//   dir.mirror(0).queueReply(kSearchRoute, {503}); // first try at mirror 0 fails
//   TDirectoryClient c(&http, dir.entryBase(), log);
//
// A reply can also trickle its body slowly or fall silent part-way
// (FakeReply::trickleMs, stallAfterBytes), for the response time-out.
//
// SilentServer: accepts TCP connections on 127.0.0.1 and never sends a byte.
//
// Threads: routes and records are guarded by a mutex per server; handlers run
// on the server's own threads. A reply's delay ends early when the server stops.

#include <QString>
#include <QStringList>

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Response;
} // namespace httplib

// The path of the station search, without its query.
inline constexpr char kSearchRoute[] = "/json/stations/search";
inline constexpr char kServersRoute[] = "/json/servers";

struct FakeReply
{
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::string location; // sets a Location header (redirects)
    int delayMs = 0;      // before the answer; ends early when the server stops
    // A slow but steady line: the body goes out in kTricklePieces even pieces,
    // the first at once, the rest spread over this many milliseconds.
    int trickleMs = 0;
    // >= 0: the headers (with the full Content-Length) and this many bytes of
    // the body go out, then nothing more until the server stops.
    int stallAfterBytes = -1;
};

inline constexpr int kTricklePieces = 30;

class FakeHttpsServer
{
public:
    // wrongHost: serve a certificate made for another host name.
    explicit FakeHttpsServer(bool wrongHost = false);
    ~FakeHttpsServer();
    FakeHttpsServer(const FakeHttpsServer &) = delete;
    FakeHttpsServer &operator=(const FakeHttpsServer &) = delete;

    bool isRunning() const { return m_port > 0; }
    int port() const { return m_port; }
    QString hostName() const; // "127.0.0.1:PORT"
    QString base() const;     // "https://127.0.0.1:PORT"

    void setReply(const std::string &path, FakeReply reply);
    void queueReply(const std::string &path, FakeReply reply);
    void clearReplies();

    QStringList targets() const; // every request's raw target, in arrival order
    int requestCount(const std::string &path) const;
    QString lastUserAgent() const;

    void stop();

private:
    FakeReply replyFor(const std::string &path, const std::string &target, const std::string &agent);
    void waitDelay(int ms);
    void serveBody(const FakeReply &r, httplib::Response &res);

    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;

    mutable std::mutex m_mutex;
    std::condition_variable m_stopCv;
    bool m_stopping = false;                                 // guarded by m_mutex
    std::map<std::string, FakeReply> m_replies;              // guarded by m_mutex
    std::map<std::string, std::deque<FakeReply>> m_queued;   // guarded by m_mutex
    std::vector<std::pair<std::string, std::string>> m_seen; // (path, target), guarded by m_mutex
    std::string m_lastAgent;                                 // guarded by m_mutex
};

class FakeDirectory
{
public:
    explicit FakeDirectory(int mirrors = 0);

    FakeHttpsServer &entry() { return *m_entry; }
    FakeHttpsServer &mirror(int i) { return *m_mirrors.at(size_t(i)); }
    int mirrorCount() const { return int(m_mirrors.size()); }
    QString entryBase() const { return m_entry->base(); }
    QStringList mirrorBases() const;
    QString caFile() const;
    bool ok() const; // certificates made and every server listening

    // The entry's /json/servers lists all mirrors.
    void serveServerList();
    // Every server answers the station search with this body.
    void serveStations(const std::string &body, int delayMs = 0);
    // Every server answers /json/stations/byuuid/<uuid> with this body.
    void serveStation(const QString &uuid, const std::string &body);

    // [{"name":"..."}, ...] for the given host names.
    static std::string serversJson(const QStringList &names);

private:
    std::unique_ptr<FakeHttpsServer> m_entry;
    std::vector<std::unique_ptr<FakeHttpsServer>> m_mirrors;
};

class SilentServer
{
public:
    SilentServer();
    ~SilentServer();
    SilentServer(const SilentServer &) = delete;
    SilentServer &operator=(const SilentServer &) = delete;
    int port() const { return m_port; }
    QString base() const; // "https://127.0.0.1:PORT"

private:
    int m_fd = -1;
    int m_port = 0;
};

// Bytes of a file under tests/fixtures/.
std::string readFixture(const QString &relativePath);
