#pragma once
// Small helpers of the simulator: its log files and the few process settings it needs.
#include <mutex>
#include <string>
#include <vector>

namespace kivo::sim {

// Appends time-stamped lines to files in the client's log folder (data folder + "log/"): each line
// goes to every file named (a process's shared log and its own).
class SimLog
{
public:
    explicit SimLog(const std::string& fileName);
    explicit SimLog(const std::vector<std::string>& fileNames);
    void line(const std::string& text);

private:
    std::vector<std::string> m_paths;
    std::mutex m_mutex;
};

// Asks to be killed when the parent ends; false when the parent is already gone.
bool setParentDeathSignal(int expectedParent);
// A worker that carries on for the process that started it (an installer's or launcher's second
// process): waits for that process to end and be collected by its parent (at most a minute), then
// `stayMs` more, so a caller that waits for the first and then looks for a namesake finds it
// however slowly the first ended (an instrumented build can take seconds to exit). `starter` is 0
// when unknown.
void outliveStarter(int starter, int stayMs);
// The process id after "--starter" in `args`, or 0.
int starterOf(const std::vector<std::string>& args);
// A hard link, or a copy where links cannot be made; the target keeps the executable bit.
bool linkOrCopy(const std::string& from, const std::string& to);

} // namespace kivo::sim
