// The recorder in the main window with the real lame: the MP3 it writes,
// the refusals, an encoder that dies, the record buttons and their place,
// the record timer's pickers and refusals, and the command that opens the
// recordings folder.

#include "player/power_manager.h"
#include "settings/globals.h"
#include "support/playback_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QSlider>
#include <QStandardPaths>
#include <QTimeEdit>
#include <QToolButton>
#include <QTreeWidget>

#include <csignal>
#include <cstdio>
#include <string>
#include <sys/types.h>

using namespace playback_test;

namespace {

class RecorderWindow : public PlaybackWindowTest
{
protected:
    void SetUp() override
    {
        PlaybackWindowTest::SetUp();
        if (IsSkipped())
            return;
        if (QStandardPaths::findExecutable(QStringLiteral("lame")).isEmpty())
            GTEST_SKIP() << "lame is not installed";
        m_path = qgetenv("PATH");
    }
    void TearDown() override
    {
        qputenv("PATH", m_path);
        PlaybackWindowTest::TearDown();
    }

    // A playing tone station with a title; the title has reached the window.
    void play(TForm1 &form, IcyServer &icy, const QString &name = QStringLiteral("Test Radio"))
    {
        openRow(form, addRow(form, name, QStringLiteral("MP3"), QStringLiteral("128"), icy.url(), QStringLiteral("u")));
        ASSERT_NE(form.playback().sourceStream(), 0u) << form.panelText(2).toStdString();
        ASSERT_TRUE(waitUntil([&] { return !form.GetStreamTitle().isEmpty(); }, 5000));
    }

    static QStringList mp3Files(const QString &dir)
    {
        return QDir(dir).entryList({QStringLiteral("*.mp3")}, QDir::Files, QDir::Name);
    }

    static bool recordingShown(TForm1 &form)
    {
        EXPECT_NE(form.btnAufnahme_red->isVisibleTo(&form), form.btnAufnahme_black->isVisibleTo(&form));
        return form.btnAufnahme_red->isVisibleTo(&form);
    }

    // Checks a finished recording: it decodes, lasts `seconds` within 10 %,
    // holds the tone and is a 320 kbit/s MP3.
    static void expectCompleteMp3(const QString &file, double seconds)
    {
        SCOPED_TRACE(file.toStdString());
        PcmTrack t;
        QString err;
        ASSERT_TRUE(decodeWithFfmpeg(file, t, &err)) << err.toStdString();
        EXPECT_NEAR(t.seconds(), seconds, seconds * 0.1);
        const std::size_t mid = t.left.size() / 2;
        EXPECT_NEAR(toneFrequency(t.left, mid - 11025, 22050, t.rate), 440.0, 5.0);
        QProcess probe;
        probe.start(QStringLiteral("ffprobe"),
                    {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                     QStringLiteral("a:0"), QStringLiteral("-show_entries"),
                     QStringLiteral("stream=codec_name,bit_rate"), QStringLiteral("-of"),
                     QStringLiteral("default=nw=1:nk=1"), file});
        ASSERT_TRUE(probe.waitForFinished(30000));
        EXPECT_EQ(QString::fromUtf8(probe.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts),
                  QStringList({QStringLiteral("mp3"), QStringLiteral("320000")}));
    }

    // Process ids of our child processes running the given program.
    static QList<pid_t> children(const QString &comm)
    {
        QList<pid_t> pids;
        QDirIterator tasks(QStringLiteral("/proc/self/task"), QDir::Dirs | QDir::NoDotAndDotDot);
        while (tasks.hasNext()) {
            QFile f(tasks.next() + QStringLiteral("/children"));
            if (!f.open(QIODevice::ReadOnly))
                continue;
            for (const QByteArray &p : f.readAll().split(' ')) {
                QFile c(QStringLiteral("/proc/%1/comm").arg(QString::fromLatin1(p.trimmed())));
                if (!p.trimmed().isEmpty() && c.open(QIODevice::ReadOnly) && c.readAll().trimmed() == comm.toUtf8())
                    pids << pid_t(p.trimmed().toInt());
            }
        }
        return pids;
    }

