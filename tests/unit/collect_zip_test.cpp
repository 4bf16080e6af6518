#include "clickhandler.h"
#include "collect/zip.h"
#include "collect/zipfiles.h"
#include "support/collect_testutil.h"
#include "support/sandbox.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

using kivo::collect::ZipPacker;
using kivo::test::dos;
using kivo::test::LogMark;
using kivo::test::readZip;
namespace fs = std::filesystem;

namespace {

std::string writeFile(const std::string& path, const std::string& content)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    return path;
}

QString q(const std::string& s)
{
    return QString::fromStdString(s);
}

std::string pattern(std::size_t n)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
    return s;
}

// Info-ZIP's view of an archive: `unzip` with the arguments, in a UTF-8 locale; exit code and
// standard output.
std::pair<int, std::string> infoZip(const QStringList& args)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("unzip"), args);
    p.waitForFinished(30000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            p.readAllStandardOutput().toStdString()};
}

// The host byte ("version made by", high byte) of every central header.
std::vector<int> centralHosts(const std::string& archive)
{
    const std::string bytes = kivo::test::readFile(archive);
    std::vector<int> hosts;
    for (std::size_t at = bytes.find("PK\x01\x02"); at != std::string::npos;
         at = bytes.find("PK\x01\x02", at + 4))
        hosts.push_back(static_cast<unsigned char>(bytes[at + 5]));
    return hosts;
}

class ZipPackerTest : public ::testing::Test
{
protected:
    std::string dir = kivo::test::makeScratchDir("zip");
    std::string archive = dir + "out/test.zip";
    void SetUp() override { fs::create_directories(dir + "out"); }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

} // namespace

TEST_F(ZipPackerTest, FlatEntriesInListOrderWithDuplicatesAndMissingFilesSkipped)
{
    const std::string a1 = writeFile(dir + "one/a.txt", "first a");
    const std::string a2 = writeFile(dir + "two/a.txt", "second a, longer " + pattern(5000));
    const std::string empty = writeFile(dir + "one/empty.log", "");
    const std::string c = writeFile(dir + "two/sub/c.lg", pattern(300000));
    LogMark mark;

    ClickHandler handler(q(dir + "appdata/"), q(dir + "temp/"), QString());
    handler._zipFile(q(archive), {q(a1), q(dir + "missing.txt"), q(a2), q(empty), q(c), q(a1)});

    const auto zip = readZip(archive);
    ASSERT_TRUE(zip.opened);
    EXPECT_EQ(zip.names(), (std::vector<std::string>{"a.txt", "a.txt", "empty.log", "c.lg", "a.txt"}));
    const std::string expected[] = {"first a", "second a, longer " + pattern(5000), "", pattern(300000),
                                    "first a"};
    for (std::size_t i = 0; i < zip.entries.size(); ++i) {
        const auto& e = zip.entries[i];
        SCOPED_TRACE(i);
        EXPECT_TRUE(e.data == expected[i]) << e.data.size() << " bytes";
        EXPECT_TRUE(e.crcOk);
        EXPECT_EQ(e.method, 8);
        EXPECT_EQ(e.flag & (1u << 11), 0u) << "no UTF-8 flag";
        EXPECT_EQ(e.flag & 1u, 0u) << "not encrypted";
        EXPECT_EQ(e.versionMadeBy, (3u << 8) | 45u) << "made on Unix by zip 4.5";
        // The library itself marks entries that deflate saw as text (bit 0); nothing else is set.
        EXPECT_EQ(e.internalAttr & ~1u, 0u);
        EXPECT_EQ(e.externalAttr, 0100600u << 16) << "a private regular file";
        EXPECT_EQ(e.extraSize, 0u);
        EXPECT_EQ(e.commentSize, 0u);
    }
    EXPECT_EQ(zip.commentSize, 0u);

    const std::string log = mark.since();
    EXPECT_NE(log.find("CreateFile failed: " + dir + "missing.txt"), std::string::npos) << log;
    EXPECT_NE(log.find("func: ClickHandler::_zipFile"), std::string::npos) << log;
}

