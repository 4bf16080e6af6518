#pragma once
// Text rules shared by every reader of numbers and names from outside: one decimal parser with
// one overflow rule, and one ASCII case-blind comparison (Windows compares names that way).
// Text is UTF-8 in std::string throughout; the conversions below serve the edges where it comes
// in as UTF-16 (version resources, window-message payloads, XML documents).
#include <cstddef>
#include <cstdint>
#include <limits>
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

// The number of characters, for bounds that Windows states in wide characters: a well-formed
// UTF-8 sequence counts one, and each byte of a malformed one counts one (the byte a decoder
// replaces by U+FFFD).
std::size_t utf8Length(std::string_view text);

// UTF-16 to UTF-8, surrogate pairs joined; an unpaired surrogate becomes U+FFFD.
std::string utf16ToUtf8(std::u16string_view text);

// UTF-8 to UTF-16, characters beyond the basic plane as surrogate pairs; each byte of a malformed
// sequence becomes U+FFFD, as the reverse direction does. For texts under 2 GiB.
std::u16string utf8ToUtf16(std::string_view text);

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

} // namespace kivo::text
