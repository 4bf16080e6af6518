// Minidumps on Linux. Every thread of the target is seized and interrupted with ptrace (no signal
// is sent, so the target sees nothing of it), its registers are read, the memory the dump type asks
// for is copied through /proc/<pid>/mem, and every thread is let go as it was, a signal that arrived
// meanwhile handed back to it. The file follows the published minidump layout with the Linux
// streams debuggers read (the breakpad stream numbers).
#include "platform/base/text.h"
#include "platform/os/errortext.h"
#include "platform/os/minidump.h"
#include "platform/os/posix/minidump_layout.h"
#include "platform/os/posix/procfs.h"
#include "platform/os/process.h"
#include "platform/os/safewrite.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#if defined(__x86_64__)
#include <sys/user.h>
#endif

namespace kivo {

namespace {

using namespace mdmp;

constexpr unsigned kWithDataSegs = 0x0001;
constexpr unsigned kWithFullMemory = 0x0002;

constexpr std::uint64_t kStackCap = 8ull << 20;
constexpr std::uint64_t kRedZone = 128;
constexpr std::size_t kProcTextCap = 64u << 20;
// A readable mapping larger than this is reserved address space (a sanitizer's shadow, a
// runtime's heap reservation), not data; a full dump leaves it out.
constexpr std::uint64_t kLargestRegion = 64ull << 30;

// The longest wait for the kernel to stop a thread that was asked to stop (a thread in an
// uninterruptible sleep stops only when it leaves it). A bound on the kernel, not a product
// time-out, so it runs on the monotonic clock and never moves a replaced clock.
constexpr auto kStopWait = std::chrono::seconds(5);

void setError(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
}

std::uint64_t pageSize()
{
    static const std::uint64_t size = [] {
        long s = ::sysconf(_SC_PAGESIZE);
        return s > 0 ? static_cast<std::uint64_t>(s) : 4096u;
    }();
    return size;
}

// ---- /proc ----------------------------------------------------------------------------------

struct Mapping
{
    std::uint64_t start = 0, end = 0, offset = 0, inode = 0;
    bool read = false, write = false, exec = false, priv = false;
    unsigned devMajor = 0, devMinor = 0;
    std::string path;
};

std::vector<Mapping> parseMaps(const std::string& text)
{
    std::vector<Mapping> maps;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t eol = text.find('\n', pos);
        if (eol == std::string::npos)
            eol = text.size();
        const std::string line = text.substr(pos, eol - pos);
        pos = eol + 1;
        Mapping m;
        char perms[8] = {};
        unsigned long long start = 0, end = 0, offset = 0, inode = 0;
        int pathAt = 0;
        if (std::sscanf(line.c_str(), "%llx-%llx %7s %llx %x:%x %llu %n", &start, &end, perms, &offset,
                        &m.devMajor, &m.devMinor, &inode, &pathAt) < 7 ||
            end <= start || std::strlen(perms) < 4)
            continue;
        m.start = start;
        m.end = end;
        m.offset = offset;
        m.inode = inode;
        m.read = perms[0] == 'r';
        m.write = perms[1] == 'w';
        m.exec = perms[2] == 'x';
        m.priv = perms[3] == 'p';
        if (pathAt > 0 && static_cast<std::size_t>(pathAt) <= line.size())
            m.path = line.substr(static_cast<std::size_t>(pathAt));
        maps.push_back(std::move(m));
    }
    return maps;
}

std::vector<int> listThreads(int pid)
{
    std::vector<int> tids;
    DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
    if (!dir)
        return tids;
    while (dirent* e = ::readdir(dir)) {
        const auto tid = kivo::text::parseDecimal(e->d_name, INT_MAX);
        if (tid && *tid > 0)
            tids.push_back(static_cast<int>(*tid));
    }
    ::closedir(dir);
    std::sort(tids.begin(), tids.end());
    return tids;
}

char threadState(int pid, int tid)
{
    std::string text;
    procfs::Stat st;
    if (!procfs::readProcFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat", text,
                              4096) ||
        !procfs::parseStat(text, st))
        return 'X';
    return st.state;
}

