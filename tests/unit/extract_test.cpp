/*
 * Tests 7z package extraction from the in-memory reader up to the files on disk. MemInStream reads
 * and seeks over a byte buffer, and CDiskOutputer resolves each entry name against InstallDir,
 * TEMP and QXR roots, refusing names that climb out and skipping others. extractArchive walks the
 * archive and hands each entry to an IOutputer in chunks. It returns an ExtractError when a size
 * bound, a write or the archive fails. extractPackage wraps that walk, and when a bound is passed
 * it removes what it wrote. make7z builds the test archives with write7zArchive, and
 * RecordingOutputer records what the walk delivers.
 */
#include "platform/client/kivoclient.h"
#include "platform/machine/diskoutputer.h"
#include "support/archive7z.h"
#include "support/sandbox.h"
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>

#include <QProcess>
#include <filesystem>
#include <gtest/gtest.h>
#include <limits>
#include <malloc.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using kivo::ArchiveItem;
using namespace kivo;

namespace kivo {
// Failures name the error instead of dumping its bytes.
void PrintTo(ExtractError error, std::ostream* os)
{
    *os << extractErrorText(error);
}
} // namespace kivo
using kivo::test::readFile;

namespace {

// Builds the archive in memory. A failure is reported with EXPECT, because gtest's ASSERT cannot
// be used in a function that returns a value. The test then carries on with whatever bytes came
// back.
std::string make7z(const std::vector<ArchiveItem>& items, const std::string& compression = {})
{
    std::string bytes;
    EXPECT_TRUE(kivo::write7zArchive(items, bytes, compression));
    return bytes;
}

TEST(MemInStream, ExactReadsAndSeeks)
{
    const char data[] = "0123456789";
    MemInStream s(data, 10);
    const unsigned char* p = s.read(4);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), 4), "0123");
    EXPECT_EQ(s.read(7), nullptr); // runs past the end: fails instead of returning fewer bytes
    // The failed read left the position at 4, where the first read ended.
    EXPECT_EQ(s.position(), 4u);
    // Reading 6 bytes from 4 ends exactly at 10, which is allowed, so one more byte must fail.
    EXPECT_NE(s.read(6), nullptr);
    EXPECT_EQ(s.read(1), nullptr);
    std::size_t pos = 99;
    // Each successful seek reports the new position through the pointer: End+0 gives 10, then
    // Current-3 gives 7, then Begin+2 gives 2.
    EXPECT_TRUE(s.seek(0, MemInStream::Origin::End, &pos));
    EXPECT_EQ(pos, 10u);
    EXPECT_TRUE(s.seek(-3, MemInStream::Origin::Current, &pos));
    EXPECT_EQ(pos, 7u);
    EXPECT_TRUE(s.seek(2, MemInStream::Origin::Begin, &pos));
    EXPECT_EQ(pos, 2u);
    // Out-of-range targets fail: past the 10 bytes, before the start, past the end, and an offset
    // that overflows when added to the position.
    EXPECT_FALSE(s.seek(11, MemInStream::Origin::Begin));
    EXPECT_FALSE(s.seek(-3, MemInStream::Origin::Begin));
    EXPECT_FALSE(s.seek(1, MemInStream::Origin::End));
    EXPECT_FALSE(s.seek(0x7fffffffffffffffLL, MemInStream::Origin::Current));
    for (auto origin : {MemInStream::Origin::Begin, MemInStream::Origin::Current, MemInStream::Origin::End})
        EXPECT_FALSE(s.seek(std::numeric_limits<long long>::min(), origin)); // cannot be negated
    // None of the failed seeks moved the stream from the 2 set by the last good one.
    EXPECT_EQ(s.position(), 2u);
}

TEST(CDiskOutputer, RootIsNormalised)
{
    // Backslashes become slashes, a single trailing slash is added when missing, and an empty root
    // stays empty.
    EXPECT_EQ(CDiskOutputer("D:/unzip").root(), "D:/unzip/");
    EXPECT_EQ(CDiskOutputer("a\\b\\").root(), "a/b/");
    EXPECT_EQ(CDiskOutputer("x/").root(), "x/");
    EXPECT_EQ(CDiskOutputer("").root(), "");
}

class ExtractTest : public ::testing::Test
{
protected:
    kivo::test::SandboxMachine machine;
    // The root ends in a slash, so expected paths below are built by plain concatenation.
    std::string root = machine.path("unzip/");
    // The folder where the cases below expect QXR entries to land.
    std::string kivopip() const { return machine.appData() + "velmor/kivo/business/kivopip/"; }
};

