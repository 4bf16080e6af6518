#pragma once
// Package extraction: a 7z archive held in memory is walked entry by entry and handed to an
// output; CDiskOutputer writes the entries to disk, mapping the placeholder folder each name
// starts with ("InstallDir", "AppData", "TEMP", "QXR") to a real folder.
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

// Reads an archive straight from the caller's bytes; never copies them.
class MemInStream
{
public:
    enum Origin { Begin, Current, End };

    MemInStream(const void* data, std::size_t size);
    // Exactly n bytes at the position, or null (position unchanged) when fewer are left.
    const unsigned char* read(std::size_t n);
    // Up to max bytes at the position (fewer at the end, zero there).
    const unsigned char* readSome(std::size_t max, std::size_t* got);
    // Fails, position unchanged, when the new position lies outside [0, size].
    bool seek(long long offset, Origin origin, std::size_t* newPosition = nullptr);
    std::size_t position() const { return m_pos; }
    std::size_t size() const { return m_size; }

private:
    const unsigned char* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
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

// Writes entries below a root folder. Entry names are UTF-8 with "/" or "\" separators.
class CDiskOutputer : public IOutputer
{
public:
    CDiskOutputer(std::string root, ExtractProgress progress = {}, ExtractCancel cancel = {});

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
    ExtractProgress m_progress;
    ExtractCancel m_cancel;
    int m_refused = 0;
};

// Extracts a 7z archive from memory below root. True when the whole archive was walked without
// error and no entry was refused.
bool extractPackage(const void* data, std::size_t size, const std::string& root,
                    ExtractProgress progress = {}, ExtractCancel cancel = {});
