// The search, the station list and the country list in the main window, on
// the offscreen platform against a fake HTTPS directory on 127.0.0.1.

#include "splash/splash.h"
#include "audio/bass.h"
#include "directory/stations.h"
#include "mainwindow/form1.h"
#include "common/guard.h"
#include "mainwindow/station_row.h"
#include "net/http_client.h"
#include "settings/globals.h"
#include "support/fake_directory.h"
#include "support/qt_app.h"
#include "support/test_certs.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <mutex>

namespace {

const std::string kPage = "radio-browser/stations-list-offset37888-radiobrowser4j.json";
const std::string kSmall = "radio-browser/stations-3-python-radios.json";

// A fixture with every favicon moved to a closed port on 127.0.0.1, so that
// the icon loader and the logo never reach for the real hosts.
std::string localFixture(const std::string &name)
{
    QJsonArray arr =
        QJsonDocument::fromJson(QByteArray::fromStdString(readFixture(QString::fromStdString(name)))).array();
    for (qsizetype i = 0; i < arr.size(); ++i) {
        QJsonObject o = arr[i].toObject();
        if (!o.value(QLatin1String("favicon")).toString().isEmpty())
            o.insert(QLatin1String("favicon"), QStringLiteral("https://127.0.0.1:9/icon%1.png").arg(i));
        arr[i] = o;
    }
    return QJsonDocument(arr).toJson(QJsonDocument::Compact).toStdString();
}

// What the user would see in an error box; the audio start fails here on
// purpose (no sound server), which is not this test's business.
QStringList withoutAudio(const QStringList &errors)
{
    QStringList out;
    for (const QString &e : errors) {
        if (!e.startsWith(QLatin1String("BASS_Init")))
            out << e;
    }
    return out;
}

class SearchWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        testApp();
        ASSERT_TRUE(testCertificates().ok) << testCertificates().error.toStdString();
        setErrorPresenter([this](QWidget *, const QString &m) { errors << m; });
        dir = std::make_unique<FakeDirectory>(1);
        ASSERT_TRUE(dir->ok());
        dir->serveServerList();
        dir->serveStations(localFixture(kPage));
    }
    void TearDown() override
    {
        if (form)
            form->hide(); // focus leaves while the window is whole
        form.reset();
        QThreadPool::globalInstance()->waitForDone();
        setErrorPresenter({});
        CloseSplash();
        BASS_Free();
    }

    // The window on a fresh profile; the shipped country list unless appDir is given.
    TForm1 &makeForm(const QString &appDir = QStringLiteral(QTAVORA_SOURCE_DIR "/src/resources/"))
    {
        env.configDir = profile.path() + QStringLiteral("/config/q-tavora/");
        env.appDir = appDir;
        env.musicDir = profile.path() + QStringLiteral("/Music");
        env.splashPauseMs = 0;
        env.sessionBusAddress = QStringLiteral("unix:path=/dev/null/no-bus"); // never the user's own session bus
        env.directoryEntryBase = dir->entryBase();
        env.caFile = dir->caFile();
        env.pulseServer = QStringLiteral("unix:") + profile.path() + QStringLiteral("/no-pulse");
        env.directorySleep = [this](int ms) {
            std::lock_guard lock(pauseMutex);
            pauses.push_back(ms);
        };
        form = std::make_unique<TForm1>(env);
        return *form;
    }

    // Shows the window (which starts the first search) and waits for "Ready".
    void showAndWait()
    {
        form->show();
        ASSERT_TRUE(processEventsUntil([&] { return !form->search().running(); }));
    }

    void searchAndWait()
    {
        form->btnSearchClick();
        ASSERT_TRUE(processEventsUntil([&] { return !form->search().running(); }));
    }

    // The log so far (the window's log is closed by this).
    QStringList closeLog()
    {
        form->SaveLogAndClose();
        QFile f(form->paths().iniPath + QStringLiteral("log.txt"));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QStringList out;
        for (const QString &l : QString::fromUtf8(f.readAll()).remove(QChar(0xFEFF)).split(QStringLiteral("\r\n")))
            out << l.mid(10); // drop "hh:nn:ss  "
        return out;
    }

    QStringList rowTexts(int i) const
    {
        QStringList t;
        const QTreeWidgetItem *it = form->lv_List->topLevelItem(i);
        for (int c = 0; c < it->columnCount(); ++c)
            t << it->text(c);
        return t;
    }

    void addRow(const QStringList &texts, const QString &uuid)
    {
        auto *it = new QTreeWidgetItem(texts);
        StationRow::setUuid(it, uuid);
        form->lv_List->addTopLevelItem(it);
    }

    QTemporaryDir profile;
    AppEnvironment env;
    std::unique_ptr<FakeDirectory> dir;
    std::unique_ptr<TForm1> form;
    QStringList errors;
    std::mutex pauseMutex;
    std::vector<int> pauses;
};

