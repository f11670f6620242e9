// The drawn column header: hit tests, painting under a horizontal scroll,
// sorting by a click, dragging a divider, cursors, and the status bar's
// press-and-hold UUID. Mouse events go to the widgets through QTest on Qt's
// offscreen platform.

#include "audio/bass.h"
#include "mainwindow/form1.h"
#include "common/guard.h"
#include "mainwindow/station_row.h"
#include "settings/geometry.h"
#include "support/qt_app.h"
#include "support/test_profile.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <memory>

#include <gtest/gtest.h>

namespace {

// Edges of the six columns unscrolled: 364 | 410 | 735 | 800 | 875 | 2175.
const int kWidths[6] = {364, 46, 325, 65, 75, 1300};

TEST(HeaderGeometry, HitTests)
{
    const QVector<int> w(std::begin(kWidths), std::end(kWidths));
    struct Case
    {
        int scroll, x, column, divider;
    } cases[] = {
        {0, 0, 0, -1},    {0, 358, 0, -1},   {0, 360, 0, 0},   {0, 361, 0, 0},     {0, 364, 1, 0},    {0, 368, 1, 0},
        {0, 369, 1, -1},  {0, 409, 1, 1},    {0, 2174, 5, 5},  {0, 2179, -1, 5},   {0, 2180, -1, -1}, {0, -1, -1, -1},
        {100, 10, 0, -1}, {100, 300, 1, -1}, {100, 264, 1, 0}, {1200, 975, -1, 5}, {1200, 974, 5, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "scroll " << c.scroll << " x " << c.x);
        EXPECT_EQ(headerColumnAtX(w, c.scroll, c.x), c.column);
        EXPECT_EQ(headerDividerAtX(w, c.scroll, c.x), c.divider);
    }
    EXPECT_EQ(headerDividerAtX({10, 4, 10}, 0, 12), 0) << "the first edge in reach wins";
    EXPECT_EQ(headerDragWidth(46, 410, 370), 30);
    EXPECT_EQ(headerDragWidth(46, 410, 500), 136);
}

class Header : public ::testing::Test
{
protected:
    void SetUp() override
    {
        testApp();
        if (sharedPulse()->server().isEmpty())
            GTEST_SKIP() << "no PulseAudio daemon: " << sharedPulse()->error().toStdString();
        setErrorPresenter([this](QWidget *, const QString &m) { errors << m; });
        setTestProfile(env, dir.path());
        env.pulseServer = sharedPulse()->server();
        form = std::make_unique<TForm1>(env);
        form->FExitProcess = [](int) {};
        list = form->lv_List;
        if (list->columnCount() != 6) {
            list->setColumnCount(6);
            list->setHeaderLabels({"Sender-Name", "Ctry", "Genre", "Codec", "Bitrate", "URL"});
        }
        form->show();
        form->resize(1200, 700); // sets the designed column widths
        QApplication::processEvents();
        header = form->pbHeader;
        list->clear();
        // Names in an order that no sort keeps.
        for (const char *name : {"Bremen Vier", "Antenne", "Classic FM", "Deutschlandfunk"}) {
            auto *it = new QTreeWidgetItem(list, {name, "DE", "pop", "MP3", "128", "http://127.0.0.1/x", ""});
            StationRow::setUuid(it, QString(name).toLower());
        }
    }
    void TearDown() override
    {
        form.reset();
        BASS_Free();
        setErrorPresenter({});
        EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
    }
    QStringList names() const
    {
        QStringList n;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            n << list->topLevelItem(i)->text(0);
        return n;
    }
    void press(int x, Qt::MouseButton b = Qt::LeftButton) { QTest::mousePress(header, b, {}, QPoint(x, 14)); }
    void release(int x, Qt::MouseButton b = Qt::LeftButton) { QTest::mouseRelease(header, b, {}, QPoint(x, 14)); }
    void click(int x, Qt::MouseButton b = Qt::LeftButton)
    {
        press(x, b);
        release(x, b);
    }
    void scrollTo(int pos)
    {
        list->horizontalScrollBar()->setValue(pos);
        QApplication::processEvents();
        ASSERT_EQ(form->stationList().GetListViewHScrollPos(), pos);
    }
    bool splitCursor() const
    {
        return header->testAttribute(Qt::WA_SetCursor) && header->cursor().shape() == Qt::SplitHCursor;
    }

