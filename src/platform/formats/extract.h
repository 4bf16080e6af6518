#pragma once
// Package extraction: a 7z archive held in memory is walked entry by entry and handed to an
// output in bounded chunks, under bounds on the total output; PackagePaths maps the placeholder
// folder each name starts with ("InstallDir", "AppData", "TEMP", "QXR") to a real folder the
// caller names. Nothing here touches the disk: CDiskOutputer (platform/machine/diskoutputer.h)
// does.
#include "platform/formats/memstream.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace kivo {

// Error codes of the walk (the values the 7z decoder uses).
enum class ExtractError : int {
    Ok = 0,
    Data = 1,
    Memory = 2,
    TooLarge = 7, // the output would pass one of ExtractLimits' bounds
    Fail = 11,    // refused write, cancel, refused entries
    Archive = 16, // unreadable or truncated archive
};

// A short English description of an error code, for the diagnostic log.
const char* extractErrorText(ExtractError error);

// Bounds on what one archive may make us hold and write. The output of a package may not pass
// maxTotalBytes, nor maxExpansion times the archive's own size (a package of a few KiB could
// otherwise unpack to gigabytes); up to expansionFloor bytes are always allowed.
struct ExtractLimits
{
    std::uint64_t maxEntryBytes = std::uint64_t(1) << 30;
    std::uint64_t maxTotalBytes = std::uint64_t(2) << 30;
    std::uint64_t maxExpansion = 100;
    std::uint64_t expansionFloor = std::uint64_t(16) << 20;
    std::size_t maxEntries = 1000000;
    std::size_t maxHeaderBytes = std::size_t(64) << 20; // a compressed archive header, unpacked

    // The most output an archive of `archiveSize` bytes may make.
    std::uint64_t allowedOutput(std::size_t archiveSize) const;
};

// The bytes of one entry, handed out in chunks of at most kExtractChunk bytes as they are
// decoded; an entry is never held whole in memory.
constexpr std::size_t kExtractChunk = 64 * 1024;
class EntryData
{
public:
    // The next chunk: its size (> 0) with *chunk pointing at it, 0 at the entry's end, -1 when the
    // entry cannot be read or would pass a bound (the walk then ends with that error).
    virtual long next(const unsigned char** chunk) = 0;

protected:
    ~EntryData() = default;
};

class IOutputer
{
public:
    // Whether an entry should be extracted.
    virtual bool accept(const std::string& name) = 0;
    // Stores one entry, reading its bytes from `data` (a folder has none); false aborts the
    // extraction.
    virtual bool write(const std::string& name, bool isDir, EntryData& data) = 0;
    // Checked before each entry; false ends the walk.
    virtual bool keepGoing() = 0;
    // Called after each stored entry; total is -1 when the output asked for no total.
    virtual void progress(int index, int total) = 0;
    // Whether progress needs the number of entries. Counting them walks the archive once before
    // the extraction, which decodes its solid blocks twice; an output without a progress display
    // answers false and the archive is decoded once.
    virtual bool wantsTotal() const { return true; }

protected:
    ~IOutputer() = default;
};

using ExtractProgress = std::function<void(int index, int total)>;
using ExtractCancel = std::function<bool()>; // true = stop

// Walks the archive into `out`.
ExtractError extractArchive(const void* data, std::size_t size, IOutputer& out,
                            const ExtractCancel& cancel = {}, const ExtractLimits& limits = {});

// The folders behind the "TEMP" and "QXR" placeholders; entries under an empty one are refused.
struct ExtractRoots
{
    std::string temp;
    std::string qxr;
};

// Where an entry goes, by the placeholder folder its name starts with: skipped (placeholders,
// "AppData"), written to a path below one of the three folders, or refused (absolute, climbing out
// of its folder with "..", naming the folder itself, or under a placeholder without a folder).
// The disk writer (platform/machine/diskoutputer.h) puts the entries there.
class PackagePaths
{
public:
    // Folders are normalised to "/" with one trailing "/" (an empty one stays empty).
    PackagePaths(std::string root, ExtractRoots roots);

    enum class Base { Root, Temp, Qxr };
    struct Target
    {
        enum class Kind { Skip, Write, Refuse } kind = Kind::Skip;
        Base base = Base::Root;
        std::string rel;  // below the base folder, "/" separated, no empty, "." or ".." part
        std::string path; // base folder + rel
    };
    Target resolve(const std::string& name) const;

    const std::string& root() const { return m_root; } // ends in "/" unless empty
    const std::string& folder(Base base) const;

private:
    std::string m_root;
    ExtractRoots m_roots; // each ends in "/" unless empty
};

} // namespace kivo
