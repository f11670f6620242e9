#pragma once
// A private PulseAudio daemon with one null sink ("nullsink", 44.1 kHz
// stereo) for tests and benchmarks. start() runs `pulseaudio` in a fresh
// temporary folder (its own HOME and XDG_RUNTIME_DIR), waits until it
// answers and sets PULSE_SERVER for this process, so libpulse clients and
// the pa* tools started afterwards reach it. The destructor stops it.
//
//   PulseDaemon pulse;
//   if (!pulse.start()) GTEST_SKIP() << pulse.error();
//   BASS_SetPulseServer(pulse.server().toUtf8());
//   pulse.startCapture(dir + "/cap.wav");  ... play ...  pulse.stopCapture();
//
// An idle null sink runs ahead of real time (by up to two seconds), so a
// stream that starts later is not asked for samples and not heard for that
// long; keepSinkBusy() right after start() plays silence alongside and keeps
// the sink at low latency.
// Not thread-safe: use it from the test's thread. The helper programs are
// started without QProcess (support/spawn.h says why).

#include "support/spawn.h"

#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class PulseDaemon
{
public:
    PulseDaemon();
    ~PulseDaemon();
    PulseDaemon(const PulseDaemon &) = delete;
    PulseDaemon &operator=(const PulseDaemon &) = delete;

    static bool available(); // the pulseaudio program is installed

    bool start();
    void stop();
    // A crash of the sound server: the daemon is killed (SIGKILL) along with
    // the capture and the busy player; restart() starts it again on the same
    // socket, as a restarted session daemon would come back.
    void crash();
    bool restart();
    // The sink goes away, as an unplugged headset does: the server ends the
    // streams on it (the capture and the busy player go too); addSink() makes
    // the null sink again under its name.
    bool removeSink();
    bool addSink();
    QString server() const { return m_server; } // "unix:/tmp/.../native"
    QString error() const { return m_error; }
    QString dir() const; // the daemon's temporary folder

    // Records the sink's monitor into a WAV file (16-bit stereo 44.1 kHz)
    // until stopCapture(), which ends parecord with SIGINT so the file is
    // complete.
    bool startCapture(const QString &wavFile);
    void stopCapture();
    // Plays silence into the sink until stop() (see the latency trap above).
    bool keepSinkBusy();
    // Suspends and resumes the sink, which sets its clock back to now. Even a
    // busy null sink drifts ahead on a loaded machine; call this right before
    // a test starts to play when timing matters.
    bool resetSinkClock();

    // Environment for other programs that should reach this daemon.
    QProcessEnvironment environment() const;

private:
    bool launch();

    std::unique_ptr<QTemporaryDir> m_dir;
    // Runs pactl with the given arguments against this daemon; its exit code
    // (-1: did not run or end in time) and, when wanted, its output.
    int pactl(const QStringList &args, QByteArray *output = nullptr, int timeoutMs = 3000) const;

    std::unique_ptr<ChildProcess> m_daemon;
    std::unique_ptr<ChildProcess> m_capture;
    std::unique_ptr<ChildProcess> m_busy;
    QString m_server;
    QString m_error;
};
