// Playback in the main window against real parts: a PulseAudio null sink
// whose monitor is recorded, ICY stream servers on 127.0.0.1 and the fake
// station directory over HTTPS.

#include "audio/bassmix.h"
#include "settings/globals.h"
#include "support/fake_directory.h"
#include "support/icecast_server.h"
#include "support/playback_window.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSlider>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace playback_test;

namespace {

// Gives the tests below the suite name PlaybackWindow, with every helper (makeForm, addRow,
// openRow, spin, waitUntil, pulse, profile, env, errors) taken unchanged from PlaybackWindowTest.
class PlaybackWindow : public PlaybackWindowTest
{
};

// The sample rate that at() assumes when it turns seconds into sample indices. The rate of the
// capture itself is held separately in PcmTrack::rate.
constexpr double kRate = 44100.0;

// Returns the sample index that lies the given number of seconds after base, truncating toward
// zero. For example, at(1000, 0.5) is 1000 + 22050 = 23050.
std::size_t at(std::size_t base, double seconds)
{
    return base + std::size_t(seconds * kRate);
}

// Takes TCP connections on 127.0.0.1 and never answers them, like a station
// whose server hangs; counts them and sees when the client closes one.
class HungServer
{
public:
    // Binds to port 0 on the loopback address so the kernel picks a free port, then reads that
    // port back with getsockname. If socket, bind, listen or getsockname fails, the constructor
    // returns with m_port still 0 and no thread started, so the destructor has no thread to join.
    HungServer()
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 ||
            ::listen(m_listen, 16) != 0 || ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
            return;
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    // m_stop is set first so run() leaves its loop within one 20 ms poll. run() closes the
    // connections it still holds before the join returns, and only then is the listening socket
    // closed.
    ~HungServer()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_listen >= 0)
            ::close(m_listen);
    }
    // The path is appended directly after the port, so it should begin with a slash, as in
    // url("/s0").
    QString url(const QString &path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path); }
    // Counts every connection ever accepted, including those already closed.
    int accepted() const { return m_accepted; }
    // Counts accepted connections that have not yet been seen closed by the client.
    int open() const { return m_open; }

private:
    // Each round rebuilds the pollfd list with the listening socket first, so a connection
    // accepted in one round is watched from the next round on. The 20 ms poll timeout bounds how
    // long a stop request waits.
    void run()
    {
        std::vector<int> conns;
        while (!m_stop) {
            std::vector<pollfd> fds{{m_listen, POLLIN, 0}};
            for (int c : conns)
                fds.push_back({c, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 20) <= 0)
                continue;
            if (fds[0].revents & POLLIN) {
                const int c = ::accept(m_listen, nullptr, nullptr);
                if (c >= 0) {
                    conns.push_back(c);
                    ++m_accepted;
                    ++m_open;
                }
            }
            // Index 0 is the listening socket, so client sockets start at 1. Readable bytes are
            // drained and ignored, so the client never gets a reply. A recv of 0 or an error means
            // the client closed or failed, and only then is the socket closed, removed and taken
            // off the open count.
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                char buf[512];
                if (::recv(fds[i].fd, buf, sizeof(buf), 0) > 0)
                    continue; // the request: read and left unanswered
                ::close(fds[i].fd);
                conns.erase(std::find(conns.begin(), conns.end(), fds[i].fd));
                --m_open;
            }
        }
        // Connections still held at stop are closed here without lowering m_open.
        for (int c : conns)
            ::close(c);
    }

    // Stays -1 when socket() fails, and the destructor then skips the close.
    int m_listen = -1;
    int m_port = 0;
    std::thread m_thread;
    // These three are atomic because the test thread reads them, and the destructor sets m_stop,
    // while run() works on its own thread.
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::atomic<int> m_open{0};
};

// Double-clicks the row without waiting for the open.
void click(TForm1 &form, QTreeWidgetItem *row)
{
    // The selection is cleared first so that only this row is selected when lv_ListDblClick reads
    // the selection.
    form.lv_List->clearSelection();
    form.lv_List->setCurrentItem(row);
    row->setSelected(true);
    form.lv_ListDblClick();
}

} // namespace