    QByteArray m_path;
};

} // namespace

TEST_F(RecorderWindow, RecordingIsACompleteMp3NamedAfterStationTitleAndTime)
{
    IcyServer icy(toneStation({"StreamTitle='Artist - Song';StreamUrl='';"}));
    auto form = makeForm();
    play(*form, icy, QStringLiteral("AC/DC Radio: Live"));
    const QString folder = form->recorder().recordDirectory();
    EXPECT_EQ(folder, env.musicDir + QStringLiteral("/q_tavora/records/"));

    // A null sink that ran ahead asks for no samples for a while, which
    // would shorten the recording; its clock is set back first.
    ASSERT_TRUE(pulse().resetSinkClock());
    form->btnAufnahme_blackClick();
    ASSERT_NE(form->recorder().recHandle(), 0u) << form->panelText(2).toStdString();
    EXPECT_TRUE(form->recorder().isRecording());
    EXPECT_TRUE(form->recorder().recordingActive());
    EXPECT_TRUE(recordingShown(*form));
    // A second start while recording is ignored.
    const quint32 handle = form->recorder().recHandle();
    form->btnAufnahme_blackClick();
    EXPECT_EQ(form->recorder().recHandle(), handle);
    spin(4000);
    EXPECT_TRUE(recordingShown(*form)); // the ticks keep the red button
    // Stop while recording ends only the recording.
    form->spdbtn_stopClick();
    EXPECT_EQ(form->recorder().recHandle(), 0u);
    EXPECT_FALSE(form->recorder().isRecording());
    EXPECT_FALSE(form->recorder().recordingActive());
    EXPECT_FALSE(recordingShown(*form));
    EXPECT_NE(form->playback().sourceStream(), 0u);

    const QStringList files = mp3Files(folder);
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(QRegularExpression(
                    QStringLiteral(R"(^AC_DC Radio_ Live  - Artist - Song - \d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.mp3$)"))
                    .match(files[0])
                    .hasMatch())
        << files[0].toStdString();
    expectCompleteMp3(folder + files[0], 4.0);

    // A recording that runs at exit is finished by FreeAudio.
    QThread::sleep(1); // a new time stamp, so a new file
    ASSERT_TRUE(pulse().resetSinkClock());
    form->Aufnahme_starten();
    ASSERT_NE(form->recorder().recHandle(), 0u);
    spin(3000);
    form->FreeAudio();
    EXPECT_EQ(form->recorder().recHandle(), 0u);
    EXPECT_TRUE(form->recorder().isRecording()); // FreeAudio leaves the flags alone
    const QStringList after = mp3Files(folder);
    ASSERT_EQ(after.size(), 2);
    expectCompleteMp3(folder + after[1], 3.0);

    const QString log = logText(*form);
    EXPECT_TRUE(log.contains(QStringLiteral("Aufnahme gestartet: ") + folder + files[0]));
    EXPECT_TRUE(log.contains(QStringLiteral("Aufnahme gestoppt.")));
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

TEST_F(RecorderWindow, RefusalsLeaveTheRecorderIdle)
{
    IcyServer icy(toneStation({"StreamTitle='T';"}));
    IcyServer::Options ending = toneStation({"StreamTitle='E';"});
    ending.closeAfterBytes = 70000;
    IcyServer closing(ending);
    auto form = makeForm();

    QTemporaryDir noLame; // a PATH without lame
    const QString brokenLame = env.appDir + QStringLiteral("lame");

    struct Case
    {
        const char *what;
        std::function<void()> setUp;
        QString text;
    };
    const Case cases[] = {
        {"no station", [] {}, QStringLiteral("Keine Aufnahme möglich: kein aktiver Stream.")},
        {"mixer paused",
         [&] {
             play(*form, icy);
             ASSERT_TRUE(waitUntil(
                 [&] { return BASS_ChannelIsActive(form->playback().mixerStream()) == BASS_ACTIVE_PLAYING; }));
             form->spdbtn_pauseClick();
             ASSERT_EQ(BASS_ChannelIsActive(form->playback().mixerStream()), BASS_ACTIVE_PAUSED);
         },
         QStringLiteral("Keine Aufnahme möglich: Mixer läuft nicht.")},
        {"lame missing",
         [&] {
             play(*form, icy);
             qputenv("PATH", noLame.path().toUtf8());
         },
         QStringLiteral("Keine Aufnahme möglich: lame.exe nicht gefunden.")},
        {"recordings folder cannot be written",
         [&] {
             play(*form, icy);
             QFile blocker(profile.filePath(QStringLiteral("blocker")));
             ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
             form->recorder().setRecordDirectory(blocker.fileName() + QStringLiteral("/records/"));
         },
         QStringLiteral("Keine Aufnahme möglich: Aufnahmeverzeichnis nicht beschreibbar.")},
        {"lame cannot be started",
         [&] {
             play(*form, icy);
             QFile f(brokenLame);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write("#!/nonexistent/interpreter\n");
             f.close();
             f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
         },
         QStringLiteral("Aufnahme konnte nicht gestartet werden.")},
        // Last: the mixer's source ran dry here.
        {"station ended",
         [&] {
             // Not reconnected: the end of its connection ends the station.
             BASS_SetConfig(BASS_CONFIG_NET_RECONNECT, 0);
             play(*form, closing);
             BASS_SetConfig(BASS_CONFIG_NET_RECONNECT, 300000);
             ASSERT_TRUE(waitUntil(
                 [&] { return BASS_ChannelIsActive(form->playback().sourceStream()) == BASS_ACTIVE_STOPPED; }, 15000));
         },
         QStringLiteral("Keine Aufnahme möglich: Stream ist gestoppt.")},
    };
    const QString folder = form->recorder().recordDirectory();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.setUp();
        form->Aufnahme_starten();
        EXPECT_EQ(form->panelText(2), c.text);
        EXPECT_EQ(form->recorder().recHandle(), 0u);
        EXPECT_FALSE(form->recorder().isRecording());
        EXPECT_FALSE(form->recorder().recordingActive());
        EXPECT_FALSE(recordingShown(*form));
        // Reset for the next case.
        form->spdbtn_stopClick();
        form->recorder().setRecordDirectory(folder);
        qputenv("PATH", m_path);
        QFile::remove(brokenLame);
    }
    // The folder is made even when the start is refused; no file is left.
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_TRUE(mp3Files(folder).isEmpty());
    form->FreeAudio();
    EXPECT_TRUE(logText(*form).contains(QStringLiteral("BASS_Encode_Start fehlgeschlagen. Fehler=")));
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

TEST_F(RecorderWindow, KilledEncoderEndsTheRecording)
{
    IcyServer icy(toneStation({"StreamTitle='Killed';"}));
    auto form = makeForm();
    play(*form, icy);
    form->Aufnahme_starten();
    ASSERT_NE(form->recorder().recHandle(), 0u);
    QList<pid_t> lame;
    ASSERT_TRUE(waitUntil(
        [&] {
            lame = children(QStringLiteral("lame"));
            return lame.size() == 1;
        },
        5000));
    spin(1000);
    ::kill(lame.first(), SIGKILL);
    EXPECT_TRUE(waitUntil([&] { return form->recorder().recHandle() == 0; }, 3000));
    EXPECT_FALSE(form->recorder().isRecording());
    EXPECT_FALSE(recordingShown(*form));
    EXPECT_EQ(form->panelText(2), "Aufnahme abgebrochen."); // for one tick, then the title again
    EXPECT_TRUE(waitUntil([&] { return form->panelText(2) == "Killed"; }, 3000));
    // Playback goes on, and a new recording can start.
    EXPECT_NE(form->playback().sourceStream(), 0u);
    EXPECT_NE(BASS_ChannelIsActive(form->playback().mixerStream()), BASS_ACTIVE_STOPPED);
    QThread::sleep(1);
    form->Aufnahme_starten();
    EXPECT_NE(form->recorder().recHandle(), 0u);
    form->StopRecording();
    form->FreeAudio();
    EXPECT_TRUE(logText(*form).contains(QStringLiteral("Aufnahme abgebrochen")));
}

TEST_F(RecorderWindow, OpenRecordingsFolderUsesDoubleCommanderOnlyWhenSetUpAndPresent)
{
    // Stand-ins for xdg-open and doublecmd that write down how they were started.
    QTemporaryDir bin, dc;
    const QString calls = bin.filePath(QStringLiteral("calls.txt"));
    auto script = [&](const QString &file, const QString &name) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("#!/bin/sh\necho \"%1 $*\" >> \"%2\"\n").arg(name, calls).toUtf8());
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    };
    script(bin.filePath(QStringLiteral("xdg-open")), QStringLiteral("xdg-open"));
    qputenv("PATH", (bin.path() + u':' + QString::fromUtf8(m_path)).toUtf8());
    auto form = makeForm();
    const QString rec = form->recorder().recordDirectory();
    auto lastCall = [&]() -> QString {
        waitUntil([&] { return QFileInfo(calls).size() > 0; }, 5000);
        QFile f(calls);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        const QString text = QString::fromUtf8(f.readAll()).trimmed();
        f.remove();
        return text;
    };

    form->zumAufnahmeverzeichnis1Click();
    EXPECT_EQ(lastCall(), QStringLiteral("xdg-open ") + rec);

    writeIniFileInt(form->paths().iniPath, section1, QStringLiteral("usetotcmd"), 1);
    writeIniFileString(form->paths().iniPath, secPath, QStringLiteral("totcmddir"), dc.path() + u'/');
    form->zumAufnahmeverzeichnis1Click(); // no program in the folder yet
    EXPECT_EQ(lastCall(), QStringLiteral("xdg-open ") + rec);

    script(dc.filePath(QStringLiteral("doublecmd")), QStringLiteral("doublecmd"));
    form->zumAufnahmeverzeichnis1Click();
    EXPECT_EQ(lastCall(), QStringLiteral("doublecmd -C -P R -R ") + rec);

    // Nothing while a recording runs.
    form->recorder().setRecordingForTest(true);
    form->zumAufnahmeverzeichnis1Click();
    spin(500);
    EXPECT_FALSE(QFileInfo::exists(calls));
    form->recorder().setRecordingForTest(false);
    form->FreeAudio();
}

