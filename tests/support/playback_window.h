#pragma once
// What the playback and recorder window tests share: the application, one
// PulseAudio daemon with a null sink for the whole test program, a 440 Hz
// MP3 tone to serve, a fresh profile per window, station rows in the list's
// format, and waiting on the event loop.
//
//   PlaybackWindowTest fixture: SetUpTestSuite starts the daemon and makes
//   the tone; every test gets `profile` (its own folders) and catches error
//   boxes in `errors`.
//   auto form = makeForm();                       // TForm1 on the test daemon
//   IcyServer icy(toneStation("StreamTitle='A';"));
//   openRow(*form, "Radio", "MP3", "128", icy.url(), "uuid-1");
//
// GUI thread only (the test's thread).

#include "splash/splash.h"
#include "audio/bass.h"
#include "mainwindow/form1.h"
#include "common/guard.h"
#include "mainwindow/station_row.h"
#include "support/icy_server.h"
#include "support/pulse_daemon.h"
#include "support/qt_app.h"
#include "support/test_profile.h"
#include "support/wav_analysis.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace playback_test {

// Runs the event loop until pred holds or ms have passed; pred's last value.
inline bool waitUntil(const std::function<bool()> &pred, int ms = 15000)
{
    return processEventsUntil(pred, ms, 5);
}

// Runs the event loop for ms (lets TimerMeta tick).
inline void spin(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

// A station row: caption, then country, tags, codec, bit rate, URL, favicon.
inline QTreeWidgetItem *addRow(TForm1 &form, const QString &name, const QString &codec, const QString &bitrate,
                               const QString &url, const QString &uuid, const QString &favicon = QString())
{
    auto *row = new QTreeWidgetItem(
        QStringList{name, QStringLiteral("DE"), QStringLiteral("pop"), codec, bitrate, url, favicon});
    StationRow::setUuid(row, uuid);
    form.lv_List->addTopLevelItem(row);
    return row;
}

// Selects the row and double-clicks it; waits until the open has ended.
inline void openRow(TForm1 &form, QTreeWidgetItem *row)
{
    form.lv_List->clearSelection();
    form.lv_List->setCurrentItem(row);
    row->setSelected(true);
    form.lv_ListDblClick();
    waitUntil([&] { return !form.playback().isOpening(); }, 20000);
}

class PlaybackWindowTest : public ::testing::Test
{
public:
    static void SetUpTestSuite()
    {
        testApp();
        if (!PulseDaemon::available())
            return;
        s_pulse = new PulseDaemon;
        if (!s_pulse->start() || !s_pulse->keepSinkBusy()) {
            delete s_pulse;
            s_pulse = nullptr;
            return;
        }
        s_toneDir = new QTemporaryDir;
        const QString mp3 = s_toneDir->filePath(QStringLiteral("tone440.mp3"));
        // 128 kbit/s without ID3 or Xing frames, so the server can loop it.
        if (makeTone(mp3, 440, 20,
                     {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"),
                      QStringLiteral("128k"), QStringLiteral("-write_xing"), QStringLiteral("0"),
                      QStringLiteral("-id3v2_version"), QStringLiteral("0")})) {
            QFile f(mp3);
            if (f.open(QIODevice::ReadOnly))
                s_tone = new QByteArray(f.readAll());
        }
    }
    static void TearDownTestSuite()
    {
        delete s_pulse;
        s_pulse = nullptr;
        delete s_tone;
        s_tone = nullptr;
        delete s_toneDir;
        s_toneDir = nullptr;
    }

protected:
    void SetUp() override
    {
        if (!s_pulse)
            GTEST_SKIP() << "no PulseAudio daemon could be started (is pulseaudio installed?)";
        if (!s_tone)
            GTEST_SKIP() << "ffmpeg could not make the test tone";
        setErrorPresenter([this](QWidget *, const QString &m) { errors << m; });
        setTestProfile(env, profile.path());
        env.appDir = profile.path() + QStringLiteral("/app/");
        QDir().mkpath(env.appDir);
        env.pulseServer = s_pulse->server();
    }
    void TearDown() override
    {
        setErrorPresenter({});
        CloseSplash();
        BASS_Free();
    }

    std::unique_ptr<TForm1> makeForm()
    {
        auto form = std::make_unique<TForm1>(env);
        EXPECT_TRUE(form->playback().audioReady());
        EXPECT_NE(form->playback().mixerStream(), 0u);
        return form;
    }

    // A 128 kbit/s 440 Hz MP3 station, paced in real time, with ICY titles.
    static IcyServer::Options toneStation(std::vector<QByteArray> titles = {}, int metaInt = 8192)
    {
        IcyServer::Options o;
        o.audio = *s_tone;
        o.metaInt = metaInt;
        o.titles = std::move(titles);
        o.bytesPerSecond = 16000;
        return o;
    }

    static PulseDaemon &pulse() { return *s_pulse; }
    static QString toneFile() { return s_toneDir->filePath(QStringLiteral("tone440.mp3")); }

    // The window's log so far; closes the log, so call it last.
    static QString logText(TForm1 &form)
    {
        form.SaveLogAndClose();
        QFile f(form.environment().configDir + QStringLiteral("log.txt"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    QTemporaryDir profile;
    AppEnvironment env;
    QStringList errors;

    static inline PulseDaemon *s_pulse = nullptr;
    static inline QByteArray *s_tone = nullptr;
    static inline QTemporaryDir *s_toneDir = nullptr;
};

} // namespace playback_test
