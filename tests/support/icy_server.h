#pragma once
// A small ICY stream server: plain TCP on 127.0.0.1, one thread per
// connection, answering every request the same way as set up.
//
//   IcyServer::Options o;
//   o.audio = bytesOfAnMp3File;      // sent in a loop
//   o.metaInt = 8192;                // a meta block after every 8192 audio bytes
//   o.titles = {"StreamTitle='A - B';StreamUrl='';"};  // one per block, in turn
//   IcyServer server(o);
//   server.url("/live")              // http://127.0.0.1:<port>/live
//
// Hostile behaviours: a broken icy-metaint header text, a stall after some
// bytes, closing after some bytes, or a raw answer (any bytes: an HTML page,
// a 404, a redirect to itself). Options can be changed while it runs; each
// new connection takes a copy. stop() (and the destructor) close every
// connection and join every thread.
//
// Threads: m_mutex guards the options, the connection list and the counters.

#include <QByteArray>
#include <QString>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

class IcyServer
{
public:
    struct Options
    {
        QByteArray audio;                      // the body, repeated; empty: the head, then silence
        int metaInt = 16000;                   // 0: no icy-metaint and no meta blocks
        QByteArray metaIntHeader;              // sent instead of the number when not empty
        std::vector<QByteArray> titles;        // block texts in turn; empty: zero-length blocks
        int blocksPerTitle = 1;                // a title stays for this many blocks
        QByteArray statusLine = "ICY 200 OK";  // or "HTTP/1.0 200 OK"
        QByteArray contentType = "audio/mpeg"; // empty: no Content-Type header
        int bytesPerSecond = 0;                // 0: as fast as the client reads
        int burstBytes = 64 * 1024;            // sent at once before the pace starts
        qint64 stallAfterBytes = -1;           // stop sending once, after this many body bytes
        int stallMs = 0;                       //   for this long
        qint64 closeAfterBytes = -1;           // close the connection after this many body bytes
        QByteArray rawResponse;                // when set: sent as the whole answer, then close
    };

    IcyServer() : IcyServer(Options()) {}
    explicit IcyServer(Options options);
    ~IcyServer();
    IcyServer(const IcyServer &) = delete;
    IcyServer &operator=(const IcyServer &) = delete;

    int port() const { return m_port; }
    QString url(const QString &path = QStringLiteral("/stream")) const;
    void setOptions(const Options &options);
    int connections() const;        // accepted so far
    QByteArray lastRequest() const; // the last request's head, as received
    void stop();

private:
    void acceptLoop();
    void serve(int fd);

    int m_listenFd = -1;
    int m_port = 0;
    std::thread m_acceptThread;
    std::atomic<bool> m_stopping{false};

    mutable std::mutex m_mutex;
    Options m_options;
    std::vector<std::thread> m_threads;
    std::vector<int> m_fds;
    int m_connections = 0;
    QByteArray m_lastRequest;
};
