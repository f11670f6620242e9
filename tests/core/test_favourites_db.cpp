// The favourites database on real SQLite files: schema, upsert, order,
// delete, and files that are damaged, read-only or locked by someone else.

#include "favourites/favourites_db.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Runs TFavouritesDb against real SQLite files in a temporary directory. Results are checked
// through its own API and through RawDb, a second sqlite3 connection that reads the file or holds
// a lock the way another program would. Each test gets the file name from fileNameIn, opens it
// with InitDatabase and writes through FavUpsert, FavSetLastPlayed and FavDelete. A fixed Clock
// makes the stored seconds predictable. Damaged, read-only and locked files must surface as
// TSqliteError carrying SQLite's code and message, and fileHash shows the file was left unchanged.
// kIconDir is the prefix that expected favicon_file paths begin with.
const QString kIconDir = QStringLiteral("/cfg/FavIcons/");

// A second, independent connection: what the test uses to look at the file
// or to hold a lock, the way another program would.
class RawDb
{
public:
    explicit RawDb(const QString &file)
    {
        // Opens read-write and creates the file if it is missing, so a test can lay down a file
        // before TFavouritesDb sees it. An open failure is recorded without aborting the test.
        if (sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr) != SQLITE_OK)
            ADD_FAILURE() << "cannot open " << file.toStdString();
    }
    // sqlite3_close_v2 accepts a null handle, so a failed open needs no special case here.
    ~RawDb() { sqlite3_close_v2(db); }
    // Returns the SQLite result code without printing anything; callers compare it with SQLITE_OK.
    int exec(const char *sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
    // The first column of every row, as text ("NULL" for null).
    QStringList column(const char *sql)
    {
        QStringList out;
        sqlite3_stmt *st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        // When prepare fails, st stays null and the loop does not run; finalize accepts null as
        // well.
        while (st && sqlite3_step(st) == SQLITE_ROW) {
            const auto *t = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
            out << (t ? QString::fromUtf8(t) : QStringLiteral("NULL"));
        }
        sqlite3_finalize(st);
        return out;
    }
    QString value(const char *sql)
    {
        const QStringList c = column(sql);
        // Gives an empty string when the query returns no row.
        return c.isEmpty() ? QString() : c.first();
    }
    sqlite3 *db = nullptr;
};

QByteArray fileHash(const QString &file)
{
    QFile f(file);
    // An unreadable file hashes to an empty array, so two missing files would compare equal.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

struct Clock
{
    // A fixed wall time, which tests move on with addSecs. The lambda captures this, so the Clock
    // must outlive the database that holds it.
    QDateTime now{QDate(2025, 3, 1), QTime(20, 5, 9)};
    TFavouritesDb::Clock fn()
    {
        return [this] { return now; };
    }
};

class FavouritesDb : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Only the name is worked out here, with the directory passed with a trailing slash.
        // Nothing is created yet, which FirstSaveCreatesFileSchemaAndStoresTheRow checks.
        file = TFavouritesDb::fileNameIn(dir.path() + u'/');
    }
    void save(TFavouritesDb &db, const QString &uuid, const QString &name, const QString &favUrl = QString())
    {
        // Every row written through save gets the same country, tags, codec and bitrate, plus a
        // stream URL built from the UUID.
        db.FavUpsert(uuid, name, QStringLiteral("DE"), QStringLiteral("rock,pop"), QStringLiteral("MP3"), 128,
                     QStringLiteral("http://127.0.0.1:1/") + uuid, favUrl);
    }

    QTemporaryDir dir;
    QString file;
    Clock clock;
};

