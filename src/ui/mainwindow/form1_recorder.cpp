// The main window's side of the recorder: it hands the recorder its controls
// and what it needs from playback, and forwards the handlers.

#include "mainwindow/form1.h"

#include <QTreeWidget>

void TForm1::makeRecorder()
{
    const TRecorderWidgets widgets{btnAufnahme_black, btnAufnahme_red, lbl_StationName, chk_RecordTimer, tp_start,
                                   tp_stop,           lbl_time,        ComboBox2,       lv_List};
    TRecorderSource source{
        [this] { return m_playback->mixerStream(); },
        [this] { return m_playback->sourceStream(); },
        [this] { InitMixer(); },
        [this] { return GetStreamTitle(); },
    };
    m_recorder = std::make_unique<TRecorder>(
        widgets, std::move(source), [this](const QString &text) { setPanelText(2, text); },
        [this](const QString &line) { Log(line); }, m_env.powerManager, m_paths);
    m_recorder->setBeforeEndAction([this] { saveSession(); });
}

void TForm1::btnAufnahme_blackClick()
{
    m_recorder->recordClicked();
}

// The red button has no action of its own: the stop button ends a recording.
void TForm1::btnAufnahme_redClick() {}

void TForm1::Aufnahme_starten()
{
    m_recorder->Aufnahme_starten();
}

void TForm1::StartRecording(const QString &FileName)
{
    m_recorder->StartRecording(FileName);
}

void TForm1::StopRecording()
{
    m_recorder->StopRecording();
}

void TForm1::zumAufnahmeverzeichnis1Click()
{
    m_recorder->openRecordFolder();
}

void TForm1::tp_stopEnter(QTimeEdit *Sender)
{
    m_recorder->tp_stopEnter(Sender);
}

void TForm1::chk_RecordTimerClick()
{
    m_recorder->timerArmedClicked();
}
