// A station whose connection drops is reconnected, and a recording goes on in
// the same file; a sound server that goes away and comes back costs neither
// playback nor the recording. Real Icecast fed by ffmpeg, real PulseAudio,
// real lame.

#include "audio/bass.h"
#include "audio/bassenc.h"
#include "audio/bassmix.h"
#include "audio/reconnect.h"
#include "support/audio_session.h"
#include "support/icecast_server.h"
#include "support/wav_analysis.h"

#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using ms = std::chrono::milliseconds;

constexpr DWORD kOpenFlags = BASS_UNICODE | BASS_STREAM_STATUS | BASS_STREAM_DECODE | BASS_STREAM_BLOCK;
constexpr DWORD kEncodeFlags = BASS_UNICODE | BASS_ENCODE_AUTOFREE;

// Longest run of 10 ms windows quieter than -50 dBFS between the first and the
// last sound, in seconds.
double longestSilence(const PcmTrack &t)
{
    const std::size_t win = std::size_t(t.rate) / 100;
    if (win == 0)
        return 0;
    std::size_t first = t.left.size(), last = 0;
    for (std::size_t i = 0; i + win <= t.left.size(); i += win) {
        if (rmsDb(t.left, i, win) > -50.0) {
            first = std::min(first, i);
            last = i;
        }
    }
    std::size_t run = 0, longest = 0;
    for (std::size_t i = first; i + win <= last; i += win) {
        run = rmsDb(t.left, i, win) > -50.0 ? 0 : run + win;
        longest = std::max(longest, run);
    }
    return double(longest) / t.rate;
}

// The 440 Hz tone sounds in [from, from + 1 s).
bool toneAt(const PcmTrack &t, double from)
{
    const auto start = std::size_t(from * t.rate);
    const auto count = std::size_t(t.rate);
    if (start + count > t.left.size())
        return false;
    return rmsDb(t.left, start, count) > -30.0 && std::abs(toneFrequency(t.left, start, count, t.rate) - 440.0) < 15.0;
}

class AudioReconnect : public ::testing::Test
{
protected:
    void SetUp() override
    {
        s = AudioSession::get();
        if (!s->ok())
            GTEST_SKIP() << s->skipReason().toStdString();
        if (!IcecastServer::available())
            GTEST_SKIP() << "icecast2 or ffmpeg is not installed";
        lame = QStandardPaths::findExecutable(QStringLiteral("lame"));
        if (lame.isEmpty())
            GTEST_SKIP() << "lame is not installed";
        ASSERT_TRUE(ice.start()) << ice.error().toStdString();
        tone = s->tone(QStringLiteral("mp3"));
        ASSERT_FALSE(tone.isEmpty());
        ASSERT_TRUE(addMount());
        s->clearLog();
        ASSERT_TRUE(s->pulse().resetSinkClock());
    }
    void TearDown() override
    {
        if (stream)
            BASS_StreamFree(stream);
        if (mixer)
            BASS_StreamFree(mixer);
        BASS_SetConfig(BASS_CONFIG_NET_RECONNECT, 300000);
    }

