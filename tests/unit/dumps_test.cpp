// Dump capture with a recording writer: names, account ids, the rename, the package, the
// clean-up and the five-dump "catch dmp" run.
#include "collect/dumps.h"
#include "support/collect_testutil.h"
#include "support/fulldisk.h"
#include "support/manualclock.h"
#include "support/sandbox.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace kivo::collect;
using kivo::proc::ProcessEntry;

namespace {

// One call of the recording writer: the target file, and the process id and dump type it was asked
// for.
struct Written
{
    std::string file;
    int pid;
    int type;
};

// The process table holds a client 4242, its browser child 4300, and a browser 4400 whose parent
// 9999 is not listed. It also holds a second client, 12, sharing the client image name.
class DumpsTest : public ::testing::Test
{
protected:
    kivo::test::ManualClock clock;
    // Declared after clock, so the clock is built before the scope takes it and outlives it.
    kivo::test::ScopedClock scoped{clock};
    kivo::test::SandboxMachine machine;
    // out is the capture's output folder under the sandbox temp root, and data is the folder under
    // app data from which the packages take logs.
    QString out = QString::fromStdString(machine.temp()) + "velmor/kivo/";
    QString data = QString::fromStdString(machine.appData()) + "velmor/kivo/";
    // Declared after out and data, so both strings exist when the capture is built from them.
    DumpCapture capture{out, data};
    std::vector<Written> written;
    // Pids whose writer call should fail after creating an empty file.
    std::set<int> failing;
    std::vector<ProcessEntry> processes = {{4242, 1, "Kivo.exe"},
                                           {4300, 4242, "kivobrowser.exe"},
                                           {4400, 9999, "KivoBrowser.exe"},
                                           {12, 1, "Kivo.exe"}};

    void SetUp() override
    {
        QDir().mkpath(out);
        // This local time stamps every dump name. Tests move it whenever a round needs names of
        // its own.
        clock.setLocalTime({2014, 5, 21, 9, 30, 5, 123});
        // The writer records each request and always creates the file. It returns false for pids
        // in failing, leaving the file empty, and otherwise writes a four-byte body and returns
        // true.
        capture.setWriter([this](const std::string& file, const kivo::proc::ProcessIdentity& who, int type) {
            const int pid = who.pid;
            written.push_back({file, pid, type});
            QFile f(QString::fromStdString(file));
            f.open(QIODevice::WriteOnly);
            if (failing.count(pid))
                return false; // the empty file stays, as the writer leaves it
            f.write("MDMP");
            return true;
        });
        // Only 4242 has an account. Other processes get 0 unless they take their client's account.
        capture.setAccountMap({{4242, 123456}});
    }

