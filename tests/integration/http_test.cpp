/*
 * Tests the HTTP layer against a Python test server started as a child process, whose URL paths
 * choose how it answers. `LocalHttpServer` reads the port the script prints and kills the script
 * when destroyed; one instance is shared through a static pointer for a whole test suite. The
 * tests pin `CSyncHttpSock::downloadToMem` results and error codes, the order of `IHttpReqSink`
 * calls made by `CHttpReqEngine`, stall, deadline and stop handling, and `HttpDownloader`'s file,
 * digest and kept-file rules. Bodies are compared with `pattern()`, and `savedFileName` is checked
 * on its own.
 */
#include "platform/net/http.h"
#include "platform/net/httpdownload.h"
#include "support/sandbox.h"

#include <QCryptographicHash>
#include <QProcess>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace fs = std::filesystem;

using namespace kivo;

namespace {

// The python test server on a free port of 127.0.0.1, stopped when the test ends.
class LocalHttpServer
{
public:
    // If the script fails to start or prints no "PORT" line, `m_port` stays 0, and each test then
    // fails in `SetUp`.
    LocalHttpServer()
    {
        m_process.setProgram("python3");
        m_process.setArguments({QString::fromUtf8(KIVO_SOURCE_DIR "/tests/support/http_test_server.py")});
        m_process.start();
        if (!m_process.waitForStarted(10000))
            return;
        std::string line;
        // Output is read until it holds a full line; a 10 s read with no output ends the loop.
        while (line.find('\n') == std::string::npos && m_process.waitForReadyRead(10000))
            line += m_process.readAllStandardOutput().toStdString();
        // A prefix test: for "PORT 43125\n", `atoi` reads from offset 5 and stops at the newline,
        // giving 43125.
        if (line.rfind("PORT ", 0) == 0)
            m_port = std::atoi(line.c_str() + 5);
    }
    // The wait after the kill reaps the child before the `QProcess` is destroyed.
    ~LocalHttpServer()
    {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
    int port() const { return m_port; }
    std::string url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }

private:
    QProcess m_process;
    int m_port = 0;
};

// Byte i is i % 251, so byte 250 is 250 and byte 300 is 49; tests compare received bodies against
// this sequence.
std::string pattern(std::size_t n)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(i % 251);
    return s;
}

