#pragma once
// Runs a piece of work in a forked child and kills it with SIGKILL at a random moment, for tests
// that prove a writer leaves no cut state behind whenever it dies.
#include "platform/os/fileops.h"

#include <chrono>
#include <csignal>
#include <functional>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kivo::test {

// Flushes to the disk only slow these tests down: a kill never loses what the kernel holds.
class NoDiskFlush
{
public:
    NoDiskFlush() { setFlushToDisk(false); }
    ~NoDiskFlush() { setFlushToDisk(true); }
    NoDiskFlush(const NoDiskFlush&) = delete;
    NoDiskFlush& operator=(const NoDiskFlush&) = delete;
};

// How long one run of work takes here, in microseconds (at least 1): the span the kills are
// spread over.
inline long measureMicros(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
            .count();
    return us > 0 ? static_cast<long>(us) : 1;
}

// Forks; the child runs work and exits, the parent kills it after a random delay below spanUs.
// True when the child had already finished its work when the kill came.
inline bool runAndKill(const std::function<void()>& work, std::mt19937& rng, long spanUs)
{
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        work();
        ::_exit(0);
    }
    std::uniform_int_distribution<long> delay(0, spanUs);
    std::this_thread::sleep_for(std::chrono::microseconds(delay(rng)));
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status);
}

// The id of a process that has ended and been reaped: a writer that is gone.
inline int endedProcessId()
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(0);
    int status = 0;
    while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return static_cast<int>(pid);
}

} // namespace kivo::test
