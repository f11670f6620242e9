// The audio library's functions over the engine.
//
// Threads: the functions may be called from any thread, though the program
// calls them from the GUI thread only (a stream may be opened on a worker).
// g_mutex guards the engine state below (handles, settings, the server
// connection). It is never held while a stream opens or an encoder is
// waited for, and the engine's own threads never take it; making a mixer
// holds it while the sound server sets up the playback stream, which is
// bounded (kServerWaitMs). A StreamOpenCancel's lock is never held while
// g_mutex is taken. Lock order: g_mutex, then an output's lock (ao_pulse.cpp),
// then PulseAudio's main loop lock, then a mixer's lock. Calls on a mixer's
// output may wait for the output's lock while the server's keeper thread
// makes a new playback stream, which is bounded the same way.

#include "audio/bass.h"
#include "audio/bassenc.h"
#include "audio/bassmix.h"

#include "audio/ao.h"
#include "audio/audio_log.h"
#include "audio/cmdline.h"
#include "audio/decoder.h"
#include "audio/encoder.h"
#include "audio/mixer.h"

#include <QString>

#include <cmath>
#include <map>
#include <mutex>

namespace {

// Each thread keeps its own last error: fail() sets it, succeed() resets it to BASS_OK, and
// BASS_ErrorGetCode reads the caller's own value, so a call on another thread never overwrites it.
thread_local int t_error = BASS_OK;

// How long the caller waits for the sound server, for the connection and for
// each playback stream: a local server answers in a few milliseconds, and one
// that has stalled must not freeze the GUI thread for longer than this.
constexpr int kServerWaitMs = 1000;

// One opened network stream. mixer is 0 while the stream is plugged into no mixer; handles start
// at 0x10000, so 0 never names a mixer.
struct StreamEntry
{
    std::shared_ptr<NetSource> source;
    DWORD mixer = 0; // the mixer it is plugged into
    // Backing stores for the strings BASS_ChannelGetTags returns: a returned pointer stays valid
    // until the next request of the same tag kind on this stream, or until the stream is freed.
    std::string metaCopy, httpCopy, icyCopy;
};

struct MixerEntry
{
    std::unique_ptr<Mixer> mixer;
};

struct EncoderEntry
{
    std::shared_ptr<Encoder> encoder;
    // The mixer whose audio this encoder receives; BASS_Encode_Stop and BASS_Encode_IsActive match
    // on it when given a mixer handle.
    DWORD mixer = 0;
};

struct Engine
{
    bool initialised = false;
    bool noSound = false;
    std::unique_ptr<PulseContext> pulse;
    std::string pulseServer;
    std::string caFile;
    // Only these options exist: BASS_SetConfig and BASS_GetConfig reject any other with
    // BASS_ERROR_ILLTYPE. The network values are milliseconds, and they are range-capped where a
    // URL stream reads them, not when they are set.
    std::map<DWORD, DWORD> config{{BASS_CONFIG_BUFFER, 500},          {BASS_CONFIG_UPDATEPERIOD, 10},
                                  {BASS_CONFIG_NET_TIMEOUT, 5000},    {BASS_CONFIG_NET_BUFFER, 5000},
                                  {BASS_CONFIG_NET_PREBUF, 75},       {BASS_CONFIG_NET_READTIMEOUT, 0},
                                  {BASS_CONFIG_NET_RECONNECT, 300000}};
    std::map<DWORD, StreamEntry> streams;
    std::map<DWORD, MixerEntry> mixers;
    std::map<DWORD, EncoderEntry> encoders;
    // Streams being opened (outside the lock); BASS_Free aborts them.
    std::map<NetSource *, std::weak_ptr<NetSource>> opening;
    DWORD nextHandle = 0x10000;

