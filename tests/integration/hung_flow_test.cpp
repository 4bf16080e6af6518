// The hung watches and "catch dmp" on the workers, against simulated clients that are made to
// hang, recover, burn processor time or exit. Pauses come from a manual clock; the null message's
// time-out is shortened; the dumps are real.
#include "collect/dumps.h"
#include "collect/hung.h"
#include "diagnose/systeminfo.h"
#include "object.h"
#include "platform/os/minidump.h"
#include "support/collect_testutil.h"
#include "support/manualclock.h"
#include "support/simclient.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

using namespace kivo::test;
using kivo::collect::HungWatch;

namespace {

class HungFlow : public ::testing::Test
{
protected:
    ManualClock clock;
    ScopedClock scoped{clock};
    SimMachine sim;
    QString out = QString::fromStdString(sim.sandbox.temp()) + "velmor/kivo/";
    std::unique_ptr<SimClient> client;
    Object worker;
    // What the worker's dump writer was asked to do, in order.
    std::mutex callsMutex;
    std::vector<std::pair<int, int>> calls; // pid, type
    std::atomic<int> dumped{0};
    std::function<void(int)> afterDump;

    void SetUp() override
    {
        kivo::collect::setHungMessageTimeoutMs(300);
        client = std::make_unique<SimClient>(sim, 4711, 2, 1);
        ASSERT_NE(client->waitForWindow(), 0u);
        // Both browsers are up before the watch looks for them.
        ASSERT_TRUE(waitFor([&] { return childrenNamed("kivobrowser.exe").size() == 2; }));
        worker.m_handler.dumps().setWriter(
            [this](const std::string& file, const kivo::proc::ProcessIdentity& who, int type) {
                const int pid = who.pid;
                {
                    std::lock_guard lock(callsMutex);
                    calls.emplace_back(pid, type);
                }
                const bool ok = kivo::writeMiniDump(file, who, type);
                // Every dump a second later, so each dump step's files keep names of their own.
                const int n = ++dumped;
                clock.setLocalTime({2026, 1, 2, 3, n / 60, n % 60, 0});
                if (afterDump)
                    afterDump(n);
                return ok;
            });
        worker.m_hung.selectedEntry = std::to_string(client->pid()) + "-Kivo:4711";
        worker.m_hung.startTick = clock.tickCount();
        worker.m_hung.timeLimit = kivo::collect::kInfiniteRunTime;
        worker.m_hung.stop = false;
    }
    void TearDown() override { kivo::collect::setHungMessageTimeoutMs(0); }

    std::vector<int> childrenNamed(const std::string& name) const
    {
        std::vector<int> out;
        if (auto snapshot = kivo::proc::processSnapshot()) {
            for (const auto& p : *snapshot)
                if (p.exeName == name && p.parentPid == client->pid())
                    out.push_back(p.pid);
        }
        return out;
    }
    QStringList outputFiles(const QString& filter) const
    {
        return QDir(out).entryList({filter}, QDir::Files, QDir::Name);
    }
    // Whether the machine's dump writer works here (it may not be built yet, or tracing may be
    // refused): the checks of the dumps' contents need it.
    bool writerWorks() const
    {
        const std::string probe = sim.sandbox.path("probe.dmp");
        return kivo::writeMiniDump(probe, client->pid(), kivo::collect::kMiniDumpType);
    }
    // Runs a worker slot and returns its result lines.
    QStringList run(void (Object::*slot)())
    {
        QSignalSpy lines(&worker, &Object::sig);
        QSignalSpy finished(&worker, &Object::sigFinish);
        (worker.*slot)();
        EXPECT_EQ(finished.count(), 1);
        QStringList out;
        for (const auto& l : lines)
            out << l.at(0).toString();
        return out;
    }
};

TEST_F(HungFlow, HungClientIsFoundInThreePassesAndPacked)
{
    ASSERT_TRUE(client->control("hang"));
    // The result, then where its package went.
    {
        const QStringList lines = run(&Object::hungProcess_timeOut);
        EXPECT_EQ(lines,
                  (QStringList{"Your Kivo is hung", "Saved to: " + worker.m_handler.lastDumpPackage()}));
    }
    EXPECT_TRUE(worker.hungConfirmed());
    // Three dump steps of the client and its two browsers; the external helper is not dumped.
    std::vector<int> expected{client->pid()};
    for (int b : childrenNamed("kivobrowser.exe"))
        expected.push_back(b);
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(calls.size(), 9u);
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].first, expected[i % 3]);
        EXPECT_EQ(calls[i].second, kivo::collect::kMiniDumpType);
    }
    const QString package = worker.m_handler.lastDumpPackage();
    EXPECT_TRUE(package.startsWith(out + "KIVO_DUMP_TIMEOUT_")) << package.toStdString();
    const auto zip = readZip(package.toStdString());
    ASSERT_TRUE(zip.opened);
    const auto names = zip.names();
    // The client's and its browsers' logs, as the simulated client writes them.
    const std::pair<const char*, const char*> logs[] = {{"Kivo.lg", "Kivo.exe started"},
                                                        {"kivobrowser.lg", "kivobrowser.exe started"}};
    for (const auto& [name, line] : logs) {
        const auto entry = std::find_if(zip.entries.begin(), zip.entries.end(),
                                        [&](const auto& e) { return e.name == name; });
        ASSERT_NE(entry, zip.entries.end()) << name;
        EXPECT_NE(entry->data.find(line), std::string::npos) << entry->data;
    }
    EXPECT_NE(std::find(names.begin(), names.end(), "config.txt"), names.end());
    // Packed, then removed from the output folder, with the description.
    EXPECT_TRUE(outputFiles("*.dmp").isEmpty());
    EXPECT_FALSE(QFile::exists(out + "config.txt"));
    if (!writerWorks())
        GTEST_SKIP() << "the minidump writer cannot dump the client here: the package's dumps are unchecked";
    EXPECT_EQ(names.size(), 12u); // nine dumps, the client's and the browsers' logs, config.txt
    for (const auto& e : zip.entries) {
        if (e.name.size() > 4 && e.name.compare(e.name.size() - 4, 4, ".dmp") == 0) {
            EXPECT_EQ(e.data.compare(0, 4, "MDMP"), 0) << e.name;
        }
    }
}