TEST_F(ExtractTest, PlaceholderMapping)
{
    // Where chooses the base folder for the expected path. None belongs to entries that are not
    // written, whose path is never checked.
    enum Where { Root, Temp, Qxr, None };
    // Placeholders match in any case and with either slash. An unknown first folder ("Other") is
    // dropped, while a lone name, even "InstallDirX", is kept whole. A placeholder on its own and
    // AppData entries are skipped. Any "..", "." or absolute name that leaves or names the root
    // itself is refused.
    const struct
    {
        const char* name;
        CDiskOutputer::Target::Kind kind;
        Where where;
        const char* rest;
    } cases[] = {
        {"InstallDir\\bin\\a.dll", CDiskOutputer::Target::Kind::Write, Root, "bin/a.dll"},
        {"installdir/bin/a.dll", CDiskOutputer::Target::Kind::Write, Root, "bin/a.dll"},
        {"Other\\sub\\c.txt", CDiskOutputer::Target::Kind::Write, Root, "sub/c.txt"},
        {"top.txt", CDiskOutputer::Target::Kind::Write, Root, "top.txt"},
        {"TEMP\\t.txt", CDiskOutputer::Target::Kind::Write, Temp, "t.txt"},
        {"qxr\\d\\q.dat", CDiskOutputer::Target::Kind::Write, Qxr, "d/q.dat"},
        {"InstallDir\\a\\..\\ok", CDiskOutputer::Target::Kind::Write, Root, "ok"},
        {"InstallDir\\dir\\", CDiskOutputer::Target::Kind::Write, Root, "dir"},
        {"AppData\\x.txt", CDiskOutputer::Target::Kind::Skip, None, ""},
        {"InstallDir", CDiskOutputer::Target::Kind::Skip, None, ""},
        {"APPDATA", CDiskOutputer::Target::Kind::Skip, None, ""},
        {"TEMP", CDiskOutputer::Target::Kind::Skip, None, ""},
        {"QXR\\", CDiskOutputer::Target::Kind::Skip, None, ""},
        {"InstallDirX", CDiskOutputer::Target::Kind::Write, Root, "InstallDirX"},
        {"InstallDir\\..\\evil", CDiskOutputer::Target::Kind::Refuse, None, ""},
        {"InstallDir\\a\\..\\..\\evil", CDiskOutputer::Target::Kind::Refuse, None, ""},
        {"TEMP\\..\\x", CDiskOutputer::Target::Kind::Refuse, None, ""},
        {"..", CDiskOutputer::Target::Kind::Refuse, None, ""},
        {".", CDiskOutputer::Target::Kind::Refuse, None, ""},
        {"InstallDir\\.", CDiskOutputer::Target::Kind::Refuse, None, ""},
        {"/etc/passwd", CDiskOutputer::Target::Kind::Refuse, None, ""},
        {"\\abs", CDiskOutputer::Target::Kind::Refuse, None, ""},
    };
    // packageRoots supplies the TEMP and QXR roots in addition to the install root.
    CDiskOutputer out(root, kivo::client::packageRoots());
    for (const auto& c : cases) {
        const CDiskOutputer::Target t = out.resolve(c.name);
        EXPECT_EQ(t.kind, c.kind) << c.name;
        // Nested choice: Root gives the unzip root, Temp gives the sandbox temp, anything else
        // gives kivopip.
        const std::string base = c.where == Root ? root : c.where == Temp ? machine.temp() : kivopip();
        if (c.kind == CDiskOutputer::Target::Kind::Write) {
            EXPECT_EQ(t.path, base + c.rest) << c.name;
        }
    }
    // With an empty root even an InstallDir entry is refused.
    EXPECT_EQ(CDiskOutputer("").resolve("InstallDir\\a").kind, CDiskOutputer::Target::Kind::Refuse);
    // Without the placeholder roots their entries have nowhere to go.
    for (const char* name : {"TEMP\\t.txt", "QXR\\d\\q.dat"})
        EXPECT_EQ(CDiskOutputer(root).resolve(name).kind, CDiskOutputer::Target::Kind::Refuse) << name;
}

