#include "support/favicon_host.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

bool sendAll(int fd, const char *data, size_t n)
{
    while (n > 0) {
        const ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        data += w;
        n -= size_t(w);
    }
    return true;
}

QByteArray reasonFor(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

quint32 crc32Of(const QByteArray &data)
{
    quint32 crc = 0xffffffffu;
    for (char ch : data) {
        crc ^= quint8(ch);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void appendBigEndian(QByteArray &b, quint32 v)
{
    b.append(char(v >> 24));
    b.append(char(v >> 16));
    b.append(char(v >> 8));
    b.append(char(v));
}

} // namespace

QByteArray FaviconHost::pngClaiming(quint32 width, quint32 height)
{
    QByteArray ihdr("IHDR");
    appendBigEndian(ihdr, width);
    appendBigEndian(ihdr, height);
    ihdr.append("\x08\x06\x00\x00\x00", 5); // 8-bit RGBA
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    appendBigEndian(png, 13);
    png.append(ihdr);
    appendBigEndian(png, crc32Of(ihdr));
    png.append(QByteArray(64, '\x42'));
    return png;
}

FaviconHost::FaviconHost() = default;

FaviconHost::~FaviconHost()
{
    stop();
}

bool FaviconHost::start()
{
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0)
        return false;
    const int one = 1;
    ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(m_listenFd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(m_listenFd, 512) != 0) {
        ::close(m_listenFd);
        m_listenFd = -1;
        return false;
    }
    socklen_t len = sizeof addr;
    ::getsockname(m_listenFd, reinterpret_cast<sockaddr *>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    m_acceptThread = std::thread([this] { acceptLoop(); });
    return true;
}

void FaviconHost::stop()
{
    if (m_listenFd < 0)
        return;
    m_stopping = true;
    ::shutdown(m_listenFd, SHUT_RDWR);
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (int fd : m_fds)
            ::shutdown(fd, SHUT_RDWR);
        threads.swap(m_threads);
    }
    m_stopCv.notify_all();
    for (auto &t : threads)
        t.join();
    ::close(m_listenFd);
    m_listenFd = -1;
}

QString FaviconHost::url(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
}

void FaviconHost::setRoute(const QString &path, const Route &route)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_routes.insert(path, route);
}

void FaviconHost::setBody(const QString &path, const QByteArray &body, int status, const QByteArray &contentType)
{
    Route r;
    r.status = status;
    r.body = body;
    r.contentType = contentType;
    setRoute(path, r);
}

int FaviconHost::hits(const QString &path) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_hits.value(path);
}

int FaviconHost::totalHits() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int n = 0;
    for (int h : m_hits)
        n += h;
    return n;
}

void FaviconHost::acceptLoop()
{
    while (!m_stopping) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return; // the listening socket was shut down
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping) {
            ::close(fd);
            return;
        }
        m_fds.insert(fd);
        ++m_open;
        m_threads.emplace_back([this, fd] { serve(fd); });
    }
}

void FaviconHost::serve(int fd)
{
    // Read up to the end of the request head.
    QByteArray head;
    char buf[4096];
    while (!head.contains("\r\n\r\n") && head.size() < 65536) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        head.append(buf, n);
    }
    QString path;
    const int lineEnd = int(head.indexOf("\r\n"));
    const QList<QByteArray> parts = head.left(lineEnd < 0 ? 0 : lineEnd).split(' ');
    if (parts.size() >= 2)
        path = QString::fromUtf8(parts[1]);

    Route route;
    bool known = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!path.isEmpty())
            m_hits[path] += 1;
        auto it = m_routes.constFind(path);
        if (it != m_routes.constEnd()) {
            route = *it;
            known = true;
        }
    }
    if (!known) {
        route.status = 404;
        route.body = "<html><body>not found</body></html>";
        route.contentType = "text/html";
    }

    auto waitStop = [this](int ms) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (ms < 0)
            m_stopCv.wait(lock, [this] { return m_stopping.load(); });
        else
            m_stopCv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stopping.load(); });
    };

    if (route.delayMs > 0)
        waitStop(route.delayMs);

    if (!m_stopping) {
        switch (route.mode) {
        case Mode::Silent:
            waitStop(-1);
            break;
        case Mode::Endless: {
            const QByteArray h =
                "HTTP/1.1 200 OK\r\nContent-Type: " + route.contentType + "\r\nConnection: close\r\n\r\n";
            if (sendAll(fd, h.constData(), size_t(h.size()))) {
                // Starts like a real PNG so that nothing can tell early that it is junk.
                QByteArray chunk(64 * 1024, '\x42');
                std::memcpy(chunk.data(), "\x89PNG\r\n\x1a\n", 8);
                while (!m_stopping && sendAll(fd, chunk.constData(), size_t(chunk.size())))
                    chunk.fill('\x42');
            }
            break;
        }
        case Mode::Body: {
            const QByteArray h = "HTTP/1.1 " + QByteArray::number(route.status) + ' ' + reasonFor(route.status) +
                                 "\r\nContent-Type: " + route.contentType +
                                 "\r\nContent-Length: " + QByteArray::number(route.body.size()) +
                                 "\r\nConnection: close\r\n\r\n";
            if (sendAll(fd, h.constData(), size_t(h.size())))
                sendAll(fd, route.body.constData(), size_t(route.body.size()));
            break;
        }
        }
    }

    ::shutdown(fd, SHUT_WR);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_fds.erase(fd);
    }
    ::close(fd);
    --m_open;
}