    // Streams, mixers and encoders draw from this one counter, which is why the functions can look
    // a handle up in each map in turn. After 0xFFFFFFFF has been handed out the counter wraps to 0
    // and restarts at 0x10000.
    DWORD newHandle()
    {
        DWORD h = nextHandle++;
        if (nextHandle == 0)
            nextHandle = 0x10000;
        return h;
    }
};

std::mutex g_mutex;
Engine g; // guarded by g_mutex

// Returns FALSE, which is 0, so the handle-returning functions that return fail(...) give 0 as
// their failed handle.
BOOL fail(int code)
{
    t_error = code;
    return FALSE;
}

template <typename T>
T succeed(T value)
{
    t_error = BASS_OK;
    return value;
}

// A null pointer gives an empty string. With BASS_UNICODE the text is read as NUL-terminated
// UTF-16 and converted through QString to UTF-8; otherwise it is taken as an 8-bit C string.
std::string textArg(const void *text, DWORD flags)
{
    if (!text)
        return {};
    if (flags & BASS_UNICODE)
        return QString::fromUtf16(static_cast<const char16_t *>(text)).toStdString();
    return static_cast<const char *>(text);
}

// Separates the lines with NULs in the list format BASS tags use: {"a","b"} becomes "a\0b\0", and
// the terminator c_str() adds closes the list with an empty entry.
std::string joinHeaders(const std::vector<std::string> &lines)
{
    std::string out;
    for (const auto &l : lines) {
        out += l;
        out.push_back('\0');
    }
    return out; // c_str() adds the closing empty entry
}

} // namespace

// Device 0 runs without sound, and its mixers get a null output. Devices -1 and 1 connect to the
// sound server; any other device number fails with BASS_ERROR_DEVICE.
BOOL BASS_Init(int device, DWORD, DWORD, void *, const void *)
{
    std::string server;
    {
        std::lock_guard lock(g_mutex);
        if (g.initialised)
            return fail(BASS_ERROR_ALREADY);
        if (device != -1 && device != 0 && device != 1)
            return fail(BASS_ERROR_DEVICE);
        if (device == 0) {
            g.initialised = true;
            g.noSound = true;
            return succeed(TRUE);
        }
        server = g.pulseServer;
    }
    // The connection is made outside g_mutex, because it can take up to kServerWaitMs and other
    // calls must not wait behind it.
    auto pulse = PulseContext::connect(server, kServerWaitMs);
    if (!pulse)
        return fail(BASS_ERROR_DRIVER);
    std::lock_guard lock(g_mutex);
    // Another BASS_Init may have finished while this one was connecting. The new connection is
    // then dropped as pulse goes out of scope.
    if (g.initialised)
        return fail(BASS_ERROR_ALREADY);
    g.pulse = std::move(pulse);
    g.initialised = true;
    g.noSound = false;
    return succeed(TRUE);
}

// Everything is moved out under g_mutex and torn down after it is released, because stopping
// encoders and joining stream threads can block.
BOOL BASS_Free()
{
    std::map<DWORD, StreamEntry> streams;
    std::map<DWORD, MixerEntry> mixers;
    std::map<DWORD, EncoderEntry> encoders;
    std::unique_ptr<PulseContext> pulse;
    std::vector<std::shared_ptr<NetSource>> opening;
    {
        std::lock_guard lock(g_mutex);
        if (!g.initialised)
            return fail(BASS_ERROR_INIT);
        // Strong references keep each opening source alive while it is stopped, even if its opener
        // finishes at the same moment. The openers remove their own entries from g.opening.
        for (auto &[p, weak] : g.opening) {
            if (auto source = weak.lock())
                opening.push_back(std::move(source));
        }
        streams.swap(g.streams);
        mixers.swap(g.mixers);
        encoders.swap(g.encoders);
        pulse = std::move(g.pulse);
        g.initialised = false;
        g.noSound = false;
    }
    // An open in progress ends now rather than after its time-outs; its
    // caller finds the engine released and frees what it made.
    for (auto &source : opening)
        source->stop();
    opening.clear();
    // Encoders first, so their files are complete; then the outputs stop
    // rendering before the sources go; the server connection last.
    for (auto &[h, e] : encoders) {
        if (auto m = mixers.find(e.mixer); m != mixers.end())
            m->second.mixer->removeEncoder(e.encoder);
        e.encoder->stop();
    }
    encoders.clear();
    mixers.clear();
    streams.clear();
    pulse.reset();
    return succeed(TRUE);
}