    bool addMount()
    {
        return ice.addMount(QStringLiteral("/drop.mp3"), tone, {QStringLiteral("-c:a"), QStringLiteral("copy")},
                            QStringLiteral("audio/mpeg"), QStringLiteral("mp3"));
    }
    // Mixer playing, the station plugged in, and a 128 kbit/s recording of it.
    void playAndRecord()
    {
        mixer = BASS_Mixer_StreamCreate(44100, 2, 0);
        ASSERT_NE(mixer, 0u);
        ASSERT_TRUE(BASS_ChannelPlay(mixer, FALSE));
        ASSERT_TRUE(s->pulse().startCapture(capture()));
        stream = BASS_StreamCreateURL(ice.url(QStringLiteral("/drop.mp3")).utf16(), 0, kOpenFlags, nullptr, nullptr);
        ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
        ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, stream, BASS_MIXER_CHAN_DOWNMIX));
        const QString cmd = QStringLiteral("\"%1\" -r -s 44.1 -b 128 - \"%2\"").arg(lame, recording());
        ASSERT_NE(BASS_Encode_Start(mixer, cmd.utf16(), kEncodeFlags, nullptr, nullptr), 0u);
        recordingClock.start();
    }
    QString recording() const { return dir.path() + QStringLiteral("/rec.mp3"); }
    QString capture() const { return dir.path() + QStringLiteral("/cap.wav"); }
    // The sink is there again (after a restart or a new sink): keep it busy,
    // set its clock to now and record its monitor into capture().
    void listenToTheSinkAgain()
    {
        ASSERT_TRUE(s->pulse().keepSinkBusy());
        // A fresh null sink runs ahead of real time and would not ask for
        // samples for a second or two (a real sound card does not do that).
        ASSERT_TRUE(s->pulse().resetSinkClock());
        ASSERT_TRUE(s->pulse().startCapture(capture()));
    }
    // Ends the recording and the capture; how long the recording ran, in s.
    double stopRecordingAndListening()
    {
        EXPECT_TRUE(BASS_Encode_Stop(mixer));
        const double recorded = recordingClock.elapsed() / 1000.0;
        s->pulse().stopCapture();
        return recorded;
    }
    bool reconnecting() const { return BASS_StreamGetReconnect(stream, nullptr) != FALSE; }

    AudioSession *s = nullptr;
    QString lame, tone;
    IcecastServer ice;
    QTemporaryDir dir;
    HSTREAM mixer = 0, stream = 0;
    QElapsedTimer recordingClock;
};

} // namespace