    // The Name sort here is case-sensitive, so "KIVO_DUMP" comes before mixed-case names, and
    // "_123_" sorts before "_12_0" because '3' is below '_'.
    QStringList outputFiles() const { return QDir(out).entryList(QDir::Files, QDir::Name); }
};

// The 17-digit stamp is split into an 8-digit part and a 9-digit part joined by "_". The finished
// name inserts the finish time before ".dmp", and the package name is the prefix, the reason and
// the same split stamp.
TEST(DumpNames, Layout)
{
    EXPECT_EQ(dumpFileName("Kivo", 4242, 123456, "20140521093005123"),
              "Kivo_4242_123456_20140521_093005123.dmp");
    EXPECT_EQ(finishedDumpName("/o/Kivo_4242_0_20140521_093005123.dmp", "093007"),
              "/o/Kivo_4242_0_20140521_093005123_093007.dmp");
    EXPECT_EQ(dumpPackageName("TIMEOUT", "20140521093005123"), "KIVO_DUMP_TIMEOUT_20140521_093005123.zip");
}

// The id must be the whole second field: 123 is not 12. The extension must be lower-case ".dmp".
// Any image name may come first, but a name that starts with the id does not match.
TEST(DumpNames, DumpOfOneIdOnly)
{
    EXPECT_TRUE(isDumpOf("Kivo_12_0_20140521_093005123_093007.dmp", "12"));
    EXPECT_FALSE(isDumpOf("Kivo_123_0_20140521_093005123_093007.dmp", "12"));
    EXPECT_FALSE(isDumpOf("Kivo_12_0_20140521_093005123_093007.DMP", "12"));
    EXPECT_FALSE(isDumpOf("Kivo_12_0.zip", "12"));
    EXPECT_TRUE(isDumpOf("kivobrowser_12_5_20140521_093005123_093007.dmp", "12"));
    EXPECT_FALSE(isDumpOf("12_0_x.dmp", "12"));
}

TEST_F(DumpsTest, DumpsCarryAccountsAndFinalNames)
{
    capture.m_dumpSet = {4400, 4242, 4300};
    capture.m_dumpType = 3;
    kivo::test::LogMark log;
    clock.setLocalTime({2014, 5, 21, 9, 30, 5, 123});
    // The return value counts the dumps written. Each dump is then renamed with the finish time
    // appended, which is the same second here because the clock does not move.
    EXPECT_EQ(capture.catchDmp(processes), 3);
    // Ascending ids, one stamp for all, the browser with its client's account; a browser whose
    // client has no account gets 0.
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(written[0].file, (out + "Kivo_4242_123456_20140521_093005123.dmp").toStdString());
    EXPECT_EQ(written[1].file, (out + "kivobrowser_4300_123456_20140521_093005123.dmp").toStdString());
    EXPECT_EQ(written[2].file, (out + "KivoBrowser_4400_0_20140521_093005123.dmp").toStdString());
    for (const auto& w : written)
        EXPECT_EQ(w.type, 3);
    EXPECT_EQ(capture.m_dumpList, (QStringList{out + "Kivo_4242_123456_20140521_093005123_093005.dmp",
                                               out + "kivobrowser_4300_123456_20140521_093005123_093005.dmp",
                                               out + "KivoBrowser_4400_0_20140521_093005123_093005.dmp"}));
    for (const QString& f : capture.m_dumpList)
        EXPECT_TRUE(QFile::exists(f)) << f.toStdString();
    // The success line names the file before its rename, together with the handler function.
    EXPECT_NE(
        log.since().find("WriteDmpOK, dmpFileName= " + written[0].file + " (func: ClickHandler::catchDmp"),
        std::string::npos);
}

// Only a name that is "kivobrowser.exe" up to ASCII case takes its client's account: a Kelvin
// sign is no "K".
TEST_F(DumpsTest, OnlyTheBrowserByAsciiCaseTakesItsClientsAccount)
{
    processes.push_back({4500, 4242, "\xE2\x84\xAAivobrowser.exe"});
    capture.m_dumpSet = {4300, 4500};
    EXPECT_EQ(capture.catchDmp(processes), 2);
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0].file, (out + "kivobrowser_4300_123456_20140521_093005123.dmp").toStdString());
    // The name keeps its bytes up to ".exe", and with no ASCII-case match the account stays 0.
    EXPECT_EQ(written[1].file, (out + "\xE2\x84\xAAivobrowser_4500_0_20140521_093005123.dmp").toStdString());
}

TEST_F(DumpsTest, FailedDumpIsLoggedAndNotListed)
{
    // 777 is not in the process table, so its name has an empty image part and starts with "_".
    capture.m_dumpSet = {4242, 777};
    failing = {4242, 777};
    kivo::test::LogMark log;
    // Both writes fail, so nothing is counted or listed, yet each empty file is left on disk.
    EXPECT_EQ(capture.catchDmp(processes), 0);
    EXPECT_TRUE(capture.m_dumpList.isEmpty());
    // A process that is not listed has no image name.
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0].file, (out + "_777_0_20140521_093005123.dmp").toStdString());
    const std::string lines = log.since();
    EXPECT_NE(lines.find("WriteDmp Failed, dmpFileName= " + written[1].file), std::string::npos);
    // The empty file the writer left stays until a clean-up.
    EXPECT_TRUE(QFile::exists(QString::fromStdString(written[1].file)));
    // Only the empty 4242 file matches that id, so one file is removed and 777's file stays.
    EXPECT_EQ(capture.removeDumps("4242"), 1);
}