TEST_F(ExtractTest, WritesEntriesWhereTheirPlaceholdersPoint)
{
    // The optional third field marks the item as a folder.
    const std::string bytes = make7z({
        {"InstallDir\\bin\\a.dll", "dll bytes"},
        {"AppData\\skipped.txt", "no"},
        {"TEMP\\t.txt", "temp"},
        {"QXR\\q.dat", "qxr"},
        {"Other\\o.txt", "other"},
        {"InstallDir\\emptydir", "", true},
        {"InstallDir\\empty.txt", ""},
    });
    std::vector<std::pair<int, int>> calls;
    // The callback gets the entry index and the entry count. All seven entries, the skipped
    // AppData one included, are reported in order.
    ASSERT_TRUE(extractPackage(bytes.data(), bytes.size(), root, kivo::client::packageRoots(),
                               [&](int i, int n) { calls.emplace_back(i, n); }));
    EXPECT_EQ(readFile(root + "bin/a.dll"), "dll bytes");
    EXPECT_EQ(readFile(machine.temp() + "t.txt"), "temp");
    EXPECT_EQ(readFile(kivopip() + "q.dat"), "qxr");
    EXPECT_EQ(readFile(root + "o.txt"), "other");
    EXPECT_TRUE(fs::is_directory(root + "emptydir"));
    EXPECT_TRUE(fs::is_regular_file(root + "empty.txt"));
    EXPECT_FALSE(fs::exists(root + "skipped.txt"));
    // The skipped entry lands neither under the root nor in AppData.
    EXPECT_FALSE(fs::exists(machine.appData() + "skipped.txt"));
    const std::vector<std::pair<int, int>> expected = {{0, 7}, {1, 7}, {2, 7}, {3, 7},
                                                       {4, 7}, {5, 7}, {6, 7}};
    EXPECT_EQ(calls, expected);
}

TEST_F(ExtractTest, EveryCompressionIsRead)
{
    std::string big(300000, 'x');
    // Every seventh byte is a letter cycling a..z, so the 300000 bytes are not one repeated value.
    for (std::size_t i = 0; i < big.size(); i += 7)
        big[i] = static_cast<char>('a' + i % 26);
    for (const char* method : {"copy", "lzma1", "lzma2", "deflate", "bzip2", "ppmd"}) {
        const std::string bytes =
            make7z({{"InstallDir\\big.bin", big}, {"InstallDir\\small.txt", "s"}}, method);
        // Each method extracts into its own folder, so a result cannot come from an earlier
        // method.
        const std::string dir = root + method + "/";
        ASSERT_TRUE(extractPackage(bytes.data(), bytes.size(), dir, kivo::client::packageRoots())) << method;
        EXPECT_EQ(readFile(dir + "big.bin"), big) << method;
        EXPECT_EQ(readFile(dir + "small.txt"), "s") << method;
    }
}

TEST_F(ExtractTest, NamesThatClimbOutAreRefusedAndTheRestIsWritten)
{
    const std::string bytes = make7z({
        {"InstallDir\\..\\escape.txt", "evil"},
        {"InstallDir\\a\\..\\..\\..\\escape2.txt", "evil"},
        {"InstallDir\\good.txt", "good"},
    });
    // The call fails because of the two refused names, yet the walk carries on and still writes
    // good.txt.
    EXPECT_FALSE(extractPackage(bytes.data(), bytes.size(), root, kivo::client::packageRoots()));
    EXPECT_EQ(readFile(root + "good.txt"), "good");
    EXPECT_FALSE(fs::exists(machine.path("escape.txt")));
    // Three ".." after "a" would climb one level above the sandbox path.
    EXPECT_FALSE(fs::exists(machine.path("../escape2.txt")));
}

TEST_F(ExtractTest, FileInTheWayIsMovedAsideToOld)
{
    // A folder where the file goes cannot be opened for writing, like a locked file.
    fs::create_directories(root + "bin/a.dll");
    std::ofstream(root + "bin/a.dll/inside.txt") << "kept";
    // An existing .old file must give way. Afterwards a.dll.old holds the folder that stood in the
    // way.
    std::ofstream(root + "bin/a.dll.old") << "older copy";
    const std::string bytes = make7z({{"InstallDir\\bin\\a.dll", "new"}});
    ASSERT_TRUE(extractPackage(bytes.data(), bytes.size(), root, kivo::client::packageRoots()));
    EXPECT_EQ(readFile(root + "bin/a.dll"), "new");
    EXPECT_EQ(readFile(root + "bin/a.dll.old/inside.txt"), "kept");
}

