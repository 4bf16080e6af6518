/*
 * Runs blocking HTTP GET and POST requests through libcurl's easy interface. CHttpReqEngine owns
 * one session. request() checks the URL, resets the handle, sets every option, runs the transfer,
 * then turns the outcome into at most one onError and exactly one onComplete for the sink.
 * HttpTransfer connects libcurl's callbacks to the sink: the first body bytes trigger the status
 * check and onResponseStart, data goes on in pieces, and the progress callback polls the stop
 * function. CSyncHttpSock is a sink that stores the body or hands it to a writer, then compares
 * the byte count with Content-Length.
 */
#include "platform/net/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace kivo {

// ---- memory buffer ----

CMemBuffer::~CMemBuffer()
{
    std::free(m_data);
}

void CMemBuffer::clear()
{
    std::free(m_data);
    m_data = nullptr;
    m_capacity = 0;
    m_size = 0;
}

bool CMemBuffer::append(const void* data, std::size_t n)
{
    // Appending nothing counts as a failure, not a no-op.
    if (!data || n == 0)
        return false;
    // Both checks avoid wraparound: `n > m_maxSize` comes first so that `m_maxSize - n` cannot
    // underflow.
    if (n > m_maxSize || m_size > m_maxSize - n)
        return false;
    if (m_size + n >= m_capacity) {
        const std::size_t wanted = m_size + n;
        // Growing by half the capacity at least: with fixed 1 KiB steps a download of N bytes
        // copies about N*N/2048 bytes wherever realloc cannot remap pages (sanitizers and many
        // allocators), minutes for a 20 MB installer.
        const std::size_t ahead = std::min(m_maxSize, m_capacity + m_capacity / 2);
        // For example, the first append of 10 bytes gives wanted 10 and ahead 0, so 1024. With
        // capacity 4096, size 4000 and n 200, wanted is 4200 and ahead 6144, so 6144.
        const std::size_t rounded = (std::max(wanted, ahead) + 1023) / 1024 * 1024;
        void* grown = std::realloc(m_data, rounded);
        // A failed realloc leaves the old block and size untouched, so nothing is appended.
        if (!grown)
            return false;
        m_data = static_cast<unsigned char*>(grown);
        m_capacity = rounded;
    }
    std::memcpy(m_data + m_size, data, n);
    m_size += n;
    return true;
}

// ---- request engine ----

namespace {

// Process-wide defaults. Each engine copies them when it is constructed, so a change affects only
// engines made afterwards.
std::mutex g_defaultsMutex;
HttpTimeouts g_defaults;

} // namespace

HttpTimeouts defaultHttpTimeouts()
{
    std::lock_guard lock(g_defaultsMutex);
    return g_defaults;
}

void setDefaultHttpTimeouts(const HttpTimeouts& timeouts)
{
    std::lock_guard lock(g_defaultsMutex);
    g_defaults = timeouts;
}

namespace {

void globalInit()
{
    static std::once_flag once;
    // Runs once per process, whichever thread asks first; the result of the init call is not
    // checked.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool accepted(long status)
{
    return status == 200 || status == 204 || status == 206 || status == 214;
}

int clampLength(curl_off_t length)
{
    // A negative value from libcurl means the length is unknown; larger values are capped to fit
    // the sink's int.
    if (length < 0)
        return 0; // no Content-Length header
    return length > INT_MAX ? INT_MAX : static_cast<int>(length);
}

} // namespace

// State of one request while libcurl runs it.
struct HttpTransfer
{
    CURL* curl;
    IHttpReqSink* sink;
    const HttpStop* stop = nullptr;
    // `started` makes start() run its check once, although the write callback calls it for every
    // chunk.
    bool started = false;  // the sink's response start was called
    bool stopped = false;  // the sink asked to stop
    // Kept apart from `stopped` so that request() reports an error for a rejected status but not
    // for a stop the sink asked for.
    bool rejected = false; // status not accepted
    long status = 0;

    long responseCode() const
    {
        long code = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        return code;
    }

    int contentLength() const
    {
        curl_off_t length = -1;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        return clampLength(length);
    }

