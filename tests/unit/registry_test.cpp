/*
 * Tests the registry emulation. RegFile parses, queries and rewrites regedit export text; the
 * registry functions read and write a registry.reg file under a SandboxMachine root; Machine
 * reports the folder layout of a sandbox or of the host. Parser tests feed text straight to
 * RegFile, while sandbox tests go through the file and so cover caching of the parsed file, the
 * size and line bounds, line ends and encodings kept on rewrite, and several processes writing at
 * once. The helpers build single-key registries with a fixed line width, so the byte counts in the
 * assertions can be worked out.
 */
#include "platform/base/text.h"
#include "platform/machine/machine.h"
#include "platform/machine/osinfo.h"
#include "platform/machine/registry.h"
#include "support/allocations.h"
#include "support/killrun.h"
#include "support/sandbox.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using kivo::Machine;
using kivo::RegFile;
using kivo::test::SandboxMachine;

TEST(RegFile, ReadsStringsAndDefaultsIgnoringCaseOfKeysAndNames)
{
    RegFile reg;
    // The text mixes values that must be read with lines that must be skipped: a dword, an
    // unterminated string, a string with a bare inner quote and a line of garbage. None of them
    // stops the parse, and none returns a string.
    reg.parse("Windows Registry Editor Version 5.00\r\n\r\n"
              "[HKEY_CURRENT_USER\\Software\\velmor\\kivo]\r\n"
              "\"InstallDir\"=\"C:\\\\Program Files\\\\Kivo\"\r\n"
              "\"Quote\"=\"say \\\"hi\\\"\"\r\n"
              "@=\"default\"\r\n"
              "\"Count\"=dword:00000010\r\n"
              "garbage line without meaning\r\n"
              "\"Broken\"=\"unterminated\r\n"
              "\"Inner\"=\"a\"b\"\r\n"
              "[HKEY_CLASSES_ROOT\\http\\shell\\open\\command]\r\n"
              "@=\"\\\"C:\\\\b.exe\\\" -- \\\"%1\\\"\"\r\n");
    // Key paths match without regard to case, HKCU stands for HKEY_CURRENT_USER, and a trailing
    // backslash is ignored. Value names also match without regard to case.
    EXPECT_EQ(reg.value("hkcu\\software\\VELMOR\\kivo", "installdir").value_or("?"),
              "C:\\Program Files\\Kivo");
    EXPECT_EQ(reg.value("HKEY_CURRENT_USER\\Software\\velmor\\kivo\\", "Quote").value_or("?"), "say \"hi\"");
    // An empty name and "@" both select the key's default value, the line written as @=.
    EXPECT_EQ(reg.value("HKEY_CURRENT_USER\\Software\\velmor\\kivo", "").value_or("?"), "default");
    EXPECT_FALSE(reg.value("HKEY_CURRENT_USER\\Software\\velmor\\kivo", "Count").has_value());
    EXPECT_FALSE(reg.value("HKEY_CURRENT_USER\\Software\\velmor\\kivo", "Broken").has_value());
    EXPECT_FALSE(reg.value("HKEY_CURRENT_USER\\Software\\velmor\\kivo", "Inner").has_value());
    EXPECT_FALSE(reg.value("HKEY_CURRENT_USER\\Software\\missing", "x").has_value());
    EXPECT_EQ(reg.value("HKCR\\http\\shell\\open\\command", "@").value_or("?"), "\"C:\\b.exe\" -- \"%1\"");
}

