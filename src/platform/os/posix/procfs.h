#pragma once
// Small readers of /proc shared by the process and window-station facilities.
#include <cstddef>
#include <string>

namespace kivo::procfs {

struct Stat
{
    char state = '?';
    int parentPid = 0;
    unsigned long long userTicks = 0;
    unsigned long long kernelTicks = 0;
    unsigned long long startTime = 0; // clock ticks after boot
};

// Parses /proc/<pid>/stat; false when the process is gone or the record is malformed.
bool readStat(int pid, Stat& out);
// Parses the text of a stat record (exposed for tests).
bool parseStat(const std::string& text, Stat& out);
// True when the process exists, has not ended (no zombie) and, when startTime is non-zero, is the
// same process that had that start time.
bool isLive(int pid, unsigned long long startTime);
long ticksPerSecond();
// The real user id from /proc/<pid>/status; false when the process is gone.
bool readRealUid(int pid, unsigned& uid);
// Parses the text of a status record (exposed for tests).
bool parseRealUid(const std::string& status, unsigned& uid);

} // namespace kivo::procfs

namespace kivo::procfs {
// Reads at most maxBytes of a /proc file (they report size 0, so this reads until the end).
bool readProcFile(const std::string& path, std::string& out, std::size_t maxBytes);
} // namespace kivo::procfs
