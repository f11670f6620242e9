// The settings dialog and its folder picker on Qt's offscreen platform with
// two screens side by side: folder texts, enabled states, OK and cancel from
// the main window's menu, the new close behaviour, and where the picker goes.

#include "audio/bass.h"
#include "mainwindow/form1.h"
#include "common/guard.h"
#include "settings/geometry.h"
#include "settings/globals.h"
#include "common/uSelectDirectoryEx.h"
#include "settings/u_settings.h"
#include "support/qt_app.h"
#include "support/test_profile.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <functional>

#include <memory>

#include <gtest/gtest.h>

namespace {

// The two screens of app()'s layout, side by side and sharing the top edge; the picker tests check
// frames and targets against these rects, so they must match the JSON below.
const QRect kScreen1(0, 0, 1920, 1080);
const QRect kScreen2(1920, 0, 1280, 1024);

// Returns the shared application, made on the first call with two offscreen screens at 96 dpi;
// every test calls it before it makes any widget.
QApplication &app()
{
    return testApp(R"({"screens":[{"name":"s1","x":0,"y":0,"width":1920,"height":1080,"logicalDpi":96},)"
                   R"({"name":"s2","x":1920,"y":0,"width":1280,"height":1024,"logicalDpi":96}]})");
}

// Runs step on the next modal window of type T once it is up (polls the
// event loop of the modal window that is about to start).
template <class T>
void whenModal(std::function<void(T *)> step)
{
    // The timer has no parent and deletes itself once it has found its window; until a visible
    // modal of type T comes up it keeps polling every 10 ms.
    auto *timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, step] {
        // Only a visible modal widget of type T counts; the timer is stopped before step runs, so
        // a step that spins the event loop cannot fire it a second time.
        if (auto *w = qobject_cast<T *>(QApplication::activeModalWidget()); w && w->isVisible()) {
            timer->stop();
            timer->deleteLater();
            step(w);
        }
    });
    timer->start();
}