// ---- Stopping the threads -------------------------------------------------------------------

struct Thread
{
    int tid = 0;
    bool stopped = false;
    bool gone = false;
    int signal = 0; // a signal that stopped the thread instead of our interrupt; handed back on release
#if defined(__x86_64__)
    user_regs_struct regs{};
    user_fpregs_struct fpregs{};
#endif
};

// Holds every thread of a process stopped under ptrace; lets them go on destruction.
class ThreadStopper
{
public:
    explicit ThreadStopper(int pid) : m_pid(pid) {}
    ~ThreadStopper() { release(); }
    ThreadStopper(const ThreadStopper&) = delete;
    ThreadStopper& operator=(const ThreadStopper&) = delete;

    // Stops every thread, including threads started while the first ones were being stopped.
    bool stopAll(std::string& error)
    {
        std::set<int> seen;
        for (;;) {
            const std::vector<int> tids = listThreads(m_pid);
            if (tids.empty()) {
                error = "the process has ended";
                return false;
            }
            bool added = false;
            for (int tid : tids) {
                if (!seen.insert(tid).second)
                    continue;
                if (::ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0) {
                    if (errno == ESRCH)
                        continue; // the thread ended
                    error = (errno == EPERM ? "not permitted to trace the process: "
                                            : "cannot trace the process: ") +
                            os::errorText(errno);
                    return false;
                }
                Thread t;
                t.tid = tid;
                m_threads.push_back(t);
                added = true;
                if (::ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) != 0 && errno != ESRCH) {
                    error = "cannot stop a thread: " + os::errorText(errno);
                    return false;
                }
            }
            if (!added)
                break;
            // Every thread seen so far must be stopped before the list is read again: a thread
            // still running could start another.
            const auto deadline = std::chrono::steady_clock::now() + kStopWait;
            for (Thread& t : m_threads) {
                if (!t.stopped && !t.gone && !waitStopped(t, deadline)) {
                    error = "a thread did not stop";
                    return false;
                }
            }
        }
        m_threads.erase(
            std::remove_if(m_threads.begin(), m_threads.end(), [](const Thread& t) { return t.gone; }),
            m_threads.end());
        if (m_threads.empty() || !procfs::isLive(m_pid, 0)) {
            error = "the process has ended";
            return false;
        }
        return true;
    }

    bool readRegisters(std::string& error)
    {
#if defined(__x86_64__)
        for (Thread& t : m_threads) {
            if (::ptrace(PTRACE_GETREGS, t.tid, nullptr, &t.regs) != 0) {
                error = "cannot read the registers: " + os::errorText(errno);
                return false;
            }
            if (::ptrace(PTRACE_GETFPREGS, t.tid, nullptr, &t.fpregs) != 0)
                std::memset(&t.fpregs, 0, sizeof t.fpregs);
        }
        return true;
#else
        error = "dumps of this processor architecture are not supported";
        return false;
#endif
    }

    // Lets every thread go. A thread that has not reported its stop yet is waited for (it cannot be
    // let go before), then released as well.
    void release()
    {
        for (Thread& t : m_threads) {
            if (t.gone)
                continue;
            if (!t.stopped)
                waitStopped(t, std::chrono::steady_clock::now() + kStopWait);
            if (t.gone)
                continue;
            if (::ptrace(PTRACE_DETACH, t.tid, nullptr,
                         reinterpret_cast<void*>(static_cast<long>(t.signal))) != 0 &&
                errno == ESRCH) {
                // Ended while we held it: collect its exit so that it does not stay ours.
                int status = 0;
                ::waitpid(t.tid, &status, __WALL | WNOHANG);
            }
        }
        m_threads.clear();
    }

    std::vector<Thread>& threads()
    {
        return m_threads;
    }

