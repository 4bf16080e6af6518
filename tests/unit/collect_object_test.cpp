#include "object.h"
#include "support/collect_testutil.h"
#include "support/fulldisk.h"
#include "support/manualclock.h"
#include "support/sandbox.h"

#include <QDir>
#include <QFile>
#include <random>
#include <unistd.h>

#include <QTest>
#include <QThread>

#include <atomic>
#include <type_traits>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Records the worker's end signals in the order the GUI thread receives them.
struct Recorder
{
    std::vector<std::string> events;
    void attach(Object& worker, QObject* context)
    {
        QObject::connect(&worker, &Object::sigFinish, context, [this] { events.push_back("finish"); });
        QObject::connect(&worker, &Object::sig, context,
                         [this](const QString& text) { events.push_back("sig:" + text.toStdString()); });
    }
};

class CollectSlotTest : public ::testing::Test
{
protected:
    kivo::test::SandboxMachine machine;
    std::string tempRel() const { return machine.temp().substr(machine.root().size()); }
    std::string dataRel() const { return machine.appData().substr(machine.root().size()) + "velmor/kivo/"; }
};

} // namespace

TEST_F(CollectSlotTest, LogCollectOnItsThreadFinishesThenReports)
{
    machine.writeFile(dataRel() + "log/a.lg", "client log");
    Object worker;
    worker.m_handler.setLogSelection({true, false, true});
    QObject context;
    Recorder recorder;
    recorder.attach(worker, &context);

    QThread thread;
    worker.moveToThread(&thread);
    Dummy dummy;
    QObject::connect(&dummy, &Dummy::sig, &worker, &Object::logCollect);
    thread.start();
    dummy.emitsig();
    // Both end signals reach the GUI thread queued; wait until they are there (the worker may have
    // sent them before a wait could begin).
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.events.size() >= 2; }, 10000));
    thread.quit();
    thread.wait();

    // The archive's place follows the result, on a line of its own.
    EXPECT_EQ(recorder.events,
              (std::vector<std::string>{"finish", "sig:log collect ok",
                                        "sig:Saved to: " + worker.m_handler.lastLogArchive().toStdString()}));
    EXPECT_TRUE(worker.m_isLogCollectDone);
    const auto zip = kivo::test::readZip(worker.m_handler.lastLogArchive().toStdString());
    EXPECT_EQ(zip.names(), (std::vector<std::string>{"a.lg"}));
}

TEST_F(CollectSlotTest, CrashCollectReportsItsResult)
{
    const struct
    {
        const char* file; // in the maker's folder, or nullptr
        const char* text;
        bool archive; // an archive was made, and its place follows the result
    } cases[] = {{nullptr, "No crash file", false},
                 {"notes.txt", "No crash file", true},
                 {"kivo_crash_1.zip", "Crash collect ok", true}};
    for (const auto& c : cases) {
        if (c.file)
            machine.writeFile(tempRel() + "velmor/" + c.file, "x");
        Object worker;
        Recorder recorder;
        recorder.attach(worker, &worker);
        worker.crashCollect();
        std::vector<std::string> expected{"finish", std::string("sig:") + c.text};
        if (c.archive)
            expected.push_back("sig:Saved to: " + worker.m_handler.lastCrashArchive().toStdString());
        EXPECT_EQ(recorder.events, expected) << (c.file ? c.file : "(empty)");
        EXPECT_TRUE(worker.m_isCrashCollectDone);
    }
}

TEST_F(CollectSlotTest, LogCollectWithNoFoldersSaysNoLogFile)
{
    Object worker;
    worker.m_handler.setLogSelection({true, true, true});
    Recorder recorder;
    recorder.attach(worker, &worker);
    worker.logCollect();
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"finish", "sig:no log file"}));
    EXPECT_FALSE(worker.m_handler.lastLogArchive().isEmpty());
}

