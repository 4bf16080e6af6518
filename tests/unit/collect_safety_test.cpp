// The collections and packages where another user may have planted names: links and FIFOs in a
// collected folder are neither packed nor waited on, and no file the tool makes (archives, the
// report, the checksum file, screenshots) is written through a name that was taken.
#include "collect/crash.h"
#include "collect/manifest.h"
#include "collect/package.h"
#include "collect/zip.h"
#include "support/collect_testutil.h"
#include "support/sandbox.h"

#include <QString>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using kivo::collect::ZipPacker;
using kivo::test::LogMark;
using kivo::test::readFile;
using kivo::test::readZip;

namespace {

const QDateTime kStamp(QDate(2026, 12, 13), QTime(9, 8, 7));
constexpr char kT[] = "20261213090807";

QString q(const std::string& s)
{
    return QString::fromStdString(s);
}

mode_t modeOf(const std::string& path)
{
    struct stat st
    {
    };
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

bool isLink(const std::string& path)
{
    return fs::is_symlink(fs::symlink_status(path));
}

class CollectSafety : public ::testing::Test
{
protected:
    std::string dir = kivo::test::makeScratchDir("collectsafety");
    std::string out = dir + "temp/velmor/kivo/";
    std::string secret = dir + "secret.txt";

    void SetUp() override
    {
        fs::create_directories(out);
        std::ofstream(secret) << "root only";
    }
    std::string write(const std::string& path, const std::string& content) const
    {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
};

} // namespace

// The collected shared folder holds a link to a secret and a FIFO under the names collected.
TEST_F(CollectSafety, ALinkInTheCrashFolderIsNotPackedAndAFifoDoesNotHang)
{
    const std::string velmor = dir + "temp/velmor/";
    fs::create_symlink(secret, velmor + "login_history.txt");
    ASSERT_EQ(::mkfifo((velmor + "history.txt").c_str(), 0666), 0);
    write(velmor + "crash_20261213.zip", "a report");
    LogMark mark;
    const auto run = kivo::collect::collectCrash(q(dir + "temp/"), QString());
    ASSERT_FALSE(run.archivePath.isEmpty());
    const auto zip = readZip(run.archivePath.toStdString());
    ASSERT_TRUE(zip.opened);
    EXPECT_EQ(zip.names(), (std::vector<std::string>{"crash_20261213.zip"}));
    for (const auto& e : zip.entries)
        EXPECT_EQ(e.data.find("root only"), std::string::npos);
    EXPECT_NE(mark.since().find("link skipped: " + velmor + "login_history.txt"), std::string::npos)
        << mark.since();
    EXPECT_EQ(modeOf(run.archivePath.toStdString()), 0600u);
}

// Handed a list that names a link, a FIFO and a folder, the packer takes only the regular file.
TEST_F(CollectSafety, ThePackerSkipsLinksAndFifosWithALogLine)
{
    const std::string plain = write(out + "plain.txt", "plain");
    fs::create_symlink(secret, out + "config.txt");
    ASSERT_EQ(::mkfifo((out + "pipe.lg").c_str(), 0666), 0);
    LogMark mark;
    const auto result =
        ZipPacker().pack(q(out + "a.zip"), {q(out + "config.txt"), q(out + "pipe.lg"), q(plain)});
    EXPECT_TRUE(result.archiveCreated);
    EXPECT_EQ(result.entriesWritten, 1);
    EXPECT_EQ(result.filesSkipped, 2);
    EXPECT_EQ(readZip(out + "a.zip").names(), (std::vector<std::string>{"plain.txt"}));
    const std::string log = mark.since();
    for (const char* name : {"config.txt", "pipe.lg"}) {
        EXPECT_NE(
            log.find("CreateFile failed: " + out + std::string(name) + " (a link or not a regular file)"),
            std::string::npos)
            << log;
    }
}

// An archive name taken by a link: replaced by a new archive, or refused when it must be new.
TEST_F(CollectSafety, AnArchiveIsNeverWrittenThroughALink)
{
    const std::string plain = write(out + "plain.txt", "plain");
    const std::string replaced = out + "kivo_log_1.zip";
    fs::create_symlink(secret, replaced);
    EXPECT_TRUE(ZipPacker().pack(q(replaced), {q(plain)}).archiveCreated);
    EXPECT_FALSE(isLink(replaced));
    EXPECT_EQ(readZip(replaced).names(), (std::vector<std::string>{"plain.txt"}));
    EXPECT_EQ(modeOf(replaced), 0600u);

    const std::string kept = out + "KIVO_DUMP_1.zip";
    fs::create_symlink(secret, kept);
    ZipPacker packer;
    packer.setKeepExisting(true);
    const auto result = packer.pack(q(kept), {q(plain)});
    EXPECT_FALSE(result.archiveCreated);
    EXPECT_FALSE(result.fileMade);
    EXPECT_TRUE(isLink(kept));
    EXPECT_EQ(readFile(secret), "root only");
}

TEST_F(CollectSafety, TheChecksumFileReplacesALinkAtItsName)
{
    const std::string plain = write(out + "plain.txt", "plain");
    const std::string archive = out + std::string(kT) + ".zip";
    ASSERT_TRUE(ZipPacker().pack(q(archive), {q(plain)}).archiveCreated);
    fs::create_symlink(secret, archive + ".sha256");
    const QString digest = kivo::collect::writeChecksumFile(q(archive));
    ASSERT_FALSE(digest.isEmpty());
    EXPECT_FALSE(isLink(archive + ".sha256"));
    EXPECT_EQ(readFile(archive + ".sha256"), digest.toStdString() + "  " + kT + ".zip\n");
    EXPECT_EQ(modeOf(archive + ".sha256"), 0600u);
    EXPECT_EQ(readFile(secret), "root only");
}

// Each name the package writes, taken by a link: nothing is written through it, and the evidence
// stays (loose, or in the archive that was made). A taken report or package name fails the
// package; a taken dump archive name leaves the dumps out of it and in the folder.
TEST_F(CollectSafety, NamesThePackageWritesAreNeverWrittenThrough)
{
    const std::string t = kT;
    const struct
    {
        std::string name;
        bool packageMade;
    } cases[] = {{t + ".log", false}, {t + ".zip", false}, {"KIVO_DUMP_" + t + ".zip", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(out);
        fs::create_directories(out);
        kivo::collect::PackageInputs in;
        in.outputFolder = q(out);
        in.dataDir = q(dir + "appdata/");
        in.reportText = QStringLiteral("report");
        in.localTime = kStamp;
        in.dumps = {q(write(out + "a.dmp", "dump"))};
        fs::create_symlink(secret, out + c.name);
        const auto run = kivo::collect::packageAll(in);
        EXPECT_EQ(!run.packagePath.isEmpty(), c.packageMade);
        EXPECT_TRUE(isLink(out + c.name));
        EXPECT_EQ(readFile(secret), "root only");
        const std::string dumps = out + "KIVO_DUMP_" + t + ".zip";
        const bool dumpArchived = !isLink(dumps) && fs::is_regular_file(dumps);
        EXPECT_TRUE(fs::exists(out + "a.dmp") || dumpArchived);
        if (c.packageMade) {
            EXPECT_EQ(readZip(run.packagePath.toStdString()).names(),
                      (std::vector<std::string>{t + ".log", "manifest.json"}));
        }
    }
}

TEST_F(CollectSafety, TheReportAndPackageAreOwnerOnly)
{
    kivo::collect::PackageInputs in;
    in.outputFolder = q(out);
    in.reportText = QStringLiteral("report");
    in.localTime = kStamp;
    in.diagnosticLog = q(write(dir + "tool.qc.log", "log"));
    const mode_t old = ::umask(0);
    const auto run = kivo::collect::packageAll(in);
    ::umask(old);
    ASSERT_FALSE(run.packagePath.isEmpty());
    EXPECT_EQ(modeOf(run.packagePath.toStdString()), 0600u);
    EXPECT_EQ(modeOf(run.packagePath.toStdString() + ".sha256"), 0600u);
}

TEST_F(CollectSafety, AScreenshotNameTakenByALinkMovesOnToTheNextName)
{
    const std::string first = out + kT + ".bmp";
    fs::create_symlink(dir + "made-through-the-link", first);
    QString path;
    ASSERT_TRUE(kivo::collect::saveScreenshot("BMpicture", q(out), kStamp, {}, path));
    EXPECT_EQ(path, q(out + kT + "_2.bmp"));
    EXPECT_EQ(readFile(path.toStdString()), "BMpicture");
    EXPECT_EQ(modeOf(path.toStdString()), 0600u);
    EXPECT_TRUE(isLink(first));
    EXPECT_FALSE(fs::exists(dir + "made-through-the-link"));
}