// The red button takes the black one's place on the shown window, whatever
// happened to the layout meanwhile: first showing, a resize, the standard
// view, a trip to the tray.
TEST_F(RecorderWindow, RedButtonSitsWhereTheBlackOneIs)
{
    IcyServer icy(toneStation({"StreamTitle='T';"}));
    auto form = makeForm();
    form->FTrayAvailable = [] { return true; };
    form->show();
    QCoreApplication::processEvents();
    play(*form, icy);

    struct Step
    {
        const char *what;
        std::function<void()> change; // done while recording
    };
    const Step steps[] = {
        {"first showing", [] {}},
        {"resize", [&] { form->resize(1300, 760); }},
        {"standard view", [&] { form->Standardansicht1Click(); }},
        {"back from the tray",
         [&] {
             form->GoToTray(false);
             QCoreApplication::processEvents();
             form->TrayIcon1Click();
         }},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        spin(50);
        const QRect black = form->btnAufnahme_black->geometry();
        form->btnAufnahme_blackClick();
        ASSERT_NE(form->recorder().recHandle(), 0u) << form->panelText(2).toStdString();
        spin(50);
        EXPECT_TRUE(form->btnAufnahme_red->isVisible());
        EXPECT_EQ(form->btnAufnahme_red->geometry(), black);
        s.change();
        spin(100);
        const QRect red = form->btnAufnahme_red->geometry();
        EXPECT_FALSE(red.intersects(form->spdbtn_play->geometry()));
        form->btnAufnahme_redClick(); // does nothing; the stop button ends a recording
        form->StopRecording();
        spin(50);
        EXPECT_TRUE(form->btnAufnahme_black->isVisible());
        EXPECT_EQ(form->btnAufnahme_black->geometry(), red);
    }
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

// With the timer armed and a folder that cannot be written, the refusal is
// logged once, not on every tick; arming again logs it again once.
TEST_F(RecorderWindow, ArmedTimerLogsARefusalOnce)
{
    IcyServer icy(toneStation({"StreamTitle='T';"}));
    auto form = makeForm();
    play(*form, icy);
    QFile blocker(profile.filePath(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    form->recorder().setRecordDirectory(blocker.fileName() + QStringLiteral("/records/"));
    const QTime now = QTime::currentTime();
    form->tp_start->setTime(now.addSecs(-60));
    form->tp_stop->setTime(now.addSecs(600));
    form->chk_RecordTimer->click();
    ASSERT_TRUE(form->chk_RecordTimer->isChecked());
    spin(3500);
    form->chk_RecordTimer->click(); // off
    form->chk_RecordTimer->click(); // armed again
    spin(2500);
    EXPECT_EQ(form->recorder().recHandle(), 0u);
    const QString log = logText(*form);
    EXPECT_EQ(log.count(QStringLiteral("Aufnahmeverzeichnis nicht beschreibbar: ")), 2) << log.toStdString();
    EXPECT_EQ(log.count(QStringLiteral("Aufnahmeverzeichnis konnte nicht angelegt werden: ")), 2) << log.toStdString();
}

// Only the user's own entry into a time picker (click, Tab) puts the current
// time there; the focus coming back with the window must keep a typed time.
TEST_F(RecorderWindow, OnlyTheUsersEntryIntoATimePickerSetsTheTime)
{
    auto form = makeForm();
    form->show();
    form->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == form.get(); }, 5000));
    const QTime typed(3, 4, 5);
    struct Case
    {
        Qt::FocusReason reason;
        bool setsNow;
    };
    const Case cases[] = {
        {Qt::MouseFocusReason, true},         {Qt::TabFocusReason, true},    {Qt::BacktabFocusReason, true},
        {Qt::ActiveWindowFocusReason, false}, {Qt::PopupFocusReason, false}, {Qt::OtherFocusReason, false},
    };
    for (QTimeEdit *picker : {form->tp_start, form->tp_stop}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(picker->objectName().toStdString() + " reason " + std::to_string(int(c.reason)));
            form->lv_List->setFocus();
            picker->setTime(typed);
            picker->setFocus(c.reason);
            QCoreApplication::processEvents();
            ASSERT_TRUE(picker->hasFocus());
            if (c.setsNow)
                EXPECT_LE(qAbs(picker->time().secsTo(QTime::currentTime())), 2);
            else
                EXPECT_EQ(picker->time(), typed);
        }
    }

    // A real round trip: another window becomes active, then this one again;
    // the focus returns to the picker with the typed time intact.
    form->tp_start->setFocus(Qt::MouseFocusReason);
    form->tp_start->setTime(typed);
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == &other; }, 5000));
    form->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == form.get(); }, 5000));
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), form->tp_start);
    EXPECT_EQ(form->tp_start->time(), typed);
}

