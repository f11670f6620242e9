// Opening network streams: what BASS_StreamCreateURL accepts, how it fails,
// the ICY meta block, and streams that go bad while they play. Every server
// is an IcyServer on 127.0.0.1; the engine runs on a private PulseAudio.

#include "audio/bass.h"
#include "audio/bassmix.h"
#include "support/audio_session.h"
#include "support/fake_directory.h"
#include "support/icy_server.h"
#include "support/test_certs.h"

#include <gtest/gtest.h>

#include <QString>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

// Drives the audio engine's network open, BASS_StreamCreateURL, against local IcyServer instances
// and checks the handles, error codes, tags and channel states it reports. Each test builds
// IcyServer::Options, mostly from paced(), starts a server and opens its URL with kOpenFlags. For
// streams that open, play() adds the stream to the fixture's mixer and starts the mixer, because
// BASS_STREAM_DECODE makes a stream that can't play by itself. Tests then poll channel states with
// waitUntil and check the shared AudioSession log for the engine's own messages; SetUp resets the
// network time-outs for every test, and TearDown frees whatever handles are still nonzero.
constexpr DWORD kOpenFlags = BASS_UNICODE | BASS_STREAM_STATUS | BASS_STREAM_DECODE | BASS_STREAM_BLOCK;

// Converts the URL to UTF-16 to match BASS_UNICODE in kOpenFlags. The result is 0 on failure, and
// the reason is left in BASS_ErrorGetCode for the calling thread.
HSTREAM openUrl(const QString &url)
{
    return BASS_StreamCreateURL(url.utf16(), 0, kOpenFlags, nullptr, nullptr);
}

// Returns the current ICY meta block as bytes, or an empty array when the engine has none, so
// waitUntil predicates can compare it without a null check. The copy stops at the first zero byte.
QByteArray meta(HSTREAM h)
{
    const char *m = BASS_ChannelGetTags(h, BASS_TAG_META);
    return m ? QByteArray(m) : QByteArray();
}

// Fixture shared by every test: one session, the mp3 tone bytes, a 44.1 kHz stereo mixer and the
// stream under test. Tests that free stream themselves set it back to 0 so TearDown does not free
// it again.
class AudioStream : public ::testing::Test
{
protected:
    void SetUp() override
    {
        s = AudioSession::get();
        // Skips rather than fails when the session reports it cannot run audio.
        if (!s->ok())
            GTEST_SKIP() << s->skipReason().toStdString();
        mp3 = s->toneBytes(QStringLiteral("mp3"));
        ASSERT_FALSE(mp3.isEmpty());
        // Empties the session log so logContains only sees messages from this test.
        s->clearLog();
        // The config is process-wide, so the time-outs and the reconnect window are reset here for
        // every test; otherwise a test that lowers them would change the tests that run after it.
        BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, 8000);
        BASS_SetConfig(BASS_CONFIG_NET_READTIMEOUT, 8000);
        BASS_SetConfig(BASS_CONFIG_NET_RECONNECT, 300000);
        mixer = BASS_Mixer_StreamCreate(44100, 2, 0);
        ASSERT_NE(mixer, 0u);
    }
    void TearDown() override
    {
        if (stream)
            BASS_StreamFree(stream);
        if (mixer)
            BASS_StreamFree(mixer);
    }
    // Plugs the stream into the mixer and plays, as the main window does.
    void play()
    {
        // BASS_MIXER_CHAN_DOWNMIX matches the source's channel count to the mixer's two, and the
        // mixer, not the stream, is the channel that plays.
        ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, stream, BASS_MIXER_CHAN_DOWNMIX));
        ASSERT_TRUE(BASS_ChannelPlay(mixer, FALSE));
    }
    // Options for a server that paces the tone in real time. At 16000 bytes/s, an 8000-byte meta
    // interval puts a meta block every 0.5 s, and burstBytes equals one second of audio.
    IcyServer::Options paced()
    {
        IcyServer::Options o;
        o.audio = mp3;
        o.metaInt = 8000;
        o.bytesPerSecond = 16000; // the tone's own rate
        o.burstBytes = 16000;
        return o;
    }

    AudioSession *s = nullptr;
    QByteArray mp3;
    HSTREAM mixer = 0;
    HSTREAM stream = 0;
};

} // namespace