// The value is stored unchecked; a URL stream opened later caps it when it reads it.
BOOL BASS_SetConfig(DWORD option, DWORD value)
{
    std::lock_guard lock(g_mutex);
    auto it = g.config.find(option);
    if (it == g.config.end())
        return fail(BASS_ERROR_ILLTYPE);
    it->second = value;
    return succeed(TRUE);
}

// An unknown option returns DWORD(-1) and sets BASS_ERROR_ILLTYPE.
DWORD BASS_GetConfig(DWORD option)
{
    std::lock_guard lock(g_mutex);
    auto it = g.config.find(option);
    if (it == g.config.end()) {
        fail(BASS_ERROR_ILLTYPE);
        return DWORD(-1);
    }
    return succeed(it->second);
}

int BASS_ErrorGetCode()
{
    return t_error;
}

void BASS_SetPulseServer(const char *server)
{
    std::lock_guard lock(g_mutex);
    // Read only by the next BASS_Init. The keeper reconnects to the server given at connect time.
    // An empty string connects to the default server.
    g.pulseServer = server ? server : "";
}

void BASS_SetCAFile(const char *path)
{
    std::lock_guard lock(g_mutex);
    // Copied into each URL stream's NetConfig at open time, so only streams opened afterwards use
    // a new file.
    g.caFile = path ? path : "";
}

void BASS_SetLogger(std::function<void(const std::string &line)> logger)
{
    setAudioLogger(std::move(logger));
}

// The flag is set and the abort taken under m_mutex, but the abort runs after the lock is
// released. m_abort is cleared, so a second cancel runs nothing.
void StreamOpenCancel::cancel()
{
    std::function<void()> abort;
    {
        std::lock_guard lock(m_mutex);
        m_cancelled = true;
        abort = std::move(m_abort);
        m_abort = nullptr;
    }
    if (abort)
        abort();
}

bool StreamOpenCancel::cancelled() const
{
    std::lock_guard lock(m_mutex);
    return m_cancelled;
}

// If the open is already cancelled, the abort runs at once and false is returned; otherwise it is
// kept for a later cancel(). Either way, this object runs a given abort at most once.
bool StreamOpenCancel::attach(std::function<void()> abort)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_cancelled) {
            m_abort = std::move(abort);
            return true;
        }
    }
    abort();
    return false;
}

// Called when the open has ended. A later cancel() only sets the flag and stops nothing.
void StreamOpenCancel::release()
{
    std::lock_guard lock(m_mutex);
    m_abort = nullptr;
}

HSTREAM BASS_StreamCreateURL(const void *url, DWORD offset, DWORD flags, DOWNLOADPROC *proc, void *user)
{
    return BASS_StreamCreateURLCancellable(url, offset, flags, proc, user, nullptr);
}

