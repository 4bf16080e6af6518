/*
 * Tests the ICMP echo pinger in each way it can work: datagram and raw sockets against loopback,
 * and an external ping program that each test replaces with a shell script which logs its
 * arguments. The PingHosts tests then drive pingHosts and formatPingReport over names and
 * addresses, including an unresolvable name, a silent address and a stop callback. Those tests
 * need the private network from reexecInPrivateNetwork and skip when it is absent.
 */
#include "diagnose/connectivity.h"
#include "platform/os/icmp.h"
#include "support/netns.h"
#include "support/sandbox.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

using kivo::icmp::Pinger;
using kivo::icmp::Way;

namespace {

// Computed during static initialisation, before any test runs; the PingHosts tests skip when it is
// false.
const bool g_private = kivo::test::reexecInPrivateNetwork();

class SocketWays : public ::testing::TestWithParam<Way>
{
};

TEST_P(SocketWays, LoopbackAnswers)
{
    Pinger pinger(GetParam());
    // Way::None means the requested kind of socket could not be opened; note() carries the reason,
    // so the test skips instead of failing.
    if (pinger.way() == Way::None)
        GTEST_SKIP() << "this machine refuses the " << kivo::icmp::wayName(GetParam()) << ": "
                     << pinger.note();
    EXPECT_EQ(pinger.way(), GetParam());
    for (const char* address : {"127.0.0.1", "127.0.0.3", "127.0.0.1"})
        EXPECT_TRUE(pinger.echo(address, 1000)) << address;
    // A string that does not parse as an address gives false, with no exception.
    EXPECT_FALSE(pinger.echo("not an address", 1000));
}

// The name generator gives readable case names such as Ways/SocketWays.LoopbackAnswers/Raw.
INSTANTIATE_TEST_SUITE_P(Ways, SocketWays, ::testing::Values(Way::Datagram, Way::Raw),
                         [](const auto& info) { return info.param == Way::Datagram ? "Datagram" : "Raw"; });

class PingProgram : public ::testing::Test
{
protected:
    // Each test installs its own script, so the override is undone after every test.
    void TearDown() override { kivo::icmp::setPingProgram({}); }

    // A stand-in for ping: records its arguments, answers for 127.x addresses only.
    std::string standIn(const std::string& body)
    {
        const std::string path = dir + "ping";
        // Before the body runs, the script appends all its arguments as one line to the args file,
        // which lets a test check exactly how the program was called.
        std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << dir << "args'\n" << body;
        // Without the execute bit the script could not be started as a program.
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }

    std::string dir = kivo::test::makeScratchDir("ping");
};

TEST_F(PingProgram, RunsWithAnArgumentListAndReadsTheAnswer)
{
    // The empty loop leaves $a at the last argument, the address; only 127.* addresses print a
    // reply line and exit 0.
    kivo::icmp::setPingProgram(
        standIn("for a; do :; done\n"
                "case \"$a\" in 127.*) echo \"20 bytes from $a: icmp_seq=1 ttl=64\"; exit 0;; esac\n"
                "exit 1\n"));
    Pinger pinger(Way::Program);
    ASSERT_EQ(pinger.way(), Way::Program) << pinger.note();
    EXPECT_TRUE(pinger.echo("127.0.0.2", 1000));
    EXPECT_FALSE(pinger.echo("10.1.2.3", 1000));
    // One line per echo: the 1000 ms time-out becomes -W 1, and the address comes last as its own
    // argument.
    EXPECT_EQ(kivo::test::readFile(dir + "args"),
              "-n -c 1 -W 1 -s 12 127.0.0.2\n-n -c 1 -W 1 -s 12 10.1.2.3\n");
}

TEST_F(PingProgram, SuccessWithoutAReplyLineIsNoAnswer)
{
    // Exit status 0 alone is not taken as an answer; a reply line is required.
    kivo::icmp::setPingProgram(standIn("exit 0\n"));
    Pinger pinger(Way::Program);
    EXPECT_FALSE(pinger.echo("127.0.0.1", 1000));
}

TEST_F(PingProgram, MissingProgramLeavesNoWay)
{
    kivo::icmp::setPingProgram(dir + "no-such-ping");
    Pinger pinger(Way::Program);
    EXPECT_EQ(pinger.way(), Way::None);
    EXPECT_NE(pinger.note().find("no-such-ping"), std::string::npos) << pinger.note();
    EXPECT_FALSE(pinger.echo("127.0.0.1", 1000));
}

TEST(PingHosts, LoopbackHostsAnswerAndUnknownNamesDoNot)
{
    if (!g_private)
        GTEST_SKIP() << "an unknown name would be asked of the machine's name server";
    Pinger pinger;
    ASSERT_NE(pinger.way(), Way::None) << pinger.note();
    int failures = 0;
    kivo::diag::PingOptions options;
    options.logFailure = [&failures](const char* text) {
        // The failure text is logged for each unanswered attempt at the unresolvable name.
        EXPECT_STREQ(text, "域名解析失败");
        ++failures;
    };
    const QStringList hosts{"localhost", "127.0.0.2", "nowhere.kivo.example"};
    const auto results = kivo::diag::pingHosts(hosts, pinger, options);
    EXPECT_EQ(results.addresses, QStringList({"127.0.0.1", "127.0.0.2", "Wrong Domain Name"}));
    EXPECT_EQ(results.counts, QList<int>({4, 4, 0}));
    // Four attempts per host: the two loopback hosts score 4 each, and the unknown name logs 4
    // failures and scores 0.
    EXPECT_EQ(failures, 4);
    // The report's last line pads the address and ends with a tab and answered/asked, here 0/4.
    EXPECT_TRUE(kivo::diag::formatPingReport(hosts, results).endsWith("IP:Wrong Domain Name     \t0/4"));
}

TEST(PingHosts, SilentHostCostsItsTimeOutsAndAnswersNothing)
{
    if (!g_private)
        GTEST_SKIP() << "the silent address exists in the private network only";
    Pinger pinger;
    const auto results = kivo::diag::pingHosts({kivo::test::kSilentAddress}, pinger);
    EXPECT_EQ(results.addresses, QStringList({kivo::test::kSilentAddress}));
    EXPECT_EQ(results.counts, QList<int>({0}));
}

TEST(PingHosts, StopEndsTheWaitAndTheRun)
{
    if (!g_private)
        GTEST_SKIP() << "the silent address exists in the private network only";
    Pinger pinger;
    std::atomic<int> asked{0};
    // Far past the test's own time limit, so only the stop can end the wait.
    EXPECT_FALSE(pinger.echo(kivo::test::kSilentAddress, 1000 * 1000, [&asked] { return ++asked > 3; }));
    EXPECT_GT(asked.load(), 3);

    kivo::diag::PingOptions options;
    options.stop = [] { return true; };
    // A stop that is already set yields no results at all, not zero counts.
    EXPECT_TRUE(kivo::diag::pingHosts({"127.0.0.1", "127.0.0.2"}, pinger, options).counts.isEmpty());
}

} // namespace