TEST_F(FavouritesDb, FirstSaveCreatesFileSchemaAndStoresTheRow)
{
    ASSERT_FALSE(QFile::exists(file));
    {
        TFavouritesDb db(kIconDir, clock.fn());
        db.InitDatabase(file);
        db.FavUpsert(QStringLiteral("abc-1"), QStringLiteral(" Radio Ä "), QStringLiteral("AT"), QStringLiteral("jazz"),
                     QStringLiteral("AAC"), 96, QStringLiteral("http://s/1"), QStringLiteral("http://s/1.png"));
        db.FavUpsert(QStringLiteral("abc-2"), QStringLiteral("Two"), QString(), QString(), QString(), 0, QString(),
                     QString());
    }
    ASSERT_TRUE(QFile::exists(file));
    RawDb raw(file);
    // Two named indexes plus SQLite's automatic index for the table's primary-key or unique
    // column.
    EXPECT_EQ(raw.column("SELECT name FROM sqlite_master ORDER BY name"),
              QStringList({"favorites", "idx_fav_last_played", "idx_fav_name", "sqlite_autoindex_favorites_1"}));
    // WAL mode is stored in the file itself, so the second connection sees it too.
    EXPECT_EQ(raw.value("PRAGMA journal_mode"), "wal");

    // Texts are stored as given, untrimmed; the favicon file only with a favicon URL.
    EXPECT_EQ(raw.column("SELECT name||'|'||countrycode||'|'||tags||'|'||codec||'|'||bitrate||'|'||url_resolved||'|'||"
                         "favicon_url||'|'||favicon_file||'|'||created_at||'|'||last_played FROM favorites "
                         "ORDER BY stationuuid"),
              QStringList({" Radio Ä |AT|jazz|AAC|96|http://s/1|http://s/1.png|/cfg/FavIcons/abc-1.bmp|1740859509|0",
                           "Two||||0||||1740859509|0"}));
    // Without a favicon URL, favicon_file is stored as empty text, not NULL.
    EXPECT_EQ(raw.value("SELECT typeof(favicon_file) FROM favorites WHERE stationuuid='abc-2'"), "text");
}

TEST_F(FavouritesDb, SavingTwiceKeepsOneRowAndItsHistory)
{
    TFavouritesDb db(kIconDir, clock.fn());
    db.InitDatabase(file);
    save(db, QStringLiteral("u1"), QStringLiteral("Old name"), QStringLiteral("http://x/i.png"));
    // FavSetLastPlayed runs 60 s after the first save, giving 1740859509 + 60 = 1740859569. The
    // upsert an hour later leaves both created_at and last_played as they were.
    clock.now = clock.now.addSecs(60);
    db.FavSetLastPlayed(QStringLiteral("u1"));
    clock.now = clock.now.addSecs(3600);
    db.FavUpsert(QStringLiteral("u1"), QStringLiteral("New name"), QStringLiteral("FR"), QStringLiteral("news"),
                 QStringLiteral("OGG"), 64, QStringLiteral("http://new"), QString());

    const QList<TFavData> all = db.FavLoadAll();
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(all[0].Name, "New name");
    EXPECT_EQ(all[0].CountryCode, "FR");
    EXPECT_EQ(all[0].Bitrate, 64);
    EXPECT_EQ(all[0].UrlResolved, "http://new");
    // The newer upsert has no favicon URL, so the stored icon file is cleared too.
    EXPECT_EQ(all[0].FaviconFile, "");
    RawDb raw(file);
    EXPECT_EQ(raw.value("SELECT created_at||'/'||last_played FROM favorites"), "1740859509/1740859569");
}

TEST_F(FavouritesDb, EmptyUuidWritesNothingAndUnknownDeleteChangesNothing)
{
    TFavouritesDb db(kIconDir, clock.fn());
    db.InitDatabase(file);
    save(db, QStringLiteral("keep"), QStringLiteral("Keep"));
    // An empty UUID writes no row.
    save(db, QString(), QStringLiteral("No UUID"));
    // Deleting an unknown or empty UUID neither throws nor removes anything.
    db.FavDelete(QStringLiteral("not-stored"));
    db.FavDelete(QString());
    ASSERT_EQ(db.FavLoadAll().size(), 1);
    db.FavDelete(QStringLiteral("keep"));
    EXPECT_TRUE(db.FavLoadAll().isEmpty());
}

TEST_F(FavouritesDb, LoadOrdersByNameFoldingOnlyAsciiCase)
{
    TFavouritesDb db(kIconDir, clock.fn());
    db.InitDatabase(file);
    // Mixes lower and upper case initials, both ASCII and non-ASCII.
    for (const char *n : {"beta", "Ärger", "Zulu", "alpha", "Charlie", "äpfel"})
        save(db, QStringLiteral("id-") + QString::fromUtf8(n), QString::fromUtf8(n));
    QStringList names;
    for (const TFavData &d : db.FavLoadAll())
        names << d.Name;
    // NOCASE folds A to Z only; other letters sort by their UTF-8 bytes.
    EXPECT_EQ(names, QStringList({"alpha", "beta", "Charlie", "Zulu", "Ärger", "äpfel"}));
}

