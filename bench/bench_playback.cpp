// Playback side by side with mpv on the same loopback Icecast stream
// (128 kbit/s MP3) and the same PulseAudio null sink:
//   - first sound: from the open (our BASS_StreamCreateURL, mpv's start) to
//     the first audible 10 ms at the sink's monitor;
//   - CPU seconds over the playing time, and resident memory while playing;
//   - the CPU cost of a running recording (our process plus lame).
// Usage: bench_playback [seconds]   (default 30 s of playback per player)

#include "audio/bass.h"
#include "audio/bassenc.h"
#include "audio/bassmix.h"
#include "bench_common.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

using namespace bench;

namespace {

// The server's own share of the first sound: milliseconds from connecting
// to the first audio byte after the response head, on a bare socket.
double serverFirstByteMs(int port, const char *path)
{
    // The clock starts before the socket exists, so the figure covers connecting, sending the
    // request and the server's reply, all bounded by the 5 s loop below.
    const auto t0 = Clock::now();
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(std::uint16_t(port));
    // Stays -1 when the connect fails, the server closes first, or no audio byte arrives within 5
    // s.
    double result = -1;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
        const QByteArray request =
            QByteArray("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nIcy-MetaData: 1\r\n\r\n";
        ::send(fd, request.constData(), std::size_t(request.size()), MSG_NOSIGNAL);
        QByteArray got;
        char buf[65536];
        while (Clock::now() - t0 < std::chrono::seconds(5)) {
            pollfd p{fd, POLLIN, 0};
            // The 100 ms poll timeout lets the loop recheck the 5 s limit even while nothing
            // arrives.
            if (::poll(&p, 1, 100) <= 0)
                continue;
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            got.append(buf, int(n));
            // The response head ends at the first blank line; one byte past it counts as audio,
            // e.g. end 200 and got.size() 205 passes, since 205 > 204.
            const auto end = got.indexOf("\r\n\r\n");
            if (end >= 0 && got.size() > end + 4) {
                result = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
                break;
            }
        }
    }
    ::close(fd);
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // At least 5 s of playback per player: an argument of 2 becomes 5, and no argument gives 30.
    const int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 30;
    QTemporaryDir dir;
    PulseDaemon pulse;
    IcecastServer ice;
    if (!startToneStream("bench_playback", dir.path(), pulse, ice))
        return 1;
    const QString url = ice.url(QStringLiteral("/live.mp3"));
    MonitorListener listener(pulse);
    double serverMs = 0;
    // Each of three fresh connections adds a third of its time, giving the mean server share.
    for (int i = 0; i < 3; ++i)
        serverMs += serverFirstByteMs(ice.port(), "/live.mp3") / 3;

    // Ours.
    Figures ours, mpv, recording;
    // The server is set before BASS_Init, so BASS plays into the private daemon whose null sink
    // the listener hears.
    BASS_SetPulseServer(pulse.server().toUtf8().constData());
    if (!BASS_Init(-1, 44100, 0, nullptr, nullptr)) {
        std::printf("bench_playback: BASS_Init failed, err=%d\n", BASS_ErrorGetCode());
        return 1;
    }
    BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, 8000);
    BASS_SetConfig(BASS_CONFIG_NET_READTIMEOUT, 8000);
    BASS_SetConfig(BASS_CONFIG_NET_BUFFER, 8000);
    const HSTREAM mixer = BASS_Mixer_StreamCreate(44100, 2, 0);
    // The sink clock reset and 300 ms pause before arming match the settle(300) step in
    // measureMpv, so both players start from the same sink state.
    pulse.resetSinkClock();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    listener.arm();
    // t0 is taken just before the open, so firstSoundMs includes the blocking open reported
    // separately as openMs.
    const auto t0 = Clock::now();
    const HSTREAM stream = BASS_StreamCreateURL(url.utf16(), 0, 0x80B00000, nullptr, nullptr);
    const double openMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    BASS_Mixer_StreamAddChannel(mixer, stream, 0x400000);
    BASS_ChannelPlay(mixer, FALSE);
    Clock::time_point heard;
    // A null stream skips the wait and leaves firstSoundMs at -1.
    if (stream && listener.waitHeard(10000, heard))
        ours.firstSoundMs = std::chrono::duration<double, std::milli>(heard - t0).count();
    // Playing time passes by sleeping, with no event loop; the listener's thread is subtracted
    // from the CPU figure.
    measureOwnCpu(
        listener, seconds * 1000, [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }, ours);
    // Memory is read while the stream still plays, before anything is freed.
    readMemory(QStringLiteral("self"), ours);