private:
    bool waitStopped(Thread& t, std::chrono::steady_clock::time_point deadline)
    {
        auto pause = std::chrono::microseconds(50);
        for (int round = 0;; ++round) {
            int status = 0;
            const pid_t r = ::waitpid(t.tid, &status, __WALL | WNOHANG);
            if (r == t.tid) {
                if (WIFSTOPPED(status)) {
                    t.stopped = true;
                    // Our interrupt (or a group stop) reports as an event stop; any other stop is a
                    // signal on its way to the thread, to be delivered when we let it go.
                    if ((status >> 16) != PTRACE_EVENT_STOP)
                        t.signal = WSTOPSIG(status);
                    return true;
                }
                t.gone = true; // exited or killed
                return true;
            }
            if (r < 0 && errno == EINTR)
                continue;
            // Someone else may have collected the stop report (a waiter on our own child): the
            // thread's state tells. A thread that is gone is no longer ours to wait for.
            if (r < 0 || round >= 20) {
                const char state = threadState(m_pid, t.tid);
                if (state == 't') {
                    t.stopped = true;
                    return true;
                }
                if (state == 'X' || state == 'Z' || state == 'x') {
                    t.gone = true;
                    return true;
                }
            }
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, std::chrono::microseconds(2000));
        }
    }

    int m_pid;
    std::vector<Thread> m_threads;
};

// ---- Reading the target's memory ------------------------------------------------------------

class MemoryReader
{
public:
    explicit MemoryReader(int pid)
        : m_fd(::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC))
    {
    }
    ~MemoryReader()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    MemoryReader(const MemoryReader&) = delete;
    MemoryReader& operator=(const MemoryReader&) = delete;
    bool isOpen() const { return m_fd >= 0; }
    bool processGone() const { return m_gone; }

    // Fills buf with len bytes from addr; a page that cannot be read reads as zeros. False only when
    // the process's memory is gone (it ended).
    bool read(std::uint64_t addr, char* buf, std::size_t len)
    {
        std::size_t done = 0;
        while (done < len) {
            const ssize_t n = ::pread(m_fd, buf + done, len - done, static_cast<off_t>(addr + done));
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n == 0) {
                m_gone = true; // the address space is gone
                return false;
            }
            const std::uint64_t at = addr + done;
            const std::size_t skip =
                static_cast<std::size_t>(std::min<std::uint64_t>(pageSize() - at % pageSize(), len - done));
            std::memset(buf + done, 0, skip);
            done += skip;
        }
        return true;
    }

    // A small read that must succeed in full (ELF headers and notes).
    bool readExact(std::uint64_t addr, void* buf, std::size_t len)
    {
        return ::pread(m_fd, buf, len, static_cast<off_t>(addr)) == static_cast<ssize_t>(len);
    }

private:
    int m_fd;
    bool m_gone = false;
};

// ---- Modules --------------------------------------------------------------------------------

