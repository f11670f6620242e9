/*
 * Runs one station's HTTP(S) transfer on its own thread and passes the audio to a single reader
 * through a fixed-size byte ring. run() drives libcurl, onHeader() keeps the final response's
 * headers and meta interval, and onBody() strips ICY blocks into the ring, pausing the transfer
 * when the ring is full. read() drains the ring and wakes the poll once there is room again.
 * finish() marks the end with the first error, and restart() joins the ended thread and starts
 * afresh.
 */
#include "audio/stream_curl.h"

#include "audio/audio_log.h"
#include "audio/bass.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

using Clock = std::chrono::steady_clock;

// Runs curl_global_init once per process, before the first multi handle is made.
std::once_flag g_curlInit;

bool startsWithNoCase(const std::string &s, const char *prefix)
{
    const std::size_t n = std::strlen(prefix);
    return s.size() >= n && strncasecmp(s.data(), prefix, n) == 0;
}

// Returns the text after the first colon with surrounding spaces and tabs trimmed, e.g.
// "Content-Type:  audio/mpeg " gives "audio/mpeg"; a line without a colon gives an empty string.
std::string headerValue(const std::string &line)
{
    auto colon = line.find(':');
    if (colon == std::string::npos)
        return {};
    std::string v = line.substr(colon + 1);
    v.erase(0, v.find_first_not_of(" \t"));
    v.erase(v.find_last_not_of(" \t") + 1);
    return v;
}

int bassErrorFor(CURLcode code)
{
    switch (code) {
    case CURLE_OK:
        return BASS_OK;
    case CURLE_OPERATION_TIMEDOUT:
        return BASS_ERROR_TIMEOUT;
    case CURLE_OUT_OF_MEMORY:
        return BASS_ERROR_MEM;
    default:
        // Refused, unknown host, HTTP error status, TLS failure, redirect
        // loop: the original library reports all of them as "cannot open".
        return BASS_ERROR_FILEOPEN;
    }
}

} // namespace

std::string OpenTimes::describe() const
{
    const TimePoint from = requested.load();
    // Milliseconds from the request to the step, or "-" when either was never noted; requested at
    // t and connected at t + 120 ms gives "120".
    const auto ms = [from](const std::atomic<TimePoint> &step) {
        const TimePoint at = step.load();
        if (at == TimePoint{} || from == TimePoint{})
            return std::string("-");
        return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(at - from).count());
    };
    return "Stream: Anlauf in ms seit der Anfrage: Öffnen " + ms(started) + ", verbunden " + ms(connected) +
           ", Kopfzeilen " + ms(headers) + ", erstes Byte " + ms(firstByte) + ", Format " + ms(formatKnown) +
           ", erster Frame " + ms(firstFrame) + ", am Mischer " + ms(attached) + ", erste Ausgabe " + ms(firstOutput);
}

NetStream::NetStream(std::string url, NetConfig config) : m_url(std::move(url)), m_config(std::move(config))
{
    std::call_once(g_curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    // The multi handle is made once and outlives every transfer, so abort() and read() can always
    // wake it.
    m_multi = curl_multi_init();
    // 40 bytes per millisecond is 320 kbit/s, the highest rate stations use.
    const std::size_t bytes =
        std::max<std::size_t>(std::size_t(64) * 1024, std::size_t(std::max(0, m_config.bufferMs)) * 40);
    // The ring never drops below 64 KiB: the default 5000 ms gives 200000 bytes, while 1000 ms
    // (40000) or a negative bufferMs both give 65536.
    m_ring.resize(bytes);
}

NetStream::~NetStream()
{
    // abort() comes first so a blocked read() and run()'s poll return, then the join lets run()
    // free its handles.
    abort();
    if (m_thread.joinable())
        m_thread.join();
    if (m_multi)
        curl_multi_cleanup(static_cast<CURLM *>(m_multi));
}

void NetStream::start()
{
    m_thread = std::thread([this] {
        nameThisThread("qtav-net");
        run();
    });
}

bool NetStream::restart(bool quiet)
{
    // Waits for the previous run() to finish, so nothing below races the transfer thread.
    if (m_thread.joinable())
        m_thread.join();
    {
        std::lock_guard lock(m_mutex);
        if (m_aborted)
            return false;
        // m_meta, m_hasMeta, the headers and the open times stay; the headers are replaced when
        // the new status line arrives.
        m_head = 0;
        m_size = 0;
        m_bodyStarted = false;
        m_ended = false;
        m_error = BASS_OK;
        m_pausedFull = false;
        m_metaInt = 0;
    }
    // The transfer thread that owned the parser has been joined.
    m_icy.reset();
    m_quietFailures = quiet;
    m_wantResume = false;
    start();
    return true;
}

void NetStream::abort()
{
    {
        std::lock_guard lock(m_mutex);
        m_aborted = true;
    }
    m_cv.notify_all();
    if (m_multi)
        curl_multi_wakeup(static_cast<CURLM *>(m_multi));
}

int NetStream::waitForBody()
{
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [this] { return m_bodyStarted || m_ended || m_aborted; });
    // A clean end without a body is an empty stream: the decoder finds
    // nothing in it and says so.
    if (m_bodyStarted)
        return BASS_OK;
    // An abort with no error recorded reads as BASS_ERROR_ENDED; otherwise the transfer's own
    // error is returned.
    return m_aborted && m_error == BASS_OK ? BASS_ERROR_ENDED : m_error;
}

