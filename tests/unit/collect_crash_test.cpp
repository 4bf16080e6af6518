/*
 * Tests crash collection: which names count as crash reports, which files in the sandbox temp
 * folder's velmor subfolder are packed and in what order, what collectCrash returns, and how
 * lastCrashArchive changes. The fixture writes source files into velmor, and systemLibrary puts a
 * DLL into the sandbox System32 folder. Each test lays out files and then builds a ClickHandler.
 * It reads the archive back with readZip and checks entry names, contents and the log lines
 * captured since a LogMark.
 */
#include "clickhandler.h"
#include "collect/crash.h"
#include "support/collect_testutil.h"
#include "support/sandbox.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using kivo::collect::CrashCollectResult;
using kivo::test::LogMark;
using kivo::test::readZip;
namespace fs = std::filesystem;

namespace {

class CrashCollectTest : public ::testing::Test
{
protected:
    kivo::test::SandboxMachine machine;

    // SandboxMachine::writeFile takes paths relative to the root, so the root prefix is cut off
    // the temp path.
    std::string tempRel() const { return machine.temp().substr(machine.root().size()); }
    void source(const std::string& name, const std::string& content = "x")
    {
        machine.writeFile(tempRel() + "velmor/" + name, content);
    }
    void systemLibrary() { machine.writeFile("Windows/System32/iezxlhk.dll", "MZ"); }
};

} // namespace

