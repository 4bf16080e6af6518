// The Linux side of the opener: the program named by KIVO_OPENER, else the desktop's xdg-open.
#include "platform/os/fileops.h"

#include "platform/os/run.h"
#include "platform/os/trustedenv.h"

namespace kivo {

namespace {

// How long an opener may take to report a failure before it counts as started; short, since
// the user-interface thread waits for it.
constexpr int kOpenerWaitMs = 1000;
// xdg-open: "a required tool could not be found" (no application or file manager for the target).
constexpr int kXdgOpenNoTool = 3;

} // namespace

OpenResult openTarget(const std::string& target, const std::vector<std::string>& parameters)
{
    OpenResult result;
    if (target.empty())
        return result;
    std::string opener = os::trustedEnv("KIVO_OPENER");
    std::vector<std::string> args{target};
    if (opener.empty()) {
        // xdg-open opens one document and runs no Windows program: with parameters (a browser
        // and its URL) the desktop opens the last one, as the program would have.
        opener = "xdg-open";
        if (!parameters.empty())
            args = {parameters.back()};
    } else {
        args.insert(args.end(), parameters.begin(), parameters.end());
    }
    result.program = opener;
    const spawn::RunResult r = spawn::runProgram(opener, args, kOpenerWaitMs, spawn::OnTimeout::Detach);
    if (!r.started)
        result.status = OpenResult::Status::NoProgram;
    else if (!r.exited || r.exitCode == 0)
        result.status = OpenResult::Status::Opened;
    else if (r.exitCode == kXdgOpenNoTool)
        result.status = OpenResult::Status::NoHandler;
    else {
        result.status = OpenResult::Status::Failed;
        result.exitCode = r.exitCode;
    }
    return result;
}

} // namespace kivo
