// Recording the mixer with the real lame: the file is a complete 320 kbit/s
// MP3 of the right length with the tone in it, whatever the volume bar
// says; and programs that are missing, die, hang or cannot write never
// block the mixer or the caller for long.

#include "audio/bass.h"
#include "audio/bassenc.h"
#include "audio/bassmix.h"
#include "support/audio_session.h"
#include "support/icy_server.h"
#include "support/wav_analysis.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <csignal>
#include <unistd.h>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr DWORD kOpenFlags = BASS_UNICODE | BASS_STREAM_STATUS | BASS_STREAM_DECODE | BASS_STREAM_BLOCK;
constexpr DWORD kEncodeFlags = BASS_UNICODE | BASS_ENCODE_AUTOFREE;

// The recorder's command line: "<lame>" -r -s 44.1 -b 320 - "<file>".
QString lameCommand(const QString &lame, const QString &file)
{
    return QStringLiteral("\"%1\" -r -s 44.1 -b 320 - \"%2\"").arg(lame, file);
}

QString probe(const QString &file, const QString &entry)
{
    QProcess p;
    p.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                        entry, QStringLiteral("-of"), QStringLiteral("csv=p=0"), file});
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed().section(QLatin1Char(','), 0, 0);
}

class AudioEncoder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        s = AudioSession::get();
        if (!s->ok())
            GTEST_SKIP() << s->skipReason().toStdString();
        lame = QStandardPaths::findExecutable(QStringLiteral("lame"));
        if (lame.isEmpty())
            GTEST_SKIP() << "lame is not installed";
        s->clearLog();
        // A null sink that ran ahead would not ask the mixer for samples
        // during the first second or two; recordings would be short.
        ASSERT_TRUE(s->pulse().resetSinkClock());
        IcyServer::Options o;
        o.audio = s->toneBytes(QStringLiteral("mp3"));
        ASSERT_FALSE(o.audio.isEmpty());
        o.bytesPerSecond = 16000;
        server = std::make_unique<IcyServer>(o);
        startPlaying();
    }
    void TearDown() override
    {
        if (mixer)
            BASS_StreamFree(mixer);
        if (stream)
            BASS_StreamFree(stream);
    }
    void startPlaying()
    {
        mixer = BASS_Mixer_StreamCreate(44100, 2, 0);
        ASSERT_NE(mixer, 0u);
        stream = BASS_StreamCreateURL(server->url().utf16(), 0, kOpenFlags, nullptr, nullptr);
        ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
        ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, stream, BASS_MIXER_CHAN_DOWNMIX));
        ASSERT_TRUE(BASS_ChannelPlay(mixer, FALSE));
    }
    HENCODE start(const QString &command)
    {
        return BASS_Encode_Start(mixer, command.utf16(), kEncodeFlags, nullptr, nullptr);
    }
    // Decodes the recording and checks what every finished recording must be.
    void expectCompleteRecording(const QString &file, double seconds)
    {
        SCOPED_TRACE(file.toStdString());
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // lame writes its "Info" frame at the very start once the input has
        // ended; a killed lame leaves it out.
        EXPECT_TRUE(f.read(4096).contains("Info"));
        EXPECT_EQ(probe(file, QStringLiteral("stream=bit_rate")), QStringLiteral("320000"));
        PcmTrack t;
        QString error;
        ASSERT_TRUE(decodeWithFfmpeg(file, t, &error)) << error.toStdString();
        EXPECT_NEAR(t.seconds(), seconds, seconds * 0.1);
        const std::size_t start = firstSound(t.left, t.rate);
        ASSERT_LT(start, t.left.size());
        EXPECT_NEAR(toneFrequency(t.left, start, t.left.size() - start, t.rate), 440.0, 3.0);
    }

    AudioSession *s = nullptr;
    QString lame;
    std::unique_ptr<IcyServer> server;
    HSTREAM mixer = 0, stream = 0;
};

} // namespace

TEST_F(AudioEncoder, RecordingIsACompleteMp3AndIgnoresTheVolume)
{
    const QString file = s->dir() + QStringLiteral("/Radio One  - Tone - 2025-03-01_20-05-09.mp3");
    const HENCODE enc = start(lameCommand(lame, file));
    ASSERT_NE(enc, 0u) << BASS_ErrorGetCode();
    EXPECT_EQ(BASS_Encode_IsActive(mixer), BASS_ACTIVE_PLAYING);
    std::this_thread::sleep_for(2000ms);
    // The volume bar at the bottom silences the speaker, not the recording.
    EXPECT_TRUE(BASS_ChannelSetAttribute(mixer, BASS_ATTRIB_VOL, 0.0f));
    std::this_thread::sleep_for(2000ms);
    EXPECT_TRUE(BASS_Encode_Stop(mixer));
    EXPECT_EQ(BASS_Encode_IsActive(enc), BASS_ACTIVE_STOPPED);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE); // the handle is gone
    expectCompleteRecording(file, 4.0);

    PcmTrack t;
    ASSERT_TRUE(decodeWithFfmpeg(file, t));
    const double before = rmsDb(t.left, std::size_t(1.0 * t.rate), std::size_t(0.5 * t.rate));
    const double after = rmsDb(t.left, std::size_t(3.0 * t.rate), std::size_t(0.5 * t.rate));
    EXPECT_NEAR(after, before, 1.0);
}

