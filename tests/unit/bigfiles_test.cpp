// The big-file scan over a data folder of sparse files: what is big, what is counted, what the
// walk enters, the report, and the bounds that keep the walk finite.
#include "clickhandler.h"
#include "diagnose/bigfiles.h"
#include "support/collect_testutil.h"
#include "support/manualclock.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using kivo::diag::bigFileReport;
using kivo::diag::BigFileScan;
using kivo::diag::scanBigFiles;

namespace {

// Sizes in the tests are in mebibytes, e.g. 11 * MiB is 11534336 bytes.
constexpr std::int64_t MiB = 1024 * 1024;

class BigFiles : public ::testing::Test
{
protected:
    std::string root = kivo::test::makeScratchDir("bigfiles");
    // chopped(1) drops the trailing "/" from makeScratchDir, so the expected paths below read
    // qroot() + "/name".
    QString qroot() const { return QString::fromStdString(root).chopped(1); } // without the "/"

    // A sparse file of the given size: no disk space, any size.
    std::string file(const std::string& relative, std::int64_t size) const
    {
        const fs::path p = root + relative;
        fs::create_directories(p.parent_path());
        // Creates the file empty, then resize_file extends it without writing data.
        std::ofstream(p).close();
        fs::resize_file(p, static_cast<std::uintmax_t>(size));
        return p.string();
    }
    // Removes the scratch tree after each test; the bind-mount and chmod helpers are not involved
    // here.
    void TearDown() override { fs::remove_all(root); }
};

QStringList keys(const BigFileScan& scan)
{
    return scan.bigFiles.keys();
}

} // namespace

// All seven files are counted, but only some are listed. exact.bin at exactly 10 MiB is not, while
// half.dat at 10.5 MiB is and shows as 10MB. msg.kivodb and log/x.lg stay unlisted despite 15 and
// 20 MiB, and the .xml and .json entries carry the suspicious mark.
TEST_F(BigFiles, SizeRuleEndingsAndReportText)
{
    file("settings.xml", 12 * MiB);
    file("msg.kivodb", 15 * MiB);
    file("log/x.lg", 20 * MiB);
    file("half.dat", 10 * MiB + MiB / 2);
    file("exact.bin", 10 * MiB);
    file("small.json", 1);
    file("zz/data.json", 11 * MiB);

    const BigFileScan scan = scanBigFiles(qroot());
    EXPECT_EQ(scan.count, 7);
    EXPECT_FALSE(scan.cutShort);
    const QString r = qroot();
    EXPECT_EQ(bigFileReport(scan), QStringLiteral("scan files number:7\r\nThe following files are big:\r\n") +
                                       r + "/half.dat (size:10MB)\r\n" + r +
                                       "/settings.xml (size:12MB, suspicious file)\r\n" + r +
                                       "/zz/data.json (size:11MB, suspicious file)\r\n");
}

// Upper-case endings do not match the exemptions, so both files are listed and neither is marked
// suspicious.
TEST_F(BigFiles, EndingsCompareWithCase)
{
    file("A.KIVODB", 11 * MiB);
    file("b.XML", 11 * MiB);
    const BigFileScan scan = scanBigFiles(qroot());
    EXPECT_EQ(keys(scan), (QStringList{qroot() + "/A.KIVODB", qroot() + "/b.XML"}));
    EXPECT_FALSE(bigFileReport(scan).contains(QStringLiteral("suspicious")));
}

// Only cache/image's sub-folders are skipped; the count of 2 shows deep.bin was never even
// counted.
TEST_F(BigFiles, CacheImagePrunesItsSubFoldersButExaminesItsFiles)
{
    file("cache/image/top.bin", 11 * MiB);
    file("cache/image/sub/deep.bin", 11 * MiB);
    file("cache/other/sub/kept.bin", 11 * MiB);
    const BigFileScan scan = scanBigFiles(qroot());
    EXPECT_EQ(keys(scan),
              (QStringList{qroot() + "/cache/image/top.bin", qroot() + "/cache/other/sub/kept.bin"}));
    EXPECT_EQ(scan.count, 2);
}

// Keys compare by character code, so "B.bin" comes before "a.bin" and "a.bin" before "b/x.bin".
TEST_F(BigFiles, ReportListsPathsInTextOrderNotWalkOrder)
{
    // Sub-folders are walked before the files of their parent, so "b/x" is found before "a.bin".
    file("b/x.bin", 11 * MiB);
    file("a.bin", 11 * MiB);
    file("B.bin", 11 * MiB);
    const BigFileScan scan = scanBigFiles(qroot());
    EXPECT_EQ(keys(scan), (QStringList{qroot() + "/B.bin", qroot() + "/a.bin", qroot() + "/b/x.bin"}));
}

