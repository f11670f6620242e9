// The directory hears what is played: one "/json/url/<uuid>" request per
// start of a station from a list row, a favourite or the start-up replay, on
// the fake HTTPS directory; none for resuming from pause; and playback goes
// on as before when the directory is down.

#include "support/fake_directory.h"
#include "support/playback_window.h"

#include <QLabel>

using namespace playback_test;

namespace {

class StationClick : public PlaybackWindowTest
{
};

std::string clickPath(const QString &uuid)
{
    return "/json/url/" + uuid.toStdString();
}

const char kClickAnswer[] = R"({"ok":true,"message":"retrieved station url","stationuuid":"x","name":"x","url":"x"})";

TEST_F(StationClick, OneRequestPerStartFromRowFavouriteAndReplay)
{
    FakeDirectory dir(2);
    ASSERT_TRUE(dir.ok());
    dir.serveServerList();
    IcyServer icy(toneStation());
    const QString rowUuid = QStringLiteral("11111111-0601-11e8-ae97-52543be04c81");
    const QString favUuid = QStringLiteral("22222222-0601-11e8-ae97-52543be04c81");
    const QString replayUuid = QStringLiteral("33333333-0601-11e8-ae97-52543be04c81");
    for (const QString &uuid : {rowUuid, favUuid, replayUuid})
        dir.mirror(0).setReply(clickPath(uuid), {200, kClickAnswer});
    dir.serveStation(replayUuid, QStringLiteral(R"([{"stationuuid":"%1","name":"Replay","codec":"MP3",)"
                                                R"("bitrate":128,"url_resolved":"%2","favicon":""}])")
                                     .arg(replayUuid, icy.url())
                                     .toStdString());
    env.directoryEntryBase = dir.entryBase();
    env.caFile = dir.caFile();
    auto form = makeForm();
    auto clicks = [&](const QString &uuid) { return dir.mirror(0).requestCount(clickPath(uuid)); };

    // The start-up replay.
    form->PlayLastSender(replayUuid, true);
    ASSERT_TRUE(waitUntil([&] { return form->playback().sourceStream() != 0 && !form->playback().isOpening(); }));
    ASSERT_TRUE(waitUntil([&] { return clicks(replayUuid) == 1; }));

    // A list row, then pause and resume: one start.
    QTreeWidgetItem *row =
        addRow(*form, QStringLiteral("Row"), QStringLiteral("MP3"), QStringLiteral("128"), icy.url(), rowUuid);
    openRow(*form, row);
    ASSERT_NE(form->playback().sourceStream(), 0u);
    ASSERT_TRUE(waitUntil([&] { return clicks(rowUuid) == 1; }));
    form->spdbtn_pauseClick();
    form->spdbtn_playClick();
    // The same row opened again is a new start.
    openRow(*form, row);
    ASSERT_TRUE(waitUntil([&] { return clicks(rowUuid) == 2; }));

    // A favourite.
    TFavData fav;
    fav.UUID = favUuid;
    fav.Name = QStringLiteral("Fav");
    fav.UrlResolved = icy.url();
    form->PlayFavoriteFromData(fav);
    ASSERT_TRUE(waitUntil([&] { return !form->playback().isOpening() && clicks(favUuid) == 1; }));

    // Nothing more arrives late; the other mirror and the entry were never asked.
    spin(1500);
    EXPECT_EQ(clicks(replayUuid), 1);
    EXPECT_EQ(clicks(rowUuid), 2);
    EXPECT_EQ(clicks(favUuid), 1);
    for (FakeHttpsServer *other : {&dir.mirror(1), &dir.entry()})
        for (const QString &t : other->targets())
            EXPECT_FALSE(t.startsWith(QStringLiteral("/json/url/"))) << t.toStdString();
    // With the later client's user agent.
    EXPECT_EQ(dir.mirror(0).lastUserAgent(), QStringLiteral("Ravelkin/1.0"));

    // A station that fails to open is no start.
    const QString deadUuid = QStringLiteral("44444444-0601-11e8-ae97-52543be04c81");
    openRow(*form, addRow(*form, QStringLiteral("Dead"), QStringLiteral("MP3"), QStringLiteral("128"),
                          QStringLiteral("http://127.0.0.1:9/none"), deadUuid));
    spin(1000);
    EXPECT_EQ(dir.mirror(0).requestCount(clickPath(deadUuid)), 0);
    form->FreeAudio();
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

TEST_F(StationClick, DirectoryDownLeavesPlaybackAloneAndTriesOneOtherMirror)
{
    FakeDirectory dir(3);
    ASSERT_TRUE(dir.ok());
    dir.serveServerList();
    IcyServer icy(toneStation({"StreamTitle='Still here';"}));
    const QString uuid = QStringLiteral("55555555-0601-11e8-ae97-52543be04c81");
    // Every mirror hangs on the click for longer than it takes to start playing.
    for (int i = 0; i < 3; ++i)
        dir.mirror(i).setReply(clickPath(uuid), {503, "down", "text/plain", {}, 3000});
    env.directoryEntryBase = dir.entryBase();
    env.caFile = dir.caFile();
    auto form = makeForm();

    openRow(*form,
            addRow(*form, QStringLiteral("Radio"), QStringLiteral("MP3"), QStringLiteral("128"), icy.url(), uuid));
    ASSERT_NE(form->playback().sourceStream(), 0u);
    EXPECT_EQ(form->lbl_StationName->text(), "Radio");
    // Playback was not held up by the click: the first request is still unanswered.
    EXPECT_EQ(dir.mirror(1).requestCount(clickPath(uuid)), 0);
    EXPECT_TRUE(waitUntil([&] { return form->panelText(2).contains(QStringLiteral("Still here")); }));

    ASSERT_TRUE(waitUntil([&] { return dir.mirror(1).requestCount(clickPath(uuid)) == 1; }, 20000));
    spin(4000);
    EXPECT_EQ(dir.mirror(0).requestCount(clickPath(uuid)), 1);
    EXPECT_EQ(dir.mirror(1).requestCount(clickPath(uuid)), 1);
    EXPECT_EQ(dir.mirror(2).requestCount(clickPath(uuid)), 0);
    EXPECT_EQ(dir.entry().requestCount(clickPath(uuid)), 0);
    EXPECT_NE(form->playback().sourceStream(), 0u);
    form->FreeAudio();
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

} // namespace