TEST(SettingsDialog, FolderTextsAreTrimmedAndEndInSeparator)
{
    app();
    // Blank or whitespace-only input gives "/" for the recordings folder but empty text for the
    // Double Commander folder, and "/" alone also leaves the latter empty; tabs and newlines are
    // trimmed too, and the separator is added once.
    struct Case
    {
        const char *typed;
        const char *record;   // stored by SetRecordDir
        const char *totalCmd; // stored by SetTotCmdDir
    } cases[] = {
        {"", "/", ""},
        {"   ", "/", ""},
        {"/home/hans/Musik", "/home/hans/Musik/", "/home/hans/Musik/"},
        {" \t/opt/doublecmd/ \n", "/opt/doublecmd/", "/opt/doublecmd/"},
        {"/", "/", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        Tfrm_settings d;
        d.SetRecordDir(QString::fromUtf8(c.typed));
        d.SetTotCmdDir(QString::fromUtf8(c.typed));
        EXPECT_EQ(d.RecordDir(), c.record);
        EXPECT_EQ(d.ed_recordDir->text(), c.record);
        EXPECT_EQ(d.TotCmdDir(), c.totalCmd);
        EXPECT_EQ(d.ed_totalcmdDir->text(), c.totalCmd);
    }
}

TEST(SettingsDialog, DoubleCommanderFieldFollowsItsCheckBox)
{
    app();
    Tfrm_settings d;
    // A new dialog is 640×420 with the zero-sized ed_dummy, and the Double Commander field and its
    // button start disabled until the check box is set.
    EXPECT_EQ(d.size(), QSize(640, 420));
    EXPECT_EQ(d.ed_dummy->size(), QSize(0, 0));
    EXPECT_FALSE(d.ed_totalcmdDir->isEnabled());
    EXPECT_FALSE(d.btn_totalcmdDir->isEnabled());
    d.SetUseTotCmd(true);
    EXPECT_TRUE(d.ed_totalcmdDir->isEnabled());
    EXPECT_TRUE(d.btn_totalcmdDir->isEnabled());
    d.show();
    d.cb_usetotcmd->click();
    EXPECT_FALSE(d.cb_usetotcmd->isChecked());
    EXPECT_FALSE(d.ed_totalcmdDir->isEnabled());
    EXPECT_FALSE(d.btn_totalcmdDir->isEnabled());
    d.cb_usetotcmd->click();
    EXPECT_TRUE(d.ed_totalcmdDir->isEnabled());
    EXPECT_TRUE(d.btn_totalcmdDir->isEnabled());
}

TEST(FolderPicker, TargetOfEachMode)
{
    using M = TDialogPositionMode;
    // Spans x 2100–2700 and y 100–500, so its centre is (2400, 300); kScreen2's centre is (1920 +
    // 640, 512) = (2560, 512).
    const QRect owner(2100, 100, 600, 400); // on the second screen
    struct Case
    {
        const char *name;
        M mode;
        std::optional<QRect> owner;
        QPoint point;
        bool centre;
    } cases[] = {
        {"monitor of the owner", M::dpmMonitorCenter, owner, QPoint(2560, 512), true},
        {"monitor without owner", M::dpmMonitorCenter, std::nullopt, QPoint(960, 540), true},
        {"owner", M::dpmFormCenter, owner, QPoint(2400, 300), true},
        {"form without owner", M::dpmFormCenter, std::nullopt, QPoint(960, 540), true},
        {"fixed", M::dpmFixed, owner, QPoint(33, 44), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Arguments: mode, owner frame, the owner's screen, the fallback screen and the fixed
        // point; without an owner both centring modes fall back to kScreen1's centre (960, 540),
        // and dpmFixed returns the point without centring.
        const DialogTarget t = dialogTarget(c.mode, c.owner, kScreen2, kScreen1, QPoint(33, 44));
        EXPECT_EQ(t.point, c.point);
        EXPECT_EQ(t.centre, c.centre);
    }
    // 501 / 2 = 250 and 301 / 2 = 150 in integers, so 960 − 250 = 710 and 540 − 150 = 390.
    EXPECT_EQ(dialogTopLeft({QPoint(960, 540), true}, QSize(501, 301)), QPoint(710, 390)) << "halvings truncate";
    EXPECT_EQ(dialogTopLeft({QPoint(33, 44), false}, QSize(501, 301)), QPoint(33, 44));
}

TEST(FolderPicker, OpensOnTheOwnersMonitorAndReturnsThePickedFolder)
{
    app();
    QTemporaryDir tmp;
    const QString start = tmp.path() + "/start";
    const QString picked = tmp.path() + "/picked";
    QDir().mkpath(start);
    QDir().mkpath(picked);

    Tfrm_settings owner;
    // (2200, 200) lies on s2, so the picker must be centred on that screen, within one pixel on
    // each axis.
    owner.move(2200, 200); // on the second screen
    owner.show();
    QApplication::processEvents();

    QRect pickerFrame;
    QString caption;
    whenModal<QFileDialog>([&](QFileDialog *fd) {
        pickerFrame = fd->frameGeometry();
        caption = fd->windowTitle();
        fd->setDirectory(picked);
        static_cast<QDialog *>(fd)->accept(); // QFileDialog::accept takes the folder shown
    });
    QString dir = start;
    // whenModal is armed before this call because SelectDirectoryEx blocks in the dialog's modal
    // loop, and the timer fires inside that loop.
    EXPECT_TRUE(SelectDirectoryEx(&owner, "Aufnahmeverzeichnis", QString(), dir, sdNewFolder | sdNewUI));
    // Compared as canonical paths so that a temporary folder reached through a symbolic link still
    // matches.
    EXPECT_EQ(QDir(dir).canonicalPath(), QDir(picked).canonicalPath());
    EXPECT_EQ(caption, "Aufnahmeverzeichnis");
    EXPECT_TRUE(kScreen2.contains(pickerFrame));
    EXPECT_LE(std::abs(pickerFrame.center().x() - kScreen2.center().x()), 1);
    EXPECT_LE(std::abs(pickerFrame.center().y() - kScreen2.center().y()), 1);

    // Fixed corner; cancelling leaves the folder as it was.
    whenModal<QFileDialog>([&](QFileDialog *fd) {
        pickerFrame = fd->frameGeometry();
        fd->reject();
    });
    dir = start;
    // No owner and dpmFixed at (70, 80): the frame's top-left must land exactly there, and a
    // rejected dialog returns false and leaves dir untouched.
    EXPECT_FALSE(SelectDirectoryEx(nullptr, "x", QString(), dir, sdNewUI, TDialogPositionMode::dpmFixed, 70, 80));
    EXPECT_EQ(dir, start);
    EXPECT_EQ(pickerFrame.topLeft(), QPoint(70, 80));
}

TEST(FolderPicker, RecordingsButtonStoresThePickedFolder)
{
    app();
    QTemporaryDir tmp;
    Tfrm_settings d;
    d.SetRecordDir(tmp.path());
    d.show();
    whenModal<QFileDialog>([&](QFileDialog *fd) {
        fd->setDirectory(tmp.path());
        static_cast<QDialog *>(fd)->accept(); // QFileDialog::accept takes the folder shown
    });
    // The button runs the picker modally; the stored folder is the canonical path with one
    // trailing separator, and the line edit shows the same text.
    d.SpeedButton1->click();
    EXPECT_EQ(d.RecordDir(), QDir(tmp.path()).canonicalPath() + "/");
    EXPECT_EQ(d.ed_recordDir->text(), d.RecordDir());
}

// ---- through the main window's menu ------------------------------------------------

class SettingsFromMenu : public ::testing::Test
{
protected:
    void SetUp() override
    {
        app();
        // The main window needs the shared PulseAudio daemon; without a server the whole fixture
        // is skipped.
        if (sharedPulse()->server().isEmpty())
            GTEST_SKIP() << "no PulseAudio daemon: " << sharedPulse()->error().toStdString();
        // Collects every error message instead of showing it; TearDown requires the list to be
        // empty.
        setErrorPresenter([this](QWidget *, const QString &m) { errors << m; });
        setTestProfile(env, dir.path());
        env.pulseServer = sharedPulse()->server();
        form = std::make_unique<TForm1>(env);
        // The tray is reported as available so the systray setting can take effect, and exit
        // requests are recorded instead of ending the test process.
        form->FTrayAvailable = [] { return true; };
        form->FExitProcess = [this](int code) { exitCodes << code; };
        form->show();
    }
    void TearDown() override
    {
        // The window goes first, before BASS_Free and before the presenter is cleared, so errors
        // raised while it shuts down are still collected.
        form.reset();
        BASS_Free();
        setErrorPresenter({});
        EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
    }
    QString setting(const QString &section, const QString &key)
    {
        return ReadIniFileString(env.configDir, section, key, "<missing>");
    }
    QByteArray iniBytes()
    {
        QFile f(env.configDir + "q-tavora.ini");
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir dir;
    AppEnvironment env;
    std::unique_ptr<TForm1> form;
    QStringList errors;
    QList<int> exitCodes;
};

TEST_F(SettingsFromMenu, OkWritesAllFiveAndTheTraySettingHoldsAtOnce)
{
    const QString newRecords = dir.path() + "/neu/tief/records";
    // Before the dialog, closing the window really closes it.
    ASSERT_TRUE(form->FReallyClose);
    QPoint dialogCentre;
    // The step runs inside the modal loop that trigger() starts: the padded path tests trimming,
    // and each click toggles a check box from its default.
    whenModal<Tfrm_settings>([&](Tfrm_settings *d) {
        dialogCentre = d->frameGeometry().center();
        d->ed_recordDir->setText("  " + newRecords + "  ");
        d->cb_usetotcmd->click();
        d->ed_totalcmdDir->setText("/opt/doublecmd");
        d->cb_startSender->click();
        d->cb_systray->click();
        d->btn_OK->click();
    });
    // Returns only after the dialog has closed, so the settings can be read right after.
    form->men_settings->trigger();

    // The stored folder gets a trailing separator, and the recorder sees the same text at once.
    EXPECT_EQ(setting("directories", "recorddirectory"), newRecords + "/");
    EXPECT_TRUE(QDir(newRecords).exists()) << "OK creates the folder with its parents";
    EXPECT_EQ(setting("directories", "totcmddir"), "/opt/doublecmd/");
    EXPECT_EQ(setting("settings", "usetotcmd"), "1");
    EXPECT_EQ(setting("settings", "startlastsender"), "1");
    EXPECT_EQ(setting("settings", "systray"), "1");
    EXPECT_EQ(form->recorder().recordDirectory(), newRecords + "/");
    EXPECT_EQ(form->recorder().totalCmdDir(), "/opt/doublecmd/");
    // The dialog is centred over the main window, within a Manhattan distance of two pixels.
    EXPECT_LE((dialogCentre - form->frameGeometry().center()).manhattanLength(), 2) << "centred over the window";

    // The next close hides the window in the tray, without a restart.
    form->close();
    EXPECT_TRUE(exitCodes.isEmpty());
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(form->TrayIcon1->isVisible());
}

TEST_F(SettingsFromMenu, EmptiedFoldersAndCancel)
{
    // Emptied fields: the recordings folder becomes a single separator, the
    // Double Commander folder empty text.
    whenModal<Tfrm_settings>([&](Tfrm_settings *d) {
        d->ed_recordDir->clear();
        d->ed_totalcmdDir->clear();
        d->btn_OK->click();
    });
    form->men_settings->trigger();
    // An empty recordings field is stored as "/", while the Double Commander field stays empty.
    EXPECT_EQ(setting("directories", "recorddirectory"), "/");
    EXPECT_EQ(setting("directories", "totcmddir"), "");

    // Cancel after changing every field: the file stays byte for byte, the
    // close behaviour stays.
    const QByteArray before = iniBytes();
    const bool reallyClose = form->FReallyClose;
    whenModal<Tfrm_settings>([&](Tfrm_settings *d) {
        d->ed_recordDir->setText("/tmp/anders");
        d->cb_usetotcmd->click();
        d->ed_totalcmdDir->setText("/opt/x");
        d->cb_startSender->click();
        d->cb_systray->click();
        d->btn_cancel->click();
    });
    form->men_settings->trigger();
    EXPECT_EQ(iniBytes(), before);
    EXPECT_EQ(form->FReallyClose, reallyClose);
    // The recorder keeps the "/" stored by the first part of this test.
    EXPECT_EQ(form->recorder().recordDirectory(), "/");

    // The close box cancels too.
    whenModal<Tfrm_settings>([&](Tfrm_settings *d) {
        d->cb_systray->click();
        // Closing the dialog by its close box acts like Cancel: nothing is written.
        d->close();
    });
    form->men_settings->trigger();
    EXPECT_EQ(iniBytes(), before);
}

} // namespace
