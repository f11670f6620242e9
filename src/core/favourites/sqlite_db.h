#pragma once
// A thin RAII layer over the SQLite C API: one connection, prepared
// statements that finalize themselves, parameters always bound, never pasted
// into the statement text. Every failure throws TSqliteError carrying
// SQLite's own message, so the caller's guard can show it and the statement
// that failed has changed nothing (SQLite statements are atomic).
//
// Not thread-safe by itself: a connection and its statements belong to the
// thread that opened it.

#include <QString>

#include <stdexcept>

struct sqlite3;
struct sqlite3_stmt;

class TSqliteError : public std::runtime_error
{
public:
    TSqliteError(int code, const QString &message) : std::runtime_error(message.toStdString()), m_code(code) {}
    int code() const { return m_code; } // primary SQLite result code (SQLITE_BUSY, ...)

private:
    int m_code;
};

class TSqliteDb
{
public:
    TSqliteDb() = default;
    ~TSqliteDb();
    TSqliteDb(const TSqliteDb &) = delete;
    TSqliteDb &operator=(const TSqliteDb &) = delete;

    // Opens (and creates when missing) the file read-write. Closes any earlier
    // connection first.
    void open(const QString &fileName);
    void close() noexcept;
    bool isOpen() const { return m_db != nullptr; }
    const QString &fileName() const { return m_fileName; }

    // Runs one statement and discards any rows it returns (PRAGMA, DDL).
    void exec(const char *sql);

    sqlite3 *handle() const { return m_db; }
    // Throws TSqliteError for the result code rc with the connection's message.
    [[noreturn]] void fail(int rc) const;

private:
    sqlite3 *m_db = nullptr;
    QString m_fileName;
};

class TSqliteStatement
{
public:
    TSqliteStatement(TSqliteDb &db, const char *sql);
    ~TSqliteStatement();
    TSqliteStatement(const TSqliteStatement &) = delete;
    TSqliteStatement &operator=(const TSqliteStatement &) = delete;

    // Named parameters are given with their prefix (":uuid"); positions start at 1.
    void bindText(const char *name, const QString &value);
    void bindInt(const char *name, qint32 value);
    void bindInt64(const char *name, qint64 value);
    void bindText(int position, const QString &value);
    void bindInt64(int position, qint64 value);

    // True while a row is available; false once the statement is done.
    bool step();
    // Steps to the end, for statements that return no rows.
    void run();

    bool columnIsNull(int column) const;
    QString columnText(int column) const; // NULL reads as empty text
    qint64 columnInt64(int column) const; // NULL reads as 0

private:
    int position(const char *name) const;

    TSqliteDb &m_db;
    sqlite3_stmt *m_stmt = nullptr;
};
