// The minidump file's records, written into the in-memory image of the file.
#include "platform/os/posix/minidump_layout.h"
#include "platform/base/text.h"
#include "platform/os/posix/procfs.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sys/utsname.h>
#include <unistd.h>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace kivo::mdmp {

// Example: "ab" reserves 10 bytes, a length field of 4, then two code units; the zeroed reserve
// already supplies the terminator. Lengths count UTF-16 units, so a character outside the basic
// plane takes 4 bytes.
std::size_t Image::addString(const std::string& utf8)
{
    const std::u16string text = kivo::text::utf8ToUtf16(utf8);
    const std::size_t at = reserve(4 + 2 * text.size() + 2);
    put<std::uint32_t>(at, static_cast<std::uint32_t>(2 * text.size()));
    for (std::size_t i = 0; i < text.size(); ++i)
        put<std::uint16_t>(at + 4 + 2 * i, static_cast<std::uint16_t>(text[i]));
    return at;
}

void addSystemInfo(Image& img, std::vector<Stream>& streams)
{
    // Fills the 56-byte system info record. All writes go through offsets, so growing the image in
    // addString below leaves at valid.
    const std::size_t at = img.reserve(56);
    std::uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
    std::uint32_t vendor[3] = {}, version = 0, features = 0, extFeatures = 0;
#if defined(__x86_64__)
    if (__get_cpuid(0, &eax, &ebx, &ecx, &edx)) {
        vendor[0] = ebx;
        vendor[1] = edx;
        vendor[2] = ecx;
    }
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
        version = eax;
        features = edx;
    }
    if (__get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx))
        extFeatures = ecx;
#endif
    // Example: version 0x000906EA gives family 6, model 0xE extended by 0x9 to 0x9E, and stepping
    // 0xA, stored as 0x9E0A at offset 4. Family 0xF also adds the extended family bits. Without
    // x86-64 all of these stay zero.
    unsigned family = (version >> 8) & 0xF, model = (version >> 4) & 0xF;
    if (family == 0xF)
        family += (version >> 20) & 0xFF;
    if (family >= 6)
        model += ((version >> 16) & 0xF) << 4;
    long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
    utsname un{};
    ::uname(&un);
    unsigned major = 0, minor = 0, build = 0;
    // Release "6.1.0-x" yields 6, 1 and 0; parts that are not parsed stay 0.
    std::sscanf(un.release, "%u.%u.%u", &major, &minor, &build);
    img.put<std::uint16_t>(at, 9); // AMD64
    img.put<std::uint16_t>(at + 2, static_cast<std::uint16_t>(family));
    img.put<std::uint16_t>(at + 4, static_cast<std::uint16_t>((model << 8) | (version & 0xF)));
    // The online processor count is clamped to one byte, and is at least 1 even when sysconf
    // fails.
    img.put<std::uint8_t>(at + 6, static_cast<std::uint8_t>(std::clamp(cpus, 1L, 255L)));
    img.put<std::uint8_t>(at + 7, 1); // workstation
    img.put<std::uint32_t>(at + 8, major);
    img.put<std::uint32_t>(at + 12, minor);
    img.put<std::uint32_t>(at + 16, build);
    img.put<std::uint32_t>(at + 20, kPlatformLinux);
    for (int i = 0; i < 3; ++i)
        img.put<std::uint32_t>(at + 32 + 4 * static_cast<std::size_t>(i), vendor[i]);
    img.put<std::uint32_t>(at + 44, version);
    img.put<std::uint32_t>(at + 48, features);
    img.put<std::uint32_t>(at + 52, extFeatures);
    const std::string os = std::string(un.sysname) + " " + un.release + " " + un.version + " " + un.machine;
    // Offset 24 holds the file offset of the full uname text, stored as a string.
    img.put<std::uint32_t>(at + 24, static_cast<std::uint32_t>(img.addString(os)));
    streams.push_back({kSystemInfoStream, at, 56});
}

void addMiscInfo(Image& img, std::vector<Stream>& streams, int pid)
{
    // A 24-byte record: size, flags and pid, then the creation, user and kernel times in seconds.
    const std::size_t at = img.reserve(24);
    std::uint32_t flags = 1; // process id
    procfs::Stat st;
    std::string text;
    unsigned long long bootTime = 0;
    if (procfs::readStat(pid, st) && procfs::readProcFile("/proc/stat", text, 1 << 20)) {
        // The boot time comes from the btime line of /proc/stat; without it, flags stay 1 and the
        // time fields stay zero.
        const std::size_t b = text.find("\nbtime ");
        if (b != std::string::npos)
            bootTime =
                kivo::text::parseDecimal(kivo::text::leadingDigits(std::string_view(text).substr(b + 7)))
                    .value_or(0);
    }
    if (bootTime) {
        const auto ticks = static_cast<unsigned long long>(procfs::ticksPerSecond());
        flags |= 2; // process times
        // Ticks since boot become seconds: btime 1000 and a start of 2500 ticks at 100 per second
        // give 1025.
        img.put<std::uint32_t>(at + 12, static_cast<std::uint32_t>(bootTime + st.startTime / ticks));
        img.put<std::uint32_t>(at + 16, static_cast<std::uint32_t>(st.userTicks / ticks));
        img.put<std::uint32_t>(at + 20, static_cast<std::uint32_t>(st.kernelTicks / ticks));
    }
    img.put<std::uint32_t>(at, 24);
    img.put<std::uint32_t>(at + 4, flags);
    img.put<std::uint32_t>(at + 8, static_cast<std::uint32_t>(pid));
    streams.push_back({kMiscInfoStream, at, 24});
}

