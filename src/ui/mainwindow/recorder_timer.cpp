// The record timer in pnl_timer: the clock, the timed start and stop of a
// recording, and the end action afterwards. The time rules live in
// player/record_timer; this file reads the controls and supplies the recorder.
// GUI thread only.

#include "mainwindow/recorder.h"

#include "player/power_manager.h"
#include "player/record_timer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QTimeEdit>

namespace {

// logind is reached only when an end action is really due, so a machine
// without a system bus costs nothing on every tick.
class TLazyLogind : public TPowerManager
{
public:
    bool request(TShutdownWindowsType type) override
    {
        TLogindPowerManager pm;
        const bool ok = pm.request(type);
        lastError = pm.lastError();
        return ok;
    }
    QString lastError;
};

// The selected end action; typed text that names no item counts as none.
int endActionIndex(const QComboBox *box)
{
    const int index = box->currentIndex();
    if (index < 0 || (box->isEditable() && box->currentText() != box->itemText(index)))
        return -1;
    return index;
}

} // namespace

void TRecorder::RecordTimerStep()
{
    const TRecordTimer timer;
    m_w.clock->setText(timer.now().toString(QStringLiteral("HH:mm:ss")));

    const TRecordTimerSettings settings{m_w.timerArmed->isChecked(), m_w.timerStart->time(), m_w.timerStop->time(),
                                        endActionIndex(m_w.endAction)};
    if (!settings.armed)
        return;
    const TRecordTimerSteps steps{
        [this] { return bool_Aufnahme; },
        [this] { StartRecording(); },
        [this] { StopRecording(); },
        [this] { m_w.timerArmed->setChecked(false); },
        m_beforeEndAction,
    };
    TLazyLogind logind;
    TPowerManager *power = m_powerManager ? m_powerManager.get() : &logind;
    const TRecordTimerResult r = timer.tick(settings, steps, power);
    if (!r.stopped)
        return;
    if (r.endAction && !r.endActionAccepted) {
        m_log(QStringLiteral("Record-Timer: Ende-Aktion abgelehnt") +
              (logind.lastError.isEmpty() ? QString() : QStringLiteral(": ") + logind.lastError));
    }
    m_w.focusAfterTimer->setFocus();
}

void TRecorder::timePickerFocusIn(QTimeEdit *picker, Qt::FocusReason reason)
{
    // Only the user's own entry counts. The focus also comes back to a picker
    // when the window is activated again, a message box closes or the window
    // returns from the tray; the time typed there must survive that.
    if (reason == Qt::MouseFocusReason || reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
        reason == Qt::ShortcutFocusReason)
        tp_stopEnter(picker);
}

void TRecorder::tp_stopEnter(QTimeEdit *Sender)
{
    if (!Sender || bool_Aufnahme)
        return;
    const QTime now = QTime::currentTime();
    Sender->setTime(QTime(now.hour(), now.minute(), now.second()));
}

void TRecorder::timerArmedClicked()
{
    // Arming (or disarming) is a new start: its first refusal is logged again.
    FRecordRefusalsLogged.clear();
    m_w.focusAfterTimer->setFocus();
}

bool TRecorder::timerArmed() const
{
    return m_w.timerArmed && m_w.timerArmed->isChecked();
}
