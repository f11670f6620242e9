#pragma once
// The main window. It holds the program's state and wires the pieces; logic
// that needs no window lives in the core library.
//
// Threads: everything in this class runs on the GUI thread. Background tasks
// never touch members directly; they hand results back with queued calls
// guarded by QPointer<TForm1> or a request token, and read only the few
// shared objects that are safe across threads (the log, the HTTP client, the
// mirror list, the favicon queue under FFavLock).
//
// The implementation is split by concern: form1.cpp (layout), form1_create.cpp
// (creation, showing, log), and one form1_<concern>.cpp per subsystem.

#include "directory/countries.h"
#include "favourites/fav_data.h"
#include "common/image_list.h"
#include "common/task_pool.h"
#include "settings/environment.h"
#include "log/log.h"
#include "mainwindow/station_list.h"
#include "mainwindow/station_search.h"

#include <QHash>
#include <QMainWindow>
#include <QMutex>
#include <QPointer>
#include <QQueue>
#include <QSet>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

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

struct TFaviconJob
{
    QString UUID;
};

class TForm1 : public QMainWindow
{
    Q_OBJECT

public:
    // Builds the layout and runs the creation sequence (FormCreate).
    explicit TForm1(const AppEnvironment &env, QWidget *parent = nullptr);
    ~TForm1() override;

    const AppEnvironment &environment() const { return m_env; }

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
    QComboBox *ComboBox1 = nullptr;
    QLineEdit *ed_genre = nullptr;
    QLineEdit *ed_Sendername = nullptr;
    QToolButton *SpeedButton1 = nullptr;
    QToolButton *SpeedButton2 = nullptr;
    QToolButton *SpeedButton3 = nullptr;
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
    QComboBox *ComboBox2 = nullptr;
    QSlider *tr_vol = nullptr;
    QLabel *imgStationLogo = nullptr;
    QLabel *Img1 = nullptr;
    QLabel *img_267 = nullptr;
    // Menu entries.
    QMenu *menDaten = nullptr;
    QMenu *menBearbeiten = nullptr;
    QMenu *menAnsicht = nullptr;
    QAction *zumAufnahmeverzeichnis1 = nullptr;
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
    bool FFromSystray = false;
    bool isStartet = false;
    bool bool_Aufnahme = false;
    bool FReallyClose = true;
    bool FAudioReady = false; // BASS_Init succeeded
    QString RecordDirectory;
    QString FTotalCmdDir; // Double Commander folder from the settings dialog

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

    // ---- playback and now playing (form1_playback.cpp, form1_nowplaying.cpp) ------
    // Opening a stream blocks until its format is known, and the start-up
    // replay asks the directory seven times; both run on FOpenPool. Their
    // results come back by queued calls carrying the FOpenToken of their
    // start: a newer open, the stop button and FreeAudio bump it, and a stale
    // result is dropped (a stream it made is freed).
    void InitAudio(); // BASS_Init, mixer and the three network settings
    void InitMixer();
    // Replaces the station stream by one opened on Url (nothing at all for a
    // blank Url). done runs on the GUI thread once the open has ended, with
    // the library's error code (0: plugged in and playing); never for an open
    // that a newer one superseded.
    void PlayStation(const QString &Url, std::function<void(int error)> done = {});
    void lv_ListDblClick();
    void spdbtn_playClick();
    void spdbtn_pauseClick();
    void spdbtn_stopClick();
    void tr_volChange();
    void PlayLastSender(const QString &UUID, bool abspielen);
    void FinishPlayLastSender(const QString &UUID, bool abspielen, const QStringList &texts, const QImage &icon);
    void PlayFavoriteFromData(const TFavData &D, bool APlay = true);
    void FreeAudio();
    void TimerMetaTimer();
    QString GetStreamTitle();
    // True while a station stream or the start-up replay is being opened.
    bool isOpening() const { return FOpenPending > 0; }
    quint32 FMixerStream = 0;
    quint32 FSourceStream = 0;
    QString FCurrentStationName;
    QString FCurrentStationUUID;
    QString FCurrentUrl;
    // Makes every open under way stale: bumps FOpenToken and cancels the
    // stream open in progress, so it never connects or stops connecting.
    void SupersedeOpens();
    quint64 FOpenToken = 0;
    int FOpenPending = 0;     // jobs on FOpenPool whose result has not come back
    quint32 FEndedStream = 0; // the station stream last reported as ended by itself
    // Cancels the newest stream open; declared before FOpenPool, whose drain
    // hook uses it while the window is destroyed.
    std::shared_ptr<class StreamOpenCancel> FOpenCancel;
    TTaskPool FOpenPool{4}; // waits only for opens that have been cancelled

