#pragma once
// Writing the tool's own files where other users may have planted names first: a name is never
// written through (a link, a FIFO, another user's file), and every file made is the caller's alone
// (mode 0600).
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

namespace kivo::os {

// Puts `data` at `path` in a fresh file: written to a new temporary beside it (created
// exclusively, 0600) and renamed over the name, so whatever stood there (a link, a FIFO, an older
// file) is replaced, never written through or waited on. False, and no temporary left, when the
// file could not be made or written.
bool replaceWithNewFile(const std::string& path, const void* data, std::size_t size);

// A file written in pieces under a temporary name beside `path` (created exclusively, 0600), put
// at `path` by commit() in one rename, so the name shows either what stood there before or the
// whole new file, never a part; what stood there is replaced, never written through. Not
// committed, the temporary is removed (also by the destructor).
class NewFile
{
public:
    explicit NewFile(std::string path);
    ~NewFile();
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    bool ok() const; // the temporary was made
    bool write(const void* data, std::size_t size);
    bool commit(); // false: the name is unchanged and the temporary gone
    void discard();

    struct Impl; // the backend's: the open temporary

private:
    std::string m_path;
    std::string m_temp;
    std::unique_ptr<Impl> m_impl;
};

// Creates `path` for writing as a new file, 0600, replacing what stands at the name: a file, link
// or FIFO there is removed first (a link goes, its target stays) and the new file is created
// exclusively, so nothing is written through. Returns the descriptor, or -1 with errno set (also
// when a folder stands there, or the name is taken again before the new file could be made).
int createFileReplacing(const std::string& path);

// How openStream opens a file.
enum class StreamMode {
    CreateNew,       // a new file, created exclusively without following a link, 0600
    CreateReplacing, // the same, after removing what stood at the name (createFileReplacing)
    UpdateExisting,  // an existing regular file for reading and writing, never through a link
    ReadExisting,    // an existing regular file for reading, never through a link, never blocking
};

// A stdio stream for the libraries that take one. Null with errno set when the name is taken
// (CreateNew), cannot be freed (CreateReplacing), or is a link or no regular file (the others).
std::FILE* openStream(const std::string& path, StreamMode mode);

} // namespace kivo::os
