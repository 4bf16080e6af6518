#pragma once
// A folder made read-only for this test program and the programs it starts, as a system install's
// program folder is.
//
// Root (as CI runs) writes anywhere its permission bits forbid, so there the folder becomes a
// read-only bind mount inside a private mount namespace of this process; the program enters that
// namespace with usePrivateMounts() while it is still single-threaded (a static initialiser will
// do). An ordinary user loses the write bits instead, given back by the destructor.
#include <string>

namespace kivo::test {

// Call before any thread exists; true when this process has mounts of its own.
bool usePrivateMounts();

class ReadOnlyFolder
{
public:
    explicit ReadOnlyFolder(std::string dir);
    ~ReadOnlyFolder();
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    // False when the folder could not be made read-only here (the test should skip).
    bool active() const { return m_active; }

private:
    std::string m_dir;
    bool m_mounted = false;
    bool m_chmodded = false;
    bool m_active = false;
};

} // namespace kivo::test
