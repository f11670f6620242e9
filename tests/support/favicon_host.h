#pragma once
// A plain HTTP/1.1 picture host on 127.0.0.1 for the icon tests and
// benchmarks. Each path answers as set up: a body with a status, after an
// optional delay, or one of the hostile behaviours (endless body, never
// answering). One thread per connection; stop() closes every connection and
// joins every thread.
//
// Threads: routes and counters are guarded by m_mutex; the accept thread and
// the connection threads only read routes and bump counters under it.

#include <QByteArray>
#include <QMap>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

class FaviconHost
{
public:
    enum class Mode {
        Body,    // status line, headers and the body, then close
        Endless, // 200 with no length, bytes until the client goes away
        Silent,  // accept the connection, read the request, never answer
    };
    struct Route
    {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "image/png";
        int delayMs = 0; // before the first byte of the answer
        Mode mode = Mode::Body;
    };

    FaviconHost();
    ~FaviconHost();
    FaviconHost(const FaviconHost &) = delete;
    FaviconHost &operator=(const FaviconHost &) = delete;

    // Binds 127.0.0.1 on a free port. False when that fails.
    bool start();
    void stop();

    quint16 port() const { return m_port; }
    QString url(const QString &path) const;

    void setRoute(const QString &path, const Route &route);
    void setBody(const QString &path, const QByteArray &body, int status = 200,
                 const QByteArray &contentType = "image/png");
    // Requests received for a path (counted when the request line arrives).
    int hits(const QString &path) const;
    int totalHits() const;
    // A PNG whose header claims the given size (valid signature and header
    // checksum), followed by a few junk bytes.
    static QByteArray pngClaiming(quint32 width, quint32 height);

    // Connections that are open right now.
    int openConnections() const { return m_open.load(); }

private:
    void acceptLoop();
    void serve(int fd);

    int m_listenFd = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_open{0};
    std::thread m_acceptThread;

    mutable std::mutex m_mutex;
    std::condition_variable m_stopCv;   // wakes delayed and silent connections at stop
    QMap<QString, Route> m_routes;      // guarded by m_mutex
    QMap<QString, int> m_hits;          // guarded by m_mutex
    std::set<int> m_fds;                // open connection sockets, guarded by m_mutex
    std::vector<std::thread> m_threads; // guarded by m_mutex
};
