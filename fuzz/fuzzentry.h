#pragma once
// Entry points that run one arbitrary input through a parser and check what came out. The
// libFuzzer targets (fuzz/) and the replay test of saved crash inputs call the same functions.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kivo::fuzz {

// False when the parser's output broke one of its invariants (a crash or a sanitizer report
// is the other way to fail).
bool xmlReader(const std::uint8_t* data, std::size_t size);
bool keyValueLines(const std::uint8_t* data, std::size_t size);
bool fileInfo(const std::uint8_t* data, std::size_t size);
bool extract(const std::uint8_t* data, std::size_t size);
// Reads the input as a list of entries (flags, name, size), writes them as a 7z archive and
// extracts that, so the entry handling gets the inputs rather than the archive's checksums.
bool extractEntries(const std::uint8_t* data, std::size_t size);

// How many inputs the extraction entries ran, and how many of those reached an entry.
struct ExtractReach
{
    std::size_t inputs = 0;
    std::size_t reachedEntries = 0;
};
ExtractReach& extractReach();

struct Target
{
    const char* name; // also the folder of its saved inputs
    bool (*run)(const std::uint8_t*, std::size_t);
};
const std::vector<Target>& targets();
// The target of that name, or null.
const Target* findTarget(const char* name);

} // namespace kivo::fuzz
