#pragma once
// Reading what a test recorded (WAV, 16-bit PCM) and measuring it: level in
// dBFS and the frequency of a tone. Plain functions, no state.

#include <QString>

#include <cstddef>
#include <vector>

struct PcmTrack
{
    int rate = 0;
    int channels = 0;
    std::vector<float> left; // the first channel, -1.0 to 1.0
    double seconds() const { return rate > 0 ? double(left.size()) / rate : 0.0; }
};

// A 16-bit PCM WAV file (as parecord and ffmpeg write it). False with a reason.
bool readWav(const QString &file, PcmTrack &out, QString *error = nullptr);
// Decodes any audio file with the ffmpeg program into 16-bit stereo 44.1 kHz.
bool decodeWithFfmpeg(const QString &input, PcmTrack &out, QString *error = nullptr);

// RMS level of samples [from, from + count) in dBFS; -200 for silence.
double rmsDb(const std::vector<float> &s, std::size_t from, std::size_t count);
// Frequency of the tone in [from, from + count), counted by zero crossings.
double toneFrequency(const std::vector<float> &s, std::size_t from, std::size_t count, int rate);
// Index of the first sample from which on 10 ms windows are louder than
// thresholdDb; s.size() when there is none.
std::size_t firstSound(const std::vector<float> &s, int rate, double thresholdDb = -50.0);

// Makes a tone file with the ffmpeg program: `seconds` of a sine at `hz`,
// stereo 44.1 kHz, encoded with the given ffmpeg arguments
// (e.g. {"-c:a", "libmp3lame", "-b:a", "128k"}) into `output`.
bool makeTone(const QString &output, double hz, double seconds, const QStringList &codecArgs, QString *error = nullptr);
