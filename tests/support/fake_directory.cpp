#include "support/fake_directory.h"

#include "support/test_certs.h"

#include <httplib.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <limits>
#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

FakeHttpsServer::FakeHttpsServer(bool wrongHost)
{
    const TestCertificates &certs = testCertificates();
    // Without certificates, m_port stays 0, so isRunning() and FakeDirectory::ok() report false.
    if (!certs.ok)
        return;
    const QByteArray cert = (wrongHost ? certs.otherHostCertFile : certs.certFile).toLocal8Bit();
    const QByteArray key = (wrongHost ? certs.otherHostKeyFile : certs.keyFile).toLocal8Bit();
    m_server = std::make_unique<httplib::SSLServer>(cert.constData(), key.constData());
    if (!m_server->is_valid())
        return;
    // ".*" matches every path. The handler picks the reply, waits its delay, then sets status,
    // Location and body in that order.
    m_server->Get(".*", [this](const httplib::Request &req, httplib::Response &res) {
        const FakeReply r = replyFor(req.path, req.target, req.get_header_value("User-Agent"));
        waitDelay(r.delayMs);
        res.status = r.status;
        if (!r.location.empty())
            res.set_header("Location", r.location);
        serveBody(r, res);
    });
    // Port 0 asks for a free port. On failure, m_port stays 0 and no thread starts.
    const int port = m_server->bind_to_any_port("127.0.0.1");
    if (port <= 0)
        return;
    m_port = port;
    // m_port is set before the thread starts, so port() and base() are usable as soon as the
    // constructor returns.
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // stop() only reaches a server whose loop runs; wait for it, so that a
    // server stopped right away still ends.
    for (int i = 0; i < 5000 && !m_server->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeHttpsServer::~FakeHttpsServer()
{
    stop();
}

// m_stopping is set under the lock before notify_all, so a handler entering waitDelay later still
// sees it and returns at once. A second call, such as the destructor after an explicit stop(),
// skips the join because the thread is no longer joinable.
void FakeHttpsServer::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_stopCv.notify_all();
    if (m_server)
        m_server->stop();
    if (m_thread.joinable())
        m_thread.join();
}

QString FakeHttpsServer::hostName() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_port);
}

QString FakeHttpsServer::base() const
{
    return QStringLiteral("https://") + hostName();
}

void FakeHttpsServer::setReply(const std::string &path, FakeReply reply)
{
    std::lock_guard lock(m_mutex);
    m_replies[path] = std::move(reply);
}

void FakeHttpsServer::queueReply(const std::string &path, FakeReply reply)
{
    std::lock_guard lock(m_mutex);
    m_queued[path].push_back(std::move(reply));
}

void FakeHttpsServer::clearReplies()
{
    std::lock_guard lock(m_mutex);
    m_replies.clear();
    m_queued.clear();
}

QStringList FakeHttpsServer::targets() const
{
    std::lock_guard lock(m_mutex);
    QStringList out;
    for (const auto &s : m_seen)
        out << QString::fromStdString(s.second);
    return out;
}

int FakeHttpsServer::requestCount(const std::string &path) const
{
    std::lock_guard lock(m_mutex);
    int n = 0;
    for (const auto &s : m_seen)
        n += s.first == path ? 1 : 0;
    return n;
}

QString FakeHttpsServer::lastUserAgent() const
{
    std::lock_guard lock(m_mutex);
    return QString::fromStdString(m_lastAgent);
}

// Every request is recorded, even one that ends in a 404. A queued reply is used once and removed;
// a set reply is copied, so it serves every later request to that path.
FakeReply FakeHttpsServer::replyFor(const std::string &path, const std::string &target, const std::string &agent)
{
    std::lock_guard lock(m_mutex);
    m_seen.emplace_back(path, target);
    m_lastAgent = agent;
    auto q = m_queued.find(path);
    if (q != m_queued.end() && !q->second.empty()) {
        FakeReply r = std::move(q->second.front());
        q->second.pop_front();
        return r;
    }
    auto it = m_replies.find(path);
    if (it != m_replies.end())
        return it->second;
    return FakeReply{404, "not found", "text/plain"};
}

// Returns after ms milliseconds, or earlier once stop() sets m_stopping; if already stopping, it
// returns at once.
void FakeHttpsServer::waitDelay(int ms)
{
    if (ms <= 0)
        return;
    std::unique_lock lock(m_mutex);
    m_stopCv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stopping; });
}