TEST_F(FavouritesDb, ExistingFileKeepsItsRowsAndNullsReadAsEmpty)
{
    {
        RawDb raw(file);
        // Builds a table with the same columns, as another program might have left it, including a
        // row that is NULL apart from its key. InitDatabase must take the file over with its rows
        // intact.
        ASSERT_EQ(raw.exec("CREATE TABLE favorites (stationuuid TEXT PRIMARY KEY, name TEXT, countrycode TEXT, tags "
                           "TEXT, codec TEXT, bitrate INTEGER, url_resolved TEXT, favicon_url TEXT, favicon_file TEXT, "
                           "created_at INTEGER, last_played INTEGER);"
                           "INSERT INTO favorites VALUES('u-old','Old FM','NL','x','MP3',192,'http://o','',"
                           "'',1000,2000);"
                           "INSERT INTO favorites(stationuuid) VALUES('u-null');"),
                  SQLITE_OK);
    }
    TFavouritesDb db(kIconDir, clock.fn());
    db.InitDatabase(file);
    const QList<TFavData> all = db.FavLoadAll();
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[0].UUID, "u-null"); // NULL names sort first
    EXPECT_TRUE(all[0].Name.isEmpty());
    EXPECT_EQ(all[0].Bitrate, 0);
    EXPECT_EQ(all[1].UUID, "u-old");
    EXPECT_EQ(all[1].Bitrate, 192);
    RawDb raw(file);
    // Opening and reading leave the stored timestamps as they were.
    EXPECT_EQ(raw.value("SELECT created_at||'/'||last_played FROM favorites WHERE stationuuid='u-old'"), "1000/2000");
}

TEST_F(FavouritesDb, StoredSecondsAreLocalWallClockWithoutOffset)
{
    const QByteArray oldTz = qgetenv("TZ");
    // A zone whose summer offset makes local time differ from UTC. tzset makes the C library read
    // TZ again.
    qputenv("TZ", "Europe/Berlin");
    tzset();
    const QDateTime local(QDate(2025, 7, 1), QTime(12, 0, 0));
    // Local noon is expected to become the seconds of noon in UTC, so the zone's offset is
    // dropped.
    EXPECT_EQ(localWallClockSecs(local),
              QDateTime(QDate(2025, 7, 1), QTime(12, 0, 0), QTimeZone::utc()).toSecsSinceEpoch());
    // Restores TZ exactly, unsetting it again if it was not set before.
    if (oldTz.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", oldTz);
    tzset();
}

// ---- files that are not healthy --------------------------------------------

TEST_F(FavouritesDb, NotADatabaseIsReportedAndLeftAlone)
{
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // About 6 KB of plain text, not an empty file, which SQLite would accept as a new
        // database.
        for (int i = 0; i < 200; ++i)
            f.write("this is a note, not a database\n");
    }
    const QByteArray before = fileHash(file);
    TFavouritesDb db(kIconDir, clock.fn());
    try {
        db.InitDatabase(file);
        FAIL() << "opening a text file as database succeeded";
    } catch (const TSqliteError &e) {
        // Both SQLite's code and its message come through, and the message also names the file.
        EXPECT_EQ(e.code(), SQLITE_NOTADB);
        EXPECT_NE(QString::fromUtf8(e.what()).indexOf(QLatin1String("file is not a database")), -1) << e.what();
        EXPECT_NE(QString::fromUtf8(e.what()).indexOf(file), -1) << "the message names the file";
    }
    // A failed open leaves no connection behind.
    EXPECT_FALSE(db.isOpen());
    // Later calls fail cleanly instead of touching a half-open connection.
    EXPECT_THROW(save(db, QStringLiteral("u"), QStringLiteral("n")), TSqliteError);
    EXPECT_THROW(db.FavLoadAll(), TSqliteError);
    // The file is byte for byte as it was.
    EXPECT_EQ(fileHash(file), before);
}