TEST_F(ExtractTest, ExistingLinkIsReplacedNotFollowed)
{
    fs::create_directories(root);
    const std::string outside = machine.path("outside.txt");
    std::ofstream(outside) << "untouched";
    // A link in the target that points outside the sandbox folder: extraction must replace the
    // link itself rather than write through it.
    fs::create_symlink(outside, root + "link.txt");
    const std::string bytes = make7z({{"InstallDir\\link.txt", "new"}});
    ASSERT_TRUE(extractPackage(bytes.data(), bytes.size(), root, kivo::client::packageRoots()));
    EXPECT_EQ(readFile(outside), "untouched");
    EXPECT_FALSE(fs::is_symlink(root + "link.txt"));
    EXPECT_EQ(readFile(root + "link.txt"), "new");
    // The link is what gets moved aside, still a link, while its target is unchanged.
    EXPECT_TRUE(fs::is_symlink(root + "link.txt.old"));
}

// Heap in use now (malloc's arenas and its mapped blocks).
std::size_t heapInUse()
{
    const struct mallinfo2 m = ::mallinfo2();
    return m.uordblks + m.hblkhd;
}

TEST_F(ExtractTest, EntriesAreStreamedNotHeldInMemory)
{
    // Stored: our own buffers alone. Compressed: the decoder keeps its dictionary (8 MiB here),
    // never the entry. The expansion bound is lifted for the zeros.
    std::string noise(12u << 20, '\0');
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<char>((i * 2654435761u) >> 13);
    ExtractLimits unbounded;
    // 1 << 20 raises the ratio far above what 24 MiB of zeros in a small lzma2 archive reaches.
    unbounded.maxExpansion = 1u << 20;
    const struct
    {
        const char* method;
        std::string data;
        std::size_t heapBound;
    } cases[] = {
        {"copy", noise, std::size_t(2) << 20},
        {"lzma2", std::string(24u << 20, '\0'), std::size_t(16) << 20},
    };
    {
        // A sanitizer's allocator keeps malloc's statistics still: nothing to measure then.
        const std::size_t idle = heapInUse();
        // A known 4 MiB allocation that must show up in the statistics; if it does not, the peaks
        // below would mean nothing.
        auto probe = std::make_unique<char[]>(std::size_t(4) << 20);
        std::memset(probe.get(), 1, std::size_t(4) << 20);
        if (heapInUse() < idle + (std::size_t(4) << 20))
            GTEST_SKIP() << "malloc's statistics do not show this allocator's use";
    }
    for (const auto& c : cases) {
        const std::string bytes = make7z({{"InstallDir\\big.bin", c.data}}, c.method);
        const std::size_t before = heapInUse();
        std::size_t peak = 0;
        // The heap is sampled at every progress call, so peak is the largest use seen at an entry
        // boundary.
        ASSERT_TRUE(extractPackage(
            bytes.data(), bytes.size(), root, kivo::client::packageRoots(),
            [&](int, int) { peak = std::max(peak, heapInUse()); }, {}, nullptr, unbounded))
            << c.method;
        // Clamped at zero: if the heap shrank below the baseline, the unsigned subtraction would
        // otherwise wrap.
        EXPECT_LT(peak - std::min(peak, before), c.heapBound) << c.method;
        EXPECT_EQ(readFile(root + "big.bin"), c.data) << c.method;
    }
}

TEST_F(ExtractTest, OutputBeyondTheExpansionBoundFailsAndLeavesNothing)
{
    // 40 MiB of zeros packs into a few dozen KiB: far more than a package may expand.
    const std::string bytes = make7z({{"InstallDir\\first.txt", "first"},
                                      {"InstallDir\\sub\\zeros.bin", std::string(40u << 20, '\0')},
                                      {"TEMP\\after.txt", "after"}},
                                     "deflate");
    // The packed archive must stay small, so the 40 MiB output passes the allowed ratio to its
    // size.
    ASSERT_LT(bytes.size(), std::size_t(1) << 20);
    fs::create_directories(root);
    // A file present before extraction must survive the rollback; only what extraction wrote is
    // removed.
    std::ofstream(root + "kept.txt") << "was there before";
    std::string error;
    EXPECT_FALSE(
        extractPackage(bytes.data(), bytes.size(), root, kivo::client::packageRoots(), {}, {}, &error));
    EXPECT_NE(error.find("unpacks to more than it may"), std::string::npos) << error;
    // first.txt was written before the bound was hit, and sub was created for zeros.bin. Both are
    // removed, and after.txt is never written.
    EXPECT_FALSE(fs::exists(root + "first.txt"));
    EXPECT_FALSE(fs::exists(root + "sub"));
    EXPECT_FALSE(fs::exists(machine.temp() + "after.txt"));
    EXPECT_EQ(readFile(root + "kept.txt"), "was there before");
}

