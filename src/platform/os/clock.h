#pragma once
// One source of time for the whole program: tick counts, local time and pauses. Every time-out,
// watch and pause asks this clock, so a test installs a clock of its own and moves time itself
// instead of waiting for it.
#include "platform/os/localtime.h"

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
    // A wait for an event (a descriptor, a process) with `leftMs` of its time-out left on this
    // clock may block this long in real time before the clock is asked again. The system's clock
    // lets it block for all that is left; a test's clock hands out short slices.
    virtual std::uint32_t waitSliceMs(std::uint32_t leftMs) { return leftMs; }
    // A slice handed out by waitSliceMs() passed without the event.
    virtual void sliceWaited(std::uint32_t /*ms*/) {}
};

// A time-out measured on the installed clock from the moment it is made. Only the ticks since
// the start count, so it holds across the tick count's wrap after 49.7 days.
class Deadline
{
public:
    explicit Deadline(std::uint32_t ms);
    bool passed() const { return remaining() == 0; }
    // Milliseconds left; 0 once passed.
    std::uint32_t remaining() const;

private:
    std::uint32_t m_start;
    std::uint32_t m_ms;
};

enum class WaitStep {
    Ready,  // the event happened
    NotYet, // the slice passed without it
    Failed, // waiting is impossible
};

// Waits for an event until it happens or `deadline` passes. `waitOnce(ms)` blocks up to `ms` real
// milliseconds (0: only looks) for the event; the deadline is asked on the installed clock between
// calls. Ready when the event happened, NotYet when the time ran out first, Failed on a failure.
WaitStep waitUntil(const Deadline& deadline, const std::function<WaitStep(std::uint32_t)>& waitOnce);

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
