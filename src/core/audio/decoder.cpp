/*
 * Decodes an HTTP audio stream with FFmpeg into a ring of interleaved float frames at kMixRate,
 * which the consumer drains with pull. open starts the network side and a decode thread running
 * run, then blocks until that thread reports through signalOpen or the open time-out passes. The
 * decode thread reads through a custom libavformat I/O context that records the first bytes of
 * each connection, so a demuxer guessed from the Content-Type can be dropped and the same bytes
 * probed again. After a station has played, a dropped connection is retried with a back-off while
 * the queued audio plays out. m_mutex and m_cv guard and signal the queue, the stop flag, the open
 * result and the reconnect state between threads.
 */
#include "audio/decoder.h"

#include "audio/audio_log.h"
#include "audio/bass.h"
#include "audio/reconnect.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <mutex>

namespace {

// Two seconds of decoded audio; the undecoded rest waits in the network ring.
constexpr std::size_t kQueueFrames = 2 * kMixRate;
// A demuxer named by the Content-Type must show audio within this many
// bytes, else the content is probed from its first byte once more; no audio
// at all within the second limit means it is not audio.
constexpr std::size_t kForcedBudget = 64 * 1024;
// Both budgets count every byte recorded since the connection began, so the probe's limit includes
// what the forced attempt already read.
constexpr std::size_t kOpenBudget = 512 * 1024;
// What libavformat may read to guess a format when nothing names one. Its
// default (1 MiB) would keep a 128 kbit/s station silent for seconds.
constexpr int kProbeBytes = 64 * 1024;
// Size of the buffer through which libavformat asks readPacketData for bytes.
constexpr int kAvioBuffer = 4096;

// Turns an FFmpeg error code into its message text for the log.
std::string avError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

} // namespace

// Maps a Content-Type to a demuxer name by its media type alone: parameters after ';' are cut,
// blanks dropped and letters lowercased, so "Audio/AACP; charset=x" gives "aac". An empty result
// means unknown, and the caller probes instead.
std::string demuxerForContentType(const std::string &contentType)
{
    std::string t;
    for (char c : contentType) {
        if (c == ';')
            break;
        if (c != ' ' && c != '\t')
            t.push_back(char(std::tolower(static_cast<unsigned char>(c))));
    }
    static const struct
    {
        const char *type;
        const char *demuxer;
    } table[] = {
        {"audio/mpeg", "mp3"},     {"audio/mp3", "mp3"},  {"audio/mpeg3", "mp3"},     {"audio/x-mpeg", "mp3"},
        {"audio/mpg", "mp3"},      {"audio/aac", "aac"},  {"audio/aacp", "aac"},      {"audio/x-aac", "aac"},
        {"audio/aac-adts", "aac"}, {"audio/ogg", "ogg"},  {"application/ogg", "ogg"}, {"audio/x-ogg", "ogg"},
        {"audio/vorbis", "ogg"},   {"audio/opus", "ogg"}, {"audio/flac", "flac"},     {"audio/x-flac", "flac"},
    };
    for (const auto &row : table) {
        if (t == row.type)
            return row.demuxer;
    }
    return {};
}

// Owns the FFmpeg objects of one demuxing attempt; close frees them and resets the fields, so
// decodeConnection can reuse the same object for the probe after a wrong Content-Type.
struct NetSource::Demux
{
    AVFormatContext *fmt = nullptr;
    AVIOContext *avio = nullptr;
    AVCodecContext *codec = nullptr;
    SwrContext *swr = nullptr;
    // The input the resampler was built for; a frame differing in any of these rebuilds it.
    AVChannelLayout inLayout{};
    int inRate = 0;
    int inFormat = -1;
    int stream = -1;
    // Scratch space for one converted frame, interleaved stereo floats.
    std::vector<float> out;

