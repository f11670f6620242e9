/*
 * Reads 16-bit PCM WAV data into a PcmTrack that keeps only the first channel as floats, and
 * measures such sample vectors: RMS level, tone frequency from rising zero crossings, and where
 * sound begins. Both ffmpeg helpers run the ffmpeg program through runToEnd. decodeWithFfmpeg
 * writes a temporary stereo 44.1 kHz WAV and hands it to readWav, while makeTone renders a lavfi
 * sine into the requested codec. Failures go through setError, which fills an optional message and
 * returns false, so callers can return its result directly.
 */
#include "support/wav_analysis.h"

#include "support/spawn.h"

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// Builds a little-endian unsigned value byte by byte. Casting to uint8_t first keeps a signed char
// such as 0xFF from sign-extending into the upper bits.
std::uint32_t le32(const char *p)
{
    return std::uint32_t(std::uint8_t(p[0])) | std::uint32_t(std::uint8_t(p[1])) << 8 |
           std::uint32_t(std::uint8_t(p[2])) << 16 | std::uint32_t(std::uint8_t(p[3])) << 24;
}

std::uint16_t le16(const char *p)
{
    return std::uint16_t(std::uint8_t(p[0]) | std::uint8_t(p[1]) << 8);
}

bool setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

} // namespace

bool readWav(const QString &file, PcmTrack &out, QString *error)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return setError(error, QStringLiteral("cannot open ") + file);
    const QByteArray all = f.readAll();
    if (all.size() < 12 || std::memcmp(all.constData(), "RIFF", 4) != 0 ||
        std::memcmp(all.constData() + 8, "WAVE", 4) != 0)
        return setError(error, QStringLiteral("not a WAV file: ") + file);
    // Chunks start after the 12-byte RIFF header. Each has a 4-byte id, a 4-byte little-endian
    // body size and then the body.
    qsizetype pos = 12;
    int bits = 0;
    out = PcmTrack{};
    while (pos + 8 <= all.size()) {
        const char *chunk = all.constData() + pos;
        qsizetype size = qsizetype(le32(chunk + 4));
        const qsizetype body = pos + 8;
        // The fmt body needs at least 16 bytes: channels at offset 2, sample rate at 4 and bits
        // per sample at 14. A shorter fmt chunk is skipped and bits stays 0.
        if (std::memcmp(chunk, "fmt ", 4) == 0 && body + 16 <= all.size()) {
            out.channels = le16(all.constData() + body + 2);
            out.rate = int(le32(all.constData() + body + 4));
            bits = le16(all.constData() + body + 14);
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            // A data chunk that comes before any usable fmt chunk also ends here, because bits is
            // still 0 and channels still 0.
            if (bits != 16 || out.channels <= 0)
                return setError(error, QStringLiteral("not 16-bit PCM: ") + file);
            // A writer that was cut off leaves the size unset; take what is there.
            size = std::min(size, all.size() - body);
            // Each frame holds 2 bytes per channel, and only the first sample of a frame is read.
            // For stereo, frame i starts at byte i*4 of the body, and a trailing partial frame is
            // dropped.
            const qsizetype frames = size / (2 * out.channels);
            out.left.resize(std::size_t(frames));
            for (qsizetype i = 0; i < frames; ++i)
                out.left[std::size_t(i)] =
                    float(std::int16_t(le16(all.constData() + body + i * 2 * out.channels))) / 32768.0f;
            return true;
        }
        // Odd chunk sizes carry one pad byte. A size that points past the end of the file moves
        // pos beyond all.size(), which ends the loop with "no data chunk".
        pos = body + size + (size & 1);
    }
    return setError(error, QStringLiteral("no data chunk: ") + file);
}

bool decodeWithFfmpeg(const QString &input, PcmTrack &out, QString *error)
{
    // The folder and the decoded WAV are deleted when dir goes out of scope, which happens after
    // readWav has finished with the file.
    QTemporaryDir dir;
    const QString wav = dir.path() + QStringLiteral("/decoded.wav");
    const SpawnResult r =
        runToEnd(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"),
                  input, QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-ar"), QStringLiteral("44100"),
                  QStringLiteral("-c:a"), QStringLiteral("pcm_s16le"), wav});
    if (r.exitCode != 0)
        return setError(error, QStringLiteral("ffmpeg cannot decode %1: %2").arg(input, QString::fromUtf8(r.output)));
    return readWav(wav, out, error);
}

double rmsDb(const std::vector<float> &s, std::size_t from, std::size_t count)
{
    // -200 dB stands for silence here: a start past the end, an empty range or all-zero samples,
    // where log10 would be undefined.
    if (from >= s.size())
        return -200.0;
    count = std::min(count, s.size() - from);
    double sum = 0;
    for (std::size_t i = from; i < from + count; ++i)
        sum += double(s[i]) * s[i];
    if (count == 0 || sum <= 0)
        return -200.0;
    // The mean square is taken in dB with 10·log10. A full-scale square wave gives 0, a full-scale
    // sine about -3.
    return 10.0 * std::log10(sum / double(count));
}

double toneFrequency(const std::vector<float> &s, std::size_t from, std::size_t count, int rate)
{
    if (from >= s.size() || rate <= 0)
        return 0.0;
    count = std::min(count, s.size() - from);
    std::size_t first = 0, last = 0, crossings = 0;
    // Counts rising crossings (negative to non-negative). N crossings span N-1 periods between the
    // first and the last, so 441 crossings across 44000 samples at 44100 Hz give 440·44100/44000 =
    // 441 Hz.
    for (std::size_t i = from + 1; i < from + count; ++i) {
        if (s[i - 1] < 0.0f && s[i] >= 0.0f) {
            if (crossings == 0)
                first = i;
            last = i;
            ++crossings;
        }
    }
    if (crossings < 2)
        return 0.0;
    return double(crossings - 1) * rate / double(last - first);
}

std::size_t firstSound(const std::vector<float> &s, int rate, double thresholdDb)
{
    // Windows are rate/100 samples long (441 at 44.1 kHz) and do not overlap, so the result is
    // always a window start. A rate below 100 gives window 0, so the loop never runs and s.size()
    // is returned.
    const std::size_t window = std::size_t(rate / 100);
    for (std::size_t i = 0; window > 0 && i + window <= s.size(); i += window) {
        if (rmsDb(s, i, window) > thresholdDb)
            return i;
    }
    return s.size();
}

bool makeTone(const QString &output, double hz, double seconds, const QStringList &codecArgs, QString *error)
{
    // -y overwrites an existing output. codecArgs are placed after -ac 2 and before the output
    // name, so they apply to the encoded file.
    QStringList args{QStringLiteral("-nostdin"),
                     QStringLiteral("-y"),
                     QStringLiteral("-v"),
                     QStringLiteral("error"),
                     QStringLiteral("-f"),
                     QStringLiteral("lavfi"),
                     QStringLiteral("-i"),
                     QStringLiteral("sine=frequency=%1:sample_rate=44100:duration=%2").arg(hz).arg(seconds),
                     QStringLiteral("-ac"),
                     QStringLiteral("2")};
    args += codecArgs;
    args << output;
    const SpawnResult r = runToEnd(QStringLiteral("ffmpeg"), args);
    if (r.exitCode != 0)
        return setError(error, QStringLiteral("ffmpeg cannot make %1: %2").arg(output, QString::fromUtf8(r.output)));
    return true;
}
