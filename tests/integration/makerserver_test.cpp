/*
 * Tests for the test HTTP server helper. Each test starts a MakerServer over a sandbox folder and
 * places files under a role's subfolder with writeFile. It can steer per-path replies with a JSON
 * string given to setBehaviour. It then fetches with the product's own HTTP clients and checks
 * bodies, headers, errors and the server's request log. exportEnvironment must run before
 * kivo::serverUrl or serverHost are used, since only then do they point at this server; tests that
 * build URLs with server.url skip it.
 */
#include "platform/net/http.h"
#include "platform/net/httpdownload.h"
#include "platform/net/servers.h"
#include "support/makerserver.h"
#include "support/sandbox.h"
#include "support/simclient.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

using kivo::Server;
using kivo::test::MakerServer;

using namespace kivo;

namespace {

// Builds n bytes where byte i is i % 251, so the sequence repeats every 251 bytes; byte 300, for
// example, is 49. Any prefix equals pattern of its own length, which lets truncated downloads be
// checked against pattern(received).
std::string pattern(std::size_t n)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(i % 251);
    return s;
}

// Matches whole lines exactly, so a log line carrying a suffix such as " cut" does not match the
// same line without it.
bool contains(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class MakerServerTest : public ::testing::Test
{
protected:
    // Supplies the server's root folder through path(); gtest builds a new fixture object for each
    // test, so each test gets its own.
    kivo::test::SandboxMachine machine;
};

TEST_F(MakerServerTest, ServesEveryRoleThroughTheVariables)
{
    MakerServer server(machine.path("servers"));
    ASSERT_TRUE(server.running());
    server.exportEnvironment();
    // Every role gets a file whose body names the role, so a role that served another role's
    // folder would return the wrong text.
    const Server all[] = {Server::Config,   Server::IpLookup,   Server::Template,      Server::Web,
                          Server::HomePage, Server::IeDownload, Server::FlashDownload, Server::Package};
    for (Server s : all) {
        // The host the product derives from the exported environment must equal the one the server
        // reports for that role.
        EXPECT_EQ(kivo::serverHost(s), server.hostPort(s)) << MakerServer::roleName(s);
        const std::string body = std::string("file of ") + MakerServer::roleName(s);
        server.writeFile(s, "dir/file.txt", body);
        CSyncHttpSock sock;
        CMemBuffer buffer;
        EXPECT_TRUE(sock.downloadToMem(kivo::serverUrl(s, "/dir/file.txt").c_str(), &buffer))
            << MakerServer::roleName(s);
        EXPECT_EQ(buffer.str(), body);
    }
    // The same port answers on every address, so download hosts can stand in for each other.
    for (const std::string& address : server.addresses()) {
        CSyncHttpSock sock;
        CMemBuffer buffer;
        // server.url with an address builds the Web URL on that address, and the log line records
        // which address took the request.
        EXPECT_TRUE(sock.downloadToMem(server.url(Server::Web, "/dir/file.txt", address).c_str(), &buffer))
            << address;
        EXPECT_EQ(buffer.str(), "file of web");
        EXPECT_TRUE(contains(server.requests(), address + " web GET /dir/file.txt 200")) << address;
    }
}

// One row of the misbehaviour table: what downloadToMem returns, the bytes that reached the
// buffer, the Content-Length the socket saw (0 when none was sent or no reply body came), and
// lastError, which holds the HTTP status for the error replies listed and 0 otherwise.
struct Case
{
    const char* name;
    const char* path;
    bool ok;
    std::size_t received;
    int contentLength;
    unsigned lastError;
};

TEST_F(MakerServerTest, MisbehavesPerPathAsTold)
{
    MakerServer server(machine.path("servers"), {"127.0.0.1", "127.0.0.2", "127.0.0.3"}, 20);
    ASSERT_TRUE(server.running());
    server.exportEnvironment();
    const std::string body = pattern(1000);
    for (const char* name : {"plain.bin", "gone.bin", "nolength.bin", "cut.bin", "stall-head.bin",
                             "silent.bin", "stall-body.bin", "slow.bin", "lists/a.xml", "lists/b.xml"})
        server.writeFile(Server::Template, name, body);
    // Keys are role/path, optionally led by an address that limits the rule to that address. A
    // trailing * matches a prefix, and when two patterns match the longer one wins, as lists/b.xml
    // getting 500 rather than 503 shows. No file is written for generated: its size rule alone
    // yields a 70-byte body.
    server.setBehaviour(R"({
        "template/gone.bin": {"status": 404},
        "template/nolength.bin": {"no_length": true},
        "template/cut.bin": {"cut": 300},
        "template/stall-head.bin": {"stall": "headers"},
        "template/silent.bin": {"stall": "silent"},
        "template/stall-body.bin": {"stall": "body", "bytes": 1},
        "template/slow.bin": {"trickle_ms": 1, "size": 20},
        "template/lists/*": {"status": 503},
        "template/lists/b*": {"status": 500},
        "template/generated": {"size": 70},
        "127.0.0.2/template/plain.bin": {"status": 502}
    })");
    // cut.bin announces a Content-Length of 1000 but delivers 300 bytes, so the download fails
    // with lastError 0. nolength.bin delivers all 1000 bytes yet still fails because no length was
    // announced. The last row asks for a file above the role folder and must get 404.
    const Case cases[] = {
        {"normal", "/plain.bin", true, 1000, 1000, 0},
        {"missing file", "/absent.bin", false, 0, 0, 404},
        {"status", "/gone.bin", false, 0, 0, 404},
        {"no Content-Length", "/nolength.bin", false, 1000, 0, 0},
        {"cut short", "/cut.bin", false, 300, 1000, 0},
        {"trickle", "/slow.bin", true, 20, 20, 0},
        {"prefix", "/lists/a.xml", false, 0, 0, 503},
        {"longest prefix", "/lists/b.xml", false, 0, 0, 500},
        {"generated body", "/generated", true, 70, 70, 0},
        {"outside the role", "/../_behaviour.json", false, 0, 0, 404},
    };
    for (const Case& c : cases) {
        CSyncHttpSock sock;
        CMemBuffer buffer;
        EXPECT_EQ(sock.downloadToMem(kivo::serverUrl(Server::Template, c.path).c_str(), &buffer), c.ok)
            << c.name;
        EXPECT_EQ(buffer.size(), c.received) << c.name;
        EXPECT_EQ(sock.contentLength(), c.contentLength) << c.name;
        EXPECT_EQ(sock.lastError(), c.lastError) << c.name;
        // Content is compared only for rows that brought data without an HTTP error, the cut and
        // no-length rows included; their bytes must be the start of the pattern, such as the first
        // 300 for cut.bin.
        if (c.received > 0 && c.lastError == 0) {
            EXPECT_EQ(buffer.str(), pattern(c.received)) << c.name;
        }
    }

    // An address of its own may misbehave while the others answer.
    CSyncHttpSock other;
    CMemBuffer otherBuffer;
    EXPECT_FALSE(
        other.downloadToMem(server.url(Server::Template, "/plain.bin", "127.0.0.2").c_str(), &otherBuffer));
    EXPECT_EQ(other.lastError(), 502u);

    // Stalls: the client gives up by its own no-data time-out.
    HttpTimeouts quick;
    // One second without data makes the client give up, so all three stall paths end quickly.
    quick.stallSeconds = 1;
    for (const char* path : {"/stall-head.bin", "/silent.bin", "/stall-body.bin"}) {
        CSyncHttpSock sock;
        sock.setTimeouts(quick);
        CMemBuffer buffer;
        EXPECT_FALSE(sock.downloadToMem(kivo::serverUrl(Server::Template, path).c_str(), &buffer)) << path;
        // Only stall-body sends its single byte before stopping; the headers and silent stalls
        // deliver nothing.
        EXPECT_EQ(buffer.size(), std::string(path) == "/stall-body.bin" ? 1u : 0u) << path;
    }

    const auto log = server.requests();
    EXPECT_TRUE(contains(log, "127.0.0.1 template GET /plain.bin 200"));
    // A cut reply is logged with its 200 status followed by a cut marker.
    EXPECT_TRUE(contains(log, "127.0.0.1 template GET /cut.bin 200 cut"));
    EXPECT_TRUE(contains(log, "127.0.0.2 template GET /plain.bin 502"));
    server.clearRequests();
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(MakerServerTest, FileDownloadKeepsWhatACutBodyBrought)
{
    MakerServer server(machine.path("servers"));
    ASSERT_TRUE(server.running());
    server.writeFile(Server::Web, "tail-lights.xml", pattern(500));
    server.writeFile(Server::Web, "minicard-lights.xml", pattern(500));
    // Only the minicard file is cut, to 123 of its 500 bytes; the other file on the same role is
    // served in full.
    server.setBehaviour(R"({"web/minicard-lights.xml": {"cut": 123}})");
    const std::string target = machine.temp() + "velmor/kivo/";
    std::filesystem::create_directories(target);
    // Files land in target under the last segment of the URL path, which is where the final check
    // reads the kept file.
    kivo::HttpDownloader downloader(target);
    downloader.setKeepFailedFile(true); // as the download check keeps a failed item's file

    kivo::DownloadResult result;
    EXPECT_TRUE(downloader.downloadFile(server.url(Server::Web, "/tail-lights.xml"), &result));
    EXPECT_EQ(result.size, 500u);
    EXPECT_EQ(kivo::test::readFile(result.path), pattern(500));

    // The failed download still leaves the 123 bytes that arrived, because keepFailedFile was set.
    EXPECT_FALSE(downloader.downloadFile(server.url(Server::Web, "/minicard-lights.xml")));
    EXPECT_EQ(kivo::test::readFile(downloader.targetDir() + "minicard-lights.xml"), pattern(123));
}

TEST_F(MakerServerTest, StopsAndRestoresTheEnvironment)
{
    // One variable is given a value beforehand and one is removed, so the test checks that both a
    // previous value and an absence are restored.
    setenv("KIVO_WEB_SERVER", "before.kivo.example", 1);
    unsetenv("KIVO_CONFIG_SERVER");
    int pid = 0;
    std::string url;
    {
        MakerServer server(machine.path("servers"));
        ASSERT_TRUE(server.running());
        // Exporting with an address points the roles at that address instead of the default one.
        server.exportEnvironment("127.0.0.3");
        EXPECT_EQ(kivo::serverHost(Server::Web), server.hostPort(Server::Web, "127.0.0.3"));
        pid = server.pid();
        url = server.url(Server::Config, "/x");
        // Signal 0 only checks that the process exists and can be signalled.
        EXPECT_EQ(::kill(pid, 0), 0);
    }
    // Reaped: the pid names no process any more.
    EXPECT_EQ(::kill(pid, 0), -1);
    // A zombie would still accept signal 0, so ESRCH shows the process was collected and not just
    // killed.
    EXPECT_EQ(errno, ESRCH);
    CSyncHttpSock sock;
    CMemBuffer buffer;
    // The URL built while the server ran must now fail.
    EXPECT_FALSE(sock.downloadToMem(url.c_str(), &buffer));
    EXPECT_STREQ(std::getenv("KIVO_WEB_SERVER"), "before.kivo.example");
    EXPECT_EQ(std::getenv("KIVO_CONFIG_SERVER"), nullptr);
    // Clears the value set at the start so later tests in this process do not inherit it.
    unsetenv("KIVO_WEB_SERVER");
}

TEST_F(MakerServerTest, DemoMachineServesTheAddressLookupPage)
{
    // build-machine must create one folder per role under servers, and the server started next
    // serves them.
    ASSERT_EQ(kivo::test::runSim({"build-machine", machine.root()}), 0);
    for (Server s : {Server::Config, Server::IpLookup, Server::Template, Server::Web, Server::HomePage,
                     Server::IeDownload, Server::FlashDownload, Server::Package})
        EXPECT_TRUE(std::filesystem::is_directory(machine.path("servers/") + MakerServer::roleName(s)));
    MakerServer server(machine.path("servers"));
    ASSERT_TRUE(server.running());
    server.exportEnvironment();
    const std::string target = machine.temp() + "velmor/kivo/";
    std::filesystem::create_directories(target);
    kivo::HttpDownloader downloader(target);
    ASSERT_TRUE(downloader.downloadFile(kivo::serverUrl(Server::IpLookup, "/ic.asp")));

    // The lookup reads six lines and keeps what stands between the centre tags.
    std::ifstream in(target + "ic.asp");
    std::string joined;
    std::string line;
    for (int i = 0; i < 6 && std::getline(in, line); ++i)
        joined += line;
    const std::size_t open = joined.find("<center>");
    ASSERT_NE(open, std::string::npos);
    const std::size_t close = joined.find("</center>", open);
    ASSERT_NE(close, std::string::npos);
    // 8 is the length of <center>. For joined "a<center>X</center>", open is 1 and close is 10, so
    // substr(9, 1) yields X.
    EXPECT_EQ(joined.substr(open + 8, close - open - 8),
              "Your IP address: [127.0.0.1] From: Loopback, Kivo test network");
}

} // namespace
