#pragma once
// The minidump file's layout: stream numbers, an image of the file's fixed part built in memory, and
// the records the writer puts in it. Used by minidump_posix.cpp only.
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__x86_64__)
#include <sys/user.h>
#endif

namespace kivo::mdmp {

// Stream numbers.
constexpr std::uint32_t kThreadListStream = 3;
constexpr std::uint32_t kModuleListStream = 4;
constexpr std::uint32_t kMemoryListStream = 5;
constexpr std::uint32_t kSystemInfoStream = 7;
constexpr std::uint32_t kMemory64ListStream = 9;
constexpr std::uint32_t kMiscInfoStream = 15;
constexpr std::uint32_t kLinuxCpuInfo = 0x47670003;
constexpr std::uint32_t kLinuxProcStatus = 0x47670004;
constexpr std::uint32_t kLinuxCmdLine = 0x47670006;
constexpr std::uint32_t kLinuxEnviron = 0x47670007;
constexpr std::uint32_t kLinuxAuxv = 0x47670008;
constexpr std::uint32_t kLinuxMaps = 0x47670009;
constexpr std::uint32_t kLinuxProcStat = 0x4767000B;

constexpr std::uint32_t kElfBuildIdSignature = 0x4270454c; // "LEpB"
constexpr std::uint32_t kPlatformLinux = 0x8201;
constexpr std::size_t kContextSize = 1232; // the AMD64 CONTEXT record

struct Module
{
    std::string path;
    std::uint64_t base = 0, end = 0;
    std::vector<unsigned char> buildId;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> data; // writable ranges (with .bss)
};

struct Range
{
    std::uint64_t start = 0, size = 0;
    std::uint64_t rva = 0; // where its bytes sit in the file
};

class Image
{
public:
    std::size_t size() const { return m_bytes.size(); }
    std::size_t reserve(std::size_t n, std::size_t align = 4)
    {
        while (m_bytes.size() % align)
            m_bytes.push_back(0);
        const std::size_t at = m_bytes.size();
        m_bytes.resize(at + n, 0);
        return at;
    }
    template <typename T> void put(std::size_t at, T value)
    {
        static_assert(std::is_integral_v<T>);
        for (std::size_t i = 0; i < sizeof(T); ++i)
            m_bytes[at + i] = static_cast<char>((static_cast<std::uint64_t>(value) >> (8 * i)) & 0xff);
    }
    void putBytes(std::size_t at, const void* data, std::size_t n)
    {
        if (n)
            std::memcpy(m_bytes.data() + at, data, n);
    }
    std::size_t addBytes(const std::string& data)
    {
        const std::size_t at = reserve(data.size());
        putBytes(at, data.data(), data.size());
        return at;
    }
    // A length-prefixed UTF-16 string, terminated by a zero character that the length leaves out.
    std::size_t addString(const std::string& utf8);
    const char* data() const { return m_bytes.data(); }

private:
    std::vector<char> m_bytes;
};

struct Stream
{
    std::uint32_t type;
    std::size_t at, size;
};

void addSystemInfo(Image& img, std::vector<Stream>& streams);
// Process id and times of the process (MINIDUMP_MISC_INFO).
void addMiscInfo(Image& img, std::vector<Stream>& streams, int pid);
void addModuleList(Image& img, std::vector<Stream>& streams, const std::vector<Module>& modules);
#if defined(__x86_64__)
// The AMD64 CONTEXT record: control, integer, segment and floating-point registers.
void putContext(Image& img, std::size_t at, const user_regs_struct& regs, const user_fpregs_struct& fpregs);
#endif
// Points a memory descriptor (start, size, rva) at the bytes of [start, start+size) inside the
// dumped ranges; left empty when they are not dumped or lie beyond 32-bit file offsets.
void putDescriptor(Image& img, std::size_t at, const Range& want, const std::vector<Range>& ranges);

} // namespace kivo::mdmp