// The table fixes the rule by example. The .zip suffix matches in any case, while crash must
// appear in lower case, so Crash_1.zip and CRASH.zip are rejected. crash_1.zip.txt fails on its
// suffix.
TEST(CrashReportName, ZipAnyCaseCrashExactCase)
{
    const struct
    {
        const char* name;
        bool report;
    } cases[] = {
        {"crash_1.zip", true},      {"app_crash_1.ZIP", true}, {"Crash_1.ZIP", false}, {"Crash_1.zip", false},
        {"crash_1.zip.txt", false}, {"crash.Zip", true},       {"report.zip", false},  {"CRASH.zip", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kivo::collect::isCrashReport(QString::fromUtf8(c.name)), c.report) << c.name;
}

TEST_F(CrashCollectTest, TenGreatestReportsThenTheSystemLibrary)
{
    // Zero padding makes name order match number order, so the eleven reports sort from 11 down to
    // 01.
    for (int i = 1; i <= 11; ++i)
        source("crash_201401" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".zip",
               "report " + std::to_string(i));
    source("history.txt", "h");
    source("login_history.txt", "lh");
    source("History.txt", "not the history file");
    source("notes.txt");
    source(".crash_hidden.zip");
    machine.writeFile(tempRel() + "velmor/kivo/crash_inside_output.zip", "not listed");
    systemLibrary();
    LogMark mark;

    ClickHandler handler;
    EXPECT_EQ(handler.collectCrash(), CrashCollectResult::CrashCollectOk);

    const auto zip = readZip(handler.lastCrashArchive().toStdString());
    ASSERT_TRUE(zip.opened);
    std::vector<std::string> names = zip.names();
    // The 13 entries are the two history files, the ten greatest reports and the DLL. History.txt,
    // notes.txt, the hidden report, the report inside the output folder and report 01 are left
    // out. The logged count of 15 covers the visible files directly in velmor: eleven reports and
    // four text files.
    ASSERT_EQ(names.size(), 13u);
    // History files come first in listing order, whichever that is.
    std::vector<std::string> history(names.begin(), names.begin() + 2);
    std::sort(history.begin(), history.end());
    EXPECT_EQ(history, (std::vector<std::string>{"history.txt", "login_history.txt"}));
    const std::vector<std::string> reports(names.begin() + 2, names.end() - 1);
    std::vector<std::string> expected;
    for (int i = 11; i >= 2; --i)
        expected.push_back("crash_201401" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".zip");
    EXPECT_EQ(reports, expected);
    EXPECT_EQ(names.back(), "iezxlhk.dll");
    EXPECT_EQ(zip.entries[2].data, "report 11");

    EXPECT_TRUE(QRegularExpression("^kivo_crash_\\d{14}\\.zip$")
                    .match(QFileInfo(handler.lastCrashArchive()).fileName())
                    .hasMatch());
    EXPECT_EQ(handler.crashList().size(), 13);
    const std::string log = mark.since();
    EXPECT_NE(log.find("15 files found (func: ClickHandler::collectCrash"), std::string::npos) << log;
}

// Sorting descending by code unit puts lower-case a (0x61) above C (0x43) above B (0x42), so
// letter case does not group the names.
TEST_F(CrashCollectTest, ReportsSortByCodeUnitsDescending)
{
    source("crash_B.zip");
    source("crash_a.zip");
    source("crash_C.ZIP");
    source("crash_\xc3\xa9.zip"); // e-acute sorts above every ASCII letter
    ClickHandler handler;
    ASSERT_EQ(handler.collectCrash(), CrashCollectResult::CrashCollectOk);
    EXPECT_EQ(readZip(handler.lastCrashArchive().toStdString()).names(),
              (std::vector<std::string>{"crash_\xc3\xa9.zip", "crash_a.zip", "crash_C.ZIP", "crash_B.zip"}));
}

// With a history file but no report, the DLL is not added and the log says there were no crash zip
// files.
TEST_F(CrashCollectTest, HistoryAloneIsPackedWithoutTheSystemLibrary)
{
    source("history.txt", "h");
    systemLibrary();
    LogMark mark;
    ClickHandler handler;
    EXPECT_EQ(handler.collectCrash(), CrashCollectResult::CrashCollectOk);
    EXPECT_EQ(readZip(handler.lastCrashArchive().toStdString()).names(),
              (std::vector<std::string>{"history.txt"}));
    EXPECT_NE(mark.since().find("No crash zip files"), std::string::npos) << mark.since();
}

// Files are listed but none of them qualifies. The result is NoCrashFile, yet an archive is still
// written, and it holds no entries.
TEST_F(CrashCollectTest, UnrelatedFilesGiveAnEmptyArchiveAndNoCrashFile)
{
    source("notes.txt");
    source("Crash_1.ZIP");
    ClickHandler handler;
    EXPECT_EQ(handler.collectCrash(), CrashCollectResult::NoCrashFile);
    EXPECT_STREQ(kivo::collect::resultText(CrashCollectResult::NoCrashFile), "No crash file");
    EXPECT_STREQ(kivo::collect::resultText(CrashCollectResult::CrashCollectOk), "Crash collect ok");
    ASSERT_FALSE(handler.lastCrashArchive().isEmpty());
    const auto zip = readZip(handler.lastCrashArchive().toStdString());
    EXPECT_TRUE(zip.opened);
    EXPECT_TRUE(zip.entries.empty());
}

// Deleting the first archive lets is_empty prove that the second, empty run writes nothing.
// lastCrashArchive keeps the old path even though that file is gone, while crashList is cleared.
TEST_F(CrashCollectTest, EmptySourceFolderMakesNoArchiveAndKeepsTheLastOne)
{
    source("crash_1.zip");
    ClickHandler handler;
    ASSERT_EQ(handler.collectCrash(), CrashCollectResult::CrashCollectOk);
    const QString previous = handler.lastCrashArchive();
    ASSERT_FALSE(previous.isEmpty());
    fs::remove(machine.temp() + "velmor/crash_1.zip");
    fs::remove(previous.toStdString());
    LogMark mark;

    EXPECT_EQ(handler.collectCrash(), CrashCollectResult::NoCrashFile);
    EXPECT_TRUE(handler.crashList().isEmpty());
    EXPECT_EQ(handler.lastCrashArchive(), previous);
    EXPECT_TRUE(fs::is_empty(machine.temp() + "velmor/kivo")) << "no archive is made";
    EXPECT_NE(mark.since().find("0 files found"), std::string::npos) << mark.since();
}

TEST_F(CrashCollectTest, AnArchiveThatCannotBeWrittenIsNotReportedAsCollected)
{
    source("app_crash_1.zip");
    // A plain file named kivo sits where the output folder should be, so the archive cannot be
    // created and lastCrashArchive stays empty.
    machine.writeFile(tempRel() + "velmor/kivo", "not a folder");
    ClickHandler handler;
    EXPECT_EQ(handler.collectCrash(), CrashCollectResult::ArchiveFailed);
    EXPECT_STREQ(kivo::collect::resultText(CrashCollectResult::ArchiveFailed), "Crash collect failed");
    EXPECT_TRUE(handler.lastCrashArchive().isEmpty());
}
