#include "platform/base/text.h"
#include "platform/os/durablefile.h"
#include "platform/os/environment.h"
#include "platform/os/fileops.h"
#include "platform/os/posix/procfs.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace kivo {

namespace {

std::atomic<bool> g_flush{true};
std::mutex g_observerMutex;
std::function<void(SyncKind, const std::string&)> g_observer;

void notify(SyncKind kind, const std::string& path)
{
    std::lock_guard<std::mutex> guard(g_observerMutex);
    if (g_observer)
        g_observer(kind, path);
}

// A temporary whose writer still runs but has not touched it for this long is left over: a writer
// puts its whole file down in moments, so the process id has been given to another process since.
constexpr long long kStaleTemporarySeconds = 3600;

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

std::string nameOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Digits only, and a value that fits: the process id of a temporary's name.
bool parseId(const char* begin, const char* end, long long& out)
{
    const auto value =
        text::parseDecimal(std::string_view(begin, static_cast<std::size_t>(end - begin)), INT_MAX);
    if (!value)
        return false;
    out = static_cast<long long>(*value);
    return true;
}

bool processRuns(long long pid)
{
    if (pid <= 0 || pid > INT_MAX)
        return false;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM)
        return false;
    // An ended process its parent has not reaped yet is still listed, as a zombie; a record that
    // cannot be read leaves the process counted as running.
    procfs::Stat st;
    if (!procfs::readStat(static_cast<int>(pid), st))
        return true;
    return st.state != 'Z' && st.state != 'X' && st.state != 'x';
}

long long nanos(const struct timespec& ts)
{
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

os::FileStamp stampOf(const struct stat& st)
{
    os::FileStamp s;
    s.device = static_cast<unsigned long long>(st.st_dev);
    s.inode = static_cast<unsigned long long>(st.st_ino);
    s.size = static_cast<unsigned long long>(st.st_size);
    s.modifiedNs = nanos(st.st_mtim);
    s.changedNs = nanos(st.st_ctim);
    return s;
}

// The calling thread's temporary, made anew: a name left at it (an earlier file of this thread,
// or a link or FIFO someone planted) is removed, never opened. Mode 0600, set on the descriptor.
int createTemporary(const std::string& tmp)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            if (::fchmod(fd, S_IRUSR | S_IWUSR) == 0)
                return fd;
            ::close(fd);
            ::unlink(tmp.c_str());
            return -1;
        }
        if (errno != EEXIST || ::unlink(tmp.c_str()) != 0)
            return -1;
    }
    return -1;
}

// A replaced file keeps its owner and mode: the new file takes them before it is renamed into
// place. A new file stays 0600. The owner is set first, as a change of owner clears set-id bits.
bool takeOwnerAndMode(int fd, const std::string& path)
{
    struct stat st
    {
    };
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return true;
    if ((st.st_uid != ::geteuid() || st.st_gid != ::getegid()) && ::fchown(fd, st.st_uid, st.st_gid) != 0)
        return false;
    return ::fchmod(fd, st.st_mode & 07777) == 0;
}

} // namespace

void setFlushToDisk(bool enabled)
{
    g_flush = enabled;
}

void setSyncObserver(std::function<void(SyncKind kind, const std::string& path)> observer)
{
    std::lock_guard<std::mutex> guard(g_observerMutex);
    g_observer = std::move(observer);
}

bool syncFolder(const std::string& path)
{
    notify(SyncKind::Folder, path);
    if (!g_flush.load())
        return true;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = flush(fd);
    ::close(fd);
    return ok;
}

bool syncFile(const std::string& path)
{
    notify(SyncKind::File, path);
    if (!g_flush.load())
        return true;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    const bool ok = flush(fd);
    ::close(fd);
    return ok;
}

bool syncTree(const std::string& path)
{
    std::error_code ec;
    const std::filesystem::file_status top = std::filesystem::symlink_status(path, ec);
    if (ec || !std::filesystem::exists(top))
        return false;
    if (!std::filesystem::is_directory(top))
        return !std::filesystem::is_regular_file(top) || syncFile(path);
    bool ok = true;
    std::filesystem::recursive_directory_iterator it(path, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::filesystem::file_status st = it->symlink_status(ec);
        if (ec)
            break;
        if (std::filesystem::is_regular_file(st))
            ok = syncFile(it->path().string()) && ok;
        else if (std::filesystem::is_directory(st))
            ok = syncFolder(it->path().string()) && ok;
    }
    return syncFolder(path) && ok && !ec;
}

