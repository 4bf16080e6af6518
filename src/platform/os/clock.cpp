/*
 * Holds one process-wide clock pointer. clock() returns the installed clock, or a static
 * SystemClock when none is set. Deadline and waitUntil read time only through clock(), so a clock
 * installed by a test drives every time-out and wait.
 */
#include "platform/os/clock.h"

#include "platform/os/process.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace kivo {

namespace {
std::atomic<Clock*> g_installed{nullptr};
} // namespace

Clock& clock()
{
    static SystemClock system;
    Clock* c = g_installed.load(std::memory_order_acquire);
    return c ? *c : system;
}

void setClock(Clock* replacement)
{
    // The release store pairs with the acquire load in clock(). The pointer is never deleted here,
    // so the caller keeps ownership and must keep the clock alive while it is installed.
    g_installed.store(replacement, std::memory_order_release);
}

std::uint32_t SystemClock::tickCount()
{
    return proc::tickCount();
}

os::LocalTime SystemClock::localTime()
{
    return os::localTimeNow();
}

bool SystemClock::sleepFor(std::uint32_t ms, const std::function<bool()>& stop)
{
    // Short slices, so a thread asked to stop notices within 50 ms.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (stop && stop())
            return false;
        const auto now = std::chrono::steady_clock::now();
        if (now >= end)
            return true;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::milliseconds(50)));
    }
}

Deadline::Deadline(std::uint32_t ms) : m_start(clock().tickCount()), m_ms(ms) {}

std::uint32_t Deadline::remaining() const
{
    // Unsigned difference: right across the wrap.
    const std::uint32_t elapsed = clock().tickCount() - m_start;
    // Example across the wrap: a start of 0xFFFFFF00 and a current tick of 0x00000064 give an
    // elapsed time of 0x164, which is 356 ms.
    return elapsed >= m_ms ? 0 : m_ms - elapsed;
}

WaitStep waitUntil(const Deadline& deadline, const std::function<WaitStep(std::uint32_t)>& waitOnce)
{
    for (;;) {
        const std::uint32_t left = deadline.remaining();
        if (left == 0)
            return waitOnce(0); // one last look
        Clock& c = clock();
        // The slice is clamped to between 1 ms and the time left, so a clock that returns 0 still
        // advances, and a larger answer never waits past the deadline.
        const std::uint32_t slice = std::clamp<std::uint32_t>(c.waitSliceMs(left), 1, left);
        const WaitStep step = waitOnce(slice);
        if (step != WaitStep::NotYet)
            return step;
        c.sliceWaited(slice);
    }
}

} // namespace kivo
