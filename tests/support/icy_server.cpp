#include "support/icy_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

// Sends everything unless the server stops or the client goes away.
bool sendAll(int fd, const char *data, std::size_t size, const std::atomic<bool> &stopping)
{
    while (size > 0 && !stopping) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= std::size_t(n);
    }
    return !stopping;
}

void sleepUnlessStopping(int ms, const std::atomic<bool> &stopping)
{
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!stopping && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

} // namespace

IcyServer::IcyServer(Options options) : m_options(std::move(options))
{
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(m_listenFd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 && ::listen(m_listenFd, 16) == 0) {
        socklen_t len = sizeof addr;
        ::getsockname(m_listenFd, reinterpret_cast<sockaddr *>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        m_acceptThread = std::thread([this] { acceptLoop(); });
    }
}

IcyServer::~IcyServer()
{
    stop();
}

QString IcyServer::url(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
}

void IcyServer::setOptions(const Options &options)
{
    std::lock_guard lock(m_mutex);
    m_options = options;
}

int IcyServer::connections() const
{
    std::lock_guard lock(m_mutex);
    return m_connections;
}

QByteArray IcyServer::lastRequest() const
{
    std::lock_guard lock(m_mutex);
    return m_lastRequest;
}

void IcyServer::stop()
{
    if (m_stopping.exchange(true))
        return;
    if (m_listenFd >= 0)
        ::shutdown(m_listenFd, SHUT_RDWR);
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_mutex);
        for (int fd : m_fds)
            ::shutdown(fd, SHUT_RDWR);
        threads.swap(m_threads);
    }
    for (auto &t : threads)
        t.join();
    if (m_listenFd >= 0)
        ::close(m_listenFd);
    m_listenFd = -1;
}

void IcyServer::acceptLoop()
{
    while (!m_stopping) {
        pollfd p{m_listenFd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::lock_guard lock(m_mutex);
        ++m_connections;
        m_fds.push_back(fd);
        m_threads.emplace_back([this, fd] { serve(fd); });
    }
}

void IcyServer::serve(int fd)
{
    // The request head, up to the blank line.
    QByteArray head;
    while (!m_stopping && !head.contains("\r\n\r\n") && head.size() < 16384) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buf[1024];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        head.append(buf, int(n));
    }
    Options o;
    {
        std::lock_guard lock(m_mutex);
        m_lastRequest = head;
        o = m_options;
    }
    const bool wantsMeta = head.toLower().contains("icy-metadata: 1");
    if (!o.rawResponse.isEmpty()) {
        sendAll(fd, o.rawResponse.constData(), std::size_t(o.rawResponse.size()), m_stopping);
    } else {
        const int metaInt = wantsMeta ? o.metaInt : 0;
        QByteArray answer = o.statusLine + "\r\n";
        if (!o.contentType.isEmpty())
            answer += "Content-Type: " + o.contentType + "\r\n";
        answer += "icy-name: Test Radio\r\nicy-br: 128\r\n";
        if (wantsMeta && (metaInt > 0 || !o.metaIntHeader.isEmpty()))
            answer +=
                "icy-metaint: " + (o.metaIntHeader.isEmpty() ? QByteArray::number(metaInt) : o.metaIntHeader) + "\r\n";
        answer += "\r\n";
        bool ok = sendAll(fd, answer.constData(), std::size_t(answer.size()), m_stopping);

        qint64 sent = 0;     // body bytes (audio and meta)
        qint64 audioPos = 0; // position in o.audio
        qint64 untilMeta = metaInt;
        int block = 0;
        bool stalled = false;
        const auto start = Clock::now();
        while (ok && !m_stopping && !o.audio.isEmpty()) {
            if (o.closeAfterBytes >= 0 && sent >= o.closeAfterBytes)
                break;
            if (!stalled && o.stallAfterBytes >= 0 && sent >= o.stallAfterBytes) {
                stalled = true;
                sleepUnlessStopping(o.stallMs, m_stopping);
            }
            if (o.bytesPerSecond > 0 && sent >= o.burstBytes) {
                const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
                const double allowed = o.burstBytes + elapsed * o.bytesPerSecond;
                if (double(sent) >= allowed) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    continue;
                }
            }
            QByteArray chunk;
            if (metaInt > 0 && untilMeta == 0) {
                QByteArray text;
                if (!o.titles.empty())
                    text = o.titles[std::size_t(block / std::max(1, o.blocksPerTitle)) % o.titles.size()];
                const int len = int(std::min<qsizetype>((text.size() + 15) / 16, 255));
                chunk.append(char(len));
                chunk.append(text.left(len * 16));
                chunk.append(QByteArray(len * 16 - std::min<qsizetype>(text.size(), len * 16), '\0'));
                untilMeta = metaInt;
                ++block;
            } else {
                qint64 n = std::min<qint64>(4096, o.audio.size() - audioPos);
                if (metaInt > 0)
                    n = std::min(n, untilMeta);
                if (o.closeAfterBytes >= 0)
                    n = std::min(n, o.closeAfterBytes - sent);
                if (!stalled && o.stallAfterBytes >= 0)
                    n = std::min(n, std::max<qint64>(1, o.stallAfterBytes - sent));
                chunk = o.audio.mid(audioPos, n);
                audioPos = (audioPos + n) % o.audio.size();
                untilMeta -= n;
            }
            ok = sendAll(fd, chunk.constData(), std::size_t(chunk.size()), m_stopping);
            sent += chunk.size();
        }
        // Without audio the answer is only its head: the connection stays
        // open and silent, like a server that hangs.
        while (ok && o.audio.isEmpty() && !m_stopping)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    {
        std::lock_guard lock(m_mutex);
        m_fds.erase(std::remove(m_fds.begin(), m_fds.end(), fd), m_fds.end());
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}