namespace {

template <class T> constexpr bool isAtomicFlag(T Object::*)
{
    return std::is_same_v<T, std::atomic<bool>>;
}

} // namespace

// The Diagnose tab's finishTask() runs on any group's finish signal and reads every group's done
// and result flags, also of workers whose task is still running on their threads. Plain bools
// would be a data race there; the flags must be atomic.
// "catch dmp" and the package of everything on a full disk: the pane says that the package was
// not written and where the evidence stays; the dumps and "config.txt" stay, no cut zip does.
TEST_F(CollectSlotTest, UnwritablePackagesSayTheyFailed)
{
    kivo::test::ManualClock clock;
    kivo::test::ScopedClock scoped(clock);
    const QString out = QString::fromStdString(machine.temp()) + "velmor/kivo/";
    Object worker;
    worker.m_isShowPackage = false;
    // Dumps that fit the disk, a package of them that does not.
    std::mt19937 rng(7);
    int round = 0;
    worker.m_handler.dumps().setWriter([&](const std::string& file, const kivo::proc::ProcessIdentity&, int) {
        clock.setLocalTime({2014, 5, 21, 9, 30, ++round, 0});
        QFile f(QString::fromStdString(file));
        QByteArray bytes(700, Qt::Uninitialized);
        for (char& b : bytes)
            b = static_cast<char>(rng());
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    });
    worker.m_hung.hungSet = {static_cast<unsigned>(getpid())};
    QStringList lines;
    QObject::connect(&worker, &Object::sig, [&](const QString& text) { lines << text; });
    const QStringList expected{
        "catch dmp failed: the dump package could not be written; the dumps and config.txt stay in " + out,
        "The package could not be written; the collected files stay in " + out};
    {
        kivo::test::FullDisk full(1000);
        ASSERT_TRUE(full.active());
        worker.catchDmp();
        // A report that fits, a package of it that does not.
        QString report;
        for (int i = 0; i < 900; ++i)
            report += QChar('a' + static_cast<int>(rng() % 26));
        worker._doPackageAll(report);
    }
    EXPECT_EQ(lines, expected);
    const QStringList left = QDir(out).entryList(QDir::Files);
    EXPECT_EQ(left.filter(".dmp").size(), 5) << left.join(' ').toStdString();
    EXPECT_TRUE(left.contains("config.txt"));
    EXPECT_TRUE(left.filter(".zip").isEmpty()) << left.join(' ').toStdString();
}

TEST(ObjectFlags, DoneAndResultFlagsAreSafeToReadFromAnotherThread)
{
    EXPECT_TRUE(isAtomicFlag(&Object::m_isUserPcInfoDone));
    EXPECT_TRUE(isAtomicFlag(&Object::m_isMd5CheckDone));
    EXPECT_TRUE(isAtomicFlag(&Object::m_isDownloadDone));
    EXPECT_TRUE(isAtomicFlag(&Object::m_isPingSingleDone));
    EXPECT_TRUE(isAtomicFlag(&Object::m_isPingAllDone));
    EXPECT_TRUE(isAtomicFlag(&Object::m_isLogCollectDone));
    EXPECT_TRUE(isAtomicFlag(&Object::m_isCrashCollectDone));
    EXPECT_TRUE(isAtomicFlag(&Object::m_isBrowserCheckDone));
    EXPECT_TRUE(isAtomicFlag(&Object::m_isHostCheckDone));
    EXPECT_TRUE(isAtomicFlag(&Object::m_isHungDone));
    EXPECT_TRUE(isAtomicFlag(&Object::m_isCatchDmpDone));
    EXPECT_TRUE(isAtomicFlag(&Object::m_isBigFileScanDone));
    EXPECT_TRUE(isAtomicFlag(&Object::m_isPackageAllDone));
    EXPECT_TRUE(isAtomicFlag(&Object::m_isBrowserOk));
    EXPECT_TRUE(isAtomicFlag(&Object::m_isHostOk));
}