namespace os {

std::string temporaryNameFor(const std::string& path)
{
    return path + ".tmp" + std::to_string(currentProcessId()) + "_" + std::to_string(currentThreadId());
}

std::size_t sweepStaleTemporaries(const std::string& path)
{
    if (path.empty() || path.back() == '/')
        return 0;
    const std::string dir = parentOf(path);
    const std::string prefix = nameOf(path) + ".tmp";
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return 0;
    struct timespec now
    {
    };
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::size_t removed = 0;
    while (const dirent* e = ::readdir(d)) {
        const char* name = e->d_name;
        if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0)
            continue;
        // "<pid>_<tid>" and nothing else: another file that happens to share the prefix stays.
        const char* pidBegin = name + prefix.size();
        const char* sep = std::strchr(pidBegin, '_');
        long long pid = 0, tid = 0;
        if (!sep || !parseId(pidBegin, sep, pid) || !parseId(sep + 1, sep + std::strlen(sep), tid))
            continue;
        struct stat st
        {
        };
        if (::fstatat(::dirfd(d), name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        const bool untouched = now.tv_sec - st.st_mtim.tv_sec > kStaleTemporarySeconds;
        if (processRuns(pid) && !untouched)
            continue;
        if (::unlinkat(::dirfd(d), name, 0) == 0)
            ++removed;
    }
    ::closedir(d);
    return removed;
}

PlaceResult writeFileDurably(const std::string& path, const std::string& data, PlaceMode mode)
{
    if (path.empty() || path.back() == '/')
        return PlaceResult::Failed;
    sweepStaleTemporaries(path);
    if (mode == PlaceMode::NewOnly && ::access(path.c_str(), F_OK) == 0)
        return PlaceResult::AlreadyThere;
    const std::string tmp = temporaryNameFor(path);
    const int fd = createTemporary(tmp);
    if (fd < 0)
        return PlaceResult::Failed;
    bool ok = mode != PlaceMode::Replace || takeOwnerAndMode(fd, path);
    ok = ok && writeAll(fd, data);
    if (ok) {
        notify(SyncKind::File, tmp);
        ok = flush(fd);
    }
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ::unlink(tmp.c_str());
        return PlaceResult::Failed;
    }
    PlaceResult result = PlaceResult::Written;
    if (mode == PlaceMode::Replace) {
        if (::rename(tmp.c_str(), path.c_str()) != 0)
            result = PlaceResult::Failed;
    } else {
        // link() never replaces: a file another run put there meanwhile stays.
        if (::link(tmp.c_str(), path.c_str()) != 0)
            result = errno == EEXIST ? PlaceResult::AlreadyThere : PlaceResult::Failed;
    }
    if (mode == PlaceMode::NewOnly || result == PlaceResult::Failed)
        ::unlink(tmp.c_str());
    // The file is in place; a failed folder flush only weakens what a power loss would keep.
    if (result == PlaceResult::Written)
        syncFolder(parentOf(path));
    return result;
}

namespace {

// One attempt; false with `retry` when the file changed while it was read.
ReadResult readOnce(const std::string& path, std::size_t maxBytes, std::string& out, FileStamp& stamp,
                    bool& changed)
{
    out.clear();
    changed = false;
    // O_NONBLOCK: a pipe put in the file's place must not wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT ? ReadResult::Missing : ReadResult::Failed;
    struct stat before
    {
    };
    if (::fstat(fd, &before) != 0 || !S_ISREG(before.st_mode) ||
        static_cast<unsigned long long>(before.st_size) > maxBytes) {
        ::close(fd);
        return ReadResult::Failed;
    }
    out.resize(static_cast<std::size_t>(before.st_size));
    std::size_t done = 0;
    bool ok = true;
    while (done < out.size()) {
        const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0; // shrank while read
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    out.resize(done);
    char extra = 0;
    struct stat after
    {
    };
    if (ok && (::read(fd, &extra, 1) != 0 || ::fstat(fd, &after) != 0))
        ok = false;
    ::close(fd);
    if (!ok) {
        out.clear();
        changed = true;
        return ReadResult::Failed;
    }
    stamp = stampOf(after);
    changed = !(stampOf(before) == stamp);
    return ReadResult::Read;
}

} // namespace

ReadResult readFileStamped(const std::string& path, std::size_t maxBytes, std::string& out, FileStamp& stamp)
{
    // A file rewritten in place while it is read is read again; one that keeps changing is read
    // as it was last, under a stamp that matches no file, so the next read takes it anew.
    ReadResult result = ReadResult::Failed;
    bool changed = false;
    for (int attempt = 0; attempt < 3; ++attempt) {
        result = readOnce(path, maxBytes, out, stamp, changed);
        if (!changed)
            return result;
    }
    if (result == ReadResult::Read)
        stamp = FileStamp{};
    return result;
}

std::optional<FileStamp> fileStamp(const std::string& path)
{
    struct stat st
    {
    };
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return stampOf(st);
}

} // namespace os

} // namespace kivo
