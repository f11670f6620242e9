// The main window as created: caption, menus, status panels, initial control
// states, the splash texts in their order, the folders of a fresh profile,
// and the audio start against a real PulseAudio server and without one.

#include "splash/splash.h"
#include "audio/bass.h"
#include "mainwindow/form1.h"
#include "common/guard.h"
#include "settings/globals.h"
#include "support/qt_app.h"
#include "support/test_profile.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTimeEdit>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

// One temporary directory per form serves as a fresh profile, and it is removed when the Profile
// goes out of scope; each test declares the Profile before the form, so the form is destroyed
// first.
struct Profile
{
    QTemporaryDir dir;
    AppEnvironment env;
    Profile()
    {
        setTestProfile(env, dir.path());
        // The form is pointed at the PulseAudio server of the test run; when PULSE_SERVER is unset
        // this is an empty string.
        env.pulseServer = qEnvironmentVariable("PULSE_SERVER");
    }
};

class MainWindow : public ::testing::Test
{
protected:
    // Errors are collected instead of shown, and each splash text is recorded in the order it
    // appears, so tests can compare whole sequences.
    void SetUp() override
    {
        testApp();
        setErrorPresenter([this](QWidget *, const QString &m) { errors << m; });
        Tfrm_splash::infoObserver() = [this](const QString &s) { splashTexts << s; };
    }
    // Both hooks capture this fixture, so they are cleared before it is destroyed; BASS_Free
    // releases the audio library, so the next test's form initialises it again.
    void TearDown() override
    {
        setErrorPresenter({});
        Tfrm_splash::infoObserver() = {};
        CloseSplash();
        BASS_Free();
    }
    QStringList errors;
    QStringList splashTexts;
};

// Separators become "-", so a whole menu compares as one list, e.g. {"Standardansicht", "Als
// Taskleisten-Symbol"}.
QStringList actionTexts(QMenu *m)
{
    QStringList t;
    for (QAction *a : m->actions())
        t << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return t;
}

TEST_F(MainWindow, LayoutAfterCreation)
{
    Profile p;
    TForm1 form(p.env);

    EXPECT_EQ(form.windowTitle(), "Q_Tavora 2.4.1");
    EXPECT_EQ(form.minimumSize(), QSize(885, 430));

    QStringList menus;
    for (QAction *a : form.menuBar()->actions())
        menus << a->text();
    EXPECT_EQ(menus, QStringList({"Daten", "Bearbeiten", "Ansicht"}));
    EXPECT_EQ(actionTexts(form.menDaten), QStringList({"zum Aufnahmeverzeichnis", "-", "Favoriten exportieren...",
                                                       "Favoriten importieren...", "-", "Beenden"}));
    EXPECT_EQ(actionTexts(form.menBearbeiten), QStringList({"Einstellungen", "Favoriten verwalten", "-",
                                                            "Sender-Logos aktualisieren", "IconCache löschen"}));
    EXPECT_EQ(actionTexts(form.menAnsicht), QStringList({"Standardansicht", "Als Taskleisten-Symbol"}));
    EXPECT_EQ(actionTexts(form.pm_tray), QStringList({"show", "Programm beenden"}));

    // Panels 0 to 3 of the status bar, left to right.
    const int widths[4] = {10, 150, 600, 200};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(form.statusPanel(i)->width(), widths[i]) << i;
    EXPECT_EQ(form.panelText(1), "Qualität:");
    EXPECT_EQ(form.panelText(2), "Titel");
    EXPECT_EQ(form.sBar->height(), 28);
    EXPECT_EQ(form.pbHeader->height(), 28);
    EXPECT_EQ(form.pnl_bottom->height(), 178);
    // isVisibleTo checks visibility relative to the form, so it works although the form is never
    // shown here.
    EXPECT_FALSE(form.pbIcons->isVisibleTo(&form));
    EXPECT_EQ(form.pbIcons->parentWidget(), form.sBar);

    EXPECT_EQ(form.btnSearch->text(), "Suchen");
    EXPECT_TRUE(form.btnSearch->isEnabled());
    EXPECT_EQ(form.btn_LineIndex->text(), "zum akt. Sender");
    EXPECT_EQ(form.btn_favorite->text(), "Favorite");
    EXPECT_FALSE(form.btn_favorite->isEnabled());
    for (QToolButton *b : {form.SpeedButton1, form.SpeedButton2, form.SpeedButton3})
        EXPECT_EQ(b->text(), "X");
    EXPECT_EQ(form.ed_Country->width(), 47);
    EXPECT_EQ(form.ComboBox1->width(), 206);
    EXPECT_EQ(form.lbl_StationName->size(), QSize(385, 26));
    EXPECT_TRUE(form.lbl_StationName->text().isEmpty());
    EXPECT_EQ(form.chk_RecordTimer->text(), "Record-Timer ");
    EXPECT_EQ(form.tp_start->displayFormat(), "HH:mm:ss");
    EXPECT_EQ(form.tp_stop->displayFormat(), "HH:mm:ss");
    ASSERT_EQ(form.ComboBox2->count(), 3);
    EXPECT_EQ(form.ComboBox2->itemText(0), "Herunterfahren");
    EXPECT_EQ(form.ComboBox2->itemText(1), "Standby Modus");
    EXPECT_EQ(form.ComboBox2->itemText(2), "Aufnahme beenden");
    EXPECT_EQ(form.ComboBox2->currentIndex(), 2);
    EXPECT_EQ(form.tr_vol->minimum(), 0);
    EXPECT_EQ(form.tr_vol->maximum(), 100);
    EXPECT_EQ(form.tr_vol->toolTip(), "Lautstärke");
    EXPECT_EQ(form.imgStationLogo->size(), QSize(168, 168));
    EXPECT_FALSE(form.Img1->isVisibleTo(&form));
    EXPECT_FALSE(form.img_267->isVisibleTo(&form));
    EXPECT_FALSE(form.btnAufnahme_red->isVisibleTo(&form));
    EXPECT_EQ(form.btnAufnahme_red->geometry(), form.btnAufnahme_black->geometry());
    EXPECT_FALSE(form.TrayIcon1->isVisible());

    EXPECT_EQ(form.TimerMeta->interval(), 1000);
    EXPECT_EQ(form.ApplyFaviconsTimer->interval(), 200);
    EXPECT_EQ(form.TimerLazyIcons->interval(), 2000);
    EXPECT_TRUE(form.TimerMeta->isActive());
    EXPECT_TRUE(form.ApplyFaviconsTimer->isActive());
    EXPECT_TRUE(form.TimerLazyIcons->isActive());

    // At least one icon must exist, because index 0 is read as the default station icon.
    ASSERT_GE(form.il_stations.count(), 1);
    EXPECT_EQ(form.il_stations.size(), QSize(24, 24));
    EXPECT_FALSE(form.il_stations.pixmap(0).isNull()) << "index 0 is the default station icon";

    // -1 means no column is being resized.
    EXPECT_EQ(form.stationList().resizingColumn(), -1);
    EXPECT_FALSE(form.FShuttingDown);
    EXPECT_FALSE(form.playback().replayStarted());
    EXPECT_FALSE(form.recorder().isRecording());
}

