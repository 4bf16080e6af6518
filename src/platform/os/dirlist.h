#pragma once
// One folder's entries with their types and sizes in one pass, for walks that must be fast over
// large trees (a stat per regular file, no per-entry path building).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kivo::os {

struct DirEntry
{
    std::string name;
    bool isDir = false;     // a folder, the link followed
    bool isFile = false;    // a regular file, the link followed
    bool isSymlink = false; // the entry itself is a symbolic link
    std::int64_t size = 0;  // of a regular file
};

struct DirListing
{
    bool opened = false;      // false: missing or unreadable
    bool truncated = false;   // more than maxEntries entries
    std::uint64_t device = 0; // the folder's identity, to notice a folder entered twice
    std::uint64_t inode = 0;
    std::vector<DirEntry> entries; // without "." and "..", in the file system's order
};

// Lists a folder; a broken link or a special file is neither a folder nor a file.
DirListing listFolder(const std::string& path, std::size_t maxEntries);

} // namespace kivo::os
