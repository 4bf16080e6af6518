#pragma once
// Facts about the running process and user. Implemented per OS under posix/.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kivo::os {

std::string executablePath(); // full path of the running program
int currentProcessId();
int currentThreadId();
unsigned currentUserId();   // the real user
unsigned effectiveUserId(); // whose rights the process has (root under sudo)
// The owner of what is at `path` (a link itself, not followed); nothing when it cannot be read.
std::optional<unsigned> ownerOf(const std::string& path);
std::string currentUserName();        // login name, "user" when unknown
std::string getEnv(const char* name); // empty when unset
bool hasEnv(const char* name);
// Whether this process may create files in a folder: false for a missing folder, one without
// write permission for the effective user, or one on a read-only mount.
bool canWriteIn(const std::string& dir);
// Lets the owner read, write and run the open file and nobody else (a downloaded installer arrives
// without the right to run). Set on the descriptor, so a name swapped meanwhile is never touched.
// False when the mode cannot be changed.
bool makeOwnerExecutable(int fd);

// Appends bytes at the end of a file under an exclusive lock shared by every process that
// appends the same way. Returns true when every byte was written and flushed.
bool lockedAppend(int fd, const char* data, std::size_t size);
// Opens a log for appending, creating it 0600; a link or anything but a regular file of the
// effective user is refused (-1), and a FIFO does not block.
int openForAppend(const std::string& path);
void closeFile(int fd);

// Puts a whole file in place so that a kill or a power loss leaves the old state or the new file,
// never a cut or empty one: the data goes to the calling thread's temporary file beside `path`
// (temporaryNameFor), which is synced, then renamed over `path` (Replace) or linked to it only
// when no file is there yet (NewOnly), and the folder is synced. A new file is made 0600; a
// replaced regular file keeps its owner and mode (the write fails when they cannot be kept). The
// folder must exist. The temporaries of writers that are gone are swept first. setFlushToDisk
// (fileops.h) turns the syncs off for tests that only kill.
enum class PlaceMode { Replace, NewOnly };
enum class PlaceResult { Written, AlreadyThere, Failed };
PlaceResult writeFileDurably(const std::string& path, const std::string& data, PlaceMode mode);

// The calling thread's temporary file for `path`: path + ".tmp<process id>_<thread id>".
std::string temporaryNameFor(const std::string& path);
// Deletes the temporary files of `path` (as temporaryNameFor names them) whose writer is gone: its
// process has ended, or the file has not changed for an hour (a writer takes moments; the process
// id may since have been given to another process). Returns how many went.
std::size_t sweepStaleTemporaries(const std::string& path);

// Identifies one state of a file: a replaced file is another file, a rewritten one has new times.
struct FileStamp
{
    unsigned long long device = 0, inode = 0, size = 0;
    long long modifiedNs = 0, changedNs = 0;
    bool operator==(const FileStamp&) const = default;
};
enum class ReadResult { Read, Missing, Failed };
// Reads a whole regular file of at most maxBytes, with the stamp of the very file read. Missing:
// nothing is at `path`; Failed: something is, but it is no regular file, is larger or unreadable.
ReadResult readFileStamped(const std::string& path, std::size_t maxBytes, std::string& out, FileStamp& stamp);
// The stamp of what is at `path` now, without reading it; nothing when there is no file.
std::optional<FileStamp> fileStamp(const std::string& path);

} // namespace kivo::os

namespace kivo::os {

struct LocalTime
{
    int year, month, day, hour, minute, second, millisecond;
};
LocalTime localTimeNow();

} // namespace kivo::os

namespace kivo::os {

// Holds an exclusive lock on a lock file (created 0600 if missing, never through a link) for its lifetime;
// every process that locks the same path waits its turn. locked() is false when the file could not be opened.
class ScopedFileLock
{
public:
    explicit ScopedFileLock(const std::string& path);
    ~ScopedFileLock();
    ScopedFileLock(const ScopedFileLock&) = delete;
    ScopedFileLock& operator=(const ScopedFileLock&) = delete;
    bool locked() const { return m_fd >= 0; }
    // Counts one more change of what the lock guards: kept in the lock file, read by anyone with
    // lockGeneration() without taking the lock.
    bool advanceGeneration();

private:
    int m_fd = -1;
};

// The change count of a lock file; 0 when there is none.
std::uint64_t lockGeneration(const std::string& path);

} // namespace kivo::os
