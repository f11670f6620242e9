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
    // 1.
    FShuttingDown = false;
    FFromSystray = false;
    // 2.
    {
        QMutexLocker lock(&m_logMutex);
        tsl = std::make_shared<TLogList>();
    }
    // 3.
    lbl_StationName->clear();
    // 4.
    frm_splash = new Tfrm_splash();
    m_splash = frm_splash;
    frm_splash->showPainted();
    frm_splash->SetInfo(QStringLiteral("Einstellungen werden geladen..."));
    // 5. The splash pause holds start-up on purpose: the window is not up
    // yet. The splash keeps being painted meanwhile; user input waits.
    if (m_env.splashPauseMs > 0)
        waitWithoutUserInput([] { return false; }, m_env.splashPauseMs);
    // 6.
    pbIcons->setParent(sBar);
    pbIcons->hide();
    // 7. Menus in Tahoma 12 pt.
    {
        QFont menuFont(QStringLiteral("Tahoma"), 12);
        menuBar()->setFont(menuFont);
        for (QMenu *m : {menDaten, menBearbeiten, menAnsicht, pm_tray})
            m->setFont(menuFont);
    }
    // 8.
    setWindowTitle(QStringLiteral("Q_Tavora ") + GetCurrentVersion(false, true, true, true, false));
    // 9.
    // The red button already shares the black one's place in Panel1's row
    // (see buildLayout); the layout keeps it there whenever it is visible.
    if (btnAufnahme_red->parentWidget() != btnAufnahme_black->parentWidget())
        btnAufnahme_red->setParent(btnAufnahme_black->parentWidget());
    btnAufnahme_red->setGeometry(btnAufnahme_black->geometry());
    btnAufnahme_red->hide();
    Img1->setGeometry(imgStationLogo->geometry());
    Img1->hide();
    // 10. The favicon queue and its lock are members and start empty.
    m_favicons->ClearFaviconQueue();
    // 11. First phase of the HTTP client: the mirror-list fetch.
    NetHTTPClient1->setConnectTimeout(3000);
    NetHTTPClient1->setResponseTimeout(12000);
    NetHTTPClient1->setUserAgent(QStringLiteral("q-tavora/1.0"));
    // 12. Start-up waits for the mirror list (up to the time-outs when the
    // directory is unreachable); the fetch runs on a thread of its own so
    // that the splash stays painted meanwhile.
    {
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
    // 13.
    AppPath = withSlash(m_env.appDir);
    // 14.
    iniPath = withSlash(m_env.configDir);
    QDir().mkpath(iniPath);
    inifile = QStringLiteral("q-tavora.ini");
    // 15.
    {
        const QString music = m_env.musicDir.isEmpty() ? QString() : withSlash(m_env.musicDir);
        const QString def = (music.isEmpty() ? QStringLiteral("/") : music) + QStringLiteral("q_tavora/records/");
        m_recorder->setRecordDirectory(ReadIniFileString(iniPath, secPath, QStringLiteral("recorddirectory"), def));
        if (!m_recorder->recordDirectory().isEmpty())
            QDir().mkpath(m_recorder->recordDirectory());
    }
    // 16.
    LoadCountriesFromFile(AppPath + QStringLiteral("Ländercodes.txt"));
    ComboBox1->setCurrentIndex(ReadIniFileInt(iniPath, section1, QStringLiteral("ctrycode"), 45));
    ComboBox1Select();
    // 17. and 18. A failed audio start is shown to the user; the program then
    // goes on without sound so that search, favourites and settings still work.
    m_playback->InitAudio();
    // 19.
    if (readIniFileBool(iniPath, section1, QStringLiteral("startlastsender"), false) && frm_splash)
        frm_splash->SetInfo(QStringLiteral("Letzter Sender wird vorbereitet..."));
    // 20.
    m_stationList->SetupStationList();
    // 21.
    pbHeader->setFixedHeight(28);
    m_stationList->SetupHeaderHook();
    // 22. Second phase of the HTTP client: every later request.
    {
        HttpSettings s = NetHTTPClient1->settings();
        s.userAgent = QStringLiteral("Ravelkin/1.0");
        s.cookies = false;
        s.followRedirects = true;
        s.connectTimeoutMs = 8000;
        s.responseTimeoutMs = 15000;
        NetHTTPClient1->setSettings(s);
    }
    // 23.
    if (frm_splash)
        frm_splash->SetInfo(QStringLiteral("Oberfläche wird aufgebaut..."));
    // 24.
    CreateIconCache();
    // 25.
    loadFormSize();
    // 26. The favicon sets start empty.
    m_favicons->ClearFaviconSets();

    TimerMeta->start();
    ApplyFaviconsTimer->start();
    TimerLazyIcons->start();
}

void TForm1::FormShow()
{
    // 1.
    if (!FFromSystray)
        btnSearchClick();
    // 2.
    FReallyClose = !readIniFileBool(iniPath, section1, QStringLiteral("systray"), false);
    // 3.
    const QString uuid = ReadIniFileString(iniPath, QStringLiteral("lastdatas"), QStringLiteral("lastuuid"), QString());
    // 4.
    if (frm_splash)
        frm_splash->SetInfo(QStringLiteral("Liste wird aufgebaut..."));
    // 5.
    if (uuid.isEmpty())
        return;
    // 6.
    m_stationList->setPendingJumpUUID(uuid);
    // 7.
    if (readIniFileBool(iniPath, section1, QStringLiteral("startlastsender"), false)) {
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
        log->saveToFile(withSlash(iniPath) + QStringLiteral("log.txt"));
}