namespace {

// ffmpeg's complaints while decoding the whole file; empty for a clean MP3.
QString decodeErrors(const QString &file)
{
    QProcess p;
    p.start(QStringLiteral("ffmpeg"),
            {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), file,
             QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
    if (!p.waitForFinished(30000))
        return QStringLiteral("ffmpeg did not finish");
    return QString::fromUtf8(p.readAllStandardError()).trimmed() +
           (p.exitCode() != 0 ? QStringLiteral(" (exit %1)").arg(p.exitCode()) : QString());
}

bool runQuietly(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A small tmpfs, unmounted again however the test ends. Mounting needs root;
// mounted() says whether it worked.
class SmallDisk
{
public:
    bool mount(const QString &dir, const QString &size)
    {
        QDir().mkpath(dir);
        if (runQuietly(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                                 QStringLiteral("size=") + size, QStringLiteral("tmpfs"), dir}))
            m_dir = dir;
        return !m_dir.isEmpty();
    }
    ~SmallDisk()
    {
        if (!m_dir.isEmpty())
            runQuietly(QStringLiteral("umount"), {m_dir});
    }

private:
    QString m_dir;
};

} // namespace

// A recording that cannot go on (the disk ran full, the recordings folder was
// removed) ends with "Aufnahme abgebrochen." and a log line; what was written
// is a clean MP3 under its name; the station plays on.
TEST_F(RecorderWindow, ARecordingThatCannotGoOnEndsCleanly)
{
    IcyServer icy(toneStation({"StreamTitle='Full';"}));
    auto form = makeForm();
    play(*form, icy);

    struct Case
    {
        const char *what;
        std::function<QString()> folder; // the recordings folder; empty: skip the case
        std::function<void()> during;    // done two seconds into the recording
        const char *logLine;
        double minSeconds; // at least this much reaches the file
    };
    SmallDisk small;
    const Case cases[] = {
        {"disk full",
         [&]() -> QString {
             // 240 KiB hold about six seconds at 320 kbit/s.
             const QString dir = profile.filePath(QStringLiteral("small"));
             return small.mount(dir, QStringLiteral("240k")) ? dir + QStringLiteral("/records/") : QString();
         },
         [] {}, "Aufnahme abgebrochen: der Encoder läuft nicht mehr.", 4.0},
        {"recordings folder removed", [&] { return profile.filePath(QStringLiteral("removable/records/")); },
         [&] { ASSERT_TRUE(QDir(profile.filePath(QStringLiteral("removable"))).removeRecursively()); },
         "Aufnahme abgebrochen: die Aufnahmedatei ist verschwunden: ", 1.5},
    };
    QStringList expectedLog;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = c.folder();
        if (folder.isEmpty()) {
            std::printf("[ SKIPPED case ] %s: a small tmpfs cannot be mounted here (not root?)\n", c.what);
            continue;
        }
        form->recorder().setRecordDirectory(folder);
        ASSERT_TRUE(pulse().resetSinkClock());
        form->Aufnahme_starten();
        ASSERT_NE(form->recorder().recHandle(), 0u) << form->panelText(2).toStdString();
        const QString file = form->recorder().recordingFile();
        spin(2000);
        c.during();
        // For the figures: how long after the file stopped growing (or went
        // away) the user sees the recording end.
        QElapsedTimer sinceGrowth;
        sinceGrowth.start();
        qint64 lastSize = -1;
        EXPECT_TRUE(waitUntil(
            [&] {
                if (form->recorder().recHandle() == 0)
                    return true;
                const qint64 size = QFileInfo::exists(file) ? QFileInfo(file).size() : -2;
                if (size != lastSize)
                    sinceGrowth.restart();
                lastSize = size;
                return false;
            },
            20000));
        std::printf("[ %s ] recording ended %lld ms after the file last grew or went away\n", c.what,
                    static_cast<long long>(sinceGrowth.elapsed()));
        EXPECT_EQ(form->panelText(2), "Aufnahme abgebrochen.");
        EXPECT_FALSE(form->recorder().isRecording());
        EXPECT_FALSE(recordingShown(*form));
        // The station plays on.
        EXPECT_NE(form->playback().sourceStream(), 0u);
        EXPECT_EQ(BASS_ChannelIsActive(form->playback().mixerStream()), BASS_ACTIVE_PLAYING);
        // What was written is under its name and decodes cleanly to its end.
        form->recorder().waitForFiles();
        ASSERT_TRUE(QFileInfo::exists(file)) << file.toStdString();
        EXPECT_EQ(decodeErrors(file), QString());
        PcmTrack t;
        ASSERT_TRUE(decodeWithFfmpeg(file, t));
        EXPECT_GT(t.seconds(), c.minSeconds);
        EXPECT_NEAR(toneFrequency(t.left, t.left.size() / 2, 22050, t.rate), 440.0, 5.0);
        expectedLog << QString::fromUtf8(c.logLine);
    }
    form->FreeAudio();
    const QString log = logText(*form);
    for (const QString &line : expectedLog)
        EXPECT_TRUE(log.contains(line)) << line.toStdString() << "\n" << log.toStdString();
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

namespace {

// Records what was on disk at the moment the system was asked to stop.
class WatchingPowerManager : public TPowerManager
{
public:
    bool request(TShutdownWindowsType type) override
    {
        requests.push_back(type);
        if (onRequest)
            onRequest();
        return true;
    }
    std::vector<TShutdownWindowsType> requests;
    std::function<void()> onRequest;
};

} // namespace

// Power-off and suspend may end the session before the program gets a
// SIGTERM: the timed stop writes the settings and log.txt before it asks.
TEST_F(RecorderWindow, TimedPowerOffAndSuspendSaveFirst)
{
    IcyServer icy(toneStation({"StreamTitle='Night';"}));
    auto power = std::make_shared<WatchingPowerManager>();
    env.powerManager = power;
    auto form = makeForm();
    play(*form, icy, QStringLiteral("Night Radio"));
    const QString ini = form->paths().iniPath;
    struct Case
    {
        const char *what;
        int endAction;
        TShutdownWindowsType request;
    };
    const Case cases[] = {{"Herunterfahren", 0, swtShutdownPowerOff}, {"Standby Modus", 1, swtSuspend}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(ini + QStringLiteral("log.txt"));
        writeIniFileString(ini, QStringLiteral("lastdatas"), QStringLiteral("lastuuid"), QString());
        form->tr_vol->setValue(30 + c.endAction);
        QString uuidThen, volumeThen, logThen;
        power->onRequest = [&] {
            uuidThen = ReadIniFileString(ini, QStringLiteral("lastdatas"), QStringLiteral("lastuuid"), QString());
            volumeThen = ReadIniFileString(ini, section1, QStringLiteral("volume"), QString());
            QFile log(ini + QStringLiteral("log.txt"));
            logThen = log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
        };
        const QTime now = QTime::currentTime();
        form->tp_start->setTime(now.addSecs(-60));
        form->tp_stop->setTime(now.addSecs(2));
        form->ComboBox2->setCurrentIndex(c.endAction);
        form->chk_RecordTimer->click();
        ASSERT_TRUE(waitUntil([&] { return !power->requests.empty(); }, 10000));
        EXPECT_EQ(power->requests.back(), c.request);
        power->requests.clear();
        EXPECT_EQ(uuidThen, QStringLiteral("u"));
        EXPECT_EQ(volumeThen, QString::number(30 + c.endAction));
        EXPECT_TRUE(logThen.contains(QStringLiteral("Aufnahme gestoppt."))) << logThen.toStdString();
    }
    // The log stays open after the save.
    form->Log(QStringLiteral("after the end action"));
    form->FreeAudio();
    EXPECT_TRUE(logText(*form).contains(QStringLiteral("after the end action")));
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}