// offset and user are ignored. Only decode streams over http or https, without a download
// callback, are supported.
HSTREAM BASS_StreamCreateURLCancellable(const void *url, DWORD, DWORD flags, DOWNLOADPROC *proc, void *,
                                        const std::shared_ptr<StreamOpenCancel> &cancel)
{
    // A cancel that came before the call returns BASS_ERROR_ENDED before any work is done.
    if (cancel && cancel->cancelled())
        return fail(BASS_ERROR_ENDED);
    NetConfig config;
    {
        std::lock_guard lock(g_mutex);
        if (!g.initialised)
            return fail(BASS_ERROR_INIT);
        // The caps keep the int conversion in range: a stored DWORD(-1) becomes 600000 ms, and the
        // reconnect limit is capped at 3600000 ms.
        config.connectTimeoutMs = int(std::min<DWORD>(g.config[BASS_CONFIG_NET_TIMEOUT], 600000));
        config.readTimeoutMs = int(std::min<DWORD>(g.config[BASS_CONFIG_NET_READTIMEOUT], 600000));
        config.bufferMs = int(std::min<DWORD>(g.config[BASS_CONFIG_NET_BUFFER], 600000));
        config.reconnectLimitMs = int(std::min<DWORD>(g.config[BASS_CONFIG_NET_RECONNECT], 3600000));
        config.caFile = g.caFile;
    }
    if (proc || !(flags & BASS_STREAM_DECODE))
        return fail(BASS_ERROR_NOTAVAIL);
    const std::string address = textArg(url, flags);
    const auto scheme = address.find("://");
    if (scheme == std::string::npos || scheme == 0)
        return fail(BASS_ERROR_ILLPARAM);
    const QString schemeName = QString::fromStdString(address.substr(0, scheme)).toLower();
    if (schemeName != QLatin1String("http") && schemeName != QLatin1String("https"))
        return fail(BASS_ERROR_PROTOCOL);

    auto source = std::make_shared<NetSource>(address, config);
    {
        std::lock_guard lock(g_mutex);
        if (!g.initialised)
            return fail(BASS_ERROR_INIT);
        g.opening[source.get()] = source;
    }
    // The abort holds the source weakly: a cancel that comes after the open
    // has ended finds nothing to stop.
    if (cancel)
        cancel->attach([weak = std::weak_ptr<NetSource>(source)] {
            if (auto s = weak.lock())
                s->stop();
        });
    int r = source->open(cancel ? cancel->requestedAt() : std::chrono::steady_clock::time_point{}); // blocks
    if (cancel) {
        cancel->release();
        // A cancel that raced the end of a good open still wins, so a
        // superseded station never reaches the caller.
        if (r == BASS_OK && cancel->cancelled())
            r = BASS_ERROR_ENDED;
    }
    // The entry is removed whatever the result. If BASS_Free ran during the open, the engine is no
    // longer initialised, so a good open still fails with BASS_ERROR_INIT and its source is freed
    // here.
    std::unique_lock lock(g_mutex);
    g.opening.erase(source.get());
    if (r != BASS_OK || !g.initialised) {
        lock.unlock();
        source.reset(); // joins the stream's threads, outside the lock
        return fail(r != BASS_OK ? r : BASS_ERROR_INIT);
    }
    const DWORD h = g.newHandle();
    g.streams[h].source = std::move(source);
    return succeed(h);
}

// The handle may name a stream or a mixer. A stream is unplugged first, so its mixer stops reading
// from it before the source is destroyed.
BOOL BASS_StreamFree(HSTREAM handle)
{
    std::shared_ptr<NetSource> source;
    std::unique_ptr<Mixer> mixer;
    std::vector<std::shared_ptr<Encoder>> encoders;
    {
        std::lock_guard lock(g_mutex);
        if (auto it = g.streams.find(handle); it != g.streams.end()) {
            if (auto m = g.mixers.find(it->second.mixer); m != g.mixers.end())
                m->second.mixer->unplug();
            source = std::move(it->second.source);
            g.streams.erase(it);
        } else if (auto m = g.mixers.find(handle); m != g.mixers.end()) {
            // The encoders go with their mixer; a plugged stream stays a
            // stream of its own, only unplugged.
            for (auto e = g.encoders.begin(); e != g.encoders.end();) {
                if (e->second.mixer == handle) {
                    encoders.push_back(e->second.encoder);
                    e = g.encoders.erase(e);
                } else {
                    ++e;
                }
            }
            // Streams that were plugged into this mixer are marked unplugged, so each can be added
            // to another mixer.
            for (auto &[h, s] : g.streams) {
                if (s.mixer == handle)
                    s.mixer = 0;
            }
            mixer = std::move(m->second.mixer);
            g.mixers.erase(m);
        } else {
            return fail(BASS_ERROR_HANDLE);
        }
    }
    // Only the mixer branch fills encoders, so mixer is always set whenever this loop has anything
    // to do. Each encoder is detached from the mixer before it is stopped.
    for (auto &e : encoders) {
        mixer->removeEncoder(e);
        e->stop();
    }
    mixer.reset();
    source.reset(); // joins the stream's threads, outside the lock
    return succeed(TRUE);
}

