// The one-second TimerMeta: the clock, the record timer, the record buttons
// and the now-playing title in status panel 2. GUI thread only.

#include "mainwindow/form1.h"

#include "mainwindow/desktop_integration.h"

#include <QTimer>

void TForm1::TimerMetaTimer()
{
    m_recorder->RecordTimerStep();
    // The text of a recording that broke off stays up for this tick.
    if (!m_recorder->UpdateRecordButtons())
        return;
    m_playback->updateNowPlaying();
    if (m_desktop)
        m_desktop->refresh();
    // Hidden in the tray with nothing playing, recording or timed, the tick has
    // nothing to do and sleeps; showing the window or opening a station wakes it.
    if (!isVisible() && m_playback->sourceStream() == 0 && !m_playback->isOpening() && !m_recorder->isRecording() &&
        !m_recorder->timerArmed()) {
        TimerMeta->stop();
        FMetaAsleep = true;
    }
}