    ~Demux() { close(); }
    void close()
    {
        avcodec_free_context(&codec);
        if (fmt)
            avformat_close_input(&fmt); // leaves our own I/O context alone
        if (avio) {
            // Freed through the context, because libavio may have replaced the buffer passed to
            // avio_alloc_context.
            av_freep(&avio->buffer);
            avio_context_free(&avio);
        }
        swr_free(&swr);
        av_channel_layout_uninit(&inLayout);
        inRate = 0;
        inFormat = -1;
        stream = -1;
    }
};

// The open waits the connect time-out plus the larger of the read and connect time-outs: connect
// 5000 and read 0 give 10000 ms, read 15000 gives 20000 ms. A negative reconnect limit becomes 0,
// which turns reconnecting off.
NetSource::NetSource(std::string url, const NetConfig &config)
    : m_net(std::move(url), config),
      m_openLimitMs(config.connectTimeoutMs + std::max(config.readTimeoutMs, config.connectTimeoutMs)),
      m_reconnectLimitMs(std::max(0, config.reconnectLimitMs))
{
    // FFmpeg would print its complaints about broken streams on stderr; the
    // engine logs what matters itself.
    static std::once_flag quiet;
    // The log level is process-wide, so it is set once however many streams are made.
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_FATAL); });
    // The ring holds kQueueFrames frames of kMixChannels floats each.
    m_queue.resize(kQueueFrames * kMixChannels);
}

// stop wakes a push blocked on a full queue and aborts the network side, so the decode thread can
// finish before the join.
NetSource::~NetSource()
{
    stop();
    if (m_thread.joinable())
        m_thread.join();
}

// Call once per object: assigning to m_thread while it is joinable would terminate the program.
// Returns what the decode thread passes to signalOpen, BASS_ERROR_TIMEOUT after m_openLimitMs, or
// BASS_ERROR_ENDED after stop. A zero requested time is replaced by the start time.
int NetSource::open(std::chrono::steady_clock::time_point requested)
{
    if (stopped())
        return BASS_ERROR_ENDED; // cancelled before it began: no connection at all
    OpenTimes &times = m_net.openTimes();
    OpenTimes::note(times.started);
    OpenTimes::note(times.requested,
                    requested == std::chrono::steady_clock::time_point{} ? times.started.load() : requested);
    m_net.start();
    m_thread = std::thread([this] {
        nameThisThread("qtav-decode");
        run();
    });
    std::unique_lock lock(m_mutex);
    // -1 is the undecided value of m_openResult; any result ends the wait.
    const bool decided =
        m_cv.wait_for(lock, std::chrono::milliseconds(m_openLimitMs), [this] { return m_openResult != -1; });
    if (!decided) {
        lock.unlock();
        audioLog("Stream: Format nicht innerhalb der Zeit erkannt");
        // stop also sets the open result, so a later signalOpen from the decode thread is ignored.
        stop();
        return BASS_ERROR_TIMEOUT;
    }
    return m_openResult;
}

// Callable from any thread; the flag is set under the mutex so the waits in open, push and
// reconnect see it before they are woken.
void NetSource::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_cv.notify_all();
    m_net.abort();
    // An open still waiting for the format returns now (a no-op afterwards).
    signalOpen(BASS_ERROR_ENDED);
}

// Takes up to frames frames from the head of the ring in at most two copies: with Q =
// kQueueFrames, head at Q-200 and 500 taken, 200 come from the end, 300 from the start, and head
// becomes 300. out must hold frames * kMixChannels floats; returns 0 when empty.
std::size_t NetSource::pull(float *out, std::size_t frames)
{
    std::size_t n;
    {
        std::lock_guard lock(m_mutex);
        n = std::min(frames, m_count);
        const std::size_t first = std::min(n, kQueueFrames - m_head);
        std::memcpy(out, m_queue.data() + m_head * kMixChannels, first * kMixChannels * sizeof(float));
        std::memcpy(out + first * kMixChannels, m_queue.data(), (n - first) * kMixChannels * sizeof(float));
        m_head = (m_head + n) % kQueueFrames;
        m_count -= n;
    }
    // Freed space wakes a push waiting on a full ring; the first delivered audio is time-stamped
    // once.
    if (n > 0) {
        if (!OpenTimes::noted(m_net.openTimes().firstOutput))
            OpenTimes::note(m_net.openTimes().firstOutput);
        m_cv.notify_all();
    }
    return n;
}

