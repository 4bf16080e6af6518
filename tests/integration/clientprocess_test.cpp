// Processes and windows of running simulated clients: snapshot, lookups, probes, CPU load, closing.
#include "support/simclient.h"

#include "core/windowendpoint.h"
#include "platform/base/text.h"
#include "platform/client/kivoclient.h"
#include "platform/os/environment.h"
#include "platform/os/process.h"
#include "platform/os/windowstation.h"

#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <thread>

using namespace kivo;
using kivo::test::SimClient;
using kivo::test::SimMachine;
using kivo::test::waitFor;

namespace {

// Keeps the snapshot entries whose exeName equals name exactly, so case matters; a failed snapshot
// yields an empty list, and the waitFor callers just poll again.
std::vector<proc::ProcessEntry> named(const std::string& name)
{
    std::vector<proc::ProcessEntry> out;
    auto snapshot = proc::processSnapshot();
    if (snapshot) {
        for (const auto& p : *snapshot) {
            if (p.exeName == name)
                out.push_back(p);
        }
    }
    return out;
}

// How much of one processor a busy thread of this process gets right now (1.0 = a whole one).
double availableShareOfOneProcessor()
{
    // std::clock counts processor time and the steady clock counts wall time over the same 300 ms
    // spin, so the ratio is the share one busy thread got: 150 ms of processor time in 300 ms
    // returns 0.5.
    const std::clock_t cpu0 = std::clock();
    const auto wall0 = std::chrono::steady_clock::now();
    // volatile keeps the spin's increments from being optimised away, so the loop really uses the
    // processor it measures.
    volatile unsigned long x = 0;
    while (std::chrono::steady_clock::now() - wall0 < std::chrono::milliseconds(300))
        x = x + 1;
    const double cpu = static_cast<double>(std::clock() - cpu0) / CLOCKS_PER_SEC;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    return cpu / wall;
}

} // namespace

// Client a has two browsers and one external child, b has one browser and none, so the totals to
// wait for are 2, 3 and 1.
TEST(ClientProcess, SnapshotListsClientsAndTheirChildrenWithParents)
{
    SimMachine machine;
    SimClient a(machine, 1001, 2, 1);
    SimClient b(machine, 2002, 1, 0);
    ASSERT_TRUE(waitFor([] {
        return named("Kivo.exe").size() == 2 && named("kivobrowser.exe").size() == 3 &&
               named("kivoexternal.exe").size() == 1;
    }));

    // Counting browsers per parent id shows each child is tied to the client that started it, not
    // just that three exist.
    std::map<int, int> browsersPerParent;
    for (const auto& p : named("kivobrowser.exe"))
        ++browsersPerParent[p.parentPid];
    EXPECT_EQ(browsersPerParent[a.pid()], 2);
    EXPECT_EQ(browsersPerParent[b.pid()], 1);
    EXPECT_EQ(named("kivoexternal.exe").at(0).parentPid, a.pid());
    // The simulated clients are started by this test process, so it is their parent.
    for (const auto& p : named("Kivo.exe"))
        EXPECT_EQ(p.parentPid, os::currentProcessId());

    EXPECT_TRUE(client::isClientRunning());
    // With two clients of the same name, either id may be returned; the test does not pin which.
    int found = proc::findProcessIdByName("Kivo.exe");
    EXPECT_TRUE(found == a.pid() || found == b.pid());
    EXPECT_EQ(proc::findProcessIdByName("kivo.exe"), 0); // exact case here
    EXPECT_TRUE(proc::isProcessAlive(static_cast<unsigned>(a.pid())));
}

