// The client helpers over the process and window-station primitives.
#include "platform/os/process.h"

#include <chrono>
#include <thread>

namespace kivo::proc {

namespace {

// Steady-clock time in 100 ns units, the same unit ProcessHandle::times reports, so
// processCpuUsage can divide one by the other directly.
std::uint64_t now100ns()
{
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
               duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count()) /
           100;
}

} // namespace

ProcessIdentity identityOf(const ProcessEntry& entry)
{
    return ProcessIdentity{entry.pid, entry.startTime, entry.exeName};
}

std::optional<ProcessHandle> startProcess(const std::string& program, const std::vector<std::string>& args,
                                          const std::string& workingDir)
{
    spawn::ChildSetup setup;
    setup.workingDir = workingDir;
    return startProcess(program, args, setup);
}

std::uint32_t tickCount()
{
    using namespace std::chrono;
    auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    // Keeps only the low 32 bits of the millisecond count, so the value wraps to 0 after 2^32 ms.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms));
}

int findProcessIdByName(const std::string& name)
{
    auto snapshot = processSnapshot();
    if (!snapshot)
        return 0;
    // Returns the first match in snapshot order; a failed snapshot reads as no match.
    for (const auto& p : *snapshot) {
        if (p.exeName == name)
            return p.pid;
    }
    return 0;
}

bool waitForProcessExit(const std::string& name, const ProcessHandle& handle)
{
    if (handle.wait(-1) == WaitResult::Failed)
        return false;
    // The name is looked up only after the first wait has ended. When no process has that name,
    // findProcessIdByName gives 0 and open(0) yields nullopt, so the call returns false.
    auto other = ProcessHandle::open(findProcessIdByName(name));
    if (!other)
        return false;
    return other->wait(-1) != WaitResult::Failed;
}

bool isProcessAlive(unsigned pid)
{
    if (pid == 0 || pid == 0xFFFFFFFFu)
        return false;
    auto snapshot = processSnapshot();
    // A failed snapshot counts as alive, so a caller is not told a process is gone when it could
    // not be checked.
    if (!snapshot)
        return true;
    for (const auto& p : *snapshot) {
        if (static_cast<unsigned>(p.pid) == pid)
            return true;
    }
    return false;
}

unsigned processCpuUsage(const ProcessHandle* handle)
{
    if (!handle || !handle->isValid())
        return 0xFFFFFFFFu;
    std::uint64_t k0 = 0, u0 = 0, k1 = 0, u1 = 0;
    const std::uint64_t s0 = now100ns();
    if (!handle->times(k0, u0))
        return 0xFFFFFFFFu;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::uint64_t s1 = now100ns();
    if (!handle->times(k1, u1))
        return 0xFFFFFFFFu;
    const std::uint64_t elapsed = s1 - s0;
    if (elapsed == 0)
        return 0xFFFFFFFFu; // cannot happen after a sleep, but never divide by zero
    const std::uint64_t busy = (k1 - k0) + (u1 - u0);
    // Busy and elapsed time are both in 100 ns units. A process using one core fully for the 100
    // ms gains about 1,000,000 units over an elapsed 1,000,000, giving 100; two busy cores give
    // 200.
    return static_cast<unsigned>(busy * 100 / elapsed);
}

unsigned processCpuUsage(int pid)
{
    auto handle = ProcessHandle::open(pid);
    return handle ? processCpuUsage(&*handle) : 0xFFFFFFFFu;
}

ws::WindowHandle findProcessWindow(int pid, const std::string& className)
{
    // Returns the first window, in ws::enumWindows order, that matches both the pid and the class
    // name.
    for (const auto& w : ws::enumWindows()) {
        if (w.pid == pid && w.className == className)
            return w.handle;
    }
    return 0;
}

} // namespace kivo::proc
