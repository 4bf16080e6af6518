#pragma once
// Making files and folders safely on a machine that other users share. The tool often runs as
// root; everything it creates must be new (never a name another user planted: a link, a FIFO or a
// file), readable by its user alone, and inside folders only its user can enter.
#include <memory>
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

// Closes a descriptor handed out here (-1 is ignored).
void closeFile(int fd);

// Makes sure `path` is a folder only the effective user can enter: created with mode 0700 when
// missing (its parent must exist), then checked without following a link to be a real folder
// owned by the effective user with no group or other permission bits. Returns an empty text when
// the folder is fit for use, else why it is not (for the user and the log).
std::string ensurePrivateFolder(const std::string& path);

// Why a private folder cannot be used; None when it can.
enum class FolderProblem {
    None,
    CannotCreate, // missing and could not be made (or its parent is missing)
    NotAFolder,   // a link, a file or a FIFO stands under its name
    OtherOwner,   // it belongs to another user
    OpenToOthers, // group or other users have rights on it
    LooseParent,  // the folder above it can be changed by other users (writable, not sticky)
};
struct PrivateFolder
{
    std::string path; // ends in "/"
    FolderProblem problem = FolderProblem::None;
    std::string detail; // English, for the log; empty when fit
    bool ok() const { return problem == FolderProblem::None; }
};

// As ensurePrivateFolder, with the reason as a value; the folder above must belong to the
// effective user or root and, when others may write in it, carry the sticky bit (as /tmp does),
// so nobody else can rename the folder away and put another in its place.
PrivateFolder checkPrivateFolder(const std::string& path);

// The tool's own temporary folder on the host (no sandbox machine): output, downloads and dumps
// live below it. "$XDG_RUNTIME_DIR/kivodiagnose/" when that runtime folder is a real folder of the
// effective user's alone, else "${TMPDIR:-/tmp}/kivodiagnose-<effective uid>/" (TMPDIR is not
// believed under raised rights). Made 0700 when missing and checked anew on every call, so a
// folder swapped since is refused.
PrivateFolder hostPrivateDir();

// Opens (creating when missing, 0600) a lock file without following a link and without blocking
// on a FIFO, and takes its exclusive lock without waiting. The descriptor, or -1 with errno set:
// EWOULDBLOCK while another process holds the lock, EINVAL when the name is no regular file of
// the effective user. Once locked, the file holds the process id (for people reading it). The lock
// ends with the descriptor (closeFile) or the process, so a dead holder never leaves it stale.
int tryLockFile(const std::string& path);

// Makes a fresh folder below `parent` (which must exist) named `prefix` followed by six random
// characters, mode 0700. Returns its path ending in "/", or an empty text on failure.
std::string makeUniqueFolder(const std::string& parent, const std::string& prefix);

// A name for a folder short enough for a local socket's address (108 bytes). A long TMPDIR makes
// the private folder's own path too long; then, while this object lives, path() reaches the folder
// through this process's own handle of it ("/proc/self/fd/N/"). Shorter paths are kept as given.
class FolderAlias
{
public:
    explicit FolderAlias(const std::string& folder); // folder ends in "/"
    ~FolderAlias();
    FolderAlias(const FolderAlias&) = delete;
    FolderAlias& operator=(const FolderAlias&) = delete;
    // Ends in "/"; empty when the folder could not be opened.
    const std::string& path() const { return m_path; }

    struct Impl; // the backend's: what keeps the folder reachable

private:
    std::unique_ptr<Impl> m_impl;
    std::string m_path;
};

// The user the tool acts for: the real user, or under sudo the user named by SUDO_UID when the
// tool runs as root. Process lists and places follow this user.
unsigned actingUserId();

// True when the process runs with rights its invoking user does not have (set-user-id, or root
// started through sudo): the invoking user's environment must not steer what it writes or runs.
bool runsElevatedForAnotherUser();

} // namespace kivo::os
