/*
 * Tests the operating-system facts read from a sandboxed machine. These are the Windows name built
 * from a version record, the bitness, memory rounded to tenths of a gigabyte, the processor brand,
 * the system and browser paths, the browser's version resource, the client's folders from the
 * registry, and how version numbers are parsed. osNameFor is checked directly on hand-built
 * OsVersionRecord values. The other readers pick up whatever the SandboxMachine holds, so each
 * case sets the machine's files or registry before calling the reader.
 */
#include "platform/client/kivoclient.h"
#include "platform/machine/machine.h"
#include "platform/machine/osinfo.h"
#include "support/pe_testutil.h"
#include "support/sandbox.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using kivo::OsVersionRecord;

namespace {
// Returned for a major version missing from the table, or an unlisted minor of major 6. Unlisted
// minors of majors 4 and 5 give an empty name instead.
const std::string kUnknown =
    "\xe6\x9c\xaa\xe7\x9f\xa5\xe6\x93\x8d\xe4\xbd\x9c\xe7\xb3\xbb\xe7\xbb\x9f"; // 未知操作系统
}

TEST(OsName, WholeTable)
{
    // One version record and the name expected for it. For 5.2, only productType 1 with
    // architecture 9 gives the XP x64 name; otherwise it is Server 2003, with R2 when serverR2 is
    // set.
    struct Case
    {
        unsigned major, minor, platform, productType, arch;
        std::string sp;
        bool r2;
        std::string name;
    };
    // For 4.0, platformId picks NT (2) or 95 (1), and any other id gives an empty name. 5.1 joins
    // "XP " and the service pack even when that is empty. From 6.2 on, productType no longer
    // changes the name.
    const std::vector<Case> cases = {
        {4, 0, 2, 1, 0, "", false, "Microsoft Windows NT 4.0"},
        {4, 0, 1, 1, 0, "", false, "Microsoft Windows 95"},
        {4, 0, 0, 1, 0, "", false, ""},
        {4, 0, 3, 1, 0, "", false, ""},
        {4, 10, 1, 1, 0, "", false, "Microsoft Windows 98"},
        {4, 90, 1, 1, 0, "", false, "Microsoft Windows Me"},
        {4, 20, 1, 1, 0, "", false, ""},
        {4, 1, 2, 1, 0, "", false, ""},
        {5, 0, 2, 1, 0, "", false, "Microsoft Windows 2000"},
        {5, 1, 2, 1, 0, "", false, "Microsoft Windows XP "}, // trailing space kept
        {5, 1, 2, 1, 0, "Service Pack 3", false, "Microsoft Windows XP Service Pack 3"},
        {5, 2, 2, 1, 9, "", false, "Microsoft Windows XP Professional x64 Edition"},
        {5, 2, 2, 1, 0, "", false, "Microsoft Windows Server 2003"}, // workstation but not AMD64
        {5, 2, 2, 3, 9, "", false, "Microsoft Windows Server 2003"},
        {5, 2, 2, 3, 0, "", true, "Microsoft Windows Server 2003 R2"},
        {5, 2, 2, 1, 9, "", true, "Microsoft Windows XP Professional x64 Edition"},
        {5, 3, 2, 1, 0, "", false, ""},
        {5, 9, 2, 1, 0, "", false, ""},
        {6, 0, 2, 1, 0, "", false, "Microsoft Windows Vista"},
        {6, 0, 2, 3, 0, "", false, "Microsoft Windows Server 2008"},
        {6, 1, 2, 1, 9, "", false, "Microsoft Windows 7"},
        {6, 1, 2, 2, 9, "", false, "Microsoft Windows Server 2008 R2"},
        {6, 2, 2, 1, 0, "", false, "Microsoft Windows 8"},
        {6, 2, 2, 3, 0, "", false, "Microsoft Windows 8"},
        {6, 3, 2, 1, 0, "", false, "Microsoft Windows 8.1"},
        {6, 4, 2, 1, 0, "", false, kUnknown},
        {10, 0, 2, 1, 9, "", false, kUnknown},
        {3, 51, 2, 1, 0, "", false, kUnknown},
        {0, 0, 2, 1, 0, "", false, kUnknown},
    };
    for (const auto& c : cases) {
        OsVersionRecord r;
        r.major = c.major;
        r.minor = c.minor;
        r.platformId = c.platform;
        r.productType = c.productType;
        r.architecture = c.arch;
        r.servicePack = c.sp;
        r.serverR2 = c.r2;
        // Several rows expect the same name, so the version and type are streamed to tell a
        // failing row apart.
        EXPECT_EQ(kivo::osNameFor(r), c.name) << c.major << "." << c.minor << " type " << c.productType;
    }
}

