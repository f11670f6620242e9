// "Favoriten exportieren..." and "Favoriten importieren..." in the main
// window (test_mainwindow checks the menu entries): an export read back into
// a fresh profile, the directory asked for addresses without UUID (fake HTTPS
// directory), and bad files answered with one plain-text message.

#include "splash/splash.h"
#include "common/guard.h"
#include "favourites/favourites_db.h"
#include "mainwindow/form1.h"
#include "support/fake_directory.h"
#include "support/fav_texts.h"
#include "support/qt_app.h"
#include "support/test_profile.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>

namespace {

// Answers every modal message box with OK and keeps its text and format.
class BoxAnswerer
{
public:
    // The timer polls every 5 ms for the active modal widget. Only QMessageBox instances are
    // answered, so any other modal dialog stays open.
    BoxAnswerer()
    {
        // The connection lives on the member timer, so the polling ends when the answerer is
        // destroyed at the end of runJob.
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                texts << box->text();
                // plain becomes false for good as soon as one box uses a non-plain format. It
                // stays true only if every box seen was plain text.
                plain = plain && box->textFormat() == Qt::PlainText;
                // Accepting closes the box, so its modal loop returns and the job that opened it
                // can go on.
                box->accept();
            }
        });
        // The timer fires only while an event loop runs: either the message box's own exec loop or
        // processEventsUntil in runJob.
        m_timer.start(5);
    }
    QStringList texts;
    bool plain = true;

private:
    QTimer m_timer;
};

class FavouritePlaylists : public ::testing::Test
{
protected:
    void SetUp() override
    {
        testApp();
        // root holds every profile and file of one test. A failed creation stops the test before
        // anything is written.
        ASSERT_TRUE(root.isValid());
        // Error reports are collected in errors instead of shown, so no dialog blocks the run and
        // tests can assert on them.
        setErrorPresenter([this](QWidget *, const QString &m) { errors << m; });
    }
    void TearDown() override
    {
        CloseSplash();
        // The presenter is reset so that no later test appends to this fixture's list after it is
        // gone.
        setErrorPresenter({});
    }

    // A profile of its own under root/<name>.
    AppEnvironment profile(const QString &name)
    {
        AppEnvironment env;
        setTestProfile(env, root.filePath(name));
        // The config folder must exist before a database file can be created in it.
        QDir().mkpath(env.configDir);
        return env;
    }
    static QString settingsDir(const AppEnvironment &env)
    {
        // A trailing slash is ensured because callers append "FavIcons/" and the database file
        // name directly. For example, ".../first" becomes ".../first/", so the icon folder is
        // ".../first/FavIcons/".
        return env.configDir.endsWith(u'/') ? env.configDir : env.configDir + u'/';
    }
    static QList<TFavData> stored(const AppEnvironment &env)
    {
        // A new database handle is opened on each call, so the result is what is on disk, not what
        // a form holds.
        TFavouritesDb db(settingsDir(env) + QStringLiteral("FavIcons/"));
        db.InitDatabase(TFavouritesDb::fileNameIn(settingsDir(env)));
        return db.FavLoadAll();
    }
    // Runs an export or import and waits for its message.
    static QStringList runJob(TForm1 &form, const std::function<void()> &start)
    {
        // The answerer is created before start(), so a box that start() opens at once is already
        // polled for.
        BoxAnswerer box;
        start();
        // Both conditions are needed. A job still busy after its first box, or a job that has
        // ended before its box appears, keeps the wait going, for up to 60000 ms.
        EXPECT_TRUE(processEventsUntil([&] { return !form.playlistBusy() && !box.texts.isEmpty(); }, 60000));
        // Every box must be plain text, so a file name like "<i>missing</i>.m3u" is shown
        // literally.
        EXPECT_TRUE(box.plain);
        // All texts are returned, so comparing with a one-element list also proves that exactly
        // one message appeared.
        return box.texts;
    }

    QTemporaryDir root;
    QStringList errors;
};

