#include "collect/redacttokens.h"

#include <cstdio>

namespace kivo::collect {

namespace {

unsigned char at(std::string_view text, std::size_t i)
{
    return static_cast<unsigned char>(text[i]);
}

int hexValue(unsigned char c)
{
    if (c <= '9')
        return c - '0';
    return (c | 0x20) - 'a' + 10;
}

// Four dotted decimal parts from text[i]: each 1-3 digits (not followed by a fourth) and at most
// 255. Says nothing about what follows; `end` is the byte after the last digit.
bool parseDotted(std::string_view text, std::size_t i, std::uint8_t* out, std::size_t& end)
{
    const std::size_t n = text.size();
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= n || text[i] != '.')
                return false;
            ++i;
        }
        std::size_t j = i;
        unsigned value = 0;
        while (j < n && j - i < 3 && isAsciiDigit(at(text, j)))
            value = value * 10 + (at(text, j++) - '0');
        if (j == i || (j < n && isAsciiDigit(at(text, j))) || value > 255)
            return false;
        out[part] = static_cast<std::uint8_t>(value);
        i = j;
    }
    end = i;
    return true;
}

AddressMatch matchIPv4(std::string_view text, std::size_t pos)
{
    // "v1.3.7.0.5" read from its "3": the dotted run began before, inside a word or number.
    if (pos >= 2 && text[pos - 1] == '.' && isAsciiAlnum(at(text, pos - 2)))
        return {};
    AddressMatch m;
    std::size_t end = 0;
    if (!parseDotted(text, pos, m.bytes.data(), end))
        return {};
    if (end < text.size()) {
        const unsigned char next = at(text, end);
        if (isAsciiAlnum(next) || (next == '.' && end + 1 < text.size() && isAsciiDigit(at(text, end + 1))))
            return {};
    }
    m.kind = AddressKind::IPv4;
    m.length = end - pos;
    return m;
}

// Two hex digits at text[i] that stand alone (no letter or digit after them): one more pair of a
// longer colon or dash run.
bool hexPairAt(std::string_view text, std::size_t i)
{
    return i + 1 < text.size() && isAsciiHex(at(text, i)) && isAsciiHex(at(text, i + 1)) &&
           (i + 2 >= text.size() || !isAsciiAlnum(at(text, i + 2)));
}

AddressMatch matchMac(std::string_view text, std::size_t pos)
{
    if (pos + 17 > text.size())
        return {};
    const char sep = text[pos + 2];
    if (sep != ':' && sep != '-')
        return {};
    AddressMatch m;
    for (std::size_t k = 0; k < 6; ++k) {
        const std::size_t i = pos + 3 * k;
        if (!isAsciiHex(at(text, i)) || !isAsciiHex(at(text, i + 1)) || (k < 5 && text[i + 2] != sep))
            return {};
        m.bytes[k] = static_cast<std::uint8_t>(hexValue(at(text, i)) * 16 + hexValue(at(text, i + 1)));
    }
    // A pair before or after makes it a longer run, not a MAC ("mac:aa:..." still is one: "ac"
    // belongs to a word).
    if (pos >= 3 && text[pos - 1] == sep && isAsciiHex(at(text, pos - 2)) && isAsciiHex(at(text, pos - 3)) &&
        (pos == 3 || !isAsciiAlnum(at(text, pos - 4))))
        return {};
    const std::size_t end = pos + 17;
    if (end < text.size() && (isAsciiAlnum(at(text, end)) || (text[end] == sep && hexPairAt(text, end + 1))))
        return {};
    m.kind = AddressKind::Mac;
    m.length = 17;
    return m;
}

// A group of a longer IPv6 run ends just before text[pos]: "...:" preceded by "::" or by 1-4 hex
// digits that are a token of their own.
bool continuesIPv6(std::string_view text, std::size_t pos)
{
    if (pos < 1 || text[pos - 1] != ':')
        return false;
    if (pos >= 2 && text[pos - 2] == ':')
        return true;
    std::size_t k = 0;
    bool allHex = true;
    while (k < 5 && pos >= k + 2 && isAsciiAlnum(at(text, pos - 2 - k))) {
        allHex = allHex && isAsciiHex(at(text, pos - 2 - k));
        ++k;
    }
    return k >= 1 && k <= 4 && allHex;
}

