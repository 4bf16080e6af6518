#include "repair/closeclient.h"

#include "platform/client/kivoclient.h"
#include "platform/log/qclog.h"
#include "platform/os/clock.h"
#include "platform/os/process.h"
#include "platform/os/windowstation.h"

#include <algorithm>

namespace kivo::repair {

namespace {

// How often the wait looks whether the client has gone.
constexpr std::uint32_t kPollMs = 20;

void waitForExit(const proc::ProcessHandle& handle, const std::atomic<bool>* stop)
{
    Clock& c = clock();
    const std::uint32_t start = c.tickCount();
    while (!handle.hasExited()) {
        const std::uint32_t elapsed = c.tickCount() - start; // wraps like GetTickCount
        if (elapsed >= kCloseWaitMs)
            return;
        if (!c.sleepFor(std::min(kPollMs, kCloseWaitMs - elapsed), [stop] { return stop && stop->load(); }))
            return;
    }
}

} // namespace

int closeClients(const std::atomic<bool>* stop)
{
    const auto snapshot = proc::processSnapshot();
    if (!snapshot)
        return 0;
    int found = 0;
    for (const proc::ProcessEntry& entry : *snapshot) {
        if (entry.exeName != client::kMainProcess)
            continue;
        ++found;
        // Held first, so the close request and the kill both reach the client listed and no
        // process that took over its id meanwhile.
        const auto handle = proc::ProcessHandle::open(proc::identityOf(entry));
        if (!handle) {
            QC_LOG("%s %d is no longer the process listed (ended, or its id reused); not closed",
                   entry.exeName.c_str(), entry.pid);
            continue;
        }
        if (const ws::WindowHandle window = proc::findProcessWindow(entry.pid, client::kMainWindowClass))
            ws::postMessage(window, kCloseClientMessage, 0, 0);
        waitForExit(*handle, stop);
        handle->terminate(0);
    }
    return found;
}

} // namespace kivo::repair
