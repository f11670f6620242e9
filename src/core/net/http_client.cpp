#include "net/http_client.h"

#include <QList>
#include <QMutexLocker>

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <mutex>

namespace {

// libcurl must be set up once before any thread makes a handle.
void ensureCurlGlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The most redirects one request follows; a loop ends as an error after this.
constexpr long kMaxRedirects = 10;

// The longest single wait for socket activity when no response time-out is
// set; an abort wakes the wait at once anyway.
constexpr int kMaxPollMs = 1000;

using Clock = std::chrono::steady_clock;

// State of one request; only the thread that runs it touches this.
struct Transfer
{
    HttpResponse *response = nullptr;
    qint64 maxBody = 0;
    // False while a connection is being made: that wait belongs to the
    // connect time-out, not to the response time-out.
    bool connected = false;
    // When the server last gave a sign of life: the finished connection, or
    // the latest header or body bytes.
    Clock::time_point lastActivity = Clock::now();
};

size_t writeBody(char *data, size_t size, size_t count, void *user)
{
    auto *t = static_cast<Transfer *>(user);
    const size_t n = size * count;
    t->lastActivity = Clock::now();
    if (t->maxBody > 0 && t->response->body.size() + qint64(n) > t->maxBody) {
        t->response->tooLarge = true;
        return 0; // makes curl fail the transfer with CURLE_WRITE_ERROR
    }
    t->response->body.append(data, qsizetype(n));
    return n;
}

// Keeps the reason phrase of the latest status line, so that after redirects
// the text belongs to the final answer.
size_t readHeader(char *data, size_t size, size_t count, void *user)
{
    auto *t = static_cast<Transfer *>(user);
    const size_t n = size * count;
    t->lastActivity = Clock::now();
    const QByteArray line = QByteArray(data, qsizetype(n)).trimmed();
    if (line.startsWith("HTTP/")) {
        const QList<QByteArray> parts = line.split(' ');
        QString reason;
        if (parts.size() > 2)
            reason = QString::fromLatin1(line.mid(parts[0].size() + parts[1].size() + 2)).trimmed();
        t->response->statusText = reason;
        t->response->body.clear(); // the body of a redirect answer is not ours
    }
    return n;
}

// A new connection is about to be made (the first, or one for a redirect).
int onNewSocket(void *user, curl_socket_t, curlsocktype)
{
    static_cast<Transfer *>(user)->connected = false;
    return CURL_SOCKOPT_OK;
}

// A connection stands (new or reused) and the request is about to go out:
// the wait for the answer starts here.
int onConnected(void *user, char *, char *, int, int)
{
    auto *t = static_cast<Transfer *>(user);
    t->connected = true;
    t->lastActivity = Clock::now();
    return CURL_PREREQFUNC_OK;
}

} // namespace

QString HttpResponse::text() const
{
    return QString::fromUtf8(body);
}

THttpClient::THttpClient(QString caFile) : m_caFile(std::move(caFile))
{
    ensureCurlGlobalInit();
}

void THttpClient::setUserAgent(const QString &ua)
{
    QMutexLocker lock(&m_mutex);
    m_settings.userAgent = ua;
}

void THttpClient::setConnectTimeout(int ms)
{
    QMutexLocker lock(&m_mutex);
    m_settings.connectTimeoutMs = ms;
}

void THttpClient::setResponseTimeout(int ms)
{
    QMutexLocker lock(&m_mutex);
    m_settings.responseTimeoutMs = ms;
}

void THttpClient::setCookiesEnabled(bool on)
{
    QMutexLocker lock(&m_mutex);
    m_settings.cookies = on;
}

void THttpClient::setFollowRedirects(bool on)
{
    QMutexLocker lock(&m_mutex);
    m_settings.followRedirects = on;
}

void THttpClient::setMaxBodyBytes(qint64 bytes)
{
    QMutexLocker lock(&m_mutex);
    m_settings.maxBodyBytes = bytes;
}

HttpSettings THttpClient::settings() const
{
    QMutexLocker lock(&m_mutex);
    return m_settings;
}

void THttpClient::setSettings(const HttpSettings &s)
{
    QMutexLocker lock(&m_mutex);
    m_settings = s;
}

HttpResponse THttpClient::get(const QString &url) const
{
    return get(url, settings());
}

