#pragma once
// The main window. It keeps the controls and the handler names of the design
// and wires them to the concern classes it owns, which hold the state and
// the logic: the station search (station_search.h), the station list with
// its drawn header (station_list.h), playback with the logo (playback.h),
// the recorder with the record timer (recorder.h) and the favicon loader
// (favicon_loader.h). Logic that needs no window lives in the core library.
//
// Threads: everything in this class runs on the GUI thread. Background work
// of the concerns comes back through handBack() (common/handback.h), which
// drops stale results; the only state shared across threads here is the log
// (m_logMutex) and the HTTP client.
//
// Files: form1.cpp (layout and wiring), form1_create.cpp (creation, showing,
// the log), form1_lifecycle.cpp (geometry, tray, shutdown) and one small
// form1_<concern>.cpp per concern that makes its class and forwards to it.

#include "directory/countries.h"
#include "favourites/fav_data.h"
#include "common/image_list.h"
#include "mainwindow/favicon_loader.h"
#include "common/task_pool.h"
#include "settings/environment.h"
#include "settings/settings_location.h"
#include "log/log.h"
#include "mainwindow/recorder.h"
#include "mainwindow/playback.h"
#include "mainwindow/station_list.h"
#include "mainwindow/station_search.h"

#include <QMainWindow>
#include <QMutex>
#include <QPointer>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

class Tfrm_splash;
class TDesktopIntegration;

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QSlider;
class QSystemTrayIcon;
class QTimeEdit;
class QTimer;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QImage;
class QFrame;
class THttpClient;
class TIconCache;
class TDirectoryClient;

class TForm1 : public QMainWindow
{
    Q_OBJECT

public:
    // Builds the layout and runs the creation sequence (FormCreate).
    explicit TForm1(const AppEnvironment &env, QWidget *parent = nullptr);
    ~TForm1() override;

    const AppEnvironment &environment() const { return m_env; }
    // The program and settings folders, fixed from the environment at start.
    const TSettingsLocation &paths() const { return m_paths; }

    // ---- log -------------------------------------------------------------
    // Appends "hh:nn:ss  text"; any thread.
    void Log(const QString &s);
    // A sink for the core library; safe from any thread, ignored once the log is closed.
    LogFn logFn() const;
    // Writes the log to "log.txt" in the settings folder and closes it.
    void SaveLogAndClose();

    // ---- status bar --------------------------------------------------------
    QLabel *statusPanel(int index) const { return m_panels[index]; }
    void setPanelText(int index, const QString &text);
    QString panelText(int index) const;

    // ---- controls (names as in the layout) ------------------------------------
    QWidget *pbHeader = nullptr;
    QTreeWidget *lv_List = nullptr;
    QWidget *sBar = nullptr;
    QProgressBar *pbIcons = nullptr;
    QWidget *pnl_bottom = nullptr;
    QFrame *Panel1 = nullptr;
    QFrame *Panel2 = nullptr;
    QLabel *lbl_StationName = nullptr;
    QLineEdit *ed_Country = nullptr;
    QComboBox *ComboBox1 = nullptr; // the country list
    QLineEdit *ed_genre = nullptr;
    QLineEdit *ed_Sendername = nullptr;
    QToolButton *SpeedButton1 = nullptr; // clears the country
    QToolButton *SpeedButton2 = nullptr; // clears the genre
    QToolButton *SpeedButton3 = nullptr; // clears the station name
    QPushButton *btnSearch = nullptr;
    QPushButton *btn_LineIndex = nullptr;
    QPushButton *btn_favorite = nullptr;
    QToolButton *spdbtn_play = nullptr;
    QToolButton *spdbtn_pause = nullptr;
    QToolButton *spdbtn_stop = nullptr;
    QToolButton *btnAufnahme_black = nullptr;
    QToolButton *btnAufnahme_red = nullptr;
    QFrame *pnl_timer = nullptr;
    QCheckBox *chk_RecordTimer = nullptr;
    QTimeEdit *tp_start = nullptr;
    QTimeEdit *tp_stop = nullptr;
    QLabel *lbl_time = nullptr;
    QComboBox *ComboBox2 = nullptr; // the record timer's end action ("Bei Ende:")
    QSlider *tr_vol = nullptr;
    QLabel *imgStationLogo = nullptr;
    QLabel *Img1 = nullptr;    // never shown: holds the default logo (a globe) copied into the logo area
    QLabel *img_267 = nullptr; // never shown: holds the no-entry picture for a station that cannot play
    // Menu entries.
    QMenu *menDaten = nullptr;
    QMenu *menBearbeiten = nullptr;
    QMenu *menAnsicht = nullptr;
    QAction *zumAufnahmeverzeichnis1 = nullptr;
    QAction *FavoritenExportieren1 = nullptr; // "Favoriten exportieren..."
    QAction *FavoritenImportieren1 = nullptr; // "Favoriten importieren..."
    QAction *Beenden1 = nullptr;
    QAction *men_settings = nullptr;
    QAction *Favoritenverwalten1 = nullptr;
    QAction *Iconcachereorganisieren1 = nullptr; // "Sender-Logos aktualisieren"
    QAction *IconCachelschen1 = nullptr;         // "IconCache löschen"
    QAction *Standardansicht1 = nullptr;
    QAction *AlsTaskleistenSymbol1 = nullptr;
    // Tray.
    QSystemTrayIcon *TrayIcon1 = nullptr;
    QMenu *pm_tray = nullptr;
    QAction *mi_show = nullptr;
    QAction *mi_exit = nullptr;
    // Timers.
    QTimer *TimerMeta = nullptr;
    QTimer *ApplyFaviconsTimer = nullptr;
    QTimer *TimerLazyIcons = nullptr;
    QTimer *TimerScrollStop = nullptr; // restarts on every wheel/scroll event
    // 24 x 24 station icons; index 0 is the default icon.
    TImageList il_stations{QSize(24, 24)};
    // The HTTP client shared by the directory client and the icon cache.
    std::shared_ptr<THttpClient> NetHTTPClient1;

