// The main window after creation: geometry saved and restored, the layout on
// resize, the tray, and the one way the program ends (ForceShutdown).
//
// GUI thread only. FShuttingDown is the one field background favicon work
// reads (it is atomic); everything else here is touched by the GUI thread.

#include "mainwindow/form1.h"

#include "mainwindow/station_row.h"
#include "common/window_geometry.h"
#include "net/http_client.h"
#include "settings/geometry.h"
#include "settings/globals.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QScreen>
#include <QSlider>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>
#include <cstdlib>

namespace {

const QString kBalloonText = QStringLiteral("Programm läuft im Hintergrund weiter");
const QString kLastData = QStringLiteral("lastdatas");

// Widths of the six list columns; a resize undoes any width dragged in the header.
constexpr int kColumnWidths[6] = {364, 46, 325, 65, 75, 1300};

} // namespace

bool TForm1::TrayAvailable() const
{
    return FTrayAvailable ? FTrayAvailable() : QSystemTrayIcon::isSystemTrayAvailable();
}

void TForm1::GoToTray(bool balloon)
{
    if (!TrayAvailable()) {
        // Hiding a window that no tray icon can bring back would leave a
        // running program that nobody can reach; the task bar keeps it.
        Log(QStringLiteral("No system tray: the window is minimised instead of hidden"));
        if (!isMinimized())
            showMinimized();
        return;
    }
    hide();
    TrayIcon1->show();
    if (balloon) {
        TrayIcon1->showMessage(QString(), kBalloonText, QSystemTrayIcon::NoIcon);
        FLastBalloon = kBalloonText;
    }
}

bool TForm1::FormCloseQuery()
{
    // The window's own close never runs: either the program ends here and
    // now, or the window only goes to the tray.
    if (FReallyClose)
        ForceShutdown();
    else
        GoToTray(true);
    return false;
}

void TForm1::ForceShutdown()
{
    // A close request that arrives while this runs returns at once.
    if (FShuttingDown.exchange(true))
        return;
    stopBackgroundWork();
    saveSettings();
    finishAudioAndLog();
    releaseList();
    // End now, without waiting for background work: an ordinary exit would
    // run the global thread pool's destructor, which waits for every download
    // still running (up to the response time-out). Everything that must be on
    // disk has been written and closed above (the settings file is replaced
    // by rename, log.txt is closed).
    std::fflush(nullptr);
    if (FExitProcess)
        FExitProcess(0);
    else
        std::_Exit(0);
}

void TForm1::stopBackgroundWork()
{
    TimerMeta->stop();
    TimerLazyIcons->stop();
    ApplyFaviconsTimer->stop();
    // A search result still on its way is dropped.
    m_search->abandonForShutdown();
    // Background downloads stop taking new work and end their requests.
    m_favicons->ClearFaviconQueue();
    NetHTTPClient1->abortAll();
}

void TForm1::saveSettings()
{
    saveLastStation();
    writeIniFileInt(m_paths.iniPath, section1, QStringLiteral("ctrycode"), ComboBox1->currentIndex());
    saveFormSize();
}

void TForm1::saveSession()
{
    if (FShuttingDown)
        return;
    saveSettings();
    std::shared_ptr<TLogList> log;
    {
        QMutexLocker lock(&m_logMutex);
        log = tsl;
    }
    if (log && !log->saveToFile(m_paths.iniPath + QStringLiteral("log.txt")))
        Log(QStringLiteral("log.txt konnte nicht geschrieben werden."));
}

void TForm1::saveLastStation()
{
    // The selected row, its readable copy and the volume; nothing of this
    // without a selected station.
    const QList<QTreeWidgetItem *> selected = lv_List->selectedItems();
    QTreeWidgetItem *row = selected.isEmpty() ? nullptr : selected.first();
    const QString uuid = StationRow::uuid(row);
    if (!row || uuid.isEmpty())
        return;
    writeIniFileString(m_paths.iniPath, kLastData, QStringLiteral("lastuuid"), uuid);
    writeIniFileString(m_paths.iniPath, kLastData, QStringLiteral("station"), row->text(0));
    writeIniFileInt(m_paths.iniPath, section1, QStringLiteral("volume"), tr_vol->value());
    const QString keys[6] = {QStringLiteral("ctry"),    QStringLiteral("genre"), QStringLiteral("codec"),
                             QStringLiteral("bitrate"), QStringLiteral("url"),   QStringLiteral("favicon")};
    for (int i = 0; i < 6; ++i) {
        if (StationRow::subItemCount(row) > i)
            writeIniFileString(m_paths.iniPath, kLastData, keys[i], StationRow::subItem(row, i));
    }
}