TEST_F(SearchWindow, FirstSearchFillsTheListInTheDirectorysOrder)
{
    TForm1 &w = makeForm();
    // Created: the mirror list came from the fake directory, the country is Germany.
    EXPECT_EQ(w.search().serverBases(), dir->mirrorBases());
    EXPECT_EQ(w.ed_Country->text(), QStringLiteral("DE"));
    EXPECT_EQ(w.ComboBox1->currentIndex(), 45);
    showAndWait();

    const StationParseResult expected = ParseStations(QString::fromStdString(localFixture(kPage)));
    ASSERT_EQ(w.lv_List->topLevelItemCount(), expected.rows.size());
    for (int i = 0; i < w.lv_List->topLevelItemCount(); ++i)
        ASSERT_EQ(StationRow::uuid(w.lv_List->topLevelItem(i)), expected.rows[i].uuid) << i;
    for (int i = 0; i < w.lv_List->topLevelItemCount(); ++i) {
        const TStationRow &r = expected.rows[i];
        ASSERT_EQ(rowTexts(i),
                  (QStringList{r.name, r.countryCode, r.tags, r.codec, r.bitrate, r.urlResolved, r.favicon}));
    }
    EXPECT_EQ(rowTexts(2).value(0), QStringLiteral("Rádio Sertão Quijingue")); // trailing blank gone
    EXPECT_EQ(w.lv_List->columnCount(), 6);
    EXPECT_EQ(w.panelText(2), QStringLiteral("Ready"));
    EXPECT_EQ(w.panelText(3), QStringLiteral("  Stations: 400 max"));
    EXPECT_TRUE(w.btnSearch->isEnabled());
    EXPECT_TRUE(w.ComboBox1->isEnabled());
    EXPECT_TRUE(w.lv_List->isVisible());
    EXPECT_EQ(frm_splash, nullptr);
    EXPECT_TRUE(w.ApplyFaviconsTimer->isActive());
    EXPECT_TRUE(w.TimerLazyIcons->isActive());
    // The query carried the remembered country; the mirror answered, not the entry.
    EXPECT_EQ(dir->mirror(0).targets().value(0),
              QStringLiteral("/json/stations/search?limit=400&hidebroken=true&order=clickcount&reverse=true"
                             "&countrycode=DE"));
    EXPECT_EQ(dir->entry().requestCount(kSearchRoute), 0);
    EXPECT_EQ(dir->mirror(0).lastUserAgent(), QStringLiteral("Ravelkin/1.0"));
    const QStringList log = closeLog();
    EXPECT_TRUE(log.contains(QStringLiteral("SEARCH ") + dir->mirror(0).targets().value(0)));
    EXPECT_TRUE(log.contains(QStringLiteral("Stations: 64")));
    EXPECT_TRUE(log.contains(QStringLiteral("Done.")));
    EXPECT_TRUE(withoutAudio(errors).isEmpty()) << errors.join(u'\n').toStdString();
}

TEST_F(SearchWindow, SearchPathFromTheFields)
{
    TForm1 &w = makeForm();
    showAndWait();
    w.ed_genre->setText(QStringLiteral("  rock "));
    w.ed_Country->setText(QStringLiteral("AT"));
    w.ed_Sendername->setText(QStringLiteral("Grüne Welle/1"));
    // Enter in a field searches, as the button does.
    QTest::keyClick(w.ed_genre, Qt::Key_Return);
    ASSERT_TRUE(processEventsUntil([&] { return !w.search().running(); }));
    EXPECT_EQ(dir->mirror(0).targets().value(1),
              QStringLiteral("/json/stations/search?limit=400&hidebroken=true&order=clickcount&reverse=true"
                             "&tag=rock&countrycode=AT&name=Gr%C3%BCne+Welle%2F1"));
}

