#pragma once
// Redaction of the text entries of a package: what identifies the user, the machine and its
// network (the user's name and home folder, the host name, account ids, keywords the user names,
// every IPv4, IPv6 and MAC address) is replaced by stable placeholders ("user1", "host1",
// "account1", "keyword1", "home1", addresses from the documentation ranges). One Redactor serves
// one package: the same value gets the same placeholder in every entry, so support can follow one
// account through the logs; the mapping back to the real values stays on the machine.
//
// Matching works on bytes, so text in any encoding, invalid UTF-8 and binary-looking data pass
// through unchanged except where a value matches:
//   - home paths, user names and host names match ignoring the case of ASCII letters; a home path
//     matches with '/' or '\' (single or doubled, as JSON escapes it) between its components;
//   - home paths, user names, host names and account ids match whole: not with a letter or digit
//     next to a letter at their edge, nor a digit next to a digit ("alice2" is not "alice";
//     "uid10001" does hold account 10001); keywords match wherever they occur;
//   - where values overlap the longest wins, so a home path goes before the user name in it;
//   - values shorter than two bytes are ignored: they would match all over the text;
//   - addresses: see collect/redacttokens.h. Loopback and other addresses that identify nothing
//     stay, and so do four-part version numbers of small parts ("1.3.7.0" reads as an IPv4
//     address and is replaced; "2.3.1.4567" is not an address and stays).
// Not safe for use from several threads at once.
#include "collect/redactmapping.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kivo::collect {

struct AddressMatch;

// What the machine knows about its user; empty fields are simply not looked for.
struct RedactionValues
{
    std::vector<std::string> userNames;
    std::vector<std::string> homePaths; // e.g. "C:\Users\alice" and its host form "/home/alice"
    std::vector<std::string> hostNames; // the short name and the full one
    std::vector<std::string> accountIds;
    std::vector<std::string> keywords; // chosen by the user
};

class Redactor
{
public:
    explicit Redactor(const RedactionValues& values);
    ~Redactor();
    Redactor(const Redactor&) = delete;
    Redactor& operator=(const Redactor&) = delete;

    // `text` with every match replaced by its placeholder.
    std::string redact(std::string_view text);

    // An entry name (or a path inside an archive) redacted the same way; the colons of IPv6 and
    // MAC placeholders become '-' so the name stays valid in a Windows file system.
    std::string redactName(std::string_view entryName);

    // Redacts a text of any size piece by piece in bounded memory: a match across the border of
    // two pieces is found as in one piece. The output lags the input by a few hundred bytes;
    // finish() gives the rest.
    class Stream
    {
    public:
        explicit Stream(Redactor& redactor);
        // Appends to `out` the redacted text that is final so far.
        void write(std::string_view piece, std::string& out);
        // Appends the rest; the stream can then start a new text.
        void finish(std::string& out);

    private:
        Redactor& m_redactor;
        std::string m_pending;   // lookbehind context, then text not yet redacted
        std::size_t m_begin = 0; // where the text not yet redacted starts in m_pending
    };

    // The kinds replaced at least once so far, in a fixed order (for the manifest).
    std::vector<std::string> kinds() const;
    // Every placeholder given so far, grouped by kind in the order of kinds(), each kind's in the
    // order they were given.
    std::vector<Replacement> replacements() const;

    // Writes the mapping (placeholders -> real values) to `path` as JSON: the file is created
    // new (an existing name of any kind is refused, a link is not followed), mode 0600, in a
    // folder made (when missing; its parent must exist) or checked to be the user's alone.
    // Returns an empty text on success, else why not.
    std::string saveMapping(const std::string& path) const;

private:
    struct Pattern;
    struct AddressKey
    {
        int kind = 0;
        std::uint64_t high = 0, low = 0;
        bool operator==(const AddressKey&) const = default;
    };
    struct AddressKeyHash
    {
        std::size_t operator()(const AddressKey& key) const noexcept;
    };

    // Redacts text[begin, limit) and appends it to `out`; text[0, begin) is context only. A match
    // may run past `limit`; returns where redaction stopped (at or after limit).
    std::size_t redactRange(std::string_view text, std::size_t begin, std::size_t limit, bool forName,
                            std::string& out);
    const std::string& valuePlaceholder(Pattern& pattern);
    const std::string& addressPlaceholder(const AddressMatch& address);
    std::size_t lookahead() const;

    std::vector<Pattern> m_patterns;
    std::vector<std::vector<std::uint32_t>> m_byFirstByte; // pattern indexes, longest first
    // What may begin at a byte, after a byte of each context (other, letter, digit).
    std::array<std::array<std::uint8_t, 256>, 3> m_starts{};
    std::unordered_map<AddressKey, std::string, AddressKeyHash> m_addressPlaceholders;
    std::vector<Replacement> m_given;
    std::uint64_t m_counts[8] = {};
    std::size_t m_longestPattern = 0;
};

} // namespace kivo::collect
