#include "favourites/favourites_db.h"

#include <QTimeZone>

namespace {

// stationuuid is the primary key, which is what lets the ON CONFLICT clause of kUpsert find the
// existing row.
const char kCreateTable[] =
    "CREATE TABLE IF NOT EXISTS favorites (  stationuuid   TEXT PRIMARY KEY,  name          TEXT,  "
    "countrycode   TEXT,  tags          TEXT,  codec         TEXT,  bitrate       INTEGER,  "
    "url_resolved  TEXT,  favicon_url   TEXT,  favicon_file  TEXT,  created_at    INTEGER,  "
    "last_played   INTEGER);";
const char kCreateNameIndex[] = "CREATE INDEX IF NOT EXISTS idx_fav_name ON favorites(name);";
const char kCreatePlayedIndex[] = "CREATE INDEX IF NOT EXISTS idx_fav_last_played ON favorites(last_played);";

// The DO UPDATE list leaves out created_at and last_played, so both keep their stored values; the
// :created and :played bindings only take effect for a new row.
const char kUpsert[] =
    "INSERT INTO favorites(stationuuid,name,countrycode,tags,codec,bitrate,url_resolved,favicon_url,favicon_file,"
    "created_at,last_played) VALUES(:uuid,:name,:cc,:tags,:codec,:br,:url,:favurl,:favfile,:created,:played) ON "
    "CONFLICT(stationuuid) DO UPDATE SET name=excluded.name, countrycode=excluded.countrycode, tags=excluded.tags, "
    "codec=excluded.codec, bitrate=excluded.bitrate, url_resolved=excluded.url_resolved, "
    "favicon_url=excluded.favicon_url, favicon_file=excluded.favicon_file;";
const char kDelete[] = "DELETE FROM favorites WHERE stationuuid = ?";
const char kLoadAll[] = "SELECT stationuuid,name,countrycode,tags,codec,bitrate,url_resolved,favicon_url,favicon_file,"
                        "created_at,last_played FROM favorites ORDER BY name COLLATE NOCASE;";
const char kSetLastPlayed[] = "UPDATE favorites SET last_played = ? WHERE stationuuid = ?";

} // namespace

qint64 localWallClockSecs(const QDateTime &dt)
{
    const QDateTime local = dt.toLocalTime();
    // Rebuilding the local date and time as UTC drops the zone offset; 12:00 local time at UTC+2
    // is stored as the seconds of 12:00 UTC, not of 10:00 UTC.
    return QDateTime(local.date(), local.time(), QTimeZone::utc()).toSecsSinceEpoch();
}

TFavouritesDb::TFavouritesDb(QString iconDir, Clock clock) : m_iconDir(std::move(iconDir)), m_clock(std::move(clock)) {}

QString TFavouritesDb::fileNameIn(const QString &settingsDir)
{
    return settingsDir + QStringLiteral("Favoriten.db");
}

void TFavouritesDb::InitDatabase(const QString &fileName)
{
    FDConn.open(fileName);
    try {
        FDConn.exec("PRAGMA locking_mode = NORMAL;");
        FDConn.exec("PRAGMA synchronous = NORMAL;");
        FDConn.exec("PRAGMA journal_mode = WAL;");
        EnsureDbSchema();
    } catch (...) {
        // A half-set-up connection must not be used by later calls.
        FDConn.close();
        throw;
    }
}

void TFavouritesDb::EnsureDbSchema()
{
    FDConn.exec(kCreateTable);
    FDConn.exec(kCreateNameIndex);
    FDConn.exec(kCreatePlayedIndex);
}

void TFavouritesDb::FavUpsert(const QString &UUID, const QString &Name, const QString &CountryCode, const QString &Tags,
                              const QString &Codec, qint32 Bitrate, const QString &UrlResolved,
                              const QString &FaviconUrl)
{
    if (UUID.isEmpty())
        return;
    const qint64 NowUnix = nowUnix();
    QString FaviconFile;
    // Only the path is recorded here, as the icon folder plus the UUID plus ".bmp"; without a
    // favicon URL, favicon_file is stored empty.
    if (!FaviconUrl.isEmpty())
        FaviconFile = m_iconDir + UUID + QStringLiteral(".bmp");

    TSqliteStatement q(FDConn, kUpsert);
    q.bindText(":uuid", UUID);
    q.bindText(":name", Name);
    q.bindText(":cc", CountryCode);
    q.bindText(":tags", Tags);
    q.bindText(":codec", Codec);
    q.bindInt(":br", Bitrate);
    q.bindText(":url", UrlResolved);
    q.bindText(":favurl", FaviconUrl);
    q.bindText(":favfile", FaviconFile);
    q.bindInt64(":created", NowUnix);
    // A new row starts with last_played 0 until FavSetLastPlayed writes the current time.
    q.bindInt64(":played", 0);
    q.run();
}

void TFavouritesDb::FavDelete(const QString &UUID)
{
    TSqliteStatement q(FDConn, kDelete);
    q.bindText(1, UUID);
    q.run();
}

QList<TFavData> TFavouritesDb::FavLoadAll()
{
    TSqliteStatement q(FDConn, kLoadAll);
    QList<TFavData> rows;
    while (q.step()) {
        TFavData d;
        d.UUID = q.columnText(0);
        d.Name = q.columnText(1);
        d.CountryCode = q.columnText(2);
        d.Tags = q.columnText(3);
        d.Codec = q.columnText(4);
        // A foreign file may hold anything here; keep what fits, like a 32-bit read would.
        d.Bitrate = qint32(q.columnInt64(5));
        d.UrlResolved = q.columnText(6);
        d.FaviconUrl = q.columnText(7);
        d.FaviconFile = q.columnText(8);
        rows.append(d);
    }
    return rows;
}

void TFavouritesDb::FavSetLastPlayed(const QString &UUID)
{
    TSqliteStatement q(FDConn, kSetLastPlayed);
    q.bindInt64(1, nowUnix());
    q.bindText(2, UUID);
    q.run();
}

void TFavouritesDb::inTransaction(const std::function<void()> &fn)
{
    // BEGIN IMMEDIATE takes the write lock at once, so a competing writer fails here rather than
    // partway through fn.
    FDConn.exec("BEGIN IMMEDIATE;");
    try {
        fn();
        FDConn.exec("COMMIT;");
    } catch (...) {
        try {
            FDConn.exec("ROLLBACK;");
        } catch (const TSqliteError &) {
            // SQLite may have rolled back by itself already; the first error is the one to report.
        }
        throw;
    }
}
