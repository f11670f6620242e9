// The recorder: the mixer's output goes to the lame encoder, which writes
// the MP3 file; the record buttons; opening the recordings folder.
// GUI thread only; the audio library feeds the encoder on its own thread.

#include "mainwindow/form1.h"

#include "audio/bass.h"
#include "audio/bassenc.h"
#include "settings/globals.h"
#include "player/now_playing.h"
#include "player/recorder_names.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QToolButton>

namespace {

void showRecording(QToolButton *black, QToolButton *red, bool recording)
{
    // Hide first: showing the other one then lays out the row at once, with
    // the shown button in the place both share.
    (recording ? black : red)->hide();
    (recording ? red : black)->show();
}

// The folder exists and this process may create files in it.
bool writableFolder(const QString &folder)
{
    const QFileInfo fi(folder);
    return !folder.isEmpty() && fi.isDir() && fi.isWritable();
}

} // namespace

void TForm1::btnAufnahme_blackClick()
{
    FRecordRefusalsLogged.clear(); // the user's own try is always logged
    Aufnahme_starten();
}

void TForm1::btnAufnahme_redClick() {}

void TForm1::Aufnahme_starten()
{
    if (!RecordDirectory.isEmpty() && !QDir().mkpath(RecordDirectory))
        LogRecordRefusal(QStringLiteral("Aufnahmeverzeichnis konnte nicht angelegt werden: ") + RecordDirectory);
    // An empty folder setting must not put the file at the root of the disk;
    // StartRecording refuses an empty folder.
    const QString fileName = RecordDirectory.isEmpty()
                                 ? QString()
                                 : recordingFileName(RecordDirectory, lbl_StationName->text(),
                                                     cleanStreamTitle(GetStreamTitle()), QDateTime::currentDateTime());
    StartRecording(fileName);
}

void TForm1::StartRecording(const QString &FileName)
{
    const QString lame = findLame(AppPath);
    if (m_playback->mixerStream() == 0)
        InitMixer();
    if (FRecHandle != 0)
        return;
    FRecordingActive = false;
    bool_Aufnahme = false;
    if (m_playback->sourceStream() == 0) {
        setPanelText(2, QStringLiteral("Keine Aufnahme möglich: kein aktiver Stream."));
        return;
    }
    const DWORD srcState = BASS_ChannelIsActive(m_playback->sourceStream());
    const DWORD mixState = BASS_ChannelIsActive(m_playback->mixerStream());
    if (srcState != BASS_ACTIVE_PLAYING && srcState != BASS_ACTIVE_STALLED) {
        setPanelText(2, QStringLiteral("Keine Aufnahme möglich: Stream ist gestoppt."));
        return;
    }
    if (mixState != BASS_ACTIVE_PLAYING && mixState != BASS_ACTIVE_STALLED) {
        setPanelText(2, QStringLiteral("Keine Aufnahme möglich: Mixer läuft nicht."));
        return;
    }
    if (lame.isEmpty()) {
        setPanelText(2, QStringLiteral("Keine Aufnahme möglich: lame.exe nicht gefunden."));
        return;
    }
    // lame would start, fail to create its file and exit: say so now instead
    // of showing a recording that writes nothing.
    const QString folder = FileName.isEmpty() ? QString() : QFileInfo(FileName).absolutePath();
    if (!writableFolder(folder)) {
        LogRecordRefusal(QStringLiteral("Aufnahmeverzeichnis nicht beschreibbar: ") +
                         (folder.isEmpty() ? RecordDirectory : folder));
        setPanelText(2, QStringLiteral("Keine Aufnahme möglich: Aufnahmeverzeichnis nicht beschreibbar."));
        return;
    }
    const QString cmd = lameCommandLine(lame, FileName);
    FRecHandle = BASS_Encode_Start(m_playback->mixerStream(), cmd.utf16(), BASS_UNICODE | BASS_ENCODE_AUTOFREE, nullptr,
                                   nullptr);
    if (FRecHandle != 0) {
        FRecordingActive = true;
        bool_Aufnahme = true;
        showRecording(btnAufnahme_black, btnAufnahme_red, true);
        FRecordRefusalsLogged.clear();
        Log(QStringLiteral("Aufnahme gestartet: ") + FileName);
    } else {
        LogRecordRefusal(QStringLiteral("BASS_Encode_Start fehlgeschlagen. Fehler=%1").arg(BASS_ErrorGetCode()));
        setPanelText(2, QStringLiteral("Aufnahme konnte nicht gestartet werden."));
    }
}

void TForm1::LogRecordRefusal(const QString &line)
{
    // The armed record timer tries again every second; one line per refusal
    // that changes something is enough.
    if (FRecordRefusalsLogged.contains(line))
        return;
    FRecordRefusalsLogged.insert(line);
    Log(line);
}

void TForm1::StopRecording()
{
    if (FRecHandle != 0) {
        // Ends every encoder on the mixer and waits until lame has closed its file.
        BASS_Encode_Stop(m_playback->mixerStream());
        FRecHandle = 0;
    }
    FRecordingActive = false;
    Log(QStringLiteral("Aufnahme gestoppt."));
    bool_Aufnahme = false;
    showRecording(btnAufnahme_black, btnAufnahme_red, false);
}

bool TForm1::UpdateRecordButtons()
{
    bool going = true;
    // An encoder whose program has ended (killed, or it could not write its
    // file) records nothing: end the recording instead of showing it running.
    if (FRecHandle != 0 && BASS_Encode_IsActive(FRecHandle) != BASS_ACTIVE_PLAYING) {
        Log(QStringLiteral("Aufnahme abgebrochen: der Encoder läuft nicht mehr."));
        BASS_Encode_Stop(FRecHandle);
        FRecHandle = 0;
        FRecordingActive = false;
        bool_Aufnahme = false;
        setPanelText(2, QStringLiteral("Aufnahme abgebrochen."));
        going = false;
    }
    if (m_playback->mixerStream() != 0 && FRecHandle == 0)
        showRecording(btnAufnahme_black, btnAufnahme_red, false);
    else if (FRecHandle != 0)
        showRecording(btnAufnahme_black, btnAufnahme_red, true);
    return going;
}

void TForm1::zumAufnahmeverzeichnis1Click()
{
    if (bool_Aufnahme)
        return;
    const bool useDc = ReadIniFileInt(iniPath, section1, QStringLiteral("usetotcmd"), 0) != 0;
    const QString dc = ReadIniFileString(iniPath, secPath, QStringLiteral("totcmddir"), FTotalCmdDir);
    const FolderOpenCommand cmd = recordFolderCommand(useDc, dc, RecordDirectory);
    if (!QProcess::startDetached(cmd.program, cmd.arguments))
        Log(QStringLiteral("%1 konnte nicht gestartet werden.").arg(cmd.program));
}