// Each bound on its own: an entry, the total, the expansion over the archive's size. What was
// written before the bound was hit is removed again; folders that were there stay.
TEST_F(ExtractTest, EachOutputBoundFailsTheExtraction)
{
    // Three entries of 300000 bytes each, 900000 in all, which the per-case limits sit just
    // around.
    std::string noise(300000, '\0');
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<char>((i * 2654435761u) >> 11);
    const std::string bytes = make7z(
        {{"InstallDir\\keep\\a.bin", noise}, {"InstallDir\\new\\b.bin", noise}, {"InstallDir\\c.bin", noise}},
        "copy");
    // keep already exists, so rollback must leave it while removing keep/a.bin.
    fs::create_directories(root + "keep");
    const struct
    {
        const char* name;
        ExtractLimits limits;
        ExtractError expected;
    } cases[] = {
        {"fits", ExtractLimits{}, ExtractError::Ok},
        {"entry",
         [] {
             ExtractLimits l;
             // One byte less than each 300000-byte entry.
             l.maxEntryBytes = 299999;
             return l;
         }(),
         ExtractError::TooLarge},
        {"total",
         [] {
             ExtractLimits l;
             // Below the 900000 total, so the third entry passes the bound.
             l.maxTotalBytes = 800000;
             return l;
         }(),
         ExtractError::TooLarge},
        {"expansion",
         [] {
             ExtractLimits l;
             // With no expansion allowed, the 700000 floor is the whole allowance, less than the
             // 900000 produced.
             l.maxExpansion = 0;
             l.expansionFloor = 700000;
             return l;
         }(),
         ExtractError::TooLarge},
        {"exactly the total",
         [] {
             ExtractLimits l;
             // Equal to the sum of the three entries, and it passes: the total bound is inclusive.
             l.maxTotalBytes = 900000;
             return l;
         }(),
         ExtractError::Ok},
    };
    for (const auto& c : cases) {
        // Clears what the previous case made, so each case starts with only the keep folder.
        for (const char* made : {"keep/a.bin", "new", "c.bin"})
            fs::remove_all(root + made);
        std::string error;
        // No placeholder roots are passed; only InstallDir names are used here.
        const bool ok = extractPackage(bytes.data(), bytes.size(), root, {}, {}, {}, &error, c.limits);
        EXPECT_EQ(ok, c.expected == ExtractError::Ok) << c.name << ": " << error;
        if (c.expected != ExtractError::Ok) {
            EXPECT_NE(error.find("unpacks to more than it may"), std::string::npos)
                << c.name << ": " << error;
        }
        // The walk itself reports the bound; the caller removes what was written.
        CDiskOutputer out(root);
        // The same archive through the bare walk: it returns the error code and leaves the written
        // files, so removeWritten below must be called to clean up.
        EXPECT_EQ(extractArchive(bytes.data(), bytes.size(), out, {}, c.limits), c.expected) << c.name;
        if (c.expected != ExtractError::Ok) {
            out.removeWritten();
            EXPECT_FALSE(fs::exists(root + "keep/a.bin")) << c.name;
            EXPECT_FALSE(fs::exists(root + "new")) << c.name;
            EXPECT_FALSE(fs::exists(root + "c.bin")) << c.name;
            EXPECT_TRUE(fs::is_directory(root + "keep")) << c.name;
        } else {
            EXPECT_EQ(readFile(root + "c.bin"), noise) << c.name;
        }
    }
    // A 1000-byte archive gets the floor, a 1 GiB archive is capped at maxTotalBytes, and a 1 MiB
    // archive is allowed 100 MiB.
    EXPECT_EQ(ExtractLimits{}.allowedOutput(1000), ExtractLimits{}.expansionFloor);
    EXPECT_EQ(ExtractLimits{}.allowedOutput(std::size_t(1) << 30), ExtractLimits{}.maxTotalBytes);
    EXPECT_EQ(ExtractLimits{}.allowedOutput(std::size_t(1) << 20), std::uint64_t(100) << 20);
}

