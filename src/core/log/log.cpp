/*
 * Keeps the in-memory log and saves it: a line is formatted before the mutex is taken, and
 * saveToFile works on a copy from lines(), so no file work happens under the lock.
 */
#include "log/log.h"

#include <QMutexLocker>
#include <QSaveFile>

QString formatLogLine(const QTime &time, const QString &text)
{
    return time.toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("  ") + text;
}

void TLogList::append(const QString &text)
{
    appendAt(QTime::currentTime(), text);
}

void TLogList::appendAt(const QTime &time, const QString &text)
{
    const QString line = formatLogLine(time, text);
    QMutexLocker lock(&m_mutex);
    m_lines.append(line);
}

QStringList TLogList::lines() const
{
    QMutexLocker lock(&m_mutex);
    return m_lines;
}

bool TLogList::saveToFile(const QString &fileName) const
{
    QByteArray bytes("\xEF\xBB\xBF");
    for (const QString &l : lines())
        bytes += l.toUtf8() + "\r\n";
    QSaveFile f(fileName);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    // A short write discards the temporary file, leaving any old log file at that name untouched.
    if (f.write(bytes) != bytes.size()) {
        f.cancelWriting();
        return false;
    }
    return f.commit();
}
