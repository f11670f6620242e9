// The creation sequence, the showing sequence and the log of the main window.
// The order of the steps is fixed; the splash shows where start-up stands.

#include "mainwindow/form1.h"

#include "splash/splash.h"
#include "directory/directory_client.h"
#include "common/guard.h"
#include "net/http_client.h"
#include "settings/globals.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMenuBar>
#include <QProgressBar>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include <atomic>
#include <exception>
#include <memory>

namespace {

QString withSlash(const QString &path)
{
    return path.endsWith(u'/') ? path : path + u'/';
}

} // namespace

void TForm1::FormCreate()
{
    // The order is fixed: the splash reports each stage, and later stages
    // rely on earlier ones (the mirror list before the first search, the
    // folders before the settings, the audio before the list's replay).
    FShuttingDown = false;
    FFromSystray = false;
    startLog();
    lbl_StationName->clear();
    showSplash();
    prepareControls();
    fetchMirrorList();
    prepareFolders();
    LoadCountriesFromFile(m_paths.dataFile(QStringLiteral("Ländercodes.txt")));
    ComboBox1->setCurrentIndex(ReadIniFileInt(m_paths.iniPath, section1, QStringLiteral("ctrycode"), 45));
    ComboBox1Select();
    // A failed audio start is shown to the user; the program then goes on
    // without sound so that search, favourites and settings still work.
    m_playback->InitAudio();
    if (readIniFileBool(m_paths.iniPath, section1, QStringLiteral("startlastsender"), false) && frm_splash)
        frm_splash->SetInfo(QStringLiteral("Letzter Sender wird vorbereitet..."));
    m_stationList->SetupStationList();
    pbHeader->setFixedHeight(28);
    m_stationList->SetupHeaderHook();
    applyLaterHttpSettings(*NetHTTPClient1);
    if (frm_splash)
        frm_splash->SetInfo(QStringLiteral("Oberfläche wird aufgebaut..."));
    CreateIconCache();
    loadFormSize();
    m_favicons->ClearFaviconSets();
    startTimers();
    startDesktopServices();
}

void TForm1::startLog()
{
    QMutexLocker lock(&m_logMutex);
    tsl = std::make_shared<TLogList>();
}

void TForm1::showSplash()
{
    frm_splash = new Tfrm_splash();
    m_splash = frm_splash;
    frm_splash->showPainted();
    frm_splash->SetInfo(QStringLiteral("Einstellungen werden geladen..."));
    // The splash pause holds start-up on purpose: the window is not up yet.
    // The splash keeps being painted meanwhile; user input waits.
    if (m_env.splashPauseMs > 0)
        waitWithoutUserInput([] { return false; }, m_env.splashPauseMs);
}

void TForm1::prepareControls()
{
    pbIcons->setParent(sBar);
    pbIcons->hide();
    QFont menuFont(QStringLiteral("Tahoma"), 12);
    menuBar()->setFont(menuFont);
    for (QMenu *m : {menDaten, menBearbeiten, menAnsicht, pm_tray})
        m->setFont(menuFont);
    setWindowTitle(QStringLiteral("Q_Tavora ") + GetCurrentVersion(false, true, true, true, false));
    // The red button already shares the black one's place in Panel1's row
    // (see buildLayout); the layout keeps it there whenever it is visible.
    if (btnAufnahme_red->parentWidget() != btnAufnahme_black->parentWidget())
        btnAufnahme_red->setParent(btnAufnahme_black->parentWidget());
    btnAufnahme_red->setGeometry(btnAufnahme_black->geometry());
    btnAufnahme_red->hide();
    Img1->setGeometry(imgStationLogo->geometry());
    Img1->hide();
    m_favicons->ClearFaviconQueue();
}

void TForm1::fetchMirrorList()
{
    applyStartupHttpSettings(*NetHTTPClient1);
    // Start-up waits for the mirror list (up to the time-outs when the
    // directory is unreachable); the fetch runs on a thread of its own so
    // that the splash stays painted meanwhile.
    TDirectoryClient &client = m_search->directory(); // made here, on the GUI thread
    QStringList bases;
    std::exception_ptr failure;
    std::atomic<bool> fetched{false};
    std::unique_ptr<QThread> fetch(QThread::create([&] {
        try {
            bases = client.FetchServerBasesSafe();
        } catch (...) {
            failure = std::current_exception();
        }
        fetched = true;
    }));
    fetch->start();
    waitWithoutUserInput([&] { return fetched.load(); }, -1);
    fetch->wait();
    if (failure)
        std::rethrow_exception(failure);
    m_search->setServerBases(bases);
}

void TForm1::prepareFolders()
{
    // The folders themselves were fixed from the environment when the window
    // was made (m_paths).
    QDir().mkpath(m_paths.iniPath);
    const QString music = m_env.musicDir.isEmpty() ? QString() : withSlash(m_env.musicDir);
    const QString def = (music.isEmpty() ? QStringLiteral("/") : music) + QStringLiteral("q_tavora/records/");
    m_recorder->setRecordDirectory(ReadIniFileString(m_paths.iniPath, secPath, QStringLiteral("recorddirectory"), def));
    if (!m_recorder->recordDirectory().isEmpty())
        QDir().mkpath(m_recorder->recordDirectory());
}

void TForm1::startTimers()
{
    TimerMeta->start();
    ApplyFaviconsTimer->start();
    TimerLazyIcons->start();
}

void TForm1::FormShow()
{
    if (!FFromSystray)
        btnSearchClick(); // its result closes the splash
    FReallyClose = !readIniFileBool(m_paths.iniPath, section1, QStringLiteral("systray"), false);
    const QString uuid =
        ReadIniFileString(m_paths.iniPath, QStringLiteral("lastdatas"), QStringLiteral("lastuuid"), QString());
    if (frm_splash)
        frm_splash->SetInfo(QStringLiteral("Liste wird aufgebaut..."));
    if (uuid.isEmpty())
        return;
    // The remembered station's row is selected once a search brings it.
    m_stationList->setPendingJumpUUID(uuid);
    if (readIniFileBool(m_paths.iniPath, section1, QStringLiteral("startlastsender"), false)) {
        PlayLastSender(uuid, true);
        TimerMeta->start();
    }
}

void TForm1::Log(const QString &s)
{
    std::shared_ptr<TLogList> log;
    {
        QMutexLocker lock(&m_logMutex);
        log = tsl;
    }
    if (log)
        log->append(s);
}

LogFn TForm1::logFn() const
{
    QMutexLocker lock(&m_logMutex);
    std::weak_ptr<TLogList> weak = tsl;
    return [weak](const QString &s) {
        if (auto log = weak.lock())
            log->append(s);
    };
}

void TForm1::SaveLogAndClose()
{
    std::shared_ptr<TLogList> log;
    {
        QMutexLocker lock(&m_logMutex);
        log = std::move(tsl);
    }
    if (log)
        log->saveToFile(m_paths.iniPath + QStringLiteral("log.txt"));
}