TEST(RegFile, WritingKeepsLinesItDoesNotUnderstand)
{
    RegFile reg;
    // Two names differ only in case. After setValue and a round trip, neither "old" nor "older"
    // survives, while the dword and the nonsense line are written back as they were.
    reg.parse("[HKEY_CURRENT_USER\\A]\n\"x\"=dword:1\nnonsense\n\"name\"=\"old\"\n\"NAME\"=\"older\"\n");
    reg.setValue("HKEY_CURRENT_USER\\A", "Name", "new \"v\" \\ end");
    // Setting a value under a key the text never had creates that key.
    reg.setValue("HKEY_LOCAL_MACHINE\\B", "", "dflt");
    RegFile again;
    again.parse(reg.serialize());
    EXPECT_EQ(again.value("HKEY_CURRENT_USER\\A", "name").value_or("?"), "new \"v\" \\ end");
    EXPECT_EQ(again.value("HKEY_LOCAL_MACHINE\\B", "").value_or("?"), "dflt");
    const std::string text = again.serialize();
    EXPECT_NE(text.find("\"x\"=dword:1"), std::string::npos);
    EXPECT_NE(text.find("nonsense"), std::string::npos);
    EXPECT_EQ(text.find("older"), std::string::npos);
    // serialize starts with the export header even though the parsed text had none.
    EXPECT_EQ(text.rfind("Windows Registry Editor Version 5.00", 0), 0u);
}

TEST(MachineSandbox, PlacesLiveUnderTheRootAndTheRegistryPersists)
{
    SandboxMachine box;
    Machine m = Machine::instance();
    ASSERT_TRUE(m.isSandbox());
    EXPECT_EQ(m.root(), box.root());
    EXPECT_EQ(m.appDataDir(), box.root() + "Users/" + m.userName() + "/AppData/Roaming/");
    EXPECT_EQ(m.tempDir(), box.root() + "Users/" + m.userName() + "/AppData/Local/Temp/");
    EXPECT_EQ(m.hostsFile(), box.root() + "Windows/System32/drivers/etc/hosts");
    EXPECT_EQ(m.nativeSystemDir(), box.root() + "Windows/System32/");
    // nativeSystemDir turns to SysWOW64 once that folder exists, so the folder is checked when the
    // call is made, not when the sandbox is created.
    box.writeFile("Windows/SysWOW64/.keep", "");
    EXPECT_EQ(m.nativeSystemDir(), box.root() + "Windows/SysWOW64/");
    EXPECT_EQ(m.windowStationDir(), box.root() + "run/windows/");

    // A new sandbox starts with no registry values. The write uses the short HKCU form, and the
    // read finds it under the full name.
    EXPECT_FALSE(kivo::registry::readString("HKCU\\Software\\velmor\\kivo", "InstallDir").has_value());
    ASSERT_TRUE(kivo::registry::writeString("HKCU\\Software\\velmor\\kivo", "InstallDir", "C:\\Kivo"));
    EXPECT_EQ(
        kivo::registry::readString("HKEY_CURRENT_USER\\Software\\velmor\\kivo", "InstallDir").value_or(""),
        "C:\\Kivo");
}

TEST(MachineSandbox, WindowsVersionComesFromTheRegistry)
{
    SandboxMachine box;
    // The default edition gives productType 1 and "Server" gives 3; the second call also sets the
    // R2 flag and a 32-bit OS.
    box.setWindowsVersion("6.1", "7601", "Service Pack 1", true);
    auto v = kivo::windowsVersion(Machine::instance());
    EXPECT_EQ(v.major, 6u);
    EXPECT_EQ(v.minor, 1u);
    EXPECT_EQ(v.build, 7601u);
    EXPECT_EQ(v.servicePack, "Service Pack 1");
    EXPECT_TRUE(v.is64BitOs);
    EXPECT_EQ(v.productType, 1u);
    box.setWindowsVersion("6.1", "7601", "", false, "Server", "Windows Server 2008 R2");
    v = kivo::windowsVersion(Machine::instance());
    EXPECT_EQ(v.productType, 3u);
    EXPECT_TRUE(v.r2);
    EXPECT_FALSE(v.is64BitOs);
}

