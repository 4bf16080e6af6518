// The package of everything: which files go in, in which order, what is left afterwards, and the
// names screenshots get.
#include "clickhandler.h"
#include "collect/package.h"
#include "support/collect_testutil.h"
#include "support/sandbox.h"

#include <QDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using kivo::collect::packageAll;
using kivo::collect::PackageInputs;
using kivo::collect::screenshotPath;
using kivo::test::readZip;

namespace {

// A fixed local time keeps every name derived from it predictable; kT is this stamp in
// yyyyMMddhhmmss form, the name both the package and the report log entry take.
const QDateTime kStamp(QDate(2026, 12, 13), QTime(9, 8, 7));
constexpr char kT[] = "20261213090807";

QString q(const std::string& s)
{
    return QString::fromStdString(s);
}

// Each test gets its own scratch folder, removed again in TearDown: out stands for the output
// folder the package is written to, and data for the application data folder whose log subfolder
// holds the client log.
class Package : public ::testing::Test
{
protected:
    std::string dir = kivo::test::makeScratchDir("package");
    std::string out = dir + "temp/velmor/kivo/";
    std::string data = dir + "appdata/velmor/kivo/";

    void SetUp() override
    {
        // The output folder has to exist for the report file to be written; the no-report test
        // points outputFolder elsewhere to make that step fail.
        fs::create_directories(out);
        fs::create_directories(data + "log");
    }
    void TearDown() override { fs::remove_all(dir); }

    // Creates missing parent folders and writes in binary mode so "\r\n" reaches disk unchanged,
    // then returns the path as a QString ready for PackageInputs.
    QString write(const std::string& path, const std::string& content) const
    {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << content;
        return q(path);
    }
    // The baseline every test starts from: a report with non-ASCII text and a CRLF, screenshot
    // packing on, and the fixed stamp, so the package is always named kT.zip inside out.
    PackageInputs inputs() const
    {
        PackageInputs in;
        in.outputFolder = q(out);
        in.dataDir = q(data);
        in.reportText = QStringLiteral("Processing系统信息\r\nline two");
        in.packScreenshots = true;
        in.localTime = kStamp;
        return in;
    }
    // Files only, sorted by name, so the list of what is left after packing compares exactly.
    QStringList outputFiles() const { return QDir(q(out)).entryList(QDir::Files, QDir::Name); }
};

} // namespace

TEST_F(Package, EverythingInItsOrderAndOnlyThePackageRemains)
{
    PackageInputs in = inputs();
    in.lastCrashArchive = write(out + "kivo_crash_20261213090000.zip", "crash");
    in.lastLogArchive = write(out + "kivo_log_20261213090001.zip", "logs");
    in.screenshots = {write(out + "20261213090002.bmp", "shot1"),
                      write(out + "20261213090002_2.bmp", "shot2")};
    in.dumps = {write(out + "a.dmp", "dump a"), write(out + "b.dmp", "dump b")};
    // Not named in in.dumps, yet gone from the output folder afterwards: leftover files ending in
    // ".dmp" are cleared whether or not they were packed.
    write(out + "stray.dmp", "left by an earlier run");
    write(out + "keep.DMP", "another case");
    // The diagnostic log lives outside the output folder; it is packed but left in place.
    in.diagnosticLog = write(dir + "kivodiagnose.qc.log", "log line\r\n");
    in.windowScreenshot = write(out + "20261213090003.bmp", "window");

    const auto run = packageAll(in);
    const std::string t = kT;
    // The package path is returned, and it is the stamp's name plus ".zip" in the output folder.
    ASSERT_EQ(run.packagePath, q(out + t + ".zip"));
    const auto zip = readZip(out + t + ".zip");
    ASSERT_TRUE(zip.opened);
    // Fixed entry order: crash archive, log archive, the screenshots archive, the dumps archive,
    // the diagnostic log, the report as kT.log, the window screenshot, and manifest.json last.
    EXPECT_EQ(zip.names(), (std::vector<std::string>{"kivo_crash_20261213090000.zip",
                                                     "kivo_log_20261213090001.zip", "KIVO_BMP_" + t + ".zip",
                                                     "KIVO_DUMP_" + t + ".zip", "kivodiagnose.qc.log",
                                                     t + ".log", "20261213090003.bmp", "manifest.json"}));
    // The report is stored in the local 8-bit encoding, so it is compared against toLocal8Bit
    // rather than UTF-8.
    EXPECT_EQ(zip.entries[5].data, in.reportText.toLocal8Bit().toStdString());
    EXPECT_EQ(zip.entries[6].data, "window");

    // readZip reads from a path, so each inner archive's bytes are written out to a file before
    // they are opened.
    fs::create_directories(dir + "x");
    std::ofstream(dir + "x/bmp.zip", std::ios::binary) << zip.entries[2].data;
    EXPECT_EQ(readZip(dir + "x/bmp.zip").names(),
              (std::vector<std::string>{"20261213090002.bmp", "20261213090002_2.bmp"}));
    std::ofstream(dir + "x/dump.zip", std::ios::binary) << zip.entries[3].data;
    EXPECT_EQ(readZip(dir + "x/dump.zip").names(), (std::vector<std::string>{"a.dmp", "b.dmp"}));

    // The package with its checksum, the other-case file the ".dmp" rule does not match, and the
    // diagnostic log.
    EXPECT_EQ(outputFiles(), (QStringList{QString::fromLatin1(kT) + ".zip",
                                          QString::fromLatin1(kT) + ".zip.sha256", "keep.DMP"}));
    EXPECT_TRUE(fs::exists(dir + "kivodiagnose.qc.log"));
}

