// Every level below the root is opened with openat and O_NOFOLLOW, so the kernel itself refuses
// to walk through a link: no check-then-use gap for a link swapped in meanwhile.
#include "platform/base/fsutil.h"
#include "platform/os/foldertree.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kivo::os {

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Splits a relative name into its parts; false for an empty, "." or ".." part.
bool splitParts(const std::string& rel, std::vector<std::string>& parts)
{
    parts.clear();
    std::size_t from = 0;
    while (from <= rel.size()) {
        std::size_t to = rel.find('/', from);
        if (to == std::string::npos)
            to = rel.size();
        std::string part = rel.substr(from, to - from);
        if (part.empty() || part == "." || part == "..")
            return false;
        parts.push_back(std::move(part));
        from = to + 1;
    }
    return !parts.empty();
}

class Fd
{
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    void reset(int fd)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    int get() const { return m_fd; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

// Opens the folder made of the first `count` parts below root, each level without following a
// link; makes missing levels when `made` is given, recording their names.
int openLevels(int root, const std::vector<std::string>& parts, std::size_t count,
               std::vector<std::string>* made)
{
    Fd dir(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    std::string path;
    for (std::size_t i = 0; i < count && dir.get() >= 0; ++i) {
        path += (i ? "/" : "") + parts[i];
        int next = ::openat(dir.get(), parts[i].c_str(), kDirFlags);
        if (next < 0 && errno == ENOENT && made) {
            if (::mkdirat(dir.get(), parts[i].c_str(), 0777) == 0)
                made->push_back(path);
            else if (errno != EEXIST)
                return -1;
            next = ::openat(dir.get(), parts[i].c_str(), kDirFlags);
        }
        if (next < 0)
            return -1; // ELOOP (a link), ENOTDIR (a file) or an error
        dir.reset(next);
    }
    return dir.release();
}

// The folder holding the last part of rel, and that part's name.
int openParent(int root, const std::string& rel, std::string& leaf)
{
    std::vector<std::string> parts;
    if (!splitParts(rel, parts))
        return -1;
    leaf = parts.back();
    return openLevels(root, parts, parts.size() - 1, nullptr);
}

} // namespace

struct TreeFile::Impl
{
    int fd = -1;
    ~Impl()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

struct FolderTree::Impl
{
    int fd = -1;
    ~Impl()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

namespace {

template <typename T> std::unique_ptr<typename T::Impl> implOf(int fd)
{
    auto impl = std::make_unique<typename T::Impl>();
    impl->fd = fd;
    return impl;
}

} // namespace

TreeFile::TreeFile(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
TreeFile::~TreeFile() = default;
FolderTree::FolderTree(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

bool TreeFile::write(const void* data, std::size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0 && m_impl->fd >= 0) {
        const ssize_t n = ::write(m_impl->fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return m_impl->fd >= 0;
}

bool TreeFile::close()
{
    if (m_impl->fd < 0)
        return false;
    const int r = ::close(m_impl->fd);
    m_impl->fd = -1;
    return r == 0;
}

std::unique_ptr<FolderTree> FolderTree::open(const std::string& root, bool create)
{
    if (root.empty())
        return nullptr;
    if (create && !fsutil::isDir(root))
        fsutil::makeDirs(root);
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    return std::unique_ptr<FolderTree>(new FolderTree(implOf<FolderTree>(fd)));
}

FolderTree::~FolderTree() = default;

bool FolderTree::makeDirs(const std::string& rel, std::vector<std::string>* made)
{
    std::vector<std::string> parts;
    if (!splitParts(rel, parts))
        return false;
    std::vector<std::string> ignored;
    const int fd = openLevels(m_impl->fd, parts, parts.size(), made ? made : &ignored);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

std::unique_ptr<TreeFile> FolderTree::createFile(const std::string& rel)
{
    std::string leaf;
    Fd parent(openParent(m_impl->fd, rel, leaf));
    if (parent.get() < 0)
        return nullptr;
    // A new file is made exclusively and is ours alone (0600, set on the descriptor).
    int fd = ::openat(parent.get(), leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        if (::fchmod(fd, S_IRUSR | S_IWUSR) == 0)
            return std::unique_ptr<TreeFile>(new TreeFile(implOf<TreeFile>(fd)));
        ::close(fd);
        ::unlinkat(parent.get(), leaf.c_str(), 0);
        return nullptr;
    }
    if (errno != EEXIST)
        return nullptr;
    // O_NONBLOCK: a pipe in the file's place must not stall the open.
    fd = ::openat(parent.get(), leaf.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    // O_NOFOLLOW refuses a link. A device or pipe is not a file to fill; a file with a second name
    // (a hard link, perhaps from outside the tree) or another user's file is not emptied through
    // this one: the caller moves it aside and writes a file of its own.
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink > 1 || st.st_uid != ::geteuid() ||
        ::fchmod(fd, S_IRUSR | S_IWUSR) != 0 || ::ftruncate(fd, 0) != 0 || ::fcntl(fd, F_SETFL, 0) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<TreeFile>(new TreeFile(implOf<TreeFile>(fd)));
}

bool FolderTree::moveAside(const std::string& rel, const std::string& suffix)
{
    std::string leaf;
    Fd parent(openParent(m_impl->fd, rel, leaf));
    if (parent.get() < 0 || suffix.empty() || suffix.find('/') != std::string::npos)
        return false;
    const std::string aside = leaf + suffix;
    ::unlinkat(parent.get(), aside.c_str(), 0); // an older copy goes first; failure is fine
    return ::renameat(parent.get(), leaf.c_str(), parent.get(), aside.c_str()) == 0;
}

bool FolderTree::removeFile(const std::string& rel)
{
    std::string leaf;
    Fd parent(openParent(m_impl->fd, rel, leaf));
    return parent.get() >= 0 && ::unlinkat(parent.get(), leaf.c_str(), 0) == 0;
}

bool FolderTree::removeEmptyDir(const std::string& rel)
{
    std::string leaf;
    Fd parent(openParent(m_impl->fd, rel, leaf));
    return parent.get() >= 0 && ::unlinkat(parent.get(), leaf.c_str(), AT_REMOVEDIR) == 0;
}

namespace {

// One folder on the way down: its name in the folder above, its identity, and the sub-folders
// still to be removed.
struct Level
{
    std::string name;
    dev_t device = 0;
    ino_t inode = 0;
    std::vector<std::string> folders;
};

bool identify(int fd, Level& level)
{
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0)
        return false;
    level.device = st.st_dev;
    level.inode = st.st_ino;
    return true;
}

// Removes every entry of the open folder that is not a folder (links included, never followed)
// and lists its sub-folders.
bool clearFiles(int fd, Level& level)
{
    const int listFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    DIR* d = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!d) {
        if (listFd >= 0)
            ::close(listFd);
        return false;
    }
    bool ok = true;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st
        {
        };
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = errno == ENOENT && ok; // gone meanwhile
            continue;
        }
        if (S_ISDIR(st.st_mode))
            level.folders.push_back(name);
        else if (::unlinkat(fd, name.c_str(), 0) != 0 && errno != ENOENT)
            ok = false;
    }
    ::closedir(d);
    return ok;
}

} // namespace

bool removeTree(const std::string& path)
{
    std::string p = path;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    struct stat st
    {
    };
    if (p.empty() || ::lstat(p.c_str(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode))
        return ::unlink(p.c_str()) == 0; // a file, or a link (removed, its target left alone)

    // Only one folder is held open at a time, so no depth runs out of descriptors; the way back up
    // goes through "..", checked to be the very folder we came down from, so a folder swapped
    // meanwhile (or a link put in its place) is never entered or emptied.
    Fd current(::open(p.c_str(), kDirFlags));
    if (current.get() < 0)
        return false;
    std::vector<Level> stack(1);
    if (!identify(current.get(), stack.back()) || !clearFiles(current.get(), stack.back()))
        return false;
    while (true) {
        Level& level = stack.back();
        if (!level.folders.empty()) {
            Level below;
            below.name = std::move(level.folders.back());
            level.folders.pop_back();
            Fd next(::openat(current.get(), below.name.c_str(), kDirFlags));
            if (next.get() < 0) {
                // A link or file put there since the listing is removed as it is, never followed.
                const bool notAFolder = errno == ELOOP || errno == ENOTDIR;
                if (errno == ENOENT || (notAFolder && ::unlinkat(current.get(), below.name.c_str(), 0) == 0))
                    continue;
                return false;
            }
            if (!identify(next.get(), below) || !clearFiles(next.get(), below))
                return false;
            stack.push_back(std::move(below));
            current.reset(next.release());
            continue;
        }
        if (stack.size() == 1)
            break;
        Fd up(::openat(current.get(), "..", kDirFlags));
        Level probe;
        const Level& above = stack[stack.size() - 2];
        if (up.get() < 0 || !identify(up.get(), probe) || probe.device != above.device ||
            probe.inode != above.inode)
            return false;
        if (::unlinkat(up.get(), level.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
            return false;
        stack.pop_back();
        current.reset(up.release());
    }
    current.reset(-1);
    return ::rmdir(p.c_str()) == 0;
}

namespace {

// Counts the regular files of the open folder (links not followed) and lists its sub-folders.
bool countFiles(int fd, Level& level, long long& files)
{
    const int listFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    DIR* d = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!d) {
        if (listFd >= 0)
            ::close(listFd);
        return false;
    }
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st
        {
        };
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            level.folders.push_back(name);
        else if (S_ISREG(st.st_mode))
            ++files;
    }
    ::closedir(d);
    return true;
}

} // namespace

long long countFilesBelow(const std::string& path)
{
    // The walk of removeTree without the removing: one folder open at a time, up through "..".
    Fd current(::open(path.c_str(), kDirFlags));
    if (current.get() < 0)
        return -1;
    long long files = 0;
    std::vector<Level> stack(1);
    if (!identify(current.get(), stack.back()) || !countFiles(current.get(), stack.back(), files))
        return -1;
    while (true) {
        Level& level = stack.back();
        if (!level.folders.empty()) {
            Level below;
            below.name = std::move(level.folders.back());
            level.folders.pop_back();
            Fd next(::openat(current.get(), below.name.c_str(), kDirFlags));
            if (next.get() < 0)
                continue; // a link or file put there since the listing, or gone
            if (!identify(next.get(), below) || !countFiles(next.get(), below, files))
                return -1;
            stack.push_back(std::move(below));
            current.reset(next.release());
            continue;
        }
        if (stack.size() == 1)
            break;
        Fd up(::openat(current.get(), "..", kDirFlags));
        Level probe;
        const Level& above = stack[stack.size() - 2];
        if (up.get() < 0 || !identify(up.get(), probe) || probe.device != above.device ||
            probe.inode != above.inode)
            return -1;
        stack.pop_back();
        current.reset(up.release());
    }
    return files;
}

} // namespace kivo::os
