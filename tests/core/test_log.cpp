// The log: line format, appends from many threads, the bytes of log.txt.

#include "log/log.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

TEST(Log, LineFormat)
{
    EXPECT_EQ(formatLogLine(QTime(9, 3, 7), "Ready"), "09:03:07  Ready");
    EXPECT_EQ(formatLogLine(QTime(14, 5, 9), "Done."), "14:05:09  Done.");
    // An empty message still yields the timestamp followed by both separating spaces.
    EXPECT_EQ(formatLogLine(QTime(23, 59, 59), ""), "23:59:59  ");
}

TEST(Log, ConcurrentAppendsKeepEveryLineWhole)
{
    TLogList log;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&log, t] {
            for (int i = 0; i < 500; ++i)
                log.append(QStringLiteral("thread %1 line %2").arg(t).arg(i));
        });
    for (auto &th : threads)
        th.join();
    const QStringList lines = log.lines();
    // Eight threads with 500 appends each must give exactly 4000 lines; the pattern below fails if
    // two appends interleave within one line.
    ASSERT_EQ(lines.size(), 8 * 500);
    for (const QString &l : lines)
        EXPECT_TRUE(l.contains(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d  thread \\d line \\d+$"))) << l.toStdString();
}

TEST(Log, SavedFileIsUtf8WithBomAndCrLf)
{
    QTemporaryDir dir;
    TLogList log;
    log.appendAt(QTime(9, 3, 7), "Ready");
    log.appendAt(QTime(9, 3, 8), QStringLiteral("Sender: Ö1"));
    const QString file = dir.path() + "/log.txt";
    // The longer old file must be truncated by saveToFile, or its leftover tail would break the
    // exact byte comparison below.
    QFile old(file);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("an older, longer log that must be replaced entirely\r\n");
    old.close();
    ASSERT_TRUE(log.saveToFile(file));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // UTF-8 byte order mark first, CRLF after every line, and Ö as C3 96; the literal is split so
    // the following "1" is not taken into the \x96 hex escape.
    EXPECT_EQ(f.readAll(), QByteArray("\xEF\xBB\xBF"
                                      "09:03:07  Ready\r\n09:03:08  Sender: \xC3\x96"
                                      "1\r\n"));
    // saveToFile returns false when the folder does not exist.
    EXPECT_FALSE(log.saveToFile(dir.path() + "/no/such/folder/log.txt"));
}