long NetStream::read(std::uint8_t *buf, std::size_t size)
{
    std::unique_lock lock(m_mutex);
    // Wakes on data, end or abort; data still in the ring after a clean end is handed out before 0
    // is returned, but an abort returns -1 at once.
    m_cv.wait(lock, [this] { return m_size > 0 || m_ended || m_aborted; });
    if (m_aborted)
        return -1;
    if (m_size == 0)
        return 0;
    std::size_t n = std::min(size, m_size);
    // Copies in two parts across the wrap: with a 10-byte ring and head 8, reading 4 takes bytes
    // 8-9 then 0-1, and head becomes 2.
    const std::size_t first = std::min(n, m_ring.size() - m_head);
    std::memcpy(buf, m_ring.data() + m_head, first);
    std::memcpy(buf + first, m_ring.data(), n - first);
    m_head = (m_head + n) % m_ring.size();
    m_size -= n;
    // A paused transfer is worth resuming only once a whole curl write chunk of
    // CURL_MAX_WRITE_SIZE fits, since onBody takes each chunk all or nothing.
    const bool wake = m_pausedFull && m_ring.size() - m_size >= CURL_MAX_WRITE_SIZE;
    lock.unlock();
    // The exchange lets only the first reader after run() clears m_wantResume call the wakeup, and
    // it happens outside the lock.
    if (wake && !m_wantResume.exchange(true))
        curl_multi_wakeup(static_cast<CURLM *>(m_multi));
    return long(n);
}

std::string NetStream::contentType() const
{
    std::lock_guard lock(m_mutex);
    return m_contentType;
}

std::vector<std::string> NetStream::headers() const
{
    std::lock_guard lock(m_mutex);
    return m_headers;
}

bool NetStream::hasMeta() const
{
    std::lock_guard lock(m_mutex);
    return m_hasMeta;
}

std::string NetStream::meta() const
{
    std::lock_guard lock(m_mutex);
    return m_meta;
}

int NetStream::error() const
{
    std::lock_guard lock(m_mutex);
    return m_error;
}

bool NetStream::ended() const
{
    std::lock_guard lock(m_mutex);
    return m_ended || m_aborted;
}

bool NetStream::starved() const
{
    std::lock_guard lock(m_mutex);
    return m_size == 0 && !m_ended && !m_aborted;
}

std::size_t NetStream::buffered() const
{
    std::lock_guard lock(m_mutex);
    return m_size;
}

// curl passes size 1 to header and write callbacks, so n is the byte count; returning n always
// means a header line never stops the transfer.
std::size_t NetStream::headerThunk(char *data, std::size_t, std::size_t n, void *self)
{
    static_cast<NetStream *>(self)->onHeader(data, n);
    return n;
}

std::size_t NetStream::bodyThunk(char *data, std::size_t, std::size_t n, void *self)
{
    return static_cast<NetStream *>(self)->onBody(data, n);
}

