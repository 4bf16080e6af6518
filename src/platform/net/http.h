#pragma once
// A small blocking HTTP client over libcurl. One request fetches one URL with GET, or POST when a
// body is given, and hands the response to a sink as it arrives. CSyncHttpSock is the sink that
// collects the body in memory and calls a transfer complete only when the received size equals
// the server's Content-Length (0 when the header is absent).
//
// Time-outs: connecting may take 60 s, a transfer that receives nothing for 60 s fails, and
// every request ends by its overall deadline (kHttpDeadlineSeconds), so a server that trickles
// a byte now and then cannot hold it for ever. A stop callback ends a running request early.
// Proxies come from the environment (http_proxy, https_proxy, no_proxy), as libcurl reads them.
#include <cstddef>
#include <functional>
#include <string>

namespace kivo {

// Receives one response. Errors come with a stage (see HttpStage).
class IHttpReqSink
{
public:
    // The response begins: false stops the transfer.
    virtual bool onResponseStart(int contentLength, int status) = 0;
    // Body bytes (at most 1023 per call): false stops the transfer.
    virtual bool onData(const unsigned char* data, int count) = 0;
    virtual void onComplete(bool success) = 0;
    virtual void onError(int stage, int code) = 0;

protected:
    ~IHttpReqSink() = default;
};

// The step that failed, as the number the sink's onError() receives (stageCode()); the code
// passed with it is libcurl's error code, or for Rejected the HTTP status itself.
enum class HttpStage : int {
    Open = 0,     // creating the session
    Url = 1,      // splitting the URL
    Connect = 2,  // resolving and connecting
    Request = 3,  // preparing the request
    SendPost = 4, // sending a POST
    EndPost = 5,  // (kept for the numbering; libcurl sends a POST in one step)
    SendGet = 6,  // sending a GET
    Status = 7,   // no status line came back
    Rejected = 8, // status not 200, 204, 206 or 214
};
constexpr int stageCode(HttpStage stage)
{
    return static_cast<int>(stage);
}

// The growable buffer a download writes into.
class CMemBuffer
{
public:
    static constexpr std::size_t kDefaultMaxSize = std::size_t(256) << 20;

    explicit CMemBuffer(std::size_t maxSize = kDefaultMaxSize) : m_maxSize(maxSize) {}
    ~CMemBuffer();
    CMemBuffer(const CMemBuffer&) = delete;
    CMemBuffer& operator=(const CMemBuffer&) = delete;

    // Appending n bytes when size + n is not below the capacity grows the buffer to size + n or
    // one and a half times the capacity, whichever is larger, rounded up to a multiple of 1024.
    // Zero bytes, a null pointer, or growing past the maximum size fail.
    bool append(const void* data, std::size_t n);
    void clear(); // frees the bytes

    const unsigned char* data() const { return m_data; }
    std::size_t size() const { return m_size; }
    std::size_t capacity() const { return m_capacity; }
    std::string str() const
    {
        return m_data ? std::string(reinterpret_cast<const char*>(m_data), m_size) : "";
    }

private:
    unsigned char* m_data = nullptr;
    std::size_t m_capacity = 0;
    std::size_t m_size = 0;
    std::size_t m_maxSize;
};

// The overall deadline of one request: long enough for an installer of a few hundred
// megabytes over a slow line, short enough that a stuck server cannot hold a task for ever.
inline constexpr long kHttpDeadlineSeconds = 3600;

struct HttpTimeouts
{
    long connectSeconds = 60;
    long stallSeconds = 60; // a transfer that receives nothing for this long fails
    long deadlineMs = kHttpDeadlineSeconds * 1000;
};

// The time-outs every new request starts with; tests shorten them here.
HttpTimeouts defaultHttpTimeouts();

// The protocols a redirect of a request for `url` may lead to, as libcurl's list: "https" for an
// https:// address (never down to plain HTTP), "http,https" for http://, empty for anything else.
const char* redirectProtocolsFor(const char* url);
void setDefaultHttpTimeouts(const HttpTimeouts& timeouts);

// Asked while a request runs (at least about once a second, also while nothing arrives): true
// ends the request as failed.
using HttpStop = std::function<bool()>;

// The request engine: one libcurl session and the sink it reports to.
class CHttpReqEngine
{
public:
    explicit CHttpReqEngine(IHttpReqSink* sink) : m_sink(sink) {}
    ~CHttpReqEngine() { close(); }
    CHttpReqEngine(const CHttpReqEngine&) = delete;
    CHttpReqEngine& operator=(const CHttpReqEngine&) = delete;

    // Opens the session; failure reports stage 0. Opening again replaces the session.
    bool open();
    void close();
    bool isOpen() const { return m_session != nullptr; }

    // One request: POST when body is not null, else GET. extraHeaders: "Name: value" lines
    // separated by CR LF, or null. Ends with the sink's completion call carrying the result.
    bool request(const char* url, const char* extraHeaders, const void* body, std::size_t bodyLength);

    void setTimeouts(const HttpTimeouts& t) { m_timeouts = t; }
    void setStop(HttpStop stop) { m_stop = std::move(stop); }

private:
    friend struct HttpTransfer;
    void* m_session = nullptr; // CURL*
    IHttpReqSink* m_sink;
    HttpTimeouts m_timeouts = defaultHttpTimeouts();
    HttpStop m_stop;
};

class CSyncHttpSock final : public IHttpReqSink
{
public:
    CSyncHttpSock() : m_engine(this) {}
    ~CSyncHttpSock() { m_engine.close(); }

    // Downloads url into buffer (POST with body when body is not null). True only when the
    // request succeeded and the buffer holds exactly Content-Length bytes; otherwise false, with
    // whatever arrived left in the buffer. False for a null url or buffer.
    bool downloadToMem(const char* url, CMemBuffer* buffer, const void* body = nullptr,
                       std::size_t bodyLength = 0);
    // GETs url and hands the body to `write` as it arrives, keeping none of it: false from
    // `write` stops the transfer (lastError() kErrorWriteFailed). True only when the request
    // succeeded and exactly Content-Length bytes were handed over.
    using Writer = std::function<bool(const unsigned char* data, std::size_t size)>;
    bool downloadTo(const char* url, Writer write);

    unsigned lastError() const { return m_lastError; }
    int contentLength() const { return m_contentLength; }
    bool success() const { return m_success; }
    int status() const { return m_status; }
    void setTimeouts(const HttpTimeouts& t) { m_engine.setTimeouts(t); }
    void setStop(HttpStop stop) { m_engine.setStop(std::move(stop)); }

    bool onResponseStart(int contentLength, int status) override;
    bool onData(const unsigned char* data, int count) override;
    void onComplete(bool success) override;
    void onError(int stage, int code) override;

    static constexpr unsigned kErrorBufferFull = 12; // ENOMEM: the body did not fit
    static constexpr unsigned kErrorWriteFailed = 5; // EIO: the writer refused the bytes

private:
    CHttpReqEngine m_engine;
    CMemBuffer* m_buffer = nullptr;
    Writer m_writer;
    unsigned long long m_received = 0;
    unsigned m_lastError = 0;
    int m_contentLength = 0;
    bool m_success = false;
    int m_status = 0;
};

} // namespace kivo
