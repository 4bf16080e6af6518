#pragma once
// One source of time for the whole program: tick counts, local time and pauses. Every time-out,
// watch and pause asks this clock, so a test installs a clock of its own and moves time itself
// instead of waiting for it.
#include "platform/os/os.h"

#include <cstdint>
#include <functional>

namespace kivo {

class Clock
{
public:
    virtual ~Clock() = default;
    // Milliseconds since an arbitrary start, truncated to 32 bits (it wraps, as GetTickCount does).
    virtual std::uint32_t tickCount() = 0;
    virtual os::LocalTime localTime() = 0;
    // Pauses for `ms` milliseconds or until `stop` returns true, whichever comes first; `stop` is
    // asked at least every 50 ms. False when the pause was cut short by `stop`.
    virtual bool sleepFor(std::uint32_t ms, const std::function<bool()>& stop = {}) = 0;
};

// The installed clock, or the system's.
Clock& clock();
// Installs a clock for the whole process (tests); nullptr puts the system's back.
void setClock(Clock* replacement);

class SystemClock : public Clock
{
public:
    std::uint32_t tickCount() override;
    os::LocalTime localTime() override;
    bool sleepFor(std::uint32_t ms, const std::function<bool()>& stop = {}) override;
};

} // namespace kivo