std::vector<unsigned char> readBuildId(MemoryReader& mem, std::uint64_t base)
{
    Elf64_Ehdr eh;
    if (!mem.readExact(base, &eh, sizeof eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
        eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_phentsize != sizeof(Elf64_Phdr) || eh.e_phnum == 0 ||
        eh.e_phnum > 256)
        return {};
    std::vector<Elf64_Phdr> ph(eh.e_phnum);
    if (!mem.readExact(base + eh.e_phoff, ph.data(), ph.size() * sizeof(Elf64_Phdr)))
        return {};
    // The load bias: the segment that maps file offset 0 sits at base.
    std::uint64_t bias = base;
    for (const auto& p : ph) {
        if (p.p_type == PT_LOAD && p.p_offset == 0) {
            bias = base - (p.p_vaddr & ~(pageSize() - 1));
            break;
        }
    }
    for (const auto& p : ph) {
        if (p.p_type != PT_NOTE || p.p_memsz == 0 || p.p_memsz > 65536)
            continue;
        std::vector<unsigned char> notes(p.p_memsz);
        if (!mem.readExact(bias + p.p_vaddr, notes.data(), notes.size()))
            continue;
        std::size_t pos = 0;
        while (pos + sizeof(Elf64_Nhdr) <= notes.size()) {
            Elf64_Nhdr nh;
            std::memcpy(&nh, notes.data() + pos, sizeof nh);
            const std::size_t nameAt = pos + sizeof nh;
            const std::size_t descAt = nameAt + ((nh.n_namesz + 3u) & ~3u);
            const std::size_t next = descAt + ((nh.n_descsz + 3u) & ~3u);
            if (next > notes.size() || next <= pos)
                break;
            if (nh.n_type == NT_GNU_BUILD_ID && nh.n_namesz == 4 &&
                std::memcmp(notes.data() + nameAt, "GNU", 4) == 0 && nh.n_descsz > 0 && nh.n_descsz <= 64)
                return {notes.begin() + static_cast<long>(descAt),
                        notes.begin() + static_cast<long>(descAt + nh.n_descsz)};
            pos = next;
        }
    }
    return {};
}

// One module per ELF file mapped from its start: base is that mapping, the module runs to the end
// of the file's last mapping after it; its writable mappings and the anonymous mapping right
// behind them (.bss) are its data.
std::vector<Module> findModules(const std::vector<Mapping>& maps, MemoryReader& mem)
{
    std::vector<Module> modules;
    for (std::size_t i = 0; i < maps.size(); ++i) {
        const Mapping& m = maps[i];
        if (m.offset != 0 || !m.read || m.path.empty() || m.path[0] != '/' || m.path.rfind("/dev/", 0) == 0)
            continue;
        char magic[SELFMAG];
        if (!mem.readExact(m.start, magic, sizeof magic) || std::memcmp(magic, ELFMAG, SELFMAG) != 0)
            continue;
        Module mod;
        mod.path = m.path;
        mod.base = m.start;
        mod.end = m.end;
        std::size_t last = i;
        for (std::size_t j = i + 1; j < maps.size(); ++j) {
            const Mapping& n = maps[j];
            if (n.inode == m.inode && n.devMajor == m.devMajor && n.devMinor == m.devMinor &&
                n.path == m.path) {
                if (n.offset == 0)
                    break; // the file mapped again: another module
                mod.end = n.end;
                last = j;
                if (n.write && n.read)
                    mod.data.emplace_back(n.start, n.end);
            } else if (!n.path.empty() && n.path[0] == '/') {
                break;
            }
        }
        if (!mod.data.empty() && last + 1 < maps.size()) {
            const Mapping& bss = maps[last + 1];
            if (bss.start == maps[last].end && bss.path.empty() && bss.read && bss.write)
                mod.data.emplace_back(bss.start, bss.end);
        }
        mod.buildId = readBuildId(mem, mod.base);
        modules.push_back(std::move(mod));
    }
    return modules;
}

// ---- Memory ranges by dump type -------------------------------------------------------------

const Mapping* mappingAt(const std::vector<Mapping>& maps, std::uint64_t addr)
{
    for (const auto& m : maps)
        if (addr >= m.start && addr < m.end)
            return &m;
    return nullptr;
}

// The part of a thread's stack in use: from below its stack pointer (the red zone) to the end of
// the mapping, at most kStackCap.
Range threadStack(const std::vector<Mapping>& maps, std::uint64_t sp)
{
    const Mapping* m = mappingAt(maps, sp);
    if (!m || !m->read)
        return {};
    const std::uint64_t start = std::max(m->start, (sp - std::min(sp, kRedZone)) & ~std::uint64_t(15));
    return {start, std::min(m->end - start, kStackCap), 0};
}

bool dumpsFully(const Mapping& m)
{
    if (!m.read)
        return false;
    if (m.path == "[vvar]" || m.path == "[vsyscall]" || m.path.rfind("[vvar", 0) == 0)
        return false;
    if (m.path.rfind("/dev/", 0) == 0 && m.path.rfind("/dev/zero", 0) != 0)
        return false; // device memory: reading it may have effects
    const bool anonymous = m.path.empty() || m.path[0] == '[' || m.inode == 0 ||
                           m.path.rfind("/dev/zero", 0) == 0 || m.path.rfind("/memfd:", 0) == 0;
    return m.priv || anonymous;
}

// The pages of a mapping the process has touched (in memory or swapped out), as runs; pages never
// touched hold nothing but zeros and are left out. Without the page map the whole mapping counts.
void appendTouched(int pagemap, const Mapping& m, std::vector<Range>& ranges)
{
    const std::uint64_t page = pageSize();
    if (pagemap < 0) {
        ranges.push_back({m.start, m.end - m.start, 0});
        return;
    }
    std::vector<std::uint64_t> entries(131072);
    std::uint64_t runStart = 0;
    bool inRun = false;
    for (std::uint64_t addr = m.start; addr < m.end;) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(entries.size(), (m.end - addr) / page));
        const ssize_t got = ::pread(pagemap, entries.data(), want * 8, static_cast<off_t>(addr / page * 8));
        if (got <= 0 || got % 8 != 0) {
            // No page map for this part: keep all of it.
            if (!inRun)
                runStart = addr;
            ranges.push_back({runStart, m.end - runStart, 0});
            return;
        }
        const std::size_t n = static_cast<std::size_t>(got) / 8;
        for (std::size_t i = 0; i < n; ++i, addr += page) {
            const bool touched = (entries[i] >> 62) != 0; // bit 63 present, bit 62 swapped
            if (touched && !inRun) {
                runStart = addr;
                inRun = true;
            } else if (!touched && inRun) {
                ranges.push_back({runStart, addr - runStart, 0});
                inRun = false;
            }
        }
    }
    if (inRun)
        ranges.push_back({runStart, m.end - runStart, 0});
}