    // Checks the status and calls the sink's response start once; false stops the transfer.
    bool start()
    {
        if (started)
            return true;
        status = responseCode();
        // The status is checked only when body bytes first arrive, or at the end for an empty
        // body.
        if (!accepted(status)) {
            rejected = true;
            return false;
        }
        started = true;
        if (!sink->onResponseStart(contentLength(), static_cast<int>(status))) {
            stopped = true;
            return false;
        }
        return true;
    }

    static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        const auto* t = static_cast<HttpTransfer*>(self);
        // A nonzero return makes libcurl abort the transfer. A null pointer or an empty function
        // lets it go on.
        return t->stop && *t->stop && (*t->stop)() ? 1 : 0;
    }

    static size_t onWrite(char* data, size_t size, size_t count, void* self)
    {
        auto* t = static_cast<HttpTransfer*>(self);
        const size_t total = size * count;
        // Returning anything other than `total` makes libcurl end the transfer with a write error.
        if (!t->start())
            return 0;
        // Handed on in pieces of at most 1023 bytes, the read size the sinks are written for.
        for (size_t done = 0; done < total;) {
            // For example, a 16384-byte chunk goes to the sink as 16 pieces of 1023 bytes and one
            // of 16.
            const size_t n = std::min<size_t>(1023, total - done);
            if (!t->sink->onData(reinterpret_cast<const unsigned char*>(data + done), static_cast<int>(n))) {
                t->stopped = true;
                return 0;
            }
            done += n;
        }
        return total;
    }
};

bool CHttpReqEngine::open()
{
    globalInit();
    // Any earlier session is cleaned up first, so calling open again does not leak it.
    close();
    m_session = curl_easy_init();
    if (!m_session) {
        m_sink->onError(stageCode(HttpStage::Open), CURLE_FAILED_INIT);
        return false;
    }
    return true;
}

void CHttpReqEngine::close()
{
    if (m_session)
        curl_easy_cleanup(static_cast<CURL*>(m_session));
    m_session = nullptr;
}

namespace {

// The stage a failed transfer stopped at, before any body arrived.
HttpStage failedStage(CURL* curl, CURLcode rc, bool post)
{
    // A nonzero connect time means a connection was made, so an unmapped error is put down to the
    // missing status line.
    curl_off_t connectTime = 0;
    curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connectTime);
    switch (rc) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return HttpStage::Url;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
        return HttpStage::Connect;
    case CURLE_SEND_ERROR:
        return post ? HttpStage::SendPost : HttpStage::SendGet;
    default:
        return connectTime > 0 ? HttpStage::Status : HttpStage::Connect;
    }
}

// "http" or "https" URL with a host, as libcurl splits it.
CURLUcode checkUrl(const char* url)
{
    CURLU* u = curl_url();
    if (!u)
        return CURLUE_OUT_OF_MEMORY;
    CURLUcode rc = curl_url_set(u, CURLUPART_URL, url, 0);
    char* scheme = nullptr;
    if (rc == CURLUE_OK)
        rc = curl_url_get(u, CURLUPART_SCHEME, &scheme, 0);
    // Any scheme other than http or https is refused before libcurl is given the URL. A nonzero
    // result makes request() report the Url stage.
    if (rc == CURLUE_OK && std::strcmp(scheme, "http") != 0 && std::strcmp(scheme, "https") != 0)
        rc = CURLUE_UNSUPPORTED_SCHEME;
    curl_free(scheme);
    curl_url_cleanup(u);
    return rc;
}

} // namespace

