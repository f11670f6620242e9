// Recording file names, the encoder's command line and where lame is found.

#include "audio/cmdline.h"
#include "player/now_playing.h"
#include "player/recorder_names.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

// Fixed start time. It appears in every expected name as the date-time suffix before .mp3.
const QDateTime kStart(QDate(2025, 3, 1), QTime(20, 5, 9));

// The title piece as the recorder builds it from a meta block.
QString nameFor(const QString &station, const char *block)
{
    // A null block is passed on unchanged; the cases show it ends up as the title "record".
    return recordingFileName(QStringLiteral("/rec"), station, cleanStreamTitle(streamTitleFromMeta(block)), kStart);
}

} // namespace

TEST(SafeFilename, ReplacesTheNineCharactersAndTrims)
{
    // Each of the nine characters becomes one underscore, so the length stays the same.
    EXPECT_EQ(SafeFilename(QStringLiteral("a\"b*c/d:e<f>g?h\\i|j")), QStringLiteral("a_b_c_d_e_f_g_h_i_j"));
    // Only outer whitespace is trimmed; inner blanks stay.
    EXPECT_EQ(SafeFilename(QStringLiteral(" \t AC/DC Radio: Live \n")), QStringLiteral("AC_DC Radio_ Live"));
    // Control characters inside stay; everything else is left alone.
    EXPECT_EQ(SafeFilename(QStringLiteral("a\x01b.ä'")), QStringLiteral("a\x01b.ä'"));
    EXPECT_EQ(SafeFilename(QString()), QString());
}

TEST(RecordingFileName, Pieces)
{
    struct Case
    {
        QString station;
        const char *block;
        QString expected;
    };
    // A name is built as folder, station, two blanks and a dash, title, a dash, then the start
    // time and .mp3. In the cut case the 24-character station is cut to 20 and the 33-character
    // title to 30. Dropping the trailing blank then leaves 19 and 29.
    const Case cases[] = {
        {QStringLiteral("Radio One"), "StreamTitle='Song';",
         QStringLiteral("/rec/Radio One  - Song - 2025-03-01_20-05-09.mp3")},
        {QStringLiteral("AC/DC Radio: Live"), "StreamTitle='Artist - Song';StreamUrl='';",
         QStringLiteral("/rec/AC_DC Radio_ Live  - Artist - Song - 2025-03-01_20-05-09.mp3")},
        // No title, or an empty one: "record".
        {QStringLiteral("Radio One"), nullptr, QStringLiteral("/rec/Radio One  - record - 2025-03-01_20-05-09.mp3")},
        {QStringLiteral("Radio One"), "StreamTitle='';StreamUrl='';",
         QStringLiteral("/rec/Radio One  - record - 2025-03-01_20-05-09.mp3")},
        // Cut to 20 and 30 characters; the blank at the cut vanishes.
        {QStringLiteral("1234567890123456789 tail"), "StreamTitle='12345678901234567890123456789 tail';",
         QStringLiteral("/rec/1234567890123456789  - 12345678901234567890123456789 - 2025-03-01_20-05-09.mp3")},
        // A slash in a title never makes a sub-folder.
        {QStringLiteral("X"), "StreamTitle='../../etc/passwd';",
         QStringLiteral("/rec/X  - .._.._etc_passwd - 2025-03-01_20-05-09.mp3")},
        // UTF-8 titles are repaired before they reach the name.
        {QStringLiteral("Café"), "StreamTitle='M\xc3\xbcller';",
         QStringLiteral("/rec/Café  - Müller - 2025-03-01_20-05-09.mp3")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        EXPECT_EQ(nameFor(c.station, c.block), c.expected);
    }
    // The folder gets its separator once.
    EXPECT_EQ(recordingFileName(QStringLiteral("/rec/"), QStringLiteral("S"), QStringLiteral("T"), kStart),
              QStringLiteral("/rec/S  - T - 2025-03-01_20-05-09.mp3"));
}

TEST(LameCommandLine, SplitsIntoTheEncoderArguments)
{
    const QString file = QStringLiteral("/home/a b/Radio One  - Song - 2025-03-01_20-05-09.mp3");
    // Both paths contain blanks and come out quoted, so splitting returns each path as a single
    // argument.
    const QString cmd = lameCommandLine(QStringLiteral("/opt/my apps/lame"), file);
    EXPECT_EQ(cmd, QStringLiteral("\"/opt/my apps/lame\" -r -s 44.1 -b 320 - \"") + file + u'"');
    const auto args = splitCommandLine(cmd.toStdString());
    const std::vector<std::string> expected{"/opt/my apps/lame", "-r", "-s", "44.1", "-b", "320", "-",
                                            file.toStdString()};
    EXPECT_EQ(args, expected);
}

TEST(FindLame, ProgramFolderFirstThenPath)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // This is the result for an empty folder, whatever PATH holds. It must stay the same once a
    // non-executable lame appears.
    const QString onPath = findLame(dir.path()); // nothing in the folder yet
    QFile f(dir.filePath(QStringLiteral("lame")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\n");
    f.close();
    // A file that is not executable is no program.
    EXPECT_EQ(findLame(dir.path()), onPath);
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // With or without a trailing separator, the folder's own executable wins.
    EXPECT_EQ(findLame(dir.path() + u'/'), dir.filePath(QStringLiteral("lame")));
    EXPECT_EQ(findLame(dir.path()), dir.filePath(QStringLiteral("lame")));
}

TEST(RecordFolderCommand, DoubleCommanderOnlyWhenEnabledAndPresent)
{
    QTemporaryDir dc;
    ASSERT_TRUE(dc.isValid());
    const QString xdg = QStringLiteral("xdg-open");
    const QString rec = QStringLiteral("/music/q_tavora/records/");
    // The setting is on but the folder has no executable, so the command falls back to xdg-open.
    EXPECT_EQ(recordFolderCommand(true, dc.path() + u'/', rec).program, xdg); // no program in the folder
    QFile f(dc.filePath(QStringLiteral("doublecmd")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The program now exists, but the setting is disabled here, and in the next line the path is
    // empty: both give xdg-open.
    EXPECT_EQ(recordFolderCommand(false, dc.path() + u'/', rec).program, xdg);
    EXPECT_EQ(recordFolderCommand(true, QString(), rec).program, xdg);
    // The setting may be the folder with or without a separator, or the program file itself. Each
    // gives the same program with the record folder as the last argument.
    for (const QString &setting : {dc.path() + u'/', dc.path(), f.fileName()}) {
        const FolderOpenCommand c = recordFolderCommand(true, setting, rec);
        EXPECT_EQ(c.program, f.fileName());
        EXPECT_EQ(c.arguments, (QStringList{QStringLiteral("-C"), QStringLiteral("-P"), QStringLiteral("R"),
                                            QStringLiteral("-R"), rec}));
    }
    // xdg-open gets only the folder as its argument.
    const FolderOpenCommand x = recordFolderCommand(false, QString(), rec);
    EXPECT_EQ(x.arguments, QStringList{rec});
}