// Sorted, without overlaps.
std::vector<Range> mergeRanges(std::vector<Range> ranges)
{
    std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.start < b.start; });
    std::vector<Range> out;
    for (const Range& r : ranges) {
        if (r.size == 0)
            continue;
        if (!out.empty() && r.start <= out.back().start + out.back().size) {
            const std::uint64_t end = std::max(out.back().start + out.back().size, r.start + r.size);
            out.back().size = end - out.back().start;
        } else {
            out.push_back(r);
        }
    }
    return out;
}

std::uint64_t stackPointer([[maybe_unused]] const Thread& t)
{
#if defined(__x86_64__)
    return t.regs.rsp;
#else
    return 0;
#endif
}

bool writeAll(int fd, const char* data, std::size_t n, std::uint64_t offset)
{
    while (n > 0) {
        const ssize_t w = ::pwrite(fd, data, n, static_cast<off_t>(offset));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        data += w;
        n -= static_cast<std::size_t>(w);
        offset += static_cast<std::uint64_t>(w);
    }
    return true;
}

// Takes the dump into fd; the target's threads are stopped for exactly this call's length.
bool dumpProcess(int fd, int pid, unsigned flags, std::string& error)
{
    ThreadStopper stopper(pid);
    if (!stopper.stopAll(error) || !stopper.readRegisters(error))
        return false;
    MemoryReader mem(pid);
    const std::string procDir = "/proc/" + std::to_string(pid) + "/";
    std::string mapsText;
    if (!mem.isOpen() || !procfs::readProcFile(procDir + "maps", mapsText, kProcTextCap) ||
        mapsText.empty()) {
        error = "cannot read the process's memory: " + os::errorText(errno);
        return false;
    }
    const std::vector<Mapping> maps = parseMaps(mapsText);
    const std::vector<Module> modules = findModules(maps, mem);
    std::vector<Thread>& threads = stopper.threads();

    // What memory goes in.
    std::vector<Range> ranges;
    const bool full = (flags & kWithFullMemory) != 0;
    if (full) {
        const int pagemap = ::open((procDir + "pagemap").c_str(), O_RDONLY | O_CLOEXEC);
        for (const Mapping& m : maps)
            if (dumpsFully(m) && m.end - m.start <= kLargestRegion)
                appendTouched(pagemap, m, ranges);
        if (pagemap >= 0)
            ::close(pagemap);
    } else {
        for (const Thread& t : threads)
            ranges.push_back(threadStack(maps, stackPointer(t)));
        if (flags & kWithDataSegs)
            for (const Module& mod : modules)
                for (const auto& [start, end] : mod.data)
                    ranges.push_back({start, end - start, 0});
    }
    ranges = mergeRanges(std::move(ranges));

    Image img;
    std::vector<Stream> streams;
    constexpr std::size_t kStreamCount = 12;
    const std::size_t header = img.reserve(32);
    const std::size_t directory = img.reserve(12 * kStreamCount);
    addSystemInfo(img, streams);
    addModuleList(img, streams, modules);
    addMiscInfo(img, streams, pid);

    // Thread list; stack descriptors are filled in once the memory's place is known.
    const std::size_t threadList = img.reserve(4 + 48 * threads.size());
    img.put<std::uint32_t>(threadList, static_cast<std::uint32_t>(threads.size()));
    for (std::size_t i = 0; i < threads.size(); ++i) {
        const std::size_t e = threadList + 4 + 48 * i;
        img.put<std::uint32_t>(e, static_cast<std::uint32_t>(threads[i].tid));
#if defined(__x86_64__)
        img.put<std::uint64_t>(e + 16, threads[i].regs.fs_base);
        const std::size_t ctx = img.reserve(kContextSize, 16);
        putContext(img, ctx, threads[i].regs, threads[i].fpregs);
        img.put<std::uint32_t>(e + 40, static_cast<std::uint32_t>(kContextSize));
        img.put<std::uint32_t>(e + 44, static_cast<std::uint32_t>(ctx));
#endif
    }
    streams.push_back({kThreadListStream, threadList, 4 + 48 * threads.size()});

    // The Linux streams: the process's own records as the kernel shows them.
    const std::pair<std::uint32_t, std::string> texts[] = {
        {kLinuxCpuInfo, "/proc/cpuinfo"},     {kLinuxProcStatus, procDir + "status"},
        {kLinuxCmdLine, procDir + "cmdline"}, {kLinuxEnviron, procDir + "environ"},
        {kLinuxAuxv, procDir + "auxv"},       {kLinuxProcStat, procDir + "stat"}};
    for (const auto& [type, path] : texts) {
        std::string text;
        if (procfs::readProcFile(path, text, kProcTextCap) && !text.empty())
            streams.push_back({type, img.addBytes(text), text.size()});
    }
    streams.push_back({kLinuxMaps, img.addBytes(mapsText), mapsText.size()});

    // The memory list, then the memory itself at the end of the file.
    std::size_t memoryList;
    if (full) {
        memoryList = img.reserve(16 + 16 * ranges.size(), 8);
        streams.push_back({kMemory64ListStream, memoryList, 16 + 16 * ranges.size()});
    } else {
        memoryList = img.reserve(4 + 16 * ranges.size());
        streams.push_back({kMemoryListStream, memoryList, 4 + 16 * ranges.size()});
    }
    std::uint64_t offset = (img.size() + 15) & ~std::uint64_t(15);
    for (Range& r : ranges) {
        r.rva = offset;
        offset += r.size;
    }
    if (!full && offset > 0xFFFFFFFFu) {
        error = "the dump would exceed 4 GiB";
        return false;
    }
    if (full) {
        img.put<std::uint64_t>(memoryList, ranges.size());
        img.put<std::uint64_t>(memoryList + 8, ranges.empty() ? offset : ranges.front().rva);
        for (std::size_t i = 0; i < ranges.size(); ++i) {
            img.put<std::uint64_t>(memoryList + 16 + 16 * i, ranges[i].start);
            img.put<std::uint64_t>(memoryList + 24 + 16 * i, ranges[i].size);
        }
    } else {
        img.put<std::uint32_t>(memoryList, static_cast<std::uint32_t>(ranges.size()));
        for (std::size_t i = 0; i < ranges.size(); ++i)
            putDescriptor(img, memoryList + 4 + 16 * i, ranges[i], ranges);
    }
    for (std::size_t i = 0; i < threads.size(); ++i)
        putDescriptor(img, threadList + 4 + 48 * i + 24, threadStack(maps, stackPointer(threads[i])), ranges);

    // Header and directory.
    img.put<std::uint32_t>(header, 0x504D444D); // "MDMP"
    img.put<std::uint32_t>(header + 4, 0xA793);
    img.put<std::uint32_t>(header + 8, static_cast<std::uint32_t>(streams.size()));
    img.put<std::uint32_t>(header + 12, static_cast<std::uint32_t>(directory));
    img.put<std::uint32_t>(header + 20, static_cast<std::uint32_t>(std::time(nullptr)));
    img.put<std::uint64_t>(header + 24, flags);
    for (std::size_t i = 0; i < streams.size() && i < kStreamCount; ++i) {
        img.put<std::uint32_t>(directory + 12 * i, streams[i].type);
        img.put<std::uint32_t>(directory + 12 * i + 4, static_cast<std::uint32_t>(streams[i].size));
        img.put<std::uint32_t>(directory + 12 * i + 8, static_cast<std::uint32_t>(streams[i].at));
    }

    if (!writeAll(fd, img.data(), img.size(), 0)) {
        error = "cannot write the dump: " + os::errorText(errno);
        return false;
    }
    constexpr std::size_t kChunk = 4u << 20;
    std::vector<char> buf(
        static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, std::max<std::uint64_t>(offset, 1))));
    for (const Range& r : ranges) {
        for (std::uint64_t done = 0; done < r.size;) {
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), r.size - done));
            if (!mem.read(r.start + done, buf.data(), n)) {
                error = "the process ended during the dump";
                return false;
            }
            if (!writeAll(fd, buf.data(), n, r.rva + done)) {
                error = "cannot write the dump: " + os::errorText(errno);
                return false;
            }
            done += n;
        }
    }
    return true;
}

} // namespace