const char* redirectProtocolsFor(const char* url)
{
    // A null URL or a failed allocation gives the empty list.
    CURLU* u = url ? curl_url() : nullptr;
    if (!u)
        return "";
    char* scheme = nullptr;
    const char* allowed = "";
    if (curl_url_set(u, CURLUPART_URL, url, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) {
        if (std::strcmp(scheme, "https") == 0)
            allowed = "https";
        else if (std::strcmp(scheme, "http") == 0)
            allowed = "http,https";
    }
    curl_free(scheme);
    curl_url_cleanup(u);
    return allowed;
}

namespace {

// The extra header text is split at every CR or LF. For example, "A: 1\r\nB: 2" gives "A: 1", ""
// and "B: 2", and add skips the empty piece. If an append fails, the remaining extra headers are
// dropped and the list built so far is kept; the two fixed headers are still attempted.
curl_slist* headerList(const char* extraHeaders)
{
    curl_slist* list = nullptr;
    auto add = [&list](const std::string& line) {
        if (line.empty())
            return true;
        curl_slist* grown = curl_slist_append(list, line.c_str());
        if (!grown)
            return false;
        list = grown;
        return true;
    };
    if (extraHeaders) {
        std::string all(extraHeaders);
        std::size_t from = 0;
        while (from <= all.size()) {
            std::size_t to = all.find_first_of("\r\n", from);
            if (to == std::string::npos)
                to = all.size();
            if (!add(all.substr(from, to - from)))
                break;
            from = to + 1;
        }
    }
    add("Accept: */*");
    add("Expect:"); // no 100-continue round trip before a POST body
    return list;
}

} // namespace

bool CHttpReqEngine::request(const char* url, const char* extraHeaders, const void* body,
                             std::size_t bodyLength)
{
    // Every return goes through this, so the sink sees exactly one onComplete, carrying the
    // returned value.
    auto finish = [this](bool result) {
        m_sink->onComplete(result);
        return result;
    };
    if (!m_session) {
        m_sink->onError(stageCode(HttpStage::Connect), CURLE_FAILED_INIT);
        return finish(false);
    }
    if (!url) {
        m_sink->onError(stageCode(HttpStage::Url), CURLUE_MALFORMED_INPUT);
        return finish(false);
    }
    if (const CURLUcode urc = checkUrl(url)) {
        m_sink->onError(stageCode(HttpStage::Url), urc);
        return finish(false);
    }
    CURL* curl = static_cast<CURL*>(m_session);
    // The reset clears options from the previous request, including callback data that pointed at
    // that request's HttpTransfer, which lived on the stack.
    curl_easy_reset(curl);
    HttpTransfer t{curl, m_sink, &m_stop};
    curl_slist* headers = headerList(extraHeaders);
    const bool post = body != nullptr;
    // A zero-length POST still gets a non-null body pointer, so libcurl sends an empty body from
    // memory and does not turn to a read callback.
    static const char kEmpty = 0;

    // Thanks to `&&`, the first failed option skips all the later ones.
    bool setup = curl_easy_setopt(curl, CURLOPT_URL, url) == CURLE_OK;
    setup = setup && curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
    // What came over TLS is never followed down to plain HTTP.
    setup =
        setup && curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, redirectProtocolsFor(url)) == CURLE_OK;
    setup = setup && curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK;
    setup = setup && curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L) == CURLE_OK;
    setup = setup && curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1) == CURLE_OK;
    // Keeps libcurl from using signals for its timeouts, which matters when requests run on
    // threads.
    setup = setup && curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    setup = setup && curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, m_timeouts.connectSeconds) == CURLE_OK;
    // Below 1 byte/s for stallSeconds counts as a stall and fails the transfer.
    setup = setup && curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK;
    setup = setup && curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, m_timeouts.stallSeconds) == CURLE_OK;
    setup = setup && curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, m_timeouts.deadlineMs) == CURLE_OK;
    // The progress callback, and with it the stop check, runs only when progress is enabled.
    setup = setup && curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
    setup = setup && curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &HttpTransfer::onProgress) == CURLE_OK;
    setup = setup && curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t) == CURLE_OK;
    setup = setup && curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers) == CURLE_OK;
    setup = setup && curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &HttpTransfer::onWrite) == CURLE_OK;
    setup = setup && curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t) == CURLE_OK;
    if (post) {
        setup = setup && curl_easy_setopt(curl, CURLOPT_POST, 1L) == CURLE_OK;
        // libcurl does not copy POSTFIELDS, so `body` must stay valid until curl_easy_perform
        // returns.
        setup = setup && curl_easy_setopt(curl, CURLOPT_POSTFIELDS, bodyLength ? body : &kEmpty) == CURLE_OK;
        setup = setup && curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                                          static_cast<curl_off_t>(bodyLength)) == CURLE_OK;
    }
    if (!setup) {
        curl_slist_free_all(headers);
        m_sink->onError(stageCode(HttpStage::Request), CURLE_FAILED_INIT);
        return finish(false);
    }

    const CURLcode rc = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    // The header list was just freed, so the handle must not keep pointing at it.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);

    bool result = false;
    // A rejected status has already made the write callback return 0, so rc is a write error; the
    // HTTP status is reported instead.
    if (t.rejected) {
        m_sink->onError(stageCode(HttpStage::Rejected), static_cast<int>(t.status));
    } else if (t.stopped) {
        result = false;
    } else if (rc == CURLE_OK || (rc == CURLE_PARTIAL_FILE && t.responseCode() != 0)) {
        // A body that ends early ends the read loop like the end of the data does; the caller
        // sees the short size against Content-Length.
        if (t.started) {
            result = true;
        } else if (t.start()) { // an empty body
            result = true;
        } else if (t.rejected) {
            m_sink->onError(stageCode(HttpStage::Rejected), static_cast<int>(t.status));
        }
    } else if (!t.started) {
        // Only failures before the body began are mapped to a stage. A stop from the stop function
        // before any body ends up here too.
        m_sink->onError(stageCode(failedStage(curl, rc, post)), static_cast<int>(rc));
    }
    // A read that fails after the body began ends with false and no error call.
    return finish(result);
}

