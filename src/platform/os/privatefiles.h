#pragma once
// Making files and folders safely on a machine that other users share. The tool often runs as
// root; everything it creates must be new (never a name another user planted: a link, a FIFO or a
// file), readable by its user alone, and inside folders only its user can enter.
#include <string>

namespace kivo::os {

// Creates a new file for writing: exclusively and without following a link, so an existing name
// of any kind (file, link, FIFO) is refused; mode 0600, set on the descriptor. Returns the
// descriptor, or -1 with errno set.
int createFileExclusive(const std::string& path);

// Creates `path` exclusively (as above) with `data` in it. False when the file could not be made
// or not every byte was written; a file that was made but not completed is removed.
bool writeNewFile(const std::string& path, const std::string& data);

// Opens an existing file for reading when it is a regular file: a link at the last component is
// not followed and a FIFO or device does not block the caller. Returns the descriptor (blocking
// again), or -1 with errno set (ELOOP for a link, EINVAL for a file that is not regular).
int openRegularFileForRead(const std::string& path);

// Makes sure `path` is a folder only the effective user can enter: created with mode 0700 when
// missing (its parent must exist), then checked without following a link to be a real folder
// owned by the effective user with no group or other permission bits. Returns an empty text when
// the folder is fit for use, else why it is not (for the user and the log).
std::string ensurePrivateFolder(const std::string& path);

// Makes a fresh folder below `parent` (which must exist) named `prefix` followed by six random
// characters, mode 0700. Returns its path ending in "/", or an empty text on failure.
std::string makeUniqueFolder(const std::string& parent, const std::string& prefix);

// The user the tool acts for: the real user, or under sudo the user named by SUDO_UID when the
// tool runs as root. Process lists and places follow this user.
unsigned actingUserId();

// True when the process runs with rights its invoking user does not have (set-user-id, or root
// started through sudo): the invoking user's environment must not steer what it writes or runs.
bool runsElevatedForAnotherUser();

} // namespace kivo::os
