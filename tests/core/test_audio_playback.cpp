// What reaches the speaker: a private PulseAudio null sink plays the mixer,
// and its monitor is recorded with parecord and measured.

#include "audio/bass.h"
#include "audio/bassmix.h"
#include "support/audio_session.h"
#include "support/icy_server.h"
#include "support/wav_analysis.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A decode-only stream: the mixer pulls its samples rather than it playing on its own.
constexpr DWORD kOpenFlags = BASS_UNICODE | BASS_STREAM_STATUS | BASS_STREAM_DECODE | BASS_STREAM_BLOCK;

// db is the mean of the windows' dB values, not of their power.
struct LevelRun
{
    bool loud;
    double start, length; // seconds
    double db;            // mean level of the run
};

// The capture cut into loud and silent runs of 20 ms windows; runs shorter
// than 100 ms (the edges of a change) are dropped and neighbours merged.
std::vector<LevelRun> runsOf(const PcmTrack &t)
{
    // w is 20 ms of samples, for example 882 at 44100 Hz; a partial window at the end is not
    // measured.
    const std::size_t w = std::size_t(t.rate / 50);
    std::vector<LevelRun> runs;
    for (std::size_t i = 0; i + w <= t.left.size(); i += w) {
        const double db = rmsDb(t.left, i, w);
        const bool loud = db > -60.0;
        if (runs.empty() || runs.back().loud != loud)
            runs.push_back({loud, double(i) / t.rate, 0.0, 0.0});
        LevelRun &r = runs.back();
        // length / 0.02 is the number of windows already counted. After three windows at -10 dB, a
        // fourth at -30 gives (-10 * 3 - 30) / 4 = -15. A new run starts at 0 with length 0, so
        // its first window sets db directly.
        r.db = (r.db * (r.length / 0.02) + db) / (r.length / 0.02 + 1);
        r.length += 0.02;
    }
    std::vector<LevelRun> merged;
    for (const LevelRun &r : runs) {
        if (r.length < 0.1)
            continue;
        // When a short run between two runs of the same kind is dropped, the later run extends the
        // earlier one up to its own end, gap included; the earlier run's db is kept.
        if (!merged.empty() && merged.back().loud == r.loud)
            merged.back().length = r.start + r.length - merged.back().start;
        else
            merged.push_back(r);
    }
    return merged;
}

// Each test gets a reset sink clock, a local ICY server that sends the MP3 tone at 16000 bytes a
// second with one title, and a stereo 44.1 kHz mixer.
class AudioPlayback : public ::testing::Test
{
protected:
    void SetUp() override
    {
        s = AudioSession::get();
        if (!s->ok())
            GTEST_SKIP() << s->skipReason().toStdString();
        // A fresh null sink runs ahead of real time and would not ask for samples at first;
        // resetting its clock makes it ask at once.
        ASSERT_TRUE(s->pulse().resetSinkClock());
        IcyServer::Options o;
        o.audio = s->toneBytes(QStringLiteral("mp3"));
        ASSERT_FALSE(o.audio.isEmpty());
        o.titles = {"StreamTitle='Tone - 440 Hz';StreamUrl='';"};
        o.bytesPerSecond = 16000;
        server = std::make_unique<IcyServer>(o);
        mixer = BASS_Mixer_StreamCreate(44100, 2, 0);
        ASSERT_NE(mixer, 0u);
        // The random seed is part of the file name, so runs with different seeds write to
        // different captures.
        wav = s->dir() + QStringLiteral("/capture-%1.wav").arg(::testing::UnitTest::GetInstance()->random_seed());
    }
    void TearDown() override
    {
        // Zero handles are skipped, since SetUp may have stopped early or openAndPlay may never
        // have run.
        if (mixer)
            BASS_StreamFree(mixer);
        if (stream)
            BASS_StreamFree(stream);
    }
    // An ASSERT failing here returns only from this helper; the caller's script goes on.
    void openAndPlay()
    {
        stream = BASS_StreamCreateURL(server->url().utf16(), 0, kOpenFlags, nullptr, nullptr);
        ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
        ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, stream, BASS_MIXER_CHAN_DOWNMIX));
        ASSERT_TRUE(BASS_ChannelPlay(mixer, FALSE));
    }
    PcmTrack capture(const std::function<void()> &script)
    {
        // Capture starts before the script runs, so the silence before the first sound is recorded
        // as a leading quiet run.
        EXPECT_TRUE(s->pulse().startCapture(wav));
        script();
        s->pulse().stopCapture();
        PcmTrack t;
        QString error;
        EXPECT_TRUE(readWav(wav, t, &error)) << error.toStdString();
        return t;
    }

    AudioSession *s = nullptr;
    std::unique_ptr<IcyServer> server;
    HSTREAM mixer = 0, stream = 0;
    QString wav;
};

} // namespace