// Entry data that breaks off after some chunks, as a damaged entry or a passed bound does.
class BrokenData : public EntryData
{
public:
    // Hands out the same 100 zero bytes on the first two calls and fails with -1 on the third;
    // calls counts every call.
    long next(const unsigned char** chunk) override
    {
        static const unsigned char bytes[100] = {};
        *chunk = bytes;
        return ++calls <= 2 ? 100 : -1;
    }
    int calls = 0;
};

TEST_F(ExtractTest, EntryThatBreaksOffLeavesNoCutFile)
{
    CDiskOutputer out(root);
    BrokenData data;
    // The third call breaks off the entry. The partial cut.bin is removed, but the folder made for
    // it stays.
    EXPECT_FALSE(out.write("InstallDir\\dir\\cut.bin", false, data));
    EXPECT_EQ(data.calls, 3);
    EXPECT_FALSE(fs::exists(root + "dir/cut.bin"));
    EXPECT_TRUE(fs::is_directory(root + "dir"));
}

// A link to a folder inside the target is not followed out of it.
TEST_F(ExtractTest, LinkedFolderInsideTheTargetIsNotFollowed)
{
    const std::string outside = machine.path("outside/");
    fs::create_directories(outside);
    fs::create_directories(root + "real");
    fs::create_directory_symlink(outside, root + "sub");
    // Two links to the same outside folder: one at the top of the target and one nested in a real
    // folder.
    fs::create_directory_symlink(outside, root + "real/deeper");
    // The third name would need a new folder created beneath the link.
    for (const char* name : {"InstallDir\\sub\\evil.txt", "InstallDir\\real\\deeper\\evil2.txt",
                             "InstallDir\\sub\\made\\evil3.txt"}) {
        const std::string bytes = make7z({{name, "evil"}});
        EXPECT_FALSE(extractPackage(bytes.data(), bytes.size(), root, kivo::client::packageRoots())) << name;
    }
    // Nothing reached the outside folder, and the nested link was neither followed nor replaced.
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_TRUE(fs::is_symlink(root + "real/deeper"));
}

TEST_F(ExtractTest, UnwritableTargetEndsTheWalk)
{
    fs::create_directories(root);
    // A plain file where the first entry needs a folder.
    std::ofstream(root + "blocker") << "a file, not a folder";
    const std::string bytes =
        make7z({{"InstallDir\\blocker\\x.txt", "x"}, {"InstallDir\\after.txt", "after"}});
    CDiskOutputer out(root);
    // The first entry fails, so the walk stops there with Fail and never writes after.txt.
    EXPECT_EQ(extractArchive(bytes.data(), bytes.size(), out), ExtractError::Fail);
    EXPECT_FALSE(fs::exists(root + "after.txt"));
    EXPECT_EQ(readFile(root + "blocker"), "a file, not a folder");
}

TEST_F(ExtractTest, CancelStopsAfterTheCurrentEntry)
{
    const std::string bytes = make7z({{"InstallDir\\1.txt", "1"}, {"InstallDir\\2.txt", "2"}});
    int asked = 0;
    EXPECT_FALSE(extractPackage(bytes.data(), bytes.size(), root, kivo::client::packageRoots(), {},
                                [&] { return ++asked >= 1; }));
    EXPECT_TRUE(fs::exists(root + "1.txt"));
    EXPECT_FALSE(fs::exists(root + "2.txt"));
    EXPECT_EQ(asked, 1);
}

TEST_F(ExtractTest, BrokenArchivesFail)
{
    const std::string good = make7z({{"InstallDir\\a.txt", std::string(5000, 'a')}});
    // Each of these must fail in both the bare walk and the package call. The last one is eight
    // header bytes followed by 24 bytes of 0xFF.
    const std::vector<std::string> broken = {
        "",
        "not an archive at all",
        good.substr(0, 32),               // the signature header only
        good.substr(0, good.size() - 10), // the trailing header cut
        std::string("7z\xBC\xAF\x27\x1C\x00\x04", 8) + std::string(24, '\xff'),
    };
    for (const std::string& b : broken) {
        CDiskOutputer out(root);
        EXPECT_NE(extractArchive(b.data(), b.size(), out), ExtractError::Ok) << b.size();
        EXPECT_FALSE(extractPackage(b.data(), b.size(), root, kivo::client::packageRoots())) << b.size();
    }
    // Null data with a nonzero size must fail rather than be read.
    EXPECT_FALSE(extractPackage(nullptr, 100, root, kivo::client::packageRoots()));
}

