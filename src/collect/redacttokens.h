#pragma once
// The network addresses redaction looks for (IPv4, IPv6, MAC), recognised by hand-written token
// checks rather than regular expressions: they run over hundreds of megabytes of logs, once per
// byte that can begin an address.
//
// Each check looks at `text` around `pos` only: a few bytes before it (to tell the start of a
// token from the middle of a longer one) and at most kAddressLookahead bytes from it. A caller
// that feeds text in pieces keeps that much before and after the position it checks.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kivo::collect {

inline constexpr std::size_t kAddressLookbehind = 8;
inline constexpr std::size_t kAddressLookahead = 96;

enum class AddressKind { None, IPv4, IPv6, Mac };

struct AddressMatch
{
    AddressKind kind = AddressKind::None;
    std::size_t length = 0;               // bytes of text the address takes
    std::array<std::uint8_t, 16> bytes{}; // the address: 4 (IPv4), 16 (IPv6) or 6 (MAC) bytes used
};

// Character classes of ASCII bytes; any byte from 0x80 up is none of them. Inline: they are asked
// for about every byte of the text.
namespace detail {
enum : std::uint8_t { kDigit = 1, kHex = 2, kAlpha = 4, kSeparator = 8 };
constexpr std::array<std::uint8_t, 256> makeAsciiClasses()
{
    std::array<std::uint8_t, 256> t{};
    for (int c = '0'; c <= '9'; ++c)
        t[c] = kDigit | kHex;
    for (int c = 'a'; c <= 'z'; ++c)
        t[c] = kAlpha | (c <= 'f' ? kHex : 0);
    for (int c = 'A'; c <= 'Z'; ++c)
        t[c] = kAlpha | (c <= 'F' ? kHex : 0);
    t['.'] = t[':'] = t['-'] = kSeparator;
    return t;
}
inline constexpr std::array<std::uint8_t, 256> kAsciiClasses = makeAsciiClasses();
} // namespace detail

constexpr bool isAsciiDigit(unsigned char c)
{
    return detail::kAsciiClasses[c] & detail::kDigit;
}
constexpr bool isAsciiHex(unsigned char c)
{
    return detail::kAsciiClasses[c] & detail::kHex;
}
constexpr bool isAsciiAlnum(unsigned char c)
{
    return detail::kAsciiClasses[c] & (detail::kDigit | detail::kAlpha);
}

// The address that begins at text[pos], or kind None. An address is a whole token: not preceded
// or followed by a letter or digit, and not the start, middle or end of a longer run of the same
// shape (a dotted number of five parts, seven colon-separated hex pairs, nine IPv6 groups).
//   IPv4: four dotted decimal parts of 1-3 digits, each at most 255 ("2.3.1.4567" is not one,
//         "1.3.7.0" is: a four-part version of small numbers cannot be told from an address).
//   IPv6: colon-separated hex groups with at most one "::" and an optional dotted IPv4 tail, at
//         least two groups and at least one decimal digit, so words such as "Bad::Add" and
//         "dead:beef" are not taken for addresses. A zone ("%eth0") is not part of the match.
//   MAC:  six hex pairs separated all by ':' or all by '-'.
AddressMatch matchAddress(std::string_view text, std::size_t pos);

// A quick look for the callers that ask at every token: false when no address can begin at
// text[pos], because an address has '.', ':' or '-' within its first five bytes.
inline bool mayBeginAddress(std::string_view text, std::size_t pos)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    if (p[pos] == ':' || pos + 4 >= text.size())
        return true;
    const auto& t = detail::kAsciiClasses;
    return ((t[p[pos + 1]] | t[p[pos + 2]] | t[p[pos + 3]] | t[p[pos + 4]]) & detail::kSeparator) != 0;
}

// Addresses that say nothing about the machine or the user and stay as they are: loopback,
// "this network" (0.0.0.0/8), the reserved 240.0.0.0/4 (netmasks and broadcast), the unspecified
// IPv6 address, all-zero and broadcast MACs, and the ranges the placeholders are taken from.
bool keepAddress(const AddressMatch& address);

// The canonical text of an address: dotted decimal, RFC 5952 IPv6 (lower case, longest zero run
// compressed), or lower-case colon-separated MAC.
std::string formatAddress(AddressKind kind, const std::array<std::uint8_t, 16>& bytes);

// The placeholder address number n (1, 2, ...) of a kind. IPv4 comes from the documentation
// ranges of RFC 5737 (192.0.2.0/24, then 198.51.100.0/24, then 203.0.113.0/24), then from the
// benchmarking range 198.18.0.0/15 of RFC 2544, and past those as "ipv4-<n>"; IPv6 from the
// documentation prefix 2001:db8::/32 (RFC 3849); MACs are locally administered unicast
// addresses 02:00:00:xx:yy:zz.
std::string placeholderAddress(AddressKind kind, std::uint64_t n);

} // namespace kivo::collect
