#include "repair/hungrepair.h"

#include "collect/hung.h"
#include "platform/base/text.h"
#include "platform/client/kivoclient.h"
#include "platform/log/qclog.h"
#include "platform/os/process.h"

#include <climits>

namespace kivo::repair {

namespace {

// The length of "-Kivo", the marker that stands before the entry's colon.
constexpr std::size_t kMarkerLength = 5;

// Terminates the embedded browsers that pass the filter; a process that cannot be ended is
// skipped.
template <class Filter> std::vector<int> killBrowsers(Filter accept)
{
    std::vector<int> killed;
    const auto snapshot = proc::processSnapshot();
    if (!snapshot)
        return killed;
    for (const proc::ProcessEntry& entry : *snapshot) {
        if (entry.exeName != client::kBrowserProcess || !accept(entry))
            continue;
        // Ended only while it is still the process listed: a pid taken over meanwhile is left alone.
        auto handle = proc::ProcessHandle::open(proc::identityOf(entry));
        if (!handle) {
            QC_LOG("%s %d is no longer the process listed (ended, or its id reused); not ended",
                   entry.exeName.c_str(), entry.pid);
            continue;
        }
        if (handle->terminate(0))
            killed.push_back(entry.pid);
    }
    return killed;
}

// A decimal unsigned number, 0 when the text is not one (or does not fit).
unsigned parseUnsigned(const std::string& text)
{
    return static_cast<unsigned>(kivo::text::parseDecimal(text, UINT_MAX).value_or(0));
}

std::vector<int> browsersOf(unsigned pid)
{
    return killBrowsers([pid](const proc::ProcessEntry& e) {
        return e.parentPid > 0 && static_cast<unsigned>(e.parentPid) == pid;
    });
}

} // namespace

std::string hungTargetHead(const std::string& entry)
{
    const std::size_t colon = entry.find(':');
    if (colon == std::string::npos || colon < kMarkerLength)
        return entry;
    return entry.substr(0, colon - kMarkerLength);
}

int killAllKivoBrowser()
{
    return static_cast<int>(killBrowsers([](const proc::ProcessEntry&) { return true; }).size());
}

int killCurrentHungKivoBrowser(unsigned pid)
{
    return static_cast<int>(browsersOf(pid).size());
}

std::vector<int> endKivoBrowsers(const std::string& entry)
{
    const std::string head = hungTargetHead(entry);
    if (head.empty())
        return killBrowsers([](const proc::ProcessEntry&) { return true; });
    return browsersOf(parseUnsigned(head));
}

bool killKivoBrowser(const std::string& entry)
{
    endKivoBrowsers(entry);
    return true;
}

HungRecheck recheckHung(const std::string& entry)
{
    const std::string head = hungTargetHead(entry);
    const unsigned target = head.empty() ? 0 : parseUnsigned(head);
    const collect::HungProbes probes = collect::machineHungProbes();
    const auto snapshot = probes.snapshot();
    if (!snapshot)
        return HungRecheck::NoClient;
    HungRecheck verdict = HungRecheck::NoClient;
    for (const proc::ProcessEntry& e : *snapshot) {
        if (e.exeName != client::kMainProcess || (target != 0 && static_cast<unsigned>(e.pid) != target))
            continue;
        const ws::WindowHandle window = probes.mainWindow(e.pid);
        if (!window)
            continue;
        if (!probes.answersNull(window, {}))
            return HungRecheck::StillHung;
        verdict = HungRecheck::Answers;
    }
    return verdict;
}

} // namespace kivo::repair
