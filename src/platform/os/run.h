#pragma once
// Running a program to its end (or to a time-out) through a process handle: the helpers' and
// installers' way of starting a child and looking at how it ended.
#include "platform/os/spawn.h"

#include <string>
#include <vector>

namespace kivo::spawn {

struct RunResult
{
    bool started = false; // false: the program is missing or could not be executed
    bool exited = false;  // ended within the wait
    int exitCode = -1;    // when exited: the exit status, or 128 + signal
};

enum class OnTimeout {
    Detach, // leave it running; it is reaped in the background when it ends
    Kill,   // kill it and reap it
};

// Runs `program` (looked up on PATH when it holds no "/") with `args` after argv[0], and waits
// up to waitMs for it to end.
RunResult runProgram(const std::string& program, const std::vector<std::string>& args, int waitMs,
                     OnTimeout onTimeout);

} // namespace kivo::spawn