TEST_F(ZipPackerTest, EmptyListGivesValidArchiveWithoutEntriesAndReplacesOldFile)
{
    writeFile(archive, "an old file that is not a zip");
    const auto result = ZipPacker().pack(q(archive), {});
    EXPECT_TRUE(result.archiveCreated);
    const auto zip = readZip(archive);
    ASSERT_TRUE(zip.opened);
    EXPECT_TRUE(zip.entries.empty());
}

TEST_F(ZipPackerTest, ArchiveInMissingFolderIsLoggedAndNotMade)
{
    const std::string a = writeFile(dir + "a.txt", "x");
    const std::string bad = dir + "no/such/folder/x.zip";
    LogMark mark;
    const auto result = ZipPacker().pack(q(bad), {q(a)});
    EXPECT_FALSE(result.archiveCreated);
    EXPECT_FALSE(fs::exists(bad));
    EXPECT_NE(mark.since().find("_zipFile failed: " + bad), std::string::npos) << mark.since();
}

TEST_F(ZipPackerTest, FoldersAndNamesWithNewlinesAreSkippedAndLoggedOnOneLine)
{
    fs::create_directories(dir + "afolder");
    const std::string odd = writeFile(dir + "bad\nname.txt", "odd");
    LogMark mark;
    const auto result = ZipPacker().pack(q(archive), {q(dir + "afolder"), q(odd), q(dir + "gone\n.txt")});
    EXPECT_EQ(result.entriesWritten, 1);
    EXPECT_EQ(result.filesSkipped, 2);
    const auto zip = readZip(archive);
    ASSERT_EQ(zip.entries.size(), 1u);
    EXPECT_EQ(zip.entries[0].name, "bad\nname.txt");
    const std::string log = mark.since();
    EXPECT_NE(log.find("CreateFile failed: " + dir + "afolder"), std::string::npos) << log;
    EXPECT_NE(log.find("CreateFile failed: " + dir + "gone?.txt"), std::string::npos) << log;
}