AddressMatch matchIPv6(std::string_view text, std::size_t pos)
{
    if (continuesIPv6(text, pos))
        return {};
    const std::size_t n = text.size();
    std::uint16_t groups[8] = {};
    int count = 0;
    int gap = -1; // index of the group the "::" stands before
    bool digit = false;
    std::size_t i = pos;
    if (text[i] == ':') {
        if (i + 1 >= n || text[i + 1] != ':')
            return {};
        gap = 0;
        i += 2;
    }
    for (;;) {
        std::size_t j = i;
        while (j < n && j - i < 5 && isAsciiHex(at(text, j)))
            ++j;
        const std::size_t len = j - i;
        if (len == 0)
            break; // only right after "::": a single ':' is taken only before a hex digit
        if (len > 4)
            return {};
        // Digits followed by ".<digit>" begin a dotted IPv4 tail; a group before a full stop
        // ends a sentence.
        if (j + 1 < n && text[j] == '.' && isAsciiDigit(at(text, j + 1))) {
            std::uint8_t quad[4];
            std::size_t end = 0;
            if (count > 6 || !parseDotted(text, i, quad, end))
                return {};
            groups[count++] = static_cast<std::uint16_t>(quad[0] << 8 | quad[1]);
            groups[count++] = static_cast<std::uint16_t>(quad[2] << 8 | quad[3]);
            digit = true;
            i = end;
            break;
        }
        if (count == 8)
            return {};
        unsigned value = 0;
        for (std::size_t k = i; k < j; ++k) {
            value = value * 16 + static_cast<unsigned>(hexValue(at(text, k)));
            digit = digit || isAsciiDigit(at(text, k));
        }
        groups[count++] = static_cast<std::uint16_t>(value);
        i = j;
        if (i + 1 < n && text[i] == ':') {
            if (text[i + 1] == ':') {
                if (gap >= 0)
                    return {};
                gap = count;
                i += 2;
                continue;
            }
            if (isAsciiHex(at(text, i + 1))) {
                ++i;
                continue;
            }
        }
        break;
    }
    if (i < n) {
        const unsigned char next = at(text, i);
        if (isAsciiAlnum(next) || (next == '.' && i + 1 < n && isAsciiDigit(at(text, i + 1))) ||
            (next == ':' && i + 1 < n && text[i + 1] == ':'))
            return {};
    }
    if (count < 2 || !digit || (gap < 0 ? count != 8 : count > 7))
        return {};
    AddressMatch m;
    m.kind = AddressKind::IPv6;
    m.length = i - pos;
    const int head = gap < 0 ? count : gap;
    for (int g = 0; g < count; ++g) {
        const int slot = g < head ? g : 8 - (count - g);
        m.bytes[2 * slot] = static_cast<std::uint8_t>(groups[g] >> 8);
        m.bytes[2 * slot + 1] = static_cast<std::uint8_t>(groups[g]);
    }
    return m;
}

} // namespace

AddressMatch matchAddress(std::string_view text, std::size_t pos)
{
    if (pos >= text.size() || (pos > 0 && isAsciiAlnum(at(text, pos - 1))))
        return {};
    const unsigned char c = at(text, pos);
    if (c == ':')
        return matchIPv6(text, pos);
    // Most tokens that begin with a hex digit are numbers and words: what follows the first run of
    // hex digits tells which address, if any, can be there. IPv4 needs 1-3 digits and '.', a MAC
    // two digits and ':' or '-', IPv6 1-4 digits and ':'.
    std::size_t j = pos;
    bool decimal = true;
    while (j < text.size() && j - pos < 5 && isAsciiHex(at(text, j))) {
        decimal = decimal && isAsciiDigit(at(text, j));
        ++j;
    }
    const std::size_t run = j - pos;
    if (run == 0 || run > 4 || j >= text.size())
        return {};
    switch (text[j]) {
    case '.':
        return decimal && run <= 3 ? matchIPv4(text, pos) : AddressMatch{};
    case '-':
        return run == 2 ? matchMac(text, pos) : AddressMatch{};
    case ':':
        if (run == 2)
            if (AddressMatch m = matchMac(text, pos); m.kind != AddressKind::None)
                return m;
        return matchIPv6(text, pos);
    default:
        return {};
    }
}