// The system description the one-key hung step's dumps were taken with goes into the dump
// archive and then leaves the output folder, so no later dump package takes a stale one; without
// dumps it is not packed.
TEST_F(Package, TheDumpsConfigIsPackedWithThemAndRemoved)
{
    // The second pass is stamped 60 seconds later, so its package gets a different name and cannot
    // be mistaken for the first pass's package, which stays in the folder.
    for (const bool withDumps : {true, false}) {
        SCOPED_TRACE(withDumps ? "dumps" : "no dumps");
        PackageInputs in = inputs();
        in.localTime = kStamp.addSecs(withDumps ? 0 : 60);
        const std::string t = in.localTime.toString("yyyyMMddhhmmss").toStdString();
        // Rewritten on every pass, because a pass that packs it also deletes it.
        in.dumpConfig = write(out + "config.txt", "Os info:x\r\n");
        if (withDumps)
            in.dumps = {write(out + "a.dmp", "dump a")};
        in.clientLogs = true;
        // With clientLogs set and no log archive, the main client log goes into the dump archive,
        // so that archive exists in both passes, and in the pass without dumps it holds only this
        // log.
        write(data + "log/Kivo.lg", "client log");
        ASSERT_FALSE(packageAll(in).packagePath.isEmpty());
        const auto zip = readZip(out + t + ".zip");
        ASSERT_TRUE(zip.opened);
        const auto names = zip.names();
        const auto dumpEntry = std::find(names.begin(), names.end(), "KIVO_DUMP_" + t + ".zip");
        ASSERT_NE(dumpEntry, names.end());
        std::ofstream(dir + "dump.zip", std::ios::binary) << zip.entries[dumpEntry - names.begin()].data;
        EXPECT_EQ(readZip(dir + "dump.zip").names(),
                  withDumps ? (std::vector<std::string>{"Kivo.lg", "a.dmp", "config.txt"})
                            : (std::vector<std::string>{"Kivo.lg"}));
        // The config file is removed only when it went into the package; in the pass without dumps
        // it stays on disk.
        EXPECT_EQ(fs::exists(out + "config.txt"), !withDumps);
    }
}