std::size_t NetSource::queuedFrames() const
{
    std::lock_guard lock(m_mutex);
    return m_count;
}

bool NetSource::drained() const
{
    std::lock_guard lock(m_mutex);
    // True once nothing is queued and nothing more can come.
    return m_count == 0 && (m_decodeEnded || m_stop);
}

bool NetSource::stopped() const
{
    std::lock_guard lock(m_mutex);
    return m_stop;
}

// Stalled also covers a reconnect in progress, since m_decodeEnded is set only when run finishes.
std::uint32_t NetSource::activeState() const
{
    std::lock_guard lock(m_mutex);
    if (m_stop)
        return BASS_ACTIVE_STOPPED;
    if (m_count > 0)
        return BASS_ACTIVE_PLAYING;
    return m_decodeEnded ? BASS_ACTIVE_STOPPED : BASS_ACTIVE_STALLED;
}

// msToNextTry stays 0 unless a pause before the next attempt is running; a deadline already past
// also gives 0.
bool NetSource::reconnecting(int *msToNextTry) const
{
    std::lock_guard lock(m_mutex);
    if (msToNextTry) {
        *msToNextTry = 0;
        if (m_reconnecting && !m_tryUnderWay) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(m_nextTry - std::chrono::steady_clock::now());
            *msToNextTry = int(std::max<std::chrono::milliseconds::rep>(0, left.count()));
        }
    }
    return m_reconnecting && !m_stop;
}

// Only the first result counts, so a late success cannot override a time-out or cancel, nor the
// reverse.
void NetSource::signalOpen(int result)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_openResult != -1)
            return;
        m_openResult = result;
    }
    m_cv.notify_all();
}

// Blocks while the ring is full and writes at the tail in at most two copies per pass; count is in
// frames. On stop the frames not yet written are dropped.
void NetSource::push(const float *frames, std::size_t count)
{
    while (count > 0) {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [this] { return m_stop || m_count < kQueueFrames; });
        if (m_stop)
            return;
        const std::size_t n = std::min(count, kQueueFrames - m_count);
        const std::size_t tail = (m_head + m_count) % kQueueFrames;
        const std::size_t first = std::min(n, kQueueFrames - tail);
        std::memcpy(m_queue.data() + tail * kMixChannels, frames, first * kMixChannels * sizeof(float));
        std::memcpy(m_queue.data(), frames + first * kMixChannels, (n - first) * kMixChannels * sizeof(float));
        m_count += n;
        frames += n * kMixChannels;
        count -= n;
    }
}

// C callbacks for libavformat; opaque is the NetSource set in openDemuxer.
int NetSource::readThunk(void *opaque, std::uint8_t *buf, int size)
{
    return static_cast<NetSource *>(opaque)->readPacketData(buf, size);
}

// A nonzero answer makes blocking libavformat calls give up once the source is stopped.
int NetSource::interruptThunk(void *opaque)
{
    return static_cast<NetSource *>(opaque)->stopped() ? 1 : 0;
}

// Bytes recorded since the connection began are served first, so a second demuxer sees the stream
// from its first byte. While recording, reads stop at m_budget with AVERROR_INVALIDDATA, which
// fails the demuxer's open; once a connection has sounded, the replay buffer is freed after it has
// been used up.
int NetSource::readPacketData(std::uint8_t *buf, int size)
{
    if (size <= 0)
        return 0;
    if (m_replayPos < m_replay.size()) {
        const std::size_t n = std::min(std::size_t(size), m_replay.size() - m_replayPos);
        std::memcpy(buf, m_replay.data() + m_replayPos, n);
        m_replayPos += n;
        return int(n);
    }
    std::size_t want = std::size_t(size);
    if (m_recording) {
        if (m_replay.size() >= m_budget)
            return AVERROR_INVALIDDATA;
        want = std::min(want, m_budget - m_replay.size());
    } else if (!m_replay.empty()) {
        m_replay.clear();
        m_replay.shrink_to_fit();
        m_replayPos = 0;
    }
    const long n = m_net.read(buf, want);
    if (n < 0)
        return AVERROR_EXIT;
    if (n == 0)
        return AVERROR_EOF;
    // Recorded bytes count as served, so they are replayed only after m_replayPos is rewound.
    if (m_recording) {
        m_replay.insert(m_replay.end(), buf, buf + n);
        m_replayPos = m_replay.size();
    }
    return int(n);
}