TEST_F(PlaybackWindow, DoubleClickPlaysTheStationWithTitlePauseAndVolume)
{
    // The station sends a tone plus the given ICY title; the capture is later checked for 440 Hz.
    IcyServer icy(toneStation({"StreamTitle='Artist - Song';StreamUrl='';"}));
    auto form = makeForm();
    form->tr_vol->setValue(0); // top: full volume
    const QString wav = profile.filePath(QStringLiteral("cap.wav"));
    // Capture starts before the open so the station's first sound lands in the recording and can
    // serve as the time origin.
    ASSERT_TRUE(pulse().startCapture(wav));
    QElapsedTimer clock;
    clock.start();

    QTreeWidgetItem *row = addRow(*form, QStringLiteral("Test Radio"), QStringLiteral("MP3"), QStringLiteral("128"),
                                  icy.url(), QStringLiteral("uuid-1"));
    openRow(*form, row);
    ASSERT_NE(form->playback().sourceStream(), 0u) << form->panelText(2).toStdString();
    // Wall-clock time taken as the start of playback; the pause, resume and volume marks are all
    // measured against it.
    const double tPlay = clock.elapsed() / 1000.0;
    EXPECT_EQ(form->lbl_StationName->text(), "Test Radio");
    EXPECT_EQ(form->panelText(1), "MP3 / 128 kbps");
    EXPECT_EQ(form->playback().currentUrl(), icy.url());
    EXPECT_EQ(form->playback().currentStationUUID(), "uuid-1");
    EXPECT_TRUE(form->btn_favorite->isEnabled());
    EXPECT_TRUE(waitUntil([&] { return form->panelText(2) == "Artist - Song"; }, 5000))
        << form->panelText(2).toStdString();

    // Sleeps until 2.5 s after tPlay. With tPlay at 0.8 s and 1.2 s already elapsed, spin gets
    // 3300 - 1200 = 2100 ms.
    spin(int((tPlay + 2.5) * 1000) - int(clock.elapsed()));
    const double tPause = clock.elapsed() / 1000.0;
    // The pause button toggles: this click pauses, and the next click resumes.
    form->spdbtn_pauseClick();
    EXPECT_EQ(BASS_ChannelIsActive(form->playback().mixerStream()), BASS_ACTIVE_PAUSED);
    spin(1500);
    const double tResume = clock.elapsed() / 1000.0;
    form->spdbtn_pauseClick();
    EXPECT_NE(BASS_ChannelIsActive(form->playback().mixerStream()), BASS_ACTIVE_PAUSED);
    spin(1500);
    const double tVolume = clock.elapsed() / 1000.0;
    // The bar is inverted: 0 is full volume and larger values are quieter.
    form->tr_vol->setValue(50);
    spin(1500);
    const double tEnd = clock.elapsed() / 1000.0;
    pulse().stopCapture();
    form->FreeAudio();

    PcmTrack cap;
    QString err;
    ASSERT_TRUE(readWav(wav, cap, &err)) << err.toStdString();
    // The first sound marks the start of playback; later changes are placed
    // by the wall clock from there (the output latency is the same for all).
    const std::size_t first = firstSound(cap.left, cap.rate);
    ASSERT_LT(first, cap.left.size()) << "nothing was heard";
    // Maps a wall-clock span to capture samples after first. It drops 0.5 s after the span starts
    // and 0.3 s before it ends, so switching moments stay out. With tPlay 1.0 and tPause 3.5, the
    // span runs from first+22050 to first+97020, which is 74970 samples. The checks need more than
    // 4410 samples (0.1 s) and an end inside the capture.
    auto segment = [&](double from, double to) {
        const std::size_t a = at(first, from - tPlay + 0.5), b = at(first, to - tPlay - 0.3);
        EXPECT_LT(a + 4410, b);
        EXPECT_LE(b, cap.left.size());
        return std::pair{a, b - a};
    };
    const auto [pa, pn] = segment(tPlay, tPause);
    const auto [sa, sn] = segment(tPause, tResume);
    const auto [ra, rn] = segment(tResume, tVolume);
    const auto [va, vn] = segment(tVolume, tEnd);
    // Before the pause, the tone must be 440 Hz within 5 Hz and louder than -30 dB.
    EXPECT_NEAR(toneFrequency(cap.left, pa, pn, cap.rate), 440.0, 5.0);
    EXPECT_GT(rmsDb(cap.left, pa, pn), -30.0);
    EXPECT_LT(rmsDb(cap.left, sa, sn), -70.0) << "pause is not silent";
    EXPECT_NEAR(toneFrequency(cap.left, ra, rn, cap.rate), 440.0, 5.0);
    // After resuming, the level must match the first segment within 1 dB, so pause and resume left
    // the volume alone.
    EXPECT_NEAR(rmsDb(cap.left, ra, rn), rmsDb(cap.left, pa, pn), 1.0);
    // Position 50 of the bar is -27.5 dB.
    EXPECT_NEAR(rmsDb(cap.left, va, vn) - rmsDb(cap.left, ra, rn), -27.5, 1.5);
    // The test fails if the fixture's errors list got any entry; the entries are printed one per
    // line.
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

TEST_F(PlaybackWindow, FailedOpensShowTheirTextAndLeaveNoStation)
{
    // A single server serves every failing case. Each pass of the loop swaps its answer through
    // setOptions before the row is opened.
    IcyServer bad;
    auto form = makeForm();
    // Each case pairs a raw server answer, or a URL used directly, with the text expected in
    // status panel 2.
    struct Case
    {
        const char *what;
        QByteArray answer; // the server's whole answer; empty: the URL below is used as it stands
        QString url;
        QString text;
    };
    // Expected text for a 200 answer whose body is not audio; it is shared by the HTML page and
    // the picture case.
    const QString html = QStringLiteral("Stream kann nicht wiedergegeben werden (Format wird nicht unterstützt).");
    // The HTML and picture bodies carry 20000 filler bytes after their headers. The redirect's
    // Location points back at the same server, so following it only loops. The last two cases
    // never reach the server.
    const Case cases[] = {
        {"404", "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n", bad.url(),
         QStringLiteral("Stream konnte nicht geöffnet werden. (BASS Error 2)")},
        {"HTML page",
         "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<!DOCTYPE html><html><body>" + QByteArray(20000, 'x') +
             "</body></html>",
         bad.url(), html},
        {"picture", "HTTP/1.0 200 OK\r\nContent-Type: image/png\r\n\r\n\x89PNG\r\n\x1a\n" + QByteArray(20000, '\0'),
         bad.url(), html},
        {"redirect loop", "HTTP/1.0 302 Found\r\nLocation: " + bad.url().toUtf8() + "\r\nContent-Length: 0\r\n\r\n",
         bad.url(), QStringLiteral("Stream konnte nicht geöffnet werden. (BASS Error 2)")},
        {"closed port",
         {},
         QStringLiteral("http://127.0.0.1:9/stream"),
         QStringLiteral("Stream konnte nicht geöffnet werden. (BASS Error 2)")},
        {"not http",
         {},
         QStringLiteral("ftp://127.0.0.1/stream"),
         QStringLiteral("Stream konnte nicht geöffnet werden. (BASS Error 48)")},
    };
    // A playing station first: a failed open releases it.
    IcyServer good(toneStation());
    // A working station is opened first so the first failing case starts with a station playing.
    openRow(*form, addRow(*form, QStringLiteral("Good"), QStringLiteral("MP3"), QStringLiteral("128"), good.url(),
                          QStringLiteral("g")));
    ASSERT_NE(form->playback().sourceStream(), 0u);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        IcyServer::Options o;
        o.rawResponse = c.answer;
        bad.setOptions(o);
        openRow(*form, addRow(*form, QStringLiteral("Bad"), QStringLiteral("MP3"), QStringLiteral("128"), c.url,
                              QStringLiteral("b")));
        // A failed open leaves no source stream and turns the favourite button off.
        EXPECT_EQ(form->playback().sourceStream(), 0u);
        EXPECT_EQ(form->panelText(2), c.text);
        EXPECT_FALSE(form->btn_favorite->isEnabled());
        EXPECT_EQ(form->lbl_StationName->text(), "Good"); // only a success changes the label
    }

    // A row without a stream URL: its text, and nothing is opened.
    QTreeWidgetItem *noUrl = addRow(*form, QStringLiteral("Silent"), QStringLiteral("MP3"), QStringLiteral("128"),
                                    QStringLiteral("  "), QStringLiteral("uuid-silent"));
    // Counts connections to the bad server so far, to show later that the blank URL made none.
    const int before = bad.connections();
    // The double-click is called directly, not through openRow, because no open is expected to
    // run.
    form->lv_List->clearSelection();
    noUrl->setSelected(true);
    form->lv_ListDblClick();
    // The blank URL is rejected at once: no open runs and the no-URL text is shown, yet the row's
    // UUID is still taken as the current station.
    EXPECT_FALSE(form->playback().isOpening());
    EXPECT_EQ(form->panelText(2), "Keine Stream-URL vorhanden.");
    EXPECT_EQ(form->playback().currentStationUUID(), "uuid-silent");
    spin(200);
    EXPECT_EQ(bad.connections(), before);

    form->FreeAudio();
    const QString log = logText(*form);
    // The log must hold a BASS_StreamCreateURL failure entry with error 6 from this run, and the
    // selected-URL line of the good station.
    EXPECT_TRUE(log.contains("BASS_StreamCreateURL fehlgeschlagen. Fehler=6"));
    EXPECT_TRUE(log.contains("Selected URL: " + good.url()));
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

TEST_F(PlaybackWindow, OpeningRunsOffTheGuiThreadAndANewerOpenWins)
{
    // The slow station answers its headers and then sends nothing for 3 s:
    // the open waits for the format all that time.
    IcyServer::Options slowOptions = toneStation();
    slowOptions.stallAfterBytes = 0;
    slowOptions.stallMs = 3000;
    IcyServer slow(slowOptions);
    IcyServer fast(toneStation({"StreamTitle='Fast';"}));
    auto form = makeForm();
    QTreeWidgetItem *slowRow =
        addRow(*form, QStringLiteral("Slow"), QStringLiteral("MP3"), QStringLiteral("128"), slow.url(), "s");
    QTreeWidgetItem *fastRow =
        addRow(*form, QStringLiteral("Fast"), QStringLiteral("AAC"), QStringLiteral("64"), fast.url(), "f");

    slowRow->setSelected(true);
    // lv_ListDblClick is called directly rather than through openRow, so control returns while the
    // open is still running.
    form->lv_ListDblClick();
    // Back on the GUI thread while the station still connects.
    EXPECT_TRUE(form->playback().isOpening());
    EXPECT_EQ(form->playback().sourceStream(), 0u);
    // Waiting for the slow server's connection ensures the fast open arrives while the slow one is
    // in progress, not before it began.
    ASSERT_TRUE(waitUntil([&] { return slow.connections() == 1; }, 5000));

    openRow(*form, fastRow);
    ASSERT_NE(form->playback().sourceStream(), 0u);
    // Kept to show that the late end of the slow open does not replace this stream.
    const quint32 fastHandle = form->playback().sourceStream();
    EXPECT_EQ(form->lbl_StationName->text(), "Fast");
    EXPECT_EQ(form->panelText(1), "AAC / 64 kbps");
    // The slow open was cut short when the fast one came; its result is dropped.
    spin(4000);
    EXPECT_FALSE(form->playback().isOpening());
    EXPECT_EQ(form->playback().sourceStream(), fastHandle);
    EXPECT_EQ(form->lbl_StationName->text(), "Fast");
    EXPECT_EQ(form->playback().currentUrl(), fast.url());
    EXPECT_EQ(BASS_ChannelIsActive(form->playback().sourceStream()), BASS_ACTIVE_PLAYING);

    // Stop while a station connects: it never starts.
    form->lv_List->clearSelection();
    slowRow->setSelected(true);
    form->lv_ListDblClick();
    EXPECT_EQ(form->playback().sourceStream(), 0u); // the old station is released at once
    // Stop comes while the slow open still waits; the wait below allows up to 10 s for that open
    // to end.
    form->spdbtn_stopClick();
    ASSERT_TRUE(waitUntil([&] { return !form->playback().isOpening(); }, 10000));
    EXPECT_EQ(form->playback().sourceStream(), 0u);
    EXPECT_EQ(form->panelText(2), "");

    form->FreeAudio();
    // The log must contain "verworfen", the entry this test expects for the dropped result.
    EXPECT_TRUE(logText(*form).contains("verworfen"));
}

TEST_F(PlaybackWindow, QuickClicksDropTheHungStationsAndPlayTheLast)
{
    HungServer hung1, hung2;
    IcyServer last(toneStation({"StreamTitle='Last';"}));
    auto form = makeForm();
    // Far beyond the bounds below: an open that is not cut short holds its
    // connection and its thread of the pool until then.
    BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, 60000);
    // Both the connect timeout and the read timeout are raised, so the hung servers cannot be left
    // by timing out within the waits below.
    BASS_SetConfig(BASS_CONFIG_NET_READTIMEOUT, 60000);
    std::vector<QTreeWidgetItem *> hungRows;
    for (int i = 0; i < 6; ++i) {
        // Even rows go to hung1 and odd rows to hung2, each with its own path. Rows 0, 2 and 4
        // share one server; rows 1, 3 and 5 share the other.
        const HungServer &server = i % 2 ? hung2 : hung1;
        hungRows.push_back(addRow(*form, QStringLiteral("Hung %1").arg(i), QStringLiteral("MP3"), QStringLiteral("128"),
                                  server.url(QStringLiteral("/s%1").arg(i)), QStringLiteral("hung-%1").arg(i)));
    }
    QTreeWidgetItem *lastRow =
        addRow(*form, QStringLiteral("Last"), QStringLiteral("AAC"), QStringLiteral("64"), last.url(), "last");
    // connected sums accepts over time on both servers; stillOpen sums the connections they still
    // hold.
    auto connected = [&] { return hung1.accepted() + hung2.accepted(); };
    auto stillOpen = [&] { return hung1.open() + hung2.open(); };

    // The first station is connecting when the next clicks come, more of
    // them than the pool has threads.
    click(*form, hungRows[0]);
    // The later clicks must come while the first open is connecting, so the test waits for that
    // connection.
    ASSERT_TRUE(waitUntil([&] { return connected() == 1; }, 10000));
    for (int i = 1; i < 6; ++i)
        click(*form, hungRows[i]);
    // Seven clicks in all, none of them waited on; only the last row has a working server.
    click(*form, lastRow);
    // 20 s is far below the 60 s network timeouts, so this wait passes only if the hung opens did
    // not have to time out.
    ASSERT_TRUE(waitUntil([&] { return !form->playback().isOpening(); }, 20000));
    ASSERT_NE(form->playback().sourceStream(), 0u);
    EXPECT_EQ(form->lbl_StationName->text(), "Last");
    EXPECT_EQ(form->playback().currentUrl(), last.url());
    EXPECT_EQ(form->panelText(1), "AAC / 64 kbps");
    EXPECT_TRUE(waitUntil([&] { return BASS_ChannelIsActive(form->playback().mixerStream()) == BASS_ACTIVE_PLAYING; }));
    // Superseded opens that had not begun never connected; those that had
    // were aborted, so no connection is left to the hung servers.
    EXPECT_LE(connected(), 6);
    // Every accepted connection must be closed by the client, which the server sees as a
    // zero-length read.
    EXPECT_TRUE(waitUntil([&] { return stillOpen() == 0; }, 10000)) << stillOpen() << " still connected";

    // The stop button ends a connecting open.
    click(*form, hungRows[0]);
    // A fresh click on a hung row must produce exactly one held connection before stop is pressed.
    ASSERT_TRUE(waitUntil([&] { return stillOpen() == 1; }, 10000));
    form->spdbtn_stopClick();
    EXPECT_TRUE(waitUntil([&] { return stillOpen() == 0 && !form->playback().isOpening(); }, 10000));
    EXPECT_EQ(form->playback().sourceStream(), 0u);

    // So does closing the window: it does not wait for the hung server.
    click(*form, hungRows[1]);
    ASSERT_TRUE(waitUntil([&] { return stillOpen() == 1; }, 10000));
    QElapsedTimer closing;
    closing.start();
    // Destroying the form closes the window. The 20 s bound is below the 60 s timeouts, so the
    // close must not wait for the hung server.
    form.reset();
    EXPECT_LT(closing.elapsed(), 20000);
    // Even after the form is gone, the held connection must be dropped on the client side.
    EXPECT_TRUE(waitUntil([&] { return stillOpen() == 0; }, 10000));
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

TEST_F(PlaybackWindow, TransportButtons)
{
    IcyServer icy(toneStation({"StreamTitle='T';"}));
    auto form = makeForm();
    QTreeWidgetItem *row =
        addRow(*form, QStringLiteral("Radio"), QStringLiteral("MP3"), QStringLiteral("128"), icy.url(), "u");

    // Nothing plays: pause only turns the favourite button off.
    form->btn_favorite->setEnabled(true);
    // The favourite button was switched on by hand just before, so this click is seen to turn it
    // off.
    form->spdbtn_pauseClick();
    EXPECT_FALSE(form->btn_favorite->isEnabled());

    // Play with a row selected and nothing paused opens the row.
    form->lv_List->setCurrentItem(row);
    row->setSelected(true);
    // The wait covers the open, which runs off the GUI thread.
    form->spdbtn_playClick();
    ASSERT_TRUE(waitUntil([&] { return !form->playback().isOpening(); }));
    const quint32 first = form->playback().sourceStream();
    ASSERT_NE(first, 0u);
    // The mixer handle is kept to show that pause, resume and stop all act on this same mixer.
    const HSTREAM mixer = form->playback().mixerStream();
    ASSERT_TRUE(waitUntil([&] { return BASS_ChannelIsActive(mixer) == BASS_ACTIVE_PLAYING; }, 5000));

    // Pairs a TForm1 click handler, called through a member pointer, with the mixer state expected
    // after it.
    struct Step
    {
        void (TForm1::*button)();
        DWORD state;
    };
    const Step steps[] = {
        {&TForm1::spdbtn_pauseClick, BASS_ACTIVE_PAUSED},
        {&TForm1::spdbtn_pauseClick, BASS_ACTIVE_PLAYING},
        {&TForm1::spdbtn_pauseClick, BASS_ACTIVE_PAUSED},
        {&TForm1::spdbtn_playClick, BASS_ACTIVE_PLAYING}, // resumes with restart TRUE
    };
    // Every step must keep the first source stream, start no open and leave the favourite button
    // on.
    for (const Step &s : steps) {
        (form.get()->*s.button)();
        EXPECT_TRUE(waitUntil([&] { return BASS_ChannelIsActive(mixer) == s.state; }, 3000))
            << "state " << BASS_ChannelIsActive(mixer) << ", wanted " << s.state;
        EXPECT_TRUE(form->btn_favorite->isEnabled());
        EXPECT_FALSE(form->playback().isOpening()); // resuming opens nothing
        EXPECT_EQ(form->playback().sourceStream(), first);
    }

    // Play while playing opens the selected row anew.
    form->spdbtn_playClick();
    // With a stream playing, play opens the selected row again and yields a new source handle.
    ASSERT_TRUE(waitUntil([&] { return !form->playback().isOpening(); }));
    EXPECT_NE(form->playback().sourceStream(), 0u);
    EXPECT_NE(form->playback().sourceStream(), first);
    // The first handle no longer exists: BASS_ChannelIsActive reports it as stopped and sets the
    // last error to BASS_ERROR_HANDLE.
    EXPECT_EQ(BASS_ChannelIsActive(first), BASS_ACTIVE_STOPPED); // the old one is freed
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);

    // Stop releases the station; the mixer, label and quality stay.
    ASSERT_TRUE(waitUntil([&] { return form->panelText(2) == "T"; }, 5000));
    // The wait for the title "T" just before makes the empty panel after stop a real change.
    form->spdbtn_stopClick();
    EXPECT_EQ(form->playback().sourceStream(), 0u);
    EXPECT_EQ(form->playback().mixerStream(), mixer);
    EXPECT_EQ(form->panelText(2), "");
    EXPECT_EQ(form->panelText(1), "MP3 / 128 kbps");
    EXPECT_EQ(form->lbl_StationName->text(), "Radio");
    EXPECT_FALSE(form->btn_favorite->isEnabled());
    spin(1500); // ticks bring no title now
    EXPECT_EQ(form->panelText(2), "");

    // The volume bar sets the mixer's volume: bottom silent, top full.
    float vol = -1;
    // The mapping is inverted: 100, the bottom of the bar, gives mixer volume 0, and 0, the top,
    // gives 1.
    form->tr_vol->setValue(100);
    ASSERT_TRUE(BASS_ChannelGetAttribute(mixer, BASS_ATTRIB_VOL, &vol));
    EXPECT_EQ(vol, 0.0f);
    form->tr_vol->setValue(0);
    ASSERT_TRUE(BASS_ChannelGetAttribute(mixer, BASS_ATTRIB_VOL, &vol));
    EXPECT_EQ(vol, 1.0f);
    form->FreeAudio();
    // FreeAudio also releases the mixer, so its handle reads 0 afterwards.
    EXPECT_EQ(form->playback().mixerStream(), 0u);
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

TEST_F(PlaybackWindow, BadStreamsLeaveAClearState)
{
    auto form = makeForm();
    // The fixed seed 7 makes the binary title the same bytes on every run.
    QRandomGenerator rng(7);
    // bounded(255) yields 0 to 254, so each appended byte is 1 to 255 and never zero. The loop
    // stops at 4080 bytes including the StreamTitle=' prefix, and the cases then append "';".
    QByteArray binaryTitle = "StreamTitle='";
    while (binaryTitle.size() < 4080)
        binaryTitle.append(char(1 + rng.bounded(255)));

    // A station that drops is tried again for a few seconds here (five
    // minutes in the program); a server that then refuses ends it.
    BASS_SetConfig(BASS_CONFIG_NET_RECONNECT, 4000);
    // Replaces the server's options with a bare 404 so that every later reconnect attempt is
    // refused.
    const auto refuseFromNowOn = [](IcyServer &icy) {
        IcyServer::Options refuse;
        refuse.rawResponse = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n";
        icy.setOptions(refuse);
    };
    // setUp edits the station options before the server is built; check gets the form and that
    // server.
    struct Case
    {
        const char *what;
        std::function<void(IcyServer::Options &)> setUp;
        std::function<void(TForm1 &, IcyServer &)> check; // runs while the station plays
    };
    const Case cases[] = {
        {"server closes mid-stream", [](IcyServer::Options &o) { o.closeAfterBytes = 96000; },
         [&](TForm1 &f, IcyServer &icy) {
             // The drop is announced with the time to the next attempt, and
             // the title comes back with the audio.
             EXPECT_TRUE(waitUntil(
                 [&] { return f.panelText(2).startsWith("Verbindung unterbrochen, neuer Versuch in "); }, 15000))
                 << f.panelText(2).toStdString();
             EXPECT_TRUE(f.panelText(2).endsWith(" s...")) << f.panelText(2).toStdString();
             EXPECT_TRUE(waitUntil([&] { return f.panelText(2) == "Stalling"; }, 15000))
                 << f.panelText(2).toStdString();
             // At least two connections are needed: the first one and one reconnect.
             EXPECT_GE(icy.connections(), 2);
             // Next time the server refuses: after the last attempt the stream ends.
             refuseFromNowOn(icy);
             EXPECT_TRUE(waitUntil([&] { return f.panelText(2) == "Stream beendet."; }, 30000))
                 << f.panelText(2).toStdString();
             EXPECT_NE(f.playback().sourceStream(), 0u); // stays until the next open or stop
             EXPECT_EQ(BASS_ChannelIsActive(f.playback().sourceStream()), BASS_ACTIVE_STOPPED);
         }},
        {"server stalls for 5 s",
         [](IcyServer::Options &o) {
             // burstBytes is 16000, and after 48000 bytes the server pauses for 5 s, long enough
             // for the mixer to report stalled.
             o.burstBytes = 16000;
             o.stallAfterBytes = 48000;
             o.stallMs = 5000;
         },
         [](TForm1 &f, IcyServer &) {
             EXPECT_TRUE(waitUntil(
                 [&] { return BASS_ChannelIsActive(f.playback().mixerStream()) == BASS_ACTIVE_STALLED; }, 10000));
             EXPECT_TRUE(waitUntil(
                 [&] { return BASS_ChannelIsActive(f.playback().mixerStream()) == BASS_ACTIVE_PLAYING; }, 10000));
             EXPECT_EQ(f.panelText(2), "Stalling"); // the title came back with the data
         }},
        {"metadata interval 0",
         [](IcyServer::Options &o) {
             // With no metadata interval and no titles, the panel must stay empty for 2.5 s while
             // the mixer keeps playing.
             o.metaInt = 0;
             o.titles.clear();
         },
         [](TForm1 &f, IcyServer &) {
             spin(2500);
             EXPECT_EQ(f.panelText(2), "");
             EXPECT_EQ(BASS_ChannelIsActive(f.playback().mixerStream()), BASS_ACTIVE_PLAYING);
         }},
        {"metadata interval not a number", [](IcyServer::Options &o) { o.metaIntHeader = "99999999999999999999"; },
         [](TForm1 &f, IcyServer &) {
             spin(2500);
             EXPECT_NE(BASS_ChannelIsActive(f.playback().sourceStream()), BASS_ACTIVE_STOPPED);
         }},
        {"4080-byte title of binary bytes", [&](IcyServer::Options &o) { o.titles = {binaryTitle + "';"}; },
         [](TForm1 &f, IcyServer &) {
             // Whatever the bytes, at most 80 characters reach the panel.
             EXPECT_TRUE(waitUntil([&] { return !f.panelText(2).isEmpty(); }, 5000));
             // The title is cut to at most 80 characters and must keep at least 70.
             EXPECT_LE(f.panelText(2).size(), 80);
             EXPECT_GE(f.panelText(2).size(), 70);
         }},
        {"length byte past the end of the data",
         [&](IcyServer::Options &o) {
             o.titles = {binaryTitle + "';"};
             // 8 * 8192 + 1000 is 66536 bytes into the stream.
             o.closeAfterBytes = 8 * 8192 + 1000; // inside a meta block
         },
         [&](TForm1 &f, IcyServer &icy) {
             // With reconnects refused, the dropped stream ends and the panel shows the end text.
             refuseFromNowOn(icy);
             EXPECT_TRUE(waitUntil([&] { return f.panelText(2) == "Stream beendet."; }, 30000))
                 << f.panelText(2).toStdString();
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from the tone station titled 'Stalling', which is why several checks
        // wait for that title.
        IcyServer::Options o = toneStation({"StreamTitle='Stalling';"});
        c.setUp(o);
        IcyServer icy(o);
        openRow(*form, addRow(*form, QStringLiteral("Bad"), QStringLiteral("MP3"), QStringLiteral("128"), icy.url(),
                              QStringLiteral("b")));
        ASSERT_NE(form->playback().sourceStream(), 0u) << form->panelText(2).toStdString();
        c.check(*form, icy);
        // Stopping between cases releases the source stream, so each case starts with none.
        form->spdbtn_stopClick();
        EXPECT_EQ(form->playback().sourceStream(), 0u);
    }
    form->FreeAudio();
    // Puts the reconnect window back to 300000 ms once the cases are done.
    BASS_SetConfig(BASS_CONFIG_NET_RECONNECT, 300000);
    // These entries come from the drop, retry and end cases above.
    EXPECT_TRUE(logText(*form).contains("Stream beendet: "));
    EXPECT_TRUE(logText(*form).contains("Verbindung unterbrochen, neuer Versuch: "));
    EXPECT_TRUE(logText(*form).contains("Verbindung wiederhergestellt: "));
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

TEST_F(PlaybackWindow, StartUpReplayLooksTheStationUpAndPlaysItOnce)
{
    // The fake directory serves a server list and one station record over HTTPS. env points the
    // form at it and at its CA file before the form is made.
    FakeDirectory dir(1);
    ASSERT_TRUE(dir.ok());
    dir.serveServerList();
    IcyServer icy(toneStation({"StreamTitle='Replay';"}));
    const QString uuid = QStringLiteral("960e57c5-0601-11e8-ae97-52543be04c81");
    dir.serveStation(uuid, QStringLiteral(R"([{"stationuuid":"%1","name":"Replay Radio","countrycode":"AT",)"
                                          R"("tags":"jazz","codec":"MP3","bitrate":128,"url_resolved":"%2",)"
                                          R"("favicon":""}])")
                               .arg(uuid, icy.url())
                               .toStdString());
    env.directoryEntryBase = dir.entryBase();
    env.caFile = dir.caFile();
    auto form = makeForm();

    // Starts the replay of the station with this UUID; its look-ups go to the fake directory.
    form->PlayLastSender(uuid, true);
    EXPECT_TRUE(form->playback().isOpening()); // the look-ups run on a worker
    // Rows of a search that arrives meanwhile stay.
    addRow(*form, QStringLiteral("Other"), QStringLiteral("MP3"), QStringLiteral("128"), QStringLiteral("http://x/"),
           QStringLiteral("other"));
    // Allows up to 30 s for the look-ups and the open together.
    ASSERT_TRUE(
        waitUntil([&] { return form->playback().sourceStream() != 0 && !form->playback().isOpening(); }, 30000));
    // The row added meanwhile stays at index 0, and the looked-up station is appended after it and
    // selected.
    ASSERT_EQ(form->lv_List->topLevelItemCount(), 2);
    QTreeWidgetItem *row = form->lv_List->topLevelItem(1);
    EXPECT_EQ(StationRow::uuid(row), uuid);
    EXPECT_EQ(row->text(0), "Replay Radio");
    // In subItem, column 0 holds the country code and column 4 the stream URL.
    EXPECT_EQ(StationRow::subItem(row, 0), "AT");
    EXPECT_EQ(StationRow::subItem(row, 4), icy.url());
    EXPECT_TRUE(row->isSelected());
    EXPECT_EQ(form->lbl_StationName->text(), "Replay Radio");
    EXPECT_EQ(form->playback().currentStationName(), "Replay Radio");
    EXPECT_EQ(form->panelText(1), "MP3 / 128"); // no " kbps" here
    EXPECT_EQ(form->playback().currentStationUUID(), uuid);
    EXPECT_EQ(form->playback().currentUrl(), icy.url());
    EXPECT_TRUE(form->playback().replayStarted());

    // Only once.
    const quint32 handle = form->playback().sourceStream();
    // A second replay call starts no open and keeps the playing handle.
    form->PlayLastSender(uuid, true);
    EXPECT_FALSE(form->playback().isOpening());
    spin(300);
    EXPECT_EQ(form->playback().sourceStream(), handle);
    form->FreeAudio();
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

TEST_F(PlaybackWindow, StartUpReplayIsDroppedWhenTheUserOpensAStationFirst)
{
    FakeDirectory dir(1);
    ASSERT_TRUE(dir.ok());
    dir.serveServerList();
    IcyServer icy(toneStation());
    const QString uuid = QStringLiteral("aaaa");
    dir.serveStation(uuid, QStringLiteral(R"([{"stationuuid":"aaaa","name":"Late","codec":"MP3","bitrate":1,)"
                                          R"("url_resolved":"%1","favicon":""}])")
                               .arg(icy.url())
                               .toStdString());
    env.directoryEntryBase = dir.entryBase();
    env.caFile = dir.caFile();
    auto form = makeForm();
    // The replay starts its look-ups, and before they finish the user opens a row.
    form->PlayLastSender(uuid, true);
    openRow(*form, addRow(*form, QStringLiteral("Chosen"), QStringLiteral("MP3"), QStringLiteral("128"), icy.url(),
                          QStringLiteral("c")));
    // Waits long enough for the replay look-ups to have finished as well.
    ASSERT_TRUE(waitUntil([&] { return !form->playback().isOpening(); }, 30000));
    EXPECT_EQ(form->lbl_StationName->text(), "Chosen");
    // The replay added no row and took over neither the label nor the current UUID.
    EXPECT_EQ(form->lv_List->topLevelItemCount(), 1);
    EXPECT_EQ(form->playback().currentStationUUID(), "c");
    form->FreeAudio();
}

TEST_F(PlaybackWindow, FavouritePlaysAndBlankUrlsKeepTheStation)
{
    IcyServer icy(toneStation({"StreamTitle='Fav';"}));
    auto form = makeForm();
    TFavData d;
    d.UUID = QStringLiteral("fav-1");
    // The name is longer than 50 characters; the label keeps only the first 50.
    d.Name = QStringLiteral("Favourite Radio With A Name Longer Than Fifty Characters In Total");
    d.Codec = QStringLiteral("AAC+");
    d.Bitrate = 48;
    d.UrlResolved = icy.url();
    form->PlayFavoriteFromData(d);
    ASSERT_TRUE(waitUntil([&] { return !form->playback().isOpening(); }));
    ASSERT_NE(form->playback().sourceStream(), 0u);
    EXPECT_EQ(form->lbl_StationName->text(), "Favourite Radio With A Name Longer Than Fifty Char");
    // For favourites, the quality panel shows the bitrate without " kbps".
    EXPECT_EQ(form->panelText(1), "AAC+ / 48");
    // The station list is given this UUID to jump to.
    EXPECT_EQ(form->stationList().pendingJumpUUID(), "fav-1");
    EXPECT_EQ(form->playback().currentStationUUID(), "fav-1");
    const quint32 playing = form->playback().sourceStream();

    TFavData blank = d;
    blank.UUID = QStringLiteral("fav-2");
    blank.Name = QStringLiteral("Blank");
    blank.UrlResolved = QStringLiteral("   ");
    // A URL of spaces opens nothing and the old stream plays on, yet the label and UUID move to
    // this favourite.
    form->PlayFavoriteFromData(blank);
    EXPECT_FALSE(form->playback().isOpening());
    EXPECT_EQ(form->playback().sourceStream(), playing);
    EXPECT_EQ(form->lbl_StationName->text(), "Blank");
    EXPECT_EQ(form->playback().currentStationUUID(), "fav-2");

    TFavData none = d;
    none.UUID.clear();
    none.Name = QStringLiteral("Nobody");
    // With an empty UUID nothing visible changes: the label stays "Blank".
    form->PlayFavoriteFromData(none);
    EXPECT_EQ(form->lbl_StationName->text(), "Blank");
    form->FreeAudio();
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

TEST_F(PlaybackWindow, StationFoundInTheDirectoryIsHeardFromIcecastWithItsTitle)
{
    if (!IcecastServer::available())
        GTEST_SKIP() << "icecast2 or ffmpeg is not installed";
    IcecastServer ice;
    ASSERT_TRUE(ice.start()) << ice.error().toStdString();
    // The tone file is served at /live.mp3, with ffmpeg copying the audio unchanged (-c:a copy) as
    // audio/mpeg.
    ASSERT_TRUE(ice.addMount(QStringLiteral("/live.mp3"), toneFile(), {QStringLiteral("-c:a"), QStringLiteral("copy")},
                             QStringLiteral("audio/mpeg"), QStringLiteral("mp3")))
        << ice.error().toStdString();
    ASSERT_TRUE(ice.setTitle(QStringLiteral("/live.mp3"), QStringLiteral("Artist - Title")));

    // A real directory entry, pointed at the loopback server; no favicon, so
    // nothing is fetched from elsewhere.
    QJsonObject station =
        QJsonDocument::fromJson(QByteArray::fromStdString(readFixture("radio-browser/stations-3-python-radios.json")))
            .array()
            .at(0)
            .toObject();
    // The first fixture entry keeps its other fields but gets the loopback stream URL and an empty
    // favicon.
    station[QStringLiteral("url_resolved")] = ice.url(QStringLiteral("/live.mp3"));
    station[QStringLiteral("favicon")] = QString();
    FakeDirectory dir(1);
    ASSERT_TRUE(dir.ok());
    dir.serveServerList();
    dir.serveStations(QJsonDocument(QJsonArray{station}).toJson().toStdString());
    env.directoryEntryBase = dir.entryBase();
    env.caFile = dir.caFile();
    auto form = makeForm();

    form->tr_vol->setValue(0); // full volume; the stored default (50) is -27.5 dB
    // The search goes to the fake directory; the test waits for panel 2 to read "Ready" before
    // counting rows.
    form->btnSearchClick();
    ASSERT_TRUE(waitUntil([&] { return form->panelText(2) == "Ready"; }, 30000));
    ASSERT_EQ(form->lv_List->topLevelItemCount(), 1);
    const QString wav = profile.filePath(QStringLiteral("cap.wav"));
    ASSERT_TRUE(pulse().startCapture(wav));
    openRow(*form, form->lv_List->topLevelItem(0));
    ASSERT_NE(form->playback().sourceStream(), 0u) << form->panelText(2).toStdString();
    // "538" is the name stored in the fixture record.
    EXPECT_EQ(form->lbl_StationName->text(), "538");
    EXPECT_EQ(form->panelText(1), "MP3 / 128 kbps");
    EXPECT_TRUE(waitUntil([&] { return form->panelText(2) == "Artist - Title"; }, 10000))
        << form->panelText(2).toStdString();
    spin(3000);
    pulse().stopCapture();

    PcmTrack cap;
    QString err;
    ASSERT_TRUE(readWav(wav, cap, &err)) << err.toStdString();
    const std::size_t first = firstSound(cap.left, cap.rate);
    ASSERT_LT(first + 22050, cap.left.size()) << "nothing was heard";
    // The tone is measured from the second second on: a short gap right at
    // the start (seen now and then while the output fills its first buffer)
    // would otherwise skew the count of zero crossings.
    ASSERT_LT(first + cap.rate + 17640, cap.left.size()) << "less than 1.4 s was heard";
    // 17640 samples is 0.4 s at 44100 Hz; the window starts cap.rate samples, one second, after
    // the first sound.
    EXPECT_NEAR(toneFrequency(cap.left, first + cap.rate, 17640, cap.rate), 440.0, 5.0);

    // And recorded under the station's name and title.
    ASSERT_TRUE(pulse().resetSinkClock());
    // Recording runs for the 2 s spin; the file is then decoded with ffmpeg and must last 2 s
    // within 0.2 s.
    form->Aufnahme_starten();
    ASSERT_NE(form->recorder().recHandle(), 0u) << form->panelText(2).toStdString();
    spin(2000);
    form->StopRecording();
    const QStringList files =
        QDir(form->recorder().recordDirectory()).entryList({QStringLiteral("*.mp3")}, QDir::Files);
    ASSERT_EQ(files.size(), 1);
    // The file name must start with the station name, two spaces, a dash and the title.
    EXPECT_TRUE(files[0].startsWith(QStringLiteral("538  - Artist - Title - "))) << files[0].toStdString();
    PcmTrack rec;
    ASSERT_TRUE(decodeWithFfmpeg(form->recorder().recordDirectory() + files[0], rec, &err)) << err.toStdString();
    EXPECT_NEAR(rec.seconds(), 2.0, 0.2);
    form->FreeAudio();
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}
