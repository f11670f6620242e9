#pragma once
// The audio library's interface: network streams, channels, tags, volume.
//
// The functions are meant for one thread (the GUI thread); the engine behind
// them runs its own threads (network reader, decoder, PulseAudio output,
// encoder feeder) and keeps them away from the caller. Handles are unsigned
// 32-bit numbers, 0 meaning none. Every call sets the calling thread's last
// error code (BASS_ErrorGetCode), BASS_OK on success.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using QWORD = std::uint64_t;
using BOOL = int;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

using HSTREAM = DWORD; // a stream: a network stream or a mixer
using HCHANNEL = DWORD;
using HSYNC = DWORD;

// Error codes, numbered as the original library numbers them.
constexpr int BASS_OK = 0;
constexpr int BASS_ERROR_MEM = 1;
constexpr int BASS_ERROR_FILEOPEN = 2; // no connection, or the server answered with an error (404, ...)
constexpr int BASS_ERROR_DRIVER = 3;   // no output could be connected
constexpr int BASS_ERROR_BUFLOST = 4;
constexpr int BASS_ERROR_HANDLE = 5;
constexpr int BASS_ERROR_FORMAT = 6; // the content is not audio that can be decoded
constexpr int BASS_ERROR_POSITION = 7;
constexpr int BASS_ERROR_INIT = 8; // BASS_Init has not succeeded
constexpr int BASS_ERROR_START = 9;
constexpr int BASS_ERROR_SSL = 10;
constexpr int BASS_ERROR_REINIT = 11;
constexpr int BASS_ERROR_ALREADY = 14;
constexpr int BASS_ERROR_NOTAUDIO = 17;
constexpr int BASS_ERROR_NOCHAN = 18;
constexpr int BASS_ERROR_ILLTYPE = 19;
constexpr int BASS_ERROR_ILLPARAM = 20;
constexpr int BASS_ERROR_NO3D = 21;
constexpr int BASS_ERROR_NOEAX = 22;
constexpr int BASS_ERROR_DEVICE = 23;
constexpr int BASS_ERROR_NOPLAY = 24;
constexpr int BASS_ERROR_FREQ = 25;
constexpr int BASS_ERROR_NOTFILE = 27;
constexpr int BASS_ERROR_NOHW = 29;
constexpr int BASS_ERROR_EMPTY = 31;
constexpr int BASS_ERROR_NONET = 32;
constexpr int BASS_ERROR_CREATE = 33;
constexpr int BASS_ERROR_NOFX = 34;
constexpr int BASS_ERROR_NOTAVAIL = 37;
constexpr int BASS_ERROR_DECODE = 38;
constexpr int BASS_ERROR_DX = 39;
constexpr int BASS_ERROR_TIMEOUT = 40; // connect or read time-out
constexpr int BASS_ERROR_FILEFORM = 41;
constexpr int BASS_ERROR_SPEAKER = 42;
constexpr int BASS_ERROR_VERSION = 43;
constexpr int BASS_ERROR_CODEC = 44;
constexpr int BASS_ERROR_ENDED = 45;
constexpr int BASS_ERROR_BUSY = 46;
constexpr int BASS_ERROR_UNSTREAMABLE = 47;
constexpr int BASS_ERROR_PROTOCOL = 48;
constexpr int BASS_ERROR_DENIED = 49;
constexpr int BASS_ERROR_UNKNOWN = -1;

// BASS_SetConfig options. Times in milliseconds.
constexpr DWORD BASS_CONFIG_BUFFER = 0;
constexpr DWORD BASS_CONFIG_UPDATEPERIOD = 1;
constexpr DWORD BASS_CONFIG_NET_TIMEOUT = 11;     // connect time-out (default 5000)
constexpr DWORD BASS_CONFIG_NET_BUFFER = 12;      // length of the network buffer (default 5000)
constexpr DWORD BASS_CONFIG_NET_PREBUF = 15;      // percent of the buffer filled before playing (default 75)
constexpr DWORD BASS_CONFIG_NET_READTIMEOUT = 37; // no data for this long ends the connection (default 0 = none)
// Our own: how long a station that has played is reconnected after its
// connection ends or stalls past the read time-out (pauses of 1, 2, 4, 8 s,
// then every 15 s). Default 300000 (five minutes); 0: never, the stream ends.
constexpr DWORD BASS_CONFIG_NET_RECONNECT = 0x10100;