namespace {

// Empties the dump just written through its name, which is ours: still never through a link.
bool emptyFile(const std::string& file)
{
    const int fd = ::open(file.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st
    {
    };
    const bool emptied = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) == 0;
    ::close(fd);
    return emptied;
}

} // namespace

namespace {

// Writes the dump of pid into a new file. With `who`, the process is held open (a pidfd) from the
// identity check on, and a process that ended during the dump voids it.
bool writeDumpOf(const std::string& file, int pid, int typeIndex, const proc::ProcessIdentity* who,
                 std::string* error)
{
    if (typeIndex < 0 || typeIndex >= kMiniDumpTypeCount) {
        setError(error, "invalid dump type");
        return false;
    }
    if (file.empty() || pid < 0) {
        setError(error, "invalid argument");
        return false;
    }
    std::optional<proc::ProcessHandle> target;
    if (who) {
        // Held from here on: the pid cannot name another process while this is open and running.
        target = proc::ProcessHandle::open(*who);
        if (!target) {
            setError(error, "not the process listed (its id now belongs to another, or it ended)");
            return false;
        }
    }
    // A dump holds the process's secrets: a new file of ours alone, never one planted at the name.
    const int fd = os::createFileReplacing(file);
    if (fd < 0) {
        setError(error, "cannot create the file: " + os::errorText(errno));
        return false;
    }
    std::string why;
    bool ok = false;
    // One dump at a time in this program: a thread cannot trace a process another of our threads
    // holds, so two watches dumping the same client at once would see the second fail.
    static std::mutex dumping;
    std::lock_guard lock(dumping);
    if (!who && !proc::ProcessHandle::open(pid))
        why = "no such process";
    else
        ok = dumpProcess(fd, pid, miniDumpTypeFlags(typeIndex), why);
    if (ok && target && target->hasExited()) {
        ok = false; // its pid may have been taken by another process before the dump attached
        why = "the process ended while it was dumped";
    }
    if (!ok && ::ftruncate(fd, 0) != 0)
        why += "; the file could not be emptied";
    if (::close(fd) != 0 && ok) {
        ok = false;
        why = "cannot write the dump: " + os::errorText(errno);
        if (!emptyFile(file))
            why += "; the file could not be emptied";
    }
    if (!ok)
        setError(error, why);
    return ok;
}

} // namespace

bool writeMiniDump(const std::string& file, int pid, int typeIndex, std::string* error)
{
    return writeDumpOf(file, pid, typeIndex, nullptr, error);
}

bool writeMiniDump(const std::string& file, const proc::ProcessIdentity& who, int typeIndex,
                   std::string* error)
{
    return writeDumpOf(file, who.pid, typeIndex, &who, error);
}

} // namespace kivo
