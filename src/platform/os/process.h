#pragma once
// Processes: snapshots, handles to wait on and terminate, CPU load, and the client helpers built on
// them. The Linux side lives in posix/process_posix.cpp.
//
// In sandbox mode (KIVO_MACHINE_ROOT set) a snapshot lists only the processes whose environment
// carries the same KIVO_MACHINE_ROOT, so machines side by side never see each other's clients.
// On the host a snapshot lists only the processes of the user the tool acts for
// (os::actingUserId(): the real user, under sudo the invoking one), so a run with root rights
// never dumps, stops or kills another user's programs; handles open only such processes too.
// An executable name is the base name of the process's executable ("app.exe"), falling back to
// the base name of argv[0] when the executable cannot be read.
#include "platform/os/spawn.h"
#include "platform/os/windowstation.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kivo::proc {

struct ProcessEntry
{
    int pid;
    int parentPid;
    std::string exeName;
    unsigned long long startTime = 0; // clock ticks after boot: a reused pid has another
    unsigned uid = 0;                 // the real user id
};

// One process over its life. Its pid may be reused once it has ended; the start time and name
// tell the newcomer apart.
struct ProcessIdentity
{
    int pid = 0;
    unsigned long long startTime = 0;
    std::string exeName;
};
ProcessIdentity identityOf(const ProcessEntry& entry);
// Whether the process at who.pid is live and still the one identified (same start time and name).
bool isSameProcess(const ProcessIdentity& who);

// What the system records of a process at this moment; nullopt when there is no such process. An
// ended process whose parent has not reaped it yet is still there, as `ended`.
struct ProcessRecord
{
    int parentPid = 0;
    unsigned long long startTime = 0; // as in ProcessEntry
    bool sleeping = false;            // blocked in a wait it can be woken from
    bool ended = false;               // ended, its parent has not reaped it yet
};
std::optional<ProcessRecord> readProcessRecord(int pid);

// Every live process of this machine that the tool may act on (see above; zombies are not
// listed); nullopt when no snapshot could be taken.
std::optional<std::vector<ProcessEntry>> processSnapshot();
// The live processes whose real user is uid (in sandbox mode of this machine only).
std::optional<std::vector<ProcessEntry>> processSnapshotOfUser(unsigned uid);

// Kills the process at once (SIGKILL), as TerminateProcess does. The exit code cannot be chosen on
// this system and is ignored. False when the process does not exist or may not be killed (another
// user's on the host, another machine's in sandbox mode).
bool terminateProcess(int pid, unsigned exitCode);
// Kills the identified process: false, and nothing is sent, when the pid now belongs to another
// process (the check and the signal go through one pidfd, so the pid cannot change between them).
bool terminateProcess(const ProcessIdentity& who);

enum class WaitResult { Exited, TimedOut, Failed };

// An open process: waits on it survive pid reuse (a pidfd where the kernel has one). Move-only.
class ProcessHandle
{
public:
    ProcessHandle();
    ~ProcessHandle();
    ProcessHandle(ProcessHandle&& other) noexcept;
    ProcessHandle& operator=(ProcessHandle&& other) noexcept;
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;

    // nullopt when the process does not exist (or pid <= 0), or in sandbox mode is not one of the
    // machine's processes.
    static std::optional<ProcessHandle> open(int pid);
    // nullopt also when the pid now belongs to another process than the one identified; once open,
    // the handle keeps to that process (a pidfd) whatever happens to the pid.
    static std::optional<ProcessHandle> open(const ProcessIdentity& who);

    bool isValid() const;
    int pid() const;
    // Waits for the process to end; timeoutMs < 0 waits without limit.
    WaitResult wait(int timeoutMs) const;
    bool hasExited() const { return wait(0) == WaitResult::Exited; }
    bool terminate(unsigned exitCode) const;
    // Kernel and user time of the process in 100 ns units; false once it is gone.
    bool times(std::uint64_t& kernel, std::uint64_t& user) const;
    // The exit status of a process this program started, once it has ended; -1 otherwise.
    int exitCode() const;

    struct Impl; // the backend's: what it holds of the process

private:
    friend std::optional<ProcessHandle> startProcess(const std::string&, const std::vector<std::string>&,
                                                     const spawn::ChildSetup&);
    explicit ProcessHandle(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// Starts a program with an argument list (argv[0] is the program's path; empty: the program
// itself) as every child starts (spawn::ChildSetup); no shell is involved. nullopt when it could
// not be started.
std::optional<ProcessHandle> startProcess(const std::string& program, const std::vector<std::string>& args,
                                          const spawn::ChildSetup& setup);
// workingDir empty keeps the current folder.
std::optional<ProcessHandle> startProcess(const std::string& program, const std::vector<std::string>& args,
                                          const std::string& workingDir = std::string());

// A monotonic millisecond clock truncated to 32 bits (GetTickCount; wraps after 49.7 days).
std::uint32_t tickCount();

// --- Helpers over snapshots, handles and windows ------------------------------------------------

// The first process whose executable name equals name exactly (case-sensitive); 0 when none.
int findProcessIdByName(const std::string& name);
// Waits without limit for the given process, then for the process found by name. False when a wait
// fails, also when no process of that name exists after the first wait.
bool waitForProcessExit(const std::string& name, const ProcessHandle& handle);
// False for 0 and 0xFFFFFFFF; true when no snapshot can be taken; else whether the id is listed.
bool isProcessAlive(unsigned pid);
// Percent of one processor used over a 100 ms sample (a process keeping two cores busy reads about
// 200); 0xFFFFFFFF on failure. Blocks the caller for 100 ms of real time, not the program's clock:
// the kernel counts the process's processor time in real time, so the window it is divided by
// must be real too. Callers that need no real process (tests) replace the whole measurement.
unsigned processCpuUsage(const ProcessHandle* handle);
unsigned processCpuUsage(int pid);
// The first top-level window of the process whose class name equals className exactly; 0 if none.
ws::WindowHandle findProcessWindow(int pid, const std::string& className);

} // namespace kivo::proc
