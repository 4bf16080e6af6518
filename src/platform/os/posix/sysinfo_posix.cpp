#include "platform/os/sysinfo.h"

#include <cstring>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace kivo::sysinfo {

bool hostIs64Bit()
{
    struct utsname u
    {
    };
    if (::uname(&u) != 0)
        return sizeof(void*) == 8;
    const std::string m = u.machine;
    return m == "x86_64" || m == "aarch64" || m == "ppc64le" || m == "ppc64" || m == "s390x" ||
           m == "riscv64" || m == "ia64" || m == "mips64" || m == "loongarch64" || m == "sparc64";
}

std::string hostName()
{
    struct utsname u
    {
    };
    return ::uname(&u) == 0 ? std::string(u.nodename) : std::string();
}

std::string cpuidBrand()
{
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // Unlike the original, the highest extended leaf is checked: older processors answer
    // unknown leaves with other data.
    if (__get_cpuid_max(0x80000000, nullptr) < 0x80000004)
        return {};
    char brand[49] = {};
    for (unsigned leaf = 0; leaf < 3; ++leaf) {
        __cpuid(0x80000002 + leaf, eax, ebx, ecx, edx);
        const unsigned regs[4] = {eax, ebx, ecx, edx};
        std::memcpy(brand + leaf * 16, regs, 16);
    }
    return std::string(brand);
#else
    return {}; // no CPUID on this processor family
#endif
}

std::uint64_t totalRamBytes()
{
    struct sysinfo si
    {
    };
    if (::sysinfo(&si) != 0)
        return 0;
    return static_cast<std::uint64_t>(si.totalram) * si.mem_unit;
}

unsigned machineProcessorCount()
{
    // Not the affinity mask: a load is judged against the whole machine.
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<unsigned>(n) : 1u;
}

} // namespace kivo::sysinfo
