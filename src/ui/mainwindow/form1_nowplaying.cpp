// The one-second TimerMeta: the clock, the record timer, the record buttons
// and the now-playing title in status panel 2. GUI thread only.

#include "mainwindow/form1.h"

void TForm1::TimerMetaTimer()
{
    m_recorder->RecordTimerStep();
    // The text of a recording that broke off stays up for this tick.
    if (!m_recorder->UpdateRecordButtons())
        return;
    m_playback->updateNowPlaying();
}
