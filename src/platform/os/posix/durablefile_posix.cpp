#include "platform/os/fileops.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace kivo {

namespace {

std::atomic<bool> g_flush{true};

bool flush(int fd)
{
    return !g_flush.load() || ::fsync(fd) == 0;
}

bool writeAll(int fd, const std::string& data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string parentOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

} // namespace

void setFlushToDisk(bool enabled)
{
    g_flush = enabled;
}

bool syncFolder(const std::string& path)
{
    if (!g_flush.load())
        return true;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = flush(fd);
    ::close(fd);
    return ok;
}

bool replaceFileDurably(const std::string& path, const std::string& data)
{
    if (path.empty() || path.back() == '/')
        return false;
    const std::string temp = path + ".new";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return false;
    bool ok = writeAll(fd, data) && flush(fd);
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    // The rename is in place; a failed folder flush only weakens what a power loss would keep.
    syncFolder(parentOf(path));
    return true;
}

} // namespace kivo
