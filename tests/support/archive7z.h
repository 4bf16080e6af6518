#pragma once
// Writes 7z archives into memory: installer payloads for the simulated machine and test packages.
#include <string>
#include <vector>

namespace kivo {

struct ArchiveItem
{
    std::string name; // stored as given, "/" or "\" alike
    std::string data;
    bool isDir = false;
    bool isLink = false; // a symbolic link to `data`
};

// compression: "lzma1" (default), "lzma2", "deflate", "bzip2", "ppmd" or "copy". False for a name
// or link target the locale cannot encode.
bool write7zArchive(const std::vector<ArchiveItem>& items, std::string& out,
                    const std::string& compression = {});

} // namespace kivo
