// The main window's lifecycle on Qt's offscreen platform (one 1920 x 1080
// screen): closing with and without the tray, minimising, the saved and
// restored geometry, the standard view and the layout on resize. The process
// end is replaced so that the test survives ForceShutdown.

#include "audio/bass.h"
#include "mainwindow/form1.h"
#include "common/guard.h"
#include "mainwindow/station_row.h"
#include "settings/geometry.h"
#include "settings/globals.h"
#include "support/qt_app.h"
#include "support/test_profile.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QSlider>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include <memory>

#include <gtest/gtest.h>

namespace {

// Every Lifecycle test comes through here, so all geometry checks run against this one screen; for
// example, the standard view at 515,220 is (1920 - 890) / 2 and (1080 - 640) / 2.
QApplication &app()
{
    // One primary screen of 1920 x 1080 for the whole process.
    return testApp(R"({"screens":[{"name":"s1","x":0,"y":0,"width":1920,"height":1080,"logicalDpi":96}]})");
}

// A scratch settings profile for one test. The temporary directory and everything written to it go
// away with the object.
struct Profile
{
    // Declared before env, so the directory already exists when the constructor body hands its
    // path to setTestProfile.
    QTemporaryDir dir;
    AppEnvironment env;
    Profile()
    {
        setTestProfile(env, dir.path());
        // Lifecycle::SetUp skips the test when this server name is empty, so a window built from
        // this profile always has a PulseAudio server to use.
        env.pulseServer = sharedPulse()->server();
    }
    // Settings written before the window exists.
    void set(const QString &section, const QString &key, const QString &value)
    {
        // Creates the config directory first, because these writes happen before any window has
        // run against the profile.
        QDir().mkpath(env.configDir);
        writeIniFileString(env.configDir, section, key, value);
    }
    QString get(const QString &section, const QString &key) const
    {
        // The "<missing>" default lets a test tell a key that was never written from one written
        // empty.
        return ReadIniFileString(env.configDir, section, key, QStringLiteral("<missing>"));
    }
};

// A window whose process end and tray host are under the test's control.
struct Window
{
    // Replaces the tray-host check with the fixed answer in tray. Replaces the process end with a
    // recorder, so ForceShutdown returns into the test instead of ending it.
    explicit Window(const AppEnvironment &env, bool tray = true) : form(env)
    {
        form.FTrayAvailable = [tray] { return tray; };
        form.FExitProcess = [this](int code) { exitCodes << code; };
    }
    // The audio library is one per process; the next window starts it again.
    ~Window() { BASS_Free(); }
    TForm1 form;
    // One entry per exit the window asked for. The tests expect exactly one, {0}, after a
    // shutdown, however many close requests follow.
    QList<int> exitCodes;
};

// Sets the six columns only when the count differs, so repeated calls from addRow keep the labels
// and widths already in place.
void ensureColumns(TForm1 &form)
{
    if (form.lv_List->columnCount() == 6)
        return;
    form.lv_List->setColumnCount(6);
    form.lv_List->setHeaderLabels({"Sender-Name", "Ctry", "Genre", "Codec", "Bitrate", "URL"});
}

// Appends a top-level row and tags it with uuid. The close test passes seven texts and expects the
// seventh saved as the favicon.
QTreeWidgetItem *addRow(TForm1 &form, const QString &uuid, const QStringList &texts)
{
    ensureColumns(form);
    auto *it = new QTreeWidgetItem(form.lv_List, texts);
    // An empty uuid still goes through here. The shutdown then treats such a selected row as no
    // selection.
    StationRow::setUuid(it, uuid);
    return it;
}

// Each test skips without a PulseAudio daemon. Any message sent to the error presenter during the
// test fails it in TearDown.
class Lifecycle : public ::testing::Test
{
protected:
    void SetUp() override
    {
        app();
        if (sharedPulse()->server().isEmpty())
            GTEST_SKIP() << "no PulseAudio daemon: " << sharedPulse()->error().toStdString();
        setErrorPresenter([this](QWidget *, const QString &m) { errors << m; });
    }
    void TearDown() override
    {
        // The presenter is reset before the check because its lambda captures this fixture, which
        // is destroyed after the test.
        setErrorPresenter({});
        EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
    }
    QStringList errors;
};

// Texts are left,top,right,bottom with exclusive right and bottom edges. So "100,100,990,740"
// gives 890 x 640. In "a,20,1000,800" the left defaults to 100, so the width is 1000 - 100 = 900.
// Wrong part counts, negative or zero sizes and a width beyond int are rejected.
TEST(Geometry, BoundsRectTexts)
{
    struct Case
    {
        const char *text;
        bool used;
        QRect rect;
    } cases[] = {
        {"100,100,990,740", true, QRect(100, 100, 890, 640)},
        {"a,20,1000,800", true, QRect(100, 20, 900, 780)}, // a part that is no number takes its default
        {",,,", true, QRect(100, 100, 890, 640)},
        {"-50,-20,850,600", true, QRect(-50, -20, 900, 620)},
        {"10,20,30", false, {}},
        {"1,2,3,4,5", false, {}},
        {"", false, {}},
        {"500,500,100,100", false, {}},             // negative size
        {"-2147483648,0,2147483647,10", false, {}}, // width beyond int
        {"0,0,0,0", false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // An empty optional means the saved text is ignored and the window keeps its designed
        // geometry.
        const std::optional<QRect> r = parseBoundsRect(QString::fromLatin1(c.text));
        ASSERT_EQ(r.has_value(), c.used);
        if (c.used) {
            EXPECT_EQ(*r, c.rect);
        }
    }
    // Right and bottom are exclusive edges; the text reads back as written.
    EXPECT_EQ(formatBoundsRect(QRect(100, 20, 900, 780)), "100,20,1000,800");
    // A negative origin, as a window frame reaching past the screen's left and top, survives the
    // round trip unchanged.
    EXPECT_EQ(parseBoundsRect(formatBoundsRect(QRect(-8, -31, 1936, 1056))), QRect(-8, -31, 1936, 1056));
}

TEST(Geometry, StandardViewIsCentred)
{
    EXPECT_EQ(standardViewRect(QSize(1920, 1080)), QRect(515, 220, 890, 640));
    // (1281 - 890) / 2 = 195.5 and (801 - 640) / 2 = 80.5 both truncate, giving 195 and 80.
    EXPECT_EQ(standardViewRect(QSize(1281, 801)), QRect(195, 80, 890, 640));
    // (800 - 890) / 2 = -45 and (600 - 640) / 2 = -20: a window larger than the screen gets a
    // negative origin.
    EXPECT_EQ(standardViewRect(QSize(800, 600)), QRect(-45, -20, 890, 640)) << "halvings truncate toward zero";
}

TEST_F(Lifecycle, CloseWithoutTraySettingSavesAndEndsWithCodeZero)
{
    Profile p;
    p.set("settings", "systray", "0");
    Window w(p.env);
    w.form.show();
    // Saved as "210,120,1110,720", since the right edge is 210 + 900 and the bottom is 120 + 600.
    w.form.setGeometry(210, 120, 900, 600);
    w.form.tr_vol->setValue(73);
    addRow(w.form, "9617a958-0601-11e8-ae97-52543be04c81",
           {"Radio Eins", "DE", "pop,rock", "MP3", "128", "http://127.0.0.1/eins", "http://127.0.0.1/eins.png"})
        ->setSelected(true);
    // The log file must show this line with a two-space prefix and a CRLF ending, as checked
    // below.
    w.form.Log("Ready");

    // close() returns false because the shutdown replaces the close with a process end. Here that
    // end only records code 0.
    EXPECT_FALSE(w.form.close()) << "the window's own close never runs";
    EXPECT_EQ(w.exitCodes, QList<int>{0});
    EXPECT_TRUE(w.form.FShuttingDown);
    EXPECT_FALSE(w.form.TimerMeta->isActive());
    EXPECT_FALSE(w.form.TimerLazyIcons->isActive());
    EXPECT_FALSE(w.form.ApplyFaviconsTimer->isActive());

    EXPECT_EQ(p.get("lastdatas", "lastuuid"), "9617a958-0601-11e8-ae97-52543be04c81");
    EXPECT_EQ(p.get("lastdatas", "station"), "Radio Eins");
    EXPECT_EQ(p.get("lastdatas", "ctry"), "DE");
    EXPECT_EQ(p.get("lastdatas", "genre"), "pop,rock");
    EXPECT_EQ(p.get("lastdatas", "codec"), "MP3");
    EXPECT_EQ(p.get("lastdatas", "bitrate"), "128");
    EXPECT_EQ(p.get("lastdatas", "url"), "http://127.0.0.1/eins");
    EXPECT_EQ(p.get("lastdatas", "favicon"), "http://127.0.0.1/eins.png");
    EXPECT_EQ(p.get("settings", "volume"), "73");
    // The saved ctrycode is the combo box's index, not a country code.
    EXPECT_EQ(p.get("settings", "ctrycode"), QString::number(w.form.ComboBox1->currentIndex()));
    EXPECT_EQ(p.get("settings", "boundsrect"), "210,120,1110,720");
    EXPECT_EQ(p.get("settings", "windowstate"), "0");
    QFile log(p.env.configDir + "log.txt");
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("  Ready\r\n"));

    // A close request that arrives while (or after) the shutdown runs does nothing more.
    w.form.close();
    w.form.Beenden1Click();
    EXPECT_EQ(w.exitCodes.size(), 1);
}

// Without a usable selection the lastdatas section and the volume are left unwritten. The country
// index, bounds and window state are still saved.
TEST_F(Lifecycle, NoSelectedRowWritesNeitherLastStationNorVolume)
{
    Profile p;
    Window w(p.env);
    w.form.show();
    w.form.tr_vol->setValue(12);
    addRow(w.form, "9617a958-0601-11e8-ae97-52543be04c81", {"Radio Eins", "DE"}); // not selected
    QTreeWidgetItem *noUuid = addRow(w.form, "", {"Ohne UUID"});
    noUuid->setSelected(true); // a selected row without a UUID counts as none
    w.form.Beenden1Click();
    EXPECT_EQ(w.exitCodes, QList<int>{0});
    for (const char *key : {"lastuuid", "station", "ctry", "genre", "codec", "bitrate", "url", "favicon"})
        EXPECT_EQ(p.get("lastdatas", key), "<missing>") << key;
    EXPECT_EQ(p.get("settings", "volume"), "<missing>");
    EXPECT_NE(p.get("settings", "ctrycode"), "<missing>");
    EXPECT_NE(p.get("settings", "boundsrect"), "<missing>");
    EXPECT_NE(p.get("settings", "windowstate"), "<missing>");
}

// A row with three texts saves ctry and genre. The keys for columns it lacks stay unwritten, not
// written empty.
TEST_F(Lifecycle, RowWithFewerSubItemsWritesOnlyThose)
{
    Profile p;
    Window w(p.env);
    w.form.show();
    addRow(w.form, "abc", {"Kurz", "AT", "jazz"})->setSelected(true);
    w.form.mi_exitClick();
    EXPECT_EQ(w.exitCodes, QList<int>{0});
    EXPECT_EQ(p.get("lastdatas", "ctry"), "AT");
    EXPECT_EQ(p.get("lastdatas", "genre"), "jazz");
    for (const char *key : {"codec", "bitrate", "url", "favicon"})
        EXPECT_EQ(p.get("lastdatas", key), "<missing>") << key;
}

// With the tray setting, closing only hides the window behind the tray icon and shows a balloon.
// The later tray-menu exit still ends the program with code 0.
TEST_F(Lifecycle, TraySettingHidesOnCloseAndTrayClickBringsItBack)
{
    Profile p;
    p.set("settings", "systray", "1");
    Window w(p.env);
    w.form.show();
    ASSERT_FALSE(w.form.FReallyClose);

    EXPECT_FALSE(w.form.close());
    EXPECT_TRUE(w.exitCodes.isEmpty());
    EXPECT_FALSE(w.form.isVisible());
    EXPECT_TRUE(w.form.TrayIcon1->isVisible());
    EXPECT_EQ(w.form.FLastBalloon, "Programm läuft im Hintergrund weiter");
    EXPECT_FALSE(w.form.FShuttingDown);

    // Cleared first, so the check after the click proves that TrayIcon1Click itself sets the flag.
    w.form.FFromSystray = false;
    w.form.TrayIcon1Click();
    EXPECT_TRUE(w.form.isVisible());
    EXPECT_EQ(w.form.windowState(), Qt::WindowNoState);
    EXPECT_TRUE(w.form.FFromSystray) << "coming back must not start a search";
    EXPECT_FALSE(w.form.TrayIcon1->isVisible());

    // "Programm beenden" in the tray menu ends the program even with the tray setting on.
    w.form.close();
    w.form.mi_showClick();
    EXPECT_TRUE(w.form.isVisible());
    w.form.mi_exitClick();
    EXPECT_EQ(w.exitCodes, QList<int>{0});
}

TEST_F(Lifecycle, MinimisingAlwaysGoesToTrayWithoutBalloon)
{
    Profile p;
    p.set("settings", "systray", "0");
    Window w(p.env);
    w.form.show();
    // The minimise arrives as a state-change event, so events are processed before the window's
    // visibility is checked.
    w.form.showMinimized();
    QApplication::processEvents();
    EXPECT_FALSE(w.form.isVisible());
    EXPECT_TRUE(w.form.TrayIcon1->isVisible());
    EXPECT_TRUE(w.form.FLastBalloon.isEmpty());
    EXPECT_TRUE(w.exitCodes.isEmpty());
}

// Sending the window to the tray from the menu saves the playing station's UUID at once, before
// any shutdown.
TEST_F(Lifecycle, TaskbarSymbolRemembersStationAndGoesToTray)
{
    Profile p;
    Window w(p.env);
    w.form.show();
    w.form.playback().setCurrentStationUUID("5f6e0a7c-1111-2222-3333-444455556666");
    w.form.AlsTaskleistenSymbol1Click();
    EXPECT_EQ(p.get("lastdatas", "lastuuid"), "5f6e0a7c-1111-2222-3333-444455556666");
    EXPECT_FALSE(w.form.isVisible());
    EXPECT_TRUE(w.form.TrayIcon1->isVisible());
    EXPECT_EQ(w.form.FLastBalloon, "Programm läuft im Hintergrund weiter");
}

// With the tray setting on but no tray host, close minimises instead of hiding, so the task bar
// entry stays.
TEST_F(Lifecycle, WithoutTrayHostTheWindowStaysReachable)
{
    Profile p;
    p.set("settings", "systray", "1");
    Window w(p.env, /*tray=*/false);
    w.form.show();
    w.form.close();
    QApplication::processEvents();
    EXPECT_TRUE(w.exitCodes.isEmpty());
    EXPECT_TRUE(w.form.isVisible()) << "hidden without a tray icon, nothing could bring it back";
    EXPECT_TRUE(w.form.isMinimized());
    EXPECT_FALSE(w.form.TrayIcon1->isVisible());
    // Minimising by hand leaves it in the task bar as well.
    w.form.showNormal();
    w.form.showMinimized();
    QApplication::processEvents();
    EXPECT_TRUE(w.form.isVisible());
}

TEST_F(Lifecycle, SavedGeometryIsRestored)
{
    struct Case
    {
        const char *boundsrect;
        const char *windowstate;
        // The cases say nothing of windowstate "0": only "2" maximises, and "1" or unreadable text
        // restore the window normally.
        QRect normal; // empty: the designed size stays
        bool maximised;
    } cases[] = {
        {"a,20,1000,800", "0", QRect(100, 20, 900, 780), false},
        {"10,20,30", "0", QRect(), false},
        {"300,200,1300,900", "2", QRect(300, 200, 1000, 700), true},
        {"300,200,1300,900", "1", QRect(300, 200, 1000, 700), false}, // saved minimised comes back normal
        {"300,200,1300,900", "x", QRect(300, 200, 1000, 700), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.boundsrect) + " / " + c.windowstate);
        // Each case gets a fresh profile and window, so no case reads settings another case saved.
        Profile p;
        p.set("settings", "boundsrect", c.boundsrect);
        p.set("settings", "windowstate", c.windowstate);
        p.set("settings", "volume", "33");
        Window w(p.env);
        // The volume is applied while the window is built, before it is first shown.
        EXPECT_EQ(w.form.tr_vol->value(), 33);
        w.form.show();
        QApplication::processEvents();
        EXPECT_EQ(w.form.isMaximized(), c.maximised);
        if (c.normal.isEmpty()) {
            EXPECT_EQ(w.form.size(), QSize(885, 494)) << "the designed size, widened to the minimum";
        } else {
            EXPECT_EQ(w.form.GetRestoreRect(), c.normal);
        }
    }
}

