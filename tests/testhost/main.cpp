// The program as tests start it: the same start-up as the real program, with
// the outside world replaced through environment variables (the real program
// reads none). Every variable is optional:
//   QTAVORA_DIRECTORY_BASE  directory entry address (default: 127.0.0.1:9, closed)
//   QTAVORA_CA_FILE         CA bundle for the fake directory
//   QTAVORA_INSTANCE        single-instance socket name
//   QTAVORA_SPLASH_MS       splash pause (default 0)
//   QTAVORA_APP_DIR         program folder (default: the source tree's resources, which hold the country file)
//   QTAVORA_PLAY_AND_RECORD a station address: once the first search has
//                           filled the list, the host adds a row for it, plays
//                           it and presses the record button, as a user would,
//                           and prints "recording <file>" (or "refused
//                           <status text>") on its standard output; a line
//                           "quit" on its standard input then calls
//                           QCoreApplication::quit(), as a desktop tool may
//   QTAVORA_SESSION_BUS     session bus address (default: one nobody listens on, never the user's own bus)
// Settings and Music folders follow HOME / XDG_CONFIG_HOME as for the real program.

#include "app/program.h"
#include "mainwindow/form1.h"
#include "mainwindow/station_row.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>
#include <unistd.h>

namespace {

TForm1 *mainWindow()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *form = qobject_cast<TForm1 *>(w); form && form->isVisible())
            return form;
    return nullptr;
}

void say(const QString &line)
{
    std::fputs((line + u'\n').toUtf8().constData(), stdout);
    std::fflush(stdout);
}

// Steps through play-and-record on a timer, one look every 100 ms.
void playAndRecord(const QString &url)
{
    auto *timer = new QTimer(qApp);
    timer->setInterval(100);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, url, stage = 0]() mutable {
        TForm1 *form = mainWindow();
        if (!form)
            return;
        if (stage == 0) {
            // The first search's rows replace the list: wait for them.
            if (form->search().running() || form->lv_List->topLevelItemCount() == 0)
                return;
            auto *row = new QTreeWidgetItem(QStringList{QStringLiteral("Signal Radio"), QStringLiteral("DE"),
                                                        QStringLiteral("pop"), QStringLiteral("MP3"),
                                                        QStringLiteral("128"), url, QString()});
            StationRow::setUuid(row, QStringLiteral("signal-radio-uuid"));
            form->lv_List->addTopLevelItem(row);
            form->lv_List->clearSelection();
            form->lv_List->setCurrentItem(row);
            row->setSelected(true);
            form->lv_ListDblClick();
            stage = 1;
            return;
        }
        if (stage == 1) {
            if (form->playback().isOpening() || form->GetStreamTitle().isEmpty())
                return;
            form->btnAufnahme_blackClick();
            if (form->recorder().recHandle() != 0)
                say(QStringLiteral("recording ") + form->recorder().recordingFile());
            else
                say(QStringLiteral("refused ") + form->panelText(2));
            timer->stop();
        }
    });
    timer->start();

    auto *input = new QSocketNotifier(0, QSocketNotifier::Read, qApp);
    QObject::connect(input, &QSocketNotifier::activated, input, [input] {
        char buf[64];
        const ssize_t n = ::read(0, buf, sizeof buf);
        if (n <= 0) {
            input->setEnabled(false);
            return;
        }
        if (QByteArray(buf, int(n)).contains("quit"))
            QCoreApplication::quit();
    });
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    AppEnvironment env = defaultEnvironment();
    env.directoryEntryBase = qEnvironmentVariable("QTAVORA_DIRECTORY_BASE", QStringLiteral("https://127.0.0.1:9"));
    env.caFile = qEnvironmentVariable("QTAVORA_CA_FILE");
    env.instanceName = qEnvironmentVariable("QTAVORA_INSTANCE");
    env.splashPauseMs = qEnvironmentVariableIntValue("QTAVORA_SPLASH_MS");
    env.appDir = qEnvironmentVariable("QTAVORA_APP_DIR", QStringLiteral(QTAVORA_SOURCE_DIR "/src/resources/"));
    env.pulseServer = qEnvironmentVariable("PULSE_SERVER");
    if (const QString url = qEnvironmentVariable("QTAVORA_PLAY_AND_RECORD"); !url.isEmpty())
        playAndRecord(url);
    env.sessionBusAddress = qEnvironmentVariable("QTAVORA_SESSION_BUS", QStringLiteral("unix:path=/dev/null/no-bus"));
    return runProgram(app, env);
}
