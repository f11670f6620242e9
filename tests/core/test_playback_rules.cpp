// The now-playing title, the volume curve and the texts of a failed open.

#include "player/now_playing.h"
#include "player/playback_rules.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QRandomGenerator>

namespace {

struct TitleCase
{
    const char *block; // null: the station sent no meta block
    const char *shown; // UTF-8
};

} // namespace

TEST(NowPlaying, DisplayTitleTable)
{
    const TitleCase cases[] = {
        {"StreamTitle='Artist - Song';StreamUrl='';", "Artist - Song"},
        {"StreamTitle='Artist - Song';", "Artist - Song"},
        {"StreamTitle='Don't Stop';StreamUrl='';", "Dont Stop"},
        {"StreamTitle='A;B';StreamUrl='';", "AB;"},
        {"StreamTitle='A - B';StreamUrl='xyz';", "A - BStreamUrl=xyz;"},
        {"StreamUrl='x';", "StreamUrl='x';"},
        {"StreamTitle='';StreamUrl='';", ""},
        {"", ""},
        {nullptr, ""},
        // Latin-1 bytes come out as they are, UTF-8 bytes are repaired.
        {"StreamTitle='Caf\xe9 M\xfcller';StreamUrl='';", "Café Müller"},
        {"StreamTitle='Caf\xc3\xa9 M\xc3\xbcller';StreamUrl='';", "Café Müller"},
        // Blanks and control characters at the ends go.
        {"StreamTitle=' \t Song  ';", "Song"},
        // Only the first "StreamTitle=" counts.
        {"x StreamTitle='One';StreamTitle='Two';", "OneStreamTitle=Two;"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.block ? c.block : "(null)");
        EXPECT_EQ(displayStreamTitle(streamTitleFromMeta(c.block)), QString::fromUtf8(c.shown));
    }
}

TEST(NowPlaying, LongTitleIsCutTo80AndTrimmedAtTheCut)
{
    const QByteArray title = QByteArray(79, 'a') + "  tail";
    const QByteArray block = "StreamTitle='" + title + "';StreamUrl='';";
    EXPECT_EQ(displayStreamTitle(streamTitleFromMeta(block.constData())), QString(79, u'a'));
}

TEST(NowPlaying, BinaryBlockGivesABoundedTitle)
{
    // A 4080-byte title of arbitrary non-zero bytes, as a broken or hostile
    // station might send it: any title, but never more than 80 characters.
    QRandomGenerator rng(42);
    for (int round = 0; round < 20; ++round) {
        QByteArray block = "StreamTitle='";
        for (int i = 0; i < 4080; ++i)
            block.append(char(1 + rng.bounded(255)));
        block.append("';");
        const QString raw = streamTitleFromMeta(block.constData());
        EXPECT_GE(raw.size(), 4000);
        EXPECT_LE(displayStreamTitle(raw).size(), 80);
    }
}

TEST(VolumeCurve, PositionsGiveTheDesignedLevels)
{
    EXPECT_FLOAT_EQ(volumeFromPosition(0, 100), 1.0f);
    EXPECT_NEAR(volumeFromPosition(10, 100), 0.531, 0.0005);
    EXPECT_NEAR(volumeFromPosition(50, 100), 0.0422, 0.00005);
    EXPECT_NEAR(20.0 * std::log10(volumeFromPosition(50, 100)), -27.5, 1e-4);
    EXPECT_NEAR(volumeFromPosition(99, 100), std::pow(10.0, (0.55 - 55.0) / 20.0), 1e-7);
    EXPECT_EQ(volumeFromPosition(100, 100), 0.0f);
    // Out of range or a bar without range: never louder than full, never negative.
    EXPECT_EQ(volumeFromPosition(150, 100), 0.0f);
    EXPECT_EQ(volumeFromPosition(5, 0), 0.0f);
}

TEST(OpenFailure, TextsByErrorCode)
{
    EXPECT_EQ(openFailureText(6),
              QStringLiteral("Stream kann nicht wiedergegeben werden (Format wird nicht unterstützt)."));
    EXPECT_EQ(openFailureText(2), QStringLiteral("Stream konnte nicht geöffnet werden. (BASS Error 2)"));
    EXPECT_EQ(openFailureText(40), QStringLiteral("Stream konnte nicht geöffnet werden. (BASS Error 40)"));
    EXPECT_EQ(openFailureText(-1), QStringLiteral("Stream konnte nicht geöffnet werden. (BASS Error -1)"));
}