TEST(MachineHost, UsesTheUsersOwnPlaces)
{
    // With the root variable unset and Machine reloaded, the host is used: the hosts file is
    // /etc/hosts and the Windows folders are empty.
    unsetenv("KIVO_MACHINE_ROOT");
    Machine::reload();
    Machine m = Machine::instance();
    EXPECT_FALSE(m.isSandbox());
    EXPECT_EQ(m.hostsFile(), "/etc/hosts");
    EXPECT_TRUE(m.systemDir().empty());
    EXPECT_TRUE(m.programFilesDir().empty());
    // linuxPrettyName reads PRETTY_NAME from the file it is given, with the quotes removed.
    const std::string osRelease = kivo::test::makeScratchDir("osrel") + "os-release";
    FILE* f = fopen(osRelease.c_str(), "w");
    ASSERT_TRUE(f);
    fputs("NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", f);
    fclose(f);
    EXPECT_EQ(Machine::linuxPrettyName(osRelease), "Debian GNU/Linux 12 (bookworm)");
}

TEST(MachineSandbox, RegistryThatCannotBeReadIsNotReplaced)
{
    SandboxMachine box;
    // Over the reader's size bound: a write must not start again from an empty registry.
    std::string text =
        "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Keep]\r\n\"a\"=\"b\"\r\n";
    // 17 << 20 bytes of padding put the file over the reader's size bound. The write must fail,
    // and the file keeps its size instead of being replaced by a registry started again from
    // nothing.
    text.append(std::size_t(17) << 20, ';');
    text += "\r\n";
    const std::string path = box.writeFile("registry.reg", text);
    EXPECT_FALSE(kivo::registry::writeString("HKCU\\Software\\velmor\\kivo", "InstallDir", "C:\\Kivo"));
    EXPECT_EQ(kivo::test::readFile(path).size(), text.size());
}

TEST(MachineSandbox, LineBreaksCannotEnterTheRegistryFile)
{
    SandboxMachine box;
    ASSERT_TRUE(kivo::registry::writeString("HKCU\\A", "x", "kept"));
    // The four cases put a line break in the data, the name and the key, and a lone CR in the
    // data; each write is refused.
    const std::string injected = "v\r\n[HKEY_LOCAL_MACHINE\\Evil]\r\n\"y\"=\"z\"";
    struct Case
    {
        std::string key, name, data;
    };
    for (const Case& c :
         {Case{"HKCU\\A", "x", injected}, Case{"HKCU\\A", "x\ny", "v"},
          Case{"HKCU\\A\n[HKEY_LOCAL_MACHINE\\Evil]", "y", "z"}, Case{"HKCU\\A", "x", "a\rb"}}) {
        EXPECT_FALSE(kivo::registry::writeString(c.key, c.name, c.data));
    }
    // No key named in the injected text was created, and the earlier value is unchanged.
    EXPECT_FALSE(kivo::registry::readString("HKEY_LOCAL_MACHINE\\Evil", "y").has_value());
    EXPECT_EQ(kivo::registry::readString("HKCU\\A", "x").value_or("?"), "kept");
}

