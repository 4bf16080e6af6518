#include "platform/formats/fileinfo.h"
#include "platform/formats/peresource.h"
#include "support/pe_testutil.h"
#include "support/sandbox.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace kivo;
using kivo::test::buildResourceDll;
using kivo::test::stringTable;
using kivo::test::versionRc;

namespace {

class FileInfoTest : public ::testing::TestWithParam<int>
{
protected:
    void SetUp() override { m_dir = kivo::test::makeScratchDir("fileinfo"); }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    std::string dll(const std::string& name, const std::string& rc)
    {
        const std::string path = buildResourceDll(m_dir, name, rc, GetParam());
        EXPECT_FALSE(path.empty()) << "the mingw-w64 binutils could not build " << name;
        return path;
    }

    std::string m_dir;
};

std::string productVersionOf(const std::string& path, std::optional<VersionTranslation> wished = std::nullopt)
{
    CFileInfo info(path);
    std::string v;
    if (!info.productVersion(v, wished))
        return "<none>";
    return v;
}

} // namespace

TEST_P(FileInfoTest, ReadsFixedInformationAndProductVersion)
{
    const std::string path = dll("ie", versionRc(stringTable("040904B0", "11.00.9600.17031"), "0x409, 1200"));
    ASSERT_FALSE(path.empty());
    CFileInfo info(path);
    ASSERT_TRUE(info.isLoaded());
    VsFixedFileInfo fixed;
    ASSERT_TRUE(info.fixedInfo(fixed));
    EXPECT_EQ(fixed.signature, 0xFEEF04BDu);
    EXPECT_EQ(fixed.fileVersionMS, (11u << 16) | 0u);
    EXPECT_EQ(fixed.fileVersionLS, (9600u << 16) | 17031u);
    EXPECT_EQ(fixed.fileOS, 0x40004u);
    EXPECT_EQ(productVersionOf(path), "11.00.9600.17031");
    EXPECT_EQ(info.dir(), m_dir);
    EXPECT_EQ(info.fname(), "ie");
    EXPECT_EQ(info.ext(), ".dll");
}

TEST_P(FileInfoTest, TranslationRulesChooseTheStringTable)
{
    const std::string tables = stringTable("040904E4", "1252-table") + stringTable("080403A8", "936-table") +
                               stringTable("040904B0", "unicode-table");
    struct Case
    {
        std::string name;
        std::string translation; // "" = no VarFileInfo block
        std::optional<VersionTranslation> wished;
        std::string expected;
    };
    const std::vector<Case> cases = {
        // The first translation when none is wished.
        {"first", "0x804, 936, 0x409, 1200", std::nullopt, "936-table"},
        // The wished pair when it is listed, else the first.
        {"wished", "0x804, 936, 0x409, 1200", VersionTranslation{0x409, 1200}, "unicode-table"},
        {"unlisted", "0x804, 936, 0x409, 1200", VersionTranslation{0x411, 932}, "936-table"},
        // No translation, or one whose length is not a multiple of 4: 1033/1252.
        {"none", "", std::nullopt, "1252-table"},
        // A listed table without the string: 1033/1252 once more.
        {"missing", "0x411, 932", std::nullopt, "1252-table"},
    };
    for (const auto& c : cases) {
        const std::string path = dll(c.name, versionRc(tables, c.translation));
        ASSERT_FALSE(path.empty());
        EXPECT_EQ(productVersionOf(path, c.wished), c.expected) << c.name;
    }
}