// Later rounds dump a process only while its id still names the process first listed: another
// start time or name under the id is a newcomer, not dumped and logged.
TEST_F(DumpsTest, AnIdTakenOverByAnotherProcessIsNotDumped)
{
    capture.m_dumpSet = {4242, 4300};
    const std::vector<ProcessEntry> first = {{4242, 1, "Kivo.exe", 100},
                                             {4300, 4242, "kivobrowser.exe", 150}};
    // This first call lists each id with its name and start time, and later rounds are checked
    // against that listing.
    EXPECT_EQ(capture.catchDmp(first), 2);
    struct Case
    {
        std::vector<ProcessEntry> list;
        std::vector<int> dumped;
    } rounds[] = {
        {{{4242, 1, "Kivo.exe", 100}, {4300, 4242, "kivobrowser.exe", 150}}, {4242, 4300}},
        {{{4242, 1, "Kivo.exe", 900}, {4300, 4242, "kivobrowser.exe", 150}}, {4300}}, // 4242 reused
        {{{4242, 1, "sh", 100}, {4300, 4242, "kivobrowser.exe", 150}}, {4300}},       // another program
    };
    int second = 0;
    for (const Case& c : rounds) {
        written.clear();
        kivo::test::LogMark log;
        clock.setLocalTime({2014, 5, 21, 9, 31, ++second, 0}); // each round's dumps under names of their own
        EXPECT_EQ(capture.catchDmp(c.list), static_cast<int>(c.dumped.size()));
        std::vector<int> pids;
        for (const auto& w : written)
            pids.push_back(w.pid);
        EXPECT_EQ(pids, c.dumped);
        // Only the rounds where 4242 changed dump a single process, and those rounds must log why
        // 4242 was skipped.
        if (c.dumped.size() == 1) {
            EXPECT_NE(log.since().find(
                          "Process 4242 is no longer the Kivo.exe listed (its id was reused); not dumped"),
                      std::string::npos)
                << log.since();
        }
    }
    // A new dump set starts a new listing.
    runCatchDump(capture, {4242}, kMiniDumpType, false, {}, [] { return true; });
    capture.m_dumpSet = {4242};
    written.clear();
    clock.setLocalTime({2014, 5, 21, 9, 32, 0, 0});
    // After the new listing, the "sh" process under 4242 counts as the one listed and is dumped.
    EXPECT_EQ(capture.catchDmp(std::vector<ProcessEntry>{{4242, 1, "sh", 100}}), 1);
}

TEST_F(DumpsTest, PackageHoldsDumpsLogsAndConfigThenDropsConfig)
{
    // writeFile takes paths relative to the sandbox root, hence the prefix cut from the app-data
    // path.
    machine.writeFile(machine.appData().substr(machine.root().size()) + "velmor/kivo/log/Kivo.lg",
                      "client log");
    const QString config = out + "config.txt";
    machine.writeFile((config.toStdString()).substr(machine.root().size()), "Os info:x\r\n");
    capture.m_dumpSet = {4242};
    capture.catchDmp(processes);
    // The package stamp comes from the clock at packing time, not from the dumps' stamp.
    clock.setLocalTime({2014, 5, 21, 9, 31, 0, 7});
    const QString package = capture.packDumps("TIMEOUT");
    EXPECT_EQ(package, out + "KIVO_DUMP_TIMEOUT_20140521_093100007.zip");
    EXPECT_EQ(capture.m_lastDumpPackage, package);
    const auto zip = kivo::test::readZip(package.toStdString());
    ASSERT_TRUE(zip.opened);
    // No browser log was ever written: everything else is packed.
    EXPECT_EQ(zip.names(), (std::vector<std::string>{"Kivo_4242_123456_20140521_093005123_093005.dmp",
                                                     "Kivo.lg", "config.txt"}));
    // config.txt is deleted once it is packed.
    EXPECT_FALSE(QFile::exists(config));
    // The dumps stay for the caller's clean-up.
    EXPECT_TRUE(QFile::exists(capture.m_dumpList.first()));
}

TEST_F(DumpsTest, RemoveDumpsKeepsOtherIdsAndOtherFiles)
{
    // These are two dumps of 12, a dump of 123, a non-dump note and a package. Only the two dumps
    // of 12 go, the unrenamed one included.
    for (const char* name :
         {"Kivo_12_0_20140521_093005123_093005.dmp", "kivobrowser_12_5_20140521_093005123.dmp",
          "Kivo_123_0_20140521_093005123_093005.dmp", "Kivo_12_0_note.txt",
          "KIVO_DUMP_CATCH_20140521_093005123.zip"})
        QFile(out + name).open(QIODevice::WriteOnly);
    EXPECT_EQ(capture.removeDumps("12"), 2);
    EXPECT_EQ(outputFiles(), (QStringList{"KIVO_DUMP_CATCH_20140521_093005123.zip",
                                          "Kivo_123_0_20140521_093005123_093005.dmp", "Kivo_12_0_note.txt"}));
}

