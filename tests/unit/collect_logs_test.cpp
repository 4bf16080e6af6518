/*
 * Tests log collection over the sandbox app data folder velmor/kivo. It covers the name filter for
 * the log folder, how the three LogSelection sets pick files from the log, setup and update
 * subfolders, the archive that collectLog writes under the temp output folder, and listFiles.
 * LogCollectTest::write lays out files relative to the sandbox root. Each test then sets a
 * selection on a fresh ClickHandler, runs collectLog, and compares logCandidates and the archive
 * entries read back with readZip. The result code depends only on whether any candidate was found.
 */
#include "clickhandler.h"
#include "collect/listing.h"
#include "collect/logs.h"
#include "support/collect_testutil.h"
#include "support/sandbox.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using kivo::collect::LogCollectResult;
using kivo::collect::LogSelection;
using kivo::test::readZip;
namespace fs = std::filesystem;

namespace {

// Takes its argument by value and returns it sorted, for comparisons that ignore order.
std::vector<std::string> sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

std::vector<std::string> baseNames(const QStringList& paths)
{
    std::vector<std::string> out;
    for (const QString& p : paths)
        out.push_back(QFileInfo(p).fileName().toStdString());
    return out;
}

class LogCollectTest : public ::testing::Test
{
protected:
    kivo::test::SandboxMachine machine;

    std::string dataDir() const { return machine.appData() + "velmor/kivo/"; }
    void write(const std::string& relative, const std::string& content = "log")
    {
        const std::string rel = machine.appData().substr(machine.root().size()) + "velmor/kivo/" + relative;
        machine.writeFile(rel, content);
    }
};

} // namespace

