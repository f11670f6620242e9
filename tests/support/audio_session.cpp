/*
 * Builds the shared audio set-up once per test program. The constructor attaches a log collector,
 * starts a private PulseAudio daemon whose sink is kept busy, points the engine at it and
 * initialises it; the first step that fails leaves ok() false and names the reason in
 * skipReason(). Tone files are made with ffmpeg on demand and cached by kind. The collected log
 * lines are read, searched and cleared under m_logMutex.
 */
#include "support/audio_session.h"

#include "audio/bass.h"
#include "support/wav_analysis.h"

#include <QFile>
#include <QThread>

#include <chrono>
#include <thread>

// A function-local static, made on the first call, so a program that never asks starts no daemon.
AudioSession *AudioSession::get()
{
    // Ends with the program, before the engine's own state: the engine is
    // released and the daemon stopped.
    static AudioSession session;
    return &session;
}

AudioSession::AudioSession()
{
    // Installed before BASS_Init, so lines from a failing initialisation are collected too.
    BASS_SetLogger([this](const std::string &line) {
        std::lock_guard lock(m_logMutex);
        m_log.push_back(line);
    });
    if (!PulseDaemon::available()) {
        m_skip = QStringLiteral("PulseAudio is not installed");
        return;
    }
    // Busy from the start: an idle null sink runs ahead of real time by up
    // to two seconds, and a stream that joins it later hears nothing that long.
    if (!m_pulse.start() || !m_pulse.keepSinkBusy()) {
        // Falls back to a fixed reason when keepSinkBusy fails without setting an error.
        m_skip = m_pulse.error().isEmpty() ? QStringLiteral("pacat does not play") : m_pulse.error();
        return;
    }
    BASS_SetPulseServer(m_pulse.server().toUtf8().constData());
    // -1 picks the default device, which the line above points at the private daemon; output runs
    // at 44100 Hz.
    if (!BASS_Init(-1, 44100, 0, nullptr, nullptr)) {
        m_skip = QStringLiteral("BASS_Init failed, err=%1").arg(BASS_ErrorGetCode());
        return;
    }
    BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, 8000);
    BASS_SetConfig(BASS_CONFIG_NET_READTIMEOUT, 8000);
    BASS_SetConfig(BASS_CONFIG_NET_BUFFER, 8000);
    m_ok = true;
}

AudioSession::~AudioSession()
{
    // BASS_Free runs only after a successful BASS_Init. The logger, which captures this, is
    // removed before the daemon stops.
    if (m_ok)
        BASS_Free();
    BASS_SetLogger({});
    m_pulse.stop();
}

QString AudioSession::tone(const QString &kind)
{
    // Empty results for unknown kinds or failed ffmpeg runs are cached too, so a failing recipe is
    // not tried again.
    if (auto it = m_tones.find(kind); it != m_tones.end())
        return it->second;
    static const std::map<QString, std::pair<QString, QStringList>> recipes = {
        {QStringLiteral("mp3"), {QStringLiteral("mp3"), {"-c:a", "libmp3lame", "-b:a", "128k"}}},
        {QStringLiteral("mono-mp3"), {QStringLiteral("mp3"), {"-ac", "1", "-c:a", "libmp3lame", "-b:a", "64k"}}},
        {QStringLiteral("aac"), {QStringLiteral("aac"), {"-c:a", "aac", "-b:a", "96k", "-f", "adts"}}},
        {QStringLiteral("vorbis"), {QStringLiteral("ogg"), {"-c:a", "libvorbis", "-b:a", "96k"}}},
        {QStringLiteral("opus"), {QStringLiteral("opus"), {"-c:a", "libopus", "-b:a", "96k", "-f", "ogg"}}},
        {QStringLiteral("flac"), {QStringLiteral("flac"), {"-c:a", "flac"}}},
        {QStringLiteral("48k-mp3"), {QStringLiteral("mp3"), {"-ar", "48000", "-c:a", "libmp3lame", "-b:a", "128k"}}},
    };
    auto r = recipes.find(kind);
    QString file;
    if (r != recipes.end()) {
        // For example, kind "vorbis" becomes <dir>/tone-vorbis.ogg, and kind "aac" becomes
        // tone-aac.aac.
        file = m_files.path() + QStringLiteral("/tone-") + kind + QStringLiteral(".") + r->second.first;
        if (!makeTone(file, 440, 10, r->second.second))
            file.clear();
    }
    m_tones[kind] = file;
    return file;
}

QByteArray AudioSession::toneBytes(const QString &kind)
{
    QFile f(tone(kind));
    // Empty when the kind is unknown or the tone could not be made.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void AudioSession::clearLog()
{
    std::lock_guard lock(m_logMutex);
    m_log.clear();
}

bool AudioSession::logContains(const std::string &part) const
{
    std::lock_guard lock(m_logMutex);
    for (const auto &l : m_log) {
        if (l.find(part) != std::string::npos)
            return true;
    }
    return false;
}

std::vector<std::string> AudioSession::log() const
{
    std::lock_guard lock(m_logMutex);
    return m_log;
}

// pred is tested once more after the deadline, so a condition that came true during the last sleep
// still counts. With ms <= 0, pred is tested exactly once.
bool waitUntil(const std::function<bool()> &pred, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}