// Only mixers play. A stream handle gives BASS_ERROR_DECODE, because every stream is decode-only.
// An unusable output gives BASS_ERROR_START, and restart flushes what is already queued.
BOOL BASS_ChannelPlay(DWORD handle, BOOL restart)
{
    std::lock_guard lock(g_mutex);
    if (auto m = g.mixers.find(handle); m != g.mixers.end()) {
        if (!m->second.mixer->outputOk())
            return fail(BASS_ERROR_START);
        m->second.mixer->play(restart != FALSE);
        return succeed(TRUE);
    }
    return fail(g.streams.count(handle) ? BASS_ERROR_DECODE : BASS_ERROR_HANDLE);
}

BOOL BASS_ChannelPause(DWORD handle)
{
    std::lock_guard lock(g_mutex);
    if (auto m = g.mixers.find(handle); m != g.mixers.end()) {
        // Pausing twice gives BASS_ERROR_ALREADY. A mixer whose pause() refuses gives
        // BASS_ERROR_NOPLAY.
        const DWORD state = m->second.mixer->activeState();
        if (state == BASS_ACTIVE_PAUSED)
            return fail(BASS_ERROR_ALREADY);
        if (!m->second.mixer->pause())
            return fail(BASS_ERROR_NOPLAY);
        return succeed(TRUE);
    }
    return fail(g.streams.count(handle) ? BASS_ERROR_DECODE : BASS_ERROR_HANDLE);
}

BOOL BASS_ChannelStop(DWORD handle)
{
    std::lock_guard lock(g_mutex);
    if (auto m = g.mixers.find(handle); m != g.mixers.end()) {
        m->second.mixer->stop();
        return succeed(TRUE);
    }
    if (auto s = g.streams.find(handle); s != g.streams.end()) {
        // For a stream this stops its network source. There is no playback of the stream itself to
        // stop.
        s->second.source->stop();
        return succeed(TRUE);
    }
    return fail(BASS_ERROR_HANDLE);
}

// An unknown handle also returns BASS_ACTIVE_STOPPED, so only the error code, BASS_ERROR_HANDLE,
// tells it apart from a stopped channel.
DWORD BASS_ChannelIsActive(DWORD handle)
{
    std::lock_guard lock(g_mutex);
    if (auto m = g.mixers.find(handle); m != g.mixers.end())
        return succeed(m->second.mixer->activeState());
    if (auto s = g.streams.find(handle); s != g.streams.end())
        return succeed(s->second.source->activeState());
    fail(BASS_ERROR_HANDLE);
    return BASS_ACTIVE_STOPPED;
}

BOOL BASS_StreamGetReconnect(HSTREAM handle, DWORD *msToNextTry)
{
    std::lock_guard lock(g_mutex);
    auto s = g.streams.find(handle);
    if (s == g.streams.end())
        return fail(BASS_ERROR_HANDLE);
    int left = 0;
    // Returns whether the source is reconnecting. left holds the milliseconds until its next try
    // and is written only if the caller gave a pointer.
    const bool active = s->second.source->reconnecting(&left);
    if (msToNextTry)
        *msToNextTry = DWORD(left);
    return succeed(active ? TRUE : FALSE);
}

