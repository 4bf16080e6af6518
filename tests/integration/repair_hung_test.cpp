// The hung repair and the closing of clients against simulated clients on sandbox machines.
#include "support/simclient.h"

#include "object.h"
#include "platform/os/process.h"
#include "repair/closeclient.h"
#include "repair/hungrepair.h"
#include "support/manualclock.h"
#include "support/scopedenv.h"

#include <QSignalSpy>
#include <filesystem>
#include <gtest/gtest.h>
#include <numeric>

namespace fs = std::filesystem;
using namespace kivo;
using kivo::test::SimClient;
using kivo::test::SimMachine;
using kivo::test::waitFor;

namespace {

// Collects the snapshot's entries whose executable name matches exactly, capitals included; a
// failed snapshot gives an empty list, the same as no match.
std::vector<proc::ProcessEntry> named(const std::string& name)
{
    std::vector<proc::ProcessEntry> out;
    if (auto snapshot = proc::processSnapshot()) {
        for (const auto& p : *snapshot)
            if (p.exeName == name)
                out.push_back(p);
    }
    return out;
}

// Counts kivobrowser.exe entries whose parent is the given pid; each comparison adds one when
// true, so 2 means two browsers under that parent.
int browsersOf(int parent)
{
    int n = 0;
    for (const auto& p : named("kivobrowser.exe"))
        n += p.parentPid == parent;
    return n;
}

// A sleeping process under the given executable name (no window).
proc::ProcessHandle startNamed(const SimMachine& machine, const std::string& name)
{
    // The copy lives under the sandbox's Program Files, in a folder of its own, so its listed name
    // is exactly the given one.
    const std::string exe = machine.sandbox.path("Program Files/fake_" + name + "/" + name);
    fs::create_directories(fs::path(exe).parent_path());
    // A copy of sleep run with 300 stays up for five minutes, long enough for any test here;
    // callers end it themselves.
    fs::copy_file(fs::exists("/usr/bin/sleep") ? "/usr/bin/sleep" : "/bin/sleep", exe);
    auto handle = proc::startProcess(exe, {exe, "300"});
    EXPECT_TRUE(handle);
    EXPECT_TRUE(waitFor([&] { return !named(name).empty(); }));
    // On a failed start the EXPECT above has already recorded the failure, and an empty handle is
    // returned so the caller can go on.
    return handle ? std::move(*handle) : proc::ProcessHandle();
}

TEST(HungTarget, TheHeadBeforeTheMarker)
{
    struct Case
    {
        const char* entry;
        const char* head;
    };
    // Besides the head before "-Kivo:", entries without the marker such as "abc" and "1:2" come
    // back whole, while "12345:x" gives an empty head.
    const Case cases[] = {
        {"4321-Kivo:user", "4321"},
        {"", ""},
        {"-Kivo:7", ""},
        {"abc", "abc"},
        {"1:2", "1:2"},
        {"12345:x", ""},
        {"99-Kivo:a:b", "99"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(repair::hungTargetHead(c.entry), c.head) << c.entry;
}

TEST(HungRepair, KillsOnlyTheHandedOverClientsBrowsersThenAll)
{
    SimMachine machine;
    // Client a has two browsers under it and b one, as the wait below confirms; the lookalike
    // differs from kivobrowser.exe only in capitals.
    SimClient a(machine, 1001, 2, 0);
    SimClient b(machine, 2002, 1, 0);
    ASSERT_TRUE(waitFor([&] { return browsersOf(a.pid()) == 2 && browsersOf(b.pid()) == 1; }));
    proc::ProcessHandle lookalike = startNamed(machine, "KivoBrowser.exe");

    // The head of the entry is a's pid, so only a's two browsers go and b's stays.
    EXPECT_TRUE(repair::killKivoBrowser(std::to_string(a.pid()) + "-Kivo:1001"));
    EXPECT_TRUE(waitFor([&] { return browsersOf(a.pid()) == 0; }));
    EXPECT_EQ(browsersOf(b.pid()), 1);

    // An entry that is not a number names no process.
    EXPECT_TRUE(repair::killKivoBrowser("abc-Kivo:1"));
    EXPECT_EQ(browsersOf(b.pid()), 1);

    // An empty entry has an empty head, and then every kivobrowser.exe goes, whichever client
    // started it.
    EXPECT_TRUE(repair::killKivoBrowser(""));
    EXPECT_TRUE(waitFor([&] { return named("kivobrowser.exe").empty(); }));
    // Clients and a name in other capitals stay.
    EXPECT_EQ(named("Kivo.exe").size(), 2u);
    EXPECT_FALSE(lookalike.hasExited());
    // The lookalike would otherwise sleep on past the test.
    lookalike.terminate(0);
}

TEST(HungRepair, WorkerPutsTheNotifyDllAsideAndSaysWhatItEnded)
{
    SimMachine machine;
    const std::string dll = machine.sandbox.writeFile("Windows/System32/wnotify.dll", "MZ");
    test::ScopedEnv env;
    env.set("KIVO_REGSVR32", "true");
    SimClient a(machine, 1001, 1, 0);
    ASSERT_TRUE(waitFor([&] { return browsersOf(a.pid()) == 1; }));

    Object worker;
    QSignalSpy lines(&worker, &Object::sig);
    QSignalSpy single(&worker, &Object::sigSingleFinish);
    worker.repairHung(); // not chosen: the DLL still goes, nothing is killed or said
    // The DLL's content now sits under the .bak0 name and a directory stands at the original path.
    EXPECT_TRUE(fs::is_directory(dll));
    EXPECT_EQ(test::readFile(dll + ".bak0"), "MZ");
    EXPECT_EQ(lines.count() + single.count(), 0);
    EXPECT_EQ(browsersOf(a.pid()), 1);

    worker.m_isKillKivoBrowser = true;
    worker.m_hungTarget = QString::number(a.pid()) + "-Kivo:1001";
    worker.repairHung();
    // Once chosen with a target, three lines come in this order with one single-finish signal, and
    // the done flag is set.
    ASSERT_EQ(lines.count(), 3);
    EXPECT_EQ(lines.at(0).at(0).toString(), "KivoBrowser hung repired");
    EXPECT_TRUE(lines.at(1).at(0).toString().startsWith("Ended embedded browser processes: "));
    EXPECT_EQ(lines.at(2).at(0).toString(), "Checked again: your Kivo isn't hung");
    EXPECT_EQ(single.count(), 1);
    EXPECT_TRUE(worker.m_isHungRepairDone);
    EXPECT_TRUE(waitFor([&] { return browsersOf(a.pid()) == 0; }));
}

TEST(CloseClient, AsksEachClientThenTerminatesItAfterHalfASecond)
{
    SimMachine machine;
    test::ManualClock clock;
    test::ScopedClock scoped(clock);
    SimClient client(machine, 1001, 1, 0);
    ASSERT_NE(client.waitForWindow(), 0u);
    proc::ProcessHandle windowless = startNamed(machine, "Kivo.exe");
    proc::ProcessHandle otherCase = startNamed(machine, "kivo.exe");

    // Two are closed: the client with a window and the windowless Kivo.exe; kivo.exe in lower case
    // is not matched.
    EXPECT_EQ(repair::closeClients(), 2);
    EXPECT_TRUE(waitFor([&] { return client.handle().hasExited() && windowless.hasExited(); }));
    EXPECT_FALSE(otherCase.hasExited());
    // The windowless one never closes by itself: it had its full wait on the clock, in steps.
    const auto sleeps = clock.sleeps();
    // The sleeps the scoped manual clock recorded are summed in unsigned arithmetic from 0u, and
    // must cover one full wait but not two.
    const auto total = std::accumulate(sleeps.begin(), sleeps.end(), 0u);
    EXPECT_GE(total, repair::kCloseWaitMs);
    EXPECT_LE(total, 2 * repair::kCloseWaitMs);
    otherCase.terminate(0);
}

} // namespace