// Both a missing folder and an empty path give count 0 and the in-limit text, spelled as the code
// writes it.
TEST_F(BigFiles, MissingOrEmptyFolderIsInLimit)
{
    for (const QString& folder : {qroot() + "/missing", QString()}) {
        const BigFileScan scan = scanBigFiles(folder);
        EXPECT_EQ(scan.count, 0);
        EXPECT_EQ(bigFileReport(scan), QStringLiteral("All Kivo cache files are in limite"));
    }
}

// Meeting link b ends the walk of the root's folders, so c/after.bin is never reached, while the
// root's own files are still examined. The loop link is not followed, and cutShort stays false.
TEST_F(BigFiles, LinkAmongFoldersEndsThatLevelAndLinksAreNeverFollowed)
{
    file("a/in.bin", 11 * MiB);
    file("c/after.bin", 11 * MiB);
    file("top.bin", 11 * MiB);
    fs::create_directory_symlink(root + "a", root + "b"); // sorts between a and c
    fs::create_directory_symlink(root, root + "a/loop");  // a cycle back to the root
    const BigFileScan scan = scanBigFiles(qroot());
    EXPECT_EQ(keys(scan), (QStringList{qroot() + "/a/in.bin", qroot() + "/top.bin"}));
    EXPECT_FALSE(scan.cutShort);
}

// Names starting with a dot are neither counted nor entered.
TEST_F(BigFiles, HiddenEntriesAreNotListed)
{
    file(".hidden/big.bin", 11 * MiB);
    file(".big.bin", 11 * MiB);
    const BigFileScan scan = scanBigFiles(qroot());
    EXPECT_EQ(scan.count, 0);
    EXPECT_TRUE(scan.bigFiles.isEmpty());
}

// Depth 2 keeps deep.bin out of reach and logs "not entered". A limit of 10 entries stops the
// count at 10 or fewer. A stop callback returning true ends the scan before anything is counted.
// The default bounds count all 21 files: 20 in wide plus deep.bin.
TEST_F(BigFiles, BoundsAndStopCutTheWalkWithALogLine)
{
    file("1/2/3/4/deep.bin", 11 * MiB);
    for (int i = 0; i < 20; ++i)
        file("wide/f" + std::to_string(i), 1);

    kivo::test::LogMark mark;
    BigFileScan scan = scanBigFiles(qroot(), {.maxDepth = 2, .maxEntries = 1000});
    EXPECT_TRUE(scan.bigFiles.isEmpty());
    EXPECT_TRUE(scan.cutShort);
    EXPECT_NE(mark.since().find("not entered"), std::string::npos);

    scan = scanBigFiles(qroot(), {.maxDepth = 64, .maxEntries = 10});
    EXPECT_TRUE(scan.cutShort);
    EXPECT_LE(scan.count, 10);
    EXPECT_NE(mark.since().find("scan stopped after"), std::string::npos);

    scan = scanBigFiles(qroot(), {}, [] { return true; });
    EXPECT_TRUE(scan.cutShort);
    EXPECT_EQ(scan.count, 0);

    scan = scanBigFiles(qroot());
    EXPECT_FALSE(scan.cutShort);
    EXPECT_EQ(scan.count, 21);
    EXPECT_EQ(keys(scan), QStringList{qroot() + "/1/2/3/4/deep.bin"});
}

TEST(BigFileHandler, FindBigFileScansTheFolderAndLogsStartAndDuration)
{
    kivo::test::SandboxMachine machine;
    kivo::test::ManualClock clock;
    // The log stamp "090807065" is built from 09:08:07 and 65 ms.
    clock.setLocalTime({2026, 12, 13, 9, 8, 7, 65});
    ClickHandler handler;
    const std::string data = machine.appData() + "velmor/kivo/";
    fs::create_directories(data);
    std::ofstream(data + "big.json").close();
    fs::resize_file(data + "big.json", 11 * MiB);

    kivo::test::LogMark mark;
    {
        kivo::test::ScopedClock scoped(clock);
        EXPECT_TRUE(handler.findBigFile(QString::fromStdString(data)));
    }
    EXPECT_EQ(handler.bigFileScan().count, 1);
    EXPECT_EQ(keys(handler.bigFileScan()), QStringList{QString::fromStdString(data) + "big.json"});
    const std::string log = mark.since();
    EXPECT_NE(log.find("scan big start time:090807065"), std::string::npos);
    // The clock is not moved during the scan, so the logged duration is 0ms.
    EXPECT_NE(log.find("scan big files time:0ms"), std::string::npos);
    EXPECT_NE(log.find("func: ClickHandler::findBigFile"), std::string::npos);

    // A second scan starts afresh.
    fs::remove(data + "big.json");
    handler.findBigFile(QString::fromStdString(data));
    EXPECT_EQ(handler.bigFileScan().count, 0);
    EXPECT_TRUE(handler.bigFileScan().bigFiles.isEmpty());
}
