#pragma once
// A clock whose time moves only when the test says so: advance(), a worker's sleepFor(), which
// returns at once after moving the time by its length, or a wait for an event, slice by slice. Install with
// kivo::setClock().
#include "platform/os/clock.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace kivo::test {

class ManualClock : public Clock
{
public:
    explicit ManualClock(std::uint32_t startTicks = 1000) : m_ticks(startTicks) {}

    std::uint32_t tickCount() override { return m_ticks.load(); }
    os::LocalTime localTime() override
    {
        std::lock_guard lock(m_mutex);
        return m_local;
    }
    bool sleepFor(std::uint32_t ms, const std::function<bool()>& stop = {}) override
    {
        if (stop && stop())
            return false;
        {
            std::lock_guard lock(m_mutex);
            m_sleeps.push_back(ms);
        }
        m_ticks += ms;
        return true;
    }

    // Waits for events block in short real slices, each of which passes on this clock too, so a
    // time-out ends by itself or at once when the test moves the time past it.
    std::uint32_t waitSliceMs(std::uint32_t leftMs) override { return std::min<std::uint32_t>(leftMs, 10); }
    void sliceWaited(std::uint32_t ms) override { m_ticks += ms; }

    void advance(std::uint32_t ms) { m_ticks += ms; }
    void setLocalTime(const os::LocalTime& t)
    {
        std::lock_guard lock(m_mutex);
        m_local = t;
    }
    std::vector<std::uint32_t> sleeps() const
    {
        std::lock_guard lock(m_mutex);
        return m_sleeps;
    }

private:
    std::atomic<std::uint32_t> m_ticks;
    mutable std::mutex m_mutex;
    os::LocalTime m_local{2026, 1, 2, 3, 4, 5, 6};
    std::vector<std::uint32_t> m_sleeps;
};

// Installs a clock for one scope.
class ScopedClock
{
public:
    explicit ScopedClock(Clock& c) { setClock(&c); }
    ~ScopedClock() { setClock(nullptr); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;
};

} // namespace kivo::test