// BASS_Init flags (accepted and ignored: output is always 16-bit stereo).
constexpr DWORD BASS_DEVICE_8BITS = 1;
constexpr DWORD BASS_DEVICE_MONO = 2;

// Stream creation flags.
constexpr DWORD BASS_SAMPLE_MONO = 2;
constexpr DWORD BASS_SAMPLE_FLOAT = 256;
constexpr DWORD BASS_STREAM_AUTOFREE = 0x40000;
constexpr DWORD BASS_STREAM_RESTRATE = 0x80000;
constexpr DWORD BASS_STREAM_BLOCK = 0x100000;  // read the network stream in small blocks, no seeking
constexpr DWORD BASS_STREAM_DECODE = 0x200000; // the stream only feeds another channel (the mixer)
constexpr DWORD BASS_STREAM_STATUS = 0x800000;
constexpr DWORD BASS_UNICODE = 0x80000000; // texts are UTF-16 (char16_t), else UTF-8

// BASS_ChannelIsActive results.
constexpr DWORD BASS_ACTIVE_STOPPED = 0;
constexpr DWORD BASS_ACTIVE_PLAYING = 1;
constexpr DWORD BASS_ACTIVE_STALLED = 2;
constexpr DWORD BASS_ACTIVE_PAUSED = 3;
constexpr DWORD BASS_ACTIVE_PAUSED_DEVICE = 4;

// BASS_ChannelGetTags kinds.
constexpr DWORD BASS_TAG_ID3 = 0;
constexpr DWORD BASS_TAG_ID3V2 = 1;
constexpr DWORD BASS_TAG_OGG = 2;
constexpr DWORD BASS_TAG_HTTP = 3;
constexpr DWORD BASS_TAG_ICY = 4;
constexpr DWORD BASS_TAG_META = 5; // the latest ICY meta block, zero-terminated

// Channel attributes.
constexpr DWORD BASS_ATTRIB_FREQ = 1;
constexpr DWORD BASS_ATTRIB_VOL = 2; // 0.0 (silent) to 1.0 (full)
constexpr DWORD BASS_ATTRIB_PAN = 3;

// Receives the raw bytes of a network stream (not supported: pass null).
using DOWNLOADPROC = void(const void *buffer, DWORD length, void *user);

// device -1 and 1 are the PulseAudio output, 0 is "no sound" (mixers run on
// a clock of their own and feed only their encoders); freq is the output
// rate (44100 is used whatever is passed); flags, win and dsguid are
// ignored. For PulseAudio it connects to the server (BASS_SetPulseServer,
// else libpulse's default). FALSE with BASS_ERROR_DRIVER when no server
// answers within about a second, BASS_ERROR_DEVICE for any other device number,
// BASS_ERROR_ALREADY when already initialised.
BOOL BASS_Init(int device, DWORD freq, DWORD flags, void *win, const void *dsguid);
// Releases every stream, mixer and encoder and the server connection; a
// stream still being opened on another thread is aborted (its open fails).
BOOL BASS_Free();
BOOL BASS_SetConfig(DWORD option, DWORD value);
DWORD BASS_GetConfig(DWORD option);
// The last error of the calling thread's last call.
int BASS_ErrorGetCode();

// Where BASS_Init connects: a PulseAudio server address ("unix:/path"), or
// null/empty for libpulse's own default. Takes effect at the next BASS_Init.
void BASS_SetPulseServer(const char *server);

// A CA bundle that https streams trust instead of the system store
// (AppEnvironment::caFile; tests). Null or empty: the system store.
void BASS_SetCAFile(const char *path);

// Where the engine's own diagnostics go (one line per call, no time stamp;
// e.g. "ICY-Metadaten: Länge zeigt über das Ende des Streams"). Called from the
// engine's threads, so the sink must be thread-safe. Empty: dropped.
void BASS_SetLogger(std::function<void(const std::string &line)> logger);

