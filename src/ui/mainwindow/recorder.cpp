// The recorder: starting and stopping the encoder on the mixer, the record
// buttons, and opening the recordings folder. GUI thread only.

#include "mainwindow/recorder.h"

#include "audio/bass.h"
#include "audio/bassenc.h"
#include "settings/globals.h"
#include "player/now_playing.h"
#include "player/recorder_names.h"
#include "player/recording_file.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QToolButton>

namespace {

// The folder exists and this process may create files in it.
bool writableFolder(const QString &folder)
{
    const QFileInfo fi(folder);
    return !folder.isEmpty() && fi.isDir() && fi.isWritable();
}

} // namespace

TRecorder::TRecorder(const TRecorderWidgets &widgets, TRecorderSource source,
                     std::function<void(const QString &)> setStatus, LogFn log,
                     std::shared_ptr<TPowerManager> powerManager, TSettingsLocation paths)
    : m_w(widgets), m_source(std::move(source)), m_setStatus(std::move(setStatus)), m_log(std::move(log)),
      m_powerManager(std::move(powerManager)), m_paths(std::move(paths))
{
    m_fileWork.setMaxThreadCount(1);
}

TRecorder::~TRecorder()
{
    m_fileWork.waitForDone();
}

void TRecorder::showRecording(bool recording)
{
    // Hide first: showing the other one then lays out the row at once, with
    // the shown button in the place both share.
    (recording ? m_w.recordButton : m_w.recordingButton)->hide();
    (recording ? m_w.recordingButton : m_w.recordButton)->show();
}

void TRecorder::recordClicked()
{
    FRecordRefusalsLogged.clear(); // the user's own try is always logged
    Aufnahme_starten();
}

void TRecorder::Aufnahme_starten()
{
    if (!RecordDirectory.isEmpty() && !QDir().mkpath(RecordDirectory))
        LogRecordRefusal(QStringLiteral("Aufnahmeverzeichnis konnte nicht angelegt werden: ") + RecordDirectory);
    // An empty folder setting must not put the file at the root of the disk;
    // StartRecording refuses an empty folder.
    const QString fileName = RecordDirectory.isEmpty() ? QString()
                                                       : recordingFileName(RecordDirectory, m_w.stationName->text(),
                                                                           cleanStreamTitle(m_source.streamTitle()),
                                                                           QDateTime::currentDateTime());
    StartRecording(fileName);
}

void TRecorder::StartRecording(const QString &FileName)
{
    const QString lame = findLame(m_paths.appPath);
    if (m_source.mixerStream() == 0)
        m_source.initMixer();
    if (FRecHandle != 0)
        return;
    FRecordingActive = false;
    bool_Aufnahme = false;
    const quint32 source = m_source.sourceStream();
    const quint32 mixer = m_source.mixerStream();
    if (source == 0) {
        m_setStatus(QStringLiteral("Keine Aufnahme möglich: kein aktiver Stream."));
        return;
    }
    const DWORD srcState = BASS_ChannelIsActive(source);
    const DWORD mixState = BASS_ChannelIsActive(mixer);
    if (srcState != BASS_ACTIVE_PLAYING && srcState != BASS_ACTIVE_STALLED) {
        m_setStatus(QStringLiteral("Keine Aufnahme möglich: Stream ist gestoppt."));
        return;
    }
    if (mixState != BASS_ACTIVE_PLAYING && mixState != BASS_ACTIVE_STALLED) {
        m_setStatus(QStringLiteral("Keine Aufnahme möglich: Mixer läuft nicht."));
        return;
    }
    if (lame.isEmpty()) {
        m_setStatus(QStringLiteral("Keine Aufnahme möglich: lame.exe nicht gefunden."));
        return;
    }
    // lame would start, fail to create its file and exit: say so now instead
    // of showing a recording that writes nothing.
    const QString folder = FileName.isEmpty() ? QString() : QFileInfo(FileName).absolutePath();
    if (!writableFolder(folder)) {
        LogRecordRefusal(QStringLiteral("Aufnahmeverzeichnis nicht beschreibbar: ") +
                         (folder.isEmpty() ? RecordDirectory : folder));
        m_setStatus(QStringLiteral("Keine Aufnahme möglich: Aufnahmeverzeichnis nicht beschreibbar."));
        return;
    }
    // The file is made here and held open, so that the recording can be
    // found again when its name goes away while lame writes it.
    auto file = std::make_unique<TRecordingFile>();
    QString error;
    if (!file->create(FileName, &error)) {
        LogRecordRefusal(QStringLiteral("Aufnahmedatei konnte nicht angelegt werden: %1: %2").arg(FileName, error));
        m_setStatus(QStringLiteral("Keine Aufnahme möglich: Aufnahmeverzeichnis nicht beschreibbar."));
        return;
    }
    const QString cmd = lameCommandLine(lame, FileName);
    FRecHandle = BASS_Encode_Start(mixer, cmd.utf16(), BASS_UNICODE | BASS_ENCODE_AUTOFREE, nullptr, nullptr);
    if (FRecHandle == 0)
        file->discard();
    else
        m_file = std::move(file);
    if (FRecHandle != 0) {
        FRecFile = FileName;
        FRecordingActive = true;
        bool_Aufnahme = true;
        showRecording(true);
        FRecordRefusalsLogged.clear();
        m_log(QStringLiteral("Aufnahme gestartet: ") + FileName);
    } else {
        LogRecordRefusal(QStringLiteral("BASS_Encode_Start fehlgeschlagen. Fehler=%1").arg(BASS_ErrorGetCode()));
        m_setStatus(QStringLiteral("Aufnahme konnte nicht gestartet werden."));
    }
}