HttpResponse THttpClient::get(const QString &url, const HttpSettings &s) const
{
    HttpResponse r;
    if (m_abort.load()) {
        r.error = QStringLiteral("Request aborted");
        return r;
    }
    CURL *h = curl_easy_init();
    CURLM *multi = curl_multi_init();
    if (!h || !multi) {
        curl_easy_cleanup(h);
        curl_multi_cleanup(multi);
        r.error = QStringLiteral("Could not create a request handle");
        return r;
    }
    Transfer t{&r, s.maxBodyBytes};
    char errbuf[CURL_ERROR_SIZE] = {};
    const QByteArray urlBytes = url.toUtf8();
    const QByteArray agent = s.userAgent.toUtf8();
    const QByteArray ca = m_caFile.toLocal8Bit();

    curl_easy_setopt(h, CURLOPT_URL, urlBytes.constData());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L); // time-outs must not use signals in threads
    // Only web addresses: a directory answer must not make us open file:// or others.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // HTTP/1.1 keeps the reason phrase that the log lines show.
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // A given CA file replaces the system store for this client: tests trust
    // exactly their own CA.
    if (!ca.isEmpty())
        curl_easy_setopt(h, CURLOPT_CAINFO, ca.constData());
    if (!agent.isEmpty())
        curl_easy_setopt(h, CURLOPT_USERAGENT, agent.constData());
    if (s.connectTimeoutMs > 0)
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(s.connectTimeoutMs));
    // No CURLOPT_TIMEOUT: the response time-out bounds the silence between
    // bytes (see the loop below), so a long answer on a slow line completes.
    if (s.cookies)
        curl_easy_setopt(h, CURLOPT_COOKIEFILE, ""); // in-memory cookie engine for this request
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, s.followRedirects ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, readHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, onNewSocket);
    curl_easy_setopt(h, CURLOPT_SOCKOPTDATA, &t);
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, onConnected);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &t);
    curl_multi_add_handle(multi, h);

    // abortAll() wakes this request's wait from now on; it may come before
    // the first wait, the flag is checked after every wake-up.
    {
        QMutexLocker lock(&m_runningLock);
        m_running.push_back(multi);
    }
    enum class End { Finished, Aborted, Silent, MultiError };
    End end = End::Finished;
    CURLcode rc = CURLE_OK;
    CURLMcode mc = CURLM_OK;
    for (;;) {
        int running = 0;
        mc = curl_multi_perform(multi, &running);
        if (mc != CURLM_OK) {
            end = End::MultiError;
            break;
        }
        if (running == 0) {
            int left = 0;
            rc = CURLE_RECV_ERROR; // no result message would be curl's fault; never a success
            while (CURLMsg *msg = curl_multi_info_read(multi, &left)) {
                if (msg->msg == CURLMSG_DONE)
                    rc = msg->data.result;
            }
            break;
        }
        if (m_abort.load()) {
            end = End::Aborted;
            break;
        }
        int waitMs = kMaxPollMs;
        if (s.responseTimeoutMs > 0 && t.connected) {
            const qint64 idleMs =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t.lastActivity).count();
            if (idleMs >= s.responseTimeoutMs) {
                end = End::Silent;
                break;
            }
            waitMs = int(std::min<qint64>(waitMs, s.responseTimeoutMs - idleMs));
        }
        // Returns on socket activity, on curl's own timers (the connect
        // time-out), on abortAll()'s wake-up, or after waitMs.
        mc = curl_multi_poll(multi, nullptr, 0, waitMs, nullptr);
        if (mc != CURLM_OK) {
            end = End::MultiError;
            break;
        }
    }
    {
        QMutexLocker lock(&m_runningLock);
        m_running.removeOne(multi);
    }

    if (end == End::Finished && rc == CURLE_OK) {
        long code = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
        r.status = int(code);
    } else {
        r.status = 0;
        r.body.clear();
        if (end == End::Aborted)
            r.error = QStringLiteral("Request aborted");
        else if (end == End::Silent)
            r.error = QStringLiteral("Response time-out: no data from the server for %1 ms").arg(s.responseTimeoutMs);
        else if (end == End::MultiError)
            r.error = QString::fromUtf8(curl_multi_strerror(mc));
        else if (r.tooLarge)
            r.error = QStringLiteral("Response larger than %1 bytes").arg(s.maxBodyBytes);
        else
            r.error = QString::fromUtf8(errbuf[0] ? errbuf : curl_easy_strerror(rc));
    }
    curl_multi_remove_handle(multi, h);
    curl_easy_cleanup(h);
    curl_multi_cleanup(multi);
    return r;
}

void THttpClient::abortAll()
{
    m_abort.store(true);
    QMutexLocker lock(&m_runningLock);
    for (void *multi : std::as_const(m_running))
        curl_multi_wakeup(static_cast<CURLM *>(multi));
}

void applyStartupHttpSettings(THttpClient &client)
{
    client.setConnectTimeout(3000);
    client.setResponseTimeout(12000);
    client.setUserAgent(QStringLiteral("q-tavora/1.0"));
}

void applyLaterHttpSettings(THttpClient &client)
{
    HttpSettings s = client.settings();
    s.userAgent = QStringLiteral("Ravelkin/1.0");
    s.cookies = false;
    s.followRedirects = true;
    s.connectTimeoutMs = 8000;
    s.responseTimeoutMs = 15000;
    client.setSettings(s);
}
