#include "net/http_client.h"

#include <QList>
#include <QMutexLocker>

#include <curl/curl.h>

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

struct Transfer
{
    HttpResponse *response = nullptr;
    qint64 maxBody = 0;
    const std::atomic<bool> *abort = nullptr;
};

size_t writeBody(char *data, size_t size, size_t count, void *user)
{
    auto *t = static_cast<Transfer *>(user);
    const size_t n = size * count;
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

int onProgress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto *t = static_cast<Transfer *>(user);
    return t->abort->load() ? 1 : 0;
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
    if (!h) {
        r.error = QStringLiteral("Could not create a request handle");
        return r;
    }
    Transfer t{&r, s.maxBodyBytes, &m_abort};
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
    if (s.responseTimeoutMs > 0)
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(s.responseTimeoutMs));
    if (s.cookies)
        curl_easy_setopt(h, CURLOPT_COOKIEFILE, ""); // in-memory cookie engine for this request
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, s.followRedirects ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, readHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

    const CURLcode rc = curl_easy_perform(h);
    if (rc == CURLE_OK) {
        long code = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
        r.status = int(code);
    } else {
        r.status = 0;
        r.body.clear();
        if (r.tooLarge)
            r.error = QStringLiteral("Response larger than %1 bytes").arg(s.maxBodyBytes);
        else if (rc == CURLE_ABORTED_BY_CALLBACK)
            r.error = QStringLiteral("Request aborted");
        else
            r.error = QString::fromUtf8(errbuf[0] ? errbuf : curl_easy_strerror(rc));
    }
    curl_easy_cleanup(h);
    return r;
}

void THttpClient::abortAll()
{
    m_abort.store(true);
}