TEST_F(SearchWindow, ClicksWhileSearchingAreIgnored)
{
    dir->serveStations(localFixture(kSmall), /*delayMs=*/400);
    TForm1 &w = makeForm();
    w.show();
    ASSERT_TRUE(w.search().running());
    EXPECT_FALSE(w.btnSearch->isEnabled());
    EXPECT_FALSE(w.ComboBox1->isEnabled());
    EXPECT_EQ(w.panelText(2), QStringLiteral("Suche läuft..."));
    const quint64 token = w.search().token();
    w.btnSearchClick();
    QTest::keyClick(w.ed_Sendername, Qt::Key_Enter);
    EXPECT_EQ(w.search().token(), token);
    ASSERT_TRUE(processEventsUntil([&] { return !w.search().running(); }));
    EXPECT_EQ(dir->mirror(0).requestCount(kSearchRoute), 1);
    EXPECT_EQ(w.lv_List->topLevelItemCount(), 2);
}

TEST_F(SearchWindow, ResultAfterShutdownBeganIsDropped)
{
    dir->serveStations(localFixture(kSmall), /*delayMs=*/300);
    TForm1 &w = makeForm();
    w.btnSearchClick();
    w.search().abandonForShutdown(); // what shutdown does
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(w.lv_List->topLevelItemCount(), 0);
    EXPECT_TRUE(w.search().running()); // no new search during shutdown
    EXPECT_EQ(w.panelText(2), QStringLiteral("Suche läuft..."));
}

// Every bad answer ends the search with a log line and says in status panel 2
// what went wrong; "Ready" only where the answer was a station array. A body
// that arrives replaces the rows, a failed request keeps them.
TEST_F(SearchWindow, BadAnswers)
{
    const std::string okStation = R"({"stationuuid":"u1","url_resolved":"https://s/","name":"NAME","countrycode":"DE",
                                     "tags":"t","codec":"mp3","bitrate":128})";
    std::string badUtf8 = "[" + okStation + "]";
    badUtf8.replace(badUtf8.find("NAME"), 4, "N\xC3\x28\xFF");
    std::string hugeName = "[" + okStation + "]";
    hugeName.replace(hugeName.find("NAME"), 4, std::string(1 << 20, 'x'));

    FakeHttpsServer otherHost(/*wrongHost=*/true);
    SilentServer silent;
    ASSERT_TRUE(otherHost.isRunning());

    struct Case
    {
        const char *what;
        std::string body;
        int status;
        int rows;           // rows after the search; -1: the old rows stay
        const char *logged; // a line the log must hold
        QString mirror;     // replaces the mirror list when set
        FakeReply entryReply;
    };
    FakeReply loop{301, ""};
    loop.location = "/json/stations/search";
    FakeReply hang{200, "[]"};
    hang.delayMs = 5000;
    const Case cases[] = {
        {"invalid JSON", "[{\"name\":", 200, 0, "JSON is not an array.", {}, {}},
        {"JSON object", R"({"stations":[]})", 200, 0, "JSON is not an array.", {}, {}},
        {"10 MiB of nested brackets", std::string(10 << 20, '['), 200, 0, "JSON is not an array.", {}, {}},
        {"HTML page with status 200", "<html><body>Wartung</body></html>", 200, 0, "JSON is not an array.", {}, {}},
        {"empty array", "[]", 200, 0, "Stations: 0", {}, {}},
        {"invalid UTF-8", badUtf8, 200, 1, "Stations: 1", {}, {}},
        {"1 MiB station name", hugeName, 200, 1, "Stations: 1", {}, {}},
        {"numbers for texts and texts for numbers",
         R"([{"stationuuid":7,"url_resolved":"https://s/","name":42,"codec":"mp3","bitrate":"128","countrycode":1,
              "tags":["a"],"favicon":false}])",
         200,
         1,
         "Stations: 1",
         {},
         {}},
        {"503 everywhere",
         "busy",
         503,
         -1,
         "ERROR: Suche fehlgeschlagen (API/Serverfehler/Timeout).",
         {},
         {503, "busy"}},
        {"redirect loop", "", 0, -1, "ERROR: Suche fehlgeschlagen (API/Serverfehler/Timeout).", {}, loop},
        {"certificate for another host",
         "",
         0,
         -1,
         "ERROR: Suche fehlgeschlagen (API/Serverfehler/Timeout).",
         otherHost.base(),
         {503, ""}},
        {"accepts and never answers", "", 0, -1, "ERROR: Suche fehlgeschlagen (API/Serverfehler/Timeout).",
         silent.base(), hang},
    };
    TForm1 &w = makeForm();
    showAndWait();
    // Short time-outs keep the hanging cases brief.
    w.NetHTTPClient1->setConnectTimeout(1000);
    w.NetHTTPClient1->setResponseTimeout(1000);
    const int oldRows = w.lv_List->topLevelItemCount();
    ASSERT_GT(oldRows, 0);
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.what);
        // Start from the good list each time.
        dir->serveServerList();
        dir->serveStations(localFixture(kPage));
        w.search().setServerBases(dir->mirrorBases());
        searchAndWait();
        ASSERT_EQ(w.lv_List->topLevelItemCount(), oldRows);

        if (tc.mirror.isEmpty()) {
            if (tc.status == 0)
                dir->mirror(0).setReply(kSearchRoute, loop);
            else
                dir->mirror(0).setReply(kSearchRoute, {tc.status, tc.body});
        } else {
            w.search().setServerBases(QStringList{tc.mirror});
            dir->entry().setReply(kServersRoute,
                                  {200, FakeDirectory::serversJson({tc.mirror.mid(int(strlen("https://")))})});
        }
        if (tc.entryReply.status != 200 || tc.entryReply.delayMs > 0 || !tc.entryReply.location.empty())
            dir->entry().setReply(kSearchRoute, tc.entryReply);
        searchAndWait();

        const QString logged = QString::fromLatin1(tc.logged);
        const QString status = logged.startsWith(QStringLiteral("ERROR"))
                                   ? QStringLiteral("Suche fehlgeschlagen: Verzeichnis nicht erreichbar.")
                               : logged == QStringLiteral("JSON is not an array.")
                                   ? QStringLiteral("Suche fehlgeschlagen: ungültige Antwort.")
                                   : QStringLiteral("Ready");
        EXPECT_EQ(w.panelText(2), status);
        EXPECT_TRUE(w.btnSearch->isEnabled());
        EXPECT_TRUE(w.lv_List->isVisible());
        EXPECT_EQ(w.lv_List->topLevelItemCount(), tc.rows < 0 ? oldRows : tc.rows);
        if (tc.rows == 1) {
            EXPECT_LE(w.lv_List->topLevelItem(0)->text(0).size(), 40);
        }
    }
    EXPECT_TRUE(withoutAudio(errors).isEmpty()) << errors.join(u'\n').toStdString();
    const QStringList log = closeLog();
    for (const Case &tc : cases)
        EXPECT_TRUE(log.contains(QString::fromLatin1(tc.logged))) << tc.what;
    EXPECT_GE(log.count(QStringLiteral("JSON is not an array.")), 4);
}

