/*
 * Converts between UTF-8 narrow text and UTF-32 wide text without a library. Decoding looks up
 * each lead byte with leadOf, whose second-byte range rules out overlong forms, surrogates and
 * values above U+10FFFF. A bad byte becomes one U+FFFD, and decoding restarts at the byte after
 * it. Encoding passes every wchar_t through appendUtf8, which writes U+FFFD for any value that is
 * not a scalar value.
 */
#include "zozurired/text.h"

#include <cstdint>
#include <cstring>

namespace ZoZurired::text {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Length of the sequence a lead byte starts, with the valid range of the second byte.
struct Lead
{
    int length;
    unsigned char lo, hi;
};

// Bytes 0x80 to 0xC1 and 0xF5 to 0xFF get length 0. These are continuation bytes and leads that
// could only start overlong or out-of-range sequences.
Lead leadOf(unsigned char c)
{
    if (c < 0x80)
        return {1, 0, 0};
    if (c >= 0xC2 && c <= 0xDF)
        return {2, 0x80, 0xBF};
    if (c == 0xE0)
        return {3, 0xA0, 0xBF}; // no overlong forms
    if (c == 0xED)
        return {3, 0x80, 0x9F}; // no surrogates
    if (c >= 0xE1 && c <= 0xEF)
        return {3, 0x80, 0xBF};
    if (c == 0xF0)
        return {4, 0x90, 0xBF};
    if (c >= 0xF1 && c <= 0xF3)
        return {4, 0x80, 0xBF};
    if (c == 0xF4)
        return {4, 0x80, 0x8F}; // nothing above U+10FFFF
    return {0, 0, 0};
}

void appendUtf8(std::string& out, std::uint32_t c)
{
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        c = kReplacement;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        // Two-byte form: U+00E9 gives C3 A9.
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

} // namespace

std::wstring toWideString(const char* text, int length, unsigned codePage)
{
    (void)codePage; // every code page is UTF-8 on this system
    std::wstring out;
    if (!text)
        return out;
    const std::size_t n = length < 0 ? std::strlen(text) : static_cast<std::size_t>(length);
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    out.reserve(n);
    std::size_t i = 0;
    while (i < n) {
        const Lead lead = leadOf(s[i]);
        if (lead.length == 1) {
            out.push_back(static_cast<wchar_t>(s[i++]));
            continue;
        }
        // A sequence cut off by the end of the input also fails this check, so the loop never
        // reads past n.
        bool ok = lead.length > 0 && i + static_cast<std::size_t>(lead.length) <= n;
        if (ok && (s[i + 1] < lead.lo || s[i + 1] > lead.hi))
            ok = false;
        for (int k = 2; ok && k < lead.length; ++k)
            ok = (s[i + k] & 0xC0) == 0x80;
        if (!ok) {
            out.push_back(static_cast<wchar_t>(kReplacement));
            ++i;
            continue;
        }
        // Keeps the lead byte's payload bits; for length 3 the mask is 0xFF >> 4 = 0x0F. For
        // example, E2 82 AC goes 0x2, then 0x82, then 0x20AC.
        std::uint32_t c = s[i] & (0xFF >> (lead.length + 1));
        for (int k = 1; k < lead.length; ++k)
            c = (c << 6) | (s[i + k] & 0x3F);
        out.push_back(static_cast<wchar_t>(c));
        i += static_cast<std::size_t>(lead.length);
    }
    return out;
}

std::wstring toWideString(const std::string& text, unsigned codePage)
{
    // Lengths above 0x7FFFFFFF are clamped, so only the first 0x7FFFFFFF bytes of longer text are
    // converted.
    return toWideString(text.data(), static_cast<int>(text.size() > 0x7FFFFFFF ? 0x7FFFFFFF : text.size()),
                        codePage);
}

std::string toNarrowString(const std::wstring& text)
{
    std::string out;
    // Reserves one byte per character, which is the exact size for ASCII; longer sequences make
    // the string grow.
    out.reserve(text.size());
    for (wchar_t wc : text)
        appendUtf8(out, static_cast<std::uint32_t>(wc));
    return out;
}

} // namespace ZoZurired::text
