#pragma once
// Playback of a station: the audio engine's handles, opening a station stream
// (list, favourite, start-up replay), the transport buttons, the volume bar,
// the now-playing title and, through TStationLogo, the logo.
//
// Threads: everything here runs on the GUI thread except the jobs on
// FOpenPool: the stream open (it blocks until the stream's format is known,
// up to the network time-out) and the start-up replay's directory look-ups.
// A job works on copies only and hands its result back with handBack() under
// a ticket of FOpenToken; a newer open, the stop button and FreeAudio make it
// stale, and a stale result is dropped (a stream it made is freed), so at
// most one station stream is ever plugged in. Each stream open also carries a
// StreamOpenCancel, the thread-safe twin of its ticket: a newer open, the stop
// button, FreeAudio and the window's end cancel it, so a superseded open never
// connects, one that is connecting ends at once, and the pool's threads are
// free for the newest click. The audio library may be called from any thread
// (audio/bass.cpp).

#include "mainwindow/station_logo.h"

#include "common/handback.h"
#include "common/image_list.h"
#include "common/task_pool.h"
#include "favourites/fav_data.h"
#include "log/log.h"
#include "settings/environment.h"
#include "settings/settings_location.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QComboBox;
class QImage;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QTimer;
class QTreeWidget;
class QWidget;
class TIconCache;
class StreamOpenCancel;

class TPlayback
{
public:
    // One directory member of one station, looked up by UUID; blocking, and
    // safe on a pool thread.
    using TermLookup = std::function<QString(const QString &uuid, const QString &key)>;

    struct Widgets
    {
        QLabel *stationName = nullptr;    // lbl_StationName
        QPushButton *favourite = nullptr; // btn_favorite
        QSlider *volume = nullptr;        // tr_vol
        QTreeWidget *list = nullptr;      // the station list: the selected row, the replayed row
        QTimer *metaTimer = nullptr;      // TimerMeta, switched on by an open from the list
        QComboBox *countries = nullptr;   // ComboBox1
        QLineEdit *countryCode = nullptr; // ed_Country
        TStationLogo::Widgets logo;
    };
    struct Hooks
    {
        // A thread-safe log sink as it is now (the log is made after this object).
        std::function<LogFn()> logSink;
        std::function<void(int panel, const QString &text)> setPanelText;
        std::function<QString(int panel)> panelText;
        // Made on the GUI thread, called on a pool thread by the start-up replay.
        std::function<TermLookup()> directoryLookup;
        // The start-up replay empties the list and the favicon queue.
        std::function<void()> clearStationList;
        // The favourite path: the jump to its row, the country and a new search.
        std::function<void(const QString &uuid)> setPendingJump;
        std::function<void()> countryChosen;
        std::function<void()> search;
        // The recorder: whether an encoder runs, its stop, and its end at exit
        // (before the streams it taps are freed).
        std::function<bool()> recording;
        std::function<void()> stopRecording;
        std::function<void()> stopEncoderAtExit;
        // A station from a list row, a favourite or the start-up replay has
        // started playing (once per start; resuming from pause is no start).
        std::function<void(const QString &uuid)> stationStarted;
        TStationLogo::Hooks logo;
    };

    // window is the owner of the completions and the parent of error boxes.
    TPlayback(QWidget *window, const AppEnvironment &env, Widgets widgets, Hooks hooks);
    ~TPlayback();
    TPlayback(const TPlayback &) = delete;
    TPlayback &operator=(const TPlayback &) = delete;

    void InitAudio(); // BASS_Init, mixer and the three network settings
    void InitMixer();
    // Replaces the station stream by one opened on Url (nothing at all for a
    // blank Url). done runs on the GUI thread once the open has ended, with
    // the library's error code (0: plugged in and playing); never for an open
    // that a newer one superseded.
    void PlayStation(const QString &Url, std::function<void(int error)> done = {});
    // Opens the selected row of the station list.
    void openSelectedRow();
    void playClick();
    void pauseClick();
    void stopClick();
    void volumeChanged();
    void PlayLastSender(const QString &UUID, bool abspielen);
    void PlayFavoriteFromData(const TFavData &D, bool APlay = true);
    void FreeAudio();
    QString GetStreamTitle() const;
    // The now-playing part of the one-second tick.
    void updateNowPlaying();

    TStationLogo &logo() { return m_logo; }

    quint32 mixerStream() const { return FMixerStream; }
    quint32 sourceStream() const { return FSourceStream; }
    bool audioReady() const { return FAudioReady; }
    // True while a station stream or the start-up replay is being opened.
    bool isOpening() const { return *FOpenPending > 0; }
    bool replayStarted() const { return isStartet; }
    QString currentStationName() const { return FCurrentStationName; }
    QString currentStationUUID() const { return FCurrentStationUUID; }
    void setCurrentStationUUID(const QString &uuid) { FCurrentStationUUID = uuid; }
    QString currentUrl() const { return FCurrentUrl; }

private:
    struct ReplayResult;
    // PlayStation for a station the user chose; a successful start is reported
    // through Hooks::stationStarted.
    void playStationOf(const QString &uuid, const QString &url, std::function<void(int error)> done = {});
    void FinishPlayLastSender(const QString &UUID, bool abspielen, const QStringList &texts, const QImage &icon);
    // Makes every open under way stale: a new FOpenToken ticket and the stream
    // open in progress cancelled, so it never connects or stops connecting.
    void SupersedeOpens();
    void freeSource();
    void log(const QString &line) const;
    void setPanelText(int panel, const QString &text) const;

    QWidget *m_window;
    AppEnvironment m_env;
    TSettingsLocation m_paths; // from m_env
    Widgets m_w;
    Hooks m_hooks;
    TStationLogo m_logo;

    bool FAudioReady = false; // BASS_Init succeeded
    bool isStartet = false;   // the start-up replay has run
    quint32 FMixerStream = 0;
    quint32 FSourceStream = 0;
    QString FCurrentStationName;
    QString FCurrentStationUUID;
    QString FCurrentUrl;
    THandBackSerial FOpenToken;
    // Jobs on FOpenPool whose result has not come back. Shared with the drop
    // callbacks, which count a stale result only while this object lives.
    std::shared_ptr<int> FOpenPending = std::make_shared<int>(0);
    quint32 FEndedStream = 0; // the station stream last reported as ended by itself
    // The station stream whose dropped connection is being tried again, and
    // what panel 2 showed before, to be shown again once audio returns.
    quint32 FReconnectStream = 0;
    QString FTextBeforeDrop;
    // Cancels the newest stream open; declared before FOpenPool, whose drain
    // hook uses it while this object is destroyed.
    std::shared_ptr<StreamOpenCancel> FOpenCancel;
    TTaskPool FOpenPool{4}; // waits only for opens that have been cancelled
};
