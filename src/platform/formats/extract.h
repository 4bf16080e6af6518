#pragma once
// Package extraction: a 7z archive held in memory is walked entry by entry and handed to an
// output; CDiskOutputer writes the entries to disk, mapping the placeholder folder each name
// starts with ("InstallDir", "AppData", "TEMP", "QXR") to a real folder the caller names.
#include "platform/formats/memstream.h"

#include <cstddef>
#include <functional>
#include <string>

// Error codes of the walk (the values the 7z decoder uses).
enum ExtractError : int {
    kExtractOk = 0,
    kExtractErrorData = 1,
    kExtractErrorMemory = 2,
    kExtractErrorFail = 11,    // refused write, cancel, refused entries
    kExtractErrorArchive = 16, // unreadable or truncated archive
};

// Bounds on what one archive may make us hold in memory.
struct ExtractLimits
{
    std::size_t maxEntryBytes = std::size_t(1) << 30;
    std::size_t maxEntries = 1000000;
    std::size_t maxHeaderBytes = std::size_t(64) << 20; // a compressed archive header, unpacked
};

class IOutputer
{
public:
    // Whether an entry should be extracted.
    virtual bool accept(const std::string& name) = 0;
    // Stores one entry; false aborts the extraction.
    virtual bool write(const std::string& name, bool isDir, const unsigned char* data, std::size_t size) = 0;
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

// Walks the archive into `out`; returns one of ExtractError.
int extractArchive(const void* data, std::size_t size, IOutputer& out, const ExtractCancel& cancel = {},
                   const ExtractLimits& limits = {});

// The folders behind the "TEMP" and "QXR" placeholders; entries under an empty one are refused.
struct ExtractRoots
{
    std::string temp;
    std::string qxr;
};

// Writes entries below a root folder. Entry names are UTF-8 with "/" or "\" separators.
class CDiskOutputer : public IOutputer
{
public:
    CDiskOutputer(std::string root, ExtractRoots roots = {}, ExtractProgress progress = {},
                  ExtractCancel cancel = {});

    bool accept(const std::string&) override { return true; }
    bool write(const std::string& name, bool isDir, const unsigned char* data, std::size_t size) override;
    bool keepGoing() override { return true; }
    void progress(int index, int total) override;
    bool wantsTotal() const override { return static_cast<bool>(m_progress); }

    struct Target
    {
        enum Kind { Skip, Write, Refuse } kind = Skip;
        std::string path;
    };
    // Where an entry goes: skipped (placeholders, "AppData"), written to a path, or refused
    // (absolute, climbing out of its folder with "..", or naming the folder itself).
    Target resolve(const std::string& name) const;

    const std::string& root() const { return m_root; } // ends in "/" unless empty
    int refusedEntries() const { return m_refused; }
    const ExtractCancel& cancel() const { return m_cancel; }

    // Renames path to path + ".old", deleting an older one first.
    static void moveAside(const std::string& path);
    static constexpr int kMaxRetries = 5;

private:
    bool writeFile(const std::string& path, const unsigned char* data, std::size_t size);

    std::string m_root;
    ExtractRoots m_roots; // each ends in "/" unless empty
    ExtractProgress m_progress;
    ExtractCancel m_cancel;
    int m_refused = 0;
};

// Extracts a 7z archive from memory below root (and the placeholder roots). True when the whole
// archive was walked without error and no entry was refused.
bool extractPackage(const void* data, std::size_t size, const std::string& root, const ExtractRoots& roots,
                    ExtractProgress progress = {}, ExtractCancel cancel = {});