class HttpTest : public ::testing::Test
{
protected:
    // A derived suite runs this too, so each suite gets its own server under the same static
    // pointer, deleted when that suite ends.
    static void SetUpTestSuite()
    {
        // Requests to the local server never go through a proxy of the machine.
        setenv("no_proxy", "127.0.0.1,localhost", 1);
        setenv("NO_PROXY", "127.0.0.1,localhost", 1);
        server = new LocalHttpServer;
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    void SetUp() override { ASSERT_GT(server->port(), 0) << "the test server did not start"; }

    static LocalHttpServer* server;
};
LocalHttpServer* HttpTest::server = nullptr;

// `lastError` holds the HTTP status for rejected statuses and 0 otherwise; `contentLength` is 0
// when the header is absent.
struct MemCase
{
    const char* path;
    bool ok;
    std::size_t received;
    int contentLength;
    unsigned lastError;
};

TEST_F(HttpTest, DownloadToMemory)
{
    // Path forms used below: /cl/N sends N pattern bytes with Content-Length N, and /short/L/N
    // announces L bytes but closes after N.
    const MemCase cases[] = {
        {"/cl/5000", true, 5000, 5000, 0},
        {"/cl/1", true, 1, 1, 0},
        {"/nocl/100", false, 100, 0, 0}, // no Content-Length but a body: complete, yet false
        {"/empty-nocl", true, 0, 0, 0},  // empty without Content-Length: true
        {"/status-empty/200", true, 0, 0, 0},
        {"/short/1000/300", false, 300, 1000, 0}, // closed early: the partial bytes stay
        {"/status/404", false, 0, 0, 404},
        {"/status/500", false, 0, 0, 500},
        {"/status/302", false, 0, 0, 302}, // a redirect without Location is not followed
        {"/status/206", true, 11, 11, 0},
        {"/status/214", true, 11, 11, 0},
        {"/status-empty/204", true, 0, 0, 0},
        {"/redirect/cl/2048", true, 2048, 2048, 0},
    };
    for (const MemCase& c : cases) {
        CSyncHttpSock sock;
        CMemBuffer buffer;
        EXPECT_EQ(sock.downloadToMem(server->url(c.path).c_str(), &buffer), c.ok) << c.path;
        EXPECT_EQ(buffer.size(), c.received) << c.path;
        EXPECT_EQ(sock.contentLength(), c.contentLength) << c.path;
        EXPECT_EQ(sock.lastError(), c.lastError) << c.path;
        // For failing statuses, `status()` reports the same code as `lastError()`.
        if (c.lastError >= 300) {
            EXPECT_EQ(sock.status(), static_cast<int>(c.lastError)) << c.path;
        }
        // Status replies carry their own bodies, not the pattern, so only the other paths are
        // compared byte for byte.
        if (c.received > 0 && std::string(c.path).find("status") == std::string::npos) {
            EXPECT_EQ(buffer.str(), pattern(c.received)) << c.path;
        }
    }
}

TEST_F(HttpTest, NullArgumentsFail)
{
    CSyncHttpSock sock;
    CMemBuffer buffer;
    EXPECT_FALSE(sock.downloadToMem(nullptr, &buffer));
    EXPECT_FALSE(sock.downloadToMem(server->url("/cl/10").c_str(), nullptr));
}

TEST_F(HttpTest, PostSendsTheBodyAndTheFormHeader)
{
    CSyncHttpSock sock;
    CMemBuffer post;
    const std::string body = "a=1&b=two";
    // Passing data and a size makes the request a POST; /echo replies with the method, the content
    // type and the body, one per line.
    ASSERT_TRUE(sock.downloadToMem(server->url("/echo").c_str(), &post, body.data(), body.size()));
    EXPECT_EQ(post.str(), "POST\napplication/x-www-form-urlencoded\na=1&b=two");
    CMemBuffer get;
    ASSERT_TRUE(sock.downloadToMem(server->url("/echo").c_str(), &get));
    // The form content type is sent on a GET as well, with an empty body.
    EXPECT_EQ(get.str(), "GET\napplication/x-www-form-urlencoded\n");
}

TEST_F(HttpTest, BodyLargerThanTheBufferMayHoldStopsTheTransfer)
{
    CSyncHttpSock sock;
    // The constructor argument caps the buffer, so a 100000-byte body stops at no more than 4096
    // bytes with `kErrorBufferFull`.
    CMemBuffer buffer(4096);
    EXPECT_FALSE(sock.downloadToMem(server->url("/cl/100000").c_str(), &buffer));
    EXPECT_LE(buffer.size(), 4096u);
    EXPECT_EQ(sock.lastError(), CSyncHttpSock::kErrorBufferFull);
}

// Records the sink calls in order.
class RecordingSink : public IHttpReqSink
{
public:
    bool onResponseStart(int length, int status) override
    {
        calls.push_back("start " + std::to_string(length) + " " + std::to_string(status));
        return acceptStart;
    }
    // Each chunk must hold 1 to 1023 bytes; consecutive data calls are recorded once, so the
    // expected lists do not depend on how the body is split.
    bool onData(const unsigned char*, int count) override
    {
        EXPECT_GT(count, 0);
        EXPECT_LE(count, 1023);
        received += count;
        if (calls.empty() || calls.back() != "data")
            calls.push_back("data");
        return true;
    }
    void onComplete(bool success) override { calls.push_back(success ? "complete 1" : "complete 0"); }
    void onError(int stage, int code) override
    {
        calls.push_back("error " + std::to_string(stage));
        lastCode = code;
    }