// ---- memory download ----

bool CSyncHttpSock::downloadToMem(const char* url, CMemBuffer* buffer, const void* body,
                                  std::size_t bodyLength)
{
    if (!url || !buffer)
        return false;
    // All per-call state is reset, so results from an earlier download do not carry over.
    m_buffer = buffer;
    m_writer = nullptr;
    m_lastError = 0;
    m_contentLength = 0;
    m_success = false;
    m_status = 0;
    if (!m_engine.open())
        return false;
    const bool ok =
        m_engine.request(url, "Content-Type: application/x-www-form-urlencoded", body, bodyLength);
    // Without a Content-Length header, m_contentLength is 0, so only an empty body counts as
    // complete.
    return ok && buffer->size() == static_cast<std::size_t>(m_contentLength);
}

bool CSyncHttpSock::downloadTo(const char* url, Writer write)
{
    if (!url || !write)
        return false;
    m_buffer = nullptr;
    m_writer = std::move(write);
    m_received = 0;
    m_lastError = 0;
    m_contentLength = 0;
    m_success = false;
    m_status = 0;
    const bool ok = m_engine.open() &&
                    m_engine.request(url, "Content-Type: application/x-www-form-urlencoded", nullptr, 0);
    // The writer is let go once the request ends, so anything it captured is not kept by the
    // socket.
    m_writer = nullptr;
    return ok && m_received == static_cast<unsigned long long>(m_contentLength);
}

bool CSyncHttpSock::onResponseStart(int contentLength, int status)
{
    m_contentLength = contentLength;
    m_status = status;
    return true;
}

bool CSyncHttpSock::onData(const unsigned char* data, int count)
{
    if (m_writer) {
        // Refusing the bytes stops the transfer. request() makes no onError call for a sink-side
        // stop, so kErrorWriteFailed remains as lastError.
        if (count <= 0 || !m_writer(data, static_cast<std::size_t>(count))) {
            m_success = false;
            m_lastError = kErrorWriteFailed;
            return false;
        }
        m_received += static_cast<unsigned long long>(count);
        return true;
    }
    if (!m_buffer)
        return true; // nowhere to keep it: dropped, the transfer goes on
    // Fails when the buffer's maximum size is reached or realloc fails.
    if (count <= 0 || !m_buffer->append(data, static_cast<std::size_t>(count))) {
        m_success = false;
        m_lastError = kErrorBufferFull;
        return false;
    }
    return true;
}

void CSyncHttpSock::onComplete(bool success)
{
    m_success = success;
    // On failure, the code set by onError or onData stays as lastError.
    if (success)
        m_lastError = 0;
}

void CSyncHttpSock::onError(int stage, int code)
{
    m_success = false;
    m_lastError = static_cast<unsigned>(code);
    // For Rejected the code is the HTTP status, so it is kept as status() as well.
    if (stage == stageCode(HttpStage::Rejected))
        m_status = code;
}

} // namespace kivo
