// End to end against a real Icecast2 server fed by ffmpeg: each codec a
// station sends plays, and an MP3 mount's titles arrive as ICY meta blocks.

#include "audio/bass.h"
#include "audio/bassmix.h"
#include "support/audio_session.h"
#include "support/icecast_server.h"

#include <gtest/gtest.h>

namespace {

constexpr DWORD kOpenFlags = BASS_UNICODE | BASS_STREAM_STATUS | BASS_STREAM_DECODE | BASS_STREAM_BLOCK;

QByteArray meta(HSTREAM h)
{
    const char *m = BASS_ChannelGetTags(h, BASS_TAG_META);
    return m ? QByteArray(m) : QByteArray();
}

} // namespace

TEST(AudioIcecast, PlaysEveryCodecAndFollowsTitles)
{
    AudioSession *s = AudioSession::get();
    if (!s->ok())
        GTEST_SKIP() << s->skipReason().toStdString();
    if (!IcecastServer::available())
        GTEST_SKIP() << "icecast2 or ffmpeg is not installed";
    IcecastServer ice;
    ASSERT_TRUE(ice.start()) << ice.error().toStdString();
    const QString mp3 = s->tone(QStringLiteral("mp3"));
    ASSERT_FALSE(mp3.isEmpty());

    struct Mount
    {
        const char *mount;
        QStringList codec;
        const char *contentType;
        const char *format;
        bool icyTitles; // Ogg mounts carry their titles in the Ogg stream
    } mounts[] = {
        {"/live.mp3", {"-c:a", "copy"}, "audio/mpeg", "mp3", true},
        {"/live.aac", {"-c:a", "aac", "-b:a", "96k"}, "audio/aac", "adts", true},
        {"/live.ogg", {"-c:a", "libvorbis", "-b:a", "96k"}, "audio/ogg", "ogg", false},
        {"/live.opus", {"-c:a", "libopus", "-b:a", "96k"}, "audio/ogg", "ogg", false},
    };
    for (const auto &m : mounts)
        ASSERT_TRUE(ice.addMount(m.mount, mp3, m.codec, m.contentType, m.format)) << ice.error().toStdString();

    const HSTREAM mixer = BASS_Mixer_StreamCreate(44100, 2, 0);
    ASSERT_NE(mixer, 0u);
    ASSERT_TRUE(BASS_ChannelPlay(mixer, FALSE));
    for (const auto &m : mounts) {
        SCOPED_TRACE(m.mount);
        const QString url = ice.url(QString::fromLatin1(m.mount));
        const HSTREAM stream = BASS_StreamCreateURL(url.utf16(), 0, kOpenFlags, nullptr, nullptr);
        ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
        ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, stream, BASS_MIXER_CHAN_DOWNMIX));
        EXPECT_TRUE(waitUntil([&] { return BASS_ChannelIsActive(mixer) == BASS_ACTIVE_PLAYING; }, 5000));
        if (m.icyTitles) {
            // Icecast sends the title about two seconds after the update; a
            // UTF-8 title passes through as its bytes.
            ASSERT_TRUE(ice.setTitle(QString::fromLatin1(m.mount), QStringLiteral("Motörhead - Ace of Spades")));
            EXPECT_TRUE(waitUntil([&] { return meta(stream).contains("Mot\xc3\xb6rhead - Ace of Spades"); }, 8000))
                << meta(stream).toStdString();
            EXPECT_TRUE(meta(stream).startsWith("StreamTitle='"));
        }
        EXPECT_EQ(BASS_ChannelIsActive(mixer), BASS_ACTIVE_PLAYING);
        BASS_Mixer_ChannelRemove(stream);
        BASS_ChannelStop(stream);
        BASS_StreamFree(stream);
    }
    BASS_StreamFree(mixer);
}