    // A recording of the same length: our process and lame together.
    const QString lame = QStandardPaths::findExecutable(QStringLiteral("lame"));
    if (!lame.isEmpty()) {
        // lame reads raw PCM from standard input at 44.1 kHz and writes 320 kbit/s MP3; both paths
        // are quoted so spaces survive.
        const QString cmd = QStringLiteral("\"%1\" -r -s 44.1 -b 320 - \"%2/rec.mp3\"").arg(lame, dir.path());
        // getrusage's child figures count only children that have ended and been waited for, so
        // both readings are differences taken around the encoder's run.
        const double cpu0 = cpuSeconds(RUSAGE_SELF);
        const double child0 = cpuSeconds(RUSAGE_CHILDREN);
        const HENCODE enc =
            BASS_Encode_Start(mixer, cmd.utf16(), BASS_UNICODE | BASS_ENCODE_AUTOFREE, nullptr, nullptr);
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        recording.residentMb = residentMb(QStringLiteral("self"));
        // The recording CPU is kept only when the encoder started and stopped; otherwise it stays
        // -1.
        if (enc && BASS_Encode_Stop(mixer))
            recording.cpuSeconds = (cpuSeconds(RUSAGE_SELF) - cpu0) + (cpuSeconds(RUSAGE_CHILDREN) - child0);
    }
    // Our stream and mixer are freed first, so only mpv plays on the sink while it is measured.
    BASS_StreamFree(stream);
    BASS_StreamFree(mixer);
    BASS_Free();

    // mpv on the same stream and sink.
    mpv = measureMpv(pulse, listener, url, seconds,
                     [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); });

    std::printf("128 kbit/s MP3 from Icecast on 127.0.0.1 to a PulseAudio null sink, %d s per player\n", seconds);
    std::printf("%-28s %14s %14s %8s\n", "", "Q-Tavora", "mpv", "ratio");
    // The ratio is ours over mpv, e.g. 120 ms against 80 ms prints 1.50; it prints "-" when ours
    // is negative or mpv's is not above zero.
    auto row = [](const char *name, double a, double b, const char *unit) {
        std::printf("%-28s %11.2f %-2s %11.2f %-2s %8s\n", name, a, unit, b, unit,
                    (a >= 0 && b > 0) ? QByteArray::number(a / b, 'f', 2).constData() : "-");
    };
    row("first sound after open", ours.firstSoundMs, mpv.firstSoundMs, "ms");
    std::printf("%-28s %11.2f ms\n", "  of which opening", openMs);
    // serverMs comes from bare sockets, not from either player.
    std::printf("%-28s %11.2f ms  (the same for both players)\n", "  Icecast's first audio byte", serverMs);
    row("CPU while playing", ours.cpuSeconds, mpv.cpuSeconds, "s");
    printThreads("Q-Tavora", ours);
    printThreads("mpv", mpv);
    row("resident memory (RSS)", ours.residentMb, mpv.residentMb, "MB");
    row("proportional memory (PSS)", ours.pssMb, mpv.pssMb, "MB");
    row("private memory (USS)", ours.ussMb, mpv.ussMb, "MB");
    std::printf("%-28s %11.2f s  (our process and lame, %d s)\n", "CPU while recording", recording.cpuSeconds, seconds);
    std::printf("(memory: ours is a small program around the engine, without the window)\n");
    return 0;
}