// Each case lists the expected entries apart from manifest.json, which is appended before
// comparing because it is always the last entry.
TEST_F(Package, OptionalArchivesOnlyWhenThereIsSomethingForThem)
{
    struct Case
    {
        const char* name;
        bool screenshots, packScreenshots, logArchive, clientLogs;
        std::vector<std::string> entries;
    };
    const std::string t = kT;
    const Case cases[] = {
        {"nothing but the report", false, true, true, true, {"kivo_log_1.zip", t + ".log"}},
        {"no log archive: the main log goes with the dumps",
         false,
         true,
         false,
         true,
         {"KIVO_DUMP_" + t + ".zip", t + ".log"}},
        {"no log archive, client logs not chosen", false, true, false, false, {t + ".log"}},
        {"screenshots", true, true, true, false, {"kivo_log_1.zip", "KIVO_BMP_" + t + ".zip", t + ".log"}},
        {"screenshots not to be packed are still deleted",
         true,
         false,
         true,
         false,
         {"kivo_log_1.zip", t + ".log"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The output folder is emptied for every case, so files left by the previous case cannot
        // change the listing.
        fs::remove_all(out);
        fs::create_directories(out);
        write(data + "log/Kivo.lg", "main log");
        PackageInputs in = inputs();
        in.packScreenshots = c.packScreenshots;
        if (c.screenshots)
            in.screenshots = {write(out + "1.bmp", "a")};
        if (c.logArchive)
            in.lastLogArchive = write(out + "kivo_log_1.zip", "logs");
        in.clientLogs = c.clientLogs;
        const auto run = packageAll(in);
        const auto zip = readZip(out + t + ".zip");
        std::vector<std::string> entries = c.entries;
        entries.push_back("manifest.json");
        EXPECT_EQ(zip.names(), entries);
        // Whatever the case, only the package and its checksum remain; screenshots that were not
        // packed are deleted all the same.
        EXPECT_EQ(outputFiles(),
                  (QStringList{QString::fromLatin1(kT) + ".zip", QString::fromLatin1(kT) + ".zip.sha256"}));
        EXPECT_TRUE(fs::exists(data + "log/Kivo.lg")) << "the client's log itself is never deleted";
    }
}

// Every path here points to a file that was never created.
TEST_F(Package, MissingFilesAreLeftOutAndThePackageIsStillMade)
{
    PackageInputs in = inputs();
    in.lastCrashArchive = q(out + "kivo_crash_gone.zip");
    in.windowScreenshot = q(out + "gone.bmp");
    in.dumps = {q(out + "gone.dmp")};
    const auto run = packageAll(in);
    const std::string t = kT;
    // The crash archive and the window screenshot are dropped without an error; the dump archive
    // entry is still present even though its only dump is missing.
    EXPECT_EQ(readZip(out + t + ".zip").names(),
              (std::vector<std::string>{"KIVO_DUMP_" + t + ".zip", t + ".log", "manifest.json"}));
}

// The output folder does not exist, so the report file cannot be written: no package path is
// returned, and the inputs that sit in out are left alone.
TEST_F(Package, NoReportFileMeansNoPackageAndNothingDeleted)
{
    PackageInputs in = inputs();
    in.outputFolder = q(dir + "missing/");
    in.screenshots = {write(out + "1.bmp", "a")};
    in.lastLogArchive = write(out + "kivo_log_1.zip", "logs");
    EXPECT_TRUE(packageAll(in).packagePath.isEmpty());
    EXPECT_TRUE(fs::exists(out + "1.bmp"));
    EXPECT_TRUE(fs::exists(out + "kivo_log_1.zip"));
}

TEST_F(Package, APackageThatCannotBeWrittenDeletesNoEvidence)
{
    PackageInputs in = inputs();
    in.lastLogArchive = write(out + "kivo_log_1.zip", "logs");
    in.windowScreenshot = write(out + "w.bmp", "window");
    // A folder with the package's name makes writing the zip fail after everything else was
    // gathered.
    fs::create_directory(out + kT + std::string(".zip")); // the package's name is taken by a folder
    EXPECT_TRUE(packageAll(in).packagePath.isEmpty());
    EXPECT_TRUE(fs::exists(out + "kivo_log_1.zip"));
    EXPECT_TRUE(fs::exists(out + "w.bmp"));
}

TEST_F(Package, ScreenshotsWithinOneSecondGetDistinctNames)
{
    // The first name is the stamp itself; a name already in the taken list moves on to "_2", and
    // an existing file on disk also counts as taken, which gives "_3".
    const QString first = screenshotPath(q(out), kStamp);
    EXPECT_EQ(first, q(out) + kT + ".bmp");
    EXPECT_EQ(screenshotPath(q(out), kStamp, {first}), q(out) + kT + "_2.bmp");
    write(out + kT + "_2.bmp", "taken earlier");
    EXPECT_EQ(screenshotPath(q(out), kStamp, {first}), q(out) + kT + "_3.bmp");
}

// Runs the same packing through ClickHandler on a sandboxed machine: it uses the handler's own
// output folder and screenshot list, and the handler keeps the path of the package it made.
TEST(PackageHandler, PackageAllClearsWhatItPackedAndRemembersThePackage)
{
    kivo::test::SandboxMachine machine;
    ClickHandler handler;
    const QString out = handler.outputFolder();
    QFile shot(out + "1.bmp");
    ASSERT_TRUE(shot.open(QIODevice::WriteOnly));
    shot.close();
    handler.setScreenshotList({out + "1.bmp"});
    handler.m_isPackScreenshots = true;
    const auto run = handler.packageAll(QStringLiteral("report"));
    ASSERT_FALSE(run.packagePath.isEmpty());
    EXPECT_EQ(handler.lastPackage(), run.packagePath);
    // The screenshot archive is the first entry listed here.
    EXPECT_TRUE(run.entries.first().contains("KIVO_BMP_"));
    EXPECT_TRUE(QFileInfo::exists(run.packagePath));
}