TEST_F(AudioPlayback, ToneIsHeardAndPausesAndResumes)
{
    // Timeline: 2 s of tone, 1.2 s paused, 1.2 s of tone, 1.2 s paused, then 1.2 s of tone. Each
    // resume form must bring the tone back.
    const PcmTrack t = capture([&] {
        openAndPlay();
        std::this_thread::sleep_for(2000ms);
        EXPECT_TRUE(BASS_ChannelPause(mixer));
        std::this_thread::sleep_for(1200ms);
        EXPECT_TRUE(BASS_ChannelPlay(mixer, FALSE)); // the pause button's resume
        std::this_thread::sleep_for(1200ms);
        EXPECT_TRUE(BASS_ChannelPause(mixer));
        std::this_thread::sleep_for(1200ms);
        EXPECT_TRUE(BASS_ChannelPlay(mixer, TRUE)); // the play button's resume
        std::this_thread::sleep_for(1200ms);
    });
    const auto runs = runsOf(t);
    std::string shape;
    for (const LevelRun &r : runs)
        shape += (r.loud ? "T" : "_") + std::to_string(int(std::lround(r.length * 10))) + " ";
    SCOPED_TRACE("runs (tenths of a second): " + shape);
    // Leading silence (before the first sound), tone, pause, tone, pause, tone.
    std::vector<LevelRun> loud, quiet;
    for (const LevelRun &r : runs)
        (r.loud ? loud : quiet).push_back(r);
    ASSERT_EQ(loud.size(), 3u);
    EXPECT_GT(loud[0].length, 1.5);
    for (const LevelRun &r : loud) {
        // The frequency is measured from 0.1 s after a run starts to 0.1 s before it ends, leaving
        // out the edges of the change.
        const std::size_t from = std::size_t((r.start + 0.1) * t.rate);
        EXPECT_NEAR(toneFrequency(t.left, from, std::size_t((r.length - 0.2) * t.rate), t.rate), 440.0, 3.0);
    }
    // The two pauses: silence between the tones, about as long as paused.
    ASSERT_GE(quiet.size(), 2u);
    // The pauses are taken as the last two quiet runs, so leading silence is never counted as one.
    const LevelRun &pause1 = quiet[quiet.size() - 2], &pause2 = quiet.back();
    EXPECT_GT(pause1.start, loud[0].start);
    EXPECT_NEAR(pause1.length, 1.2, 0.3);
    EXPECT_NEAR(pause2.length, 1.2, 0.3);
    // Below -90 dB means the pause is silent at the sink, not merely quieter.
    EXPECT_LT(pause1.db, -90.0);
}