TEST_F(AudioStream, OpensAnIcyStreamAndFollowsItsTitles)
{
    // Both status lines that stations send; titles in Latin-1 and UTF-8 come
    // through as the raw bytes.
    for (const QByteArray &status : {QByteArray("ICY 200 OK"), QByteArray("HTTP/1.0 200 OK")}) {
        // Runs the same title sequence once per status line. Each pass frees its own stream and
        // zeroes it, so the next pass and TearDown start from nothing.
        SCOPED_TRACE(status.toStdString());
        IcyServer::Options o = paced();
        o.statusLine = status;
        o.titles = {"StreamTitle='M\xf6tley Cr\xfc"
                    "e - Live';StreamUrl='';",
                    "StreamTitle='Caf\xc3\xa9 - Song';"};
        o.blocksPerTitle = 2; // a title lasts 1 s
        IcyServer server(o);
        stream = openUrl(server.url());
        ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_OK);
        // Checks that the request carried the header that asks the station to interleave meta
        // blocks.
        EXPECT_TRUE(server.lastRequest().contains("Icy-MetaData: 1"));
        play();
        EXPECT_TRUE(waitUntil(
            [&] {
                return meta(stream) == "StreamTitle='M\xf6tley Cr\xfc"
                                       "e - Live';StreamUrl='';";
            },
            5000));
        EXPECT_TRUE(waitUntil([&] { return meta(stream) == "StreamTitle='Caf\xc3\xa9 - Song';"; }, 5000));
        EXPECT_EQ(BASS_ChannelIsActive(stream), BASS_ACTIVE_PLAYING);
        // An ICY status line is read under BASS_TAG_ICY and an HTTP one under BASS_TAG_HTTP; the
        // first string of either must be the status line itself.
        const char *http = BASS_ChannelGetTags(stream, status.startsWith("ICY") ? BASS_TAG_ICY : BASS_TAG_HTTP);
        ASSERT_NE(http, nullptr);
        EXPECT_STREQ(http, status.constData());
        // Each pass takes the stream out of the mixer before stopping and freeing it.
        BASS_Mixer_ChannelRemove(stream);
        BASS_ChannelStop(stream);
        BASS_StreamFree(stream);
        stream = 0;
    }
}

TEST_F(AudioStream, FailsWithTheLibrarysCodes)
{
    // Each server below sends one fixed answer. The table pairs every failure with the error code
    // the open must leave behind.
    IcyServer html([] {
        IcyServer::Options o;
        o.rawResponse = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n"
                        "<!DOCTYPE html><html><head><title>Radio</title></head><body>" +
                        QByteArray(20000, 'x') + "</body></html>";
        return o;
    }());
    IcyServer htmlAsMp3([] {
        IcyServer::Options o;
        o.rawResponse = "HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nConnection: close\r\n\r\n<html>" +
                        QByteArray(200000, 'y') + "</html>";
        return o;
    }());
    // The signature and header chunk of a 16 x 16 PNG.
    const QByteArray png = QByteArray::fromHex("89504e470d0a1a0a0000000d49484452000000100000001008060000001ff3ff61");
    IcyServer picture([&] {
        IcyServer::Options o;
        o.rawResponse =
            "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\n\r\n" + png + QByteArray(3000, '\0');
        return o;
    }());
    IcyServer notFound([] {
        IcyServer::Options o;
        o.rawResponse = "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot found";
        return o;
    }());
    IcyServer loop([] {
        IcyServer::Options o;
        o.rawResponse = "HTTP/1.1 302 Found\r\nLocation: /again\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        return o;
    }());
    IcyServer empty([] {
        IcyServer::Options o;
        o.rawResponse = "HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nContent-Length: 0\r\n\r\n";
        return o;
    }());
    IcyServer closed; // started and stopped: its port refuses connections
    // The URL is taken while the server still listens, so the port is known once stop() closes it.
    const QString refused = closed.url();
    closed.stop();

    struct Case
    {
        const char *name;
        QString url;
        int error;
    } cases[] = {
        {"HTML page", html.url(), BASS_ERROR_FORMAT},
        {"HTML sent as audio/mpeg", htmlAsMp3.url(), BASS_ERROR_FORMAT},
        {"picture", picture.url(), BASS_ERROR_FORMAT},
        {"empty body", empty.url(), BASS_ERROR_FORMAT},
        {"404", notFound.url(), BASS_ERROR_FILEOPEN},
        {"redirect loop", loop.url(), BASS_ERROR_FILEOPEN},
        {"connection refused", refused, BASS_ERROR_FILEOPEN},
        {"other scheme", QStringLiteral("ftp://127.0.0.1/x.mp3"), BASS_ERROR_PROTOCOL},
        {"not a URL", QStringLiteral("just some text"), BASS_ERROR_ILLPARAM},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A failed open returns 0. The error code is checked right after it, before any other
        // engine call can overwrite it.
        EXPECT_EQ(openUrl(c.url), 0u);
        EXPECT_EQ(BASS_ErrorGetCode(), c.error);
    }
    // The 302 points back to the same server, so the open keeps following it. At least five
    // requests show that the redirects were followed before the open gave up.
    EXPECT_GE(loop.connections(), 5);
    // The 404 is written to the session log as well as reported as BASS_ERROR_FILEOPEN.
    EXPECT_TRUE(s->logContains("HTTP 404"));
}