// Builds a non-seekable demuxer over readPacketData, forced to the named format or probed when the
// name is empty or unknown to FFmpeg, then opens a decoder for the first decodable audio stream.
// False on any failure; what was made stays in d for close.
bool NetSource::openDemuxer(Demux &d, const std::string &forced)
{
    auto *buffer = static_cast<unsigned char *>(av_malloc(kAvioBuffer));
    d.avio = avio_alloc_context(buffer, kAvioBuffer, 0, this, &NetSource::readThunk, nullptr, nullptr);
    d.fmt = avformat_alloc_context();
    if (!buffer || !d.avio || !d.fmt) {
        // Once the I/O context exists it owns the buffer and Demux::close frees it.
        if (!d.avio)
            av_free(buffer);
        return false;
    }
    d.avio->seekable = 0;
    d.fmt->pb = d.avio;
    d.fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
    d.fmt->interrupt_callback.callback = &NetSource::interruptThunk;
    d.fmt->interrupt_callback.opaque = this;
    d.fmt->format_probesize = kProbeBytes;
    d.fmt->probesize = kProbeBytes;
    const AVInputFormat *in = forced.empty() ? nullptr : av_find_input_format(forced.c_str());
    int r = avformat_open_input(&d.fmt, nullptr, in, nullptr);
    if (r < 0) {
        d.fmt = nullptr; // freed by the failed open
        if (!stopped())
            audioLog("Stream: Format nicht erkannt (" + avError(r) + ")");
        return false;
    }
    OpenTimes::note(m_net.openTimes().formatKnown);
    // The first audio stream that can be decoded. av_find_best_stream would
    // want the channel count and rate, which only probing packets (slow)
    // tells; the decoder finds them in the first frame anyway.
    const AVCodec *codec = nullptr;
    for (unsigned i = 0; i < d.fmt->nb_streams && !codec; ++i) {
        const AVCodecParameters *par = d.fmt->streams[i]->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_AUDIO && (codec = avcodec_find_decoder(par->codec_id)))
            d.stream = int(i);
    }
    if (!codec) {
        audioLog(std::string("Stream: keine abspielbare Tonspur (") + d.fmt->iformat->name + ")");
        return false;
    }
    for (unsigned i = 0; i < d.fmt->nb_streams; ++i) {
        // Discarded streams are skipped by the demuxer, leaving only the chosen one's packets.
        if (int(i) != d.stream)
            d.fmt->streams[i]->discard = AVDISCARD_ALL;
    }
    d.codec = avcodec_alloc_context3(codec);
    if (!d.codec || avcodec_parameters_to_context(d.codec, d.fmt->streams[d.stream]->codecpar) < 0 ||
        avcodec_open2(d.codec, codec, nullptr) < 0) {
        audioLog(std::string("Stream: Decoder ") + codec->name + " lässt sich nicht öffnen");
        return false;
    }
    return true;
}

