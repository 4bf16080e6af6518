#pragma once
// ZoZurired: narrow/wide text conversion.
//
// Narrow text on this system is UTF-8 (the locale's 8-bit encoding); wide text is UTF-32 in
// std::wstring. Invalid UTF-8 sequences become U+FFFD one byte at a time, so no input is lost
// silently and none can run past its length.
#include <string>

namespace ZoZurired::text {

// Code page 0 means the locale's 8-bit encoding (UTF-8 here); 65001 is UTF-8 by name. Every
// other code page is read as UTF-8 too: this system keeps no other 8-bit text.
// A negative length reads up to the first NUL; a null text gives empty text.
std::wstring toWideString(const char* text, int length, unsigned codePage = 0);
std::wstring toWideString(const std::string& text, unsigned codePage = 0);

// Wide text to UTF-8; code points that are not Unicode scalar values become U+FFFD.
std::string toNarrowString(const std::wstring& text);

} // namespace ZoZurired::text
