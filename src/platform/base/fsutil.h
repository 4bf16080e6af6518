#pragma once
// Small file helpers over std::filesystem, shared by the platform layer.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

namespace kivo::fsutil {

// Reads a whole regular file of at most maxBytes; false when it is missing, not a regular file,
// unreadable or larger.
bool readWholeFile(const std::string& path, std::string& out, std::size_t maxBytes);
// Writes to a temporary file beside the target and renames it over the target.
bool writeFileAtomically(const std::string& path, const std::string& data);
// Joins with exactly one "/" between the parts.
std::string join(const std::string& a, const std::string& b);
// Makes sure a folder path ends in "/".
std::string withSlash(std::string dir);
bool isDir(const std::string& path);
bool isFile(const std::string& path);
bool makeDirs(const std::string& path);

// Calls `visit` with each entry of the folder `dir`, in the file system's order. False when the
// folder cannot be read or its listing breaks off part-way (what was visited stays visited); the
// walk never throws and never enters a folder below.
bool forEachEntry(const std::filesystem::path& dir,
                  const std::function<void(const std::filesystem::directory_entry&)>& visit);

} // namespace kivo::fsutil
