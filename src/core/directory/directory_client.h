#pragma once
// The station directory's mirrors and the robust GET over them.
//
// Threads: the search job calls HttpGetPathRobust on a pool thread while the
// GUI thread may call HttpGetViaBasesRobust or FetchServerBasesSafe at the
// same time. The mirror list is the only shared state here: it is replaced as
// a whole under m_basesLock and readers take a copy, so a reader sees the old
// or the new list, never a mix. The HTTP client is safe for concurrent calls
// (one curl handle per request); the log sink must be too (TLogList is).
// No other lock is taken while m_basesLock is held. abort() may come from any
// thread; m_sleepLock only serves the wake-up of a pause.
//
// Station look-ups by UUID come in batches: the seven members of one station
// for the start-up replay, the same seven for the jump to the current station
// at the same moment, one more for each icon of the icon refresh. They share
// one answer per UUID for a short while (m_lookups, guarded by m_lookupLock,
// which is never held across a request): the first caller fetches it, callers
// that come while it is on its way wait for it, later ones take it as it is.
// The mirror list those look-ups refresh first is fetched once per batch too.

#include "net/http_client.h"
#include "log/log.h"

#include <QMutex>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

// Blocks the calling thread for the given number of milliseconds. Tests hand
// in one that only records the pauses.
using SleepFn = std::function<void(int ms)>;

class TDirectoryClient
{
public:
    // client must outlive this object. An empty sleeper means a real sleep.
    TDirectoryClient(const THttpClient *client, QString entryBase, LogFn log, SleepFn sleeper = {});

    const QString &DirectoryEntryBase() const { return m_entryBase; }

    // A copy of the mirror base URLs ("https://" + name), in the directory's order.
    QStringList serverBases() const;
    void setServerBases(const QStringList &bases);

    // The body of the first answer with status 200 (decoded as UTF-8), or empty
    // text. Every failed try is logged and followed by a pause that starts at
    // 300 ms and doubles. Retries <= 0 sends nothing. A body beyond 16 MiB
    // counts as a failed try.
    QString HttpGetUtf8Retry(const QString &url, int Retries) const;
    // The mirror list as the servers endpoint gives it; empty on failure. A
    // list that breaks off keeps its length with empty names at the end.
    QStringList FetchServerBases() const;
    // A fresh list when the endpoint gave one (and stores it), else the old one.
    QStringList FetchServerBasesSafe();
    // The first non-empty body from the bases in order, two tries each.
    QString HttpGetViaBases(const QString &path, const QStringList &bases) const;
    // Known mirrors, then the entry base, then a refreshed list. For the search.
    QString HttpGetPathRobust(const QString &path);
    // Refreshed list first, then the mirrors, then the entry base. For look-ups.
    // A list refreshed less than kMirrorListFreshMs ago counts as refreshed.
    QString HttpGetViaBasesRobust(const QString &path);
    // The directory's answer for one station (/json/stations/byuuid/<uuid>
    // over HttpGetViaBasesRobust), shared by every look-up of the same UUID
    // within kLookupLifetimeMs, failures included.
    QString StationByUuid(const QString &uuid);

    static constexpr int kLookupLifetimeMs = 30000;
    static constexpr int kMirrorListFreshMs = 10000;

    // Ends running pauses and makes every later try fail at once without a
    // request (the window is going away). Requests already on the wire end by
    // THttpClient::abortAll or their time-outs.
    void abort();
    bool isAborted() const { return m_aborted.load(); }

private:
    void log(const QString &text) const;
    void pause(int ms) const;

    const THttpClient *m_client;
    const QString m_entryBase;
    const LogFn m_log;
    const SleepFn m_sleep;

    std::atomic<bool> m_aborted{false};
    mutable std::mutex m_sleepLock;
    mutable std::condition_variable m_sleepCv;

    QStringList batchServerBases();

    mutable QMutex m_basesLock;
    QStringList FServerBases; // guarded by m_basesLock; only ever replaced whole
    // When the list was last refreshed with success; guarded by m_basesLock.
    std::optional<std::chrono::steady_clock::time_point> m_basesRefreshedAt;

    struct Lookup
    {
        bool pending = true; // its request is on the way
        QString body;
        std::chrono::steady_clock::time_point at;
    };
    std::mutex m_lookupLock;
    std::condition_variable m_lookupCv;
    std::map<QString, Lookup> m_lookups; // by UUID, guarded by m_lookupLock
};
