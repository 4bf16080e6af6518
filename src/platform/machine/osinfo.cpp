/*
 * Gathers operating-system facts. For a sandbox machine, windowsVersion reads the version fields
 * from its registry. getOsName copies those fields into an OsVersionRecord and lets osNameFor map
 * them to a name through a table keyed on major and minor version. In host mode the name and
 * bitness come from /etc/os-release and sysinfo. The memory, processor and Internet Explorer
 * helpers build on sysinfo, Machine's places and CFileInfo.
 */
#include "platform/machine/osinfo.h"

#include "platform/base/fsutil.h"
#include "platform/base/text.h"
#include "platform/formats/fileinfo.h"
#include "platform/machine/machine.h"
#include "platform/machine/registry.h"

#include <climits>
#include <cmath>

namespace kivo {

namespace {

// Returned by osNameFor for any version past the table.
const char kUnknownOs[] =
    "\xe6\x9c\xaa\xe7\x9f\xa5\xe6\x93\x8d\xe4\xbd\x9c\xe7\xb3\xbb\xe7\xbb\x9f"; // 未知操作系统

const char kCurrentVersionKey[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// The number the text starts with; 0 when there is none or it does not fit.
unsigned toUnsigned(const std::string& s)
{
    // For example, "6.1" cut at the dot gives "6" and so 6, "abc" gives 0, and digits beyond
    // UINT_MAX give 0.
    return static_cast<unsigned>(
        kivo::text::parseDecimal(kivo::text::leadingDigits(s), UINT_MAX).value_or(0));
}

} // namespace

WindowsVersion windowsVersion(const Machine& machine)
{
    WindowsVersion v;
    // In host mode the struct's defaults come back: 0.0, NT, workstation, not 64-bit.
    if (!machine.isSandbox())
        return v;
    const std::string cv = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
    std::string ver = registry::readString(cv, "CurrentVersion").value_or("");
    auto dot = ver.find('.');
    v.major = toUnsigned(ver.substr(0, dot));
    // "6.1" gives major 6, minor 1. "10" has no dot, so substr(0, npos) takes the whole text:
    // major 10, minor 0.
    v.minor = dot == std::string::npos ? 0 : toUnsigned(ver.substr(dot + 1));
    v.build = toUnsigned(registry::readString(cv, "CurrentBuildNumber").value_or(""));
    v.servicePack = registry::readString(cv, "CSDVersion").value_or("");
    // A missing InstallationType counts as "Client". productType becomes 3 only when the text
    // contains "Server".
    v.installationType = registry::readString(cv, "InstallationType").value_or("Client");
    v.productType = v.installationType.find("Server") != std::string::npos ? 3u : 1u;
    // True when ProductName contains " R2", e.g. "Windows Server 2008 R2".
    v.r2 = registry::readString(cv, "ProductName").value_or("").find(" R2") != std::string::npos;
    std::string arch =
        registry::readString(
            "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment",
            "PROCESSOR_ARCHITECTURE")
            .value_or("x86");
    // A missing value counts as "x86". Only these three names mean a 64-bit OS.
    v.is64BitOs = arch == "AMD64" || arch == "IA64" || arch == "ARM64";
    return v;
}

std::string osNameFor(const OsVersionRecord& v)
{
    // Any productType other than 1 is treated as a server.
    const bool workstation = v.productType == 1;
    if (v.major == 4) {
        switch (v.minor) {
        case 0:
            // 4.0 is told apart by platformId: 2 is NT 4.0, 1 is 95, and anything else gives empty
            // text.
            if (v.platformId == 2)
                return "Microsoft Windows NT 4.0";
            if (v.platformId == 1)
                return "Microsoft Windows 95";
            return {};
        case 10:
            return "Microsoft Windows 98";
        case 90:
            return "Microsoft Windows Me";
        default:
            return {};
        }
    }
    if (v.major == 5) {
        switch (v.minor) {
        case 0:
            return "Microsoft Windows 2000";
        case 1:
            // The service pack is appended after a space, so an empty servicePack leaves a
            // trailing space.
            return "Microsoft Windows XP " + v.servicePack;
        case 2:
            // 5.2 on a workstation with architecture 9 (AMD64) is XP x64. Anything else is Server
            // 2003, with or without R2.
            if (workstation && v.architecture == 9)
                return "Microsoft Windows XP Professional x64 Edition";
            return v.serverR2 ? "Microsoft Windows Server 2003 R2" : "Microsoft Windows Server 2003";
        default:
            return {};
        }
    }
    if (v.major == 6) {
        switch (v.minor) {
        case 0:
            return workstation ? "Microsoft Windows Vista" : "Microsoft Windows Server 2008";
        case 1:
            return workstation ? "Microsoft Windows 7" : "Microsoft Windows Server 2008 R2";
        case 2:
            // 6.2 and 6.3 get the same name for workstations and servers.
            return "Microsoft Windows 8";
        case 3:
            return "Microsoft Windows 8.1";
        default:
            return kUnknownOs;
        }
    }
    // Majors other than 4, 5 and 6 land here, for example 10 or 0. Unlisted 4.x and 5.x minors
    // instead give empty text.
    return kUnknownOs;
}

std::string getOsName()
{
    const Machine m = Machine::instance();
    if (!m.isSandbox())
        return Machine::linuxPrettyName();
    // A machine without a version record stands for GetVersionExW failing.
    if (!registry::readString(kCurrentVersionKey, "CurrentVersion"))
        return {};
    const WindowsVersion w = windowsVersion(m);
    OsVersionRecord r;
    r.major = w.major;
    r.minor = w.minor;
    r.platformId = w.platformId;
    r.productType = w.productType;
    // Any 64-bit architecture, including IA64 and ARM64, becomes 9 here, so a 5.2 workstation of
    // any 64-bit kind is named XP x64.
    r.architecture = w.is64BitOs ? 9 : 0;
    r.servicePack = w.servicePack;
    r.serverR2 = w.r2;
    return osNameFor(r);
}

int getOsBits()
{
    const Machine m = Machine::instance();
    // A sandbox takes its width from the registry's architecture, a host from sysinfo.
    const bool is64 = m.isSandbox() ? windowsVersion(m).is64BitOs : sysinfo::hostIs64Bit();
    return is64 ? 64 : 32;
}

std::string cpuBrandString()
{
    return sysinfo::cpuidBrand();
}

double memoryGbFromBytes(std::uint64_t totalBytes)
{
    // The shift drops any remainder below a MiB. For example, 16 GiB minus one byte is 16383 MiB,
    // which gives 15.999, then 160.49 after ×10 + 0.5, floored to 160, so 16.0.
    const double gb = static_cast<double>(totalBytes >> 20) / 1024.0;
    return std::floor(gb * 10.0 + 0.5) / 10.0;
}

double totalPhysicalMemoryGb()
{
    return memoryGbFromBytes(sysinfo::totalRamBytes());
}

std::string nativeSystemDirectory()
{
    return Machine::instance().nativeSystemDir();
}

bool ieExecutablePath(std::string& path)
{
    path.clear();
    const std::string programFiles = Machine::instance().programFilesDir();
    if (programFiles.empty())
        return false;
    // Only the path is built; true does not mean iexplore.exe exists.
    path = fsutil::withSlash(programFiles) + "Internet Explorer/iexplore.exe";
    return true;
}

std::string ieVersion(std::uint32_t* fileVersionMs)
{
    if (fileVersionMs)
        *fileVersionMs = 0;
    std::string path;
    // On any early return *fileVersionMs keeps the 0 set above.
    if (!ieExecutablePath(path))
        return {};
    CFileInfo info(path);
    std::string version;
    if (!info.productVersion(version))
        return {};
    if (fileVersionMs) {
        VsFixedFileInfo fixed;
        // A missing fixed block leaves the word 0 while the product version is still returned.
        if (info.fixedInfo(fixed))
            *fileVersionMs = fixed.fileVersionMS;
    }
    return version;
}

void allowWindowMessage(unsigned /*message*/, bool /*allow*/)
{
    // The window station has no message filter: every message already gets through.
}

} // namespace kivo