void addModuleList(Image& img, std::vector<Stream>& streams, const std::vector<Module>& modules)
{
    constexpr std::size_t kModuleSize = 108;
    const std::size_t at = img.reserve(4 + kModuleSize * modules.size());
    img.put<std::uint32_t>(at, static_cast<std::uint32_t>(modules.size()));
    for (std::size_t i = 0; i < modules.size(); ++i) {
        const Module& mod = modules[i];
        const std::size_t m = at + 4 + kModuleSize * i;
        img.put<std::uint64_t>(m, mod.base);
        img.put<std::uint32_t>(
            m + 8, static_cast<std::uint32_t>(std::min<std::uint64_t>(mod.end - mod.base, 0xFFFFFFFFu)));
        img.put<std::uint32_t>(m + 20, static_cast<std::uint32_t>(img.addString(mod.path)));
        if (!mod.buildId.empty()) {
            // The debug record is the signature followed by the raw build id bytes; modules
            // without a build id leave its size and offset zero.
            const std::size_t cv = img.reserve(4 + mod.buildId.size());
            img.put<std::uint32_t>(cv, kElfBuildIdSignature);
            img.putBytes(cv + 4, mod.buildId.data(), mod.buildId.size());
            img.put<std::uint32_t>(m + 76, static_cast<std::uint32_t>(4 + mod.buildId.size()));
            img.put<std::uint32_t>(m + 80, static_cast<std::uint32_t>(cv));
        }
    }
    streams.push_back({kModuleListStream, at, 4 + kModuleSize * modules.size()});
}

#if defined(__x86_64__)
void putContext(Image& img, std::size_t at, const user_regs_struct& r, const user_fpregs_struct& fp)
{
    // Fields not written here keep the zeros that reserve filled them with.
    img.put<std::uint32_t>(at + 48, 0x0010000F);
    img.put<std::uint32_t>(at + 52, fp.mxcsr);
    img.put<std::uint16_t>(at + 56, static_cast<std::uint16_t>(r.cs));
    img.put<std::uint16_t>(at + 58, static_cast<std::uint16_t>(r.ds));
    img.put<std::uint16_t>(at + 60, static_cast<std::uint16_t>(r.es));
    img.put<std::uint16_t>(at + 62, static_cast<std::uint16_t>(r.fs));
    img.put<std::uint16_t>(at + 64, static_cast<std::uint16_t>(r.gs));
    img.put<std::uint16_t>(at + 66, static_cast<std::uint16_t>(r.ss));
    img.put<std::uint32_t>(at + 68, static_cast<std::uint32_t>(r.eflags));
    // Seventeen 8-byte registers in this order fill offsets 120 to 256, where the 512-byte
    // floating-point save area starts.
    const unsigned long long gprs[] = {r.rax, r.rcx, r.rdx, r.rbx, r.rsp, r.rbp, r.rsi, r.rdi, r.r8,
                                       r.r9,  r.r10, r.r11, r.r12, r.r13, r.r14, r.r15, r.rip};
    for (std::size_t i = 0; i < std::size(gprs); ++i)
        img.put<std::uint64_t>(at + 120 + 8 * i, gprs[i]);
    static_assert(sizeof(user_fpregs_struct) == 512);
    img.putBytes(at + 256, &fp, sizeof fp);
}
#endif

void putDescriptor(Image& img, std::size_t at, const Range& want, const std::vector<Range>& ranges)
{
    for (const Range& r : ranges) {
        // A zero-size request, or one not held whole by a single dumped range, matches nothing and
        // leaves the descriptor zero.
        if (want.size && want.start >= r.start && want.start + want.size <= r.start + r.size) {
            // Example: a range at 0x1000 stored at file offset 0x2000 puts a request starting at
            // 0x1800 at file offset 0x2800.
            const std::uint64_t rva = r.rva + (want.start - r.start);
            if (rva + want.size > 0xFFFFFFFFu)
                return;
            img.put<std::uint64_t>(at, want.start);
            img.put<std::uint32_t>(at + 8, static_cast<std::uint32_t>(want.size));
            img.put<std::uint32_t>(at + 12, static_cast<std::uint32_t>(rva));
            return;
        }
    }
}

} // namespace kivo::mdmp
