/*
 * Copies a file into a newly created one, or replaces a target in one step with such a copy.
 * writeCopy is the shared core: it opens the source only if it is a regular file, creates the
 * target exclusively, copies, syncs, and removes the target on any failure. copyToNewFile just
 * closes that copy. replaceFileWith writes into a temporary name, gives it the old owner and mode,
 * renames it over the target and then flushes the parent folder. Every failure is described in
 * *why when a string is given.
 */
#include "platform/os/replacefile.h"

#include "platform/os/durablefile.h"
#include "platform/os/fileops.h"
#include "platform/os/privatefiles.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace kivo::os {

namespace {

constexpr std::size_t kChunk = 64 * 1024;

void setWhy(std::string* why, const std::string& what, int error)
{
    // why may be null; the caller then gets only the boolean result.
    if (why)
        *why = what + ": " + std::strerror(error);
}

// Copies every byte from one descriptor to the other.
bool copyAll(int from, int to, std::string* why)
{
    std::vector<char> buffer(kChunk);
    for (;;) {
        const ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            setWhy(why, "cannot read the source", errno);
            return false;
        }
        // A read of 0 is end of file, so the copy is complete.
        if (n == 0)
            return true;
        ssize_t done = 0;
        while (done < n) {
            const ssize_t w = ::write(to, buffer.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                // A zero-byte write sets no errno, so it is reported as ENOSPC.
                setWhy(why, "cannot write the copy", w < 0 ? errno : ENOSPC);
                return false;
            }
            // A short write continues from where it stopped within the same chunk.
            done += w;
        }
    }
}

std::string parentOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    // "name" gives ".", "/name" gives "/", and "/a/b" gives "/a".
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Writes `source` into the new file `target` and syncs it; the descriptor of the new file is
// handed back open (for its mode and owner) or -1 after a failure, which removes the file.
int writeCopy(const std::string& source, const std::string& target, std::string* why)
{
    // A source that is not a regular file, such as a FIFO, is refused with EINVAL.
    const int in = openRegularFileForRead(source);
    if (in < 0) {
        setWhy(why, "cannot open " + source, errno);
        return -1;
    }
    const int out = createFileExclusive(target);
    if (out < 0) {
        setWhy(why, "cannot create " + target, errno);
        ::close(in);
        return -1;
    }
    bool ok = copyAll(in, out, why);
    ::close(in);
    // syncFile reopens the name; the name is ours alone in a folder we checked or made.
    if (ok && !syncFile(target)) {
        setWhy(why, "cannot flush " + target, errno);
        ok = false;
    }
    // The partly written target is removed so that a later exclusive create of the name can
    // succeed.
    if (!ok) {
        ::close(out);
        ::unlink(target.c_str());
        return -1;
    }
    // The descriptor stays open so the caller can set the owner and mode through it rather than by
    // name.
    return out;
}

} // namespace

bool copyToNewFile(const std::string& source, const std::string& target, std::string* why)
{
    const int fd = writeCopy(source, target, why);
    if (fd < 0)
        return false;
    // The copy was already synced, yet a failed close still removes it.
    if (::close(fd) != 0) {
        setWhy(why, "cannot close " + target, errno);
        ::unlink(target.c_str());
        return false;
    }
    return true;
}

bool replaceFileWith(const std::string& source, const std::string& target, unsigned newMode, std::string* why)
{
    struct stat old
    {
    };
    // lstat, so a link standing at the target is seen as not regular and refused.
    const bool hadFile = ::lstat(target.c_str(), &old) == 0;
    if (!hadFile && errno != ENOENT) {
        setWhy(why, "cannot look at " + target, errno);
        return false;
    }
    if (hadFile && !S_ISREG(old.st_mode)) {
        if (why)
            *why = target + " is not a regular file";
        return false;
    }
    sweepStaleTemporaries(target);
    const std::string tmp = temporaryNameFor(target);
    const int fd = writeCopy(source, tmp, why);
    if (fd < 0)
        return false;
    bool ok = true;
    // An existing file keeps its permission and sticky bits but loses setuid and setgid, so 04755
    // becomes 0755. A new file gets newMode & 0777, for example 0644.
    const mode_t mode = hadFile ? (old.st_mode & 07777 & ~mode_t(S_ISUID | S_ISGID)) : mode_t(newMode & 0777);
    // Only root can hand the copy the old owner; other callers leave the copy owned by themselves.
    if (hadFile && ::geteuid() == 0 && ::fchown(fd, old.st_uid, old.st_gid) != 0) {
        setWhy(why, "cannot give " + tmp + " the owner of " + target, errno);
        ok = false;
    }
    if (ok && ::fchmod(fd, mode) != 0) {
        setWhy(why, "cannot give " + tmp + " its mode", errno);
        ok = false;
    }
    if (::close(fd) != 0 && ok) {
        setWhy(why, "cannot close " + tmp, errno);
        ok = false;
    }
    // rename swaps the name in one step, so readers of target see either the old file or the
    // complete copy.
    if (ok && ::rename(tmp.c_str(), target.c_str()) != 0) {
        setWhy(why, "cannot rename " + tmp + " over " + target, errno);
        ok = false;
    }
    // Any failure removes the temporary and leaves target as it was.
    if (!ok) {
        ::unlink(tmp.c_str());
        return false;
    }
    // The file is in place; a failed folder flush only weakens what a power loss would keep.
    syncFolder(parentOf(target));
    return true;
}

} // namespace kivo::os
