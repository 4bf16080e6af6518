// The integrity configuration from the maker's configuration server: fetched once when the
// program's localconfig lacks it, kept there, and never taken from a broken download.
#include "diagnose/integrity.h"
#include "support/makerserver.h"
#include "support/manualclock.h"
#include "support/sandbox.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <thread>

using namespace kivo::diag;
namespace fs = std::filesystem;

namespace {

QString q(const std::string& s)
{
    return QString::fromStdString(s);
}

class IntegrityConfigServer : public ::testing::Test
{
protected:
    kivo::test::SandboxMachine machine;
    kivo::test::MakerServer server{machine.path("servers/")};
    std::string root = machine.path("Program Files/Kivo/1.0/");
    std::string localconfig = machine.path("tool/localconfig/");
    std::string download = machine.temp() + "velmor/kivo/";
    const std::string remote = "component/configs/kivodiagnose/";

    void SetUp() override
    {
        ASSERT_TRUE(server.running());
        machine.writeFile("Program Files/Kivo/Launcher.xml",
                          "<LauncherInfo><VersionInfo No=\"1.0\"/></LauncherInfo>");
        machine.writeFile("Program Files/Kivo/1.0/a.txt", "A");
    }
    IntegrityCheck check() const
    {
        IntegrityCheck c;
        IntegrityPlaces p;
        p.readDirs << q(localconfig);
        p.keepDir = q(localconfig);
        p.downloadDir = q(download);
        p.serverHost = q(server.hostPort(kivo::Server::Config));
        c.setPlaces(p);
        return c;
    }
    static std::string config(const QString& name)
    {
        return encodeConfig({{name, "7fc56270e7a70fa81a5935b72eacbe29"}}); // MD5 of "A"
    }
};

} // namespace

TEST_F(IntegrityConfigServer, MissingConfigurationIsFetchedOnceAndKept)
{
    server.writeFile(kivo::Server::Config, remote + "1.0.local", config("a.txt"));
    IntegrityCheck c = check();
    ASSERT_TRUE(c.checkFolder(q(root)));
    EXPECT_TRUE(c.lostFiles().isEmpty());
    EXPECT_TRUE(c.invalidFiles().isEmpty());
    EXPECT_EQ(kivo::test::readFile(localconfig + "1.0.local"), config("a.txt"));
    EXPECT_FALSE(fs::exists(download + "1.0.local")); // the downloaded copy is gone
    EXPECT_EQ(server.requests().size(), 1u);

    // Kept: a newer file on the server is not fetched while the kept one exists.
    server.clearRequests();
    server.writeFile(kivo::Server::Config, remote + "1.0.local", config("b.txt"));
    ASSERT_TRUE(c.checkFolder(q(root)));
    EXPECT_TRUE(c.lostFiles().isEmpty());
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(IntegrityConfigServer, BrokenDownloadsLeaveNothingBehind)
{
    server.writeFile(kivo::Server::Config, remote + "1.0.local", config("a.txt"));
    for (const char* behaviour : {R"({"status": 404})", R"({"cut": 5})", R"({"status": 500})"}) {
        SCOPED_TRACE(behaviour);
        server.setBehaviour(std::string(R"({"config/)") + remote + "1.0.local\": " + behaviour + "}");
        IntegrityCheck c = check();
        EXPECT_FALSE(c.checkFolder(q(root)));
        EXPECT_FALSE(fs::exists(localconfig + "1.0.local"));
        EXPECT_FALSE(fs::exists(download + "1.0.local"));
    }
    // The next check asks the server again, and takes the complete answer.
    server.setBehaviour("");
    IntegrityCheck c = check();
    EXPECT_TRUE(c.checkFolder(q(root)));
    EXPECT_TRUE(fs::exists(localconfig + "1.0.local"));
}

// A server that trickles the configuration holds the check no longer than the task's stop or the
// minute a small file gets on the clock; nothing of the cut download stays.
TEST(IntegrityConfigTrickle, DownloadEndsAtTheStopOrItsDeadline)
{
    kivo::test::SandboxMachine machine;
    // The server would trickle far longer than the test waits.
    kivo::test::MakerServer server{machine.path("servers/"), {"127.0.0.1"}, 600};
    ASSERT_TRUE(server.running());
    machine.writeFile("Program Files/Kivo/Launcher.xml",
                      "<LauncherInfo><VersionInfo No=\"1.0\"/></LauncherInfo>");
    machine.writeFile("Program Files/Kivo/1.0/a.txt", "A");
    const std::string remote = "component/configs/kivodiagnose/";
    server.writeFile(kivo::Server::Config, remote + "1.0.local",
                     encodeConfig({{"a.txt", "7fc56270e7a70fa81a5935b72eacbe29"}}));
    server.setBehaviour(R"({"config/)" + remote + R"(1.0.local": {"trickle_ms": 400}})");
    const std::string localconfig = machine.path("tool/localconfig/");
    const std::string download = machine.temp() + "velmor/kivo/";

    kivo::test::ManualClock clock;
    kivo::test::ScopedClock scoped(clock);
    for (const bool byStop : {true, false}) {
        SCOPED_TRACE(byStop ? "stop" : "deadline");
        server.clearRequests();
        IntegrityCheck c;
        IntegrityPlaces p;
        p.readDirs << q(localconfig);
        p.keepDir = q(localconfig);
        p.downloadDir = q(download);
        p.serverHost = q(server.hostPort(kivo::Server::Config));
        c.setPlaces(p);
        std::atomic<bool> stop{false};
        auto checked = std::async(std::launch::async, [&] {
            return c.checkFolder(q(machine.path("Program Files/Kivo/1.0/")), [&] { return stop.load(); });
        });
        // The body has begun to trickle: then the stop, or the clock a minute on.
        for (int i = 0; i < 2000 && server.requests().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_FALSE(server.requests().empty());
        if (byStop) {
            stop = true;
        } else {
            clock.advance(IntegrityCheck::kConfigDeadlineMs);
        }
        ASSERT_EQ(checked.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        EXPECT_FALSE(checked.get());
        EXPECT_FALSE(fs::exists(localconfig + "1.0.local"));
        EXPECT_FALSE(fs::exists(download + "1.0.local"));
    }
}