TEST_F(AudioStream, ServerThatNeverAnswersTimesOut)
{
    // A 500 ms connect time-out makes "headers, then no audio" fail with BASS_ERROR_TIMEOUT
    // instead of waiting out the 8000 ms SetUp default.
    BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, 500);
    IcyServer::Options o = paced();
    o.audio.clear(); // the head of the answer, then nothing
    o.statusLine = "HTTP/1.0 200 OK";
    IcyServer headersOnly(o);
    EXPECT_EQ(openUrl(headersOnly.url()), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_TIMEOUT);
}

TEST_F(AudioStream, BadIcyHeadersAndBlocksStillPlay)
{
    // Builds a 4080-byte meta block from bytes 1 to 255, repeated: 255, 510, 1020, 2040, then 4080
    // bytes, which is 255 x 16, the most one ICY length byte can announce. Zero is left out
    // because meta() stops at the first zero byte.
    std::string binary;
    for (int i = 1; i < 256; ++i)
        binary.push_back(char(i));
    while (binary.size() < 4080)
        binary += binary.substr(0, 4080 - binary.size());

    // Each case changes the metaint header or the meta blocks. Every case must still play, and the
    // bad headers must be logged under the given text.
    struct Case
    {
        const char *name;
        int metaInt;
        QByteArray header;
        std::vector<QByteArray> titles;
        QByteArray expectedMeta; // empty: no meta block at all
        const char *logPart;
    } cases[] = {
        {"interval 0", 0, "", {}, "", nullptr},
        {"interval not a number", 0, "sixteen", {}, "", "icy-metaint"},
        {"huge interval", 0, "99999999999", {}, "", "icy-metaint"},
        {"4080-byte title with binary bytes",
         8000,
         "",
         {QByteArray::fromStdString(binary)},
         QByteArray::fromStdString(binary),
         nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        s->clearLog();
        IcyServer::Options o = paced();
        o.metaInt = c.metaInt;
        o.metaIntHeader = c.header;
        o.titles = c.titles;
        IcyServer server(o);
        stream = openUrl(server.url());
        ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
        play();
        if (c.expectedMeta.isEmpty()) {
            // With no block expected, the check waits 600 ms, past the 0.5 s a block would take at
            // the paced rate, then expects no tag and BASS_ERROR_NOTAVAIL.
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            EXPECT_EQ(BASS_ChannelGetTags(stream, BASS_TAG_META), nullptr);
            EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_NOTAVAIL);
        } else {
            EXPECT_TRUE(waitUntil([&] { return meta(stream) == c.expectedMeta; }, 5000));
        }
        // Whatever happens to the meta data, the mixer must reach playing, so bad ICY data does
        // not stop the audio.
        EXPECT_TRUE(waitUntil([&] { return BASS_ChannelIsActive(mixer) == BASS_ACTIVE_PLAYING; }, 3000));
        if (c.logPart) {
            EXPECT_TRUE(s->logContains(c.logPart));
        }
        BASS_StreamFree(stream);
        stream = 0;
    }
}

