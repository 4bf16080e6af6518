// Waiting on descriptors with poll.
#include "platform/os/handle.h"

#include <cerrno>
#include <poll.h>

namespace kivo::os {

int waitForReady(const std::vector<NativeHandle>& handles, int timeoutMs)
{
    if (handles.empty())
        return -1;
    std::vector<pollfd> fds;
    fds.reserve(handles.size());
    for (const NativeHandle& h : handles) {
        if (!h.valid() || h.native() < 0)
            return -1;
        fds.push_back({static_cast<int>(h.native()), POLLIN, 0});
    }
    int r;
    // Interrupted waits restart only without a timeout; a timed wait returns -1 rather than
    // restart the full timeout.
    do {
        r = ::poll(fds.data(), fds.size(), timeoutMs < 0 ? -1 : timeoutMs);
    } while (r < 0 && errno == EINTR && timeoutMs < 0);
    if (r <= 0)
        return -1;
    // The first ready handle in list order wins; POLLHUP or POLLERR also count as ready.
    for (std::size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].revents != 0)
            return static_cast<int>(i);
    }
    return -1;
}

} // namespace kivo::os