TEST(ClientProcess, OtherMachinesProcessesAreNotListed)
{
    SimMachine machine;
    SimClient client(machine, 1001, 1, 0);
    // Waiting for the child first means the empty results inside the block cannot be put down to
    // the client still starting.
    ASSERT_TRUE(waitFor([] { return named("kivobrowser.exe").size() == 1; }));
    {
        test::SandboxMachine other; // switches KIVO_MACHINE_ROOT for this block
        EXPECT_TRUE(named("Kivo.exe").empty());
        EXPECT_FALSE(client::isClientRunning());
        EXPECT_FALSE(proc::isProcessAlive(static_cast<unsigned>(client.pid())));
        EXPECT_EQ(proc::findProcessWindow(client.pid(), test::kClientClass), 0u);
        // Nor can they be opened or killed from here.
        EXPECT_FALSE(proc::ProcessHandle::open(client.pid()).has_value());
        EXPECT_FALSE(proc::terminateProcess(client.pid(), 0));
        EXPECT_FALSE(proc::terminateProcess(os::currentProcessId(), 0));
    }
    // Once the block ends, the first sandbox applies again and the same client is visible and
    // alive.
    EXPECT_TRUE(proc::isProcessAlive(static_cast<unsigned>(client.pid())));
    EXPECT_EQ(named("Kivo.exe").size(), 1u);
}

TEST(ClientProcess, DeadAndInvalidIdsAreNotAlive)
{
    SimMachine machine;
    EXPECT_FALSE(proc::isProcessAlive(0));
    // The all-ones id is the largest unsigned value and belongs to no process.
    EXPECT_FALSE(proc::isProcessAlive(0xFFFFFFFFu));
    EXPECT_FALSE(client::isClientRunning());
    EXPECT_FALSE(proc::terminateProcess(0, 0));
    EXPECT_FALSE(proc::terminateProcess(-1, 0));

    SimClient client(machine, 1001, 0, 0);
    ASSERT_NE(client.waitForWindow(), 0u);
    const int pid = client.pid();
    // terminateProcess reports success for a live client that this machine started.
    EXPECT_TRUE(proc::terminateProcess(pid, 0));
    EXPECT_EQ(client.handle().wait(5000), proc::WaitResult::Exited);
    EXPECT_FALSE(proc::isProcessAlive(static_cast<unsigned>(pid)));
    EXPECT_FALSE(proc::ProcessHandle::open(pid).has_value());
    // A process that can no longer be opened reads as the all-ones value, the same one a null
    // handle gives.
    EXPECT_EQ(proc::processCpuUsage(pid), 0xFFFFFFFFu);
}

TEST(ClientProcess, FindProcessWindowMatchesPidAndExactClass)
{
    SimMachine machine;
    SimClient a(machine, 1001, 0, 0);
    SimClient b(machine, 2002, 0, 0);
    ws::WindowHandle wa = a.waitForWindow();
    ws::WindowHandle wb = b.waitForWindow();
    ASSERT_NE(wa, 0u);
    ASSERT_NE(wb, 0u);
    EXPECT_NE(wa, wb);
    EXPECT_EQ(ws::windowProcessId(wa), a.pid());
    // Classes are compared exactly: a class string other than test::kClientClass finds nothing,
    // even for the right pid.
    EXPECT_EQ(
        proc::findProcessWindow(a.pid(), "velmor speak main frame | 4D1BB563-E5FC-4771-AD17-6442A4147044"),
        0u);
    EXPECT_EQ(proc::findProcessWindow(a.pid(), "OTHER CLASS"), 0u);
    // The right class with the wrong pid also finds nothing, since this process owns no client
    // window.
    EXPECT_EQ(proc::findProcessWindow(os::currentProcessId(), test::kClientClass), 0u);
}

TEST(ClientProcess, NullProbeAnswersWhileRunningAndTimesOutWhileHung)
{
    SimMachine machine;
    SimClient client(machine, 1001, 0, 0);
    ws::WindowHandle w = client.waitForWindow();
    ASSERT_NE(w, 0u);

    std::int64_t result = -1;
    // WM_NULL does nothing, so a nonzero return within 5 s only shows that the window's thread is
    // handling messages; the reply value is 0.
    EXPECT_NE(ws::sendMessageTimeout(w, ws::WM_NULL, 0, 0, 5000, &result), 0u);
    EXPECT_EQ(result, 0);

    ASSERT_TRUE(client.control("hang"));
    // While hung, each 300 ms probe gets no answer and returns 0.
    EXPECT_EQ(ws::sendMessageTimeout(w, ws::WM_NULL, 0, 0, 300), 0u);
    EXPECT_EQ(ws::sendMessageTimeout(w, ws::WM_NULL, 0, 0, 300), 0u);
    // A hung window is still a window of a live process.
    EXPECT_EQ(proc::findProcessWindow(client.pid(), test::kClientClass), w);

    ASSERT_TRUE(client.control("resume"));
    // After resume the same window answers again, so the hang held up no lasting state.
    EXPECT_NE(ws::sendMessageTimeout(w, ws::WM_NULL, 0, 0, 5000), 0u);
}

