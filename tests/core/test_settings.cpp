// The settings store: value encodings, the repair of UTF-8 read as ANSI, bad
// files, and atomic replacement of the file.

#include "settings/globals.h"
#include "settings/ini_format.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class SettingsStore : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The store functions take the folder with a trailing slash and add inifile themselves, as
        // path + inifile in the helpers shows.
        path = dir.path() + u'/';
    }
    void writeFile(const QByteArray &bytes)
    {
        QFile f(path + inifile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The whole file is replaced with raw bytes, going around the store, so a test can plant
        // any content.
        f.write(bytes);
    }
    QByteArray readFile()
    {
        QFile f(path + inifile);
        // A missing or unreadable file reads as an empty array.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QTemporaryDir dir;
    QString path;
};

TEST_F(SettingsStore, MissingFileGivesDefaultsAndFirstWriteCreatesIt)
{
    EXPECT_EQ(ReadIniFileInt(path, "settings", "ctrycode", 45), 45);
    EXPECT_EQ(ReadIniFileString(path, "lastdatas", "lastuuid", "none"), "none");
    // Every read of a missing file returns its default, and the first write creates the file.
    EXPECT_TRUE(readIniFileBool(path, "settings", "systray", true));
    EXPECT_TRUE(writeIniFileInt(path, "settings", "ctrycode", 12));
    EXPECT_EQ(ReadIniFileInt(path, "settings", "ctrycode", 45), 12);
    EXPECT_EQ(ReadIniFileInt(path, "SETTINGS", "CtryCode", 45), 12) << "names ignore letter case";
}

TEST_F(SettingsStore, IntegerAndBooleanEncodings)
{
    struct Case
    {
        const char *stored;
        int asInt;   // read with default 45
        bool asBool; // read with default... see below
        bool boolIsDefault;
    } cases[] = {
        {"12", 12, true, false},   {"0x1A", 26, true, false},        {"0X1a", 26, true, false},
        {"-7", -7, true, false},   {"abc", 45, false, true},         {"0x", 45, false, true},
        {"2", 2, true, false},     {"0", 0, false, false},           {"yes", 45, false, true},
        {" 42 ", 42, true, false}, {"99999999999", 45, false, true}, {"", 45, false, true},
    };
    for (const Case &c : cases) {
        // Each case overwrites the whole file, so no value from an earlier case reaches the next
        // read.
        writeFile(QByteArray("[settings]\nv=") + c.stored + "\n");
        EXPECT_EQ(ReadIniFileInt(path, "settings", "v", 45), c.asInt) << c.stored;
        // A Boolean that does not parse takes the default: check with both defaults.
        const bool expectTrueDefault = c.boolIsDefault ? true : c.asBool;
        const bool expectFalseDefault = c.boolIsDefault ? false : c.asBool;
        EXPECT_EQ(readIniFileBool(path, "settings", "v", true), expectTrueDefault) << c.stored;
        EXPECT_EQ(readIniFileBool(path, "settings", "v", false), expectFalseDefault) << c.stored;
    }
    writeIniFileBool(path, "settings", "b", true);
    // Booleans are stored as 1 and 0, the form the integer reader parses back.
    EXPECT_TRUE(readFile().contains("b=1"));
    writeIniFileBool(path, "settings", "b", false);
    EXPECT_TRUE(readFile().contains("b=0"));
}

TEST_F(SettingsStore, RepairsUtf8PairsReadAsAnsi)
{
    // The two characters are the UTF-8 bytes of ö taken one by one as ANSI; the reader joins them
    // back into ö, while a Ã followed by a byte that cannot continue a UTF-8 sequence stays as it
    // is.
    const QString oe = QString(QChar(0xC3)) + QChar(0xB6);   // "Ã¶"
    const QString keep = QString(QChar(0xC3)) + QChar(u'a'); // "Ãa" stays
    writeIniFileString(path, "lastdatas", "station", QStringLiteral("Radio ") + oe + keep);
    EXPECT_EQ(ReadIniFileString(path, "lastdatas", "station", ""), QStringLiteral("Radio ö") + keep);
    // A plain UTF-8 round trip keeps every character.
    writeIniFileString(path, "lastdatas", "genre", QStringLiteral("Schlager – Ärger 日本"));
    EXPECT_EQ(ReadIniFileString(path, "lastdatas", "genre", ""), QStringLiteral("Schlager – Ärger 日本"));
}

TEST_F(SettingsStore, BadFilesGiveDefaultsOrStoredValues)
{
    struct Case
    {
        const char *name;
        QByteArray bytes;
        const char *key;
        const char *expect;
    } cases[] = {
        {"binary junk", QByteArray("\x00\xff\xfe[\x01=\x02\n\x80\x81", 10), "k", "def"},
        {"duplicate section and key: first wins", "[s]\nk=first\nk=second\n[s]\nk=third\n", "k", "first"},
        {"value with equals sign", "[s]\nk=a=b=c\n", "k", "a=b=c"},
        {"CR LF and BOM", "\xEF\xBB\xBF[s]\r\nk=crlf\r\n", "k", "crlf"},
        {"spaces around names", "  [ s ]  \n  k  =  v  \n", "k", "v"},
        {"key outside any section", "k=x\n[s]\nother=1\n", "k", "def"},
        {"comment line", "[s]\n;k=no\nk=yes\n", "k", "yes"},
    };
    // With duplicates the first section and the first key win; a value runs from the first '=' to
    // the line end, so later '=' belong to it; a UTF-8 BOM, a CR before LF and blanks around
    // section, key and value are dropped; a key before any section and a line starting with ';'
    // are not found.
    for (const Case &c : cases) {
        writeFile(c.bytes);
        EXPECT_EQ(ReadIniFileString(path, "s", c.key, "def"), QString::fromUtf8(c.expect)) << c.name;
    }
    // A 1 MiB line is read up to the limit of 2047 characters.
    writeFile("[s]\nk=" + QByteArray(1 << 20, 'x') + "\n");
    // The string reader stops at kIniReadLimit characters, and the integer reader gives its
    // default 5 because the x's are no number.
    EXPECT_EQ(ReadIniFileString(path, "s", "k", "").size(), kIniReadLimit);
    EXPECT_EQ(ReadIniFileInt(path, "s", "k", 5), 5);
}

TEST_F(SettingsStore, WritesKeepOtherLinesAndNeverForgeKeys)
{
    // The hand-written file has a comment line and a blank line, and both must survive later
    // writes.
    writeFile("; my notes\n[settings]\nvolume=50\n\n[lastdatas]\nlastuuid=abc\n");
    writeIniFileString(path, "settings", "systray", "1");
    // The newline inside the value must not start a new section or key, so volume still reads 50
    // below.
    writeIniFileString(path, "lastdatas", "station", "evil\n[settings]\nvolume=0");
    writeIniFileInt(path, "directories", "x", 3);
    EXPECT_EQ(ReadIniFileInt(path, "settings", "volume", -1), 50);
    EXPECT_EQ(ReadIniFileString(path, "settings", "systray", ""), "1");
    EXPECT_EQ(ReadIniFileString(path, "lastdatas", "lastuuid", ""), "abc");
    EXPECT_EQ(ReadIniFileInt(path, "directories", "x", 0), 3);
    // A new key joins the end of its own section, ahead of the blank line, and the earlier lines
    // keep their text and order.
    EXPECT_TRUE(readFile().startsWith("; my notes\n[settings]\nvolume=50\nsystray=1\n"));
}

TEST_F(SettingsStore, FailedWriteLeavesOldFileWhole)
{
    writeIniFileInt(path, "settings", "volume", 50);
    const QByteArray before = readFile();
    // A missing folder: the write reports false and creates nothing.
    EXPECT_FALSE(writeIniFileInt(path + "missing/", "settings", "volume", 1));
    EXPECT_FALSE(QFile::exists(path + "missing/" + inifile));
    // Root ignores file modes, so the permission cases only hold for other users.
    if (geteuid() != 0) {
        // Read-only folder: the temporary file cannot be made.
        ASSERT_EQ(chmod(QFile::encodeName(dir.path()).constData(), 0500), 0);
        EXPECT_FALSE(writeIniFileInt(path, "settings", "volume", 7));
        // Write access comes back before the file is read, so the temporary directory can also be
        // removed afterwards.
        chmod(QFile::encodeName(dir.path()).constData(), 0700);
        EXPECT_EQ(readFile(), before);
    }
    // A file that cannot be read is never replaced.
    ASSERT_EQ(chmod(QFile::encodeName(path + inifile).constData(), 0000), 0);
    if (geteuid() != 0) {
        EXPECT_FALSE(writeIniFileInt(path, "settings", "volume", 9));
    }
    chmod(QFile::encodeName(path + inifile).constData(), 0600);
    EXPECT_EQ(readFile(), before);
    // No temporary files are left behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST(SharedRoutines, VersionAndMaxlen)
{
    // The five flags choose which parts of the version text appear, as these three calls show: all
    // five give the "Version " prefix and four parts, the third alone gives ".4".
    EXPECT_EQ(GetCurrentVersion(false, true, true, true, false), "2.4.1");
    EXPECT_EQ(GetCurrentVersion(true, true, true, true, true), "Version 2.4.1.0");
    EXPECT_EQ(GetCurrentVersion(false, false, true, false, false), ".4");
    // maxlen pads with blanks up to the length or cuts down to it; zero and negative lengths give
    // an empty text.
    EXPECT_EQ(maxlen("abc", 5), "abc  ");
    EXPECT_EQ(maxlen("abcdef", 3), "abc");
    EXPECT_EQ(maxlen("abc", 0), "");
    EXPECT_EQ(maxlen("abc", -2), "");
    // trimmedCtl strips control characters and blanks at both ends but keeps the blank inside.
    EXPECT_EQ(trimmedCtl(QString("\t\x01 x y \n")), "x y");
}

} // namespace
