#pragma once
// System helpers shared by the checks and repairs: small text routines, file and folder
// operations and facts about the machine. None keeps state between calls; any thread may call.
#include <cstdarg>
#include <cstddef>
#include <map>
#include <string>

namespace kivo {

// ---- Text ----

// The part after the last "/" (backslashes count as "/"); empty when there is none.
std::string fileNameFromUrl(const std::string& urlOrPath);
std::wstring fileNameFromUrl(const std::wstring& urlOrPath);

// Reads "key:value\n" records (the pattern ([^:]+):([^\n]+)\n, searched from the start) into
// `map`. The record whose newline is the text's last character ends the parse and is not
// stored. False when no further record is found before that, or when a key is already in the
// map. Linear in the text's length, so a reply of any size is safe.
bool parseKeyValueLines(const std::wstring& text, std::map<std::wstring, std::wstring>& map);

} // namespace kivo