// Reads packets until an error, end or stop, decodes the chosen stream and resamples each frame to
// float stereo at kMixRate before pushing it into the ring.
void NetSource::decodeLoop(Demux &d)
{
    AVPacket *pkt = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    // Failed sends since the last decoded frame; 50 of them before any sound on this connection
    // give up on this demuxer.
    int badPackets = 0;
    while (pkt && frame && !stopped()) {
        int r = av_read_frame(d.fmt, pkt);
        if (r == AVERROR(EAGAIN))
            continue;
        if (r < 0) {
            // Read errors are logged only once this connection has sounded; end of data and aborts
            // are ordinary endings.
            if (m_connAudio && r != AVERROR_EOF && r != AVERROR_EXIT && !stopped())
                audioLog("Stream: Lesefehler (" + avError(r) + ")");
            break;
        }
        if (pkt->stream_index != d.stream) {
            av_packet_unref(pkt);
            continue;
        }
        r = avcodec_send_packet(d.codec, pkt);
        av_packet_unref(pkt);
        if (r < 0 && r != AVERROR(EAGAIN)) {
            // Damaged packets happen on live streams; only a long run of them
            // before the first sound means the content is not what it claims.
            if (++badPackets == 50 && !m_connAudio)
                break;
            continue;
        }
        while (avcodec_receive_frame(d.codec, frame) == 0) {
            badPackets = 0;
            AVChannelLayout layout{};
            // An unspecified or empty layout becomes the default one for the frame's channel
            // count, else the codec's, at least one channel.
            if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame->ch_layout.nb_channels == 0)
                av_channel_layout_default(&layout,
                                          std::max(1, frame->ch_layout.nb_channels ? frame->ch_layout.nb_channels
                                                                                   : d.codec->ch_layout.nb_channels));
            else
                av_channel_layout_copy(&layout, &frame->ch_layout);
            if (!d.swr || d.inRate != frame->sample_rate || d.inFormat != frame->format ||
                av_channel_layout_compare(&d.inLayout, &layout) != 0) {
                swr_free(&d.swr);
                AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
                if (swr_alloc_set_opts2(&d.swr, &stereo, AV_SAMPLE_FMT_FLT, kMixRate, &layout,
                                        AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr) < 0) {
                    av_channel_layout_uninit(&layout);
                    break;
                }
                if (layout.nb_channels == 1) {
                    // Mono goes to both sides at full level, not 3 dB down.
                    const double matrix[2] = {1.0, 1.0};
                    // Matrix with stride 1: both output channels take input channel 0 at gain 1.0.
                    swr_set_matrix(d.swr, matrix, 1);
                }
                if (swr_init(d.swr) < 0) {
                    swr_free(&d.swr);
                    av_channel_layout_uninit(&layout);
                    audioLog("Stream: Umwandlung des Tonformats nicht möglich");
                    break;
                }
                av_channel_layout_uninit(&d.inLayout);
                av_channel_layout_copy(&d.inLayout, &layout);
                d.inRate = frame->sample_rate;
                d.inFormat = frame->format;
            }
            av_channel_layout_uninit(&layout);
            // An upper bound on the output frames for this input, counting what the resampler
            // still holds.
            const int capacity = swr_get_out_samples(d.swr, frame->nb_samples);
            if (capacity <= 0) {
                av_frame_unref(frame);
                continue;
            }
            d.out.resize(std::size_t(capacity) * kMixChannels);
            auto *outPtr = reinterpret_cast<std::uint8_t *>(d.out.data());
            const int got = swr_convert(d.swr, &outPtr, capacity,
                                        const_cast<const std::uint8_t **>(frame->extended_data), frame->nb_samples);
            av_frame_unref(frame);
            if (got > 0) {
                // The open times are logged once, on the first frame after the consumer has pulled
                // audio.
                if (!m_timesLogged && OpenTimes::noted(m_net.openTimes().firstOutput)) {
                    m_timesLogged = true;
                    audioLog(m_net.openTimes().describe());
                }
                push(d.out.data(), std::size_t(got));
                // The first sound of a connection ends recording for replay and either completes
                // the open or ends the reconnect state.
                if (!m_connAudio) {
                    m_connAudio = true;
                    m_recording = false;
                    if (!m_opened) {
                        m_opened = true;
                        OpenTimes::note(m_net.openTimes().firstFrame);
                        signalOpen(BASS_OK);
                    } else {
                        {
                            std::lock_guard lock(m_mutex);
                            m_reconnecting = false;
                        }
                        audioLog("Stream: Verbindung wiederhergestellt");
                    }
                }
            }
        }
        // A resampler that could not be built leaves d.swr null: before any sound the connection
        // goes on reading, after sound decoding ends.
        if (!d.swr && m_connAudio)
            break;
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
}