TEST_F(AudioStream, StreamThatEndsInsideAMetaBlock)
{
    // Not reconnected: the end of the connection is the end of the stream.
    BASS_SetConfig(BASS_CONFIG_NET_RECONNECT, 0);
    // The length byte promises 32 bytes of title, the server closes first.
    IcyServer::Options o;
    // The 16000 bytes of audio fill exactly one icy-metaint interval, so the \x02 arrives where
    // the length byte is due.
    o.rawResponse = "ICY 200 OK\r\nContent-Type: audio/mpeg\r\nicy-metaint: 16000\r\n\r\n" + mp3.left(16000) +
                    "\x02StreamTitle='Cut";
    IcyServer server(o);
    stream = openUrl(server.url());
    ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
    play();
    // The stream ends when the connection closes. The cut block yields no tag and a log line with
    // the given text, and the mixer, still holding the ended source, reports stalled.
    EXPECT_TRUE(waitUntil([&] { return BASS_ChannelIsActive(stream) == BASS_ACTIVE_STOPPED; }, 5000));
    EXPECT_EQ(BASS_ChannelGetTags(stream, BASS_TAG_META), nullptr);
    EXPECT_TRUE(s->logContains("abgeschnitten"));
    EXPECT_EQ(BASS_ChannelIsActive(mixer), BASS_ACTIVE_STALLED);
}

TEST_F(AudioStream, ServerClosingMidStreamLeavesAStalledMixer)
{
    // Not reconnected: the end of the connection is the end of the stream.
    BASS_SetConfig(BASS_CONFIG_NET_RECONNECT, 0);
    IcyServer::Options o = paced();
    o.closeAfterBytes = 40000; // 2.5 s of audio
    IcyServer server(o);
    stream = openUrl(server.url());
    ASSERT_NE(stream, 0u);
    play();
    // The mixer must play first; then the source stops at the cut and the mixer stalls waiting for
    // more.
    EXPECT_TRUE(waitUntil([&] { return BASS_ChannelIsActive(mixer) == BASS_ACTIVE_PLAYING; }, 3000));
    EXPECT_TRUE(waitUntil([&] { return BASS_ChannelIsActive(stream) == BASS_ACTIVE_STOPPED; }, 8000));
    EXPECT_TRUE(waitUntil([&] { return BASS_ChannelIsActive(mixer) == BASS_ACTIVE_STALLED; }, 2000));
    // The dead stream can be swapped for a new one as usual.
    ASSERT_TRUE(BASS_Mixer_ChannelRemove(stream));
    BASS_StreamFree(stream);
    IcyServer next(paced());
    stream = openUrl(next.url());
    ASSERT_NE(stream, 0u);
    play();
    EXPECT_TRUE(waitUntil([&] { return BASS_ChannelIsActive(mixer) == BASS_ACTIVE_PLAYING; }, 3000));
}

TEST_F(AudioStream, StallsWhileTheServerStallsAndPlaysAgainAfter)
{
    IcyServer::Options o = paced();
    // 40000 bytes is 2.5 s at 16000 bytes/s. The 4000 ms pause stays under the 8000 ms read
    // time-out from SetUp, so the stream stalls and resumes instead of ending.
    o.stallAfterBytes = 40000;
    o.stallMs = 4000;
    IcyServer server(o);
    stream = openUrl(server.url());
    ASSERT_NE(stream, 0u);
    play();
    EXPECT_TRUE(waitUntil([&] { return BASS_ChannelIsActive(mixer) == BASS_ACTIVE_PLAYING; }, 3000));
    EXPECT_TRUE(waitUntil([&] { return BASS_ChannelIsActive(mixer) == BASS_ACTIVE_STALLED; }, 6000));
    // The stream and the mixer both report stalled during the pause, and both play again
    // afterwards.
    EXPECT_EQ(BASS_ChannelIsActive(stream), BASS_ACTIVE_STALLED);
    EXPECT_TRUE(waitUntil([&] { return BASS_ChannelIsActive(mixer) == BASS_ACTIVE_PLAYING; }, 6000));
    EXPECT_EQ(BASS_ChannelIsActive(stream), BASS_ACTIVE_PLAYING);
}

