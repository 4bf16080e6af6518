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

void appendUtf16(std::u16string& out, char32_t point)
{
    if (point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
        point = 0xFFFD;
    if (point < 0x10000) {
        out.push_back(static_cast<char16_t>(point));
        return;
    }
    point -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (point >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (point & 0x3FF)));
}

namespace {

// A lead byte's sequence length and the range its second byte must fall in; the narrower ranges
// are what rules out overlong forms, surrogates and values above U+10FFFF. Length 0: no lead.
struct Lead
{
    int length;
    unsigned char low, high;
};

constexpr Lead leadOf(unsigned char c)
{
    if (c < 0x80)
        return {1, 0, 0};
    if (c >= 0xC2 && c <= 0xDF)
        return {2, 0x80, 0xBF};
    if (c == 0xE0)
        return {3, 0xA0, 0xBF};
    if (c == 0xED)
        return {3, 0x80, 0x9F};
    if (c >= 0xE1 && c <= 0xEF)
        return {3, 0x80, 0xBF};
    if (c == 0xF0)
        return {4, 0x90, 0xBF};
    if (c >= 0xF1 && c <= 0xF3)
        return {4, 0x80, 0xBF};
    if (c == 0xF4)
        return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

} // namespace

std::u16string utf8ToUtf16(std::string_view text)
{
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::u16string out;
    out.reserve(n);
    std::size_t i = 0;
    while (i < n) {
        const Lead lead = leadOf(s[i]);
        if (lead.length == 1) {
            out.push_back(static_cast<char16_t>(s[i++]));
            continue;
        }
        if (lead.length == 0) {
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        // The valid prefix: the lead and each following byte that may come next there.
        const auto length = static_cast<std::size_t>(lead.length);
        std::size_t taken = 1;
        if (i + 1 < n && s[i + 1] >= lead.low && s[i + 1] <= lead.high) {
            taken = 2;
            while (taken < length && i + taken < n && (s[i + taken] & 0xC0) == 0x80)
                ++taken;
        }
        if (taken < length) {
            out.push_back(u'\uFFFD');
            i += taken;
            continue;
        }
        char32_t point = s[i] & (0x7F >> lead.length);
        for (std::size_t k = 1; k < taken; ++k)
            point = (point << 6) | (s[i + k] & 0x3F);
        appendUtf16(out, point);
        i += taken;
    }
    return out;
}

bool isAllDigits(const std::string& text)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

std::string fileNameFromUrl(const std::string& urlOrPath)
{
    const std::size_t pos = urlOrPath.find_last_of("/\\");
    if (pos == std::string::npos)
        return {};
    return urlOrPath.substr(pos + 1);
}

bool parseKeyValueLines(std::string_view text, std::map<std::string, std::string>& map)
{
    // A hand-written equivalent of a leftmost search for ([^:]+):([^\n]+)\n. For a start before
    // the next ':' the key runs to that ':' and the value to the next '\n', whatever the start,
    // so a failed attempt lets the search jump past that ':'. No backtracking, no recursion.
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t colon = text.find(':', pos);
        if (colon == std::string_view::npos)
            return false;
        if (colon == pos) { // empty key
            pos = colon + 1;
            continue;
        }
        const std::size_t newline = text.find('\n', colon + 1);
        if (newline == std::string_view::npos)
            return false;
        if (newline == colon + 1) { // empty value; a key may start on the newline itself
            pos = colon + 1;
            continue;
        }
        if (newline + 1 == text.size())
            return true; // the final record ends the parse unstored
        std::string key(text.substr(pos, colon - pos));
        if (map.count(key))
            return false;
        map.emplace(std::move(key), std::string(text.substr(colon + 1, newline - colon - 1)));
        pos = newline + 1;
    }
    return false;
}

} // namespace kivo::text
