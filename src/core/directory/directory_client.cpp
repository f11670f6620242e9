/*
 * Fetches from the station directory with retries over its mirrors. HttpGetUtf8Retry is the one
 * place that sends requests, pausing between failed tries, and HttpGetViaBases walks a mirror
 * list. The two robust GETs differ in whether known mirrors or a refreshed list come first.
 * FetchServerBasesSafe replaces the mirror list whole under m_basesLock, and StationByUuid lets
 * concurrent look-ups of one UUID share a single request through m_lookups. abort sets a flag that
 * every try checks and wakes both kinds of waiting.
 */
#include "directory/directory_client.h"

#include "directory/stations.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>

#include <chrono>
#include <limits>

namespace {

// Tries per address: a mirror gets two, the entry base four, the servers
// endpoint six (it is the last resort when every mirror has failed).
constexpr int kTriesPerMirror = 2;
constexpr int kTriesEntryBase = 4;
constexpr int kTriesServers = 6;
// A pause follows every failed try, the last one included, and each pause doubles: six tries at
// the servers endpoint wait 300+600+1200+2400+4800+9600 = 18900 ms in all, and a mirror's two
// tries wait 900 ms.
constexpr int kFirstPauseMs = 300;
// A full search answer (400 stations) is about half a megabyte; anything far
// beyond that is not a station list, and must not fill the memory.
constexpr qint64 kMaxBodyBytes = 16 * 1024 * 1024;

} // namespace

TDirectoryClient::TDirectoryClient(const THttpClient *client, QString entryBase, LogFn log, SleepFn sleeper)
    : m_client(client), m_entryBase(std::move(entryBase)), m_log(std::move(log)), m_sleep(std::move(sleeper))
{
}

void TDirectoryClient::log(const QString &text) const
{
    if (m_log)
        m_log(text);
}

void TDirectoryClient::pause(int ms) const
{
    // An injected sleeper is not woken by abort; the flag is still checked before the next try.
    if (m_sleep) {
        m_sleep(ms);
        return;
    }
    std::unique_lock lock(m_sleepLock);
    // The predicate is tested under m_sleepLock, and abort sets the flag under the same lock, so
    // an abort cannot slip in between the test and the wait.
    m_sleepCv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_aborted.load(); });
}

void TDirectoryClient::abort()
{
    {
        std::lock_guard lock(m_sleepLock);
        m_aborted.store(true);
    }
    m_sleepCv.notify_all();
    {
        // Taking and releasing m_lookupLock means a look-up waiter has either not yet checked the
        // flag or is already waiting, so notify_all cannot miss it.
        std::lock_guard lock(m_lookupLock);
    }
    m_lookupCv.notify_all();
}

QStringList TDirectoryClient::serverBases() const
{
    QMutexLocker lock(&m_basesLock);
    return FServerBases;
}

void TDirectoryClient::setServerBases(const QStringList &bases)
{
    QMutexLocker lock(&m_basesLock);
    FServerBases = bases;
}

QString TDirectoryClient::HttpGetUtf8Retry(const QString &url, int Retries) const
{
    if (Retries <= 0)
        return {};
    int DelayMs = kFirstPauseMs;
    for (int attempt = 1; attempt <= Retries; ++attempt) {
        if (m_aborted.load())
            return {};
        HttpSettings settings = m_client->settings();
        // The body limit is capped on every try: zero, negative or larger limits all become 16
        // MiB.
        if (settings.maxBodyBytes <= 0 || settings.maxBodyBytes > kMaxBodyBytes)
            settings.maxBodyBytes = kMaxBodyBytes;
        const HttpResponse r = m_client->get(url, settings);
        // Any other status, other 2xx codes included, counts as a failed try.
        if (r.error.isEmpty() && r.status == 200)
            return r.text();
        // One arg() call for all texts: a percent escape in the URL ("%2F")
        // must not be taken for a placeholder by a later call.
        if (r.error.isEmpty())
            log(QStringLiteral("HTTP %1 %2 for %3").arg(QString::number(r.status), r.statusText, url));
        else
            log(QStringLiteral("GET %1 (try %2/%3)").arg(url, QString::number(attempt), QString::number(Retries)));
        pause(DelayMs);
        if (DelayMs <= std::numeric_limits<int>::max() / 2) // many tries must not overflow
            DelayMs *= 2;
    }
    return {};
}

QStringList TDirectoryClient::FetchServerBases() const
{
    QStringList result;
    const QString body = HttpGetUtf8Retry(m_entryBase + QStringLiteral("/json/servers"), kTriesServers);
    if (body.isEmpty())
        return result;
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(body.toUtf8(), &err);
    if (err.error != QJsonParseError::NoError) {
        log(QStringLiteral("FetchServerBasesSafe EX: invalid JSON (%1 at offset %2)")
                .arg(err.errorString(), QString::number(err.offset)));
        return result;
    }
    if (!doc.isArray()) {
        log(QStringLiteral("FetchServerBasesSafe EX: the server list is not a JSON array"));
        return result;
    }
    const QJsonArray arr = doc.array();
    // Entries after a broken element stay empty, as the caller expects.
    result.reserve(arr.size());
    // Filled first so the list keeps its full length: with five entries and the third one broken,
    // the result is two bases followed by three empty strings.
    for (qsizetype i = 0; i < arr.size(); ++i)
        result.append(QString());
    for (qsizetype i = 0; i < arr.size(); ++i) {
        const QJsonValue v = arr.at(i);
        if (!v.isObject() || !v.toObject().contains(QLatin1String("name"))) {
            log(QStringLiteral("FetchServerBasesSafe EX: server entry %1 is not an object with a \"name\"").arg(i));
            return result;
        }
        const QJsonObject o = v.toObject();
        result[i] = QStringLiteral("https://") + GetStr(&o, QStringLiteral("name"));
    }
    return result;
}