TEST(MachineSandbox, WritersInSeveralProcessesLoseNoValue)
{
    SandboxMachine box;
    const kivo::test::NoDiskFlush noFlush;
    constexpr int kProcesses = 3, kValues = 40;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // writeString comes first in the expression, so a failure earlier in the loop never
            // skips the later writes.
            bool ok = true;
            for (int i = 0; i < kValues; ++i)
                ok = kivo::registry::writeString("HKCU\\Software\\t",
                                                 "p" + std::to_string(p) + "_" + std::to_string(i),
                                                 std::to_string(i)) &&
                     ok;
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t c : children) {
        int status = 0;
        ::waitpid(c, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Every one of the 3 × 40 values must be present, so no process's write dropped a value
    // another process had written.
    for (int p = 0; p < kProcesses; ++p)
        for (int i = 0; i < kValues; ++i)
            EXPECT_EQ(kivo::registry::readString("HKCU\\Software\\t",
                                                 "p" + std::to_string(p) + "_" + std::to_string(i))
                          .value_or("missing"),
                      std::to_string(i));
}

namespace {

const std::string kHeader = "Windows Registry Editor Version 5.00\r\n\r\n";

// The data of value "v<i>" in registryText: its line is `width` bytes with its LF.
std::string dataOf(std::size_t i, std::size_t width)
{
    // A line is "v, the digits of i, "=", the data, " and LF, which is 7 fixed bytes plus the
    // digits. For width 100, i = 0 gives 92 x's and i = 9999 gives 89.
    return std::string(width - std::to_string(i).size() - 7, 'x');
}

// A registry of `values` values "v<i>" in one key.
std::string registryText(const std::string& key, std::size_t values, std::size_t width)
{
    // Every line ends in LF alone, and all values sit under one key.
    std::string text = kHeader + "[" + key + "]\n";
    for (std::size_t i = 0; i < values; ++i)
        text += "\"v" + std::to_string(i) + "\"=\"" + dataOf(i, width) + "\"\n";
    return text;
}

// Collects the names in the sandbox root that begin with registry.reg.tmp.
std::vector<std::string> registryTemporaries(const SandboxMachine& box)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(box.root()))
        if (entry.path().filename().string().rfind("registry.reg.tmp", 0) == 0)
            names.push_back(entry.path().filename().string());
    return names;
}

} // namespace

