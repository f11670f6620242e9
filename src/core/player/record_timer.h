#pragma once
// Time rules of the record timer: when a tick starts the recording, when it
// stops it, and what happens afterwards. Only times of day are compared. The
// main window calls tick() once a second on the GUI thread and supplies the
// recorder through TRecordTimerSteps; the clock is injected so that tests can
// walk through a day.

#include "player/power_manager.h"

#include <QDateTime>
#include <QTime>

#include <functional>
#include <optional>

// Inside the recording window [start, stop). When stop lies before start the
// window runs across midnight; equal times make an empty window.
bool insideRecordWindow(QTime now, QTime start, QTime stop);
// The stop time has been reached: now lies in [stop, start), i.e. after the
// window and before its next opening (for a plain window: now >= stop).
bool recordStopReached(QTime now, QTime start, QTime stop);
// The request for the end action chosen by index in the "Bei Ende:" list;
// none for "Aufnahme beenden", for no selection or for typed text.
std::optional<TShutdownWindowsType> recordTimerEndAction(int index);

struct TRecordTimerSettings
{
    bool armed = false; // chk_RecordTimer
    QTime start;        // tp_start
    QTime stop;         // tp_stop
    int endActionIndex = -1;
};

// What the timer does to the rest of the program.
struct TRecordTimerSteps
{
    std::function<bool()> isRecording;    // a recording runs
    std::function<void()> startRecording; // may refuse; then no recording runs
    std::function<void()> stopRecording;
    std::function<void()> disarm; // uncheck chk_RecordTimer
    // Runs after the stop and before the system is asked to power off or
    // suspend (not for "Aufnahme beenden"): whatever must survive the end of
    // the session is written here. May be empty.
    std::function<void()> beforeEndAction;
};

struct TRecordTimerResult
{
    bool startTried = false;
    bool stopped = false;
    std::optional<TShutdownWindowsType> endAction; // requested after the stop
    bool endActionAccepted = false;
};

class TRecordTimer
{
public:
    using Clock = std::function<QDateTime()>;
    explicit TRecordTimer(Clock clock = &QDateTime::currentDateTime) : m_clock(std::move(clock)) {}

    QTime now() const { return m_clock().time(); }
    // One tick: start when armed, idle and inside the window; stop when armed,
    // recording and past the stop time, then disarm and request the end action.
    TRecordTimerResult tick(const TRecordTimerSettings &s, const TRecordTimerSteps &steps,
                            TPowerManager *powerManager) const;

private:
    Clock m_clock;
};
