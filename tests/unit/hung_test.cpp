// The hung watches over a scripted machine: which clients get the null message, which browsers
// join the dump, when the runs end, what they pack and clean up, and the CPU records.
#include "collect/hung.h"
#include "support/collect_testutil.h"
#include "support/manualclock.h"

#include <gtest/gtest.h>

#include <map>
#include <sched.h>
#include <thread>

using namespace kivo::collect;
using kivo::proc::ProcessEntry;

namespace {

// A machine whose processes, windows and answers the test sets.
struct FakeMachine
{
    std::vector<ProcessEntry> processes;
    std::set<int> withWindow;           // pids whose main window exists (window handle = pid)
    std::function<bool(int)> answers;   // does the window of pid answer WM_NULL now
    std::function<unsigned(int)> usage; // CPU usage of pid
    std::set<unsigned> alive;           // empty: every listed process
    std::vector<int> asked;             // windows sent WM_NULL, in order
    std::vector<int> measured;
    unsigned processors = 2;

    HungProbes probes()
    {
        HungProbes p;
        p.snapshot = [this] { return std::optional(processes); };
        p.isAlive = [this](unsigned pid) {
            if (pid == 0)
                return false;
            if (!alive.empty())
                return alive.count(pid) > 0;
            return std::any_of(processes.begin(), processes.end(),
                               [pid](const ProcessEntry& e) { return e.pid == static_cast<int>(pid); });
        };
        p.mainWindow = [this](int pid) {
            return withWindow.count(pid) ? static_cast<kivo::ws::WindowHandle>(pid) : 0u;
        };
        p.answersNull = [this](kivo::ws::WindowHandle w, const std::function<bool()>&) {
            asked.push_back(static_cast<int>(w));
            return answers ? answers(static_cast<int>(w)) : true;
        };
        p.cpuUsage = [this](int pid) {
            measured.push_back(pid);
            return usage ? usage(pid) : 0u;
        };
        p.processorCount = [this] { return processors; };
        return p;
    }
};

// What the watch asked its worker to do.
struct Recorder
{
    std::vector<std::pair<std::set<unsigned>, int>> dumps;
    std::vector<QString> packs;
    std::vector<unsigned> removed;
    int clears = 0;
    bool packWritten = true; // what the package answers

    DumpActions actions()
    {
        DumpActions a;
        a.clearDumpList = [this] { ++clears; };
        a.takeDumps = [this](const std::set<unsigned>& pids, int kind) { dumps.emplace_back(pids, kind); };
        a.pack = [this](const QString& tag) {
            packs.push_back(tag);
            return packWritten;
        };
        a.removeDumps = [this](unsigned pid) { removed.push_back(pid); };
        return a;
    }
};

class HungWatchTest : public ::testing::Test
{
protected:
    kivo::test::ManualClock clock;
    kivo::test::ScopedClock scoped{clock};
    FakeMachine machine;
    Recorder recorder;
    HungWatch watch;