TEST_F(SearchWindow, InvalidUtf8BecomesReplacementCharacters)
{
    dir->serveStations(R"([{"stationuuid":"u","url_resolved":"https://s/","name":"A)" + std::string("\xC3\x28\xFF") +
                       R"(B","countrycode":"DE","tags":"t","codec":"mp3","bitrate":128}])");
    TForm1 &w = makeForm();
    showAndWait();
    ASSERT_EQ(w.lv_List->topLevelItemCount(), 1);
    EXPECT_EQ(w.lv_List->topLevelItem(0)->text(0), QStringLiteral("A\uFFFD(\uFFFDB"));
}

TEST_F(SearchWindow, SortByColumn)
{
    TForm1 &w = makeForm();
    struct Row
    {
        const char *name, *codec, *bitrate;
    };
    const Row rows[] = {{"beta", "MP3", "128"},
                        {"_under", "mp3", "64"},
                        {"Alpha", "AAC", "abc"},
                        {"alphabet", "aac", ""},
                        {"Gamma", "OGG", "1205"}};
    auto fill = [&] {
        w.ClearStationList();
        for (const Row &r : rows)
            addRow({r.name, "DE", "", r.codec, r.bitrate, "", ""}, QString::fromLatin1(r.name));
    };
    auto names = [&] {
        QStringList out;
        for (int i = 0; i < w.lv_List->topLevelItemCount(); ++i)
            out << w.lv_List->topLevelItem(i)->text(0);
        return out;
    };
    // Sorts the way the header's clicks do: one click on a new column sorts
    // it ascending, a click on the same column turns the direction.
    auto sortBy = [&](int column, bool ascending) {
        TStationList &list = w.stationList();
        do
            list.DoSortByColumn(column);
        while (list.sortColumn() != column || list.sortAscending() != ascending);
    };
    struct Case
    {
        int column;
        bool ascending;
        QStringList order;
    };
    const Case cases[] = {
        // Folded ASCII, code-unit order: '_' after the letters, a prefix first.
        {0, true, {"Alpha", "alphabet", "beta", "Gamma", "_under"}},
        {0, false, {"_under", "Gamma", "beta", "alphabet", "Alpha"}},
        // Numbers: 64 before 128; text and empty count as 0 and keep their order.
        {4, true, {"Alpha", "alphabet", "_under", "beta", "Gamma"}},
        {4, false, {"Gamma", "beta", "_under", "Alpha", "alphabet"}},
        // Codec compares as text: "MP3" and "mp3" are equal and keep their order.
        {3, true, {"Alpha", "alphabet", "beta", "_under", "Gamma"}},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.column);
        fill();
        sortBy(tc.column, tc.ascending);
        EXPECT_EQ(names(), tc.order);
    }
    // The selection stays on its row.
    fill();
    w.lv_List->setCurrentItem(w.lv_List->topLevelItem(0));
    sortBy(0, true);
    EXPECT_EQ(w.lv_List->currentItem()->text(0), QStringLiteral("beta"));
    EXPECT_TRUE(w.lv_List->currentItem()->isSelected());
}