TEST_F(MainWindow, FreshProfileFoldersAndSplashTexts)
{
    // This scope destroys the first form before the second is created on the same profile.
    Profile p;
    {
        TForm1 form(p.env);
        EXPECT_TRUE(QDir(p.env.configDir).exists());
        EXPECT_TRUE(QDir(p.env.musicDir + "/q_tavora/records").exists());
        EXPECT_EQ(form.recorder().recordDirectory(), p.env.musicDir + "/q_tavora/records/");
        EXPECT_EQ(form.paths().iniPath, p.env.configDir);
        EXPECT_EQ(splashTexts, QStringList({"Einstellungen werden geladen...", "Oberfläche wird aufgebaut..."}));
        // The third splash text only comes after show and a pass of the event loop, so the two
        // texts above are all there is during construction.
        form.show();
        QApplication::processEvents();
        EXPECT_EQ(splashTexts.last(), "Liste wird aufgebaut...");
    }
    // With the last station to be replayed, the splash says so during creation.
    splashTexts.clear();
    // Closes the splash left over from the first form, so the second creation records its texts
    // from the start.
    CloseSplash();
    // With startlastsender set, "Letzter Sender wird vorbereitet..." comes between the two usual
    // texts.
    writeIniFileBool(p.env.configDir, "settings", "startlastsender", true);
    TForm1 again(p.env);
    EXPECT_EQ(splashTexts, QStringList({"Einstellungen werden geladen...", "Letzter Sender wird vorbereitet...",
                                        "Oberfläche wird aufgebaut..."}));
}

TEST_F(MainWindow, LogLinesReachLogTxt)
{
    Profile p;
    TForm1 form(p.env);
    // Each line is written with two leading spaces and a CRLF ending, and the file starts with a
    // UTF-8 byte order mark, as checked below.
    form.Log("Ready");
    form.SaveLogAndClose();
    // After SaveLogAndClose, further Log calls must not reach the file.
    form.Log("after close is ignored");
    QFile f(p.env.configDir + "log.txt");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    EXPECT_TRUE(bytes.contains("  Ready\r\n"));
    EXPECT_FALSE(bytes.contains("after close"));
}

TEST_F(MainWindow, AudioStartsWithPulseAndFailsCleanlyWithout)
{
    // Without a daemon the first block could not expect audio to work, so the test is skipped
    // rather than failed.
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
        GTEST_SKIP() << "needs the PulseAudio daemon that scripts/test.sh starts";
    {
        Profile p;
        TForm1 form(p.env);
        EXPECT_TRUE(form.playback().audioReady());
        EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
        // Freeing here, while the first form still exists, makes the second block initialise BASS
        // anew, so it really meets the missing server.
        BASS_Free();
    }
    {
        Profile p;
        // A socket path that does not exist makes BASS_Init fail, which must produce exactly one
        // reported error.
        p.env.pulseServer = QStringLiteral("unix:/nonexistent/pulse/native");
        TForm1 form(p.env);
        EXPECT_FALSE(form.playback().audioReady());
        ASSERT_EQ(errors.size(), 1);
        EXPECT_TRUE(errors[0].startsWith("BASS_Init failed, err=")) << errors[0].toStdString();
        // The creation went on: the later steps ran, the window works.
        EXPECT_TRUE(form.ApplyFaviconsTimer->isActive());
        EXPECT_EQ(form.windowTitle(), "Q_Tavora 2.4.1");
    }
}

} // namespace
