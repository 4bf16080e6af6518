// Log and crash collection on the demo machine, through the worker slots on their own threads,
// while a simulated client keeps writing its log.
#include "object.h"
#include "support/collect_testutil.h"
#include "support/simclient.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using kivo::test::readZip;

namespace {

std::vector<std::string> sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

// Runs one task slot of a worker on its own thread and returns the lines it reported. The lines
// are gathered on this thread through a queued connection: a QSignalSpy would be appended to by the
// worker's thread while this one reads it.
QStringList runTask(Object& worker, void (Object::*slot)())
{
    QStringList lines;
    QObject receiver;
    QObject::connect(
        &worker, &Object::sig, &receiver, [&lines](const QString& line) { lines.append(line); },
        Qt::QueuedConnection);
    QThread thread;
    worker.moveToThread(&thread);
    Dummy dummy;
    QObject::connect(&dummy, &Dummy::sig, &worker, slot);
    thread.start();
    dummy.emitsig();
    // The worker may report before a wait could begin: wait for the count, not for a new signal.
    const bool reported = QTest::qWaitFor([&] { return !lines.isEmpty(); }, 30000);
    EXPECT_TRUE(reported);
    thread.quit();
    thread.wait();
    // Reports queued after the first one arrive once the thread has ended.
    QCoreApplication::sendPostedEvents(&receiver);
    return lines;
}

class CollectFlowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(kivo::test::runSim({"build-machine", sandbox.root()}), 0);
        sandbox.writeFile("Windows/System32/iezxlhk.dll", "MZ suspicious");
        const std::string exe = sandbox.root() + "Program Files/Kivo/2.3.1.4567/Kivo.exe";
        auto h =
            kivo::proc::startProcess(exe, {exe, "--user-id", "10001", "--browsers", "0", "--external", "0"});
        ASSERT_TRUE(h.has_value());
        client = std::move(*h);
    }
    void TearDown() override
    {
        if (client.isValid()) {
            client.terminate(0);
            client.wait(5000);
        }
    }

    kivo::test::SandboxMachine sandbox;
    kivo::proc::ProcessHandle client;
};

} // namespace

TEST_F(CollectFlowTest, LogsOfTheDefaultChoiceWhileTheClientWrites)
{
    const std::string clientLog = sandbox.appData() + "velmor/kivo/log/Kivo_10001.lg";
    ASSERT_TRUE(kivo::test::waitFor([&] { return fs::exists(clientLog) && fs::file_size(clientLog) > 0; }));

    Object worker;
    worker.m_handler.setLogSelection({true, false, true});
    const QStringList logLines = runTask(worker, &Object::logCollect);
    EXPECT_EQ(logLines, (QStringList{"log collect ok", "Saved to: " + worker.m_handler.lastLogArchive()}));
    EXPECT_TRUE(worker.m_isLogCollectDone);

    const auto zip = readZip(worker.m_handler.lastLogArchive().toStdString());
    ASSERT_TRUE(zip.opened);
    EXPECT_EQ(sorted(zip.names()),
              (std::vector<std::string>{"ImProtocol_20261201.txt", "Imstat_20261201.txt", "Kivo.lg",
                                        "Kivo_10001.lg", "big_trace.lg", "kivo_20261201.lg",
                                        "kivoexternal.Log", "kivoplatform.Log", "kivoplatformsdk.Log",
                                        "p2p_trace.lg", "p2p_trace.lg", "protocol_1.txt", "uauth.log"}));
    for (const auto& e : zip.entries) {
        EXPECT_TRUE(e.crcOk) << e.name;
        if (e.name == "Kivo_10001.lg") {
            EXPECT_NE(e.data.find("Kivo.exe started"), std::string::npos) << e.data;
        }
        if (e.name == "big_trace.lg") {
            EXPECT_EQ(e.data.size(), 20u * 1024 * 1024);
        }
    }
}

TEST_F(CollectFlowTest, CrashReportsHistoryAndTheSystemLibrary)
{
    Object worker;
    const QStringList crashLines = runTask(worker, &Object::crashCollect);
    EXPECT_EQ(crashLines,
              (QStringList{"Crash collect ok", "Saved to: " + worker.m_handler.lastCrashArchive()}));
    EXPECT_TRUE(worker.m_isCrashCollectDone);

    const auto zip = readZip(worker.m_handler.lastCrashArchive().toStdString());
    ASSERT_TRUE(zip.opened);
    const std::vector<std::string> names = zip.names();
    ASSERT_EQ(names.size(), 13u);
    EXPECT_EQ(sorted({names[0], names[1]}), (std::vector<std::string>{"history.txt", "login_history.txt"}));
    for (int i = 0; i < 10; ++i) {
        char expected[64];
        std::snprintf(expected, sizeof expected, "kivo_crash_202612%02d_0930%02d.zip", 11 - i, 10 - i);
        EXPECT_EQ(names[2 + i], expected);
    }
    EXPECT_EQ(names[12], "iezxlhk.dll");
    EXPECT_EQ(zip.entries[12].data, "MZ suspicious");
}
