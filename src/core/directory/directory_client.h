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

#include "net/http_client.h"
#include "log/log.h"

#include <QMutex>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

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
    QString HttpGetViaBasesRobust(const QString &path);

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

    mutable QMutex m_basesLock;
    QStringList FServerBases; // guarded by m_basesLock; only ever replaced whole
};
