#pragma once
// Keeps a long step visibly alive on a terminal: when nothing was printed for a while during a
// step (hung detection waits on the client, dumps take seconds each, packing reads every file),
// it is time for a "still running" line. Time comes from the replaceable clock.
#include <QString>

#include <cstdint>
#include <optional>

namespace kivo::cli {

class Heartbeat
{
public:
    // Below the 5 s a watcher may wait, with room for the poll's own interval.
    static constexpr std::uint32_t kQuietMs = 4000;

    // A step began: its label, and the time counts from now.
    void begin(const QString& label);
    // Some line went out: the quiet time counts from now.
    void printed();
    // The step ended: nothing more until the next begin().
    void end();
    bool active() const { return m_active; }
    const QString& label() const { return m_label; }

    // The time the step has run, when a line is due now (the quiet time has passed); the line then
    // counts as printed.
    std::optional<std::uint32_t> due();

private:
    QString m_label;
    bool m_active = false;
    std::uint32_t m_start = 0;
    std::uint32_t m_last = 0;
};

} // namespace kivo::cli