// Matching is case-sensitive for each name. protocol and uauth.log match only in lower case, and
// the .lg suffix matches only in lower case and only at the end. kivoplatform.Log matches only
// with a capital L. x_protocol.txt is rejected while protocol_1.txt is taken.
TEST(LogFolderFilter, NamesAreComparedCaseSensitively)
{
    const struct
    {
        const char* name;
        bool taken;
    } cases[] = {
        {"protocol_1.txt", true},
        {"Protocol_2.txt", false},
        {"ImProtocol.txt", true},
        {"improtocol.txt", false},
        {"p2p_trace.txt", true},
        {"Imstat20140521.txt", true},
        {"a.lg", true},
        {"a.LG", false},
        {"a.lg.bak", false},
        {"kivoplatform.Log", true},
        {"kivoplatform.log", false},
        {"kivoexternal.Log", true},
        {"kivoplatformsdk.Log", true},
        {"uauth.log", true},
        {"uauth.Log", false},
        {"notes.txt", false},
        {"x_protocol.txt", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kivo::collect::passesLogFolderFilter(QString::fromUtf8(c.name)), c.taken) << c.name;
}

// Only three of the six visible names pass the filter. The hidden file and the file in a subfolder
// pass by name but are never listed, so candidates come only from the log folder itself.
TEST_F(LogCollectTest, LogFolderCandidatesFollowTheFilter)
{
    for (const char* name :
         {"protocol_1.txt", "Protocol_2.txt", "a.lg", "kivoplatform.Log", "kivoplatform.log", "notes.txt"})
        write(std::string("log/") + name);
    write("log/.hidden.lg");
    write("log/sub/deep.lg");

    ClickHandler handler;
    // Going by the case labels below, the flags are client, update and other logs, in that order.
    handler.setLogSelection({true, false, true});
    EXPECT_EQ(handler.collectLog(), LogCollectResult::LogCollectOk);
    EXPECT_EQ(sorted(baseNames(handler.logCandidates())),
              (std::vector<std::string>{"a.lg", "kivoplatform.Log", "protocol_1.txt"}));
    for (const QString& c : handler.logCandidates())
        EXPECT_TRUE(c.startsWith(QString::fromStdString(dataDir() + "log/"))) << c.toStdString();
}

// The three sets applied independently over one fixture.
struct SelectionCase
{
    const char* label;
    LogSelection selection;
    std::vector<std::string> packed; // sorted base names, duplicates included
};

class LogSelectionTest : public LogCollectTest, public ::testing::WithParamInterface<SelectionCase>
{
};

// Candidates do not depend on the selection. The four log-folder names that pass the filter, plus
// s.lg and setup.txt from setup and u.txt from update, make 7; notes.txt is filtered out. So even
// the empty selection returns LogCollectOk with 7 candidates.
TEST_P(LogSelectionTest, ArchiveHoldsWhatTheChosenSetsTake)
{
    write("log/a.lg");
    write("log/p2p_trace.lg");
    write("log/kivoplatform.Log");
    write("log/protocol_1.txt");
    write("log/notes.txt");
    write("setup/s.lg");
    write("setup/setup.txt");
    write("update/u.txt");

    ClickHandler handler;
    handler.setLogSelection(GetParam().selection);
    EXPECT_EQ(handler.collectLog(), LogCollectResult::LogCollectOk)
        << "the result depends on candidates only";
    EXPECT_EQ(handler.logCandidates().size(), 7);

    const auto zip = readZip(handler.lastLogArchive().toStdString());
    ASSERT_TRUE(zip.opened);
    EXPECT_EQ(sorted(zip.names()), GetParam().packed) << GetParam().label;

    // Entries follow candidate order: each set's picks stay in the order the folders were listed.
    const std::vector<std::string> names = zip.names();
    std::vector<std::string> order;
    for (const QString& c : handler.logCandidates()) {
        const std::string name = QFileInfo(c).fileName().toStdString();
        // Each candidate name is repeated as often as it appears in the archive. The equality
        // therefore holds only if entries follow candidate order and both copies of a file picked
        // twice sit side by side.
        for (std::size_t n = std::count(names.begin(), names.end(), name); n > 0; --n)
            order.push_back(name);
    }
    EXPECT_EQ(names, order);
}

INSTANTIATE_TEST_SUITE_P(
    Sets, LogSelectionTest,
    ::testing::Values(
        SelectionCase{"client logs only", {true, false, false}, {"a.lg", "p2p_trace.lg", "s.lg"}},
        SelectionCase{"update logs only", {false, true, false}, {"s.lg", "setup.txt", "u.txt"}},
        SelectionCase{
            "other logs only", {false, false, true}, {"kivoplatform.Log", "p2p_trace.lg", "protocol_1.txt"}},
        SelectionCase{"default choice packs p2p_trace.lg twice",
                      {true, false, true},
                      {"a.lg", "kivoplatform.Log", "p2p_trace.lg", "p2p_trace.lg", "protocol_1.txt", "s.lg"}},
        SelectionCase{"all three",
                      {true, true, true},
                      {"a.lg", "kivoplatform.Log", "p2p_trace.lg", "p2p_trace.lg", "protocol_1.txt", "s.lg",
                       "s.lg", "setup.txt", "u.txt"}},
        SelectionCase{"nothing chosen gives an empty archive", {false, false, false}, {}}));

// Unlike crash collection with an empty folder, collectLog with nothing to take still writes an
// empty archive, named kivo_log_ plus 14 digits, and records it as lastLogArchive.
TEST_F(LogCollectTest, NoFoldersGiveNoLogFileAndAnEmptyArchive)
{
    ClickHandler handler;
    handler.setLogSelection({true, true, true});
    EXPECT_EQ(handler.collectLog(), LogCollectResult::NoLogFile);
    EXPECT_STREQ(kivo::collect::resultText(LogCollectResult::NoLogFile), "no log file");
    EXPECT_STREQ(kivo::collect::resultText(LogCollectResult::LogCollectOk), "log collect ok");

    const QString archive = handler.lastLogArchive();
    EXPECT_TRUE(QFileInfo(archive).isFile());
    // absolutePath has no trailing slash, while outputFolder ends with one.
    EXPECT_EQ(QFileInfo(archive).absolutePath() + "/", handler.outputFolder());
    EXPECT_EQ(handler.outputFolder().toStdString(), machine.temp() + "velmor/kivo/");
    EXPECT_TRUE(
        QRegularExpression("^kivo_log_\\d{14}\\.zip$").match(QFileInfo(archive).fileName()).hasMatch())
        << archive.toStdString();
    const auto zip = readZip(archive.toStdString());
    EXPECT_TRUE(zip.opened);
    EXPECT_TRUE(zip.entries.empty());
}

// The second run must clear the list from the first. Otherwise the removed u.txt would still count
// and the result would stay LogCollectOk.
TEST_F(LogCollectTest, CandidatesAreEmptiedAtEachRun)
{
    write("update/u.txt");
    ClickHandler handler;
    handler.setLogSelection({false, true, false});
    ASSERT_EQ(handler.collectLog(), LogCollectResult::LogCollectOk);
    EXPECT_EQ(handler.logCandidates().size(), 1);
    fs::remove(dataDir() + "update/u.txt");
    EXPECT_EQ(handler.collectLog(), LogCollectResult::NoLogFile);
    EXPECT_TRUE(handler.logCandidates().isEmpty());
}

// listFiles returns only the regular, non-hidden files of the folder itself. A limit stops the
// listing at that count and logs the folder. An empty or missing folder gives an empty list.
TEST(CollectListing, FilesOnlyAndBounded)
{
    const std::string dir = kivo::test::makeScratchDir("listing");
    fs::create_directories(dir + "sub");
    for (const char* name : {"a.lg", "b.lg", "c.lg", "d.lg", ".hidden.lg"})
        std::ofstream(dir + name) << name;
    const QString folder = QString::fromStdString(dir);
    EXPECT_EQ(sorted(baseNames(kivo::collect::listFiles(folder))),
              (std::vector<std::string>{"a.lg", "b.lg", "c.lg", "d.lg"}));
    kivo::test::LogMark mark;
    EXPECT_EQ(kivo::collect::listFiles(folder, 3).size(), 3);
    EXPECT_NE(mark.since().find("listing cut at 3 files: " + dir), std::string::npos) << mark.since();
    EXPECT_TRUE(kivo::collect::listFiles(QString()).isEmpty());
    EXPECT_TRUE(kivo::collect::listFiles(folder + "missing/").isEmpty());
    fs::remove_all(dir);
}

// As with crash collection, the failure leaves lastLogArchive empty rather than naming an archive
// that does not exist.
TEST_F(LogCollectTest, AnArchiveThatCannotBeWrittenIsNotReportedAsCollected)
{
    write("update/u.txt");
    // A file where the output folder belongs: no archive can be made there.
    machine.writeFile(machine.temp().substr(machine.root().size()) + "velmor/kivo", "not a folder");
    ClickHandler handler;
    handler.setLogSelection({true, true, true});
    EXPECT_EQ(handler.collectLog(), LogCollectResult::ArchiveFailed);
    EXPECT_STREQ(kivo::collect::resultText(LogCollectResult::ArchiveFailed), "log collect failed");
    EXPECT_TRUE(handler.lastLogArchive().isEmpty());
}
