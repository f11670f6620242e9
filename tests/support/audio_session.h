#pragma once
// Shared set-up of the audio engine tests: one private PulseAudio daemon per
// test program, the engine initialised on it with the program's network
// settings (8000 ms each), a collector for the engine's log lines, and tone
// files made once with ffmpeg. Use it from the test's thread.
//
//   AudioSession *s = AudioSession::get();
//   if (!s->ok()) GTEST_SKIP() << s->skipReason();
//   const QString mp3 = s->tone("mp3");   // 10 s of 440 Hz, 128 kbit/s

#include "support/pulse_daemon.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class AudioSession
{
public:
    static AudioSession *get();

    bool ok() const { return m_ok; }
    QString skipReason() const { return m_skip; }
    PulseDaemon &pulse() { return m_pulse; }
    QString dir() const { return m_files.path(); }

    // A 10 s tone at 440 Hz (kind "mp3", "aac", "vorbis", "opus", "flac",
    // "mono-mp3"), made on first use; empty when ffmpeg failed.
    QString tone(const QString &kind);
    QByteArray toneBytes(const QString &kind);

    void clearLog();
    bool logContains(const std::string &part) const;
    std::vector<std::string> log() const;

    ~AudioSession();

private:
    AudioSession();
    bool m_ok = false;
    QString m_skip;
    PulseDaemon m_pulse;
    QTemporaryDir m_files;
    std::map<QString, QString> m_tones;
    mutable std::mutex m_logMutex;
    std::vector<std::string> m_log; // guarded by m_logMutex
};

// Polls pred every 10 ms for up to ms milliseconds.
bool waitUntil(const std::function<bool()> &pred, int ms);
