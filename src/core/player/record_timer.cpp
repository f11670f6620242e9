#include "player/record_timer.h"

bool insideRecordWindow(QTime now, QTime start, QTime stop)
{
    if (start <= stop)
        return start <= now && now < stop;
    return now >= start || now < stop;
}

bool recordStopReached(QTime now, QTime start, QTime stop)
{
    if (start <= stop)
        return now >= stop;
    return now >= stop && now < start;
}

std::optional<TShutdownWindowsType> recordTimerEndAction(int index)
{
    switch (index) {
    case 0: // "Herunterfahren"
        return swtShutdownPowerOff;
    case 1: // "Standby Modus": the user wants the session back afterwards
        return swtSuspend;
    default: // "Aufnahme beenden", nothing selected, typed text
        return std::nullopt;
    }
}

TRecordTimerResult TRecordTimer::tick(const TRecordTimerSettings &s, const TRecordTimerSteps &steps,
                                      TPowerManager *powerManager) const
{
    TRecordTimerResult r;
    if (!s.armed)
        return r;
    const QTime t = now();
    // Only a start inside the window: times already past when the box is
    // checked must not produce an empty recording followed by a shutdown.
    if (!steps.isRecording() && insideRecordWindow(t, s.start, s.stop)) {
        r.startTried = true;
        steps.startRecording();
    }
    if (steps.isRecording() && recordStopReached(t, s.start, s.stop)) {
        steps.stopRecording();
        r.stopped = true;
        steps.disarm();
        r.endAction = recordTimerEndAction(s.endActionIndex);
        if (r.endAction) {
            if (steps.beforeEndAction)
                steps.beforeEndAction();
            r.endActionAccepted = ShutdownWindows(*r.endAction, powerManager);
        }
    }
    return r;
}
