// Processes on Linux: /proc for snapshots and times, pidfds for waiting and killing.
#include "platform/base/fsutil.h"
#include "platform/base/text.h"
#include "platform/os/clock.h"
#include "platform/os/posix/procfs.h"
#include "platform/os/privatefiles.h"
#include "platform/os/process.h"
#include "platform/os/sandbox.h"
#include "platform/os/spawn.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kivo::procfs {

// Reads at most maxBytes of a /proc file (these report size 0, so read until end).
bool readProcFile(const std::string& path, std::string& out, std::size_t maxBytes)
{
    out.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buf[8192];
    bool ok = true;
    while (out.size() < maxBytes) {
        ssize_t n = ::read(fd, buf, std::min(sizeof buf, maxBytes - out.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return ok;
}

bool parseStat(const std::string& text, Stat& out)
{
    // "pid (comm) state ppid ..." where comm may hold spaces and parentheses: cut at the last ')'.
    std::size_t close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size())
        return false;
    std::vector<std::string> fields;
    std::size_t pos = close + 2;
    while (pos < text.size() && fields.size() < 24) {
        std::size_t end = text.find(' ', pos);
        if (end == std::string::npos)
            end = text.size();
        fields.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    // fields[0] is field 3 (state); field n is fields[n - 3].
    if (fields.size() < 20 || fields[0].size() != 1)
        return false;
    auto num = [](const std::string& s, unsigned long long& v) {
        const auto parsed = kivo::text::parseDecimal(s);
        if (parsed)
            v = *parsed;
        return parsed.has_value();
    };
    unsigned long long ppid = 0;
    if (!num(fields[1], ppid) || !num(fields[11], out.userTicks) || !num(fields[12], out.kernelTicks) ||
        !num(fields[19], out.startTime) || ppid > INT_MAX)
        return false;
    out.state = fields[0][0];
    out.parentPid = static_cast<int>(ppid);
    return true;
}

bool readStat(int pid, Stat& out)
{
    if (pid <= 0)
        return false;
    std::string text;
    if (!readProcFile("/proc/" + std::to_string(pid) + "/stat", text, 4096))
        return false;
    return parseStat(text, out);
}

bool isLive(int pid, unsigned long long startTime)
{
    Stat st;
    if (!readStat(pid, st))
        return false;
    if (st.state == 'Z' || st.state == 'X' || st.state == 'x')
        return false;
    return startTime == 0 || st.startTime == startTime;
}

bool parseRealUid(const std::string& status, unsigned& uid)
{
    std::size_t at = status.rfind("Uid:", 0) == 0 ? 0 : status.find("\nUid:");
    if (at == std::string::npos)
        return false;
    at = status.find_first_not_of(" \t", at + (status[at] == '\n' ? 5 : 4));
    if (at == std::string::npos)
        return false;
    const std::size_t end = status.find_first_of(" \t\n", at);
    const auto parsed = kivo::text::parseDecimal(status.substr(at, end - at), UINT_MAX);
    if (!parsed)
        return false;
    uid = static_cast<unsigned>(*parsed);
    return true;
}

bool readRealUid(int pid, unsigned& uid)
{
    std::string text;
    return pid > 0 && readProcFile("/proc/" + std::to_string(pid) + "/status", text, 8192) &&
           parseRealUid(text, uid);
}

long ticksPerSecond()
{
    static const long ticks = [] {
        long t = ::sysconf(_SC_CLK_TCK);
        return t > 0 ? t : 100L;
    }();
    return ticks;
}

} // namespace kivo::procfs

namespace kivo::proc {

namespace {

std::string baseName(const std::string& path)
{
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string exeNameOf(int pid)
{
    const std::string dir = "/proc/" + std::to_string(pid);
    char buf[PATH_MAX + 1];
    ssize_t n = ::readlink((dir + "/exe").c_str(), buf, PATH_MAX);
    if (n > 0) {
        std::string target(buf, static_cast<std::size_t>(n));
        const std::string deleted = " (deleted)";
        if (target.size() > deleted.size() &&
            target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0)
            target.resize(target.size() - deleted.size());
        return baseName(target);
    }
    std::string cmdline;
    if (!procfs::readProcFile(dir + "/cmdline", cmdline, 8192))
        return {};
    return baseName(cmdline.substr(0, cmdline.find('\0')));
}

// The value of KIVO_MACHINE_ROOT in a process's environment; nullopt when unreadable or unset.
std::optional<std::string> machineRootOf(int pid)
{
    std::string env;
    if (!procfs::readProcFile("/proc/" + std::to_string(pid) + "/environ", env, 1024 * 1024))
        return std::nullopt;
    const std::string key = "KIVO_MACHINE_ROOT=";
    std::size_t pos = 0;
    while (pos < env.size()) {
        std::size_t end = env.find('\0', pos);
        if (end == std::string::npos)
            end = env.size();
        if (env.compare(pos, key.size(), key) == 0 && end - pos > key.size())
            return env.substr(pos + key.size(), end - pos - key.size());
        pos = end + 1;
    }
    return std::nullopt;
}

int pidfdOpen(int pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    errno = ENOSYS;
    return -1;
#endif
}

bool pidfdKill(int fd)
{
#ifdef SYS_pidfd_send_signal
    return ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0) == 0;
#else
    (void)fd;
    errno = ENOSYS;
    return false;
#endif
}

// In sandbox mode only the machine's own processes may be opened or killed, so a test (or a wrong
// id) never reaches a process of another machine or of the host; on the host only the acting
// user's, so a run with root rights never reaches another user's.
bool mayActOn(int pid)
{
    const std::string root = os::sandboxRoot();
    if (root.empty()) {
        unsigned uid = 0;
        return procfs::readRealUid(pid, uid) && uid == os::actingUserId();
    }
    auto other = machineRootOf(pid);
    return other && fsutil::withSlash(*other) == root;
}

// The live processes, of one real user when uid is given.
std::optional<std::vector<ProcessEntry>> snapshotWhere(std::optional<unsigned> onlyUid)
{
    DIR* dir = ::opendir("/proc");
    if (!dir)
        return std::nullopt;
    const std::string root = os::sandboxRoot(); // ends in "/" in sandbox mode
    std::vector<ProcessEntry> out;
    while (struct dirent* e = ::readdir(dir)) {
        const auto number = kivo::text::parseDecimal(e->d_name, INT_MAX);
        if (!number || *number == 0)
            continue;
        const auto pid = static_cast<int>(*number);
        procfs::Stat st;
        unsigned uid = 0;
        if (!procfs::readStat(pid, st) || st.state == 'Z' || st.state == 'X' ||
            !procfs::readRealUid(pid, uid))
            continue;
        if (onlyUid && uid != *onlyUid)
            continue;
        if (!root.empty()) {
            auto other = machineRootOf(pid);
            if (!other || fsutil::withSlash(*other) != root)
                continue;
        }
        out.push_back(ProcessEntry{pid, st.parentPid, exeNameOf(pid), st.startTime, uid});
    }
    ::closedir(dir);
    std::sort(out.begin(), out.end(),
              [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
    return out;
}

} // namespace

std::optional<std::vector<ProcessEntry>> processSnapshot()
{
    if (os::sandboxRoot().empty())
        return snapshotWhere(os::actingUserId());
    return snapshotWhere(std::nullopt);
}

std::optional<std::vector<ProcessEntry>> processSnapshotOfUser(unsigned uid)
{
    return snapshotWhere(uid);
}

bool isSameProcess(const ProcessIdentity& who)
{
    return who.pid > 0 && who.startTime != 0 && procfs::isLive(who.pid, who.startTime) &&
           exeNameOf(who.pid) == who.exeName;
}

std::optional<ProcessRecord> readProcessRecord(int pid)
{
    procfs::Stat st;
    if (pid <= 0 || !procfs::readStat(pid, st))
        return std::nullopt;
    ProcessRecord record;
    record.parentPid = st.parentPid;
    record.startTime = st.startTime;
    record.sleeping = st.state == 'S';
    record.ended = st.state == 'Z' || st.state == 'X' || st.state == 'x';
    return record;
}

bool terminateProcess(int pid, unsigned /*exitCode*/)
{
    if (pid <= 0 || !mayActOn(pid)) // kill(0) and kill(-1) would reach whole groups
        return false;
    return ::kill(pid, SIGKILL) == 0;
}

bool terminateProcess(const ProcessIdentity& who)
{
    const auto handle = ProcessHandle::open(who);
    return handle && handle->terminate(0);
}

struct ProcessHandle::Impl
{
    int pid = 0;
    int fd = -1;                      // pidfd, or -1 where the kernel has none
    unsigned long long startTime = 0; // start time from /proc/<pid>/stat (pid reuse check)
    bool ownChild = false;            // started by us: reaped after it ends
    bool reaped = false;
    int exitCode = -1;

    ~Impl()
    {
        if (ownChild && !reaped && pid > 0) {
            // A child we started and no longer watch: reap it when it ends so it leaves no zombie.
            const int child = pid;
            if (::waitpid(child, nullptr, WNOHANG) == 0)
                std::thread([child] { ::waitpid(child, nullptr, 0); }).detach();
        }
        if (fd >= 0)
            ::close(fd);
    }
};

ProcessHandle::ProcessHandle() = default;
ProcessHandle::ProcessHandle(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
ProcessHandle::~ProcessHandle() = default;
ProcessHandle::ProcessHandle(ProcessHandle&& o) noexcept = default;
ProcessHandle& ProcessHandle::operator=(ProcessHandle&& o) noexcept = default;

bool ProcessHandle::isValid() const
{
    return m_impl && m_impl->pid > 0;
}

int ProcessHandle::pid() const
{
    return m_impl ? m_impl->pid : 0;
}

std::optional<ProcessHandle> ProcessHandle::open(int pid)
{
    procfs::Stat st;
    if (pid <= 0 || !procfs::readStat(pid, st) || st.state == 'Z' || st.state == 'X' || !mayActOn(pid))
        return std::nullopt;
    auto impl = std::make_unique<Impl>();
    impl->pid = pid;
    impl->startTime = st.startTime;
    impl->fd = pidfdOpen(pid);
    if (impl->fd < 0 && errno != ENOSYS)
        return std::nullopt;
    // The pid may have been reused between the stat read and the pidfd: check again.
    if (!procfs::isLive(pid, st.startTime))
        return std::nullopt;
    return ProcessHandle(std::move(impl));
}

std::optional<ProcessHandle> ProcessHandle::open(const ProcessIdentity& who)
{
    if (who.startTime == 0)
        return std::nullopt; // nothing to tell a newcomer by
    auto handle = open(who.pid);
    // open() made sure the pidfd is the process with the start time it read; checked here against
    // the one listed, and its name read now that the pidfd holds it.
    if (!handle || handle->m_impl->startTime != who.startTime || exeNameOf(who.pid) != who.exeName ||
        !procfs::isLive(who.pid, who.startTime))
        return std::nullopt;
    return handle;
}

WaitResult ProcessHandle::wait(int timeoutMs) const
{
    if (!isValid())
        return WaitResult::Failed;
    Impl& h = *m_impl;
    if (h.reaped)
        return WaitResult::Exited;
    // One look (or one wait of up to ms; -1: without limit) for the end of the process.
    auto waitOnce = [&h](int ms) {
        if (h.fd >= 0) {
            struct pollfd p
            {
                h.fd, POLLIN, 0
            };
            const int r = ::poll(&p, 1, ms);
            if (r < 0)
                return errno == EINTR ? WaitStep::NotYet : WaitStep::Failed;
            return r > 0 ? WaitStep::Ready : WaitStep::NotYet;
        }
        // No pidfd: look at the process every 10 ms.
        for (int waited = 0;; waited += 10) {
            if (!procfs::isLive(h.pid, h.startTime))
                return WaitStep::Ready;
            if (ms >= 0 && waited >= ms)
                return WaitStep::NotYet;
            ::usleep(10000);
        }
    };
    WaitStep step = WaitStep::NotYet;
    if (timeoutMs < 0) {
        while (step == WaitStep::NotYet)
            step = waitOnce(-1);
    } else {
        step = waitUntil(Deadline(static_cast<std::uint32_t>(timeoutMs)), [&](std::uint32_t ms) {
            return waitOnce(static_cast<int>(std::min<std::uint32_t>(ms, INT_MAX)));
        });
    }
    if (step == WaitStep::Failed)
        return WaitResult::Failed;
    const bool exited = step == WaitStep::Ready;
    if (!exited)
        return WaitResult::TimedOut;
    if (h.ownChild && !h.reaped) {
        int status = 0;
        pid_t r;
        do {
            r = ::waitpid(h.pid, &status, 0);
        } while (r < 0 && errno == EINTR);
        h.reaped = true;
        if (r == h.pid)
            h.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return WaitResult::Exited;
}

bool ProcessHandle::terminate(unsigned /*exitCode*/) const
{
    if (!isValid() || m_impl->reaped)
        return false;
    const Impl& h = *m_impl;
    if (h.fd >= 0)
        return pidfdKill(h.fd);
    return procfs::isLive(h.pid, h.startTime) && ::kill(h.pid, SIGKILL) == 0;
}

bool ProcessHandle::times(std::uint64_t& kernel, std::uint64_t& user) const
{
    procfs::Stat st;
    if (!isValid() || m_impl->reaped || !procfs::readStat(m_impl->pid, st) ||
        st.startTime != m_impl->startTime)
        return false;
    const std::uint64_t per = 10000000ull / static_cast<std::uint64_t>(procfs::ticksPerSecond());
    kernel = st.kernelTicks * per;
    user = st.userTicks * per;
    return true;
}

int ProcessHandle::exitCode() const
{
    return m_impl && m_impl->reaped ? m_impl->exitCode : -1;
}

std::optional<ProcessHandle> startProcess(const std::string& program, const std::vector<std::string>& args,
                                          const spawn::ChildSetup& setup)
{
    const int pid = spawn::startChild(program, args, setup);
    if (pid <= 0)
        return std::nullopt;

    auto impl = std::make_unique<ProcessHandle::Impl>();
    impl->pid = pid;
    impl->ownChild = true; // our child cannot be reaped by anyone else, so the pid stays ours
    procfs::Stat st;
    if (procfs::readStat(pid, st))
        impl->startTime = st.startTime;
    impl->fd = pidfdOpen(pid);
    return ProcessHandle(std::move(impl));
}

} // namespace kivo::proc
