/*
 * Lists the names in one folder, skipping "." and "..", and stops at maxEntries with truncated
 * set. The folder is opened once as a descriptor: its own device and inode come from fstat on that
 * descriptor, and every entry is typed relative to it with fstatat, so a rename of the folder
 * meanwhile does not mix two folders. A symbolic link is marked isSymlink and typed by what it
 * points to.
 */
#include "platform/os/dirlist.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kivo::os {

namespace {

void setType(DirEntry& e, const struct stat& st)
{
    e.isDir = S_ISDIR(st.st_mode);
    e.isFile = S_ISREG(st.st_mode);
    if (e.isFile)
        e.size = static_cast<std::int64_t>(st.st_size);
}

} // namespace

DirListing listFolder(const std::string& path, std::size_t maxEntries)
{
    DirListing out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return out;
    struct stat self
    {
    };
    if (::fstat(fd, &self) == 0) {
        out.device = static_cast<std::uint64_t>(self.st_dev);
        out.inode = static_cast<std::uint64_t>(self.st_ino);
    }
    // On success the DIR takes over fd; closedir later closes it, so fd is closed by hand only on
    // this failure path.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return out;
    }
    out.opened = true;
    while (const dirent* d = ::readdir(dir)) {
        const char* name = d->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        // Checked only when another real entry exists: a folder with exactly maxEntries entries is
        // not marked truncated.
        if (out.entries.size() >= maxEntries) {
            out.truncated = true;
            break;
        }
        DirEntry e;
        e.name = name;
        struct stat st
        {
        };
        // A DT_DIR entry is taken as is, without a stat. DT_UNKNOWN, which some filesystems report
        // for every entry, gets the same no-follow stat first.
        switch (d->d_type) {
        case DT_DIR:
            e.isDir = true;
            break;
        case DT_REG:
            if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                setType(e, st);
            break;
        case DT_LNK:
            e.isSymlink = true;
            if (::fstatat(fd, name, &st, 0) == 0)
                setType(e, st);
            break;
        case DT_UNKNOWN:
            if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                e.isSymlink = S_ISLNK(st.st_mode);
                // For a link, st is replaced by the target's stat; a dangling link keeps isSymlink
                // with neither isDir nor isFile. Only regular files get a size.
                if (!e.isSymlink || ::fstatat(fd, name, &st, 0) == 0)
                    setType(e, st);
            }
            break;
        default:
            break; // fifos, sockets, devices
        }
        out.entries.push_back(std::move(e));
    }
    ::closedir(dir);
    return out;
}

} // namespace kivo::os
