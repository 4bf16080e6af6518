// File owners and rights on Linux.
#include "platform/os/fileaccess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kivo::os {

std::optional<unsigned> ownerOf(const std::string& path)
{
    struct stat st
    {
    };
    if (path.empty() || ::lstat(path.c_str(), &st) != 0)
        return std::nullopt;
    return static_cast<unsigned>(st.st_uid);
}

bool canWriteIn(const std::string& dir)
{
    // The effective ids decide, as they do for the file that would be created; a read-only mount
    // refuses even root.
    return !dir.empty() && ::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

bool makeOwnerExecutable(std::FILE* file)
{
    const int fd = file ? ::fileno(file) : -1;
    return fd >= 0 && ::fchmod(fd, S_IRWXU) == 0;
}

} // namespace kivo::os
