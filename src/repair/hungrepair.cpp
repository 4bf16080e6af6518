#include "repair/hungrepair.h"

#include "platform/base/text.h"
#include "platform/client/kivoclient.h"
#include "platform/os/process.h"

#include <climits>

namespace kivo::repair {

namespace {

// The length of "-Kivo", the marker that stands before the entry's colon.
constexpr std::size_t kMarkerLength = 5;

// Terminates the embedded browsers that pass the filter; a process that cannot be ended is
// skipped.
template <class Filter> int killBrowsers(Filter accept)
{
    const auto snapshot = proc::processSnapshot();
    if (!snapshot)
        return 0;
    int killed = 0;
    for (const proc::ProcessEntry& entry : *snapshot) {
        if (entry.exeName != client::kBrowserProcess || !accept(entry))
            continue;
        if (auto handle = proc::ProcessHandle::open(entry.pid); handle && handle->terminate(0))
            ++killed;
    }
    return killed;
}

// A decimal unsigned number, 0 when the text is not one (or does not fit).
unsigned parseUnsigned(const std::string& text)
{
    return static_cast<unsigned>(kivo::text::parseDecimal(text, UINT_MAX).value_or(0));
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
    return killBrowsers([](const proc::ProcessEntry&) { return true; });
}

int killCurrentHungKivoBrowser(unsigned pid)
{
    return killBrowsers([pid](const proc::ProcessEntry& e) {
        return e.parentPid > 0 && static_cast<unsigned>(e.parentPid) == pid;
    });
}

bool killKivoBrowser(const std::string& entry)
{
    const std::string head = hungTargetHead(entry);
    if (head.empty())
        killAllKivoBrowser();
    else
        killCurrentHungKivoBrowser(parseUnsigned(head));
    return true;
}

} // namespace kivo::repair