TEST_F(Lifecycle, MaximisedWindowSavesItsRestoreRectangle)
{
    Profile p;
    {
        Window w(p.env);
        w.form.show();
        w.form.setGeometry(150, 90, 1000, 700);
        QApplication::processEvents();
        w.form.showMaximized();
        QApplication::processEvents();
        ASSERT_TRUE(w.form.isMaximized());
        w.form.Beenden1Click();
    }
    // The unmaximised rectangle is saved, not the maximised one: 150 + 1000 = 1150 and 90 + 700 =
    // 790.
    EXPECT_EQ(p.get("settings", "boundsrect"), "150,90,1150,790");
    EXPECT_EQ(p.get("settings", "windowstate"), "2");
    Window again(p.env);
    again.form.show();
    QApplication::processEvents();
    EXPECT_TRUE(again.form.isMaximized());
    again.form.showNormal();
    QApplication::processEvents();
    EXPECT_EQ(again.form.geometry(), QRect(150, 90, 1000, 700));
}

TEST_F(Lifecycle, StandardViewOnFullHdScreen)
{
    Profile p;
    Window w(p.env);
    w.form.show();
    w.form.showMaximized();
    QApplication::processEvents();
    // The standard view first leaves the maximised state, then centres 890 x 640 on the 1920 x
    // 1080 screen.
    w.form.Standardansicht1Click();
    QApplication::processEvents();
    EXPECT_FALSE(w.form.isMaximized());
    EXPECT_EQ(w.form.geometry(), QRect(515, 220, 890, 640));
}