// A blank line is text like any other: it costs its bytes, not a record of its own.
TEST(RegFile, MemoryFollowsTheContentNotTheNumberOfLines)
{
    // 900,000 blank lines follow a single value. Peak growth must stay under three times the text
    // size, which rules out a record for each line.
    const std::string text = kHeader + "[HKEY_CURRENT_USER\\A]\n\"x\"=\"1\"\n" + std::string(900'000, '\n');
    RegFile reg;
    const auto cost = kivo::test::measureAllocations([&] { reg.parse(text); });
    EXPECT_LT(cost.peakGrowth, static_cast<long long>(3 * text.size()));
    EXPECT_EQ(reg.value("HKCU\\A", "x").value_or("?"), "1");
}

// More lines than a reader takes: refused without building anything for them.
TEST(RegFile, TooManyLinesAreNotRead)
{
    // Twice kMaxLines newlines go past the line bound. The parse keeps nothing, not even x, and
    // peak growth stays within the text's size plus 64 KiB.
    const std::string text =
        "[HKEY_CURRENT_USER\\A]\n\"x\"=\"1\"\n" + std::string(2 * RegFile::kMaxLines, '\n');
    RegFile reg;
    const auto cost = kivo::test::measureAllocations([&] { reg.parse(text); });
    EXPECT_LT(cost.peakGrowth, static_cast<long long>(text.size() + 64 * 1024));
    EXPECT_FALSE(reg.value("HKCU\\A", "x").has_value());
}

TEST(MachineSandbox, AnUnchangedRegistryIsNotParsedAgainOnEveryRead)
{
    SandboxMachine box;
    const std::string key = "HKEY_CURRENT_USER\\Software\\big";
    // 10,000 lines of 100 bytes make a file of about one million bytes. The first read parses it,
    // and a later read of the unchanged file must allocate under 64 KiB.
    const std::string path = box.writeFile("registry.reg", registryText(key, 10'000, 100));
    ASSERT_TRUE(kivo::registry::readString(key, "v1").has_value());
    const auto cost = kivo::test::measureAllocations(
        [&] { EXPECT_EQ(kivo::registry::readString(key, "v9999").value_or("?"), dataOf(9999, 100)); });
    EXPECT_LT(cost.allocated, 64 * 1024);

    // Changed by a writer in another process.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child's write must reach the parent's next read even though the parent already holds a
    // parsed copy.
    if (child == 0)
        ::_exit(kivo::registry::writeString(key, "v5", "from the child") ? 0 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(kivo::registry::readString(key, "v5").value_or("?"), "from the child");

    // Changed in place by an editor that keeps the size, and replaced by one that renames.
    std::string text = kivo::test::readFile(path);
    const std::size_t at = text.find("from the child");
    ASSERT_NE(at, std::string::npos);
    // The 14-byte replacement keeps the file's size, and its time is then set an hour back, so a
    // check for a different size or a later time would miss the change; the read must still see
    // it.
    text.replace(at, 14, "by an editor..");
    {
        std::FILE* f = std::fopen(path.c_str(), "r+b");
        ASSERT_TRUE(f);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) - std::chrono::hours(1));
    EXPECT_EQ(kivo::registry::readString(key, "v5").value_or("?"), "by an editor..");
    text.replace(at, 14, "renamed there.");
    box.writeFile("registry.new", text);
    // The rename puts a different file in the path's place, and the read must see its content.
    std::filesystem::rename(box.path("registry.new"), path);
    EXPECT_EQ(kivo::registry::readString(key, "v5").value_or("?"), "renamed there.");
}

// Lines the write does not touch keep their bytes, line ends included; new lines take the line
// end of their neighbour, a new key the file's.
TEST(MachineSandbox, AWriteKeepsEveryLinesOwnEnding)
{
    SandboxMachine box;
    // The header and key A end in LF, x ends in CRLF, and key B ends in CRLF. The expected file
    // keeps x's CRLF, gives the new line in A the LF of y before it, and gives w the CRLF of z.
    // The new key C is written under the name as passed, after a blank line, with the header's LF.
    const std::string before = "Windows Registry Editor Version 5.00\n\n"
                               "[HKEY_CURRENT_USER\\A]\n\"x\"=\"1\"\r\n\"y\"=\"2\"\n\n"
                               "[HKEY_CURRENT_USER\\B]\r\n\"z\"=\"3\"\r\n";
    const std::string path = box.writeFile("registry.reg", before);
    ASSERT_TRUE(kivo::registry::writeString("HKCU\\A", "x", "10"));
    ASSERT_TRUE(kivo::registry::writeString("HKCU\\A", "new", "n"));
    ASSERT_TRUE(kivo::registry::writeString("HKCU\\B", "w", "4"));
    ASSERT_TRUE(kivo::registry::writeString("HKCU\\C", "c", "5"));
    EXPECT_EQ(kivo::test::readFile(path),
              "Windows Registry Editor Version 5.00\n\n"
              "[HKEY_CURRENT_USER\\A]\n\"x\"=\"10\"\r\n\"y\"=\"2\"\n\"new\"=\"n\"\n\n"
              "[HKEY_CURRENT_USER\\B]\r\n\"z\"=\"3\"\r\n\"w\"=\"4\"\r\n\n"
              "[HKCU\\C]\n\"c\"=\"5\"\n");
}

// A write whose file a reader would refuse is refused: the file stays as it was, readable.
TEST(MachineSandbox, AWriteThatWouldPassTheReadersBoundIsRefused)
{
    SandboxMachine box;
    const std::string key = "HKEY_CURRENT_USER\\Software\\big";
    // (kMaxBytes - 4096) / 100 lines of 100 bytes leave about 4 KiB below the bound, so an
    // 8192-byte value pushes the file past it: TooLarge, and the file is unchanged.
    const std::string text = registryText(key, (RegFile::kMaxBytes - 4096) / 100, 100);
    const std::string path = box.writeFile("registry.reg", text);
    const kivo::test::NoDiskFlush noFlush;
    EXPECT_EQ(kivo::registry::write(key, "extra", std::string(8192, 'y')),
              kivo::registry::WriteResult::TooLarge);
    EXPECT_EQ(kivo::test::readFile(path), text);
    EXPECT_EQ(kivo::registry::readString(key, "v0").value_or("?"), std::string(92, 'x'));
    // One that stays within the bound goes through, in the file's own line ends.
    ASSERT_TRUE(kivo::registry::writeString(key, "v0", "short"));
    // v0's 92 x's become "short", 5 bytes, so the file shrinks by 87.
    EXPECT_EQ(kivo::test::readFile(path).size(), text.size() - 87);
    EXPECT_EQ(kivo::registry::readString(key, "v1").value_or("?"), std::string(92, 'x'));
}

// Writers killed at any moment leave the old file or the new one, and their temporaries go with
// the next write.
TEST(MachineSandbox, KilledRegistryWritersLeaveAWholeFileAndNoTemporaries)
{
    SandboxMachine box;
    const std::string key = "HKEY_CURRENT_USER\\Software\\t";
    box.writeFile("registry.reg", registryText(key, 500, 100));
    const kivo::test::NoDiskFlush noFlush;
    ASSERT_TRUE(kivo::registry::writeString(key, "n", "0"));
    // span is one and a half times the measured duration of one write.
    const long span = kivo::test::measureMicros([&] { kivo::registry::writeString(key, "n", "0"); }) * 3 / 2;
    std::mt19937 rng(20261213);
    std::string last = "0";
    for (int i = 1; i <= 300; ++i) {
        const std::string next = std::to_string(i);
        kivo::test::runAndKill([&] { kivo::registry::writeString(key, "n", next); }, rng, span);
        // After each kill, n must hold the previous value or the one being written, and the
        // untouched v499 must still read, so the file is whole.
        const std::string now = kivo::registry::readString(key, "n").value_or("unreadable");
        ASSERT_TRUE(now == last || now == next) << "iteration " << i << ": " << now;
        ASSERT_EQ(kivo::registry::readString(key, "v499").value_or("?"), dataOf(499, 100));
        last = now;
    }
    // One left for certain, whatever moments the kills above hit.
    box.writeFile("registry.reg.tmp" + std::to_string(kivo::test::endedProcessId()) + "_1", "cut");
    ASSERT_TRUE(kivo::registry::writeString(key, "n", "end"));
    EXPECT_TRUE(registryTemporaries(box).empty());
}

TEST(MachineSandbox, LookupTellsAMissingKeyFromAMissingValue)
{
    using kivo::registry::Status;
    SandboxMachine box;
    // With no registry file, lookup reports Unreadable, not NoKey.
    EXPECT_EQ(kivo::registry::lookup("HKCU\\A", "x").status, Status::Unreadable); // no file yet
    const std::string path =
        box.writeFile("registry.reg", kHeader + "[HKEY_CURRENT_USER\\A]\r\n\"x\"=\"1\"\r\n"
                                                "\"d\"=dword:00000001\r\n@=\"def\"\r\n\r\n"
                                                "[HKEY_CURRENT_USER\\Empty]\r\n");
    struct Case
    {
        const char* key;
        const char* name;
        Status status;
        const char* data;
    };
    // A dword value, a missing name, and the default of a key that has no values all give NoValue
    // with empty data; only a key absent from the file, including the bare hive "HKCU", gives
    // NoKey.
    const Case cases[] = {
        {"HKCU\\A", "x", Status::Found, "1"},      {"hkey_current_user\\a\\", "X", Status::Found, "1"},
        {"HKCU\\A", "", Status::Found, "def"},     {"HKCU\\A", "@", Status::Found, "def"},
        {"HKCU\\A", "d", Status::NoValue, ""}, // not a string
        {"HKCU\\A", "y", Status::NoValue, ""},     {"HKCU\\Empty", "", Status::NoValue, ""},
        {"HKCU\\Missing", "x", Status::NoKey, ""}, {"HKCU", "x", Status::NoKey, ""},
    };
    for (const Case& c : cases) {
        const kivo::registry::Lookup found = kivo::registry::lookup(c.key, c.name);
        EXPECT_EQ(found.status, c.status) << c.key << " " << c.name;
        EXPECT_EQ(found.data, c.data) << c.key << " " << c.name;
    }
    // kMaxBytes + 1 bytes make the file unreadable to both lookup and write.
    box.writeFile("registry.reg", std::string(RegFile::kMaxBytes + 1, '\n'));
    EXPECT_EQ(kivo::registry::lookup("HKCU\\A", "x").status, Status::Unreadable);
    EXPECT_EQ(kivo::registry::write("HKCU\\A", "x", "2"), kivo::registry::WriteResult::Unreadable);
}

namespace {

// The bytes regedit writes: a byte-order mark, then each UTF-16 unit low byte first.
std::string utf16le(const std::u16string& text)
{
    // After the FF FE mark, each UTF-16 unit, including each half of a surrogate pair, is written
    // low byte first.
    std::string out = "\xFF\xFE";
    for (const char16_t u : text) {
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>(u >> 8));
    }
    return out;
}

} // namespace

// One export in the encodings a file may come in: every one is read alike.
TEST(RegFile, ReadsUtf8WithAndWithoutMarkAndUtf16LeAlike)
{
    const std::u16string text = u"Windows Registry Editor Version 5.00\r\n\r\n"
                                u"[HKEY_CURRENT_USER\\Software\\velmor\\客户端]\r\n"
                                u"\"安装目录\"=\"C:\\\\程序\\\\Kivo\"\r\n"
                                u"\"Emoji\"=\"\U0001F600\"\r\n";
    const std::string utf8 = kivo::text::utf16ToUtf8(text);
    const std::vector<std::pair<const char*, std::string>> files = {
        {"UTF-8", utf8}, {"UTF-8 with mark", "\xEF\xBB\xBF" + utf8}, {"UTF-16LE with mark", utf16le(text)}};
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        RegFile reg;
        ASSERT_TRUE(reg.parse(bytes));
        EXPECT_EQ(reg.value("HKCU\\Software\\velmor\\客户端", "安装目录").value_or("?"), "C:\\程序\\Kivo");
        EXPECT_EQ(reg.value("HKCU\\Software\\velmor\\客户端", "emoji").value_or("?"), "\xF0\x9F\x98\x80");
        // Whatever the encoding and mark of the input, serialize of an unchanged parse returns the
        // same bytes.
        EXPECT_EQ(reg.serialize(), bytes); // unchanged, written back byte for byte
    }
}

// A UTF-16LE export stays one: a change written to disk keeps the mark, the encoding and the
// file's CRLF line ends, and reads back.
TEST(MachineSandbox, AUtf16LeRegistryIsWrittenBackAsUtf16Le)
{
    SandboxMachine box;
    const std::string path =
        box.writeFile("registry.reg", utf16le(u"Windows Registry Editor Version 5.00\r\n\r\n"
                                              u"[HKEY_CURRENT_USER\\软件\\语音]\r\n"
                                              u"\"名称\"=\"旧值\"\r\n"));
    EXPECT_EQ(kivo::registry::readString("HKCU\\软件\\语音", "名称").value_or("?"), "旧值");
    ASSERT_TRUE(kivo::registry::writeString("HKCU\\软件\\语音", "名称", "新值"));
    ASSERT_TRUE(kivo::registry::writeString("HKCU\\软件\\语音", "频道", "大厅"));
    ASSERT_TRUE(kivo::registry::writeString("HKCU\\软件\\新键", "", "默认"));
    // The new value joins the existing key, and the new key follows a blank line under the name as
    // passed. Every line ends in CRLF, and the whole file stays UTF-16LE with its mark.
    EXPECT_EQ(kivo::test::readFile(path), utf16le(u"Windows Registry Editor Version 5.00\r\n\r\n"
                                                  u"[HKEY_CURRENT_USER\\软件\\语音]\r\n"
                                                  u"\"名称\"=\"新值\"\r\n"
                                                  u"\"频道\"=\"大厅\"\r\n\r\n"
                                                  u"[HKCU\\软件\\新键]\r\n"
                                                  u"@=\"默认\"\r\n"));
    EXPECT_EQ(kivo::registry::readString("HKCU\\软件\\新键", "").value_or("?"), "默认");
}