TEST_F(SearchWindow, JumpToCurrentStation)
{
    const QString known = QStringLiteral("d1a54d2e-623e-4970-ab11-35f7b56c5ec3");
    dir->serveStation(known, R"([{"stationuuid":"d1a54d2e-623e-4970-ab11-35f7b56c5ec3","name":"Classic Vinyl HD",
        "countrycode":"US","tags":"jazz","codec":"MP3","bitrate":320,"url_resolved":"https://s/cv","favicon":""}])");
    dir->serveStation(QStringLiteral("unknown-uuid"), "[]");
    TForm1 &w = makeForm();
    showAndWait();
    const int n = w.lv_List->topLevelItemCount();
    ASSERT_GT(n, 10);

    // Found by a UUID that differs only in letter case.
    const QString rowUuid = StationRow::uuid(w.lv_List->topLevelItem(7));
    w.stationList().setPendingJumpUUID(rowUuid.toUpper());
    w.JumpToCurrentStation();
    EXPECT_EQ(w.lv_List->currentItem(), w.lv_List->topLevelItem(7));
    EXPECT_TRUE(w.stationList().pendingJumpUUID().isEmpty());

    // Unknown to the directory: nothing changes, the jump stays pending.
    w.stationList().setPendingJumpUUID(QStringLiteral("unknown-uuid"));
    w.JumpToCurrentStation();
    ASSERT_TRUE(processEventsUntil([&] { return !w.stationList().jumpLookupRunning(); }));
    EXPECT_EQ(w.lv_List->topLevelItemCount(), n);
    EXPECT_EQ(w.stationList().pendingJumpUUID(), QStringLiteral("unknown-uuid"));

    // Known to the directory: exactly one row at the end, selected.
    w.playback().setCurrentStationUUID(known);
    w.btn_LineIndexClick();
    ASSERT_TRUE(processEventsUntil([&] { return !w.stationList().jumpLookupRunning(); }));
    ASSERT_EQ(w.lv_List->topLevelItemCount(), n + 1);
    QTreeWidgetItem *last = w.lv_List->topLevelItem(n);
    EXPECT_EQ(rowTexts(n), (QStringList{"Classic Vinyl HD", "US", "jazz", "MP3", "320", "https://s/cv", ""}));
    EXPECT_EQ(StationRow::uuid(last), known);
    EXPECT_EQ(StationRow::imageIndex(last), 0); // no favicon: the default icon
    EXPECT_EQ(w.lv_List->currentItem(), last);
    EXPECT_TRUE(w.stationList().pendingJumpUUID().isEmpty());
    // Its seven members came from one answer.
    const int lookups = dir->mirror(0).requestCount("/json/stations/byuuid/" + known.toStdString());
    EXPECT_EQ(lookups, 1);
    // Again: the row is there now, no look-up, no new row.
    w.btn_LineIndexClick();
    EXPECT_FALSE(w.stationList().jumpLookupRunning());
    EXPECT_EQ(w.lv_List->topLevelItemCount(), n + 1);
}

