#pragma once
// ZoZurired: digests (and, beside them, the configuration codec).
#include <string>

namespace ZoZurired::encryption {

// MD5 of a file's bytes as lower-case hexadecimal; the file is read in chunks.
bool GetFileMD5A(const std::wstring& path, std::string& digest);
// MD5 of a memory buffer as lower-case hexadecimal wide text.
bool MD5CryptW(const void* data, unsigned int size, std::wstring& digest);

} // namespace ZoZurired::encryption