    // ---- creation and showing --------------------------------------------------
    void FormCreate();
    void FormShow();

    // ---- state set by the creation sequence -----------------------------------
    std::atomic<bool> FShuttingDown{false};
    bool FMetaAsleep = false; // TimerMeta stopped itself while the window was hidden
    bool FFromSystray = false;
    bool FReallyClose = true;

    // ---- directory and search (station_search.h; wired in form1_search.cpp) ----
    TStationSearch &search() { return *m_search; }
    void btnSearchClick();
    QString GetTermByUUID(const QString &uuid, const QString &term);
    // Its destructor aborts the directory client, so that a search job in a
    // retry pause ends as the window goes away.
    std::unique_ptr<TStationSearch> m_search;

    // ---- country list (form1_countries.cpp) -----------------------------------
    // Each entry of ComboBox1 shows a country's Name and carries its Code as
    // item data; FCountries holds the entries in the same order.
    void LoadCountriesFromFile(const QString &fileName);
    void ComboBox1Select();
    QVector<TCountry> FCountries;
    void SpeedButton1Click();
    void SpeedButton2Click();
    void SpeedButton3Click();

    // ---- station list and its header (station_list.h; wired in form1_list.cpp) ----
    TStationList &stationList() { return *m_stationList; }
    void ClearStationList();
    void FreeListViewItemData();
    void lv_ListClick();
    void JumpToCurrentStation();
    void btn_LineIndexClick();
    void TimerScrollStopTimer();
    std::unique_ptr<TStationList> m_stationList;

    // ---- playback, now playing and the logo (playback.h, station_logo.h) ---------
    // The handlers forward to m_playback; form1_playback.cpp wires it to the
    // controls and to the other parts of the window.
    TPlayback &playback() { return *m_playback; }
    void InitMixer() { m_playback->InitMixer(); }
    void PlayStation(const QString &Url) { m_playback->PlayStation(Url); }
    void lv_ListDblClick() { m_playback->openSelectedRow(); }
    void spdbtn_playClick() { m_playback->playClick(); }
    void spdbtn_pauseClick() { m_playback->pauseClick(); }
    void spdbtn_stopClick() { m_playback->stopClick(); }
    void tr_volChange() { m_playback->volumeChanged(); }
    void PlayLastSender(const QString &UUID, bool abspielen) { m_playback->PlayLastSender(UUID, abspielen); }
    void PlayFavoriteFromData(const TFavData &D, bool APlay = true) { m_playback->PlayFavoriteFromData(D, APlay); }
    void FreeAudio() { m_playback->FreeAudio(); }
    QString GetStreamTitle() { return m_playback->GetStreamTitle(); }
    void RequestStationLogo(const QString &UUID, const QString &Url)
    {
        m_playback->logo().RequestStationLogo(UUID, Url);
    }
    void SetDefaultStationLogo() { m_playback->logo().SetDefaultStationLogo(); }
    void Set267Logo() { m_playback->logo().Set267Logo(); }
    void TimerMetaTimer();
    std::unique_ptr<TPlayback> makePlayback();
    // Made once the controls exist; declared after NetHTTPClient1 and the
    // shutdown flag, which the drain hooks of its pools use.
    std::unique_ptr<TPlayback> m_playback;

