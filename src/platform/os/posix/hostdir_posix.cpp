/*
 * Finds or creates a folder that belongs to the effective user alone, and can lock a file
 * exclusively while writing the process id into it. checkPrivateFolder vets the parent first, then
 * creates the folder with owner-only access. It refuses the folder unless it is a real directory
 * owned by the effective user with no group or other bits. hostPrivateDir picks the place: the
 * runtime folder when usable, else TMPDIR or /tmp with the user id in the name. Every result names
 * the folder with a trailing slash.
 */
#include "platform/os/environment.h"
#include "platform/os/posix/ownfile.h"
#include "platform/os/privatefiles.h"
#include "platform/os/trustedenv.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kivo::os {

namespace {

// Drops trailing slashes but keeps a lone root: "/a//" becomes "/a", and "/" stays "/".
std::string withoutSlash(std::string dir)
{
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir;
}

std::string modeText(mode_t mode)
{
    char text[8];
    // Only the permission bits are kept: mode 040755 gives "755", and setuid, setgid and sticky
    // bits are masked off too.
    std::snprintf(text, sizeof text, "%03o", static_cast<unsigned>(mode & 0777));
    return text;
}

PrivateFolder refused(const std::string& dir, FolderProblem problem, const std::string& detail)
{
    return {dir + "/", problem, detail};
}

// A folder a private one may sit in: ours or root's, and not open to others' renames.
bool firmParent(const struct stat& st)
{
    if (!S_ISDIR(st.st_mode) || (st.st_uid != ::geteuid() && st.st_uid != 0))
        return false;
    // The sticky bit lets a shared writable folder such as /tmp pass, since others then cannot
    // rename or remove entries they do not own.
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0;
}

// The runtime folder when it is a real folder of the effective user's alone.
std::string usableRuntimeDir()
{
    const std::string rt = withoutSlash(getEnv("XDG_RUNTIME_DIR"));
    if (rt.empty() || rt.front() != '/')
        return {};
    struct stat st
    {
    };
    if (::lstat(rt.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return {};
    return rt;
}

} // namespace

PrivateFolder checkPrivateFolder(const std::string& path)
{
    const std::string dir = withoutSlash(path);
    if (dir.empty() || dir == "/")
        return refused(dir, FolderProblem::CannotCreate, "no folder named");
    // "/tmp/x" gives "/tmp"; "/x" gives an empty parent, which is read as the root.
    std::string parent = dir.substr(0, dir.find_last_of('/'));
    if (parent.empty())
        parent = "/";
    struct stat up
    {
    };
    if (::stat(parent.c_str(), &up) != 0)
        return refused(dir, FolderProblem::CannotCreate,
                       "cannot inspect " + parent + ": " + std::strerror(errno));
    // The parent is vetted before mkdir, so nothing is created where another user could swap it.
    if (!firmParent(up))
        return refused(dir, FolderProblem::LooseParent,
                       parent + " can be changed by other users (owner " + std::to_string(up.st_uid) +
                           ", mode " + modeText(up.st_mode) + ")");
    // EEXIST is accepted: an existing folder is checked below like a new one, and the umask can
    // only narrow 0700.
    if (::mkdir(dir.c_str(), S_IRWXU) != 0 && errno != EEXIST)
        return refused(dir, FolderProblem::CannotCreate,
                       "cannot create " + dir + ": " + std::strerror(errno));
    struct stat st
    {
    };
    // lstat, not stat: a link planted at the name is refused rather than followed.
    if (::lstat(dir.c_str(), &st) != 0)
        return refused(dir, FolderProblem::CannotCreate,
                       "cannot inspect " + dir + ": " + std::strerror(errno));
    if (!S_ISDIR(st.st_mode))
        return refused(dir, FolderProblem::NotAFolder,
                       dir + " is not a folder (a link or another kind of file stands there)");
    if (st.st_uid != ::geteuid())
        return refused(dir, FolderProblem::OtherOwner,
                       dir + " belongs to another user (uid " + std::to_string(st.st_uid) + ")");
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return refused(dir, FolderProblem::OpenToOthers,
                       dir + " can be entered by other users (mode " + modeText(st.st_mode) + ")");
    return {dir + "/", FolderProblem::None, {}};
}

PrivateFolder hostPrivateDir()
{
    const std::string runtime = usableRuntimeDir();
    if (!runtime.empty())
        return checkPrivateFolder(runtime + "/kivodiagnose");
    std::string tmp = withoutSlash(trustedEnv("TMPDIR"));
    if (tmp.empty() || tmp.front() != '/')
        tmp = "/tmp";
    // For example, effective uid 1000 with no usable TMPDIR gives /tmp/kivodiagnose-1000.
    return checkPrivateFolder(tmp + "/kivodiagnose-" + std::to_string(::geteuid()));
}

int tryLockFile(const std::string& path)
{
    const int fd = openOwnFile(path, O_RDWR);
    if (fd < 0)
        return -1;
    // Non-blocking, so a lock held elsewhere fails at once; errno from flock is kept across close
    // for the caller.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    // Old contents are cut before the process id and newline are written at offset zero.
    if (::ftruncate(fd, 0) != 0 ||
        ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        // The lock holds without the note; only a reader loses the process id.
    }
    return fd;
}

} // namespace kivo::os