    std::vector<std::string> calls;
    int received = 0;
    int lastCode = 0;
    bool acceptStart = true;
};

using Calls = std::vector<std::string>;

// Stage codes pinned here: 1 for a malformed URL or an unsupported scheme, 2 for a refused
// connection, 8 for an error status. A short body still ends with "complete 1" through the sink.
TEST_F(HttpTest, SinkCallOrder)
{
    const struct
    {
        std::string url;
        Calls calls;
    } cases[] = {
        {server->url("/cl/2500"), {"start 2500 200", "data", "complete 1"}},
        {server->url("/status-empty/204"), {"start 0 204", "complete 1"}},
        {server->url("/short/50/10"), {"start 50 200", "data", "complete 1"}},
        {server->url("/status/404"), {"error 8", "complete 0"}},
        {"http://127.0.0.1:1/refused", {"error 2", "complete 0"}},
        {"not a url", {"error 1", "complete 0"}},
        {"ftp://127.0.0.1/x", {"error 1", "complete 0"}},
    };
    for (const auto& c : cases) {
        RecordingSink sink;
        CHttpReqEngine engine(&sink);
        ASSERT_TRUE(engine.open());
        engine.request(c.url.c_str(), nullptr, nullptr, 0);
        EXPECT_EQ(sink.calls, c.calls) << c.url;
    }
    // A separate run, because `received` totals the bytes across all chunks: 2500.
    RecordingSink sink;
    CHttpReqEngine engine(&sink);
    ASSERT_TRUE(engine.open());
    EXPECT_TRUE(engine.request(server->url("/cl/2500").c_str(), nullptr, nullptr, 0));
    EXPECT_EQ(sink.received, 2500);
}

TEST_F(HttpTest, SinkCanRefuseTheResponse)
{
    RecordingSink sink;
    sink.acceptStart = false;
    CHttpReqEngine engine(&sink);
    ASSERT_TRUE(engine.open());
    // Refusing at start gives no data calls, "complete 0" and a false return.
    EXPECT_FALSE(engine.request(server->url("/cl/100").c_str(), nullptr, nullptr, 0));
    EXPECT_EQ(sink.calls, (Calls{"start 100 200", "complete 0"}));
}

TEST_F(HttpTest, EngineWithoutSessionFailsThroughTheSink)
{
    RecordingSink sink;
    CHttpReqEngine engine(&sink);
    // Without `open()`, the request fails at stage 2, the same stage as a refused connection.
    EXPECT_FALSE(engine.request(server->url("/cl/1").c_str(), nullptr, nullptr, 0));
    EXPECT_EQ(sink.calls, (Calls{"error 2", "complete 0"}));
}

TEST_F(HttpTest, StalledServersTimeOut)
{
    // A one-second stall limit keeps these cases short.
    HttpTimeouts shortStall;
    shortStall.stallSeconds = 1;
    {
        // Nothing comes back after the request: the status never arrives.
        RecordingSink sink;
        CHttpReqEngine engine(&sink);
        engine.setTimeouts(shortStall);
        ASSERT_TRUE(engine.open());
        EXPECT_FALSE(engine.request(server->url("/stall-head").c_str(), nullptr, nullptr, 0));
        // A stall before the status line is reported as stage 7.
        EXPECT_EQ(sink.calls, (Calls{"error 7", "complete 0"}));
    }
    {
        // The body stops halfway: a failed read, no error call.
        RecordingSink sink;
        CHttpReqEngine engine(&sink);
        engine.setTimeouts(shortStall);
        ASSERT_TRUE(engine.open());
        EXPECT_FALSE(engine.request(server->url("/stall-body/5000/100").c_str(), nullptr, nullptr, 0));
        EXPECT_EQ(sink.calls, (Calls{"start 5000 200", "data", "complete 0"}));
        EXPECT_EQ(sink.received, 100);
    }
}

TEST_F(HttpTest, TricklingServerEndsAtTheDeadline)
{
    // A byte every half second never trips the stall time-out; the deadline ends it.
    HttpTimeouts t;
    // A 1.5 s total deadline, against a body of 100000 bytes sent one byte per half second.
    t.deadlineMs = 1500;
    CSyncHttpSock sock;
    sock.setTimeouts(t);
    CMemBuffer buffer;
    EXPECT_FALSE(sock.downloadToMem(server->url("/trickle/100000").c_str(), &buffer));
    EXPECT_EQ(sock.lastError(), 0u) << "the body had begun: no error call";
    EXPECT_LT(buffer.size(), 100000u);
}

TEST_F(HttpTest, DefaultTimeoutsReachEveryNewRequest)
{
    // The saved defaults are restored before the checks, so later tests get the original
    // time-outs.
    const HttpTimeouts saved = defaultHttpTimeouts();
    EXPECT_EQ(saved.deadlineMs, kHttpDeadlineSeconds * 1000);
    HttpTimeouts t = saved;
    t.deadlineMs = 1500;
    setDefaultHttpTimeouts(t);
    CMemBuffer buffer;
    CSyncHttpSock sock;
    const bool ok = sock.downloadToMem(server->url("/trickle/100000").c_str(), &buffer);
    setDefaultHttpTimeouts(saved);
    EXPECT_FALSE(ok);
    EXPECT_LT(buffer.size(), 100000u);
}

TEST_F(HttpTest, StopEndsARunningRequest)
{
    // The server would answer nothing for half a minute; the stop ends the wait instead.
    std::atomic<int> asked{0};
    RecordingSink sink;
    CHttpReqEngine engine(&sink);
    // The stop function is polled during the request and returns true from its second call onward.
    engine.setStop([&asked] { return ++asked >= 2; });
    ASSERT_TRUE(engine.open());
    EXPECT_FALSE(engine.request(server->url("/stall-head").c_str(), nullptr, nullptr, 0));
    EXPECT_GE(asked.load(), 2);
    // The two calls are an error call and then "complete 0".
    ASSERT_EQ(sink.calls.size(), 2u);
    EXPECT_EQ(sink.calls.back(), "complete 0");
    EXPECT_EQ(sink.lastCode, 42) << "CURLE_ABORTED_BY_CALLBACK";
}

class DownloadTest : public HttpTest
{
protected:
    // The scratch path ends with a separator, since file names are appended to it directly.
    std::string dir = kivo::test::makeScratchDir("download");
};

TEST_F(DownloadTest, CompleteDownloadFillsTheResult)
{
    kivo::HttpDownloader d(dir);
    kivo::DownloadResult r;
    ASSERT_TRUE(d.downloadFile(server->url("/text/hello/hello.txt"), &r));
    EXPECT_TRUE(d.lastDownloadOk());
    EXPECT_EQ(kivo::test::readFile(dir + "hello.txt"), "hello");
    EXPECT_EQ(r.size, 5u);
    EXPECT_EQ(r.md5, "5d41402abc4b2a76b9719d911017c592");
    EXPECT_EQ(r.path, dir + "hello.txt");
    // `writtenFiles()` records the full path of each file the downloader wrote.
    EXPECT_EQ(d.writtenFiles().count(dir + "hello.txt"), 1u);
}

// A failed download leaves no file: not the empty body of a refusal, not a cut body, not one over
// the memory cap; an older file at the name stays as it was.
TEST_F(DownloadTest, FailedDownloadLeavesNoFile)
{
    // The last case fetches to this name, so the file must survive that failure unchanged.
    std::ofstream(dir + "part.bin") << std::string(1000, 'o');
    struct Case
    {
        const char* path;
        const char* name;
    };
    for (const Case& c :
         {Case{"/status/404/missing.bin", "missing.bin"}, Case{"/short/500/200/cut.bin", "cut.bin"},
          Case{"/cl/5000/big.bin", "big.bin"}, Case{"/short/500/200/part.bin", "part.bin"}}) {
        SCOPED_TRACE(c.path);
        kivo::HttpDownloader d(dir);
        // The 4096-byte cap is what makes /cl/5000 fail.
        d.setMaxBytes(4096);
        EXPECT_FALSE(d.downloadFile(server->url(c.path)));
        EXPECT_FALSE(d.lastDownloadOk());
        EXPECT_TRUE(d.writtenFiles().empty());
    }
    EXPECT_EQ(kivo::test::readFile(dir + "part.bin"), std::string(1000, 'o'));
    // Together with the count below, this shows part.bin is the only entry left in the folder.
    EXPECT_EQ(fs::directory_iterator(dir)->path().filename(), "part.bin");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

// The download check keeps what a failed download left, for support to look at.
TEST_F(DownloadTest, FailedFileKeptWhenAskedHoldsWhatArrived)
{
    kivo::HttpDownloader d(dir);
    d.setKeepFailedFile(true);
    std::ofstream(dir + "part.bin") << std::string(1000, 'o'); // an older, longer file
    kivo::DownloadResult r;
    // Preset so the test can show that a failed download does not write the result.
    r.size = 77;
    EXPECT_FALSE(d.downloadFile(server->url("/short/500/200/part.bin"), &r));
    EXPECT_FALSE(d.lastDownloadOk());
    // The older 1000-byte file is replaced by exactly the 200 bytes that arrived.
    EXPECT_EQ(kivo::test::readFile(dir + "part.bin"), pattern(200));
    EXPECT_EQ(r.size, 77u); // untouched
    // The digest stays empty because the result starts with an empty digest and is not written.
    EXPECT_TRUE(r.md5.empty());

    EXPECT_FALSE(d.downloadFile(server->url("/status/404/missing.bin"), &r));
    EXPECT_TRUE(fs::exists(dir + "missing.bin"));
    // The 404 leaves a kept, empty file, and both kept files are counted in `writtenFiles()`.
    EXPECT_EQ(fs::file_size(dir + "missing.bin"), 0u);
    EXPECT_EQ(d.lastStatus(), 404);
    EXPECT_EQ(d.writtenFiles().size(), 2u);

    // A success after a failure sets the flag again.
    EXPECT_TRUE(d.downloadFile(server->url("/cl/10/ten.bin")));
    EXPECT_TRUE(d.lastDownloadOk());
}

TEST_F(DownloadTest, UrlWithoutFileNameWritesNothing)
{
    kivo::HttpDownloader d(dir);
    // A trailing slash or a last part of ".." gives no file name, so nothing is written.
    EXPECT_FALSE(d.downloadFile(server->url("/cl/10/")));
    EXPECT_FALSE(d.downloadFile(server->url("/cl/10/..")));
    EXPECT_FALSE(d.lastDownloadOk());
    EXPECT_TRUE(d.writtenFiles().empty());
    EXPECT_TRUE(fs::is_empty(dir));
}

// The body goes to disk as it arrives: a file larger than the memory cap of old arrives whole,
// with its digest, while the process grows by far less than the file.
TEST_F(DownloadTest, LargeFileStreamsToDiskWithSmallMemory)
{
    // 300 MiB, far more than the 64 MiB growth allowed below.
    constexpr std::size_t kSize = 300u << 20;
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    // On Linux, `ru_maxrss` is in KiB, so 200 * 1024 means 200 MiB.
    ASSERT_LT(before.ru_maxrss, 200 * 1024) << "the process is too large already to tell";
    kivo::HttpDownloader d(dir);
    kivo::DownloadResult r;
    ASSERT_TRUE(d.downloadFile(server->url("/cl/" + std::to_string(kSize) + "/big.bin?v=1"), &r));
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "KiB of peak resident set added";
    EXPECT_EQ(r.size, kSize);
    EXPECT_EQ(r.path, dir + "big.bin");
    EXPECT_EQ(fs::file_size(dir + "big.bin"), kSize);
    QCryptographicHash md5(QCryptographicHash::Md5);
    // 251 * 4096 is a multiple of 251, so each block starts at byte value 0, and repeating it
    // reproduces `pattern(kSize)` without a seam.
    const std::string block = pattern(251 * 4096);
    // The final pass hashes only the remaining tail of a block.
    for (std::size_t left = kSize; left > 0; left -= std::min(left, block.size()))
        md5.addData(QByteArrayView(block.data(), static_cast<qsizetype>(std::min(left, block.size()))));
    EXPECT_EQ(r.md5, md5.result().toHex().toStdString());
}

// The saved name: no query or fragment, percent-decoded, and nothing that would leave the folder.
TEST(SavedFileName, FromTheUrlsLastPart)
{
    // Names that decode to a separator, a backslash, a NUL or ".." give an empty string; a
    // malformed percent escape is kept literally.
    const std::pair<const char*, const char*> cases[] = {
        {"http://h/a/setup.exe", "setup.exe"},
        {"http://h/a/setup.exe?v=1&x=/y", "setup.exe"},
        {"http://h/a/notes.txt#top", "notes.txt"},
        {"http://h/%E4%B8%AD%E6%96%87.txt", "\xE4\xB8\xAD\xE6\x96\x87.txt"},
        {"http://h/100%25.txt", "100%.txt"},
        {"http://h/odd%zz%4", "odd%zz%4"},
        {"http://h/..%2F..%2Fetc%2Fpasswd", ""},
        {"http://h/a%5Cb.txt", ""},
        {"http://h/a%00b", ""},
        {"http://h/%2E%2E", ""},
        {"http://h/", ""},
        {"http://h/dir/?q=1", ""},
    };
    for (const auto& [url, name] : cases)
        EXPECT_EQ(kivo::savedFileName(url), name) << url;
}

} // namespace