TEST_F(ZipPackerTest, NonAsciiNamesAreUtf8WithTheLanguageEncodingFlag)
{
    // The flag is set exactly when a name is not plain ASCII, so tools on other systems read the
    // Chinese names right and plain names stay as every tool expects them.
    const QString chinese = QStringLiteral("日志-ü.lg");
    const QString plain = QStringLiteral("plain.lg");
    for (const QString& name : {chinese, plain}) {
        QFile f(q(dir) + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("text");
    }
    ZipPacker().pack(q(archive), {q(dir) + chinese, q(dir) + plain});
    const auto zip = readZip(archive);
    ASSERT_EQ(zip.entries.size(), 2u);
    EXPECT_EQ(zip.entries[0].name, chinese.toUtf8().toStdString());
    EXPECT_EQ(zip.entries[0].flag & (1u << 11), 1u << 11);
    EXPECT_EQ(zip.entries[0].data, "text");
    EXPECT_EQ(zip.entries[1].name, "plain.lg");
    EXPECT_EQ(zip.entries[1].flag & (1u << 11), 0u);
    // The central directory carries the flag too (what listings such as `unzip -Z` read).
    const std::string bytes = kivo::test::readFile(archive);
    const std::size_t central = bytes.find("PK\x01\x02");
    ASSERT_NE(central, std::string::npos);
    EXPECT_EQ(static_cast<unsigned char>(bytes[central + 9]) & 0x08, 0x08);
}

// Info-ZIP reads a name as OEM text unless the entry says it was made on a system with UTF-8
// names: every entry is made on Unix, also one minizip marks as made on FAT (it does so past
// 4 GiB; here forced on a small archive), so `unzip -Z1` lists the Chinese names right.
TEST_F(ZipPackerTest, InfoZipListsChineseNamesOfEveryEntry)
{
    const QString chinese = QStringLiteral("客户端日志.txt");
    writeFile(dir + chinese.toStdString(), "text");
    writeFile(dir + "plain.txt", "plain");
    ZipPacker().pack(q(archive), {q(dir) + chinese, q(dir + "plain.txt")});

    const std::string fatMarked = dir + "out/fat.zip";
    zipFile zf = kivo::collect::createZip(q(fatMarked), kivo::collect::ZipCreate::MustBeNew);
    ASSERT_NE(zf, nullptr);
    for (const QByteArray& name : {chinese.toUtf8(), QByteArray("plain.txt")}) {
        zip_fileinfo zi{};
        ASSERT_EQ(zipOpenNewFileInZip4(zf, name.constData(), &zi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                       6, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, 45,
                                       name == "plain.txt" ? 0 : 0x0800),
                  ZIP_OK);
        ASSERT_EQ(zipWriteInFileInZip(zf, "text", 4), ZIP_OK);
        ASSERT_EQ(zipCloseFileInZip(zf), ZIP_OK);
    }
    ASSERT_TRUE(kivo::collect::closeZip(zf, q(fatMarked)));

    for (const std::string& path : {archive, fatMarked}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(centralHosts(path), (std::vector<int>{3, 3}));
        const auto [listed, names] = infoZip({QStringLiteral("-Z1"), q(path)});
        EXPECT_EQ(listed, 0);
        EXPECT_EQ(names, chinese.toStdString() + "\nplain.txt\n");
        EXPECT_EQ(infoZip({QStringLiteral("-tq"), q(path)}).first, 0);
    }
    // Extracted, an entry is a private regular file, not one without any mode.
    fs::create_directories(dir + "x");
    ASSERT_EQ(infoZip({QStringLiteral("-q"), q(archive), QStringLiteral("-d"), q(dir + "x")}).first, 0);
    EXPECT_EQ(fs::status(dir + "x/" + chinese.toStdString()).permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
}

// Entries deflated whole (on every core) and streamed (past the parallel limit), empty ones
// included, test clean in two other tools.
TEST_F(ZipPackerTest, BothDeflatePathsTestCleanInInfoZipAnd7Zip)
{
    QStringList files;
    for (const auto& [name, size] : std::vector<std::pair<std::string, std::size_t>>{{"empty.lg", 0},
                                                                                     {"one.lg", 1},
                                                                                     {"small.lg", 5000},
                                                                                     {"whole.lg", 300000},
                                                                                     {"streamed.lg", 900000}})
        files << q(writeFile(dir + name, pattern(size)));
    ZipPacker packer(64 * 1024);
    packer.setParallel(2, 500000);
    const auto result = packer.pack(q(archive), files);
    ASSERT_TRUE(result.archiveCreated);
    ASSERT_EQ(result.entriesWritten, 5);
    EXPECT_EQ(infoZip({QStringLiteral("-tq"), q(archive)}).first, 0);
    QProcess sevenZip;
    sevenZip.start(QStringLiteral("7zz"), {QStringLiteral("t"), q(archive)});
    ASSERT_TRUE(sevenZip.waitForFinished(30000));
    EXPECT_EQ(sevenZip.exitCode(), 0) << sevenZip.readAll().toStdString();
    const auto zip = readZip(archive);
    ASSERT_EQ(zip.entries.size(), 5u);
    for (const auto& e : zip.entries)
        EXPECT_TRUE(e.crcOk && e.data == pattern(e.data.size())) << e.name;
    EXPECT_EQ(zip.entries[4].data.size(), 900000u);
}

TEST_F(ZipPackerTest, FileHeldOpenForWritingIsPacked)
{
    const std::string path = dir + "live.lg";
    QFile writer(q(path));
    ASSERT_TRUE(writer.open(QIODevice::WriteOnly));
    writer.write("written so far\n");
    writer.flush();
    ZipPacker().pack(q(archive), {q(path)});
    writer.write("later\n");
    const auto zip = readZip(archive);
    ASSERT_EQ(zip.entries.size(), 1u);
    EXPECT_EQ(zip.entries[0].data, "written so far\n");
}

// Entry dates come from the last-access time in UTC, never from the last-write time.
struct DateCase
{
    const char* label;
    QDateTime accessUtc;
    std::uint32_t expected;
};

class ZipDateTest : public ZipPackerTest, public ::testing::WithParamInterface<DateCase>
{
};

TEST_P(ZipDateTest, EntryDateIsLastAccessInUtc)
{
    const DateCase& c = GetParam();
    const std::string path = writeFile(dir + "dated.log", "dated");
    QFile f(q(path));
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(QDateTime(QDate(2020, 6, 15), QTime(8, 0, 0), Qt::UTC),
                              QFileDevice::FileModificationTime));
    ASSERT_TRUE(f.setFileTime(c.accessUtc, QFileDevice::FileAccessTime));
    f.close();

    ZipPacker().pack(q(archive), {q(path)});
    const auto zip = readZip(archive);
    ASSERT_EQ(zip.entries.size(), 1u);
    EXPECT_EQ(zip.entries[0].dosDate, c.expected) << c.label;
}

INSTANTIATE_TEST_SUITE_P(
    Dates, ZipDateTest,
    ::testing::Values(
        DateCase{"new year's eve", QDateTime(QDate(2013, 12, 31), QTime(23, 59, 58), Qt::UTC),
                 dos(2013, 12, 31, 23, 59, 58)},
        DateCase{"odd second rounds down", QDateTime(QDate(2014, 5, 21), QTime(9, 30, 5), Qt::UTC),
                 dos(2014, 5, 21, 9, 30, 4)},
        DateCase{"before 1980 is clamped", QDateTime(QDate(1975, 3, 1), QTime(12, 0, 0), Qt::UTC),
                 dos(1980, 1, 1, 0, 0, 0)},
        DateCase{"after 2107 is clamped", QDateTime(QDate(2120, 3, 1), QTime(12, 0, 0), Qt::UTC),
                 dos(2107, 12, 31, 23, 59, 58)}));

TEST(ZipDosDate, InvalidTimeNeverGivesTheZeroDate)
{
    EXPECT_EQ(kivo::collect::dosDateTime(QDateTime()), dos(1980, 1, 1, 0, 0, 0));
    // The calendar fields are taken as they stand, with no time-zone conversion.
    const QDateTime offset(QDate(2014, 1, 1), QTime(1, 2, 4), QTimeZone(3600 * 5));
    EXPECT_EQ(kivo::collect::dosDateTime(offset), dos(2014, 1, 1, 1, 2, 4));
}

TEST(ZipEntrySize, FourGigabytesDoesNotFit)
{
    EXPECT_TRUE(kivo::collect::fitsInZipEntry(0));
    EXPECT_TRUE(kivo::collect::fitsInZipEntry(100LL << 20));
    EXPECT_TRUE(kivo::collect::fitsInZipEntry(0xFFFFFFFFLL - (8LL << 20)));
    // Room for the deflate overhead: sizes just below 4 GiB are refused too.
    EXPECT_FALSE(kivo::collect::fitsInZipEntry(0xFFFFFFFFLL - 16));
    EXPECT_FALSE(kivo::collect::fitsInZipEntry(0xFFFFFFFFLL));
    EXPECT_FALSE(kivo::collect::fitsInZipEntry(4LL << 30));
    EXPECT_FALSE(kivo::collect::fitsInZipEntry(-1));
}

TEST_F(ZipPackerTest, FileOfFourGigabytesIsSkippedWithALogLine)
{
    const std::string big = dir + "huge.dmp";
    writeFile(big, "");
    fs::resize_file(big, 4ULL << 30); // sparse: no data is written
    const std::string small = writeFile(dir + "small.lg", "small");
    LogMark mark;

    const auto result = ZipPacker().pack(q(archive), {q(big), q(small)});
    EXPECT_EQ(result.entriesWritten, 1);
    EXPECT_EQ(result.filesSkipped, 1);
    const auto zip = readZip(archive);
    ASSERT_EQ(zip.entries.size(), 1u);
    EXPECT_EQ(zip.entries[0].name, "small.lg");
    EXPECT_EQ(zip.entries[0].data, "small");
    EXPECT_NE(mark.since().find("too large for a zip entry, skipped: " + big), std::string::npos)
        << mark.since();
}

// A file that changes while it is read is packed as read; the archive stays sound.
TEST_F(ZipPackerTest, FileChangingWhileReadIsPackedAsRead)
{
    const std::string original = pattern(64 * 1024);
    const std::string shrinking = writeFile(dir + "shrink.lg", original);
    const std::string growing = writeFile(dir + "grow.lg", original);
    const std::string after = writeFile(dir + "after.lg", "after");

    ZipPacker packer(4096);
    std::int64_t largestStep = 0;
    std::int64_t last = 0;
    QString lastPath;
    packer.setChunkObserver([&](const QString& path, std::int64_t bytesRead) {
        if (path != lastPath)
            last = 0;
        largestStep = std::max(largestStep, bytesRead - last);
        last = bytesRead;
        lastPath = path;
        if (bytesRead != 4096)
            return;
        if (path == q(shrinking))
            fs::resize_file(shrinking, 10000);
        if (path == q(growing))
            std::ofstream(growing, std::ios::binary | std::ios::app) << pattern(100000);
    });
    packer.pack(q(archive), {q(shrinking), q(growing), q(after)});

    EXPECT_LE(largestStep, 4096) << "files are read in bounded chunks";
    const auto zip = readZip(archive);
    ASSERT_EQ(zip.entries.size(), 3u);
    EXPECT_TRUE(zip.entries[0].data == original.substr(0, 10000)) << zip.entries[0].data.size() << " bytes";
    EXPECT_TRUE(zip.entries[1].data == original) << zip.entries[1].data.size() << " bytes";
    EXPECT_EQ(zip.entries[2].data, "after");
    for (const auto& e : zip.entries)
        EXPECT_TRUE(e.crcOk) << e.name;
}

// Small files deflate on several threads and large ones stream in between; the archive still
// holds every file once, in list order, with its own content.
TEST_F(ZipPackerTest, ParallelDeflateWritesEntriesInListOrder)
{
    QStringList list;
    std::vector<std::string> names;
    std::vector<std::string> contents;
    for (int i = 0; i < 40; ++i) {
        // Every fifth file is over the parallel limit and streams on the writing thread; the
        // others vary in size so that their deflate jobs finish out of order.
        const std::size_t size = i % 5 == 4 ? 150000 + i : static_cast<std::size_t>((40 - i) * 2500 + i);
        const std::string name = "f" + std::to_string(i) + ".lg";
        contents.push_back(std::to_string(i) + pattern(size));
        list << q(writeFile(dir + "in/" + name, contents.back()));
        names.push_back(name);
    }

    ZipPacker packer(8192);
    packer.setParallel(4, 100000);
    const auto result = packer.pack(q(archive), list);

    EXPECT_TRUE(result.archiveCreated);
    EXPECT_EQ(result.entriesWritten, 40);
    EXPECT_EQ(result.filesSkipped, 0);
    const auto zip = readZip(archive);
    ASSERT_TRUE(zip.opened);
    EXPECT_EQ(zip.names(), names);
    for (std::size_t i = 0; i < zip.entries.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(zip.entries[i].data == contents[i]) << zip.entries[i].data.size() << " bytes";
        EXPECT_TRUE(zip.entries[i].crcOk);
        EXPECT_EQ(zip.entries[i].method, 8);
    }
}
