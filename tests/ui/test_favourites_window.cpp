// The favourites window, the "Favorite" button and the record timer panel on
// Qt's offscreen platform, over a real database file and a picture host on
// 127.0.0.1. The timer's end action only ever reaches the fake power manager.

#include "splash/splash.h"
#include "favourites/u_favos.h"
#include "mainwindow/form1.h"
#include "common/guard.h"
#include "mainwindow/station_row.h"
#include "settings/globals.h"
#include "support/fake_power_manager.h"
#include "support/favicon_host.h"
#include "support/qt_app.h"
#include "support/test_profile.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QAction>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimeEdit>
#include <QTimer>
#include <QTreeWidget>

#include <sqlite3.h>

namespace {

// Answers every modal message box with the given button and keeps its text.
class BoxAnswerer
{
public:
    // m_answer is the button to click in each box; a box without that button is rejected instead.
    explicit BoxAnswerer(QMessageBox::StandardButton answer) : m_answer(answer)
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                texts << box->text();
                if (QAbstractButton *b = box->button(m_answer))
                    b->click();
                else
                    box->reject();
            }
        });
        m_timer.start(5);
    }
    QStringList texts;

private:
    QMessageBox::StandardButton m_answer;
    QTimer m_timer;
};

QByteArray pngOf(QColor color)
{
    QImage img(32, 32, QImage::Format_ARGB32);
    img.fill(color);
    img.setPixelColor(0, 0, Qt::white); // a plain square would count as an empty picture
    // The picture is encoded into memory so the host can serve the bytes as a body.
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return bytes;
}

// Opens the file read-only, so a missing or damaged database is never created or altered. Returns
// column 0 of every result row; a failed prepare gives an empty list.
QStringList column(const QString &file, const char *sql)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    QStringList out;
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            const auto *t = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
            // A NULL value becomes the text "NULL", so it differs from an empty string.
            out << QString::fromUtf8(t ? t : "NULL");
        }
    }
    sqlite3_finalize(st);
    sqlite3_close_v2(db);
    return out;
}

// Each row joins the first five columns with '|', for example "Plays|DE|pop|MP3|128".
QStringList rowTexts(const QTreeWidget *lv)
{
    QStringList rows;
    for (int i = 0; i < lv->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *it = lv->topLevelItem(i);
        rows << QStringList({it->text(0), it->text(1), it->text(2), it->text(3), it->text(4)}).join(u'|');
    }
    return rows;
}

class Favourites : public ::testing::Test
{
protected:
    void SetUp() override
    {
        testApp();
        ASSERT_TRUE(dir.isValid());
        // iniPath ends in '/', because dbFile() and store() append names directly.
        iniPath = dir.path() + "/config/q-tavora/";
        QDir().mkpath(iniPath);
        setErrorPresenter([this](QWidget *, const QString &m) { errors << m; });
    }
    void TearDown() override { setErrorPresenter({}); }

    QString dbFile() const { return iniPath + "Favoriten.db"; }
    // Each call opens and closes its own handle. All rows share DE, pop, MP3 and 128, which is why
    // the expected row texts end in "|DE|pop|MP3|128".
    void store(const QString &uuid, const QString &name, const QString &url, const QString &favUrl = QString())
    {
        TFavouritesDb db(iniPath + "FavIcons/");
        db.InitDatabase(dbFile());
        db.FavUpsert(uuid, name, "DE", "pop", "MP3", 128, url, favUrl);
    }
    // Linear search on column 0; returns -1 when no row has that name.
    static int rowOf(const QTreeWidget *lv, const QString &name)
    {
        for (int i = 0; i < lv->topLevelItemCount(); ++i) {
            if (lv->topLevelItem(i)->text(0) == name)
                return i;
        }
        return -1;
    }

    // A favourites window's context on this test's settings folder.
    TFavosContext context() const
    {
        TFavosContext ctx;
        // Only settingsDir is set; tests that need more, such as the play callback, add it to the
        // copy.
        ctx.settingsDir = iniPath;
        return ctx;
    }

    QTemporaryDir dir;
    QString iniPath;
    QStringList errors;
};

