// Locks and locked appends on Linux: flock, which every process of every user honours and which
// ends with the descriptor or the process, so a dead holder never leaves a stale lock.
#include "platform/os/filelock.h"
#include "platform/os/posix/ownfile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kivo::os {

int openOwnFile(const std::string& path, int flags)
{
    const int fd = ::open(path.c_str(), flags | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    // Files an older version made readable for all are narrowed on the descriptor.
    if ((st.st_mode & 077) != 0)
        ::fchmod(fd, S_IRUSR | S_IWUSR);
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0)
        ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

int openForAppend(const std::string& path)
{
    return openOwnFile(path, O_WRONLY | O_APPEND);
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
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fdatasync(fd) != 0 && errno != EINVAL)
        ok = false;
    ::flock(fd, LOCK_UN);
    return ok;
}

struct ScopedFileLock::Impl
{
    int fd = -1;
};

ScopedFileLock::ScopedFileLock(const std::string& path) : m_impl(std::make_unique<Impl>())
{
    m_impl->fd = openOwnFile(path, O_RDWR);
    if (m_impl->fd < 0)
        return;
    while (::flock(m_impl->fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(m_impl->fd);
            m_impl->fd = -1;
            return;
        }
    }
}

bool ScopedFileLock::locked() const
{
    return m_impl->fd >= 0;
}

bool ScopedFileLock::advanceGeneration()
{
    if (m_impl->fd < 0)
        return false;
    std::uint64_t count = 0;
    if (::pread(m_impl->fd, &count, sizeof count, 0) != static_cast<ssize_t>(sizeof count))
        count = 0;
    ++count;
    // One aligned word: a reader without the lock sees the old count or the new one.
    return ::pwrite(m_impl->fd, &count, sizeof count, 0) == static_cast<ssize_t>(sizeof count);
}

std::uint64_t lockGeneration(const std::string& path)
{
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
    if (m_impl->fd >= 0) {
        ::flock(m_impl->fd, LOCK_UN);
        ::close(m_impl->fd);
    }
}

} // namespace kivo::os
