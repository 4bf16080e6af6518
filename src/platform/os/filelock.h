#pragma once
// Locks on files that every process of every user honours, and the appends made under them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kivo::os {

// Holds an exclusive lock on a lock file (created 0600 if missing, never through a link) for its
// lifetime; every process that locks the same path waits its turn. locked() is false when the
// file could not be opened.
class ScopedFileLock
{
public:
    explicit ScopedFileLock(const std::string& path);
    ~ScopedFileLock();
    ScopedFileLock(const ScopedFileLock&) = delete;
    ScopedFileLock& operator=(const ScopedFileLock&) = delete;
    bool locked() const;
    // Counts one more change of what the lock guards: kept in the lock file, read by anyone with
    // lockGeneration() without taking the lock.
    bool advanceGeneration();

    struct Impl; // the backend's: the open lock file

private:
    std::unique_ptr<Impl> m_impl;
};

// The change count of a lock file; 0 when there is none.
std::uint64_t lockGeneration(const std::string& path);

// Appends bytes at the end of a file under an exclusive lock shared by every process that
// appends the same way. Returns true when every byte was written and flushed.
bool lockedAppend(int fd, const char* data, std::size_t size);
// Opens a log for appending, creating it 0600; a link or anything but a regular file of the
// effective user is refused (-1), and a FIFO does not block. Closed with closeFile
// (privatefiles.h).
int openForAppend(const std::string& path);

} // namespace kivo::os