const char *BASS_ChannelGetTags(DWORD handle, DWORD tags)
{
    std::lock_guard lock(g_mutex);
    auto s = g.streams.find(handle);
    if (s == g.streams.end()) {
        // A mixer has no tags: BASS_ERROR_NOTAVAIL, rather than BASS_ERROR_HANDLE.
        fail(g.mixers.count(handle) ? BASS_ERROR_NOTAVAIL : BASS_ERROR_HANDLE);
        return nullptr;
    }
    StreamEntry &e = s->second;
    NetStream &net = e.source->net();
    switch (tags) {
    case BASS_TAG_META:
        if (!net.hasMeta())
            break;
        e.metaCopy = net.meta();
        return succeed(e.metaCopy.c_str());
    case BASS_TAG_HTTP:
    case BASS_TAG_ICY: {
        const auto lines = net.headers();
        // The header list is either ICY or HTTP, decided by whether its first line starts with
        // "ICY". Asking for the other kind, or asking when there are no headers, gives
        // BASS_ERROR_NOTAVAIL.
        const bool icy = !lines.empty() && lines.front().rfind("ICY", 0) == 0;
        if (lines.empty() || icy != (tags == BASS_TAG_ICY))
            break;
        std::string &copy = tags == BASS_TAG_ICY ? e.icyCopy : e.httpCopy;
        copy = joinHeaders(lines);
        return succeed(copy.c_str());
    }
    default:
        break;
    }
    fail(BASS_ERROR_NOTAVAIL);
    return nullptr;
}

BOOL BASS_ChannelSetAttribute(DWORD handle, DWORD attrib, float value)
{
    std::lock_guard lock(g_mutex);
    auto m = g.mixers.find(handle);
    if (m == g.mixers.end())
        return fail(g.streams.count(handle) ? BASS_ERROR_ILLTYPE : BASS_ERROR_HANDLE);
    if (attrib != BASS_ATTRIB_VOL)
        return fail(BASS_ERROR_ILLTYPE);
    if (std::isnan(value))
        return fail(BASS_ERROR_ILLPARAM);
    m->second.mixer->setVolume(std::clamp(value, 0.0f, 1.0f));
    return succeed(TRUE);
}

BOOL BASS_ChannelGetAttribute(DWORD handle, DWORD attrib, float *value)
{
    std::lock_guard lock(g_mutex);
    auto m = g.mixers.find(handle);
    if (m == g.mixers.end())
        return fail(g.streams.count(handle) ? BASS_ERROR_ILLTYPE : BASS_ERROR_HANDLE);
    if (!value)
        return fail(BASS_ERROR_ILLPARAM);
    // The frequency is always the fixed mix rate, since a mixer is made only at that rate.
    if (attrib == BASS_ATTRIB_VOL)
        *value = m->second.mixer->volume();
    else if (attrib == BASS_ATTRIB_FREQ)
        *value = float(kMixRate);
    else
        return fail(BASS_ERROR_ILLTYPE);
    return succeed(TRUE);
}

// Only the engine's mix rate and channel count are accepted; freq and chans must match them
// exactly.
HSTREAM BASS_Mixer_StreamCreate(DWORD freq, DWORD chans, DWORD)
{
    std::lock_guard lock(g_mutex);
    if (!g.initialised)
        return fail(BASS_ERROR_INIT);
    if (freq != DWORD(kMixRate) || chans != DWORD(kMixChannels))
        return fail(BASS_ERROR_FORMAT);
    auto mixer = std::make_unique<Mixer>();
    // Without sound the mixer gets a null output. Otherwise it gets a server output, made under
    // g_mutex within the server wait. While the server is away that output starts on its own clock
    // and still counts as usable.
    mixer->setOutput(g.noSound ? createNullOutput(mixer->renderFn()) : g.pulse->createOutput(mixer->renderFn()));
    // A mixer whose output is unusable is destroyed here, and no handle is given out for it.
    if (!mixer->outputOk())
        return fail(BASS_ERROR_CREATE);
    const DWORD h = g.newHandle();
    g.mixers[h].mixer = std::move(mixer);
    return succeed(h);
}

BOOL BASS_Mixer_StreamAddChannel(HSTREAM handle, DWORD channel, DWORD)
{
    std::lock_guard lock(g_mutex);
    auto m = g.mixers.find(handle);
    auto s = g.streams.find(channel);
    if (m == g.mixers.end() || s == g.streams.end())
        return fail(BASS_ERROR_HANDLE);
    // A stream can be in one mixer only, and a mixer that refuses the plug also gives
    // BASS_ERROR_ALREADY.
    if (s->second.mixer != 0 || !m->second.mixer->plug(s->second.source))
        return fail(BASS_ERROR_ALREADY);
    s->second.source->noteAttached();
    s->second.mixer = handle;
    return succeed(TRUE);
}