    QTemporaryDir dir;
    AppEnvironment env;
    std::unique_ptr<TForm1> form;
    QTreeWidget *list = nullptr;
    QWidget *header = nullptr;
    QStringList errors;
};

TEST_F(Header, PaintsCaptionsDividersAndBottomLineUnderScroll)
{
    scrollTo(100);
    EXPECT_EQ(form->stationList().lastHScrollPos(), 100) << "a scroll reaches the header";
    const QImage img = header->grab().toImage();
    ASSERT_EQ(img.height(), 28);
    const QColor grey(128, 128, 128);
    // Divider of "Sender-Name" at 364 - 1 - 100, from y 3 to 24; none at y 2 and 25.
    EXPECT_EQ(img.pixelColor(263, 3), grey);
    EXPECT_EQ(img.pixelColor(263, 24), grey);
    EXPECT_EQ(img.pixelColor(263, 2), QColor(Qt::black));
    EXPECT_EQ(img.pixelColor(263, 25), QColor(Qt::black));
    // Bottom line across the whole width.
    EXPECT_EQ(img.pixelColor(0, 27), grey);
    EXPECT_EQ(img.pixelColor(img.width() - 1, 27), grey);
    // "Ctry" is drawn from 364 + 6 - 100 = 270 on: white ink there, black
    // before it between the divider and the caption.
    auto hasInk = [&](int x0, int x1) {
        for (int x = x0; x < x1; ++x)
            for (int y = 4; y < 24; ++y)
                if (qGray(img.pixel(x, y)) > 128)
                    return true;
        return false;
    };
    EXPECT_FALSE(hasInk(264, 270));
    EXPECT_TRUE(hasInk(270, 300));
    // The first caption starts 94 pixels left of the edge: its start is cut
    // off, so the header's first pixels hold the middle of "Sender-Name"
    // only if it is long enough; either way nothing is drawn left of x 0 and
    // no divider of column 0 appears at its unscrolled place.
    EXPECT_NE(img.pixelColor(363, 10), grey);
}

TEST_F(Header, ClickUnderScrollSortsTheColumnBelow)
{
    scrollTo(100);
    click(300); // x 400 of the unscrolled list: "Ctry"
    EXPECT_EQ(form->stationList().sortColumn(), 1);
    EXPECT_TRUE(form->stationList().sortAscending());
}

TEST_F(Header, PressNearDividerDragsAndFartherSorts)
{
    const QStringList before = names();
    press(361); // 3 pixels left of the edge between "Sender-Name" and "Ctry"
    EXPECT_EQ(form->stationList().resizingColumn(), 0);
    EXPECT_TRUE(splitCursor());
    release(361);
    EXPECT_EQ(form->stationList().resizingColumn(), -1);
    EXPECT_EQ(names(), before) << "a press near a divider never sorts";
    EXPECT_EQ(list->columnWidth(0), 364);

    click(358); // 6 pixels left: sorts by "Sender-Name"
    EXPECT_EQ(form->stationList().sortColumn(), 0);
    EXPECT_EQ(names(), QStringList({"Antenne", "Bremen Vier", "Classic FM", "Deutschlandfunk"}));
}

TEST_F(Header, DragKeepsThirtyPixelsAndReachesTheLastEdge)
{
    // "Ctry" (46 wide, right edge 410) dragged 40 pixels to the left.
    press(410);
    QTest::mouseMove(header, QPoint(370, 14));
    EXPECT_EQ(list->columnWidth(1), 30);
    QTest::mouseMove(header, QPoint(300, 14)); // beyond the column's left edge
    EXPECT_EQ(list->columnWidth(1), 30);
    QTest::mouseMove(header, QPoint(420, 14));
    EXPECT_EQ(list->columnWidth(1), 56);
    release(420);
    EXPECT_EQ(form->stationList().resizingColumn(), -1);
    QTest::mouseMove(header, QPoint(600, 14)); // no button: no more width changes
    EXPECT_EQ(list->columnWidth(1), 56);
    EXPECT_FALSE(splitCursor());
    QTest::mouseMove(header, QPoint(364 + 56 + 1, 14)); // over the moved edge of "Ctry"
    EXPECT_TRUE(splitCursor());

    // The last column's right edge has no line but can be dragged.
    scrollTo(list->horizontalScrollBar()->maximum());
    const int edge = list->columnWidth(0) + 56 + 325 + 65 + 75 + 1300 - form->stationList().GetListViewHScrollPos();
    ASSERT_LE(edge, header->width());
    press(edge - 2);
    EXPECT_EQ(form->stationList().resizingColumn(), 5);
    QTest::mouseMove(header, QPoint(edge - 52, 14));
    release(edge - 52);
    EXPECT_EQ(list->columnWidth(5), 1250);

    // A resize of the window puts the designed widths back.
    form->resize(1210, 700);
    QApplication::processEvents();
    EXPECT_EQ(list->columnWidth(1), 46);
    EXPECT_EQ(list->columnWidth(5), 1300);
}

TEST_F(Header, PressesThatDoNothing)
{
    const QStringList before = names();
    const int sortColumn = form->stationList().sortColumn();
    const bool ascending = form->stationList().sortAscending();
    const int lastEdge = 2175 - form->stationList().GetListViewHScrollPos();
    if (lastEdge + 6 < header->width()) {
        click(lastEdge + 6); // right of all columns, more than 4 pixels away
        EXPECT_EQ(form->stationList().resizingColumn(), -1);
    }
    click(100, Qt::RightButton);
    press(361, Qt::RightButton); // no drag with the right button either
    EXPECT_EQ(form->stationList().resizingColumn(), -1);
    release(361, Qt::RightButton);
    EXPECT_EQ(names(), before);
    EXPECT_EQ(form->stationList().sortColumn(), sortColumn);
    EXPECT_EQ(form->stationList().sortAscending(), ascending);
}

TEST_F(Header, ClicksSortAscendingThenDescendingAndRestartLazyIcons)
{
    // At start FSortColumn is 0 and descending, so the first click on
    // "Sender-Name" sorts ascending.
    click(100);
    EXPECT_EQ(names(), QStringList({"Antenne", "Bremen Vier", "Classic FM", "Deutschlandfunk"}));
    EXPECT_TRUE(form->TimerLazyIcons->isActive()) << "rows that come into view still get their icons";
    QTest::qWait(QApplication::doubleClickInterval() + 50); // two separate clicks, not a double click
    click(100);
    EXPECT_EQ(names(), QStringList({"Deutschlandfunk", "Classic FM", "Bremen Vier", "Antenne"}));
    EXPECT_FALSE(form->stationList().sortAscending());
    click(500); // "Genre": another column starts ascending
    EXPECT_EQ(form->stationList().sortColumn(), 2);
    EXPECT_TRUE(form->stationList().sortAscending());
}

TEST_F(Header, DoubleClickCountsAsTwoClicks)
{
    click(100);
    ASSERT_TRUE(form->stationList().sortAscending());
    QTest::mouseDClick(header, Qt::LeftButton, {}, QPoint(100, 14));
    // Press, release and the double click's press: three presses in all.
    EXPECT_FALSE(form->stationList().sortAscending());
}

TEST_F(Header, HoldingTheStatusBarShowsTheStationUuid)
{
    form->setPanelText(2, "Artist - Title");
    form->TimerMeta->start();
    // No station known: nothing changes.
    QTest::mousePress(form->sBar, Qt::LeftButton, {}, QPoint(300, 10));
    EXPECT_EQ(form->panelText(2), "Artist - Title");
    QTest::mouseRelease(form->sBar, Qt::LeftButton, {}, QPoint(300, 10));
    EXPECT_TRUE(form->TimerMeta->isActive());

    form->playback().setCurrentStationUUID("9617a958-0601-11e8-ae97-52543be04c81");
    QTest::mousePress(form->sBar, Qt::LeftButton, {}, QPoint(300, 10));
    EXPECT_EQ(form->panelText(2), "9617a958-0601-11e8-ae97-52543be04c81");
    EXPECT_FALSE(form->TimerMeta->isActive()) << "the title must not overwrite the UUID";
    // A second button while the first is held does not lose the title.
    QTest::mousePress(form->sBar, Qt::RightButton, {}, QPoint(300, 10));
    QTest::mouseRelease(form->sBar, Qt::RightButton, {}, QPoint(300, 10));
    EXPECT_EQ(form->panelText(2), "Artist - Title");
    EXPECT_TRUE(form->TimerMeta->isActive());
    QTest::mouseRelease(form->sBar, Qt::LeftButton, {}, QPoint(300, 10));
    EXPECT_EQ(form->panelText(2), "Artist - Title");
}

} // namespace