// Opens an http:// or https:// stream (url is UTF-16 when flags has
// BASS_UNICODE, else UTF-8). Blocks until the format is known and audio can
// start, bounded by the connect and read time-outs. Only decoding streams
// (BASS_STREAM_DECODE) are made: they sound by being plugged into a mixer.
// 0 on failure: BASS_ERROR_FILEOPEN (no connection, HTTP error, TLS
// failure, too many redirects), BASS_ERROR_TIMEOUT, BASS_ERROR_FORMAT (not
// audio, or a codec that cannot be decoded), BASS_ERROR_ILLPARAM (no
// "scheme://"), BASS_ERROR_PROTOCOL (a scheme other than http/https), BASS_ERROR_NOTAVAIL (a callback was passed, or no
// BASS_STREAM_DECODE), BASS_ERROR_NONET (the network layer could not be
// set up), BASS_ERROR_INIT.
HSTREAM BASS_StreamCreateURL(const void *url, DWORD offset, DWORD flags, DOWNLOADPROC *proc, void *user);
// Ends a stream open from another thread (our own addition to the
// interface). An open that has not begun when cancel() is called does not
// connect at all; one that is connecting or waiting for the format has its
// transfer aborted at once. Either fails with BASS_ERROR_ENDED. Cancelling is
// final; a handle serves one open. Thread-safe.
class StreamOpenCancel
{
public:
    void cancel();
    bool cancelled() const;

    // The engine's side: abort runs on cancel(), or at once (and false is
    // returned) if that has happened already; release() forgets it.
    bool attach(std::function<void()> abort);
    void release();
    // When the station was asked for: when this was made.
    std::chrono::steady_clock::time_point requestedAt() const { return m_requestedAt; }

private:
    const std::chrono::steady_clock::time_point m_requestedAt = std::chrono::steady_clock::now();
    mutable std::mutex m_mutex;
    bool m_cancelled = false;      // guarded by m_mutex
    std::function<void()> m_abort; // guarded by m_mutex
};

// BASS_StreamCreateURL that cancel (may be null) can end early.
HSTREAM BASS_StreamCreateURLCancellable(const void *url, DWORD offset, DWORD flags, DOWNLOADPROC *proc, void *user,
                                        const std::shared_ptr<StreamOpenCancel> &cancel);
// Releases a stream (a network stream is unplugged from its mixer first; a
// mixer takes its encoders and plugged stream with it).
BOOL BASS_StreamFree(HSTREAM handle);

// On a mixer: starts or resumes output; restart TRUE also drops what is
// queued in the output so playback starts afresh from the newest audio.
// On a decoding stream: BASS_ERROR_DECODE.
BOOL BASS_ChannelPlay(DWORD handle, BOOL restart);
BOOL BASS_ChannelPause(DWORD handle);
BOOL BASS_ChannelStop(DWORD handle);
// Mixer: stopped, playing, stalled (playing but the plugged source has no
// data), paused. Network stream: playing while it delivers, stalled while it
// waits for data (also while a dropped connection is being tried again),
// stopped once it has ended (or was stopped). 0 with
// BASS_ERROR_HANDLE for an unknown handle.
DWORD BASS_ChannelIsActive(DWORD handle);
// Our own addition: TRUE while a network stream whose connection dropped is
// being reconnected (BASS_CONFIG_NET_RECONNECT); msToNextTry (may be null)
// gets the pause left before the next attempt, 0 while one is under way.
// FALSE otherwise (BASS_OK), or with BASS_ERROR_HANDLE for what is not a
// network stream.
BOOL BASS_StreamGetReconnect(HSTREAM handle, DWORD *msToNextTry);
// BASS_TAG_META: the latest ICY meta block as zero-terminated 8-bit text, or
// null (BASS_ERROR_NOTAVAIL) when none has arrived. BASS_TAG_HTTP and
// BASS_TAG_ICY: the response headers, each zero-terminated, then an empty
// one. The pointer stays valid until the next call for this handle and kind
// or until the handle is freed.
const char *BASS_ChannelGetTags(DWORD handle, DWORD tags);
// BASS_ATTRIB_VOL on a mixer: the output volume, applied after the encoders
// have taken their samples, so recordings are not affected.
BOOL BASS_ChannelSetAttribute(DWORD handle, DWORD attrib, float value);
BOOL BASS_ChannelGetAttribute(DWORD handle, DWORD attrib, float *value);
