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

// The C library's message for the calling thread's errno (or for a given code).
std::string lastErrorText();
std::string errorText(int code);

// False for empty text; true when every character is '0'-'9'.
bool isAllDigits(const std::string& text);
bool isAllDigits(const std::wstring& text);

// The fixed buffers of the original: most texts, and the browser registration's longer ones.
inline constexpr std::size_t kFormatBufferChars = 261;
inline constexpr std::size_t kLongFormatBufferChars = 521;

// printf-style formatting into a buffer of `count` characters. Returns the characters written,
// or -1 when the text did not fit (the buffer then holds as much as fits, NUL-terminated) or
// the buffer is unusable.
int formatToBuffer(wchar_t* buffer, std::size_t count, const wchar_t* format, ...);
int vformatToBuffer(wchar_t* buffer, std::size_t count, const wchar_t* format, va_list args);

} // namespace kivo
