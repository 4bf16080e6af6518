#pragma once
// ZoZurired: whole-file reading.
#include <cstddef>
#include <string>

namespace ZoZurired::ufile {

// Files larger than this are refused rather than read into memory.
constexpr std::size_t kMaxFileData = std::size_t(512) * 1024 * 1024;

// The whole file's bytes; false (and empty data) when it cannot be opened or read, is not a
// regular file, or is larger than kMaxFileData.
bool ReadFileData(const std::wstring& path, std::string& data);

} // namespace ZoZurired::ufile
