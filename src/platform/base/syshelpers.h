#pragma once
// System helpers shared by the checks and repairs: small text routines, file and folder
// operations and facts about the machine. None keeps state between calls; any thread may call.
#include <map>
#include <string>
#include <string_view>

namespace kivo {

// ---- Text ----

// The part after the last "/" (backslashes count as "/"); empty when there is none.
std::string fileNameFromUrl(const std::string& urlOrPath);

// Reads "key:value\n" records (the pattern ([^:]+):([^\n]+)\n, searched from the start) into
// `map`. The record whose newline is the text's last character ends the parse and is not
// stored. False when no further record is found before that, or when a key is already in the
// map. Linear in the text's length, so a reply of any size is safe.
bool parseKeyValueLines(std::string_view text, std::map<std::string, std::string>& map);

// The C library's message for the calling thread's errno (or for a given code).
std::string lastErrorText();
std::string errorText(int code);

// False for empty text; true when every character is '0'-'9'.
bool isAllDigits(const std::string& text);

} // namespace kivo