    // ---- recorder (form1_recorder.cpp) -------------------------------------------
    void btnAufnahme_blackClick();
    void btnAufnahme_redClick();
    // Builds the file name from the station, the title and the time, then
    // StartRecording with it; StartRecording() without a name does the same.
    void Aufnahme_starten();
    void StartRecording() { Aufnahme_starten(); }
    void StartRecording(const QString &FileName);
    void StopRecording();
    // Each TimerMeta tick; false when a recording broke off just now.
    bool UpdateRecordButtons();
    void zumAufnahmeverzeichnis1Click();
    // Logs why a recording could not start, each reason once until the user
    // tries again, arms the timer or a recording starts (the armed record
    // timer retries every second).
    void LogRecordRefusal(const QString &line);
    QSet<QString> FRecordRefusalsLogged;
    quint32 FRecHandle = 0;
    bool FRecordingActive = false;

    // ---- record timer (form1_timer.cpp) --------------------------------------------
    void RecordTimerStep();
    // Either time picker received the focus by the user's click or Tab.
    void tp_stopEnter(QTimeEdit *Sender);
    void timePickerFocusIn(QTimeEdit *picker, Qt::FocusReason reason);
    void chk_RecordTimerClick();

    // ---- favourites (form1_favourites.cpp) ----------------------------------------
    void btn_favoriteClick();
    void Favoritenverwalten1Click();
    void AddFavoriteFromSelected();

    // ---- icons (form1_favicons.cpp, form1_logo.cpp, form1_iconcmds.cpp) -------------
    // Rows are read and written through mainwindow/station_row.h. Favicon
    // downloads run on FFavPool, the logo on FLogoPool; both hand results back
    // by queued calls, and both pools are drained (requests aborted) before the
    // members they read go away.
    void CreateIconCache();
    void LoadVisibleFavicons();
    void LoadFaviconAsync(const QString &UUID, const QString &Url);
    void ApplyFaviconsTimerTimer();
    void TimerLazyIconsTimer();
    void SetDefaultListIcon(QTreeWidgetItem *It);
    void ApplyIconToAllItemsByUUID(const QString &UUID, int ImgIdx);
    void ClearFaviconQueue();
    bool IsFaviconPending(const QString &UUID) const;
    bool IsFaviconResolved(const QString &UUID) const;
    void MarkFaviconPending(const QString &UUID);
    void UnmarkFaviconPending(const QString &UUID);
    void MarkFaviconResolved(const QString &UUID);
    // The completion of one download, queued to the GUI thread.
    void FaviconDownloaded(const QString &UUID, bool Ok, quint64 Generation);
    // Station logo (form1_logo.cpp).
    void RequestStationLogo(const QString &UUID, const QString &Url);
    void LoadLogoAsync(const QString &UUID, const QString &Url);
    void SetDefaultStationLogo();
    void Set267Logo();
    // The completion of LoadLogoAsync, queued to the GUI thread.
    void LogoLoaded(const QString &UUID, const QImage &Bmp);
    // Icon commands (form1_iconcmds.cpp).
    void Iconcachereorganisieren1Click();
    void IconCachelschen1Click();
    void RebuildIconCacheFromList();
    void RebuildMissingOrEmptySmallIcons();
    bool NeedsReloadSmallIcon(const QString &UUID) const;
    bool TryEnsureCachedIconTimed(const QString &UUID, const QString &FavUrl, int W, int H, quint32 TimeoutMS);
    // Asks the Yes/No question of "IconCache löschen"; tests replace it.
    std::function<bool(const QString &text)> confirmIconCacheDelete;
    std::shared_ptr<TIconCache> IconCache;
    QQueue<TFaviconJob> FFavQueue; // guarded by FFavLock
    QMutex FFavLock;
    // UUIDs folded to lower case (A to Z only). A pending UUID maps to the
    // favicon generation its download was started in.
    QHash<QString, quint64> FPendingFavicons;
    QSet<QString> FResolvedFavicons;
    // Bumped by ClearFaviconQueue: completions of downloads started before
    // carry an older number and are dropped.
    quint64 FFaviconGeneration = 0;
    QString FLastLogoUrl;
    bool FLogoLoading = false;
    int FRebuildTotal = 0;
    int FRebuildDone = 0;
    // Number of 50 ms polls of the last TryEnsureCachedIconTimed (for tests).
    int FLastTimedPolls = 0;
    TTaskPool FFavPool{64}; // many slow hosts wait at once
    TTaskPool FLogoPool{2}; // kept apart so that favicons never hold back the logo

    // ---- lifecycle and tray (form1_lifecycle.cpp) -----------------------------------
    void loadFormSize();
    void saveFormSize();
    void ForceShutdown();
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

    // ---- settings dialog (form1_settings.cpp) ---------------------------------------
    void men_settingsClick();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // Make the concern classes of the station list and the search; right after the layout.
    void createStationSearch();
    void createStationList();
    void buildLayout();
    void buildMenus();
    void connectHandlers();
    // Connects a signal to a member handler that runs inside guarded().
    template <class Sender, class Signal>
    void on(Sender *sender, Signal signal, void (TForm1::*handler)());

    AppEnvironment m_env;
    mutable QMutex m_logMutex;
    std::shared_ptr<TLogList> tsl; // the log, guarded by m_logMutex; null before creation and after shutdown
    QLabel *m_panels[4] = {};
};