TEST_F(AudioStream, ReadTimeoutEndsAStreamThatSendsNothing)
{
    // Not reconnected: the end of the connection is the end of the stream.
    BASS_SetConfig(BASS_CONFIG_NET_RECONNECT, 0);
    BASS_SetConfig(BASS_CONFIG_NET_READTIMEOUT, 1000);
    IcyServer::Options o = paced();
    // 24000 bytes is 1.5 s of audio. With a 1000 ms read time-out and no reconnect, the 20 s pause
    // ends the stream, and the time-out is logged.
    o.stallAfterBytes = 24000;
    o.stallMs = 20000;
    IcyServer server(o);
    stream = openUrl(server.url());
    ASSERT_NE(stream, 0u);
    play();
    EXPECT_TRUE(waitUntil([&] { return BASS_ChannelIsActive(stream) == BASS_ACTIVE_STOPPED; }, 8000));
    EXPECT_TRUE(s->logContains("keine Daten mehr"));
}

TEST_F(AudioStream, StationSilentPastTheReadTimeoutIsReconnected)
{
    // This is the same pause as in the read time-out test, but the 300000 ms reconnect window from
    // SetUp stays in force, so the engine reconnects instead of stopping.
    BASS_SetConfig(BASS_CONFIG_NET_READTIMEOUT, 1000);
    IcyServer::Options o = paced();
    o.stallAfterBytes = 24000; // each connection: 1.5 s of audio, then nothing
    o.stallMs = 20000;
    IcyServer server(o);
    stream = openUrl(server.url());
    ASSERT_NE(stream, 0u);
    play();
    EXPECT_TRUE(waitUntil([&] { return BASS_StreamGetReconnect(stream, nullptr) != FALSE; }, 8000));
    EXPECT_TRUE(s->logContains("keine Daten mehr"));
    // The next connection brings audio again: the station plays, not stopped.
    EXPECT_TRUE(waitUntil([&] { return s->logContains("Verbindung wiederhergestellt"); }, 8000));
    EXPECT_TRUE(waitUntil([&] { return BASS_ChannelIsActive(mixer) == BASS_ACTIVE_PLAYING; }, 3000));
    EXPECT_NE(BASS_ChannelIsActive(stream), BASS_ACTIVE_STOPPED);
    // Two or more connections show that the audio after the pause came over a new connection.
    EXPECT_GE(server.connections(), 2);
}

TEST_F(AudioStream, MislabelledAndUnlabelledFormatsAreProbed)
{
    struct Case
    {
        const char *name;
        QString kind;
        QByteArray contentType;
    } cases[] = {
        {"AAC sent as audio/mpeg", QStringLiteral("aac"), "audio/mpeg"},
        {"MP3 without Content-Type", QStringLiteral("mp3"), ""},
        {"FLAC as audio/flac", QStringLiteral("flac"), "audio/flac"},
        {"mono MP3", QStringLiteral("mono-mp3"), "audio/mpeg"},
        {"48 kHz MP3", QStringLiteral("48k-mp3"), "audio/mpeg"},
    };
    // Each case serves a different tone with no meta blocks and with its own Content-Type or none.
    // The open must find the format from the bytes, and the mixer must play it.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        IcyServer::Options o;
        o.audio = s->toneBytes(c.kind);
        ASSERT_FALSE(o.audio.isEmpty());
        o.metaInt = 0;
        o.contentType = c.contentType;
        IcyServer server(o);
        stream = openUrl(server.url());
        ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
        play();
        EXPECT_TRUE(waitUntil([&] { return BASS_ChannelIsActive(mixer) == BASS_ACTIVE_PLAYING; }, 3000));
        BASS_StreamFree(stream);
        stream = 0;
    }
}