TEST(ClientProcess, UserInfoRequestIsAnsweredWithCopyData)
{
    SimMachine machine;
    SimClient client(machine, 4242, 0, 0);
    ws::WindowHandle w = client.waitForWindow();
    ASSERT_NE(w, 0u);

    WindowEndpoint tool("KivoDiagnoseTest");
    ASSERT_TRUE(tool.isValid());
    QSignalSpy spy(&tool, &WindowEndpoint::copyDataReceived);
    // The tool's window handle goes in the first message parameter, and the answer comes back as
    // copy data on that endpoint.
    ASSERT_TRUE(ws::postMessage(w, ws::registerWindowMessage("KIVO_RUN_GET_USER_INFO"), tool.handle(), 0));
    ASSERT_TRUE(spy.wait(10000));
    ASSERT_EQ(spy.count(), 1);

    const auto args = spy.takeFirst();
    // Argument 0 of the signal is the sending window, argument 2 the payload and argument 3 a
    // value that must equal the client's pid.
    const quint32 sender = args.at(0).value<quint32>();
    EXPECT_EQ(sender, w);
    EXPECT_EQ(ws::windowProcessId(sender), client.pid());
    EXPECT_EQ(args.at(3).toInt(), client.pid());
    const QByteArray bytes = args.at(2).toByteArray();
    // The payload is UTF-16, two bytes per code unit, so an odd size is malformed; 8 bytes give 4
    // characters.
    ASSERT_EQ(bytes.size() % 2, 0);
    const QString text =
        QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
    std::map<std::string, std::string> values;
    ASSERT_TRUE(text::parseKeyValueLines(text.toStdString(), values));
    EXPECT_EQ(values["KIVOID"], "4242");
    EXPECT_GE(values.size(), 2u); // KIVOID and at least one more key; the final record is not kept
    EXPECT_EQ(values.count("END"), 0u);
}

TEST(ClientProcess, CpuUsageReadsBusyAndIdleClients)
{
    SimMachine machine;
    SimClient client(machine, 1001, 1, 0);
    ASSERT_NE(client.waitForWindow(), 0u);
    // A null handle cannot be read and gives the all-ones value.
    EXPECT_EQ(proc::processCpuUsage(static_cast<const proc::ProcessHandle*>(nullptr)), 0xFFFFFFFFu);

    auto handle = proc::ProcessHandle::open(client.pid());
    ASSERT_TRUE(handle.has_value());
    // A freshly started, idle client stays under 20.
    EXPECT_LT(proc::processCpuUsage(&*handle), 20u);

    // Four busy threads: even on a loaded two-core machine they get well over half a processor;
    // the larger of a few samples is taken for the same reason.
    ASSERT_TRUE(client.control("burn", "4"));
    unsigned busy = 0;
    // Up to five samples, stopping at the first one above 50, since a single sample can land in a
    // moment when the burners are not scheduled.
    for (int i = 0; i < 5 && busy <= 50; ++i)
        busy = std::max(busy, proc::processCpuUsage(&*handle));
    // The test is skipped only when both the client read low and this process itself could not get
    // 0.6 of a processor, so a low reading on an idle machine still fails.
    if (busy <= 50u && availableShareOfOneProcessor() < 0.6)
        GTEST_SKIP() << "the machine is too loaded to give a busy process half a processor (read " << busy
                     << ")";
    EXPECT_GT(busy, 50u);
    // The upper bound allows 100 per processor plus 50 of slack: on 4 processors, 450.
    EXPECT_LE(busy, 100u * std::max(1u, std::thread::hardware_concurrency()) + 50u);

    ASSERT_TRUE(client.control("idle"));
    unsigned idle = 100;
    // Mirrors the busy loop: the lowest of up to five samples, stopping at the first one under 20.
    for (int i = 0; i < 5 && idle >= 20; ++i)
        idle = std::min(idle, proc::processCpuUsage(&*handle));
    EXPECT_LT(idle, 20u);
}