TEST_F(HungFlow, ClientThatRecoversAfterTwoPassesIsNotHung)
{
    ASSERT_TRUE(client->control("hang"));
    // The second dump step's last dump: the client answers again from then on.
    afterDump = [this](int n) {
        if (n == 6) {
            EXPECT_TRUE(client->control("resume"));
        }
    };
    worker.m_hung.timeLimit = 6 * kivo::collect::kPassPauseMs;
    EXPECT_EQ(run(&Object::hungProcess_timeOut), QStringList{"Your Kivo isn't hung"});
    EXPECT_EQ(worker.m_hung.hungCount, 2);
    EXPECT_EQ(calls.size(), 6u);
    EXPECT_TRUE(outputFiles("KIVO_DUMP_*").isEmpty());
    EXPECT_TRUE(outputFiles("*.dmp").isEmpty());
}

TEST_F(HungFlow, BusyClientIsDumpedEveryFifthPassAndFoundHigh)
{
    // Forty processors make the threshold 2 %: burning threads stay above it even when the
    // machine is shared with busy neighbours, an idle client stays below it.
    auto probes = kivo::collect::machineHungProbes();
    probes.processorCount = [] { return 40u; };
    worker.m_hung.setProbes(probes);
    worker.m_dumpType = kivo::collect::kFullDumpType;
    ASSERT_TRUE(client->control("burn", "2"));
    // The burners are under way before the first pass measures.
    ASSERT_TRUE(waitFor([&] {
        const unsigned usage = kivo::proc::processCpuUsage(client->pid());
        return usage != 0xFFFFFFFFu && usage >= 20;
    }));
    std::vector<int> dumpPasses;
    afterDump = [&](int) { dumpPasses.push_back(static_cast<int>(clock.sleeps().size()) + 1); };
    {
        const QStringList lines = run(&Object::hungProcess_cpuHigh);
        EXPECT_EQ(lines, (QStringList{"CPU is high", "Saved to: " + worker.m_handler.lastDumpPackage()}));
    }
    client->control("idle");
    EXPECT_EQ(dumpPasses, (std::vector<int>{5, 10, 15}));
    for (const auto& c : calls)
        EXPECT_EQ(c, std::make_pair(client->pid(), kivo::collect::kFullDumpType));
    EXPECT_TRUE(worker.m_handler.lastDumpPackage().startsWith(out + "KIVO_DUMP_CPUHIGH_"));
    EXPECT_TRUE(QFile::exists(worker.m_handler.lastDumpPackage()));
    EXPECT_TRUE(outputFiles("*.dmp").isEmpty());
}

TEST_F(HungFlow, ExitedClientEndsBothWatches)
{
    const int pid = client->pid();
    client.reset();
    ASSERT_TRUE(waitFor([&] { return !kivo::proc::isProcessAlive(static_cast<unsigned>(pid)); }));
    EXPECT_EQ(run(&Object::hungProcess_timeOut), QStringList{"Your Kivo is not running"});
    EXPECT_EQ(run(&Object::hungProcess_cpuHigh), QStringList{"CPU is not high"});
    EXPECT_FALSE(worker.m_isKivoRunning);
    // A watch stopped by the other's end says nothing.
    worker.m_hung.stop = true;
    EXPECT_TRUE(run(&Object::hungProcess_cpuHigh).isEmpty());
}

TEST_F(HungFlow, CatchDumpTakesFiveDumpsOfTheClient)
{
    worker.m_hung.hungSet = {static_cast<unsigned>(client->pid())};
    worker.m_dumpType = kivo::collect::kFullDumpType;
    worker.m_dumpMode = 0;
    {
        const QStringList lines = run(&Object::catchDmp);
        EXPECT_EQ(lines,
                  (QStringList{"catch dmp finish", "Saved to: " + worker.m_handler.lastDumpPackage()}));
    }
    std::vector<int> types;
    for (const auto& c : calls)
        types.push_back(c.second);
    EXPECT_EQ(types, (std::vector<int>{4, 3, 3, 3, 4}));
    EXPECT_EQ(clock.sleeps(), (std::vector<std::uint32_t>{5000, 2000, 5000, 2000, 5000}));
    const QString package = worker.m_handler.lastDumpPackage();
    EXPECT_TRUE(package.startsWith(out + "KIVO_DUMP_CATCH_"));
    EXPECT_TRUE(outputFiles("*.dmp").isEmpty());
    EXPECT_FALSE(QFile::exists(out + "config.txt"));
    if (!writerWorks())
        GTEST_SKIP() << "the minidump writer cannot dump the client here: the package's dumps are unchecked";
    EXPECT_EQ(readZip(package.toStdString()).entries.size(),
              8u); // five dumps, the client's and browsers' logs, config.txt
}

} // namespace
