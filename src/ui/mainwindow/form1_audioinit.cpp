// Start of the audio library: output device, mixer and the network settings.

#include "mainwindow/form1.h"

#include "audio/bass.h"
#include "common/guard.h"

void TForm1::InitAudio()
{
    const QByteArray server = m_env.pulseServer.toUtf8();
    BASS_SetPulseServer(server.isEmpty() ? nullptr : server.constData());
    const QByteArray ca = m_env.caFile.toUtf8();
    BASS_SetCAFile(ca.isEmpty() ? nullptr : ca.constData());
    BASS_SetLogger([log = logFn()](const std::string &line) {
        if (log)
            log(QString::fromStdString(line));
    });
    if (!BASS_Init(-1, 44100, 0, static_cast<void *>(this), nullptr)) {
        // Without sound the rest of the program still works (search,
        // favourites, settings): show the message and go on.
        FAudioReady = false;
        const int err = BASS_ErrorGetCode();
        Log(QStringLiteral("BASS_Init failed, err=%1").arg(err));
        presentError(this, QStringLiteral("BASS_Init failed, err=%1").arg(err));
    } else {
        FAudioReady = true;
        try {
            InitMixer();
        } catch (const TAppError &e) {
            // The server answered but gave no playback stream (or stalled):
            // the same as a failed BASS_Init. The window is finished all the
            // same; the next station or recording tries the mixer again.
            Log(e.message());
            presentError(this, e.message());
        }
    }
    BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, 8000);
    BASS_SetConfig(BASS_CONFIG_NET_READTIMEOUT, 8000);
    BASS_SetConfig(BASS_CONFIG_NET_BUFFER, 8000);
    // Closing the window waits for the pool's jobs: the open in progress is
    // cut short instead of running into its time-outs.
    FOpenPool.setDrainHook([this] {
        if (FOpenCancel)
            FOpenCancel->cancel();
    });
}