TEST_F(Favourites, DoubleClickPlaysOnlyWithAStreamUrl)
{
    store("u-none", "No Stream", "");
    store("u-play", "Plays", "http://127.0.0.1:1/live");
    QList<TFavData> played;
    TFavosContext ctx = context();
    // The play callback only records what would be played.
    ctx.play = [&](const TFavData &d) { played << d; };
    Tfrm_favos frm(nullptr, ctx);
    frm.show();
    ASSERT_EQ(rowTexts(frm.lv_favs), QStringList({"No Stream|DE|pop|MP3|128", "Plays|DE|pop|MP3|128"}));

    frm.lv_favs->setCurrentItem(frm.lv_favs->topLevelItem(0));
    // The slot is called directly, so no real double-click event is needed.
    frm.lv_favsDblClick();
    EXPECT_TRUE(played.isEmpty());
    // A row with an empty stream URL is not played, and the window stays open.
    EXPECT_TRUE(frm.isVisible()) << "the window stays open";

    frm.lv_favs->setCurrentItem(frm.lv_favs->topLevelItem(1));
    frm.lv_favsDblClick();
    ASSERT_EQ(played.size(), 1);
    EXPECT_EQ(played[0].UUID, "u-play");
    EXPECT_EQ(played[0].UrlResolved, "http://127.0.0.1:1/live");
    // After a play the window hides with the Rejected result, not Accepted.
    EXPECT_FALSE(frm.isVisible());
    EXPECT_EQ(frm.result(), QDialog::Rejected);
    // Only the played row gets a last_played value above 0.
    EXPECT_EQ(column(dbFile(), "SELECT stationuuid FROM favorites WHERE last_played > 0"), QStringList({"u-play"}));
}