    // ---- recorder and record timer (recorder.h; forwarders in form1_recorder.cpp) ----
    TRecorder &recorder() { return *m_recorder; }
    void btnAufnahme_blackClick();
    void btnAufnahme_redClick();
    void Aufnahme_starten();
    void StartRecording() { Aufnahme_starten(); }
    void StartRecording(const QString &FileName);
    void StopRecording();
    void zumAufnahmeverzeichnis1Click();
    void tp_stopEnter(QTimeEdit *Sender);
    void chk_RecordTimerClick();

private:
    void makeRecorder(); // after the layout: the recorder drives its controls
    std::unique_ptr<TRecorder> m_recorder;

public:
    // ---- favourites (form1_favourites.cpp) ----------------------------------------
    void btn_favoriteClick();
    void Favoritenverwalten1Click();
    void AddFavoriteFromSelected();

    // ---- favourites as playlists (form1_playlists.cpp) --------------------------------
    // The menu entries ask for a file, then export or import. Both run on a
    // pool thread with a database connection of their own (the import also
    // asks the directory) and report in one message box when done.
    void FavoritenExportieren1Click();
    void FavoritenImportieren1Click();
    void ExportFavorites(const QString &fileName);
    void ImportFavorites(const QString &fileName);
    // True while an export or import is under way; a second one waits for it.
    bool playlistBusy() const { return FPlaylistBusy; }

private:
    void finishPlaylistJob(const QString &logLine, const QString &message, bool failed);
    bool FPlaylistBusy = false;
    THandBackSerial FPlaylistJobs;

public:
    // ---- icons (form1_favicons.cpp, favicon_loader.h) -------------------------------
    // Favicon downloads run on the loader's pool, the logo on the playback's own;
    // both pools are drained (requests aborted) before the members they read go away.
    // Makes the loader's icon cache and arms both pools' drain hooks.
    void CreateIconCache();
    TFaviconLoader &favicons() { return *m_favicons; }
    void ApplyFaviconsTimerTimer() { m_favicons->ApplyFaviconsTimerTimer(); }
    void TimerLazyIconsTimer() { m_favicons->TimerLazyIconsTimer(); }
    void Iconcachereorganisieren1Click() { m_favicons->Iconcachereorganisieren1Click(); }
    void IconCachelschen1Click() { m_favicons->IconCachelschen1Click(); }
    // Made by the constructor once the controls exist; lives as long as the window.
    std::unique_ptr<TFaviconLoader> m_favicons;

    // ---- lifecycle and tray (form1_lifecycle.cpp) -----------------------------------
    void loadFormSize();
    void saveFormSize();
    void ForceShutdown();
    // What ForceShutdown keeps of this session, written now while the program
    // goes on: the last station, the volume, the country, the geometry and
    // log.txt (the log stays open). Before the record timer asks the system
    // to power off or suspend, whose end may not give the program a chance.
    void saveSession();
    void FormResize();
    void PositionProgressBar();
    void Standardansicht1Click();
    void Beenden1Click();
    void mi_exitClick();
    void AlsTaskleistenSymbol1Click();
    void TrayIcon1Click();
    void mi_showClick();
    bool FormCloseQuery(); // true: the window may close
    QRect GetRestoreRect() const;
    // Hides the window and shows the tray icon; without a tray the window is
    // minimised instead, so that it stays reachable from the task bar.
    void GoToTray(bool balloon);
    bool TrayAvailable() const;
    int statusGap() const; // pixels between two status panels
    // Tests replace these: whether a tray host exists (default: ask Qt) and how
    // the process ends (default: std::_Exit, see ForceShutdown).
    std::function<bool()> FTrayAvailable;
    std::function<void(int code)> FExitProcess;
    QString FLastBalloon; // text of the last balloon hint shown

    // ---- session bus: media-player service, notifications (form1_desktop.cpp) ----------
    void startDesktopServices();
    TDesktopIntegration *m_desktop = nullptr; // child of this window

    // ---- settings dialog (form1_settings.cpp) ---------------------------------------
    void men_settingsClick();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // The stages of FormCreate, in their order.
    void startLog();
    void showSplash();
    void prepareControls();
    void fetchMirrorList();
    void prepareFolders();
    void startTimers();
    // The stages of ForceShutdown, in their order.
    void stopBackgroundWork();
    void saveSettings();
    void saveLastStation();
    void finishAudioAndLog();
    void releaseList();

    // Make the concern classes of the station list and the search; right after the layout.
    void createStationSearch();
    void createStationList();
    void buildLayout();
    void buildMenus();
    void connectHandlers();
    void makeFaviconLoader();
    // Connects a signal to a member handler that runs inside guarded().
    template <class Sender, class Signal>
    void on(Sender *sender, Signal signal, void (TForm1::*handler)());

    AppEnvironment m_env;
    TSettingsLocation m_paths;
    mutable QMutex m_logMutex;
    std::shared_ptr<TLogList> tsl; // the log, guarded by m_logMutex; null before creation and after shutdown
    QLabel *m_panels[4] = {};
    // The splash this window put up in FormCreate; null once CloseSplash has
    // released it. A window that goes before its first search result takes
    // its splash with it.
    QPointer<Tfrm_splash> m_splash;
};
