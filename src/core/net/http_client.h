#pragma once
// The program's HTTP client (libcurl). Any thread may call get() at the same
// time: each request uses its own easy and multi handle, and the settings are
// copied under m_mutex at the start of each request, so a change made while a
// request runs applies to the next one. A request waits for its socket on its
// own thread; abortAll() wakes every such wait through m_running (guarded by
// m_runningLock, which is never held together with m_mutex).

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>

#include <atomic>

struct HttpSettings
{
    QString userAgent;
    int connectTimeoutMs = 0; // 0: libcurl's default
    // The longest silence of the server once connected: waiting for the
    // headers or between two pieces of the body. Not a bound on the whole
    // transfer, which may take as long as the server keeps sending. 0: none.
    int responseTimeoutMs = 0;
    bool cookies = false; // an in-memory cookie engine per request
    bool followRedirects = true;
    qint64 maxBodyBytes = 0; // 0: no limit; beyond it the transfer fails
};

struct HttpResponse
{
    int status = 0;        // HTTP status code, 0 when no answer was received
    QString statusText;    // reason phrase of the final answer ("OK", "Service Unavailable")
    QByteArray body;       // raw bytes
    QString error;         // transport error (curl's text); empty when an answer came
    bool tooLarge = false; // cut off at maxBodyBytes

    bool ok() const { return error.isEmpty() && status >= 200 && status < 300; }
    // The body decoded as UTF-8; invalid sequences become U+FFFD.
    QString text() const;
};

class THttpClient
{
public:
    // caFile: a CA bundle that replaces the system store (tests only: the client
    // then trusts exactly that CA); certificate checks are always on.
    explicit THttpClient(QString caFile = {});

    void setUserAgent(const QString &ua);
    void setConnectTimeout(int ms);
    void setResponseTimeout(int ms);
    void setCookiesEnabled(bool on);
    void setFollowRedirects(bool on);
    void setMaxBodyBytes(qint64 bytes);
    HttpSettings settings() const;
    void setSettings(const HttpSettings &s);

    // GET into memory with the current settings.
    HttpResponse get(const QString &url) const;
    // GET with explicit settings (the client's own are left alone).
    HttpResponse get(const QString &url, const HttpSettings &s) const;

    // Aborts every request that is running and makes later ones fail at once
    // (used while the program shuts down).
    void abortAll();

private:
    QString m_caFile;
    mutable QMutex m_mutex;
    HttpSettings m_settings; // guarded by m_mutex
    std::atomic<bool> m_abort{false};
    mutable QMutex m_runningLock;
    mutable QList<void *> m_running; // multi handles of running requests, guarded by m_runningLock
};

// The settings a client starts with: 3 s to connect, 12 s of server silence,
// the user agent "q-tavora/1.0". The main window uses them for the mirror-list
// fetch at start, the favourites window for its icon downloads.
void applyStartupHttpSettings(THttpClient &client);
// The main window's settings for every request after start-up: the user agent
// "Ravelkin/1.0", no cookies, redirects followed, 8 s to connect, 15 s of
// server silence. The body cap is left as it is.
void applyLaterHttpSettings(THttpClient &client);
