// The country file: encodings, line rules, and the list that ships beside the program.

#include "directory/countries.h"
#include "settings/settings_location.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSet>
#include <QStringEncoder>
#include <QTemporaryDir>

namespace {

// Tests the country list reader. parseCountryLines turns text into TCountry name and code pairs,
// and decodeCountryFile turns raw bytes into text by their byte-order mark. readCountryFile reads
// a file and reports each failure through a log callback, and TSettingsLocation decides which
// folder the file comes from. names() flattens a list into "Name|Code" strings, so one comparison
// checks both fields and their order.
QStringList names(const QVector<TCountry> &list)
{
    QStringList out;
    for (const TCountry &c : list)
        out << c.Name + u'|' + c.Code;
    return out;
}

TEST(Countries, LineRules)
{
    const QString text = QStringLiteral("# comment\n"
                                        "\n"
                                        "   \t \n"
                                        "No semicolon\n"
                                        "  Österreich  ;  AT  \r\n"
                                        "Weird;A;B\r"
                                        ";EMPTYNAME\n"
                                        "Empty code;\n"
                                        "  # indented comment;XX\n"
                                        "Last;LL");
    // The expected rules, traced: comments, blank and whitespace-only lines and the line without a
    // semicolon are dropped. A line starting with # after spaces is a comment even when it holds a
    // semicolon. Fields are trimmed, and only the first semicolon splits, so "Weird;A;B" keeps
    // "A;B" as its code. A lone \r ends a line just as \r\n does, empty names and codes are kept,
    // and the last line needs no line end.
    EXPECT_EQ(names(parseCountryLines(text)),
              (QStringList{"Österreich|AT", "Weird|A;B", "|EMPTYNAME", "Empty code|", "Last|LL"}));
}

TEST(Countries, Encodings)
{
    const QString text = QStringLiteral("Türkei;TR\nCôte d'Ivoire;CI\n");
    QStringEncoder le(QStringEncoder::Utf16LE), be(QStringEncoder::Utf16BE);
    struct Case
    {
        const char *what;
        QByteArray bytes;
    };
    // Every encoding carries the same two entries, so one expected list checks all four.
    const Case cases[] = {
        {"UTF-8 with BOM", "\xEF\xBB\xBF" + text.toUtf8()},
        {"UTF-16 LE with BOM", QByteArray("\xFF\xFE") + QByteArray(le.encode(text))},
        {"UTF-16 BE with BOM", QByteArray("\xFE\xFF") + QByteArray(be.encode(text))},
        {"Windows-1252", QByteArray("T\xFCrkei;TR\nC\xF4te d'Ivoire;CI\n")},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.what);
        EXPECT_EQ(names(parseCountryLines(decodeCountryFile(tc.bytes))),
                  (QStringList{QStringLiteral("Türkei|TR"), QStringLiteral("Côte d'Ivoire|CI")}));
    }
    // UTF-8 without a byte-order mark is read as Windows-1252, as on the original platform.
    EXPECT_EQ(decodeCountryFile("T\xC3\xBC"), QStringLiteral("T\u00C3\u00BC"));
    // Broken UTF-16 and odd lengths decode without crashing.
    EXPECT_NO_FATAL_FAILURE(parseCountryLines(decodeCountryFile(QByteArray("\xFF\xFE\x00\xD8;", 5))));
}

TEST(Countries, MissingOrUnreadableFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QStringList log;
    const LogFn logFn = [&](const QString &s) { log << s; };
    // A missing file and a folder each give an empty list and one log line.
    EXPECT_TRUE(readCountryFile(dir.filePath(QStringLiteral("nope.txt")), logFn).isEmpty());
    EXPECT_TRUE(readCountryFile(dir.path(), logFn).isEmpty()); // a folder, not a file
    // Too large to be a country list; the "%2" in its name stays as it is.
    const QString huge = dir.filePath(QStringLiteral("100%2 Länder.txt"));
    {
        QFile f(huge);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // 5 * 1024 * 1024 is 5242880, the byte count that the message must name.
        ASSERT_TRUE(f.resize(5 * 1024 * 1024));
    }
    EXPECT_TRUE(readCountryFile(huge, logFn).isEmpty());
    ASSERT_EQ(log.size(), 3);
    for (const QString &l : log)
        EXPECT_TRUE(l.startsWith(QStringLiteral("Country list "))) << l.toStdString();
    // QString::arg fills only %1, so the expected text keeps the path's %2 unchanged.
    EXPECT_EQ(log.last().toStdString(),
              QStringLiteral("Country list %1 is too large (5242880 bytes)").arg(huge).toStdString());
}

TEST(Countries, ShippedList)
{
    const QVector<TCountry> list = readCountryFile(QStringLiteral(QTAVORA_SOURCE_DIR "/src/resources/Ländercodes.txt"));
    ASSERT_EQ(list.size(), 249); // every ISO 3166-1 alpha-2 code
    // The remembered index defaults to 45: Germany.
    EXPECT_EQ(list[45].Name, QStringLiteral("Deutschland"));
    EXPECT_EQ(list[45].Code, QStringLiteral("DE"));
    // Collecting the codes in a set shows that all 249 are distinct.
    QSet<QString> codes;
    for (const TCountry &c : list) {
        EXPECT_EQ(c.Code.size(), 2) << c.Name.toStdString();
        EXPECT_EQ(c.Code, c.Code.toUpper());
        EXPECT_FALSE(c.Name.isEmpty());
        codes.insert(c.Code);
    }
    EXPECT_EQ(codes.size(), 249);
}

// The program folder first (build tree, unpacked copy), then
// ../share/q-tavora/ beside it (installed tree).
TEST(Countries, FileFoundBesideProgramOrInSharedData)
{
    const QString name = QStringLiteral("Ländercodes.txt");
    struct Case
    {
        const char *what;
        bool beside, shared;
        QString expected; // relative to the scratch root
    };
    const Case cases[] = {
        {"only beside", true, false, QStringLiteral("bin/") + name},
        {"only shared", false, true, QStringLiteral("share/q-tavora/") + name},
        {"both: beside wins", true, true, QStringLiteral("bin/") + name},
        {"neither: the program folder is named", false, false, QStringLiteral("bin/") + name},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.what);
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("bin")));
        ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("share/q-tavora")));
        // Creates only the files the case asks for. They stay empty, since the test checks only
        // which path is chosen.
        for (auto [want, dir] : {std::pair{tc.beside, "bin/"}, std::pair{tc.shared, "share/q-tavora/"}}) {
            if (!want)
                continue;
            QFile f(root.path() + u'/' + QLatin1String(dir) + name);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        AppEnvironment env;
        env.appDir = root.path() + QStringLiteral("/bin");
        // The lookup starts from appDir, the bin folder, and falls back to share/q-tavora beside
        // it. When neither holds the file, the bin path is still returned.
        EXPECT_EQ(TSettingsLocation::fromEnvironment(env).dataFile(name), root.path() + u'/' + tc.expected);
    }
}

} // namespace