    void SetUp() override
    {
        // Client 100 with browsers 101 (its own) and 201 (of client 200); client 200; an external.
        machine.processes = {{100, 1, "Kivo.exe"},
                             {101, 100, "kivobrowser.exe"},
                             {200, 1, "KIVO.EXE"},
                             {201, 200, "kivobrowser.exe"},
                             {102, 100, "kivoexternal.exe"}};
        machine.withWindow = {100, 200};
        watch.setProbes(machine.probes());
        watch.setActions(recorder.actions());
        watch.setInterrupted([] { return false; });
        watch.selectedEntry = "100-Kivo:5555";
        watch.startTick = clock.tickCount();
        watch.timeLimit = runTimeLimitMs(0);
        watch.dumpKind = 4;
    }
};

TEST(RunTime, TableOfChoices)
{
    const std::uint32_t expected[] = {300000, 600000, 900000, 1800000, 3600000, 7200000, 0xFFFFFFFFu};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(runTimeLimitMs(i), expected[i]) << i;
    EXPECT_EQ(runTimeLimitMs(-1), 3600000u);
    EXPECT_EQ(runTimeLimitMs(7), 3600000u);
}

TEST(MessageTimeout, TenSecondsUnlessShortened)
{
    EXPECT_EQ(hungMessageTimeoutMs(), 10000u);
    setHungMessageTimeoutMs(250);
    EXPECT_EQ(hungMessageTimeoutMs(), 250u);
    setHungMessageTimeoutMs(0);
    EXPECT_EQ(hungMessageTimeoutMs(), 10000u);
}

TEST_F(HungWatchTest, HungThreePassesPacksTimeoutAndCleansUp)
{
    machine.answers = [](int pid) { return pid != 100; };
    kivo::test::LogMark log;
    EXPECT_EQ(watch.runTimeOut(), TimeOutResult::Hung);
    EXPECT_EQ(watch.hungCount, 3);
    // The other client is never asked; it is remembered, and its browser stays out.
    EXPECT_EQ(machine.asked, (std::vector<int>{100, 100, 100}));
    EXPECT_EQ(watch.otherClients, (std::set<unsigned>{200}));
    EXPECT_EQ(watch.browserSet, (std::set<unsigned>{101}));
    ASSERT_EQ(recorder.dumps.size(), 3u);
    for (const auto& d : recorder.dumps)
        EXPECT_EQ(d, std::make_pair(std::set<unsigned>{100, 101}, 4));
    EXPECT_EQ(recorder.packs, (std::vector<QString>{"TIMEOUT"}));
    EXPECT_EQ(recorder.removed, (std::vector<unsigned>{100, 101}));
    EXPECT_EQ(recorder.clears, 1);
    // A pause between passes, none after the last.
    EXPECT_EQ(clock.sleeps(), (std::vector<std::uint32_t>{1000, 1000}));
    const std::string lines = log.since();
    EXPECT_NE(lines.find("Timeout thread start... (func: Object::hungProcess_timeOut"), std::string::npos);
    EXPECT_NE(
        lines.find("parent hung kivo's kivobrowser.exe found, procid=101 (func: Object::_doHungTest_timeOut"),
        std::string::npos);
    EXPECT_EQ(lines.find("procid=201"), std::string::npos);
}

// A package that could not be written leaves the dumps in place, for both watches; the next run
// starts without the failure.
TEST_F(HungWatchTest, UnwrittenPackageKeepsTheDumps)
{
    machine.answers = [](int) { return false; };
    machine.usage = [](int) { return 100u; };
    for (const bool timeOut : {true, false}) {
        SCOPED_TRACE(timeOut ? "time-out" : "cpu");
        recorder = Recorder{};
        recorder.packWritten = false;
        watch.setActions(recorder.actions());
        watch.timeLimit = runTimeLimitMs(0);
        if (timeOut)
            EXPECT_EQ(watch.runTimeOut(), TimeOutResult::Hung);
        else
            EXPECT_EQ(watch.runCpu(), CpuResult::High);
        EXPECT_EQ(recorder.packs.size(), 1u);
        EXPECT_TRUE(watch.packFailed);
        EXPECT_TRUE(recorder.removed.empty());

        recorder.packWritten = true;
        if (timeOut)
            watch.runTimeOut();
        else
            watch.runCpu();
        EXPECT_FALSE(watch.packFailed);
        EXPECT_FALSE(recorder.removed.empty());
    }
}

TEST_F(HungWatchTest, RecoveryAfterTwoPassesIsNotHungAndLeavesNoPackage)
{
    int pass = 0;
    machine.answers = [&](int) { return ++pass > 2; };
    EXPECT_EQ(watch.runTimeOut(), TimeOutResult::NotHung);
    EXPECT_EQ(watch.hungCount, 2);
    EXPECT_EQ(recorder.dumps.size(), 2u);
    EXPECT_TRUE(recorder.packs.empty());
    EXPECT_EQ(recorder.removed, (std::vector<unsigned>{100, 101}));
    // Five minutes of one-second pauses.
    EXPECT_EQ(clock.sleeps().size(), 300u);
}

TEST_F(HungWatchTest, ExitedClientIsNotRunningAndANewRunStartsAfresh)
{
    machine.alive = {999};
    EXPECT_EQ(watch.runTimeOut(), TimeOutResult::NotRunning);
    EXPECT_FALSE(watch.clientRunning);
    EXPECT_TRUE(machine.asked.empty());

    machine.alive.clear();
    machine.answers = [](int) { return false; };
    EXPECT_EQ(watch.runTimeOut(), TimeOutResult::Hung);
    EXPECT_TRUE(watch.clientRunning);
}

TEST_F(HungWatchTest, NoSelectionMeansNotRunning)
{
    for (const char* entry : {"", "abc-Kivo:1", "0-Kivo:"}) {
        watch.selectedEntry = entry;
        EXPECT_EQ(watch.runTimeOut(), TimeOutResult::NotRunning) << entry;
    }
}

TEST_F(HungWatchTest, InfiniteRunEndsOnlyByStopOrBreak)
{
    watch.timeLimit = kInfiniteRunTime;
    int passes = 0;
    machine.answers = [&](int) {
        // Far beyond any finite choice, then the other watch ends.
        clock.advance(runTimeLimitMs(5));
        if (++passes == 20)
            watch.stop = true;
        return true;
    };
    EXPECT_EQ(watch.runTimeOut(), TimeOutResult::NotHung);
    EXPECT_EQ(passes, 20);
    EXPECT_TRUE(watch.stopRequested());

    // "break" sets the limit to 0: the run ends after its current pass.
    watch.stop = false;
    passes = 0;
    machine.answers = [&](int) {
        if (++passes == 3)
            watch.timeLimit = 0;
        return true;
    };
    EXPECT_EQ(watch.runTimeOut(), TimeOutResult::NotHung);
    EXPECT_EQ(passes, 3);
}

TEST_F(HungWatchTest, BrowserRulesFollowTheSnapshotOrder)
{
    // Only one client: every browser joins, with the no-parent line on every pass.
    machine.processes = {{101, 100, "kivobrowser.exe"}, {100, 1, "Kivo.exe"}, {301, 300, "kivobrowser.exe"}};
    machine.withWindow = {100};
    watch.setProbes(machine.probes());
    kivo::test::LogMark log;
    watch.timeOutPass();
    watch.timeOutPass();
    EXPECT_EQ(watch.browserSet, (std::set<unsigned>{101, 301}));
    const std::string lines = log.since();
    std::size_t count = 0;
    for (std::size_t at = lines.find("no parent kivobrowser.exe found"); at != std::string::npos;
         at = lines.find("no parent kivobrowser.exe found", at + 1))
        ++count;
    EXPECT_EQ(count, 4u);

    // A browser listed before the other client it belongs to is judged by the set as it stands.
    HungWatch fresh;
    machine.processes = {{201, 200, "kivobrowser.exe"},
                         {200, 1, "Kivo.exe"},
                         {100, 1, "Kivo.exe"},
                         {202, 200, "kivobrowser.exe"}};
    machine.withWindow = {100, 200};
    fresh.setProbes(machine.probes());
    fresh.selectedEntry = "100-Kivo:";
    fresh.timeOutPass();
    EXPECT_EQ(fresh.browserSet, (std::set<unsigned>{201}));
}

// Names fold only in ASCII letters, as on Windows: a Kelvin sign is no "K", a long s no "s".
TEST_F(HungWatchTest, NamesMatchOnlyInAsciiCase)
{
    machine.processes = {{100, 1, "Kivo.exe"},
                         {101, 100, "KIVOBROWSER.EXE"},
                         {102, 100,
                          "kivobrow\xC5\xBF"
                          "er.exe"},
                         {300, 1, "\xE2\x84\xAAivo.exe"}};
    machine.withWindow = {100, 300};
    watch.selectedEntry.clear();
    watch.timeOutPass();
    EXPECT_EQ(machine.asked, (std::vector<int>{100}));
    EXPECT_EQ(watch.browserSet, (std::set<unsigned>{101}));

    // Nor is the look-alike measured when it is the selected one.
    watch.selectedEntry = "300-Kivo:";
    watch.cpuPass();
    EXPECT_TRUE(machine.measured.empty());
    watch.selectedEntry = "100-Kivo:";
    watch.cpuPass();
    EXPECT_EQ(machine.measured, (std::vector<int>{100}));
}

TEST_F(HungWatchTest, ClientWithoutWindowIsNotAsked)
{
    machine.withWindow = {200};
    machine.answers = [](int) { return false; };
    EXPECT_FALSE(watch.timeOutPass());
    EXPECT_TRUE(machine.asked.empty());
}

TEST_F(HungWatchTest, SingleTestAsksEveryClientAndCountsEitherHang)
{
    watch.selectedEntry.clear();
    machine.answers = [](int pid) { return pid != 200; };
    EXPECT_EQ(watch.hungTestSingle(), 3);
    EXPECT_EQ(machine.asked, (std::vector<int>{100, 200, 100, 200, 100, 200}));
    ASSERT_EQ(recorder.dumps.size(), 3u);
    // Without other clients every browser goes with the hung one.
    EXPECT_EQ(recorder.dumps[0].first, (std::set<unsigned>{101, 200, 201}));
    EXPECT_TRUE(clock.sleeps().empty());
    EXPECT_TRUE(recorder.packs.empty());

    machine.answers = [](int) { return true; };
    EXPECT_EQ(watch.hungTestSingle(), 0);
}

// A later sequence run dumps only what it finds: the hung client and browsers of an earlier run
// (gone or recovered since) are not carried into its dumps.
TEST_F(HungWatchTest, SingleTestStartsWithEmptySets)
{
    watch.selectedEntry.clear();
    machine.answers = [](int pid) { return pid != 200; };
    ASSERT_EQ(watch.hungTestSingle(), 3);
    // The next run: client 200 and its browser are gone, client 100 now hangs alone.
    machine.processes = {{100, 1, "Kivo.exe"}, {101, 100, "kivobrowser.exe"}};
    machine.withWindow = {100};
    machine.answers = [](int) { return false; };
    recorder.dumps.clear();
    EXPECT_EQ(watch.hungTestSingle(), 3);
    ASSERT_EQ(recorder.dumps.size(), 3u);
    for (const auto& [pids, kind] : recorder.dumps)
        EXPECT_EQ(pids, (std::set<unsigned>{100, 101}));
    EXPECT_EQ(watch.hungSet, (std::set<unsigned>{100, 101}));
    EXPECT_EQ(watch.browserSet, (std::set<unsigned>{101}));
}

TEST_F(HungWatchTest, CpuThresholdDependsOnProcessors)
{
    machine.processors = 4;
    watch.setProbes(machine.probes());
    watch.timeLimit = 0;
    for (int run = 0; run < 2; ++run) {
        watch.runCpu();
        EXPECT_EQ(watch.cpuThreshold, 20u);
    }
    // Only the selected client is measured.
    EXPECT_EQ(machine.measured, (std::vector<int>{100, 100}));
}

TEST_F(HungWatchTest, BusyClientDumpsEveryFifthPassAndIsHighAtTheThird)
{
    machine.usage = [](int) { return 100u; };
    kivo::test::LogMark log;
    EXPECT_EQ(watch.runCpu(), CpuResult::High);
    EXPECT_EQ(machine.measured.size(), 15u);
    ASSERT_EQ(recorder.dumps.size(), 3u);
    for (const auto& d : recorder.dumps)
        EXPECT_EQ(d, std::make_pair(std::set<unsigned>{100}, 4));
    ASSERT_EQ(watch.loadRecords.size(), 1u);
    EXPECT_EQ(watch.loadRecords[0].highSamples, 15);
    EXPECT_EQ(watch.loadRecords[0].dumpPasses, 3);
    EXPECT_EQ(recorder.packs, (std::vector<QString>{"CPUHIGH"}));
    EXPECT_EQ(recorder.removed, (std::vector<unsigned>{100}));
    EXPECT_NE(log.since().find("Cpuhigh thread start... (func: Object::_doHungProcess_cpuHigh"),
              std::string::npos);
}

TEST_F(HungWatchTest, LoadThatDropsRemovesItsRecordAndDumps)
{
    int pass = 0;
    machine.usage = [&](int) { return ++pass <= 12 ? 100u : 10u; };
    watch.timeLimit = 14 * kPassPauseMs;
    kivo::test::LogMark log;
    EXPECT_EQ(watch.runCpu(), CpuResult::NotHigh);
    // Dumps after passes 5 and 10; pass 13 drops the record and its dumps.
    EXPECT_EQ(recorder.dumps.size(), 2u);
    EXPECT_TRUE(watch.loadRecords.empty());
    EXPECT_TRUE(recorder.packs.empty());
    ASSERT_GE(recorder.removed.size(), 1u);
    EXPECT_EQ(recorder.removed[0], 100u);
    const std::string lines = log.since();
    EXPECT_NE(lines.find("Object::deleteItemFrom_CpuHighNumVec executed"), std::string::npos);
    EXPECT_NE(lines.find("Object::updateProc_CpuHighNumVec executed"), std::string::npos);
}

TEST_F(HungWatchTest, FailedMeasurementCountsAsBusyAndRecordsStartPerRun)
{
    machine.usage = [](int) { return 0xFFFFFFFFu; };
    watch.timeLimit = 3 * kPassPauseMs;
    EXPECT_EQ(watch.runCpu(), CpuResult::NotHigh);
    ASSERT_EQ(watch.loadRecords.size(), 1u);
    EXPECT_EQ(watch.loadRecords[0].highSamples, 4);
    // A new run counts from the beginning: four earlier samples do not make its first a fifth.
    watch.startTick = clock.tickCount();
    watch.timeLimit = 0;
    watch.runCpu();
    EXPECT_EQ(watch.loadRecords[0].highSamples, 1);
    EXPECT_TRUE(recorder.dumps.empty());
}

TEST_F(HungWatchTest, CpuRunStoppedBeforeStartMeasuresNothing)
{
    watch.stop = true;
    EXPECT_EQ(watch.runCpu(), CpuResult::NotHigh);
    EXPECT_TRUE(machine.measured.empty());
    machine.alive = {999};
    watch.stop = false;
    EXPECT_EQ(watch.runCpu(), CpuResult::NotHigh);
    EXPECT_FALSE(watch.clientRunning);
}

// The threshold is judged against the machine's processors, also when this process may run on
// fewer of them (a task set, a container's CPU list).
TEST(HungProbesOfTheMachine, ProcessorCountIsTheMachinesNotTheAffinitys)
{
    const unsigned machineCount = std::thread::hardware_concurrency(); // the processors that are on
    if (machineCount < 2)
        GTEST_SKIP() << "one processor: the affinity cannot be narrower than the machine";
    unsigned counted = 0;
    bool narrowed = false;
    std::thread([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(static_cast<int>(sched_getcpu()), &one);
        narrowed = sched_setaffinity(0, sizeof one, &one) == 0; // this thread only
        counted = machineHungProbes().processorCount();
    }).join();
    ASSERT_TRUE(narrowed);
    EXPECT_EQ(counted, machineCount);
}

TEST(ResultTexts, Words)
{
    EXPECT_STREQ(resultText(TimeOutResult::Hung), "Your Kivo is hung");
    EXPECT_STREQ(resultText(TimeOutResult::NotHung), "Your Kivo isn't hung");
    EXPECT_STREQ(resultText(TimeOutResult::NotRunning), "Your Kivo is not running");
    EXPECT_STREQ(resultText(CpuResult::High), "CPU is high");
    EXPECT_STREQ(resultText(CpuResult::NotHigh), "CPU is not high");
}

} // namespace

namespace {

// Two watches ending at once: one line, from the first to take the claim; a stopped watch never.
TEST(ResultClaim, FirstWatchToEndReportsAlone)
{
    std::atomic<bool> claim{false};
    HungWatch timeOut, cpu, stopped;
    for (HungWatch* w : {&timeOut, &cpu, &stopped}) {
        w->resultClaim = &claim;
        w->setInterrupted([] { return false; });
    }
    stopped.stop = true;
    EXPECT_FALSE(stopped.claimResult());
    EXPECT_TRUE(cpu.claimResult());
    EXPECT_FALSE(timeOut.claimResult());
    // Without a shared claim a watch that was not stopped reports.
    HungWatch alone;
    alone.setInterrupted([] { return false; });
    EXPECT_TRUE(alone.claimResult());
}

} // namespace