TEST(ClientProcess, CloseMessageEndsTheClientAndItsChildren)
{
    SimMachine machine;
    SimClient client(machine, 1001, 2, 1);
    ws::WindowHandle w = client.waitForWindow();
    ASSERT_NE(w, 0u);
    ASSERT_TRUE(waitFor([] { return named("kivobrowser.exe").size() == 2; }));

    ASSERT_TRUE(ws::postMessage(w, 0x8259, 0, 0));
    // The client must exit first; its browsers and external child are then waited for, since they
    // end after it.
    EXPECT_EQ(client.handle().wait(10000), proc::WaitResult::Exited);
    EXPECT_TRUE(
        waitFor([] { return named("kivobrowser.exe").empty() && named("kivoexternal.exe").empty(); }));
    EXPECT_TRUE(waitFor([&] { return proc::findProcessWindow(client.pid(), test::kClientClass) == 0; }));
    EXPECT_FALSE(client::isClientRunning());
}

TEST(ClientProcess, KilledClientTakesItsBrowsersAndLeavesNoWindow)
{
    SimMachine machine;
    SimClient client(machine, 1001, 2, 0);
    ASSERT_NE(client.waitForWindow(), 0u);
    ASSERT_TRUE(waitFor([] { return named("kivobrowser.exe").size() == 2; }));
    // Ends the client outright, with no close message, so nothing of its own shutdown runs.
    ASSERT_TRUE(client.handle().terminate(0));
    EXPECT_EQ(client.handle().wait(5000), proc::WaitResult::Exited);
    EXPECT_TRUE(waitFor([] { return named("kivobrowser.exe").empty(); }));
    // The dead client's window record is stale: not listed, and cleaned from the station.
    EXPECT_TRUE(ws::enumWindows().empty());
    // The station keeps window records as files under run/windows in the sandbox, and the dead
    // client's record must be removed there too.
    EXPECT_TRUE(std::filesystem::is_empty(machine.sandbox.root() + "run/windows"));
}

TEST(ClientProcess, LauncherUpdateIsWaitedForByName)
{
    SimMachine machine;
    ::setenv("KIVO_SIM_LAUNCHER_MS", "1500", 1);
    const std::string launcher = machine.sandbox.root() + "Program Files/Kivo/kivolauncher.exe";
    const std::string dll = machine.installDir + "kivoversion.dll";
    // Removing the library first means its presence afterwards shows the launcher ran its update
    // to the end.
    std::filesystem::remove(dll);

    auto started = proc::startProcess(launcher, {"kivolauncher.exe", "-forcevelmorspeak"});
    ::unsetenv("KIVO_SIM_LAUNCHER_MS");
    ASSERT_TRUE(started.has_value());
    // Waits by name for the launcher process to exit, then the library is checked.
    EXPECT_TRUE(proc::waitForProcessExit("kivolauncher.exe", *started));
    EXPECT_TRUE(std::filesystem::is_regular_file(dll));
    EXPECT_EQ(proc::findProcessIdByName("kivolauncher.exe"), 0);

    // Nothing left to wait for by name: the second wait fails.
    auto again = proc::startProcess("/bin/true", {"true"});
    ASSERT_TRUE(again.has_value());
    EXPECT_FALSE(proc::waitForProcessExit("kivolauncher.exe", *again));
}

TEST(ClientProcess, WaitWithTimeOutAndTerminate)
{
    SimMachine machine;
    SimClient client(machine, 1001, 0, 0);
    ASSERT_NE(client.waitForWindow(), 0u);
    auto h = proc::ProcessHandle::open(client.pid());
    ASSERT_TRUE(h.has_value());
    // wait(0) only polls, and a running client reports TimedOut at once.
    EXPECT_EQ(h->wait(0), proc::WaitResult::TimedOut);
    EXPECT_EQ(h->wait(100), proc::WaitResult::TimedOut);
    EXPECT_TRUE(h->terminate(0));
    EXPECT_EQ(h->wait(5000), proc::WaitResult::Exited);
    // The client's own handle sees the same exit as the separately opened one.
    EXPECT_EQ(client.handle().wait(5000), proc::WaitResult::Exited);
    // The code expected is 137 (128 + 9), not the 0 passed to terminate.
    EXPECT_EQ(client.handle().exitCode(), 128 + 9);
}