TEST_F(FavouritePlaylists, ExportThenImportIntoAFreshProfile)
{
    const AppEnvironment first = profile(QStringLiteral("first"));
    {
        // The inner scope closes this handle before the form opens the same database file.
        TFavouritesDb db(settingsDir(first) + QStringLiteral("FavIcons/"));
        db.InitDatabase(TFavouritesDb::fileNameIn(settingsDir(first)));
        // The name has a non-ASCII letter and markup-like text, and the round trip must keep both
        // unchanged.
        db.FavUpsert(QStringLiteral("u-1"), QStringLiteral("Éins <b>FM</b>"), QStringLiteral("DE"),
                     QStringLiteral("pop"), QStringLiteral("MP3"), 128, QStringLiteral("http://one.example/live"),
                     QStringLiteral("http://one.example/logo.png"));
        // This favourite has an empty country, tags and icon, and a URL with a query string.
        db.FavUpsert(QStringLiteral("u-2"), QStringLiteral("Zwei"), QString(), QString(), QStringLiteral("AAC"), 64,
                     QStringLiteral("https://two.example/a?b=c"), QString());
    }
    const QString file = root.filePath(QStringLiteral("Favoriten.m3u"));
    {
        TForm1 form(first);
        errors.clear(); // start-up without a sound server complains; not what is tested here
        // The export reports the number of favourites written.
        EXPECT_EQ(runJob(form, [&] { form.ExportFavorites(file); }), QStringList{"2 Favoriten exportiert."});
    }
    ASSERT_TRUE(QFile::exists(file));

    const AppEnvironment second = profile(QStringLiteral("second"));
    // The second profile starts with no favourites.
    TForm1 form(second);
    errors.clear();
    EXPECT_EQ(runJob(form, [&] { form.ImportFavorites(file); }),
              QStringList{"2 Favoriten importiert, 0 schon vorhanden, 0 Zeilen nicht lesbar."});
    // The icon file names follow the profile; everything else is the same.
    QStringList expected = favTexts(stored(first));
    // Stored icon file paths lie under the profile's settings folder, so the first profile's
    // prefix is rewritten before comparing.
    expected.replaceInStrings(settingsDir(first), settingsDir(second));
    EXPECT_EQ(favTexts(stored(second)), expected);

    // Again: nothing new, nothing changed.
    EXPECT_EQ(runJob(form, [&] { form.ImportFavorites(file); }),
              QStringList{"0 Favoriten importiert, 2 schon vorhanden, 0 Zeilen nicht lesbar."});
    // A repeated import counts both entries as already present and leaves the stored rows
    // identical.
    EXPECT_EQ(favTexts(stored(second)), expected);
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

TEST_F(FavouritePlaylists, ForeignPlsAsksTheDirectoryForUnknownAddresses)
{
    FakeDirectory dir(1);
    ASSERT_TRUE(dir.ok());
    dir.serveServerList();
    // The byurl lookup returns a full station record for the address in the playlist.
    dir.mirror(0).setReply("/json/stations/byurl",
                           {200, R"([{"stationuuid":"d1a54d2e-623e-4970-ab11-35f7b56c5ec3","name":"Known Radio",)"
                                 R"("countrycode":"FR","tags":"news","codec":"MP3","bitrate":96,)"
                                 R"("url_resolved":"http://known.example/","favicon":""}])"});
    AppEnvironment env = profile(QStringLiteral("p"));
    // The profile sends its directory requests to the fake server and uses the fake server's CA
    // file for HTTPS.
    env.directoryEntryBase = dir.entryBase();
    env.caFile = dir.caFile();
    const QString file = root.filePath(QStringLiteral("list.pls"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The first entry is a stream address. The second is a relative file name, which the
        // expected message counts as one unreadable line.
        f.write("[playlist]\r\nFile1=http://known.example/\r\nTitle1=Mine\r\nFile2=song.mp3\r\n"
                "NumberOfEntries=2\r\n");
    }
    TForm1 form(env);
    errors.clear();
    EXPECT_EQ(runJob(form, [&] { form.ImportFavorites(file); }),
              QStringList{"1 Favoriten importiert, 0 schon vorhanden, 1 Zeilen nicht lesbar."});
    const QList<TFavData> favs = stored(env);
    ASSERT_EQ(favs.size(), 1);
    // UUID, name, country and bitrate come from the directory reply, not from the playlist's
    // Title1.
    EXPECT_EQ(favs[0].UUID, QStringLiteral("d1a54d2e-623e-4970-ab11-35f7b56c5ec3"));
    EXPECT_EQ(favs[0].Name, QStringLiteral("Known Radio"));
    EXPECT_EQ(favs[0].CountryCode, QStringLiteral("FR"));
    EXPECT_EQ(favs[0].Bitrate, 96);
    // Exactly one lookup is made, for the one address.
    EXPECT_EQ(dir.mirror(0).requestCount("/json/stations/byurl"), 1);
}

TEST_F(FavouritePlaylists, BadFilesGiveOneMessageAndKeepTheFavourites)
{
    const AppEnvironment env = profile(QStringLiteral("p"));
    {
        TFavouritesDb db(settingsDir(env) + QStringLiteral("FavIcons/"));
        db.InitDatabase(TFavouritesDb::fileNameIn(settingsDir(env)));
        // This single favourite must survive every failed job below.
        db.FavUpsert(QStringLiteral("u-1"), QStringLiteral("Kept"), QString(), QString(), QString(), 0,
                     QStringLiteral("http://kept.example/"), QString());
    }
    // A snapshot taken before the failures, compared at the end.
    const QStringList before = favTexts(stored(env));
    TForm1 form(env);
    errors.clear();

    // The markup in the name must appear verbatim, which runJob's plain-text check covers.
    const QString missing = root.filePath(QStringLiteral("<i>missing</i>.m3u"));
    const QStringList noFile = runJob(form, [&] { form.ImportFavorites(missing); });
    ASSERT_EQ(noFile.size(), 1);
    EXPECT_TRUE(noFile[0].startsWith(QStringLiteral("Die Datei ") + missing + QStringLiteral(" kann nicht gelesen")))
        << noFile[0].toStdString();

    const QString junk = root.filePath(QStringLiteral("junk.m3u"));
    {
        QFile f(junk);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The bytes contain NULs, so the length is passed explicitly; the constructor would
        // otherwise stop at the first NUL.
        f.write(QByteArray("\x00\x01garbage\nrelative/path.mp3\n\xFF\xFE\x00", 31));
    }
    EXPECT_EQ(runJob(form, [&] { form.ImportFavorites(junk); }),
              QStringList{"0 Favoriten importiert, 0 schon vorhanden, 3 Zeilen nicht lesbar."});

    // An export into a folder that does not exist fails and says so.
    const QStringList noFolder =
        runJob(form, [&] { form.ExportFavorites(root.filePath(QStringLiteral("no/such/dir/x.m3u"))); });
    // Exactly one message for the failed export.
    ASSERT_EQ(noFolder.size(), 1);
    EXPECT_TRUE(noFolder[0].startsWith(QStringLiteral("Favoriten konnten nicht exportiert werden: ")))
        << noFolder[0].toStdString();

    // None of the three failed jobs changed the stored favourites.
    EXPECT_EQ(favTexts(stored(env)), before);
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

} // namespace
