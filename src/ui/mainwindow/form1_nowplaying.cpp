// The now-playing title in status panel 2, refreshed by the one-second
// TimerMeta, which also carries the clock, the record timer and the record
// buttons. GUI thread only.

#include "mainwindow/form1.h"

#include "audio/bass.h"
#include "player/now_playing.h"

QString TForm1::GetStreamTitle()
{
    if (FSourceStream == 0)
        return {};
    return streamTitleFromMeta(BASS_ChannelGetTags(FSourceStream, BASS_TAG_META));
}

void TForm1::TimerMetaTimer()
{
    m_recorder->RecordTimerStep();
    // The text of a recording that broke off stays up for this tick.
    if (!m_recorder->UpdateRecordButtons() || FMixerStream == 0)
        return;
    // A station stream that ended by itself (the server closed it, or sent
    // nothing for the read time-out) stays plugged in until the next open or
    // stop; its last title would suggest it still plays.
    if (FSourceStream != 0 && BASS_ChannelIsActive(FSourceStream) == BASS_ACTIVE_STOPPED) {
        if (FEndedStream != FSourceStream) {
            FEndedStream = FSourceStream;
            Log(QStringLiteral("Stream beendet: ") + FCurrentUrl);
        }
        setPanelText(2, QStringLiteral("Stream beendet."));
        return;
    }
    const QString title = displayStreamTitle(GetStreamTitle());
    if (!title.isEmpty())
        setPanelText(2, title);
}