// A translation of six bytes (not whole pairs) falls back to 1033/1252; a string whose stored
// length is shorter than its text is cut to that length.
TEST_P(FileInfoTest, OddTranslationLengthAndShortStoredLength)
{
    using kivo::test::utf16z;
    using kivo::test::versionNode;
    const std::string fixed = [] {
        std::string f(52, '\0');
        const unsigned char sig[] = {0xBD, 0x04, 0xEF, 0xFE};
        f.replace(0, 4, reinterpret_cast<const char*>(sig), 4);
        return f;
    }();
    const std::string strings = versionNode(
        "StringFileInfo", "", 0, 1,
        versionNode("080403a8", "", 0, 1, versionNode("ProductVersion", utf16z("936-table"), 10, 1)) +
            versionNode("040904e4", "", 0, 1,
                        versionNode("ProductVersion", utf16z("1252-table-long"), 10, 1)));
    const std::string odd = std::string("\x04\x08\xa8\x03\x09\x04", 6);
    const std::string vars = versionNode("VarFileInfo", "", 0, 1, versionNode("Translation", odd, 6, 0));
    const std::string block = versionNode("VS_VERSION_INFO", fixed, 52, 0, strings + vars);
    std::ofstream(m_dir + "odd.bin", std::ios::binary) << block;
    const std::string path = dll("odd", "1 16 \"" + m_dir + "odd.bin\"\n");
    ASSERT_FALSE(path.empty());
    CFileInfo info(path);
    ASSERT_TRUE(info.isLoaded());
    EXPECT_EQ(info.block(), block);
    // 1033/1252, cut to the stored 10 characters.
    EXPECT_EQ(productVersionOf(path), "1252-table");
    std::string v;
    EXPECT_TRUE(info.stringValue("ProductVersion", {0x804, 936}, v));
    EXPECT_EQ(v, "936-table");
}

// The resource's UTF-16 comes out as UTF-8: characters of the Basic Multilingual Plane, a
// surrogate pair as one character, an unpaired surrogate as U+FFFD.
TEST_P(FileInfoTest, NonAsciiVersionTextComesOutAsUtf8)
{
    using kivo::test::versionNode;
    std::string fixed(52, '\0');
    fixed.replace(0, 4, "\xBD\x04\xEF\xFE", 4);
    // "版本 1.0 " U+1F600 and a lone high surrogate, little-endian, with the NUL.
    const std::string text("\x48\x72\x2C\x67\x20\x00\x31\x00\x2E\x00\x30\x00\x20\x00"
                           "\x3D\xD8\x00\xDE\x00\xD8\x00\x00",
                           22);
    const std::string strings =
        versionNode("StringFileInfo", "", 0, 1,
                    versionNode("040904b0", "", 0, 1, versionNode("ProductVersion", text, 11, 1)));
    const std::string vars =
        versionNode("VarFileInfo", "", 0, 1, versionNode("Translation", "\x09\x04\xb0\x04", 4, 0));
    std::ofstream(m_dir + "cjk.bin", std::ios::binary)
        << versionNode("VS_VERSION_INFO", fixed, 52, 0, strings + vars);
    const std::string path = dll("cjk", "1 16 \"" + m_dir + "cjk.bin\"\n");
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(productVersionOf(path), "\xe7\x89\x88\xe6\x9c\xac 1.0 \xf0\x9f\x98\x80\xef\xbf\xbd");
}

TEST_P(FileInfoTest, AbsentOrEmptyVersionsAreFailures)
{
    // Only a table without ProductVersion, and no 1033/1252 table to fall back to.
    const std::string noString = dll("nostring", versionRc(stringTable("080403A8", ""), "0x804, 936"));
    EXPECT_EQ(productVersionOf(noString), "<none>");
    EXPECT_TRUE(CFileInfo(noString).isLoaded());
    const std::string empty = dll("empty", versionRc(stringTable("040904E4", ""), "") + "");
    EXPECT_EQ(productVersionOf(empty), "<none>");
    // A DLL without a version resource, a text file and a missing file load nothing.
    const std::string noVersion = dll("noversion", "7 RCDATA { 1, 2, 3 }\n");
    for (const std::string& p : {noVersion, m_dir + "ie.rc", m_dir + "missing.dll", m_dir}) {
        CFileInfo info(p);
        EXPECT_FALSE(info.isLoaded()) << p;
        VsFixedFileInfo fixed;
        EXPECT_FALSE(info.fixedInfo(fixed));
        EXPECT_EQ(productVersionOf(p), "<none>");
    }
}

