#pragma once
// Facts about the machine: operating-system name and width, processor, memory, and the
// Windows places of Internet Explorer and the native system folder.
#include "platform/os/sysinfo.h"

#include <cstdint>
#include <string>

namespace kivo {

class Machine;

struct WindowsVersion
{
    unsigned major = 0;
    unsigned minor = 0;
    unsigned build = 0;
    unsigned platformId = 2;      // VER_PLATFORM_WIN32_NT
    unsigned productType = 1;     // VER_NT_WORKSTATION; 3 = server
    std::string servicePack;      // "Service Pack 1" or empty
    bool is64BitOs = false;       // from PROCESSOR_ARCHITECTURE
    bool r2 = false;              // SM_SERVERR2
    std::string installationType; // "Client", "Server", ...
};

// The OS description: the Windows version record of a sandbox machine (from its registry); the
// defaults in host mode.
WindowsVersion windowsVersion(const Machine& machine);

// The fields of the Windows version record the name is decided by.
struct OsVersionRecord
{
    unsigned major = 0;
    unsigned minor = 0;
    unsigned platformId = 2;   // 1 = Windows 9x, 2 = NT
    unsigned productType = 1;  // 1 = workstation
    unsigned architecture = 0; // 0 = x86, 6 = IA64, 9 = AMD64
    std::string servicePack;   // szCSDVersion
    bool serverR2 = false;     // GetSystemMetrics(SM_SERVERR2) != 0
};

// The marketing name of a Windows version (UTF-8): "Microsoft Windows 7", ..., empty for a few
// versions the table leaves out, "未知操作系统" (unknown operating system) past 6.3.
std::string osNameFor(const OsVersionRecord& v);
// The running system's name: the sandbox machine's Windows version record (empty text when it
// has none), or in host mode the distribution's PRETTY_NAME.
std::string getOsName();
// 64 on a 64-bit system, else 32.
int getOsBits();
// The processor brand string (CPUID 0x80000002..4), as the processor stores it, padding and all;
// empty where the processor has none.
std::string cpuBrandString();
// Whole MiB of total bytes, in GiB, rounded to one decimal: floor(x * 10 + 0.5) / 10.
double memoryGbFromBytes(std::uint64_t totalBytes);
double totalPhysicalMemoryGb();
// The native system folder (SysWOW64 for a 32-bit program on a 64-bit system), ending in "/";
// empty when unknown.
std::string nativeSystemDirectory();
// Program Files + "Internet Explorer/iexplore.exe"; false when Program Files is unknown.
bool ieExecutablePath(std::string& path);
// iexplore.exe's "ProductVersion"; *fileVersionMs (when asked for) gets the fixed information's
// most significant file-version word, else 0. Empty text when the file or its version is missing.
std::string ieVersion(std::uint32_t* fileVersionMs = nullptr);
// Lets a window message through the message filter: on Linux there is no filter, so nothing.
void allowWindowMessage(unsigned message, bool allow);

} // namespace kivo