TEST_F(AudioEncoder, RecordingIsCompleteAfterFreeingTheEngine)
{
    const QString file = s->dir() + QStringLiteral("/freed.mp3");
    ASSERT_NE(start(lameCommand(lame, file)), 0u);
    std::this_thread::sleep_for(2000ms);
    // The exit path: BASS_Free with the encoder still running.
    ASSERT_TRUE(BASS_Free());
    mixer = stream = 0;
    expectCompleteRecording(file, 2.0);
    ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr, nullptr));
    BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, 8000);
    BASS_SetConfig(BASS_CONFIG_NET_READTIMEOUT, 8000);
    BASS_SetConfig(BASS_CONFIG_NET_BUFFER, 8000);
}

TEST_F(AudioEncoder, RefusesWhatCannotStart)
{
    struct Case
    {
        const char *name;
        DWORD handle;
        QString command;
        int error;
    } cases[] = {
        {"lame missing", mixer, lameCommand(s->dir() + QStringLiteral("/nowhere/lame"), QStringLiteral("x.mp3")),
         BASS_ERROR_FILEOPEN},
        {"not on PATH", mixer, QStringLiteral("no-such-encoder-program - x.mp3"), BASS_ERROR_FILEOPEN},
        {"empty command line", mixer, QStringLiteral("  "), BASS_ERROR_ILLPARAM},
        {"a stream, not a mixer", stream, lameCommand(lame, QStringLiteral("x.mp3")), BASS_ERROR_HANDLE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BASS_Encode_Start(c.handle, c.command.utf16(), kEncodeFlags, nullptr, nullptr), 0u);
        EXPECT_EQ(BASS_ErrorGetCode(), c.error);
    }
    EXPECT_EQ(BASS_Encode_IsActive(mixer), BASS_ACTIVE_STOPPED);
    EXPECT_TRUE(waitUntil([&] { return BASS_ChannelIsActive(mixer) == BASS_ACTIVE_PLAYING; }, 3000));
}

TEST_F(AudioEncoder, ProgramsThatDieHangOrCannotWriteNeverBlock)
{
    const QString pidFile = s->dir() + QStringLiteral("/lame.pid");
    QFile::remove(pidFile);
    struct Case
    {
        const char *name;
        QString command;
        bool kill;  // the test kills the program half a second in
        bool hangs; // the program never reads: the stop has to end it
        const char *logPart;
    } cases[] = {
        // Started through sh so the test knows the pid it kills.
        {"killed during the recording",
         QStringLiteral("/bin/sh -c \"echo $$ > '%1'; exec '%2' -r -s 44.1 -b 320 - '%3'\"")
             .arg(pidFile, lame, s->dir() + QStringLiteral("/killed.mp3")),
         true, false, "Signal 9"},
        {"folder cannot be written", lameCommand(lame, s->dir() + QStringLiteral("/missing/folder/x.mp3")), false,
         false, "Status"},
        {"never reads its input", QStringLiteral("/bin/sleep 60"), false, true, "beendet sich nicht"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        s->clearLog();
        const HENCODE enc = start(c.command);
        ASSERT_NE(enc, 0u) << BASS_ErrorGetCode();
        if (c.kill) {
            ASSERT_TRUE(waitUntil([&] { return QFile(pidFile).size() > 0; }, 5000));
            QFile f(pidFile);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            const pid_t pid = pid_t(f.readAll().trimmed().toInt());
            ASSERT_GT(pid, 1);
            std::this_thread::sleep_for(500ms);
            ::kill(pid, SIGKILL);
        }
        if (!c.hangs) {
            EXPECT_TRUE(waitUntil([&] { return BASS_Encode_IsActive(enc) == BASS_ACTIVE_STOPPED; }, 5000));
        }
        // Twelve seconds of audio fill the pipe and the queue of a program
        // that never reads; the mixer plays on regardless.
        const auto until = Clock::now() + (c.hangs ? 12s : 1s);
        while (Clock::now() < until) {
            EXPECT_EQ(BASS_ChannelIsActive(mixer), BASS_ACTIVE_PLAYING);
            std::this_thread::sleep_for(100ms);
        }
        EXPECT_TRUE(BASS_Encode_Stop(enc)); // returns: the wait for the program is bounded
        EXPECT_TRUE(s->logContains(c.logPart));
        EXPECT_EQ(BASS_ChannelIsActive(mixer), BASS_ACTIVE_PLAYING);
    }
}

// Ctrl+C in a terminal goes to the whole foreground process group, logout
// sends SIGTERM to every process of the session. The encoder's program has a
// group of its own and ignores these signals, so it goes on writing until the
// player, which catches them, closes its input: the file is complete.
TEST_F(AudioEncoder, SessionEndSignalsDoNotCutTheRecording)
{
    const QString pidFile = s->dir() + QStringLiteral("/group.pid");
    QFile::remove(pidFile);
    const HENCODE enc = start(QStringLiteral("/bin/sh -c \"echo $$ > '%1'; exec '%2' -r -s 44.1 -b 320 - '%3'\"")
                                  .arg(pidFile, lame, s->dir() + QStringLiteral("/group.mp3")));
    ASSERT_NE(enc, 0u) << BASS_ErrorGetCode();
    ASSERT_TRUE(waitUntil([&] { return QFile(pidFile).size() > 0; }, 5000));
    QFile f(pidFile);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const pid_t pid = pid_t(f.readAll().trimmed().toInt());
    ASSERT_GT(pid, 1);
    EXPECT_EQ(::getpgid(pid), pid);
    EXPECT_NE(::getpgid(pid), ::getpgrp());
    std::this_thread::sleep_for(1000ms);
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::kill(pid, sig);
    std::this_thread::sleep_for(1000ms);
    EXPECT_EQ(BASS_Encode_IsActive(enc), BASS_ACTIVE_PLAYING);
    EXPECT_TRUE(BASS_Encode_Stop(enc));
    expectCompleteRecording(s->dir() + QStringLiteral("/group.mp3"), 2.0);
}