TEST_F(Favourites, DeleteAsksFirst)
{
    store("u-a", "A", "http://a");
    store("u-b", "B", "http://b");
    Tfrm_favos frm(nullptr, context());
    frm.show();
    frm.lv_favs->setCurrentItem(frm.lv_favs->topLevelItem(0));
    {
        // Each answerer is scoped so that its timer stops before the next one starts answering.
        BoxAnswerer no(QMessageBox::No);
        frm.btn_delete->click();
        EXPECT_EQ(no.texts, QStringList({"Diesen Favoriten wirklich löschen?"}));
    }
    EXPECT_EQ(frm.lv_favs->topLevelItemCount(), 2);
    // Answering No leaves both the list and the database with two rows.
    EXPECT_EQ(column(dbFile(), "SELECT count(*) FROM favorites"), QStringList({"2"}));
    {
        BoxAnswerer yes(QMessageBox::Yes);
        frm.btn_delete->click();
    }
    // Answering Yes removes the current row, the first one, from the view and the database.
    EXPECT_EQ(rowTexts(frm.lv_favs), QStringList({"B|DE|pop|MP3|128"}));
    EXPECT_EQ(column(dbFile(), "SELECT stationuuid FROM favorites"), QStringList({"u-b"}));
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

TEST_F(Favourites, IconsComeFromTheHostOnceThenFromTheCache)
{
    FaviconHost host;
    ASSERT_TRUE(host.start());
    host.setBody("/red.png", pngOf(Qt::red));
    // This icon answers with 404 and a text body, so it must end up with no picture.
    host.setBody("/gone.png", "not here", 404, "text/plain");
    store("u-red", "Red", "http://r", host.url("/red.png"));
    store("u-gone", "Gone", "http://g", host.url("/gone.png"));
    store("u-none", "None", "http://n", "");

    // Reads each row's picture index from UserRole on column 0; 0 stands for no picture.
    auto images = [](Tfrm_favos &frm) {
        QMap<QString, int> m;
        for (int i = 0; i < frm.lv_favs->topLevelItemCount(); ++i) {
            auto *row = static_cast<TFavItem *>(frm.lv_favs->topLevelItem(i));
            m[row->Data.UUID] = row->data(0, Qt::UserRole).toInt();
        }
        return m;
    };
    {
        Tfrm_favos frm(nullptr, context());
        frm.show();
        ASSERT_TRUE(frm.waitForIconDownloads(30000));
        // Lets queued results of the finished downloads reach the rows before they are read.
        QApplication::processEvents();
        const QMap<QString, int> img = images(frm);
        EXPECT_GT(img["u-red"], 0);
        EXPECT_EQ(img["u-gone"], 0);
        EXPECT_EQ(img["u-none"], 0);
        // The working icon was fetched exactly once.
        EXPECT_EQ(host.hits("/red.png"), 1);
    }
    const int before = host.totalHits();
    Tfrm_favos again(nullptr, context());
    again.show();
    // The second window shows the red icon immediately, before any download finishes.
    EXPECT_GT(images(again)["u-red"], 0) << "taken from the cache at once";
    ASSERT_TRUE(again.waitForIconDownloads(30000));
    EXPECT_EQ(host.hits("/red.png"), 1);
    // Only "/gone.png" is requested again, because it was never cached.
    EXPECT_EQ(host.totalHits() - before, 1) << "only the missing icon is asked for again";
}

TEST_F(Favourites, GeometryAndTheSharedWindowState)
{
    const struct
    {
        const char *bounds;
        const char *state;
        QSize size;
        bool maximised;
    } cases[] = {
        {"100,100,900,700", "0", QSize(800, 600), false},
        {"100,100,900", "0", QSize(775, 520), false}, // three parts: the size set at creation
        {"a,b,c,d", "x", QSize(890, 640), false},     // defaults 100,100,990,740
        {"100,100,900,700", "2", QSize(800, 600), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bounds);
        // Both keys are written before the window is built, because the constructor reads them.
        writeIniFileString(iniPath, "settings", "boundsrect-favos", c.bounds);
        writeIniFileString(iniPath, "settings", "windowstate", c.state);
        {
            Tfrm_favos frm(nullptr, context());
            // No show() is needed; the constructor already applies the stored size.
            EXPECT_EQ(frm.size(), c.size);
            EXPECT_EQ(frm.windowState().testFlag(Qt::WindowMaximized), c.maximised);
        }
        // Closing writes both keys back; the state is the one the main window reads too.
        EXPECT_EQ(ReadIniFileString(iniPath, "settings", "windowstate", ""), c.maximised ? "2" : "0");
    }
    {
        Tfrm_favos frm(nullptr, context());
        // The state is cleared first so the geometry set next is the one stored on close.
        frm.setWindowState(Qt::WindowNoState);
        // Stored as right = 30+700 = 730 and bottom = 40+500 = 540, hence "30,40,730,540".
        frm.setGeometry(30, 40, 700, 500);
        // Column widths are those in kColumnWidths whatever the geometry.
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(frm.lv_favs->columnWidth(i), Tfrm_favos::kColumnWidths[i]);
    }
    EXPECT_EQ(ReadIniFileString(iniPath, "settings", "boundsrect-favos", ""), "30,40,730,540");
}

TEST_F(Favourites, DamagedDatabaseIsReportedNotHidden)
{
    {
        QFile f(dbFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // 4096 bytes of 'x' are not a valid SQLite database file.
        f.write(QByteArray(4096, 'x'));
    }
    // The constructor throws TSqliteError instead of showing an empty list.
    EXPECT_THROW(Tfrm_favos(nullptr, context()), TSqliteError);
    QFile f(dbFile());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The damaged file is left byte-for-byte as it was.
    EXPECT_EQ(f.readAll(), QByteArray(4096, 'x'));
}

// ---- the main window's side ----------------------------------------------------

class FavouriteButton : public Favourites
{
protected:
    void SetUp() override
    {
        Favourites::SetUp();
        // The main window uses iniPath as its config folder, so it and Tfrm_favos share one
        // database and ini file.
        setTestProfile(env, dir.path());
        env.configDir = iniPath;
    }
    void TearDown() override
    {
        CloseSplash();
        Favourites::TearDown();
    }
    QTreeWidgetItem *addRow(TForm1 &form, const QString &uuid, const QStringList &texts)
    {
        // addTopLevelItem hands ownership of the item to the tree.
        auto *it = new QTreeWidgetItem(texts);
        // With an empty uuid the row gets no UUID, which the favourite button must refuse.
        if (!uuid.isEmpty())
            StationRow::setUuid(it, uuid);
        form.lv_List->addTopLevelItem(it);
        return it;
    }
    AppEnvironment env;
};

TEST_F(FavouriteButton, SavesTheSelectedRowOnceWithTheNewestTexts)
{
    TForm1 form(env);
    errors.clear(); // start-up without a sound server complains; not what is tested here
    addRow(form, "u-playing", {"Playing FM", "AT", "jazz", "AAC", "64", "http://p", ""});
    QTreeWidgetItem *sel = addRow(form, "u-sel", {"Selected FM", "DE", "rock", "MP3", "128", "http://s", "http://s/i"});
    form.lv_List->setCurrentItem(sel);
    {
        BoxAnswerer ok(QMessageBox::Ok);
        form.btn_favoriteClick();
        // The texts are changed between the two clicks. The second save overwrites the same row,
        // keyed by UUID, and "n/a" as bitrate is stored as 0.
        sel->setText(0, "Selected FM 2");
        sel->setText(4, "n/a");
        form.btn_favoriteClick();
        EXPECT_EQ(ok.texts, QStringList({"Favorit gespeichert.", "Favorit gespeichert."}));
    }
    EXPECT_EQ(column(dbFile(), "SELECT stationuuid||'|'||name||'|'||bitrate||'|'||url_resolved||'|'||favicon_file "
                               "FROM favorites"),
              QStringList({"u-sel|Selected FM 2|0|http://s|" + iniPath + "FavIcons/u-sel.bmp"}));
    EXPECT_NE(ReadIniFileString(iniPath, "settings", "boundsrect-favos", ""), "")
        << "the hidden window saves its geometry when it goes";

    // Opening the list afterwards shows the newest texts only once.
    Tfrm_favos frm(nullptr, context());
    frm.show();
    EXPECT_EQ(rowTexts(frm.lv_favs), QStringList({"Selected FM 2|DE|rock|MP3|0"}));
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

TEST_F(FavouriteButton, RowWithoutUuidWarnsAndAFailedSaveIsNotConfirmed)
{
    TForm1 form(env);
    errors.clear(); // start-up without a sound server complains; not what is tested here
    BoxAnswerer ok(QMessageBox::Ok);
    form.btn_favoriteClick(); // nothing selected: nothing at all
    EXPECT_TRUE(ok.texts.isEmpty());

    form.lv_List->setCurrentItem(addRow(form, "", {"Nameless", "DE", "x", "MP3", "128", "http://n", ""}));
    form.btn_favoriteClick();
    EXPECT_EQ(ok.texts, QStringList({"Keine UUID vorhanden - Favorit kann nicht gespeichert werden."}));
    // Refusing a row without a UUID does not even create the database file.
    EXPECT_FALSE(QFile::exists(dbFile()));

    // A damaged database: the error reaches the user, the confirmation does not.
    {
        QFile f(dbFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, 'x'));
    }
    ok.texts.clear();
    form.lv_List->setCurrentItem(addRow(form, "u-1", {"One", "DE", "x", "MP3", "128", "http://1", ""}));
    // click() does nothing on a disabled button, so the button is enabled first.
    form.btn_favorite->setEnabled(true);
    form.btn_favorite->click();
    EXPECT_TRUE(ok.texts.isEmpty()) << ok.texts.join('\n').toStdString();
    ASSERT_EQ(errors.size(), 1);
    // The SQLite error text reaches the error presenter once, and no confirmation box appears.
    EXPECT_NE(errors[0].indexOf("file is not a database"), -1) << errors[0].toStdString();
}

TEST_F(FavouriteButton, MenuOpensTheListModallyAndReportsADamagedDatabase)
{
    store("u-1", "One", "http://1");
    TForm1 form(env);
    errors.clear();
    int rowsSeen = -1;
    QTimer closer;
    // The closer polls for the modal favourites window, counts its rows, then closes it with OK.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto *frm = qobject_cast<Tfrm_favos *>(QApplication::activeModalWidget())) {
            rowsSeen = frm->lv_favs->topLevelItemCount();
            frm->btn_OK->click();
        }
    });
    closer.start(5);
    // trigger() returns only after the modal window has been closed by the closer.
    form.Favoritenverwalten1->trigger();
    EXPECT_EQ(rowsSeen, 1);
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();

    // The WAL and shared-memory files are removed, so only the overwritten main file is left for
    // SQLite to open.
    QFile::remove(dbFile() + "-wal");
    QFile::remove(dbFile() + "-shm");
    {
        QFile f(dbFile());
        // Truncate replaces the whole file rather than only its first 4096 bytes.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray(4096, 'x'));
    }
    rowsSeen = -1;
    form.Favoritenverwalten1->trigger();
    // rowsSeen stays -1 because no modal window was ever shown.
    EXPECT_EQ(rowsSeen, -1) << "no window without its database";
    ASSERT_EQ(errors.size(), 1);
    EXPECT_NE(errors[0].indexOf("file is not a database"), -1) << errors[0].toStdString();
}