void NetStream::onHeader(const char *data, std::size_t size)
{
    std::string line(data, size);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    std::lock_guard lock(m_mutex);
    // Each response of a redirect chain starts with its status line; only
    // the last one's headers describe the body.
    if (startsWithNoCase(line, "HTTP/") || startsWithNoCase(line, "ICY ")) {
        m_headers.clear();
        m_contentType.clear();
        m_metaInt = 0;
    }
    if (line.empty()) {
        // note() sets a step only once, so later responses of a redirect chain do not move the
        // headers time.
        OpenTimes::note(m_times.headers);
        return;
    }
    m_headers.push_back(line);
    if (startsWithNoCase(line, "content-type:")) {
        m_contentType = headerValue(line);
    } else if (startsWithNoCase(line, "icy-metaint:")) {
        const std::string value = headerValue(line);
        if (auto n = parseIcyMetaInt(value)) {
            m_metaInt = *n;
        } else {
            m_metaInt = 0;
            audioLog("Stream: ungültiges icy-metaint \"" + value.substr(0, 40) + "\", Metadaten werden nicht gelesen");
        }
    }
}

std::size_t NetStream::onBody(const char *data, std::size_t size)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_aborted)
            return 0; // ends the transfer with a write error
        if (!m_bodyStarted) {
            OpenTimes::note(m_times.firstByte);
            m_bodyStarted = true;
            // The parser is built on the first body byte with the interval from the final
            // response's headers, and stays for the whole transfer.
            m_icy.emplace(m_metaInt);
        }
        // All or nothing: a paused transfer hands the same bytes again later,
        // so none of them may have gone through the ICY parser yet.
        if (m_ring.size() - m_size < size) {
            m_pausedFull = true;
            m_cv.notify_all();
            return CURL_WRITEFUNC_PAUSE;
        }
    }
    // Wakes waitForBody() on the first byte; the lock is then dropped while only this thread uses
    // the parser.
    m_cv.notify_all();
    m_lastData = Clock::now();
    m_audioScratch.clear();
    m_blockScratch.clear();
    // No new room check: only this thread adds to the ring and the reader only frees room, so the
    // space found above for the whole chunk is still there for the audio the parser keeps from it.
    m_icy->feed(reinterpret_cast<const std::uint8_t *>(data), size, m_audioScratch, m_blockScratch);
    {
        std::lock_guard lock(m_mutex);
        const std::size_t n = m_audioScratch.size();
        const std::size_t tail = (m_head + m_size) % m_ring.size();
        const std::size_t first = std::min(n, m_ring.size() - tail);
        std::memcpy(m_ring.data() + tail, m_audioScratch.data(), first);
        std::memcpy(m_ring.data(), m_audioScratch.data() + first, n - first);
        m_size += n;
        if (!m_blockScratch.empty()) {
            // Only the last meta block of this chunk is kept; an earlier one in the same chunk is
            // dropped.
            m_meta = std::move(m_blockScratch.back());
            m_hasMeta = true;
        }
    }
    m_cv.notify_all();
    return size;
}

void NetStream::finish(int error)
{
    {
        std::lock_guard lock(m_mutex);
        m_ended = true;
        if (m_error == BASS_OK)
            m_error = error;
    }
    m_cv.notify_all();
}

