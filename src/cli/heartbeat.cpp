/*
 * Records a step's start tick and the tick of its last output. due reports the time the step has
 * run once kQuietMs have passed without output, and restarts the quiet time.
 */
#include "cli/heartbeat.h"

#include "platform/os/clock.h"

namespace kivo::cli {

void Heartbeat::begin(const QString& label)
{
    m_label = label;
    m_active = true;
    m_start = m_last = kivo::clock().tickCount();
}

void Heartbeat::printed()
{
    m_last = kivo::clock().tickCount();
}

void Heartbeat::end()
{
    m_active = false;
}

std::optional<std::uint32_t> Heartbeat::due()
{
    if (!m_active)
        return std::nullopt;
    // Example of the wrap: with m_last at 4294966000 and now at 2704, the difference is 4000, so a
    // line is due.
    const std::uint32_t now = kivo::clock().tickCount();
    // Unsigned differences keep working across the tick count's wrap-around.
    if (now - m_last < kQuietMs)
        return std::nullopt;
    m_last = now;
    return now - m_start;
}

} // namespace kivo::cli
