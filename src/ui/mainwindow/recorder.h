#pragma once
// The recorder and its record timer: the mixer's output goes to the lame
// encoder, which writes the MP3 file; the two record buttons; opening the
// recordings folder; the timed start and stop in pnl_timer with the end
// action afterwards.
//
// Threads: everything here runs on the GUI thread, so no member needs a
// lock. The audio library runs the encoder's program and feeds it on threads
// of its own; this class only holds the encoder's handle.
//
// The window owns the widgets and hands them in; what the recorder needs from
// playback (the mixer, the station stream, its title) comes in as callbacks,
// so the recorder does not know who plays.

#include "log/log.h"
#include "settings/settings_location.h"

#include <QSet>
#include <QString>
#include <QThreadPool>
#include <Qt>

#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QTimeEdit;
class QToolButton;
class QWidget;
class TPowerManager;
class TRecordingFile;

// The controls the recorder drives; all belong to the main window and outlive
// the recorder.
struct TRecorderWidgets
{
    QToolButton *recordButton = nullptr;    // btnAufnahme_black: starts a recording
    QToolButton *recordingButton = nullptr; // btnAufnahme_red: shown while one runs
    QLabel *stationName = nullptr;          // lbl_StationName: the station piece of the file name
    QCheckBox *timerArmed = nullptr;        // chk_RecordTimer
    QTimeEdit *timerStart = nullptr;        // tp_start
    QTimeEdit *timerStop = nullptr;         // tp_stop
    QLabel *clock = nullptr;                // lbl_time
    QComboBox *endAction = nullptr;         // ComboBox2, "Bei Ende:"
    QWidget *focusAfterTimer = nullptr;     // lv_List: takes the focus after a timed stop
};

// What the recorder asks of playback.
struct TRecorderSource
{
    std::function<quint32()> mixerStream;  // 0 while there is no mixer
    std::function<quint32()> sourceStream; // 0 while no station stream is plugged in
    std::function<void()> initMixer;       // makes the mixer when there is none
    std::function<QString()> streamTitle;  // the station's raw now-playing title
};

class TRecorder
{
public:
    // setStatus writes status panel 2. powerManager carries out the timer's
    // end action; null means systemd-logind, reached only when one is due.
    // paths: lame is looked for in the program folder first; the settings
    // folder holds the Double Commander setting.
    TRecorder(const TRecorderWidgets &widgets, TRecorderSource source, std::function<void(const QString &)> setStatus,
              LogFn log, std::shared_ptr<TPowerManager> powerManager, TSettingsLocation paths);
    ~TRecorder(); // waits for the work on a finished recording's file
    TRecorder(const TRecorder &) = delete;
    TRecorder &operator=(const TRecorder &) = delete;

    // ---- recorder (recorder.cpp) ------------------------------------------------
    // The record button: the user's own try, whose refusal is always logged.
    void recordClicked();
    // Builds the file name from the station, the title and the time, then
    // StartRecording with it; StartRecording() without a name does the same.
    void Aufnahme_starten();
    void StartRecording() { Aufnahme_starten(); }
    void StartRecording(const QString &FileName);
    void StopRecording();
    // Stops the encoder as the audio goes away at exit; the recording flags
    // stay as they are. Call it while the mixer still exists.
    void releaseEncoder();
    // Each TimerMeta tick; false when a recording broke off just now: its
    // program ended by itself (it could not write: disk full) or its file
    // was taken away (the recordings folder removed).
    bool UpdateRecordButtons();
    // Waits until the files of ended recordings are put right (see
    // TRecordingFile::finish); before the program ends.
    void waitForFiles() { m_fileWork.waitForDone(); }
    // "zum Aufnahmeverzeichnis": the folder in Double Commander or the file manager.
    void openRecordFolder();

    // ---- record timer (recorder_timer.cpp) ----------------------------------------
    // The first step of each TimerMeta tick: the clock, the timed start and stop.
    void RecordTimerStep();
    // Either time picker received the focus; only the user's own entry counts.
    void timePickerFocusIn(QTimeEdit *picker, Qt::FocusReason reason);
    void tp_stopEnter(QTimeEdit *Sender);
    // chk_RecordTimer was clicked (armed or disarmed).
    void timerArmedClicked();
    // Called after a timed stop, right before the system is asked to power
    // off or suspend.
    void setBeforeEndAction(std::function<void()> save) { m_beforeEndAction = std::move(save); }

    // ---- state ----------------------------------------------------------------------
    quint32 recHandle() const { return FRecHandle; }
    // The file of the running recording; empty while none runs.
    QString recordingFile() const { return FRecHandle != 0 ? FRecFile : QString(); }
    // A recording runs. Stays set when releaseEncoder ends it at exit.
    bool isRecording() const { return bool_Aufnahme; }
    bool recordingActive() const { return FRecordingActive; }
    // chk_RecordTimer is ticked: the timer needs the one-second tick.
    bool timerArmed() const;
    // Tests only: the timer and the folder command see a recording (or none)
    // without an encoder behind it.
    void setRecordingForTest(bool on) { bool_Aufnahme = on; }
    // The recordings folder, ending in '/'; empty refuses every recording.
    QString recordDirectory() const { return RecordDirectory; }
    void setRecordDirectory(const QString &dir) { RecordDirectory = dir; }
    // Double Commander's folder from the settings dialog; the default when the
    // settings file has none.
    QString totalCmdDir() const { return FTotalCmdDir; }
    void setTotalCmdDir(const QString &dir) { FTotalCmdDir = dir; }

private:
    // Logs why a recording could not start, each reason once until the user
    // tries again, arms the timer or a recording starts (the armed record
    // timer retries every second).
    void LogRecordRefusal(const QString &line);
    void showRecording(bool recording);
    // Ends a recording that cannot go on; the reason goes to the log.
    void breakOff(const QString &reason);
    // The encoder has ended: the file is put right on m_fileWork, or here
    // and now when `wait` (at exit).
    void finishFile(bool wait);

    TRecorderWidgets m_w;
    TRecorderSource m_source;
    std::function<void(const QString &)> m_setStatus;
    LogFn m_log;
    std::shared_ptr<TPowerManager> m_powerManager;
    TSettingsLocation m_paths;
    std::function<void()> m_beforeEndAction;

    quint32 FRecHandle = 0;                 // the running encoder; 0 = no recording
    QString FRecFile;                       // its file
    std::unique_ptr<TRecordingFile> m_file; // held open while the encoder writes it
    QThreadPool m_fileWork;                 // one thread: finishing files of ended recordings
    bool FRecordingActive = false;
    bool bool_Aufnahme = false; // set and cleared together with FRecordingActive
    QString RecordDirectory;
    QString FTotalCmdDir;
    QSet<QString> FRecordRefusalsLogged;
};