// Decodes one connection from its first byte. A demuxer named by the Content-Type is tried within
// kForcedBudget; without sound, the recorded bytes are replayed from 0 into a probed demuxer
// allowed kOpenBudget in all. m_connAudio tells callers whether this connection sounded.
void NetSource::decodeConnection()
{
    m_connAudio = false;
    m_recording = true;
    m_replay.clear();
    m_replayPos = 0;
    const std::string forced = demuxerForContentType(m_net.contentType());
    Demux d;
    if (!forced.empty()) {
        m_budget = kForcedBudget;
        if (openDemuxer(d, forced))
            decodeLoop(d);
        if (!m_connAudio && !stopped()) {
            // The Content-Type was wrong (AAC sent as audio/mpeg is
            // common): start over from the first byte and probe.
            audioLog("Stream: Inhalt passt nicht zu \"" + m_net.contentType() + "\", Format wird ermittelt");
            d.close();
            // Recording goes on, so the probe can read past the replayed bytes up to the larger
            // budget.
            m_replayPos = 0;
        }
    }
    m_budget = kOpenBudget;
    if (!m_connAudio && !stopped() && openDemuxer(d, {}))
        decodeLoop(d);
}

// Retries a dropped station with pauses from ReconnectBackoff, timed from this drop, until it
// gives up, is stopped or a connection sounds. True means a connection played and has ended again,
// so run calls this again with a fresh back-off; false ends decoding.
bool NetSource::reconnect()
{
    using std::chrono::milliseconds;
    const auto dropped = std::chrono::steady_clock::now();
    ReconnectBackoff backoff{milliseconds(m_reconnectLimitMs)};
    audioLog("Stream: Verbindung unterbrochen, neuer Versuch folgt");
    {
        std::lock_guard lock(m_mutex);
        m_reconnecting = true;
    }
    for (;;) {
        const auto pause =
            backoff.next(std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - dropped));
        {
            std::unique_lock lock(m_mutex);
            if (!pause) {
                m_reconnecting = false;
                lock.unlock();
                audioLog("Stream: Verbindung nicht wiederhergestellt, keine weiteren Versuche");
                return false;
            }
            m_tryUnderWay = false;
            // m_nextTry and m_tryUnderWay feed the wait that reconnecting reports.
            m_nextTry = std::chrono::steady_clock::now() + *pause;
            m_cv.wait_until(lock, m_nextTry, [this] { return m_stop; });
            if (m_stop)
                return false;
            m_tryUnderWay = true;
        }
        if (!m_net.restart(backoff.attempts() > 1))
            return false; // stopped
        // A failed request counts as one attempt; the loop asks the back-off for the next pause.
        if (m_net.waitForBody() != BASS_OK)
            continue;
        decodeConnection();
        if (m_connAudio)
            return true; // it played again, and has now ended again
        if (stopped())
            return false;
    }
}

// Body of the decode thread. A failed request, or a first connection without sound, decides the
// open with that error; otherwise decoding goes on through reconnects until stopped or given up.
void NetSource::run()
{
    int r = m_net.waitForBody();
    if (r != BASS_OK) {
        signalOpen(r);
        return;
    }
    decodeConnection();
    if (!m_opened) {
        const int netError = m_net.error();
        if (!stopped() && netError == BASS_OK)
            audioLog("Stream: kein abspielbarer Ton (\"" + m_net.contentType() + "\")");
        // A network error takes precedence; without one the content was not playable audio.
        signalOpen(netError != BASS_OK ? netError : BASS_ERROR_FORMAT);
    } else {
        // A station that played and then dropped (closed, or silent past the
        // read time-out) is tried again; the queue plays out meanwhile.
        while (m_reconnectLimitMs > 0 && !stopped() && reconnect()) {
        }
    }
    {
        std::lock_guard lock(m_mutex);
        m_decodeEnded = true;
        // Covers a reconnect that ended by stop, which returns without clearing the flag.
        m_reconnecting = false;
    }
    m_cv.notify_all();
}