TEST(ReconnectBackoff, PausesGrowThenRepeatUntilTheLimit)
{
    struct Case
    {
        const char *what;
        ms limit;
        std::vector<ms> sinceDrop; // when each attempt is asked for
        std::vector<long> pauses;  // what it gets, -1: give up
    } cases[] = {
        {"the schedule within five minutes",
         ReconnectBackoff::kDefaultLimit,
         {ms(0), ms(1000), ms(3000), ms(7000), ms(15000), ms(30000), ms(45000)},
         {1000, 2000, 4000, 8000, 15000, 15000, 15000}},
        {"an attempt that would come after the limit is not made",
         ReconnectBackoff::kDefaultLimit,
         {ms(270000), ms(285000), ms(297000)},
         {1000, 2000, -1}},
        {"exactly at the limit still counts", ms(3000), {ms(0), ms(1000), ms(3000)}, {1000, 2000, -1}},
        {"no limit: no attempt at all", ms(0), {ms(0)}, {-1}},
        {"a clock that went backwards counts as no time", ms(1000), {ms(-5000)}, {1000}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ReconnectBackoff b(c.limit);
        for (std::size_t i = 0; i < c.sinceDrop.size(); ++i) {
            const auto p = b.next(c.sinceDrop[i]);
            EXPECT_EQ(p ? long(p->count()) : -1L, c.pauses[i]) << "attempt " << i;
        }
    }
    // Audio came back: the next drop starts with a short pause again.
    ReconnectBackoff b;
    for (int i = 0; i < 6; ++i)
        b.next(ms(0));
    b.reset();
    EXPECT_EQ(b.next(ms(0)), ms(1000));
}

TEST_F(AudioReconnect, SourceRestartKeepsPlayingAndRecordingInOneFile)
{
    playAndRecord();
    QThread::msleep(3000);

    // The mount's source goes away for three seconds; Icecast closes its
    // listeners at once, and the player plays out what it has buffered.
    QElapsedTimer outage;
    outage.start();
    ice.removeMount(QStringLiteral("/drop.mp3"));
    ASSERT_TRUE(waitUntil([&] { return reconnecting(); }, 20000));
    const qint64 dropSeen = outage.elapsed();
    // What was buffered plays out; then the station waits for its server.
    EXPECT_TRUE(waitUntil([&] { return BASS_ChannelIsActive(stream) == BASS_ACTIVE_STALLED; }, 10000));
    QThread::msleep(3000);
    ASSERT_TRUE(addMount()) << ice.error().toStdString();
    QElapsedTimer back;
    back.start();
    ASSERT_TRUE(
        waitUntil([&] { return !reconnecting() && BASS_ChannelIsActive(mixer) == BASS_ACTIVE_PLAYING; }, 30000));
    const qint64 recovery = back.elapsed();
    QThread::msleep(4000);
    ASSERT_TRUE(BASS_Encode_Stop(mixer));
    const double recorded = recordingClock.elapsed() / 1000.0;
    s->pulse().stopCapture();
    std::printf("source restart: drop noticed %lld ms after the source was ended, audio back %lld ms after the "
                "mount returned\n",
                static_cast<long long>(dropSeen), static_cast<long long>(recovery));
    EXPECT_TRUE(s->logContains("Verbindung unterbrochen"));
    EXPECT_TRUE(s->logContains("Verbindung wiederhergestellt"));

    // The sink heard the gap and then the tone again.
    PcmTrack cap;
    QString err;
    ASSERT_TRUE(readWav(capture(), cap, &err)) << err.toStdString();
    const double gap = longestSilence(cap);
    EXPECT_GT(gap, 0.5);
    EXPECT_TRUE(toneAt(cap, cap.seconds() - 2.0));

    // One MP3 that decodes from start to end, the tone on both sides, no
    // silence padded in for the gap, as long as the audio that came in.
    PcmTrack rec;
    ASSERT_TRUE(decodeWithFfmpeg(recording(), rec, &err)) << err.toStdString();
    const double expected = recorded - gap;
    std::printf("source restart: recording %.2f s for %.2f s of audio (gap %.2f s)\n", rec.seconds(), expected, gap);
    EXPECT_NEAR(rec.seconds(), expected, expected * 0.1);
    EXPECT_LT(longestSilence(rec), 0.5);
    EXPECT_TRUE(toneAt(rec, 1.0));
    EXPECT_TRUE(toneAt(rec, rec.seconds() - 2.0));
}

TEST_F(AudioReconnect, GivesUpAfterTheLimitAndTheStreamEnds)
{
    BASS_SetConfig(BASS_CONFIG_NET_RECONNECT, 3500);
    playAndRecord();
    QThread::msleep(1500);
    QElapsedTimer t;
    t.start();
    ice.removeMount(QStringLiteral("/drop.mp3"));
    ASSERT_TRUE(waitUntil([&] { return reconnecting(); }, 20000));
    DWORD left = 99999;
    EXPECT_TRUE(BASS_StreamGetReconnect(stream, &left));
    EXPECT_LE(left, 2000u);
    // Attempts 1 s and 3 s after the drop find no mount; a third (at 7 s)
    // would pass the limit, so the stream ends.
    ASSERT_TRUE(waitUntil([&] { return BASS_ChannelIsActive(stream) == BASS_ACTIVE_STOPPED; }, 15000));
    std::printf("give up: the stream ended %lld ms after the source was ended (limit 3.5 s)\n",
                static_cast<long long>(t.elapsed()));
    EXPECT_FALSE(reconnecting());
    EXPECT_TRUE(s->logContains("keine weiteren Versuche"));
    // Two attempts found no mount; the log says why once.
    int refusals = 0;
    for (const std::string &line : s->log())
        refusals += line.find("HTTP 404") != std::string::npos;
    EXPECT_EQ(refusals, 1);
    // The recording is not stuck: it ends as for any stream that ended.
    ASSERT_TRUE(BASS_Encode_Stop(mixer));
    PcmTrack rec;
    QString err;
    ASSERT_TRUE(decodeWithFfmpeg(recording(), rec, &err)) << err.toStdString();
    EXPECT_TRUE(toneAt(rec, 0.5));
}

TEST_F(AudioReconnect, StopEndsTheAttemptsAtOnce)
{
    playAndRecord();
    QThread::msleep(1000);
    ice.removeMount(QStringLiteral("/drop.mp3"));
    ASSERT_TRUE(waitUntil([&] { return reconnecting(); }, 20000));
    ASSERT_TRUE(BASS_ChannelStop(stream));
    EXPECT_FALSE(reconnecting());
    EXPECT_EQ(BASS_ChannelIsActive(stream), BASS_ACTIVE_STOPPED);
    // The mount returns, but a stopped station stays stopped.
    ASSERT_TRUE(addMount());
    QThread::msleep(2500);
    EXPECT_EQ(BASS_ChannelIsActive(stream), BASS_ACTIVE_STOPPED);
    EXPECT_FALSE(s->logContains("Verbindung wiederhergestellt"));
    ASSERT_TRUE(BASS_StreamFree(stream)); // joins the stream's threads
    stream = 0;
}

TEST_F(AudioReconnect, StreamEndedByTheServerIsMadeAgainWhenASinkIsBack)
{
    playAndRecord();
    QThread::msleep(2000);

    // The only sink goes away: the server ends our playback stream while the
    // connection stays. The mixer goes on (the recording with it).
    ASSERT_TRUE(s->pulse().removeSink()) << s->pulse().error().toStdString();
    QElapsedTimer gone;
    gone.start();
    while (!s->logContains("Wiedergabestrom abgebrochen") && gone.elapsed() < 3000)
        QThread::msleep(20);
    EXPECT_TRUE(s->logContains("Wiedergabestrom abgebrochen"));
    QThread::msleep(1500);
    EXPECT_EQ(BASS_ChannelIsActive(mixer), BASS_ACTIVE_PLAYING);

    // A sink again: the output gets a new stream on the same connection.
    ASSERT_TRUE(s->pulse().addSink());
    ASSERT_NO_FATAL_FAILURE(listenToTheSinkAgain());
    QThread::msleep(3000);
    const double recorded = stopRecordingAndListening();

    PcmTrack cap;
    QString err;
    ASSERT_TRUE(readWav(capture(), cap, &err)) << err.toStdString();
    EXPECT_TRUE(toneAt(cap, cap.seconds() - 1.5)) << "no tone at the new sink";
    PcmTrack rec;
    ASSERT_TRUE(decodeWithFfmpeg(recording(), rec, &err)) << err.toStdString();
    EXPECT_NEAR(rec.seconds(), recorded, recorded * 0.1);
    EXPECT_LT(longestSilence(rec), 0.5);
    EXPECT_FALSE(s->logContains("Verbindung zum Soundserver verloren"));
}

TEST_F(AudioReconnect, SoundServerRestartKeepsPlayingAndRecording)
{
    playAndRecord();
    QThread::msleep(3000);

    // The daemon dies and comes back on the same socket three seconds later.
    s->pulse().crash();
    QThread::msleep(3000);
    EXPECT_TRUE(BASS_ChannelIsActive(mixer) == BASS_ACTIVE_PLAYING);
    ASSERT_TRUE(s->pulse().restart()) << s->pulse().error().toStdString();
    QElapsedTimer back;
    back.start();
    ASSERT_NO_FATAL_FAILURE(listenToTheSinkAgain());
    const qint64 captureFrom = back.elapsed();
    QThread::msleep(4000);
    const double recorded = stopRecordingAndListening();

    // Sound at the sink again, soon after the server's return.
    PcmTrack cap;
    QString err;
    ASSERT_TRUE(readWav(capture(), cap, &err)) << err.toStdString();
    const std::size_t first = firstSound(cap.left, cap.rate);
    ASSERT_LT(first, cap.left.size()) << "no sound after the server came back";
    std::printf("sound server restart: sound again %lld ms after the server was back\n",
                static_cast<long long>(captureFrom + qint64(first * 1000 / std::size_t(cap.rate))));
    EXPECT_TRUE(toneAt(cap, cap.seconds() - 1.5));

    // The recording went on in real time through the outage: the tone all
    // along, no gap, as long as the time it ran.
    PcmTrack rec;
    ASSERT_TRUE(decodeWithFfmpeg(recording(), rec, &err)) << err.toStdString();
    std::printf("sound server restart: recording %.2f s over %.2f s, longest silence %.2f s\n", rec.seconds(), recorded,
                longestSilence(rec));
    EXPECT_NEAR(rec.seconds(), recorded, recorded * 0.1);
    EXPECT_LT(longestSilence(rec), 0.5);
    for (double at : {1.0, 4.5, rec.seconds() - 2.0})
        EXPECT_TRUE(toneAt(rec, at)) << at;

    // One line for the loss and one for the return, however many tries.
    int lost = 0, regained = 0;
    for (const std::string &line : s->log()) {
        lost += line.find("Verbindung zum Soundserver verloren") != std::string::npos;
        regained += line.find("Verbindung zum Soundserver wiederhergestellt") != std::string::npos;
    }
    EXPECT_EQ(lost, 1);
    EXPECT_EQ(regained, 1);
}