TEST_F(SearchWindow, ClickKeysAndScrolling)
{
    TForm1 &w = makeForm();
    showAndWait();
    // A click copies the row's UUID.
    QTreeWidgetItem *row = w.lv_List->topLevelItem(3);
    w.lv_List->setCurrentItem(row);
    w.lv_ListClick();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), StationRow::uuid(row));
    // With no row selected a click does nothing.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    w.lv_List->clearSelection();
    w.lv_List->setCurrentItem(nullptr);
    w.lv_ListClick();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    // Enter with no selection and Escape stop nothing that could fail.
    QTest::keyClick(w.lv_List, Qt::Key_Return);
    QTest::keyClick(w.lv_List, Qt::Key_Escape);
    EXPECT_TRUE(withoutAudio(errors).isEmpty()) << errors.join(u'\n').toStdString();

    // The wheel marks scrolling; 300 ms after the last event the lazy icons resume.
    QWheelEvent wheel(QPointF(10, 10), w.lv_List->viewport()->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(w.lv_List->viewport(), &wheel);
    EXPECT_TRUE(w.stationList().scrolling());
    EXPECT_FALSE(w.TimerLazyIcons->isActive());
    EXPECT_TRUE(w.TimerScrollStop->isActive());
    ASSERT_TRUE(processEventsUntil([&] { return !w.stationList().scrolling(); }));
    EXPECT_TRUE(w.TimerLazyIcons->isActive());
}

TEST_F(SearchWindow, CountryList)
{
    TForm1 &w = makeForm();
    ASSERT_EQ(w.ComboBox1->count(), 249);

    // Picking the third entry remembers index 2 and puts its code in the field.
    w.ComboBox1->setCurrentIndex(2);
    w.ComboBox1Select();
    EXPECT_EQ(w.ed_Country->text(), w.FCountries[2].Code);
    EXPECT_EQ(ReadIniFileInt(form->paths().iniPath, section1, QStringLiteral("ctrycode"), -99), 2);

    // The "X" buttons empty their fields and write nothing.
    w.ed_genre->setText(QStringLiteral("rock"));
    w.ed_Sendername->setText(QStringLiteral("name"));
    w.SpeedButton1->click();
    w.SpeedButton2->click();
    w.SpeedButton3->click();
    EXPECT_TRUE(w.ed_Country->text().isEmpty());
    EXPECT_TRUE(w.ComboBox1->currentText().isEmpty());
    EXPECT_TRUE(w.ed_genre->text().isEmpty());
    EXPECT_TRUE(w.ed_Sendername->text().isEmpty());
    EXPECT_EQ(ReadIniFileInt(form->paths().iniPath, section1, QStringLiteral("ctrycode"), -99), 2);

    // Remembered indexes outside the list leave it unselected and the field empty.
    for (int index : {-1, 249, 1000}) {
        SCOPED_TRACE(index);
        w.ed_Country->setText(QStringLiteral("XX"));
        w.ComboBox1->setCurrentIndex(index);
        w.ComboBox1Select();
        EXPECT_EQ(w.ComboBox1->currentIndex(), -1);
        EXPECT_TRUE(w.ed_Country->text().isEmpty());
        EXPECT_EQ(ReadIniFileInt(form->paths().iniPath, section1, QStringLiteral("ctrycode"), -99), 2);
    }

    // A missing file gives an empty list.
    w.LoadCountriesFromFile(profile.path() + QStringLiteral("/missing.txt"));
    EXPECT_EQ(w.ComboBox1->count(), 0);
    EXPECT_TRUE(w.FCountries.isEmpty());
    const QStringList log = closeLog();
    EXPECT_TRUE(log.contains(QStringLiteral("Country index -1 is outside the country list (249 entries).")));
    EXPECT_TRUE(std::any_of(log.begin(), log.end(),
                            [](const QString &l) { return l.startsWith(QStringLiteral("Country list ")); }));
    EXPECT_TRUE(withoutAudio(errors).isEmpty()) << errors.join(u'\n').toStdString();
}

TEST_F(SearchWindow, StartsWithoutACountryFile)
{
    QTemporaryDir noCountries;
    TForm1 &w = makeForm(noCountries.path() + u'/');
    EXPECT_EQ(w.ComboBox1->count(), 0);
    EXPECT_TRUE(w.ed_Country->text().isEmpty());
    showAndWait();
    // Without a country the search covers all countries.
    EXPECT_EQ(dir->mirror(0).targets().value(0),
              QStringLiteral("/json/stations/search?limit=400&hidebroken=true&order=clickcount&reverse=true"));
    EXPECT_GT(w.lv_List->topLevelItemCount(), 0);
}

} // namespace
