/*
 * Implements the POSIX side of the os layer: process, thread and user ids, environment reads,
 * owner-only file opening, locked appends, local time, and an advisory file lock that carries a
 * generation counter. openOwnFile is the shared gate, so openForAppend and ScopedFileLock work
 * only on regular files owned by the effective user, with mode narrowed to owner access.
 * lockedAppend holds an exclusive flock around each append and syncs the data before unlocking.
 * advanceGeneration relies on the flock the ScopedFileLock constructor took, while lockGeneration
 * reads the counter without locking.
 */
#include "platform/os/os.h"
#include "platform/os/posix/ownfile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

namespace kivo::os {

std::string executablePath()
{
    char buf[PATH_MAX + 1];
    // readlink writes no terminator, so the returned length bounds the string; any failure yields
    // an empty path.
    ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
    if (n <= 0)
        return {};
    return std::string(buf, static_cast<std::size_t>(n));
}

int currentProcessId()
{
    return static_cast<int>(::getpid());
}

int currentThreadId()
{
    // The kernel thread id, which is not the same value as pthread_self.
    return static_cast<int>(::syscall(SYS_gettid));
}

unsigned currentUserId()
{
    return static_cast<unsigned>(::getuid());
}

unsigned effectiveUserId()
{
    return static_cast<unsigned>(::geteuid());
}

std::optional<unsigned> ownerOf(const std::string& path)
{
    struct stat st
    {
    };
    // lstat reports a symlink's own owner, not its target's.
    if (path.empty() || ::lstat(path.c_str(), &st) != 0)
        return std::nullopt;
    return static_cast<unsigned>(st.st_uid);
}

std::string currentUserName()
{
    struct passwd pwd
    {
    };
    struct passwd* result = nullptr;
    char buf[4096];
    // Success with a null result means the uid has no passwd entry; the code then falls back to
    // USER, and finally to "user".
    if (::getpwuid_r(::getuid(), &pwd, buf, sizeof buf, &result) == 0 && result && result->pw_name &&
        *result->pw_name)
        return result->pw_name;
    std::string env = getEnv("USER");
    return env.empty() ? "user" : env;
}

std::string getEnv(const char* name)
{
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

bool hasEnv(const char* name)
{
    return std::getenv(name) != nullptr;
}

bool canWriteIn(const std::string& dir)
{
    // The effective ids decide, as they do for the file that would be created; a read-only mount
    // refuses even root.
    return !dir.empty() && ::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

bool makeOwnerExecutable(int fd)
{
    return fd >= 0 && ::fchmod(fd, S_IRWXU) == 0;
}

namespace {

} // namespace

int openOwnFile(const std::string& path, int flags)
{
    // O_NOFOLLOW refuses a symlink as the last component, and O_NONBLOCK keeps a FIFO from
    // stalling the open before the check below rejects it; 0600 applies only when the file is
    // created.
    const int fd = ::open(path.c_str(), flags | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    struct stat st
    {
    };
    // Non-regular files and files owned by another user both fail with EINVAL.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    // Files an older version made readable for all are narrowed on the descriptor.
    if ((st.st_mode & 077) != 0)
        ::fchmod(fd, S_IRUSR | S_IWUSR);
    // Restores blocking mode for later reads and writes.
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0)
        ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

int openForAppend(const std::string& path)
{
    return openOwnFile(path, O_WRONLY | O_APPEND);
}

void closeFile(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

bool lockedAppend(int fd, const char* data, std::size_t size)
{
    if (fd < 0)
        return false;
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR)
            return false;
    }
    bool ok = true;
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, data + done, size - done);
        // A signal retries the write; a zero-byte write counts as failure, so the loop cannot
        // spin.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // EINVAL means the descriptor cannot be synced, which is not counted as a failed append.
    if (::fdatasync(fd) != 0 && errno != EINVAL)
        ok = false;
    ::flock(fd, LOCK_UN);
    return ok;
}

} // namespace kivo::os

#include <ctime>

namespace kivo::os {

LocalTime localTimeNow()
{
    struct timespec ts
    {
    };
    ::clock_gettime(CLOCK_REALTIME, &ts);
    struct tm tmv
    {
    };
    ::localtime_r(&ts.tv_sec, &tmv);
    // tm_year counts from 1900 and tm_mon from 0; 123456789 ns becomes 123 ms.
    return LocalTime{tmv.tm_year + 1900,
                     tmv.tm_mon + 1,
                     tmv.tm_mday,
                     tmv.tm_hour,
                     tmv.tm_min,
                     tmv.tm_sec,
                     static_cast<int>(ts.tv_nsec / 1000000)};
}

} // namespace kivo::os

namespace kivo::os {

ScopedFileLock::ScopedFileLock(const std::string& path)
{
    m_fd = openOwnFile(path, O_RDWR);
    // m_fd stays -1 on failure, which advanceGeneration and the destructor treat as holding no
    // lock.
    if (m_fd < 0)
        return;
    while (::flock(m_fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(m_fd);
            m_fd = -1;
            return;
        }
    }
}

bool ScopedFileLock::advanceGeneration()
{
    if (m_fd < 0)
        return false;
    std::uint64_t count = 0;
    // A new, empty file reads short, so the first call writes 1; the word is stored in native byte
    // order.
    if (::pread(m_fd, &count, sizeof count, 0) != static_cast<ssize_t>(sizeof count))
        count = 0;
    ++count;
    // One aligned word: a reader without the lock sees the old count or the new one.
    return ::pwrite(m_fd, &count, sizeof count, 0) == static_cast<ssize_t>(sizeof count);
}

std::uint64_t lockGeneration(const std::string& path)
{
    // Opens without creating, so a missing file reads as generation 0.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return 0;
    std::uint64_t count = 0;
    if (::pread(fd, &count, sizeof count, 0) != static_cast<ssize_t>(sizeof count))
        count = 0;
    ::close(fd);
    return count;
}

ScopedFileLock::~ScopedFileLock()
{
    if (m_fd >= 0) {
        ::flock(m_fd, LOCK_UN);
        ::close(m_fd);
    }
}

} // namespace kivo::os