void TForm1::finishAudioAndLog()
{
    // A recording is finished first so that its MP3 file is complete.
    if (m_recorder->isRecording())
        StopRecording();
    FreeAudio();
    // A recording that broke off just before may still be being written back.
    m_recorder->waitForFiles();
    SaveLogAndClose();
}

void TForm1::releaseList()
{
    // The favicon sets are cleared; the icon cache is left to the end of the
    // process because download tasks may still be using it. The country
    // entries hold plain values, nothing to release.
    m_favicons->ClearFaviconSets();
    FreeListViewItemData();
    m_stationList->RemoveHeaderHook();
}

QRect TForm1::GetRestoreRect() const
{
    return windowRestoreRect(*this);
}

void TForm1::saveFormSize()
{
    saveWindowGeometry(*this, m_paths.iniPath, QStringLiteral("boundsrect"));
}

void TForm1::loadFormSize()
{
    tr_vol->setValue(ReadIniFileInt(m_paths.iniPath, section1, QStringLiteral("volume"), 50));
    loadWindowGeometry(*this, m_paths.iniPath, QStringLiteral("boundsrect"),
                       [this](const QString &line) { Log(line); });
}

void TForm1::FormResize()
{
    // Minimising always means the tray, whatever "systray" says. The hide
    // waits for the event loop: hiding inside the state change confuses some
    // window managers.
    if (isMinimized() && TrayAvailable()) {
        QTimer::singleShot(0, this, [this] {
            if (isMinimized() && !FShuttingDown)
                GoToTray(false);
        });
    }
    // A resize undoes any column width dragged in the header.
    if (lv_List->columnCount() == 6) {
        for (int i = 0; i < 6; ++i)
            lv_List->setColumnWidth(i, kColumnWidths[i]);
    }
    PositionProgressBar();
    // Panel 2 takes what the other three and the gaps between them leave.
    // The status bar spans the window, whose width is current here; the bar's
    // own width may not be yet (its resize is still pending while the window
    // is first shown).
    const int rest =
        width() - statusPanel(0)->width() - statusPanel(1)->width() - statusPanel(3)->width() - 3 * statusGap();
    statusPanel(2)->setFixedWidth(qMax(0, rest));
    PositionProgressBar();
}

int TForm1::statusGap() const
{
    return sBar->layout() ? qMax(0, sBar->layout()->spacing()) : 0;
}

void TForm1::PositionProgressBar()
{
    // Over panel 2, inset by 2 pixels; worked out from the panel widths so
    // that it does not depend on the layout having run.
    const int left = statusPanel(0)->width() + statusPanel(1)->width() + 2 * statusGap();
    pbIcons->setGeometry(left + 2, 2, qMax(0, statusPanel(2)->width() - 4), qMax(0, sBar->height() - 4));
}

void TForm1::Standardansicht1Click()
{
    setWindowState(Qt::WindowNoState);
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    setGeometry(standardViewRect(screen->size()));
}

void TForm1::Beenden1Click()
{
    FReallyClose = true;
    close();
    // A hidden window may not route the close request; the end must not depend on it.
    if (!FShuttingDown)
        ForceShutdown();
}

void TForm1::mi_exitClick()
{
    Beenden1Click();
}

void TForm1::AlsTaskleistenSymbol1Click()
{
    if (!m_playback->currentStationUUID().isEmpty())
        writeIniFileString(m_paths.iniPath, kLastData, QStringLiteral("lastuuid"), m_playback->currentStationUUID());
    GoToTray(true);
}

void TForm1::TrayIcon1Click()
{
    FFromSystray = true;
    showNormal();
    raise();
    activateWindow();
    TrayIcon1->hide();
}

void TForm1::mi_showClick()
{
    FFromSystray = true;
    TrayIcon1Click();
}
