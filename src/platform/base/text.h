#pragma once
// Text rules shared by every reader of numbers and names from outside: one decimal parser with
// one overflow rule, and one ASCII case-blind comparison (Windows compares names that way).
// Text is UTF-8 in std::string throughout; the conversions below serve the edges where it comes
// in as UTF-16 (version resources, window-message payloads, XML documents).
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kivo::text {

// The value of text made only of the digits '0'-'9' (at least one; no sign, no white space,
// leading zeros allowed). Empty when the text is anything else or its value exceeds `max`,
// however many digits it has.
std::optional<std::uint64_t> parseDecimal(std::string_view text,
                                          std::uint64_t max = std::numeric_limits<std::uint64_t>::max());

// The leading run of '0'-'9' (possibly empty).
std::string_view leadingDigits(std::string_view text);

// The number of characters, for bounds that Windows states in wide characters, counted as the
// maker's library converts text to wide characters (not as utf8ToUtf16 does): a well-formed
// UTF-8 sequence counts one, and each byte of a malformed one counts one.
std::size_t utf8Length(std::string_view text);

// UTF-16 to UTF-8, surrogate pairs joined; an unpaired surrogate becomes U+FFFD.
std::string utf16ToUtf8(std::u16string_view text);

// UTF-8 to UTF-16, characters beyond the basic plane as surrogate pairs. The one encoder for
// every UTF-16 the program writes or reads as a document; NUL is a character like any other.
// Bad input follows Unicode's "substitution of maximal subparts": each maximal subpart of an
// ill-formed sequence becomes one U+FFFD, and decoding goes on at the byte that broke it.
// - A byte that starts no sequence (80-BF alone, C0, C1, F5-FF) is one U+FFFD.
// - A lead byte with some, but too few, continuation bytes (cut by another byte or by the end of
//   the text) is one U+FFFD together with them: "E4 B8 41" is U+FFFD "A", "F0 9F 98" one U+FFFD.
// - Overlong forms (C0 xx, E0 80-9F, F0 80-8F), surrogates (ED A0-BF) and values above U+10FFFF
//   (F4 90-BF, F5-FF) break at their first or second byte, so every byte is one U+FFFD.
std::u16string utf8ToUtf16(std::string_view text);

// Appends one code point as UTF-16: one unit, or a surrogate pair beyond the basic plane. A value
// that is no Unicode scalar value (a surrogate, or above U+10FFFF) is appended as U+FFFD.
void appendUtf16(std::u16string& out, char32_t point);

template <typename Char> constexpr Char asciiLower(Char c)
{
    return (c >= Char('A') && c <= Char('Z')) ? static_cast<Char>(c - Char('A') + Char('a')) : c;
}

template <typename Char> constexpr Char asciiUpper(Char c)
{
    return (c >= Char('a') && c <= Char('z')) ? static_cast<Char>(c - Char('a') + Char('A')) : c;
}

// Equal when only the case of ASCII letters differs; other characters compare as they are.
template <typename Char>
constexpr bool equalsIgnoringAsciiCase(std::basic_string_view<Char> a, std::basic_string_view<Char> b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (asciiLower(a[i]) != asciiLower(b[i]))
            return false;
    return true;
}

inline bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    return equalsIgnoringAsciiCase<char>(a, b);
}

// False for empty text; true when every character is '0'-'9'.
bool isAllDigits(const std::string& text);

// The part after the last "/" (backslashes count as "/"); empty when there is none.
std::string fileNameFromUrl(const std::string& urlOrPath);

// Reads "key:value\n" records (the pattern ([^:]+):([^\n]+)\n, searched from the start) into
// `map`. The record whose newline is the text's last character ends the parse and is not
// stored. False when no further record is found before that, or when a key is already in the
// map. Linear in the text's length, so a reply of any size is safe.
bool parseKeyValueLines(std::string_view text, std::map<std::string, std::string>& map);

} // namespace kivo::text