// ---- the record timer panel ------------------------------------------------------

TEST_F(FavouriteButton, TimedStopEndsTheTimerAndAsksThePowerManager)
{
    // The fake power manager only records requests, so nothing reaches the real machine.
    auto power = std::make_shared<TFakePowerManager>();
    env.powerManager = power;
    TForm1 form(env);
    errors.clear();
    // Equal times: the stop time is always reached, whatever the clock says.
    form.tp_start->setTime(QTime(0, 0));
    form.tp_stop->setTime(QTime(0, 0));
    const struct
    {
        int index;
        std::vector<TShutdownWindowsType> requests;
    } cases[] = {{0, {swtShutdownPowerOff}}, {1, {swtSuspend}}, {2, {}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.index);
        power->requests.clear();
        form.ComboBox2->setCurrentIndex(c.index);
        form.chk_RecordTimer->setChecked(true);
        form.recorder().setRecordingForTest(true); // a recording runs
        // One step at the stop time unchecks the timer and sends at most the request mapped for
        // the chosen item.
        form.recorder().RecordTimerStep();
        EXPECT_FALSE(form.chk_RecordTimer->isChecked());
        EXPECT_EQ(power->requests, c.requests);
        form.recorder().RecordTimerStep(); // disarmed: nothing more
        EXPECT_EQ(power->requests, c.requests);
    }
    // Typed text that names no item is no end action.
    form.ComboBox2->setEditable(true);
    form.ComboBox2->setCurrentIndex(0);
    form.ComboBox2->setEditText("Herunterfahren bitte");
    power->requests.clear();
    form.chk_RecordTimer->setChecked(true);
    form.recorder().setRecordingForTest(true);
    form.recorder().RecordTimerStep();
    EXPECT_FALSE(form.chk_RecordTimer->isChecked());
    EXPECT_TRUE(power->requests.empty());
    // The time label still receives text when the timer stops this way.
    EXPECT_FALSE(form.lbl_time->text().isEmpty());
}