TEST(OsName, ComesFromTheSandboxMachinesVersionRecord)
{
    kivo::test::SandboxMachine machine;
    // Before setWindowsVersion the sandbox has no version record, and getOsName returns an empty
    // string rather than the unknown name.
    EXPECT_EQ(kivo::getOsName(), ""); // no version record
    struct Case
    {
        std::string version, sp;
        bool x64;
        std::string type, product, name;
        int bits;
    };
    const std::vector<Case> cases = {
        {"5.1", "Service Pack 2", false, "Client", "", "Microsoft Windows XP Service Pack 2", 32},
        {"5.2", "", true, "Client", "", "Microsoft Windows XP Professional x64 Edition", 64},
        {"5.2", "", false, "Server", "Windows Server 2003 R2", "Microsoft Windows Server 2003 R2", 32},
        {"6.1", "Service Pack 1", true, "Client", "", "Microsoft Windows 7", 64},
        {"6.1", "", true, "Server", "", "Microsoft Windows Server 2008 R2", 64},
        {"6.3", "", false, "Client", "", "Microsoft Windows 8.1", 32},
    };
    for (const auto& c : cases) {
        // Every case uses build "7601". The 5.2 Server row gets the R2 name only in the case that
        // also sets a product name. getOsBits is 64 exactly in the rows with the x64 flag set.
        machine.setWindowsVersion(c.version, "7601", c.sp, c.x64, c.type, c.product);
        EXPECT_EQ(kivo::getOsName(), c.name) << c.version;
        EXPECT_EQ(kivo::getOsBits(), c.bits) << c.version;
    }
}

TEST(MachineFacts, MemoryRounding)
{
    const std::uint64_t MiB = 1024 * 1024;
    struct Case
    {
        std::uint64_t bytes;
        double gb;
    };
    // memoryGbFromBytes drops the partial MiB, divides by 1024 and rounds to tenths. 4045/1024 =
    // 3.9502 gives 4.0, 4044/1024 = 3.9492 gives 3.9, and 16000/1024 = 15.625 gives 15.6.
    const std::vector<Case> cases = {
        {0, 0.0},
        {8192 * MiB, 8.0},
        {8192 * MiB + MiB - 1, 8.0}, // partial MiB dropped
        {(4096 - 51) * MiB, 4.0},    // 3.950.. rounds up
        {(4096 - 52) * MiB, 3.9},    // 3.949.. rounds down
        {1536 * MiB, 1.5},
        {16000 * MiB, 15.6},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(kivo::memoryGbFromBytes(c.bytes), c.gb) << c.bytes;
    // The live machine's total must be positive and already a whole number of tenths.
    const double total = kivo::totalPhysicalMemoryGb();
    EXPECT_GT(total, 0.0);
    EXPECT_DOUBLE_EQ(total * 10, std::round(total * 10));
}

TEST(MachineFacts, CpuBrandMatchesTheKernelsModelName)
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line, model;
    // Takes the first "model name" line. Its value starts two characters after the colon, past ":
    // ".
    while (std::getline(cpuinfo, line))
        if (line.rfind("model name", 0) == 0) {
            model = line.substr(line.find(':') + 2);
            break;
        }
    const std::string brand = kivo::cpuBrandString();
    // The brand is capped at 48 characters, checked even when there is no model name to compare.
    EXPECT_LE(brand.size(), 48u);
    if (model.empty())
        GTEST_SKIP() << "no model name on this processor";
    // Only spaces are trimmed at both ends, so differences in padding do not fail the comparison.
    const auto trim = [](std::string s) {
        s.erase(0, s.find_first_not_of(' '));
        s.erase(s.find_last_not_of(' ') + 1);
        return s;
    };
    EXPECT_EQ(trim(brand), trim(model));
}

TEST(MachineFacts, WindowsPlacesInTheSandbox)
{
    kivo::test::SandboxMachine machine;
    // With no SysWOW64 folder the native system directory is System32; once SysWOW64 exists it is
    // returned instead, both with a trailing slash.
    EXPECT_EQ(kivo::nativeSystemDirectory(), machine.path("Windows/System32/"));
    fs::create_directories(machine.path("Windows/SysWOW64"));
    EXPECT_EQ(kivo::nativeSystemDirectory(), machine.path("Windows/SysWOW64/"));
    std::string ie;
    // ieExecutablePath succeeds before anything is installed, giving the fixed place under Program
    // Files.
    EXPECT_TRUE(kivo::ieExecutablePath(ie));
    EXPECT_EQ(ie, machine.path("Program Files/Internet Explorer/iexplore.exe"));
}

