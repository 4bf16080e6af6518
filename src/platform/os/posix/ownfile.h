#pragma once
// Shared by the Linux side only: opening the tool's own small files (locks, the log).
#include <string>

namespace kivo::os {

// Opens or creates (0600) a file of ours: a link is not followed, a FIFO does not block, and
// anything but a regular file of the effective user is refused; an older file readable by others
// is narrowed to 0600. The descriptor is blocking again when returned; -1 with errno set.
int openOwnFile(const std::string& path, int flags);

} // namespace kivo::os