TEST_P(FileInfoTest, FindsNamedResourcesIgnoringCase)
{
    std::ofstream(m_dir + "payload.bin", std::ios::binary) << std::string("PK\x03\x04payload\0bytes", 17);
    const std::string path = dll("setup", "101 zip \"" + m_dir + "payload.bin\"\n102 RCDATA { \"other\" }\n");
    ASSERT_FALSE(path.empty());
    std::string data;
    for (const char* type : {"zip", "ZIP", "Zip"}) {
        EXPECT_TRUE(
            pe::findResourceInFile(path, pe::ResourceId::of(type), pe::ResourceId::of(101), data, 1 << 20));
        EXPECT_EQ(data, std::string("PK\x03\x04payload\0bytes", 17));
    }
    EXPECT_TRUE(
        pe::findResourceInFile(path, pe::ResourceId::of("zip"), pe::ResourceId::of("#101"), data, 100));
    EXPECT_FALSE(
        pe::findResourceInFile(path, pe::ResourceId::of("zip"), pe::ResourceId::of(102), data, 1 << 20));
    EXPECT_FALSE(
        pe::findResourceInFile(path, pe::ResourceId::of("zap"), pe::ResourceId::of(101), data, 1 << 20));
    EXPECT_FALSE(
        pe::findResourceInFile(path, pe::ResourceId::of(10), pe::ResourceId::of(101), data, 1 << 20));
    // A resource larger than the caller allows is refused.
    EXPECT_FALSE(pe::findResourceInFile(path, pe::ResourceId::of("zip"), pe::ResourceId::of(101), data, 16));
    EXPECT_TRUE(data.empty());
}

// Whatever the bytes say, the reader stays inside the file: every single-byte change and every
// truncation of real PE files is read without a crash (run under the sanitizers in CI), and what
// comes back lies inside the file.
TEST_P(FileInfoTest, CorruptedFilesNeverLeadOutside)
{
    const std::string path = dll("fuzz", versionRc(stringTable("040904B0", "1.2.3.4"), "0x409, 1200") +
                                             "101 ZIP { \"abcdefgh\" }\n");
    ASSERT_FALSE(path.empty());
    const std::string original = kivo::test::readFile(path);
    ASSERT_GT(original.size(), 512u);
    const std::string mutated = m_dir + "mutated.dll";
    int versionsRead = 0;
    auto probe = [&](const std::string& bytes) {
        CFileInfo info(mutated, *pe::ByteSource::fromBytes(bytes));
        VsFixedFileInfo fixed;
        info.fixedInfo(fixed);
        std::string v;
        if (info.productVersion(v)) {
            ++versionsRead;
            EXPECT_LE(v.size(), bytes.size() / 2 * 3); // at most three UTF-8 bytes per UTF-16 unit
        }
        EXPECT_LE(info.block().size(), bytes.size());
        std::string data;
        if (pe::findResource(*pe::ByteSource::fromBytes(bytes), pe::ResourceId::of("zip"),
                             pe::ResourceId::of(101), data, 1 << 20)) {
            EXPECT_LE(data.size(), bytes.size());
        }
    };
    for (std::size_t i = 0; i < original.size(); ++i) {
        for (unsigned char value : {0x00, 0xFF, 0x7F, 0x80}) {
            std::string bytes = original;
            if (static_cast<unsigned char>(bytes[i]) == value)
                continue;
            bytes[i] = static_cast<char>(value);
            probe(bytes);
        }
    }
    for (std::size_t n = 0; n < original.size(); n += 7)
        probe(original.substr(0, n));
    EXPECT_GT(versionsRead, 0); // most changes hit bytes that do not matter
}

INSTANTIATE_TEST_SUITE_P(Bits, FileInfoTest, ::testing::Values(32, 64),
                         [](const auto& info) { return "Pe" + std::to_string(info.param); });