// Bitwise reflected CRC-32 with polynomial 0xEDB88320, starting from all ones and inverted at the
// end. 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial
// is xored in only then.
std::uint32_t crc32(const std::string& bytes)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// The archive with its start header's next-header size replaced (and the header's CRC made right).
std::string withNextHeaderSize(std::string archive, std::uint64_t size)
{
    // Stores the size little-endian at bytes 20 to 27. The 20 bytes from offset 12 then get a CRC,
    // written little-endian at bytes 8 to 11.
    for (int i = 0; i < 8; ++i)
        archive[20 + i] = static_cast<char>(size >> (8 * i));
    const std::uint32_t crc = crc32(archive.substr(12, 20));
    for (int i = 0; i < 4; ++i)
        archive[8 + i] = static_cast<char>(crc >> (8 * i));
    return archive;
}

TEST_F(ExtractTest, HeaderSizesBeyondTheDataAreRefused)
{
    const std::string good = make7z({{"InstallDir\\a.txt", "abc"}});
    std::uint64_t stated = 0;
    // Reads the archive's own size back from bytes 20 to 27, highest byte first.
    for (int i = 7; i >= 0; --i)
        stated = stated << 8 | static_cast<unsigned char>(good[20 + i]);
    // Rewriting the size with its own value must still extract, so any later refusal comes from
    // the size alone.
    ASSERT_TRUE(extractPackage(withNextHeaderSize(good, stated).data(), good.size(), root,
                               kivo::client::packageRoots()));
    // One byte past the real header, 1 TiB, and the largest 64-bit value are each refused as an
    // Archive error.
    for (std::uint64_t size : {stated + 1, std::uint64_t(1) << 40, ~std::uint64_t(0)}) {
        const std::string bad = withNextHeaderSize(good, size);
        CDiskOutputer out(root);
        EXPECT_EQ(extractArchive(bad.data(), bad.size(), out), ExtractError::Archive) << size;
    }
    // A compressed header that claims to unpack to gigabytes (found by fuzzing).
    const std::string found =
        readFile(KIVO_SOURCE_DIR "/tests/fuzz-regressions/extract/crash-huge-header-allocation.7z");
    // An empty read would make the check below pass or fail for the wrong reason.
    ASSERT_FALSE(found.empty());
    CDiskOutputer out(root);
    EXPECT_EQ(extractArchive(found.data(), found.size(), out), ExtractError::Archive);
}

// Archives as the 7-Zip tool writes them, compressed and plain headers alike, pass the header
// check and extract whole.
TEST_F(ExtractTest, ArchivesWrittenBy7zz)
{
    const std::string src = kivo::test::makeScratchDir("7zz-src");
    std::vector<std::pair<std::string, std::string>> files = {{"InstallDir/bin/a.dll", "dll"},
                                                              {"InstallDir/empty.txt", ""}};
    // 60 more files of 100 + 37·i bytes, each a single letter; f59 is 2283 bytes of 'h'.
    for (int i = 0; i < 60; ++i)
        files.emplace_back("InstallDir/data/f" + std::to_string(i) + ".txt",
                           std::string(100 + i * 37, 'a' + i % 26));
    for (const auto& [name, data] : files) {
        fs::create_directories(fs::path(src + name).parent_path());
        std::ofstream(src + name, std::ios::binary) << data;
    }
    // 7-Zip's -mhc switch turns header compression on or off; -bso0 and -bsp0 silence its output
    // and progress.
    for (const char* headers : {"-mhc=on", "-mhc=off"}) {
        QProcess zip;
        zip.setWorkingDirectory(QString::fromStdString(src));
        zip.start("7zz", {"a", "-t7z", "-bso0", "-bsp0", headers, "out.7z", "InstallDir"});
        ASSERT_TRUE(zip.waitForFinished(60000));
        ASSERT_EQ(zip.exitCode(), 0) << headers;
        const std::string bytes = readFile(src + "out.7z");
        fs::remove(src + "out.7z");
        // Skipping the leading '-' names the folders "mhc=on/" and "mhc=off/".
        const std::string dir = root + (headers + 1) + "/";
        ASSERT_TRUE(extractPackage(bytes.data(), bytes.size(), dir, kivo::client::packageRoots())) << headers;
        for (const auto& [name, data] : files)
            EXPECT_EQ(readFile(dir + name.substr(std::string("InstallDir/").size())), data) << name;
    }
}