TEST_F(AudioStream, HandlesAndStatesFollowTheLibrary)
{
    IcyServer server(paced());
    stream = openUrl(server.url());
    ASSERT_NE(stream, 0u);
    // A decoding stream does not play by itself.
    EXPECT_FALSE(BASS_ChannelPlay(stream, FALSE));
    // A failed call is checked against its error code each time in this walk through the handle
    // and state rules.
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_DECODE);
    EXPECT_EQ(BASS_ChannelIsActive(mixer), BASS_ACTIVE_STOPPED);
    EXPECT_FALSE(BASS_ChannelPause(mixer));
    // Before play() the mixer is stopped, so pausing it fails with BASS_ERROR_NOPLAY.
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_NOPLAY);
    play();
    // Adding a source that the mixer already holds fails with BASS_ERROR_ALREADY.
    EXPECT_FALSE(BASS_Mixer_StreamAddChannel(mixer, stream, BASS_MIXER_CHAN_DOWNMIX));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ALREADY);
    EXPECT_TRUE(waitUntil([&] { return BASS_ChannelIsActive(mixer) == BASS_ACTIVE_PLAYING; }, 3000));
    EXPECT_TRUE(BASS_ChannelPause(mixer));
    EXPECT_EQ(BASS_ChannelIsActive(mixer), BASS_ACTIVE_PAUSED);
    EXPECT_TRUE(BASS_ChannelPlay(mixer, TRUE));
    EXPECT_TRUE(BASS_ChannelStop(mixer));
    EXPECT_EQ(BASS_ChannelIsActive(mixer), BASS_ACTIVE_STOPPED);
    EXPECT_TRUE(BASS_ChannelStop(stream));
    EXPECT_EQ(BASS_ChannelIsActive(stream), BASS_ACTIVE_STOPPED);
    // Remove and free each succeed once and fail the second time. A freed handle then reads as
    // stopped with BASS_ERROR_HANDLE.
    EXPECT_TRUE(BASS_Mixer_ChannelRemove(stream));
    EXPECT_FALSE(BASS_Mixer_ChannelRemove(stream));
    EXPECT_TRUE(BASS_StreamFree(stream));
    EXPECT_FALSE(BASS_StreamFree(stream));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    EXPECT_EQ(BASS_ChannelIsActive(stream), BASS_ACTIVE_STOPPED);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    EXPECT_EQ(BASS_ChannelGetTags(0, BASS_TAG_META), nullptr);
    // The handle is already freed, so TearDown must not free it again.
    stream = 0;
}

TEST_F(AudioStream, OpeningOnAWorkerWhileTheCallerGoesOn)
{
    // The main window opens stations on a worker; the GUI thread keeps
    // calling the engine meanwhile, and error codes stay per thread.
    BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, 1500);
    IcyServer::Options o = paced();
    o.audio.clear(); // headers, then nothing: the open waits for its time-out
    o.statusLine = "HTTP/1.0 200 OK";
    IcyServer slow(o);
    // -2 and 1 differ from the results this test expects, so a worker that never wrote them fails
    // the checks below.
    int workerError = -2;
    HSTREAM workerStream = 1;
    std::atomic<bool> workerDone{false};
    std::thread worker([&] {
        workerStream = openUrl(slow.url());
        workerError = BASS_ErrorGetCode();
        workerDone = true;
    });
    // Waits until the worker's open has connected, so the calls below overlap it.
    ASSERT_TRUE(waitUntil([&] { return slow.connections() == 1; }, 5000));
    EXPECT_TRUE(BASS_ChannelSetAttribute(mixer, BASS_ATTRIB_VOL, 0.5f));
    EXPECT_EQ(BASS_ChannelIsActive(mixer), BASS_ACTIVE_STOPPED);
    // This thread's error code stays BASS_OK while the worker's open is still waiting to fail.
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_OK);
    EXPECT_FALSE(workerDone); // the calls above did not wait for the open
    worker.join();
    EXPECT_EQ(workerStream, 0u);
    EXPECT_EQ(workerError, BASS_ERROR_TIMEOUT);
    // Even after the join, the worker's BASS_ERROR_TIMEOUT has not reached this thread's error
    // code.
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_OK);
}

