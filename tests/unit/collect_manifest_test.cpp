// The manifest every package of everything carries: the run it describes, every entry before it
// with the digest of what was packed, and the checksum file beside the package.
#include "collect/manifest.h"
#include "collect/package.h"
#include "support/collect_testutil.h"
#include "support/sandbox.h"

#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using kivo::collect::ManifestInfo;
using kivo::test::readZip;

namespace {

// A fixed local time makes the package name predictable. kT is that time as 14 digits, from year
// through second, and packageAll uses it for the package and checksum file names.
const QDateTime kStamp(QDate(2026, 12, 13), QTime(9, 8, 7));
const std::string kT = "20261213090807";

// Each test gets its own scratch folder, whose temp/velmor/kivo/ subfolder serves as the output
// folder. SetUp creates it, and TearDown removes the whole scratch folder.
class Manifest : public ::testing::Test
{
protected:
    std::string dir = kivo::test::makeScratchDir("manifest");
    std::string out = dir + "temp/velmor/kivo/";

    void SetUp() override { fs::create_directories(out); }
    void TearDown() override { fs::remove_all(dir); }

    QString write(const std::string& path, const std::string& content) const
    {
        std::ofstream(path, std::ios::binary) << content;
        return QString::fromStdString(path);
    }
    // Each step gives index, name, result, duration in milliseconds and first line, which the
    // manifest carries as index, name, result, durationMs and firstLine. The texts include
    // non-ASCII characters and a CRLF.
    kivo::collect::PackageInputs inputs() const
    {
        kivo::collect::PackageInputs in;
        in.outputFolder = QString::fromStdString(out);
        in.reportText = QStringLiteral("Processing系统信息\r\nline two");
        in.localTime = kStamp;
        in.manifest.toolVersion = "1.3.7.0";
        in.manifest.machine = {{"os", "Microsoft Windows 7 64 bit"}, {"cpu", "Test CPU"}};
        in.manifest.steps = {{0, "sysinfo", "ok", 12, "Operating system: Windows 7"},
                             {1, "integrity", "finding", 340, "不合格的文件如下："},
                             {2, "connect", "not-run", 0, ""}};
        return in;
    }
};

// `sha256sum -c` in the package's folder: its exit code and output.
std::pair<int, QString> checkSums(const QString& folder, const QString& sumFile)
{
    // Running from the package folder lets sha256sum resolve the bare file name in the checksum
    // file. A crash gives -1 so it cannot pass as success, and readAll reads standard output only.
    QProcess p;
    p.setWorkingDirectory(folder);
    p.start(QStringLiteral("sha256sum"), {QStringLiteral("-c"), sumFile});
    p.waitForFinished(30000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromLocal8Bit(p.readAll())};
}

} // namespace