// Root ignores file modes. Dropping the override capabilities from this
// thread's effective set makes a read-only file read-only for the test too.
class WithoutFileOverride
{
public:
    WithoutFileOverride()
    {
        // A non-root user is already bound by file modes, so nothing needs dropping.
        if (geteuid() != 0)
            return;
        // Version 3 uses two data words, so m_saved holds two.
        m_header.version = _LINUX_CAPABILITY_VERSION_3;
        if (syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
        // Clears only the effective bits, all of which lie in the first word. The permitted set
        // stays intact, so the destructor can restore the saved state.
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
        // m_active is true only when the capset call succeeded, and only then does the destructor
        // restore anything.
        m_active = syscall(SYS_capset, &m_header, reduced) == 0;
    }
    ~WithoutFileOverride()
    {
        if (m_active)
            syscall(SYS_capset, &m_header, m_saved);
    }
    bool works() const { return geteuid() != 0 || m_active; }

private:
    __user_cap_header_struct m_header{};
    __user_cap_data_struct m_saved[2]{};
    bool m_active = false;
};

TEST_F(FavouritesDb, ReadOnlyFileRefusesTheSaveButStillLists)
{
    {
        TFavouritesDb db(kIconDir, clock.fn());
        db.InitDatabase(file);
        save(db, QStringLiteral("u1"), QStringLiteral("Stored"));
    }
    // Read bits only, for owner, group and others.
    ASSERT_TRUE(QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    const QByteArray before = fileHash(file);
    {
        WithoutFileOverride guard;
        if (!guard.works())
            GTEST_SKIP() << "cannot drop the file-permission override of root";
        TFavouritesDb db(kIconDir, clock.fn());
        try {
            db.InitDatabase(file);
            // Listing works on the read-only file; only the save is expected to throw.
            EXPECT_EQ(db.FavLoadAll().size(), 1);
            save(db, QStringLiteral("u2"), QStringLiteral("New"));
            FAIL() << "saving into a read-only file succeeded";
        } catch (const TSqliteError &e) {
            EXPECT_NE(QString::fromUtf8(e.what()).indexOf(QLatin1String("readonly")), -1) << e.what();
        }
    }
    // The refused save left the file unchanged.
    EXPECT_EQ(fileHash(file), before);
    // Gives the owner write permission again so that RawDb, which opens read-write, can open the
    // file.
    QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    RawDb raw(file);
    EXPECT_EQ(raw.column("SELECT stationuuid FROM favorites"), QStringList({"u1"}));
    EXPECT_EQ(raw.value("PRAGMA integrity_check"), "ok");
}

TEST_F(FavouritesDb, WriteLockOfAnotherConnectionIsReportedAndNothingIsLost)
{
    {
        TFavouritesDb db(kIconDir, clock.fn());
        db.InitDatabase(file);
        save(db, QStringLiteral("u1"), QStringLiteral("First"));
    }
    RawDb other(file);
    // BEGIN IMMEDIATE takes the write lock and holds it while the transaction stays open. The
    // inserted row is not visible to other connections until COMMIT.
    ASSERT_EQ(other.exec("BEGIN IMMEDIATE; INSERT INTO favorites(stationuuid,name) VALUES('theirs','Theirs');"),
              SQLITE_OK);

    TFavouritesDb db(kIconDir, clock.fn());
    db.InitDatabase(file);
    // The unary + turns each captureless lambda into a plain function pointer, so the initializer
    // list has one element type.
    for (auto op :
         {+[](TFavouritesDb &d) { d.FavUpsert("mine", "Mine", "", "", "", 1, "", ""); },
          +[](TFavouritesDb &d) { d.FavDelete("u1"); }, +[](TFavouritesDb &d) { d.FavSetLastPlayed("u1"); }}) {
        try {
            op(db);
            ADD_FAILURE() << "a write went through another connection's lock";
        } catch (const TSqliteError &e) {
            // Each of the three writes is expected to end in SQLITE_BUSY rather than wait for the
            // lock to clear.
            EXPECT_EQ(e.code(), SQLITE_BUSY);
            EXPECT_NE(QString::fromUtf8(e.what()).indexOf(QLatin1String("database is locked")), -1) << e.what();
        }
    }
    // Reading still works under the other writer (WAL), and once it commits
    // the same connection can write again.
    EXPECT_EQ(db.FavLoadAll().size(), 1);
    ASSERT_EQ(other.exec("COMMIT"), SQLITE_OK);
    // Once the lock is released, the same connection writes without being reopened.
    save(db, QStringLiteral("mine"), QStringLiteral("Mine"));
    // Both writers' rows are present, seen from the other connection.
    EXPECT_EQ(other.column("SELECT stationuuid FROM favorites ORDER BY stationuuid"),
              QStringList({"mine", "theirs", "u1"}));
    EXPECT_EQ(other.value("PRAGMA integrity_check"), "ok");
}

} // namespace
