#pragma once
// Small helpers of the simulator: its log files and the few process settings it needs.
#include <mutex>
#include <string>

namespace kivo::sim {

// Appends time-stamped lines to a file in the client's log folder (data folder + "log/").
class SimLog
{
public:
    explicit SimLog(const std::string& fileName);
    void line(const std::string& text);

private:
    std::string m_path;
    std::mutex m_mutex;
};

// Asks to be killed when the parent ends; false when the parent is already gone.
bool setParentDeathSignal(int expectedParent);
// A hard link, or a copy where links cannot be made; the target keeps the executable bit.
bool linkOrCopy(const std::string& from, const std::string& to);

} // namespace kivo::sim