class RecordingOutputer : public IOutputer
{
public:
    // Any name containing "skip" is rejected before write is called.
    bool accept(const std::string& name) override { return name.find("skip") == std::string::npos; }
    bool write(const std::string& name, bool isDir, EntryData& data) override
    {
        std::string bytes;
        const unsigned char* chunk = nullptr;
        long n = 0;
        // Drains the entry until next returns 0 for its end or a negative value for a failure, and
        // remembers the largest chunk.
        while ((n = data.next(&chunk)) > 0) {
            largestChunk = std::max(largestChunk, static_cast<std::size_t>(n));
            bytes.append(reinterpret_cast<const char*>(chunk), static_cast<std::size_t>(n));
        }
        if (n < 0)
            return false;
        // Records "name=bytes" for files and "name[dir]" for folders.
        written.push_back(name + (isDir ? "[dir]" : "=") + bytes);
        return true;
    }
    // The walk stops once stopAfter entries have been written.
    bool keepGoing() override { return written.size() < stopAfter; }
    void progress(int index, int total) override { progressCalls.emplace_back(index, total); }
    bool wantsTotal() const override { return total; }

    std::vector<std::string> written;
    bool total = true;
    std::vector<std::pair<int, int>> progressCalls;
    std::size_t stopAfter = 100;
    std::size_t largestChunk = 0;
};

TEST(ExtractArchive, AcceptKeepGoingAndProgress)
{
    const std::string bytes = make7z({{"a", "1"}, {"skip", "2"}, {"d", "", true}, {"c", "3"}});
    RecordingOutputer out;
    EXPECT_EQ(extractArchive(bytes.data(), bytes.size(), out), ExtractError::Ok);
    // libarchive's writer stores folders first.
    std::sort(out.written.begin(), out.written.end());
    EXPECT_EQ(out.written, (std::vector<std::string>{"a=1", "c=3", "d/[dir]"}));
    // Three progress calls for the three accepted entries, while the reported total counts all
    // four.
    EXPECT_EQ(out.progressCalls.size(), 3u);

    // Without a wish for the total, one pass: the same entries, progress without a total.
    RecordingOutputer once;
    once.total = false;
    EXPECT_EQ(extractArchive(bytes.data(), bytes.size(), once), ExtractError::Ok);
    std::sort(once.written.begin(), once.written.end());
    EXPECT_EQ(once.written, out.written);
    ASSERT_EQ(once.progressCalls.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(once.progressCalls[i].first, out.progressCalls[i].first);
        // Without wantsTotal, progress carries -1 in place of the total.
        EXPECT_EQ(once.progressCalls[i].second, -1);
        EXPECT_EQ(out.progressCalls[i].second, 4);
    }

    // Every entry here holds at most one byte, so no chunk is larger.
    EXPECT_EQ(out.largestChunk, 1u);

    // A big entry comes in chunks no larger than kExtractChunk.
    const std::string big = make7z({{"big", std::string(1u << 20, 'b')}});
    RecordingOutputer chunks;
    EXPECT_EQ(extractArchive(big.data(), big.size(), chunks), ExtractError::Ok);
    ASSERT_EQ(chunks.written.size(), 1u);
    EXPECT_EQ(chunks.written[0], "big=" + std::string(1u << 20, 'b'));
    // A 1 MiB entry yields at least one chunk of exactly kExtractChunk, never a larger one.
    EXPECT_EQ(chunks.largestChunk, kExtractChunk);

    RecordingOutputer early;
    early.stopAfter = 1;
    // keepGoing turns false after the first write; stopping this way still counts as Ok.
    EXPECT_EQ(extractArchive(bytes.data(), bytes.size(), early), ExtractError::Ok);
    EXPECT_EQ(early.written.size(), 1u);
}

TEST(ExtractArchive, EntryLargerThanTheLimitIsRefused)
{
    const std::string bytes = make7z({{"big", std::string(100000, 'z')}});
    RecordingOutputer out;
    ExtractLimits limits;
    limits.maxEntryBytes = 1000;
    EXPECT_NE(extractArchive(bytes.data(), bytes.size(), out, {}, limits), ExtractError::Ok);
    // The 100000-byte entry over the 1000 limit is refused before any byte reaches write.
    EXPECT_TRUE(out.written.empty());
    // A limit equal to the entry's size passes: the entry bound is inclusive.
    limits.maxEntryBytes = 100000;
    EXPECT_EQ(extractArchive(bytes.data(), bytes.size(), out, {}, limits), ExtractError::Ok);
}

} // namespace
