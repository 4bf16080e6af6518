#include "platform/base/text.h"

#include "zozurired/text.h"

#include <climits>

namespace kivo::text {

std::optional<std::uint64_t> parseDecimal(std::string_view text, std::uint64_t max)
{
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // value * 10 + digit > max, asked without overflowing.
        if (digit > max || value > (max - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::string_view leadingDigits(std::string_view text)
{
    std::size_t n = 0;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9')
        ++n;
    return text.substr(0, n);
}

// The maker's library decodes UTF-8 the way Windows counts it (one wide character per
// well-formed sequence, one per byte of a broken one), and encodes code points back to UTF-8.
std::size_t utf8Length(std::string_view text)
{
    if (text.size() > static_cast<std::size_t>(INT_MAX))
        return text.size(); // never met: every text counted here is bounded far below this
    return ZoZurired::text::toWideString(text.data(), static_cast<int>(text.size())).size();
}

std::string utf16ToUtf8(std::u16string_view text)
{
    std::wstring points; // UTF-32 here; an unpaired surrogate is turned into U+FFFD on the way out
    points.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            points.push_back(0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else {
            points.push_back(c);
        }
    }
    return ZoZurired::text::toNarrowString(points);
}

std::u16string utf8ToUtf16(std::string_view text)
{
    const std::wstring points = ZoZurired::text::toWideString(text.data(), static_cast<int>(text.size()));
    std::u16string out;
    out.reserve(points.size());
    for (const wchar_t c : points) {
        const auto point = static_cast<std::uint32_t>(c);
        if (point >= 0x10000) {
            out.push_back(static_cast<char16_t>(0xD800 + ((point - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((point - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(point));
        }
    }
    return out;
}

} // namespace kivo::text