TEST(MachineFacts, IeVersionFromItsVersionResource)
{
    kivo::test::SandboxMachine machine;
    std::uint32_t high = 77;
    // With no executable, ieVersion returns an empty string and writes 0 over the 77, which proves
    // the out value is always set.
    EXPECT_EQ(kivo::ieVersion(&high), ""); // not installed
    EXPECT_EQ(high, 0u);

    const std::string dir = kivo::test::makeScratchDir("ie");
    // A 32-bit resource DLL with a version resource is built and copied to the browser's path, so
    // ieVersion has a real version resource to read.
    const std::string dll = kivo::test::buildResourceDll(
        dir, "iexplore",
        kivo::test::versionRc(kivo::test::stringTable("040904B0", "8.00.7601.17514"), "0x409, 1200",
                              "8,0,7601,17514"),
        32);
    ASSERT_FALSE(dll.empty());
    std::string ie;
    ASSERT_TRUE(kivo::ieExecutablePath(ie));
    fs::create_directories(fs::path(ie).parent_path());
    fs::copy_file(dll, ie);
    fs::remove_all(dir);
    EXPECT_EQ(kivo::ieVersion(&high), "8.00.7601.17514");
    // high receives the top 32 bits of the fixed version: major 8 in the upper half and minor 0 in
    // the lower, which is 8 << 16.
    EXPECT_EQ(high, 8u << 16);
    // The out pointer may be omitted.
    EXPECT_EQ(kivo::ieVersion(), "8.00.7601.17514");
}

TEST(KivoClient, IdentifiersFromTheSandbox)
{
    kivo::test::SandboxMachine machine;
    // Without the key, installDir and launcherXmlPath are both empty. A key lacking InstallDir is
    // treated the same.
    EXPECT_EQ(kivo::client::installDir(), ""); // no key
    EXPECT_EQ(kivo::client::launcherXmlPath(), "");
    machine.setRegistry(kivo::client::kRegistryKey, "Other", "x");
    EXPECT_EQ(kivo::client::installDir(), ""); // key without the value
    const std::string install = machine.path("Program Files/Kivo");
    machine.setRegistry("HKEY_CURRENT_USER\\Software\\velmor\\kivo", "InstallDir", install);
    // A sandbox path comes back unchanged from installDir and installDirPath, and launcherXmlPath
    // appends "/Launcher.xml".
    EXPECT_EQ(kivo::client::installDir(), install);
    EXPECT_EQ(kivo::client::launcherXmlPath(), install + "/Launcher.xml");
    EXPECT_EQ(kivo::client::installDirPath(), install);
    // As Windows stores it: a Windows path, mapped onto the machine by every reader.
    machine.setRegistry(kivo::client::kRegistryKey, "InstallDir", "C:\\Program Files\\Kivo\\2.3\\");
    // installDir keeps the raw Windows string. installDirPath and launcherXmlPath map it onto the
    // sandbox, dropping the drive prefix and the trailing backslash.
    EXPECT_EQ(kivo::client::installDir(), "C:\\Program Files\\Kivo\\2.3\\");
    EXPECT_EQ(kivo::client::installDirPath(), machine.path("Program Files/Kivo/2.3"));
    EXPECT_EQ(kivo::client::launcherXmlPath(), machine.path("Program Files/Kivo/2.3/Launcher.xml"));
    // The data and backup folders sit under the sandbox's application-data folder and end with a
    // slash.
    EXPECT_EQ(kivo::client::dataDir(), machine.appData() + "velmor/kivo/");
    EXPECT_EQ(kivo::client::backupDir(), machine.appData() + "velmor/kivo_bak/");
    // Longer than the original's buffer: read as missing, not cut.
    machine.setRegistry(kivo::client::kRegistryKey, "InstallDir", std::string(1023, 'a'));
    // A 1023-character value reads as missing while 1022 characters come back whole, so the limit
    // is 1022.
    EXPECT_EQ(kivo::client::installDir(), "");
    machine.setRegistry(kivo::client::kRegistryKey, "InstallDir", std::string(1022, 'a'));
    EXPECT_EQ(kivo::client::installDir().size(), 1022u);
}

TEST(WindowsVersion, NumbersAreReadWholeOrNotAtAll)
{
    struct Case
    {
        std::string current, build;
        unsigned major, minor, number;
    };
    // Builds up to 4294967295, the largest 32-bit unsigned value, are read; one more gives 0.
    // Digits after the leading ones stop at the first non-digit. A version without a dot gives
    // minor 0, and a non-numeric major gives 0 while the minor still parses.
    const std::vector<Case> cases = {
        {"6.1", "7601", 6, 1, 7601},
        {"10.0", "1234567890", 10, 0, 1234567890u}, // nine digits were a cap once
        {"6.3", "4294967295", 6, 3, 4294967295u},
        {"6.3", "4294967296", 6, 3, 0}, // too big for the field: no number rather than a wrong one
        {"6", "9600 ", 6, 0, 9600},     // the leading digits count, as Windows reads them
        {"x.1", "", 0, 1, 0},
    };
    kivo::test::SandboxMachine box;
    for (const auto& c : cases) {
        box.setWindowsVersion(c.current, c.build, "", true);
        // windowsVersion is handed the Machine instance, which sees what box has just written.
        const kivo::WindowsVersion v = kivo::windowsVersion(kivo::Machine::instance());
        EXPECT_EQ(v.major, c.major) << c.current;
        EXPECT_EQ(v.minor, c.minor) << c.current;
        EXPECT_EQ(v.build, c.number) << c.build;
    }
}
