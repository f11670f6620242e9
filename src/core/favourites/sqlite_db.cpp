/*
 * Implements the connection and statement wrappers over the SQLite C API. TSqliteDb owns one
 * sqlite3 handle, opened by open and released by close or the destructor. TSqliteStatement
 * prepares against an open TSqliteDb, binds parameters by name or position, steps, reads columns
 * and finalizes itself in its destructor. Every failing call ends in TSqliteDb::fail or a direct
 * throw of TSqliteError with the primary result code, so callers never see a raw SQLite return
 * value.
 */
#include "favourites/sqlite_db.h"

#include <sqlite3.h>

#include <QFile>

TSqliteDb::~TSqliteDb()
{
    close();
}

void TSqliteDb::open(const QString &fileName)
{
    close();
    m_fileName = fileName;
    sqlite3 *db = nullptr;
    // No URI interpretation: the settings folder may hold any characters.
    const int rc = sqlite3_open_v2(QFile::encodeName(fileName).constData(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        // sqlite3_open_v2 can hand back a handle even on failure; its message is then more
        // specific than the generic text for rc, and the handle still has to be closed before
        // throwing.
        const QString msg = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close_v2(db);
        // rc & 0xff strips the extended part of a result code, so SQLITE_IOERR_READ (266) is
        // reported as SQLITE_IOERR (10).
        throw TSqliteError(rc & 0xff, QStringLiteral("Datenbankfehler (%1): %2").arg(fileName, msg));
    }
    m_db = db;
}

void TSqliteDb::close() noexcept
{
    if (m_db) {
        // Every statement finalizes itself before its connection goes, so the
        // plain close cannot leave a zombie connection behind.
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
}

void TSqliteDb::fail(int rc) const
{
    const QString msg = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString::fromUtf8(sqlite3_errstr(rc));
    throw TSqliteError(rc & 0xff, QStringLiteral("Datenbankfehler (%1): %2").arg(m_fileName, msg));
}

void TSqliteDb::exec(const char *sql)
{
    TSqliteStatement st(*this, sql);
    while (st.step()) {
    }
}

TSqliteStatement::TSqliteStatement(TSqliteDb &db, const char *sql) : m_db(db)
{
    if (!db.isOpen())
        throw TSqliteError(SQLITE_MISUSE, QStringLiteral("Datenbankfehler: keine Verbindung geöffnet"));
    const int rc = sqlite3_prepare_v2(db.handle(), sql, -1, &m_stmt, nullptr);
    if (rc != SQLITE_OK) {
        // Because fail throws out of the constructor, the destructor never runs, so any handle
        // left by a failed prepare has to be finalized here.
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
        db.fail(rc);
    }
}

TSqliteStatement::~TSqliteStatement()
{
    sqlite3_finalize(m_stmt);
}

int TSqliteStatement::position(const char *name) const
{
    const int pos = sqlite3_bind_parameter_index(m_stmt, name);
    // SQLite numbers parameters from 1 and returns 0 for a name the statement does not contain,
    // which includes a name given without its prefix.
    if (pos == 0)
        throw TSqliteError(SQLITE_RANGE,
                           QStringLiteral("Datenbankfehler: unbekannter Parameter %1").arg(QLatin1String(name)));
    return pos;
}

void TSqliteStatement::bindText(const char *name, const QString &value)
{
    bindText(position(name), value);
}

void TSqliteStatement::bindInt(const char *name, qint32 value)
{
    const int rc = sqlite3_bind_int(m_stmt, position(name), value);
    if (rc != SQLITE_OK)
        m_db.fail(rc);
}

void TSqliteStatement::bindInt64(const char *name, qint64 value)
{
    bindInt64(position(name), value);
}

void TSqliteStatement::bindText(int position, const QString &value)
{
    const QByteArray utf8 = value.toUtf8();
    // An empty QString is still bound as empty text, never as NULL.
    const int rc = sqlite3_bind_text(m_stmt, position, utf8.constData() ? utf8.constData() : "", int(utf8.size()),
                                     SQLITE_TRANSIENT);
    if (rc != SQLITE_OK)
        m_db.fail(rc);
}

void TSqliteStatement::bindInt64(int position, qint64 value)
{
    const int rc = sqlite3_bind_int64(m_stmt, position, value);
    if (rc != SQLITE_OK)
        m_db.fail(rc);
}

bool TSqliteStatement::step()
{
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // fail is [[noreturn]], so SQLITE_BUSY, constraint violations and every other result end here
    // as an exception.
    m_db.fail(rc);
}

void TSqliteStatement::run()
{
    while (step()) {
    }
}

bool TSqliteStatement::columnIsNull(int column) const
{
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

QString TSqliteStatement::columnText(int column) const
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    if (!text)
        return QString();
    return QString::fromUtf8(text, sqlite3_column_bytes(m_stmt, column));
}

qint64 TSqliteStatement::columnInt64(int column) const
{
    return sqlite3_column_int64(m_stmt, column);
}
