#include "platform/machine/registry.h"

#include "platform/base/fsutil.h"
#include "platform/machine/machine.h"
#include "platform/os/durablefile.h"
#include "platform/os/filelock.h"

#include <filesystem>
#include <memory>
#include <mutex>

namespace kivo::registry {

namespace {

bool hasLineBreak(const std::string& s)
{
    return s.find_first_of("\r\n") != std::string::npos;
}

std::string lockPathOf(const std::string& path)
{
    return path + ".lock";
}

// The last file parsed, used again while the file and the writers' change count stay the same.
// Every writer of ours advances the count under the lock before its file takes the place, so a
// change of ours is never missed even when the new file's stamp happens to equal an old one's
// (a freed inode number used again within one tick of the clock).
struct Cache
{
    std::mutex mutex;
    std::string path;
    std::uint64_t generation = 0;
    os::FileStamp stamp;
    std::shared_ptr<const RegFile> file;
};

Cache& cache()
{
    static Cache c;
    return c;
}

enum class Load { Read, Missing, Failed };

// The registry file as it is now; `file` is set when Read.
Load load(const std::string& path, std::shared_ptr<const RegFile>& file)
{
    Cache& c = cache();
    std::lock_guard<std::mutex> guard(c.mutex);
    // The count is taken before the file: a write that lands between the two is seen next time.
    const std::uint64_t generation = os::lockGeneration(lockPathOf(path));
    if (c.file && c.path == path && c.generation == generation) {
        const std::optional<os::FileStamp> now = os::fileStamp(path);
        if (now && *now == c.stamp) {
            file = c.file;
            return Load::Read;
        }
    }
    c.file.reset();
    std::string text;
    os::FileStamp stamp;
    switch (os::readFileStamped(path, RegFile::kMaxBytes, text, stamp)) {
    case os::ReadResult::Missing:
        return Load::Missing;
    case os::ReadResult::Failed:
        return Load::Failed;
    case os::ReadResult::Read:
        break;
    }
    auto parsed = std::make_shared<RegFile>();
    if (!parsed->parse(std::move(text)))
        return Load::Failed;
    c.path = path;
    c.generation = generation;
    c.stamp = stamp;
    c.file = parsed;
    file = std::move(parsed);
    return Load::Read;
}

} // namespace

Lookup lookup(const std::string& key, const std::string& name)
{
    const std::string path = Machine::instance().registryFile();
    std::shared_ptr<const RegFile> file;
    if (path.empty() || load(path, file) != Load::Read)
        return Lookup{Status::Unreadable, {}};
    RegFile::Lookup found = file->lookup(key, name);
    switch (found.status) {
    case RegFile::Status::Found:
        return Lookup{Status::Found, std::move(found.data)};
    case RegFile::Status::NoKey:
        return Lookup{Status::NoKey, {}};
    case RegFile::Status::NoValue:
        break;
    }
    return Lookup{Status::NoValue, {}};
}

std::optional<std::string> readString(const std::string& key, const std::string& name)
{
    Lookup found = lookup(key, name);
    if (found.status != Status::Found)
        return std::nullopt;
    return std::move(found.data);
}

WriteResult write(const std::string& key, const std::string& name, const std::string& data)
{
    // The format has no way to carry a line break: the rest would be read as lines of their own.
    if (hasLineBreak(key) || hasLineBreak(name) || hasLineBreak(data))
        return WriteResult::BadText;
    const std::string path = Machine::instance().registryFile();
    if (path.empty())
        return WriteResult::NoPlace;
    // Read, change and replace under one lock, so two writers never lose each other's value.
    // Under it no writer of ours is busy, so the temporaries of killed writers are swept on the
    // way (os::writeFileDurably).
    fsutil::makeDirs(std::filesystem::path(path).parent_path().string());
    os::ScopedFileLock lock(lockPathOf(path));
    if (!lock.locked())
        return WriteResult::NoPlace;
    std::shared_ptr<const RegFile> current;
    RegFile reg;
    switch (load(path, current)) {
    case Load::Read:
        reg = *current;
        break;
    case Load::Missing:
        break; // a missing file starts empty
    case Load::Failed:
        return WriteResult::Unreadable;
    }
    current.reset();
    reg.setValue(key, name, data);
    if (!reg.withinBounds())
        return WriteResult::TooLarge;
    // Counted before the new file takes the place: a reader in between parses once more, never
    // keeps the old text under the new count.
    lock.advanceGeneration();
    return os::writeFileDurably(path, reg.serialize(), os::PlaceMode::Replace) == os::PlaceResult::Written
               ? WriteResult::Written
               : WriteResult::Failed;
}

const char* describe(WriteResult result)
{
    switch (result) {
    case WriteResult::Written:
        return "written";
    case WriteResult::BadText:
        return "a line break in the key, name or data";
    case WriteResult::NoPlace:
        return "no registry file or lock on this machine";
    case WriteResult::Unreadable:
        return "the registry file cannot be read; it is left as it is";
    case WriteResult::TooLarge:
        return "the registry file would grow past what can be read; it is left as it is";
    case WriteResult::Failed:
        return "the new registry file could not be written";
    }
    return "unknown";
}

bool writeString(const std::string& key, const std::string& name, const std::string& data)
{
    return write(key, name, data) == WriteResult::Written;
}

} // namespace kivo::registry