// With the full pattern, the first and last dumps use the kind passed in and the middle three use
// type 3. Without it, all five use the kind. The third case repeats the first, showing that the
// pattern does not carry into the next run.
TEST_F(DumpsTest, CatchRunTakesFiveDumpsWithThePatternAndPacksThem)
{
    struct Case
    {
        bool fullPattern;
        int kind;
        std::vector<int> types;
    };
    for (const Case& c :
         {Case{false, 3, {3, 3, 3, 3, 3}}, Case{true, 4, {4, 3, 3, 3, 4}}, Case{false, 3, {3, 3, 3, 3, 3}}}) {
        written.clear();
        // The clock keeps every earlier sleep, so only those after this point belong to the run.
        const std::size_t sleepsBefore = clock.sleeps().size();
        int configs = 0;
        // Each round a second later, so each dump has a name of its own.
        auto nextRound = [&] { clock.setLocalTime({2014, 5, 21, 9, 30, ++configs, 0}); };
        // nextRound runs once per dump, five times in all, and the sleeps alternate between 5000
        // and 2000 ms.
        runCatchDump(capture, {4242}, c.kind, c.fullPattern, nextRound, {});
        std::vector<int> types;
        for (const auto& w : written)
            types.push_back(w.type);
        EXPECT_EQ(types, c.types);
        EXPECT_EQ(configs, 5);
        const auto sleeps = clock.sleeps();
        EXPECT_EQ(std::vector<std::uint32_t>(sleeps.begin() + static_cast<long>(sleepsBefore), sleeps.end()),
                  (std::vector<std::uint32_t>{5000, 2000, 5000, 2000, 5000}));
        // Five dumps in the package, the dumps then gone.
        const auto zip = kivo::test::readZip(capture.m_lastDumpPackage.toStdString());
        EXPECT_TRUE(capture.m_lastDumpPackage.contains("KIVO_DUMP_CATCH_"));
        EXPECT_EQ(zip.entries.size(), 5u);
        EXPECT_TRUE(outputFiles().filter(".dmp").isEmpty());
        // Removing the package leaves the folder holding only later runs' files.
        QFile::remove(capture.m_lastDumpPackage);
    }
}

TEST_F(DumpsTest, CatchRunStopsEarlyButStillPacks)
{
    int rounds = 0;
    runCatchDump(
        capture, {4242}, 3, false, [&] { ++rounds; }, [&] { return rounds == 2; });
    EXPECT_EQ(rounds, 2);
    EXPECT_TRUE(QFile::exists(capture.m_lastDumpPackage));
}

// A package that cannot be written (a full disk) is no package: no cut zip stays, and the dumps
// and "config.txt" it was to carry are kept, by the package and by the "catch dmp" run.
TEST_F(DumpsTest, UnwritablePackageKeepsDumpsAndConfig)
{
    // Both paths run with the same setup, and SCOPED_TRACE labels any failure with its path.
    for (const bool catchRun : {false, true}) {
        SCOPED_TRACE(catchRun ? "catch dmp" : "package");
        const QString config = out + "config.txt";
        machine.writeFile(config.toStdString().substr(machine.root().size()),
                          "Os info:x\r\n" + std::string(4096, 'c'));
        // Each pass starts from an empty dump list and the two-process set.
        capture.m_dumpList.clear();
        capture.m_dumpSet = {4242, 4300};
        int rounds = 0;
        bool packed = true;
        // The start value is non-empty, so an empty result proves the call itself returned or set
        // nothing.
        QString package = "unset";
        {
            // Room for the dumps, none for a package of them.
            kivo::test::FullDisk full(200);
            ASSERT_TRUE(full.active());
            if (catchRun) {
                packed = runCatchDump(capture, {4242}, 3, false,
                                      [&] {
                                          clock.setLocalTime({2014, 5, 21, 9, 40, ++rounds, 0});
                                      },
                                      {});
                package = capture.m_lastDumpPackage;
            } else {
                capture.catchDmp(processes);
                package = capture.packDumps("TIMEOUT");
                packed = !package.isEmpty();
            }
        }
        EXPECT_FALSE(packed);
        EXPECT_TRUE(package.isEmpty());
        EXPECT_TRUE(capture.m_lastDumpPackage.isEmpty());
        EXPECT_TRUE(outputFiles().filter(".zip").isEmpty()) << outputFiles().join(' ').toStdString();
        EXPECT_TRUE(QFile::exists(config));
        const QStringList dumps = outputFiles().filter(".dmp");
        // The package path dumps 4242 and 4300 once each, and the catch run makes five dumps of
        // 4242.
        EXPECT_EQ(dumps.size(), catchRun ? 5 : 2) << outputFiles().join(' ').toStdString();
        // The dumps are deleted so the next pass counts only its own.
        for (const QString& dump : dumps)
            QFile::remove(out + dump);
    }
}

// With empty output and data paths the writer is never called, and every operation returns empty
// or 0.
TEST_F(DumpsTest, NoOutputFolderWritesNothing)
{
    DumpCapture nowhere{QString(), QString()};
    nowhere.setWriter([this](const std::string& f, const kivo::proc::ProcessIdentity& who, int t) {
        written.push_back({f, who.pid, t});
        return true;
    });
    nowhere.m_dumpSet = {4242};
    EXPECT_EQ(nowhere.catchDmp(processes), 0);
    EXPECT_TRUE(written.empty());
    EXPECT_TRUE(nowhere.packDumps("CATCH").isEmpty());
    EXPECT_EQ(nowhere.removeDumps("4242"), 0);
}

} // namespace