// Digests come back as lower-case hex. The two expected values are the widely published SHA-256
// digests of the empty string and of abc. A file that cannot be read gives an empty string.
TEST(ManifestDigest, KnownVectors)
{
    EXPECT_EQ(kivo::collect::sha256OfBytes(""),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(kivo::collect::sha256OfBytes("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_TRUE(kivo::collect::sha256OfFile("/nonexistent/file").isEmpty());
}

TEST_F(Manifest, LastEntryDescribesTheRunAndEveryEntryBeforeIt)
{
    kivo::collect::PackageInputs in = inputs();
    in.lastLogArchive = write(out + "kivo_log_1.zip", "logs");
    // Larger than one read chunk, so the digest covers a streamed entry.
    std::string dump(600 * 1024, '\0');
    for (std::size_t i = 0; i < dump.size(); ++i)
        dump[i] = static_cast<char>((i * 7919) >> 3);
    in.dumps = {write(out + "a.dmp", dump)};
    in.windowScreenshot = write(out + "w.bmp", "window");
    const auto run = kivo::collect::packageAll(in);
    // The package is written to the output folder and named after kStamp.
    ASSERT_EQ(run.packagePath.toStdString(), out + kT + ".zip");

    const auto zip = readZip(out + kT + ".zip");
    ASSERT_GE(zip.entries.size(), 2u);
    // The manifest is appended after every other entry, so it can describe all of them but not
    // itself.
    ASSERT_EQ(zip.entries.back().name, "manifest.json");
    const auto doc = nlohmann::json::parse(zip.entries.back().data);
    EXPECT_EQ(doc["tool"], "kivodiagnose");
    EXPECT_EQ(doc["version"], "1.3.7.0");
    EXPECT_EQ(doc["localTime"], "2026-12-13T09:08:07");
    EXPECT_EQ(doc["machine"]["os"], "Microsoft Windows 7 64 bit");
    EXPECT_EQ(doc["machine"]["cpu"], "Test CPU");
    ASSERT_EQ(doc["steps"].size(), 3u);
    EXPECT_EQ(doc["steps"][1]["index"], 1);
    EXPECT_EQ(doc["steps"][1]["name"], "integrity");
    EXPECT_EQ(doc["steps"][1]["result"], "finding");
    EXPECT_EQ(doc["steps"][1]["durationMs"], 340);
    EXPECT_EQ(doc["steps"][1]["firstLine"], "不合格的文件如下：");
    EXPECT_EQ(doc["steps"][2]["result"], "not-run");

    // Every entry but the manifest itself, in order, with the size and digest of what is stored.
    const auto& entries = doc["entries"];
    // For each stored entry, the manifest records its name, byte size and the digest of its stored
    // content, and each entry's CRC checks out.
    ASSERT_EQ(entries.size(), zip.entries.size() - 1);
    for (std::size_t i = 0; i + 1 < zip.entries.size(); ++i) {
        SCOPED_TRACE(zip.entries[i].name);
        EXPECT_EQ(entries[i]["name"], zip.entries[i].name);
        EXPECT_EQ(entries[i]["size"], zip.entries[i].data.size());
        EXPECT_EQ(entries[i]["sha256"],
                  kivo::collect::sha256OfBytes(QByteArray::fromStdString(zip.entries[i].data)).toStdString());
        EXPECT_TRUE(zip.entries[i].crcOk);
    }
    // The log archive is packed first, and its digest is that of the bytes written.
    EXPECT_EQ(entries[0]["name"], "kivo_log_1.zip");
    EXPECT_EQ(entries[0]["sha256"], kivo::collect::sha256OfBytes("logs").toStdString());
}

TEST_F(Manifest, ChecksumFilePassesSha256sumAndCatchesAChangedPackage)
{
    const auto run = kivo::collect::packageAll(inputs());
    ASSERT_FALSE(run.packagePath.isEmpty());
    const QString sums = QString::fromStdString(kT + ".zip.sha256");
    // The checksum file holds the digest, two spaces, the bare package name and a newline, which
    // is the format sha256sum -c reads. The digest equals that of the package file on disk.
    EXPECT_EQ(kivo::test::readFile(out + kT + ".zip.sha256"),
              run.sha256.toStdString() + "  " + kT + ".zip\n");
    EXPECT_EQ(run.sha256, kivo::collect::sha256OfFile(run.packagePath));
    const auto good = checkSums(QString::fromStdString(out), sums);
    EXPECT_EQ(good.first, 0) << good.second.toStdString();

    std::fstream f(out + kT + ".zip", std::ios::in | std::ios::out | std::ios::binary);
    // Changing one byte at offset 10 changes the package digest, so the check must now fail.
    f.seekp(10);
    f.put('\x7f');
    f.close();
    EXPECT_NE(checkSums(QString::fromStdString(out), sums).first, 0);
}

// Every call fails without leaving anything behind. appendManifest returns false for a file that
// is not an archive and for a missing one. readArchiveEntries returns false and leaves the list
// empty. writeChecksumFile returns an empty string and writes no file.
TEST_F(Manifest, AppendingToWhatIsNoArchiveFails)
{
    const QString notZip = write(out + "not.zip", "this is no archive");
    EXPECT_FALSE(kivo::collect::appendManifest(notZip, ManifestInfo{}));
    EXPECT_FALSE(kivo::collect::appendManifest(QString::fromStdString(out + "missing.zip"), ManifestInfo{}));
    QList<kivo::collect::ManifestEntry> entries;
    EXPECT_FALSE(kivo::collect::readArchiveEntries(notZip, entries));
    EXPECT_TRUE(entries.isEmpty());
    EXPECT_TRUE(kivo::collect::writeChecksumFile(QString::fromStdString(out + "missing.zip")).isEmpty());
    EXPECT_FALSE(fs::exists(out + "missing.zip.sha256"));
}

TEST_F(Manifest, TextsThatAreNotUtf8DoNotBreakTheDocument)
{
    ManifestInfo info;
    info.steps = {{0, "sysinfo", "ok", 1, QString::fromUtf8("\xe6\x97\xa5\xff bad")}};
    info.machine = {{"os", QString(QChar(0xD800))}}; // a lone surrogate
    // manifestJson must still produce parseable text despite an invalid UTF-8 byte and a lone
    // surrogate. The empty list passed as entries gives an empty entries array.
    const QByteArray text = kivo::collect::manifestJson(info, {});
    const auto doc = nlohmann::json::parse(text.toStdString());
    EXPECT_EQ(doc["steps"][0]["name"], "sysinfo");
    EXPECT_TRUE(doc["entries"].empty());
}
