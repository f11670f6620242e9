// Text from outside (a stream's title, a station's name) is shown as it
// stands: the window never reads it as markup, so a title cannot make the
// window load a file of the sender's choosing.

#include "support/playback_window.h"

#include <QImage>
#include <QLabel>

#include <sys/inotify.h>
#include <unistd.h>

using namespace playback_test;

namespace {

class OutsideText : public PlaybackWindowTest
{
};

// Whether any process opened or read the file since the watch began.
bool touched(int watch)
{
    char buf[4096];
    return ::read(watch, buf, sizeof buf) > 0;
}

TEST_F(OutsideText, TitlesAndNamesAreShownLiterally)
{
    QTemporaryDir pictures;
    const QString picture = pictures.filePath(QStringLiteral("bait.png"));
    QImage(16, 16, QImage::Format_RGB32).save(picture);
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, picture.toLocal8Bit().constData(), IN_OPEN | IN_ACCESS), 0);

    const QString bold = QStringLiteral("<b>X</b> Tag");
    const QString image = QStringLiteral("<img src=\"%1\"> Bild").arg(picture);
    IcyServer icy(toneStation({"StreamTitle='" + bold.toUtf8() + "';", "StreamTitle='" + image.toUtf8() + "';"}));
    auto form = makeForm();
    form->show();
    const QString name = QStringLiteral("<i>Sender</i> &amp; <b>Co</b>");
    openRow(*form, addRow(*form, name, QStringLiteral("MP3"), QStringLiteral("128"), icy.url(), QStringLiteral("u")));
    ASSERT_NE(form->playback().sourceStream(), 0u) << form->panelText(2).toStdString();

    QLabel *panel = form->statusPanel(2);
    for (const QString &title : {bold, image}) {
        SCOPED_TRACE(title.toStdString());
        ASSERT_TRUE(waitUntil([&] { return form->panelText(2) == title; }, 20000)) << form->panelText(2).toStdString();
        form->grab(); // lay out and paint everything as the screen would
        // Drawn as characters: the label is as wide as the plain text.
        EXPECT_EQ(panel->textFormat(), Qt::PlainText);
        EXPECT_GE(panel->sizeHint().width(), panel->fontMetrics().horizontalAdvance(title));
    }
    EXPECT_EQ(form->lbl_StationName->text(), name);
    EXPECT_EQ(form->lbl_StationName->textFormat(), Qt::PlainText);
    EXPECT_GE(form->lbl_StationName->sizeHint().width(), form->lbl_StationName->fontMetrics().horizontalAdvance(name));
    EXPECT_FALSE(touched(watch)) << "the window read the file named in a title";
    ::close(watch);
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

} // namespace
