#pragma once
// The program's in-memory log. Any thread may append; lines keep call order.
// One mutex guards the line list; nothing else is locked while it is held.

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QTime>

#include <functional>

// A log sink handed to the parts below the main window (directory client,
// icon cache, ...). Empty means: do not log.
using LogFn = std::function<void(const QString &)>;

// "hh:nn:ss", two spaces, the text.
QString formatLogLine(const QTime &time, const QString &text);

class TLogList
{
public:
    void append(const QString &text); // stamped with the local time now
    void appendAt(const QTime &time, const QString &text);
    QStringList lines() const;
    // Writes every line, UTF-8 with byte-order mark, each ended by CR LF,
    // replacing the file atomically. False when it could not be written.
    bool saveToFile(const QString &fileName) const;

private:
    mutable QMutex m_mutex;
    QStringList m_lines; // guarded by m_mutex
};