void FakeHttpsServer::serveBody(const FakeReply &r, httplib::Response &res)
{
    if (r.trickleMs <= 0 && r.stallAfterBytes < 0) {
        res.set_content(r.body, r.contentType.c_str());
        return;
    }
    const auto body = std::make_shared<const std::string>(r.body);
    // Rounds up so that at most 30 pieces cover the body. Example: a 1000-byte body gives pieces
    // of (1000+29)/30 = 34 bytes, and trickleMs 3000 gives 100 ms between pieces. A trickleMs
    // below 30 yields pauseMs 0, so no pauses at all.
    const size_t pieceSize = std::max<size_t>(1, (body->size() + kTricklePieces - 1) / kTricklePieces);
    const int pauseMs = r.trickleMs / kTricklePieces;
    const int stallAfter = r.stallAfterBytes;
    // cpp-httplib calls this until the whole Content-Length is out; the
    // headers are on the wire before the first call.
    res.set_content_provider(
        body->size(), r.contentType,
        [this, body, pieceSize, pauseMs, stallAfter](size_t offset, size_t, httplib::DataSink &sink) {
            // Once the stall point is reached, the call blocks until the server stops. Returning
            // false then makes cpp-httplib drop the connection short of its Content-Length.
            if (stallAfter >= 0 && offset >= size_t(stallAfter)) {
                waitDelay(std::numeric_limits<int>::max());
                return false; // the server stops: drop the connection
            }
            size_t n = std::min(pieceSize, body->size() - offset);
            if (stallAfter >= 0)
                n = std::min(n, size_t(stallAfter) - offset);
            // No pause before the first piece, so it goes out right after the headers.
            if (offset > 0 && pauseMs > 0)
                waitDelay(pauseMs);
            return sink.write(body->data() + offset, n);
        });
}

// The entry and each mirror are separate servers, each on its own port.
FakeDirectory::FakeDirectory(int mirrors) : m_entry(std::make_unique<FakeHttpsServer>())
{
    for (int i = 0; i < mirrors; ++i)
        m_mirrors.push_back(std::make_unique<FakeHttpsServer>());
}

QStringList FakeDirectory::mirrorBases() const
{
    QStringList out;
    for (const auto &m : m_mirrors)
        out << m->base();
    return out;
}

QString FakeDirectory::caFile() const
{
    return testCertificates().caFile;
}

bool FakeDirectory::ok() const
{
    if (!m_entry->isRunning())
        return false;
    for (const auto &m : m_mirrors) {
        if (!m->isRunning())
            return false;
    }
    return true;
}

void FakeDirectory::serveServerList()
{
    QStringList names;
    for (const auto &m : m_mirrors)
        names << m->hostName();
    m_entry->setReply(kServersRoute, FakeReply{200, serversJson(names)});
}

// The same reply goes to the entry and to every mirror, so whichever server a client tries answers
// alike.
void FakeDirectory::serveStations(const std::string &body, int delayMs)
{
    FakeReply r{200, body};
    r.delayMs = delayMs;
    m_entry->setReply(kSearchRoute, r);
    for (auto &m : m_mirrors)
        m->setReply(kSearchRoute, r);
}

void FakeDirectory::serveStation(const QString &uuid, const std::string &body)
{
    const std::string path = "/json/stations/byuuid/" + uuid.toStdString();
    m_entry->setReply(path, FakeReply{200, body});
    for (auto &m : m_mirrors)
        m->setReply(path, FakeReply{200, body});
}

std::string FakeDirectory::serversJson(const QStringList &names)
{
    QJsonArray arr;
    for (const QString &n : names)
        arr.append(QJsonObject{{QStringLiteral("name"), n}, {QStringLiteral("ip"), QStringLiteral("127.0.0.1")}});
    return QJsonDocument(arr).toJson(QJsonDocument::Compact).toStdString();
}

SilentServer::SilentServer()
{
    // SOCK_CLOEXEC keeps the socket out of child processes.
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // Port 0 lets the kernel choose a port, which getsockname reads back. If any step fails,
    // m_port stays 0 and the destructor still closes an opened socket.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    // The kernel completes the TCP handshake from the backlog; nobody ever
    // accepts, reads or writes, so a client waits until its own time-out.
    if (::bind(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(m_fd, 64) != 0 ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
        return;
    m_port = ntohs(a.sin_port);
}

SilentServer::~SilentServer()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

QString SilentServer::base() const
{
    return QStringLiteral("https://127.0.0.1:%1").arg(m_port);
}

std::string readFixture(const QString &relativePath)
{
    // QTAVORA_FIXTURES_DIR is a string literal joined to "/" at compile time. An unreadable file
    // yields an empty string.
    QFile f(QStringLiteral(QTAVORA_FIXTURES_DIR "/") + relativePath);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll().toStdString();
}