TEST_F(FavouriteButton, EnteringATimePickerTakesTheTimeUnlessRecording)
{
    TForm1 form(env);
    form.show();
    form.activateWindow();
    // The window must be active, so that the focus changes below reach the pickers.
    ASSERT_TRUE(processEventsUntil([&] { return QApplication::activeWindow() == &form; }, 5000));
    const QTime set(1, 2, 3);
    for (QTimeEdit *picker : {form.tp_start, form.tp_stop}) {
        picker->setTime(set);
        form.recorder().setRecordingForTest(true);
        // Focus entering while recording leaves the picker's time unchanged.
        picker->setFocus(Qt::MouseFocusReason);
        EXPECT_EQ(picker->time(), set) << "unchanged while recording";
        form.lv_List->setFocus(Qt::MouseFocusReason);
        form.recorder().setRecordingForTest(false);
        // The ±1 s window allows for clock ticks. before > after covers a run across midnight, for
        // example 23:59:59 against 00:00:01.
        const QTime before = QTime::currentTime().addSecs(-1);
        picker->setFocus(Qt::TabFocusReason);
        const QTime after = QTime::currentTime().addSecs(1);
        EXPECT_TRUE((picker->time() >= before && picker->time() <= after) || before > after)
            << picker->time().toString().toStdString();
        // Focus moves away so that the next picker, or the next pass, gets a fresh focus-in.
        form.lv_List->setFocus(Qt::MouseFocusReason);
    }
}

} // namespace