void TRecorder::LogRecordRefusal(const QString &line)
{
    // The armed record timer tries again every second; one line per refusal
    // that changes something is enough.
    if (FRecordRefusalsLogged.contains(line))
        return;
    FRecordRefusalsLogged.insert(line);
    m_log(line);
}

void TRecorder::StopRecording()
{
    if (FRecHandle != 0) {
        // Ends every encoder on the mixer and waits until lame has closed its file.
        BASS_Encode_Stop(m_source.mixerStream());
        FRecHandle = 0;
        finishFile(false);
    }
    FRecordingActive = false;
    m_log(QStringLiteral("Aufnahme gestoppt."));
    bool_Aufnahme = false;
    showRecording(false);
}

void TRecorder::releaseEncoder()
{
    if (FRecHandle == 0)
        return;
    // lame sees the end of its input and finishes the file before the mixer goes.
    BASS_Encode_Stop(m_source.mixerStream());
    FRecHandle = 0;
    finishFile(true);
}

void TRecorder::finishFile(bool wait)
{
    if (!m_file)
        return;
    std::shared_ptr<TRecordingFile> file(std::move(m_file));
    auto work = [file, log = m_log] {
        for (const QString &line : file->finish())
            log(line);
    };
    if (wait) {
        m_fileWork.waitForDone();
        work();
    } else {
        m_fileWork.start(work);
    }
}

void TRecorder::breakOff(const QString &reason)
{
    m_log(QStringLiteral("Aufnahme abgebrochen: ") + reason);
    // Closes lame's input; lame finishes what it can of the file.
    BASS_Encode_Stop(FRecHandle);
    FRecHandle = 0;
    finishFile(false);
    FRecordingActive = false;
    bool_Aufnahme = false;
    m_setStatus(QStringLiteral("Aufnahme abgebrochen."));
}

bool TRecorder::UpdateRecordButtons()
{
    bool going = true;
    // An encoder whose program has ended (killed, or it could not write its
    // file: disk full) records nothing: end the recording instead of showing
    // it running.
    if (FRecHandle != 0 && BASS_Encode_IsActive(FRecHandle) != BASS_ACTIVE_PLAYING) {
        breakOff(QStringLiteral("der Encoder läuft nicht mehr."));
        going = false;
    }
    // The recordings folder (or the file) was removed: lame would go on
    // writing into a file nobody can reach any more.
    if (FRecHandle != 0 && m_file && !m_file->present()) {
        breakOff(QStringLiteral("die Aufnahmedatei ist verschwunden: ") + FRecFile);
        going = false;
    }
    if (m_source.mixerStream() != 0 && FRecHandle == 0)
        showRecording(false);
    else if (FRecHandle != 0)
        showRecording(true);
    return going;
}

void TRecorder::openRecordFolder()
{
    if (bool_Aufnahme)
        return;
    const bool useDc = ReadIniFileInt(m_paths.iniPath, section1, QStringLiteral("usetotcmd"), 0) != 0;
    const QString dc = ReadIniFileString(m_paths.iniPath, secPath, QStringLiteral("totcmddir"), FTotalCmdDir);
    const FolderOpenCommand cmd = recordFolderCommand(useDc, dc, RecordDirectory);
    if (!QProcess::startDetached(cmd.program, cmd.arguments))
        m_log(QStringLiteral("%1 konnte nicht gestartet werden.").arg(cmd.program));
}
