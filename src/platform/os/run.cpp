/*
 * Starts a program found through PATH, waits a bounded time for it, and reports whether it
 * started, whether it ended, and its exit status. When the wait runs out, it either kills the
 * program or leaves it running.
 */
#include "platform/os/run.h"

#include "platform/os/process.h"

namespace kivo::spawn {

RunResult runProgram(const std::string& program, const std::vector<std::string>& args, int waitMs,
                     OnTimeout onTimeout)
{
    RunResult result;
    std::vector<std::string> argv;
    argv.reserve(args.size() + 1);
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    ChildSetup setup;
    setup.searchPath = true;
    auto child = proc::startProcess(program, argv, setup);
    if (!child)
        return result;
    result.started = true;
    // A negative waitMs becomes 0, a single check, not the unlimited wait a negative time means to
    // ProcessHandle::wait.
    if (child->wait(waitMs < 0 ? 0 : waitMs) == proc::WaitResult::Exited) {
        result.exited = true;
        result.exitCode = child->exitCode();
        return result;
    }
    // After a kill, exited stays false; wait(-1) reaps the child before the result is returned.
    if (onTimeout == OnTimeout::Kill) {
        child->terminate(0);
        child->wait(-1);
    }
    // Detached: the handle reaps the child in the background once it ends.
    return result;
}

} // namespace kivo::spawn