TEST_F(AudioStream, CancelledOpensDoNotConnectAndConnectingOnesEndAtOnce)
{
    // Far beyond the waits below: only the cancel can end these opens in time.
    BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, 60000);
    IcyServer::Options o = paced();
    o.audio.clear(); // headers, then nothing: the open waits for the format
    o.statusLine = "HTTP/1.0 200 OK";
    IcyServer slow(o);
    const QString url = slow.url();
    auto openWith = [&](const std::shared_ptr<StreamOpenCancel> &cancel) {
        return BASS_StreamCreateURLCancellable(url.utf16(), 0, kOpenFlags, nullptr, nullptr, cancel);
    };

    // A token cancelled before the open makes it fail with BASS_ERROR_ENDED without contacting the
    // server.
    auto before = std::make_shared<StreamOpenCancel>();
    before->cancel();
    EXPECT_EQ(openWith(before), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ENDED);
    EXPECT_EQ(slow.connections(), 0);

    auto during = std::make_shared<StreamOpenCancel>();
    // h and error start at values the checks below reject, and they are atomic because the main
    // thread polls error while the opener thread writes it.
    std::atomic<HSTREAM> h{1};
    std::atomic<int> error{-2};
    std::thread opener([&] {
        h = openWith(during);
        error = BASS_ErrorGetCode();
    });
    // The cancel is sent only after the server has seen the connection, so it ends an open that is
    // already connecting.
    ASSERT_TRUE(waitUntil([&] { return slow.connections() == 1; }, 5000));
    during->cancel();
    EXPECT_TRUE(waitUntil([&] { return error != -2; }, 20000));
    opener.join();
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(error, BASS_ERROR_ENDED);

    // A cancel that comes after a good open leaves the stream alone.
    IcyServer good(paced());
    auto after = std::make_shared<StreamOpenCancel>();
    stream = BASS_StreamCreateURLCancellable(good.url().utf16(), 0, kOpenFlags, nullptr, nullptr, after);
    ASSERT_NE(stream, 0u);
    after->cancel();
    play();
    EXPECT_TRUE(waitUntil([&] { return BASS_ChannelIsActive(mixer) == BASS_ACTIVE_PLAYING; }, 5000));
    EXPECT_EQ(BASS_ChannelIsActive(stream), BASS_ACTIVE_PLAYING);
}

TEST_F(AudioStream, HttpsTrustsOnlyTheGivenAuthorityAndHost)
{
    const TestCertificates &certs = testCertificates();
    ASSERT_TRUE(certs.ok) << certs.error.toStdString();
    // Both servers serve the same reply, the tone as audio/mpeg, at the same path, so only the
    // certificate differs between cases.
    const FakeReply reply{200, mp3.toStdString(), "audio/mpeg"};
    FakeHttpsServer good, wrongHost(true);
    ASSERT_TRUE(good.isRunning() && wrongHost.isRunning());
    good.setReply("/live.mp3", reply);
    wrongHost.setReply("/live.mp3", reply);
    struct Case
    {
        const char *name;
        QString url;
        QString ca;
        int error;
    } cases[] = {
        {"our authority", good.base() + QStringLiteral("/live.mp3"), certs.caFile, BASS_OK},
        {"system store only", good.base() + QStringLiteral("/live.mp3"), QString(), BASS_ERROR_FILEOPEN},
        {"certificate for another host", wrongHost.base() + QStringLiteral("/live.mp3"), certs.caFile,
         BASS_ERROR_FILEOPEN},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // An empty CA path passes nullptr, which leaves the system store alone, and the test
        // expects that to fail with BASS_ERROR_FILEOPEN.
        BASS_SetCAFile(c.ca.isEmpty() ? nullptr : c.ca.toUtf8().constData());
        const HSTREAM h = openUrl(c.url);
        EXPECT_EQ(BASS_ErrorGetCode(), c.error);
        // A handle must exist exactly when the expected code is BASS_OK.
        EXPECT_EQ(h != 0, c.error == BASS_OK);
        if (h) {
            stream = h;
            play();
            EXPECT_TRUE(waitUntil([&] { return BASS_ChannelIsActive(mixer) == BASS_ACTIVE_PLAYING; }, 3000));
            BASS_StreamFree(stream);
            stream = 0;
        }
    }
    // SetUp does not reset the CA file, so it is cleared here for later tests.
    BASS_SetCAFile(nullptr);
}
