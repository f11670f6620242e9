#pragma once
// The favourites database "Favoriten.db" in the settings folder: one table,
// two indexes, five statements. Each favourites window owns one of these for
// its lifetime; everything runs on the GUI thread.
//
// Errors are not swallowed: every operation throws TSqliteError with SQLite's
// message, the caller's guard shows it, and the failing statement has changed
// nothing.

#include "favourites/fav_data.h"
#include "favourites/sqlite_db.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>

// Seconds since 1970-01-01 00:00 of the local wall-clock time, read as if it
// were UTC. This is what the stored created_at and last_played hold.
qint64 localWallClockSecs(const QDateTime &dt);

class TFavouritesDb
{
public:
    using Clock = std::function<QDateTime()>;

    // iconDir: the favourites' icon folder ending in '/', recorded in favicon_file.
    explicit TFavouritesDb(QString iconDir, Clock clock = &QDateTime::currentDateTime);

    // Opens the file with the connection settings and runs EnsureDbSchema.
    void InitDatabase(const QString &fileName);
    void EnsureDbSchema();
    void close() noexcept { FDConn.close(); }
    bool isOpen() const { return FDConn.isOpen(); }

    // Inserts the station or refreshes its descriptive columns; created_at and
    // last_played of an existing row stay. An empty UUID writes nothing.
    void FavUpsert(const QString &UUID, const QString &Name, const QString &CountryCode, const QString &Tags,
                   const QString &Codec, qint32 Bitrate, const QString &UrlResolved, const QString &FaviconUrl);
    void FavDelete(const QString &UUID);
    // All favourites ordered by name, letter case of A to Z ignored.
    QList<TFavData> FavLoadAll();
    void FavSetLastPlayed(const QString &UUID);
    // Runs fn inside one transaction: all of its writes are stored, or none
    // when it throws (the error is passed on).
    void inTransaction(const std::function<void()> &fn);

    // The database file name inside the settings folder.
    static QString fileNameIn(const QString &settingsDir);

private:
    qint64 nowUnix() const { return localWallClockSecs(m_clock()); }

    TSqliteDb FDConn;
    QString m_iconDir;
    Clock m_clock;
};