BOOL BASS_Mixer_ChannelRemove(DWORD handle)
{
    std::lock_guard lock(g_mutex);
    auto s = g.streams.find(handle);
    // A stream that is not plugged into any mixer gives BASS_ERROR_HANDLE, the same as an unknown
    // handle.
    if (s == g.streams.end() || s->second.mixer == 0)
        return fail(BASS_ERROR_HANDLE);
    if (auto m = g.mixers.find(s->second.mixer); m != g.mixers.end())
        m->second.mixer->unplug();
    s->second.mixer = 0;
    return succeed(TRUE);
}

HENCODE BASS_Encode_Start(DWORD handle, const void *cmdline, DWORD flags, ENCODEPROC *proc, void *)
{
    std::lock_guard lock(g_mutex);
    auto m = g.mixers.find(handle);
    if (m == g.mixers.end())
        return fail(BASS_ERROR_HANDLE);
    if (proc)
        return fail(BASS_ERROR_NOTAVAIL);
    // The command line is split into argv. An empty command or empty program name gives
    // BASS_ERROR_ILLPARAM, and a program that fails to start gives BASS_ERROR_FILEOPEN.
    const auto argv = splitCommandLine(textArg(cmdline, flags));
    if (argv.empty() || argv[0].empty())
        return fail(BASS_ERROR_ILLPARAM);
    std::shared_ptr<Encoder> encoder = Encoder::start(argv);
    if (!encoder)
        return fail(BASS_ERROR_FILEOPEN);
    // The mixer receives the encoder before the handle is issued, so the encoder gets audio from
    // the moment the caller sees success.
    m->second.mixer->addEncoder(encoder);
    const DWORD h = g.newHandle();
    g.encoders[h] = EncoderEntry{std::move(encoder), handle};
    return succeed(h);
}

BOOL BASS_Encode_Stop(DWORD handle)
{
    std::vector<std::shared_ptr<Encoder>> stopping;
    {
        std::lock_guard lock(g_mutex);
        const bool isMixer = g.mixers.count(handle) != 0;
        for (auto e = g.encoders.begin(); e != g.encoders.end();) {
            // A mixer handle matches every encoder on that mixer. Each encoder is detached from
            // its mixer under the lock, so no more audio reaches it before it is stopped.
            if (e->first == handle || (isMixer && e->second.mixer == handle)) {
                if (auto m = g.mixers.find(e->second.mixer); m != g.mixers.end())
                    m->second.mixer->removeEncoder(e->second.encoder);
                stopping.push_back(e->second.encoder);
                e = g.encoders.erase(e);
            } else {
                ++e;
            }
        }
        // A mixer with no encoders still succeeds; only a handle that names neither a mixer nor an
        // encoder fails.
        if (stopping.empty() && !isMixer)
            return fail(BASS_ERROR_HANDLE);
    }
    for (auto &e : stopping)
        e->stop(); // waits for the program to finish its file, no lock held
    return succeed(TRUE);
}

DWORD BASS_Encode_IsActive(DWORD handle)
{
    std::lock_guard lock(g_mutex);
    const bool isMixer = g.mixers.count(handle) != 0;
    bool found = false;
    for (auto &[h, e] : g.encoders) {
        // The result is playing if any matching encoder is active. A mixer with no encoders
        // reports stopped without an error.
        if (h == handle || (isMixer && e.mixer == handle)) {
            found = true;
            if (e.encoder->active())
                return succeed(BASS_ACTIVE_PLAYING);
        }
    }
    if (!found && !isMixer) {
        fail(BASS_ERROR_HANDLE);
        return BASS_ACTIVE_STOPPED;
    }
    return succeed(BASS_ACTIVE_STOPPED);
}