void NetStream::run()
{
    // A fresh easy handle per transfer, while the multi handle is shared across restarts; failing
    // to get either ends the stream with BASS_ERROR_NONET.
    CURL *easy = curl_easy_init();
    auto *multi = static_cast<CURLM *>(m_multi);
    if (!easy || !multi) {
        audioLog("Stream: libcurl konnte nicht gestartet werden");
        finish(BASS_ERROR_NONET);
        if (easy)
            curl_easy_cleanup(easy);
        return;
    }
    curl_slist *headers = curl_slist_append(nullptr, "Icy-MetaData: 1");
    // SHOUTcast servers answer with an "ICY 200 OK" status line, which curl
    // takes for HTTP/0.9 unless told that it means 200.
    curl_slist *aliases = curl_slist_append(nullptr, "ICY 200");
    curl_easy_setopt(easy, CURLOPT_URL, m_url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_HTTP200ALIASES, aliases);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, m_config.userAgent.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    // FAILONERROR turns an HTTP status of 400 or more into CURLE_HTTP_RETURNED_ERROR, logged below
    // with the status code.
    curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // Clamped to at least 1 ms, since 0 would mean curl's default.
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(std::max(1, m_config.connectTimeoutMs)));
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &NetStream::headerThunk);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &NetStream::bodyThunk);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    if (!m_config.caFile.empty())
        curl_easy_setopt(easy, CURLOPT_CAINFO, m_config.caFile.c_str());
    curl_multi_add_handle(multi, easy);

    const auto start = Clock::now();
    m_lastData = start;
    CURLcode result = CURLE_OK;
    int error = BASS_OK;
    bool done = false;
    while (!done) {
        bool bodyStarted, paused, resume = false;
        {
            std::lock_guard lock(m_mutex);
            if (m_aborted)
                break;
            // Resumes only with room for a whole write chunk; m_pausedFull is cleared under the
            // lock before the resume so onBody may pause again.
            if (m_pausedFull && m_ring.size() - m_size >= CURL_MAX_WRITE_SIZE) {
                m_pausedFull = false;
                resume = true;
            }
            bodyStarted = m_bodyStarted;
            paused = m_pausedFull;
        }
        m_wantResume = false;
        if (resume) {
            m_lastData = Clock::now();
            curl_easy_pause(easy, CURLPAUSE_CONT); // may call onBody right here
        }
        int running = 0;
        curl_multi_perform(multi, &running);
        // The connect time comes from curl's timings in microseconds, at the TLS handshake's end
        // when there is one, counted from start.
        if (!OpenTimes::noted(m_times.connected)) {
            curl_off_t tcp = 0, tls = 0;
            curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &tcp);
            curl_easy_getinfo(easy, CURLINFO_APPCONNECT_TIME_T, &tls);
            if (tcp > 0)
                OpenTimes::note(m_times.connected, start + std::chrono::microseconds(std::max(tcp, tls)));
        }
        int queued = 0;
        while (CURLMsg *msg = curl_multi_info_read(multi, &queued)) {
            if (msg->msg == CURLMSG_DONE) {
                result = msg->data.result;
                done = true;
            }
        }
        if (done || running == 0)
            break;

        // A transfer paused for room is not waiting for the server.
        const auto now = Clock::now();
        if (paused)
            m_lastData = now;
        // This time-out covers the whole way to the first body byte, and is checked again under
        // the lock since the body may have started meanwhile.
        if (!bodyStarted && now - start > std::chrono::milliseconds(m_config.connectTimeoutMs)) {
            std::lock_guard lock(m_mutex);
            if (!m_bodyStarted) {
                error = BASS_ERROR_TIMEOUT;
                if (!m_quietFailures)
                    audioLog("Stream: keine Antwort vom Server innerhalb der Zeit");
                break;
            }
        }
        // The read time-out counts from the last body chunk or resume, and applies only when
        // configured and the transfer is not paused.
        if (bodyStarted && !paused && m_config.readTimeoutMs > 0 &&
            now - m_lastData > std::chrono::milliseconds(m_config.readTimeoutMs)) {
            error = BASS_ERROR_TIMEOUT;
            audioLog("Stream: keine Daten mehr vom Server, Verbindung beendet");
            break;
        }
        // Data, an abort and a reader making room all wake the poll at once;
        // the time-out only paces the time-out checks.
        curl_multi_poll(multi, nullptr, 0, 250, nullptr);
    }

    bool aborted;
    {
        std::lock_guard lock(m_mutex);
        aborted = m_aborted;
    }
    // An abort or an own time-out keeps error as it is, so an abort that ends the loop finishes
    // with BASS_OK.
    if (!aborted && error == BASS_OK && result != CURLE_OK) {
        error = bassErrorFor(result);
        bool bodyStarted;
        {
            std::lock_guard lock(m_mutex);
            bodyStarted = m_bodyStarted;
        }
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        if (m_quietFailures && !bodyStarted) {
            // One failed attempt of many: the first one has said why.
        } else if (result == CURLE_HTTP_RETURNED_ERROR) {
            audioLog("Stream: Server antwortet mit HTTP " + std::to_string(status));
        } else {
            audioLog(std::string("Stream: ") + curl_easy_strerror(result));
        }
    }
    if (m_icy && m_icy->insideMeta())
        audioLog("Stream: ICY-Metadatenblock am Ende des Streams abgeschnitten");
    // Removed from the multi handle before being freed; the header lists outlive the easy handle
    // that used them.
    curl_multi_remove_handle(multi, easy);
    curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
    curl_slist_free_all(aliases);
    // finish() comes last, so by the time a reader sees the end only the thread's return is left
    // for restart() to join.
    finish(error);
}
