/*
 * Creates and opens the tool's private files and folders on Linux and works out which user a run
 * acts for. createFileExclusive makes a new 0600 file without following a link, and writeNewFile
 * builds on it, removing the file again after any failed write. openRegularFileForRead and
 * ensurePrivateFolder refuse whatever is not a regular file or an owned, closed folder.
 * FolderAlias gives a long folder a short /proc/self/fd path that lasts while the object lives.
 * actingUserId and runsElevatedForAnotherUser look past a sudo run to the user behind it.
 */
#include "platform/os/privatefiles.h"

#include "platform/os/environment.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <vector>

namespace kivo::os {

int createFileExclusive(const std::string& path)
{
    if (path.empty()) {
        errno = ENOENT;
        return -1;
    }
    // O_EXCL fails with EEXIST if anything already has the name, even a dangling link, and
    // O_NOFOLLOW keeps a link in the last component from being followed.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    // The umask only narrows the mode; set it on the descriptor anyway, never on the path.
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
        // errno is saved because close and unlink may overwrite it, so the caller sees the fchmod
        // error.
        const int saved = errno;
        ::close(fd);
        ::unlink(path.c_str());
        errno = saved;
        return -1;
    }
    return fd;
}

bool writeNewFile(const std::string& path, const std::string& data)
{
    // An existing name makes this fail before anything is written, so no existing file is ever
    // truncated.
    const int fd = createFileExclusive(path);
    if (fd < 0)
        return false;
    std::size_t done = 0;
    bool ok = true;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A zero-byte write with bytes still left counts as failure, so the loop cannot spin
        // forever.
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // close can report a delayed write error, so its result counts toward success.
    if (::close(fd) != 0)
        ok = false;
    if (!ok)
        ::unlink(path.c_str());
    return ok;
}

int openRegularFileForRead(const std::string& path)
{
    // O_NONBLOCK keeps open from hanging on a FIFO with no writer; fstat then refuses anything but
    // a regular file, and the flag is cleared before returning.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    // If F_GETFL fails, the descriptor is returned still non-blocking.
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

void closeFile(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

std::string ensurePrivateFolder(const std::string& path)
{
    std::string dir = path;
    // A lone "/" is kept, so "/tmp/a//" becomes "/tmp/a".
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    if (dir.empty())
        return "no folder named";
    // EEXIST is accepted because the lstat below checks whatever stands there.
    if (::mkdir(dir.c_str(), S_IRWXU) != 0 && errno != EEXIST)
        return "cannot create " + dir + ": " + std::strerror(errno);
    struct stat st
    {
    };
    // lstat, not stat, so a link to a folder is reported as not a folder.
    if (::lstat(dir.c_str(), &st) != 0)
        return "cannot inspect " + dir + ": " + std::strerror(errno);
    if (!S_ISDIR(st.st_mode))
        return dir + " is not a folder (a link or another kind of file stands there)";
    if (st.st_uid != ::geteuid())
        return dir + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    // Any group or other bit fails: a folder with mode 0750 is reported as "mode 750".
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(st.st_mode & 0777));
        return dir + " can be entered by other users (mode " + mode + ")";
    }
    // An empty result means the folder is usable; any other text is the reason it is not.
    return {};
}

std::string makeUniqueFolder(const std::string& parent, const std::string& prefix)
{
    std::string base = parent;
    // Parent "/run/x" with prefix "s-" gives the pattern "/run/x/s-XXXXXX"; mkdtemp replaces the
    // six X and creates the folder with mode 0700. An empty parent gives a relative pattern.
    if (!base.empty() && base.back() != '/')
        base += '/';
    std::string pattern = base + prefix + "XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    // An empty result means failure; on success the path ends in '/'.
    if (::mkdtemp(buf.data()) == nullptr)
        return {};
    return std::string(buf.data()) + "/";
}

struct FolderAlias::Impl
{
    int handle = -1;
};

FolderAlias::FolderAlias(const std::string& folder) : m_impl(std::make_unique<Impl>())
{
    // Room for a socket name of a few dozen bytes after the folder.
    constexpr std::size_t kRoom = 64;
    if (folder.size() + kRoom < sizeof(sockaddr_un::sun_path)) {
        m_path = folder;
        return;
    }
    // O_PATH holds the folder without read rights. If open fails, m_path stays empty.
    m_impl->handle = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (m_impl->handle >= 0)
        m_path = "/proc/self/fd/" + std::to_string(m_impl->handle) + "/";
}

FolderAlias::~FolderAlias()
{
    if (m_impl->handle >= 0)
        ::close(m_impl->handle);
}

unsigned actingUserId()
{
    const uid_t real = ::getuid();
    // SUDO_UID is read only when the real user is root. It must be all digits and at most nine of
    // them, so stoul cannot overflow an unsigned. Otherwise the real id, 0, is returned.
    if (real == 0) {
        const std::string sudoUid = getEnv("SUDO_UID");
        if (!sudoUid.empty() && sudoUid.find_first_not_of("0123456789") == std::string::npos &&
            sudoUid.size() < 10)
            return static_cast<unsigned>(std::stoul(sudoUid));
    }
    return static_cast<unsigned>(real);
}

bool runsElevatedForAnotherUser()
{
    // Differing real and effective ids count as elevated; otherwise a root effective user counts
    // only when the acting user is someone else.
    if (::getuid() != ::geteuid() || ::getgid() != ::getegid())
        return true;
    return ::geteuid() == 0 && actingUserId() != 0;
}

} // namespace kivo::os
