#pragma once
// A handle of the backend's own kind (on Linux a file descriptor), opaque to everything above
// os/: callers hand it back to the backend, wait on it here, or give it to the one event-loop
// adapter (core/readynotifier.h). Nothing above os/ looks inside.
#include <cstdint>
#include <vector>

namespace kivo::os {

class NativeHandle
{
public:
    constexpr NativeHandle() = default;
    // For the backend (and the backend's own tests): wraps a value of its kind.
    static constexpr NativeHandle fromNative(std::intptr_t value)
    {
        NativeHandle h;
        h.m_value = value;
        h.m_valid = true;
        return h;
    }
    constexpr bool valid() const { return m_valid; }
    // The backend's value; for the backend and the event-loop adapter only.
    constexpr std::intptr_t native() const { return m_value; }
    bool operator==(const NativeHandle&) const = default;

private:
    std::intptr_t m_value = 0;
    bool m_valid = false;
};

// Waits until one of the ready handles (a window's, the interrupt requests') has work, for up to
// timeoutMs real milliseconds (< 0: without limit). The index of the first one ready; -1 when
// none became ready in time, a handle is not valid, or waiting failed.
int waitForReady(const std::vector<NativeHandle>& handles, int timeoutMs);

} // namespace kivo::os