TEST_F(AudioPlayback, VolumeBarPositionFiftyIsAbout27dBDown)
{
    // tr_vol at 50 of 100: x = 0.5, 55 * x - 55 = -27.5 dB.
    const float vol50 = float(std::pow(10.0, (55.0 * 0.5 - 55.0) / 20.0));
    const PcmTrack t = capture([&] {
        openAndPlay();
        std::this_thread::sleep_for(1500ms);
        EXPECT_TRUE(BASS_ChannelSetAttribute(mixer, BASS_ATTRIB_VOL, vol50));
        std::this_thread::sleep_for(1500ms);
        EXPECT_TRUE(BASS_ChannelSetAttribute(mixer, BASS_ATTRIB_VOL, 0.0f));
        std::this_thread::sleep_for(800ms);
        EXPECT_TRUE(BASS_ChannelSetAttribute(mixer, BASS_ATTRIB_VOL, 1.0f));
    });
    float got = -1;
    EXPECT_TRUE(BASS_ChannelGetAttribute(mixer, BASS_ATTRIB_VOL, &got));
    // The script ends by setting the volume back to 1, so this read checks that the last setting
    // stuck.
    EXPECT_FLOAT_EQ(got, 1.0f);
    // The full-volume part starts at the first sound; the quiet part follows
    // 1.5 s later. Measure 1 s in the middle of each.
    const std::size_t start = firstSound(t.left, t.rate);
    ASSERT_LT(start, t.left.size());
    // Full volume is measured from 0.2 to 1.2 s after the first sound. The quiet part is measured
    // from 1.8 to 2.7 s, inside the 1.5 to 3.0 s stretch at vol50. The zero-volume check that
    // follows uses 3.2 to 3.6 s, inside the 3.0 to 3.8 s stretch.
    const double full = rmsDb(t.left, start + std::size_t(0.2 * t.rate), std::size_t(t.rate));
    const double quiet = rmsDb(t.left, start + std::size_t(1.8 * t.rate), std::size_t(0.9 * t.rate));
    EXPECT_NEAR(quiet - full, -27.5, 1.0) << "full " << full << " dB, quiet " << quiet << " dB";
    EXPECT_LT(rmsDb(t.left, start + std::size_t(3.2 * t.rate), std::size_t(0.4 * t.rate)), -90.0);
}

// One log line per station tells where the time to the first sound went:
// every step is there, counted from the request, in the order they happen.
TEST_F(AudioPlayback, FirstSoundIsLoggedOnceWithEveryStepInOrder)
{
    std::mutex mutex;
    std::vector<std::string> lines;
    // The logger can be called from other threads, hence the mutex. It captures locals by
    // reference, so it must be cleared before they go.
    BASS_SetLogger([&](const std::string &line) {
        std::lock_guard lock(mutex);
        lines.push_back(line);
    });
    const auto request = std::make_shared<StreamOpenCancel>();
    // The request object is 50 ms older than the open, so a first value of at least 50 shows that
    // times count from the request.
    std::this_thread::sleep_for(50ms); // the request is older than the open
    stream = BASS_StreamCreateURLCancellable(server->url().utf16(), 0, kOpenFlags, nullptr, nullptr, request);
    ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
    ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, stream, BASS_MIXER_CHAN_DOWNMIX));
    ASSERT_TRUE(BASS_ChannelPlay(mixer, FALSE));
    std::this_thread::sleep_for(1500ms);
    BASS_SetLogger({});

    std::vector<std::string> timing;
    for (const std::string &l : lines) {
        // rfind at position 0 is a prefix test: only lines that start with the marker count.
        if (l.rfind("Stream: Anlauf", 0) == 0)
            timing.push_back(l);
    }
    ASSERT_EQ(timing.size(), 1u);
    const std::string &line = timing.front();
    SCOPED_TRACE(line);
    // Each step name must appear followed by a space and a number. Read in this order, the numbers
    // may never decrease.
    const char *steps[] = {"Öffnen", "verbunden",    "Kopfzeilen", "erstes Byte",
                           "Format", "erster Frame", "am Mischer", "erste Ausgabe"};
    std::vector<long> values;
    for (const char *step : steps) {
        const std::size_t at = line.find(std::string(step) + " ");
        ASSERT_NE(at, std::string::npos) << step;
        // stol reads only the leading digits, so the text after the number is ignored.
        const std::string value = line.substr(at + std::strlen(step) + 1);
        ASSERT_TRUE(!value.empty() && std::isdigit(static_cast<unsigned char>(value[0]))) << step;
        values.push_back(std::stol(value));
        if (values.size() > 1) {
            EXPECT_GE(values.back(), values[values.size() - 2]) << step;
        }
    }
    EXPECT_GE(values.front(), 50) << "counted from the request, not from the open";
}