TEST_F(Lifecycle, ResizeResetsColumnWidthsAndGivesTitlePanelTheRest)
{
    Profile p;
    p.set("settings", "boundsrect", "100,100,1100,800");
    Window w(p.env);
    ensureColumns(w.form);
    w.form.show();
    QApplication::processEvents();
    // Already at the first showing, before any resize by the user.
    EXPECT_EQ(w.form.statusPanel(2)->width(),
              1000 - 10 - 150 - 200 - 3 * (w.form.statusPanel(1)->x() - w.form.statusPanel(0)->width()));
    // The resize below must undo this widened column and restore every designed width.
    w.form.lv_List->setColumnWidth(1, 200); // as if dragged in the header
    w.form.resize(1200, 700);
    QApplication::processEvents();
    const int expected[6] = {364, 46, 325, 65, 75, 1300};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(w.form.lv_List->columnWidth(i), expected[i]) << i;
    QWidget *bar = w.form.sBar;
    const int right = w.form.statusPanel(3)->geometry().right();
    EXPECT_LE(right, bar->width()) << "panel 3 fits";
    // Panel 2 absorbs all spare width, so panel 3's right edge ends within 2 pixels of the bar's
    // width.
    EXPECT_GE(right, bar->width() - 2) << "no space left over";
    EXPECT_EQ(w.form.statusPanel(0)->width(), 10);
    EXPECT_EQ(w.form.statusPanel(1)->width(), 150);
    EXPECT_EQ(w.form.statusPanel(3)->width(), 200);
    // The progress bar lies over panel 2, inset by 2 pixels.
    const QRect p2 = w.form.statusPanel(2)->geometry();
    // The icon progress bar sits inside panel 2, 2 pixels in from each side and from the bar's top
    // and bottom.
    EXPECT_EQ(w.form.pbIcons->geometry(), QRect(p2.x() + 2, 2, p2.width() - 4, bar->height() - 4));
}

} // namespace
