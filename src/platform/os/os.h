#pragma once
// Facts about the running process and user. Implemented per OS under posix/.
#include <string>

namespace kivo::os {

std::string executablePath(); // full path of the running program
int currentProcessId();
int currentThreadId();
unsigned currentUserId();
std::string currentUserName();        // login name, "user" when unknown
std::string getEnv(const char* name); // empty when unset
bool hasEnv(const char* name);

// Appends bytes at the end of a file under an exclusive lock shared by every process that
// appends the same way. Returns true when every byte was written and flushed.
bool lockedAppend(int fd, const char* data, std::size_t size);
int openForAppend(const std::string& path); // -1 on failure
void closeFile(int fd);

// Puts a whole file in place so that a kill or a power loss leaves the old state or the new file,
// never a cut or empty one: the data goes to a temporary file beside `path`, which is synced, then
// renamed over `path` (Replace) or linked to it only when no file is there yet (NewOnly), and the
// folder is synced. The folder must exist.
enum class PlaceMode { Replace, NewOnly };
enum class PlaceResult { Written, AlreadyThere, Failed };
PlaceResult writeFileDurably(const std::string& path, const std::string& data, PlaceMode mode);

} // namespace kivo::os

namespace kivo::os {

struct LocalTime
{
    int year, month, day, hour, minute, second, millisecond;
};
LocalTime localTimeNow();

} // namespace kivo::os

namespace kivo::os {

// Holds an exclusive lock on a lock file (created if missing) for its lifetime; every process
// that locks the same path waits its turn. locked() is false when the file could not be opened.
class ScopedFileLock
{
public:
    explicit ScopedFileLock(const std::string& path);
    ~ScopedFileLock();
    ScopedFileLock(const ScopedFileLock&) = delete;
    ScopedFileLock& operator=(const ScopedFileLock&) = delete;
    bool locked() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

} // namespace kivo::os