bool keepAddress(const AddressMatch& address)
{
    const auto& b = address.bytes;
    switch (address.kind) {
    case AddressKind::IPv4:
        return b[0] == 0 || b[0] == 127 || b[0] >= 240 || (b[0] == 192 && b[1] == 0 && b[2] == 2) ||
               (b[0] == 198 && b[1] == 51 && b[2] == 100) || (b[0] == 203 && b[1] == 0 && b[2] == 113) ||
               (b[0] == 198 && (b[1] == 18 || b[1] == 19));
    case AddressKind::IPv6: {
        bool zeroHead = true; // the first 15 bytes
        for (int k = 0; k < 15; ++k)
            zeroHead = zeroHead && b[k] == 0;
        const bool documentation = b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0d && b[3] == 0xb8;
        return (zeroHead && b[15] <= 1) || documentation;
    }
    case AddressKind::Mac: {
        bool zero = true, ones = true;
        for (int k = 0; k < 6; ++k) {
            zero = zero && b[k] == 0;
            ones = ones && b[k] == 0xff;
        }
        return zero || ones || (b[0] == 0x02 && b[1] == 0 && b[2] == 0);
    }
    case AddressKind::None:
        break;
    }
    return false;
}

std::string formatAddress(AddressKind kind, const std::array<std::uint8_t, 16>& b)
{
    char buf[64];
    switch (kind) {
    case AddressKind::IPv4:
        std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
        return buf;
    case AddressKind::Mac:
        std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
        return buf;
    case AddressKind::IPv6: {
        unsigned groups[8];
        for (int g = 0; g < 8; ++g)
            groups[g] = static_cast<unsigned>(b[2 * g] << 8 | b[2 * g + 1]);
        // The longest run of two or more zero groups (the first of equal ones) becomes "::".
        int bestStart = -1, bestLen = 1;
        for (int g = 0; g < 8;) {
            int e = g;
            while (e < 8 && groups[e] == 0)
                ++e;
            if (e - g > bestLen) {
                bestStart = g;
                bestLen = e - g;
            }
            g = e == g ? g + 1 : e;
        }
        std::string out;
        for (int g = 0; g < 8; ++g) {
            if (g == bestStart) {
                out += "::";
                g += bestLen - 1;
                continue;
            }
            if (!out.empty() && out.back() != ':')
                out += ':';
            std::snprintf(buf, sizeof buf, "%x", groups[g]);
            out += buf;
        }
        return out;
    }
    case AddressKind::None:
        break;
    }
    return {};
}

std::string placeholderAddress(AddressKind kind, std::uint64_t n)
{
    std::array<std::uint8_t, 16> b{};
    switch (kind) {
    case AddressKind::IPv4: {
        static constexpr std::uint8_t kRanges[3][3] = {{192, 0, 2}, {198, 51, 100}, {203, 0, 113}};
        if (n >= 1 && n <= 3 * 254) {
            const auto* r = kRanges[(n - 1) / 254];
            b = {r[0], r[1], r[2], static_cast<std::uint8_t>((n - 1) % 254 + 1)};
            return formatAddress(kind, b);
        }
        const std::uint64_t m = n - 3 * 254; // 198.18.0.1 up to 198.19.255.254
        if (n > 3 * 254 && m <= (1u << 17) - 2) {
            const std::uint32_t v = (198u << 24 | 18u << 16) + static_cast<std::uint32_t>(m);
            b = {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                 static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
            return formatAddress(kind, b);
        }
        return "ipv4-" + std::to_string(n);
    }
    case AddressKind::IPv6:
        b[0] = 0x20;
        b[1] = 0x01;
        b[2] = 0x0d;
        b[3] = 0xb8;
        for (int k = 0; k < 8; ++k)
            b[15 - k] = static_cast<std::uint8_t>(n >> (8 * k));
        return formatAddress(kind, b);
    case AddressKind::Mac:
        if (n > 0xffffff)
            return "mac-" + std::to_string(n);
        b = {0x02,
             0,
             0,
             static_cast<std::uint8_t>(n >> 16),
             static_cast<std::uint8_t>(n >> 8),
             static_cast<std::uint8_t>(n)};
        return formatAddress(kind, b);
    case AddressKind::None:
        break;
    }
    return {};
}

} // namespace kivo::collect