QStringList TDirectoryClient::FetchServerBasesSafe()
{
    // The network fetch runs before the lock is taken, so requests never hold m_basesLock.
    QStringList fresh = FetchServerBases();
    QMutexLocker lock(&m_basesLock);
    if (fresh.isEmpty()) {
        QStringList old = FServerBases;
        // Released before logging, since no other lock may be taken while m_basesLock is held.
        lock.unlock();
        if (!old.isEmpty())
            log(QStringLiteral("Using cached server list (servers endpoint failed)."));
        return old;
    }
    FServerBases = fresh;
    // Stamped only on success, so after a failed refresh batchServerBases fetches again.
    m_basesRefreshedAt = std::chrono::steady_clock::now();
    return fresh;
}

QString TDirectoryClient::HttpGetViaBases(const QString &path, const QStringList &bases) const
{
    for (const QString &base : bases) {
        QString body = HttpGetUtf8Retry(base + path, kTriesPerMirror);
        if (!body.isEmpty())
            return body;
    }
    return {};
}

QString TDirectoryClient::HttpGetPathRobust(const QString &path)
{
    const QStringList cached = serverBases();
    if (!cached.isEmpty()) {
        QString body = HttpGetViaBases(path, cached);
        if (!body.isEmpty())
            return body;
        log(QStringLiteral("All cached backends failed."));
    }
    QString body = HttpGetUtf8Retry(m_entryBase + path, kTriesEntryBase);
    if (!body.isEmpty())
        return body;
    log(QStringLiteral("Trying to refresh server list..."));
    const QStringList refreshed = FetchServerBasesSafe();
    if (!refreshed.isEmpty())
        return HttpGetViaBases(path, refreshed);
    return {};
}

QStringList TDirectoryClient::batchServerBases()
{
    {
        QMutexLocker lock(&m_basesLock);
        // Within kMirrorListFreshMs of a successful refresh the stored list is reused, so look-ups
        // that follow one another in a batch share one refresh.
        if (m_basesRefreshedAt &&
            std::chrono::steady_clock::now() - *m_basesRefreshedAt < std::chrono::milliseconds(kMirrorListFreshMs) &&
            !FServerBases.isEmpty())
            return FServerBases;
    }
    return FetchServerBasesSafe();
}

QString TDirectoryClient::HttpGetViaBasesRobust(const QString &path)
{
    const QStringList bases = batchServerBases();
    if (!bases.isEmpty()) {
        QString body = HttpGetViaBases(path, bases);
        if (!body.isEmpty())
            return body;
    }
    // The entry base comes last, also when no mirror list is known.
    return HttpGetUtf8Retry(m_entryBase + path, kTriesEntryBase);
}

QString TDirectoryClient::StationByUuid(const QString &uuid)
{
    const auto lifetime = std::chrono::milliseconds(kLookupLifetimeMs);
    {
        std::unique_lock lock(m_lookupLock);
        for (;;) {
            const auto now = std::chrono::steady_clock::now();
            auto it = m_lookups.find(uuid);
            // Either there is no entry, or an answered one has expired: this caller fetches.
            if (it == m_lookups.end() || (!it->second.pending && now - it->second.at >= lifetime))
                break;
            // Answered and still fresh: shared as it is, an empty body from a failed fetch
            // included.
            if (!it->second.pending)
                return it->second.body;
            if (m_aborted.load())
                return {};
            // After a wake the loop looks again: the entry may be answered, erased by a failing
            // fetcher (then this caller fetches), or the client may have been aborted.
            m_lookupCv.wait(lock);
        }
        // Forget what has expired, so the map stays as small as one batch.
        std::erase_if(m_lookups, [&](const auto &kv) {
            return !kv.second.pending && std::chrono::steady_clock::now() - kv.second.at >= lifetime;
        });
        // The pending entry marks this caller as the fetcher; the lock is dropped before the
        // request.
        m_lookups[uuid] = Lookup{};
    }
    QString body;
    try {
        body = HttpGetViaBasesRobust(QStringLiteral("/json/stations/byuuid/") + uuid);
    } catch (...) {
        // Nobody may wait for an answer that will never come.
        {
            std::lock_guard lock(m_lookupLock);
            m_lookups.erase(uuid);
        }
        m_lookupCv.notify_all();
        throw;
    }
    {
        std::lock_guard lock(m_lookupLock);
        Lookup &l = m_lookups[uuid];
        l.pending = false;
        l.body = body;
        // The lifetime counts from the answer: one given at time t is shared until t + 30 s.
        l.at = std::chrono::steady_clock::now();
    }
    m_lookupCv.notify_all();
    return body;
}
