#pragma once
// Starting programs: one way for every child we start (the client, installers, the opener,
// regsvr32), always with an argument list, never a shell. Running one to its end is
// platform/os/run.h, above the process handles.
#include "platform/os/handle.h"

#include <string>
#include <vector>

namespace kivo::spawn {

// How a child begins. Whatever this process holds, the child gets its standard input, output and
// error as ours, the handles in `inherit` and nothing else (a lock, socket or pipe it kept would
// outlive us in it), default signal dispositions and an empty signal mask (our threads block
// some). On Linux `inherit[i]` becomes descriptor 3 + i.
struct ChildSetup
{
    std::string workingDir;                // empty: ours
    bool searchPath = false;               // a program without "/" is looked up on PATH
    std::vector<os::NativeHandle> inherit; // our handles handed over, in this order
};

// Starts `program` with `argv` (argv[0] included; empty: the program itself). The child's process
// id, or -1 with errno set when it could not be started (also when the program is missing).
int startChild(const std::string& program, const std::vector<std::string>& argv, const ChildSetup& setup);

} // namespace kivo::spawn
