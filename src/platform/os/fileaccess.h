#pragma once
// Who owns a file, and who may write in a folder or run a file.
#include <cstdio>
#include <optional>
#include <string>

namespace kivo::os {

// The owner of what is at `path` (a link itself, not followed); nothing when it cannot be read.
std::optional<unsigned> ownerOf(const std::string& path);
// Whether this process may create files in a folder: false for a missing folder, one without
// write permission for the effective user, or one on a read-only mount.
bool canWriteIn(const std::string& dir);
// Lets the owner read, write and run the open file and nobody else (a downloaded installer arrives
// without the right to run). Set on the open file, so a name swapped meanwhile is never touched.
// False when the mode cannot be changed.
bool makeOwnerExecutable(std::FILE* file);

} // namespace kivo::os
