/*
 * Replaces configured values and IP and MAC addresses in text with numbered placeholders such as
 * "user1", recording each replacement for the mapping. The configured values are home paths, user
 * names, host names, account ids and keywords. The constructor builds the patterns, an index of
 * patterns by first byte sorted longest first, and m_starts, which says for each context of the
 * preceding byte and each byte whether a value or an address may begin there. redactRange walks
 * the text with these tables and emits placeholders; redact and redactName run it over a whole
 * string. Stream runs it over a growing buffer, holding back lookahead() bytes until finish.
 * Placeholders are given on first use, so numbers follow the order in which values appear in the
 * text.
 */
#include "collect/redact.h"

#include "collect/redacttokens.h"
#include "platform/base/text.h"

#include <algorithm>

namespace kivo::collect {

namespace {

// Kinds in the order the manifest and the mapping list them.
enum Kind { User, Home, Host, Account, Keyword, IPv4, IPv6, Mac, KindCount };
// Indexed by Kind, so both must keep the same order.
constexpr const char* kKindNames[KindCount] = {"user",    "home", "host", "account",
                                               "keyword", "ipv4", "ipv6", "mac"};

// What may begin at a byte: a configured value, an address.
enum : std::uint8_t { kValueStart = 1, kAddressStart = 2 };

// The context a byte gives the next one: whether a value or an address may begin after it.
// Looked up from the byte before rather than carried from one byte to the next, so the lookups of
// neighbouring bytes do not wait for each other.
enum Context : std::uint8_t { AfterOther, AfterLetter, AfterDigit };

// What a value's edge needs from its neighbour to be matched whole.
enum class Edge : std::uint8_t { Free, NoDigit, NoAlnum };

// The edge byte of a value limits its neighbour: value "42" is found in "id42" but not in "1423",
// and "bob" is not found in "bobby".
Edge edgeOf(unsigned char c)
{
    if (isAsciiDigit(c))
        return Edge::NoDigit;
    if (isAsciiAlnum(c))
        return Edge::NoAlnum;
    return Edge::Free;
}

// A Free edge, where the value ends in punctuation, puts no condition on the neighbour.
bool edgeHolds(Edge edge, unsigned char neighbour)
{
    switch (edge) {
    case Edge::NoDigit:
        return !isAsciiDigit(neighbour);
    case Edge::NoAlnum:
        return !isAsciiAlnum(neighbour);
    case Edge::Free:
        break;
    }
    return true;
}

bool isSeparator(unsigned char c)
{
    return c == '/' || c == '\\';
}

std::string lowerAscii(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = text::asciiLower(c);
    return out;
}

// A home path as matched: lower case, every run of separators one '/', none at the end.
std::string normalHomePath(std::string_view path)
{
    std::string out;
    for (const char c : lowerAscii(path)) {
        if (isSeparator(static_cast<unsigned char>(c))) {
            if (out.empty() || out.back() != '/')
                out += '/';
        } else {
            out += c;
        }
    }
    while (!out.empty() && out.back() == '/')
        out.pop_back();
    return out;
}

} // namespace

// One configured value to look for; its placeholder is given lazily by valuePlaceholder and reused
// for every later match.
struct Redactor::Pattern
{
    std::string lower; // what is matched, ASCII letters in lower case
    std::string value; // as configured, for the mapping
    int kind = User;
    std::string placeholder;         // once given
    bool flexibleSeparators = false; // home paths: '/' matches one or two of '/' and '\'
    Edge left = Edge::Free;
    Edge right = Edge::Free;

    // The length of the match at text[pos], or 0.
    std::size_t matchAt(std::string_view text, std::size_t pos) const
    {
        const std::size_t n = text.size();
        // At the start of the text there is no byte before pos, so the left edge holds.
        if (pos > 0 && !edgeHolds(left, static_cast<unsigned char>(text[pos - 1])))
            return 0;
        std::size_t j = pos;
        for (const char pc : lower) {
            if (j >= n)
                return 0;
            const unsigned char c = static_cast<unsigned char>(text[j]);
            // In a home path each '/' stands for one or two separators of either kind:
            // "c:/users/bob" matches C:\Users\\bob as well as c:/users/bob.
            if (flexibleSeparators && pc == '/') {
                if (!isSeparator(c))
                    return 0;
                j += (j + 1 < n && isSeparator(static_cast<unsigned char>(text[j + 1]))) ? 2 : 1;
                continue;
            }
            if (text::asciiLower(static_cast<char>(c)) != pc)
                return 0;
            ++j;
        }
        // At the end of the text the right edge likewise holds.
        if (j < n && !edgeHolds(right, static_cast<unsigned char>(text[j])))
            return 0;
        // The returned length counts text bytes and can exceed lower.size() when separators were
        // doubled.
        return j - pos;
    }
};

// m_byFirstByte holds one candidate list per byte value.
Redactor::Redactor(const RedactionValues& values) : m_byFirstByte(256)
{
    const auto add = [this](const std::vector<std::string>& list, int kind) {
        for (const std::string& value : list) {
            Pattern p;
            p.kind = kind;
            p.value = value;
            p.flexibleSeparators = kind == Home;
            // Home paths are normalised so that any way of writing the separators in the
            // configuration matches the same text.
            p.lower = kind == Home ? normalHomePath(value) : lowerAscii(value);
            // Values shorter than two bytes after normalising are ignored, as are repeats of the
            // same kind and lowered text; the first value configured keeps its place.
            if (p.lower.size() < 2)
                continue;
            if (std::any_of(m_patterns.begin(), m_patterns.end(),
                            [&](const Pattern& q) { return q.kind == kind && q.lower == p.lower; }))
                continue;
            // Keywords keep Free edges and so match inside words; every other kind must stand
            // apart from its neighbours as edgeOf sets.
            if (kind != Keyword) {
                p.left = edgeOf(static_cast<unsigned char>(p.lower.front()));
                p.right = edgeOf(static_cast<unsigned char>(p.lower.back()));
            }
            m_longestPattern = std::max(m_longestPattern, p.lower.size());
            m_patterns.push_back(std::move(p));
        }
    };
    add(values.homePaths, Home);
    add(values.userNames, User);
    add(values.hostNames, Host);
    add(values.accountIds, Account);
    add(values.keywords, Keyword);

    // Each pattern is indexed under its first byte in both cases, and under '\' as well for a home
    // path starting with '/', mirroring matchAt.
    for (std::uint32_t i = 0; i < m_patterns.size(); ++i) {
        const Pattern& p = m_patterns[i];
        const char first = p.lower.front();
        std::string firsts(1, first);
        if (text::asciiUpper(first) != first)
            firsts += text::asciiUpper(first);
        if (p.flexibleSeparators && first == '/')
            firsts += '\\';
        for (const char c : firsts) {
            m_byFirstByte[static_cast<unsigned char>(c)].push_back(i);
            // A space, a letter and a digit stand for the three contexts, so a value starting with
            // a digit is never tried right after another digit.
            for (const auto& [context, before] :
                 {std::pair{AfterOther, ' '}, {AfterLetter, 'a'}, {AfterDigit, '0'}})
                if (edgeHolds(p.left, static_cast<unsigned char>(before)))
                    m_starts[context][static_cast<unsigned char>(c)] |= kValueStart;
        }
    }
    // Longest first, so a home path wins over the user name inside it; equal lengths keep the
    // order above.
    for (auto& list : m_byFirstByte)
        std::stable_sort(list.begin(), list.end(), [this](std::uint32_t a, std::uint32_t b) {
            return m_patterns[a].lower.size() > m_patterns[b].lower.size();
        });
    // An address begins only after a byte that is no letter or digit.
    for (int c = 0; c < 256; ++c)
        if (isAsciiHex(static_cast<unsigned char>(c)) || c == ':')
            m_starts[AfterOther][c] |= kAddressStart;
}

Redactor::~Redactor() = default;

std::size_t Redactor::lookahead() const
{
    // A home path's separators may be doubled in the text; one byte after a match is looked at.
    return kAddressLookahead + 2 * m_longestPattern + 2;
}

std::size_t Redactor::AddressKeyHash::operator()(const AddressKey& key) const noexcept
{
    // Mixes both 64-bit halves of the address with multiplies and shifts, then folds in the kind.
    std::uint64_t h = key.high * 0x9e3779b97f4a7c15ull ^ key.low;
    h ^= h >> 29;
    h *= 0xbf58476d1ce4e5b9ull;
    return static_cast<std::size_t>(h ^ (h >> 32) ^ static_cast<std::uint64_t>(key.kind));
}

const std::string& Redactor::valuePlaceholder(Pattern& pattern)
{
    // The first use of a value numbers it within its kind and records it in m_given; for example,
    // the second distinct user name met becomes "user2".
    if (pattern.placeholder.empty()) {
        pattern.placeholder = kKindNames[pattern.kind] + std::to_string(++m_counts[pattern.kind]);
        m_given.push_back({kKindNames[pattern.kind], pattern.placeholder, pattern.value});
    }
    return pattern.placeholder;
}

const std::string& Redactor::addressPlaceholder(const AddressMatch& address)
{
    const int kind = address.kind == AddressKind::IPv4   ? IPv4
                     : address.kind == AddressKind::IPv6 ? IPv6
                                                         : Mac;
    // The kind and all 16 address bytes, packed into two 64-bit integers, form the key, so an
    // address met twice gets one placeholder.
    AddressKey key{kind, 0, 0};
    for (int k = 0; k < 8; ++k) {
        key.high = key.high << 8 | address.bytes[k];
        key.low = key.low << 8 | address.bytes[8 + k];
    }
    const auto [it, added] = m_addressPlaceholders.try_emplace(key);
    if (added) {
        // Numbered by the same per-kind counter that kinds() and the value placeholders use.
        it->second = placeholderAddress(address.kind, ++m_counts[kind]);
        m_given.push_back({kKindNames[kind], it->second, formatAddress(address.kind, address.bytes)});
    }
    return it->second;
}

// Scans text from begin up to limit and appends the result to out. A match starting before limit
// may run past it, so the returned stop position can exceed limit. Bytes before begin are read
// only as context.
std::size_t Redactor::redactRange(std::string_view text, std::size_t begin, std::size_t limit, bool forName,
                                  std::string& out)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t i = begin;
    std::size_t copied = begin;
    // emit copies the untouched bytes since the last match, then the placeholder; in names ':'
    // becomes '-', since Windows file names cannot hold it.
    const auto emit = [&](std::size_t at, std::size_t length, const std::string& placeholder) {
        out.append(text.data() + copied, at - copied);
        const std::size_t from = out.size();
        out += placeholder;
        if (forName)
            std::replace(out.begin() + static_cast<std::ptrdiff_t>(from), out.end(), ':', '-');
        copied = at + length;
    };
    static constexpr auto kContexts = [] {
        std::array<std::uint8_t, 256> t{};
        for (int c = 0; c < 256; ++c)
            t[c] = isAsciiDigit(static_cast<unsigned char>(c))   ? AfterDigit
                   : isAsciiAlnum(static_cast<unsigned char>(c)) ? AfterLetter
                                                                 : AfterOther;
        return t;
    }();
    const std::uint8_t* starts = m_starts.front().data(); // [context * 256 + byte]
    while (i < limit) {
        // The context comes from the previous byte even when it lies before begin, so a stream's
        // kept bytes still decide whether a value may start.
        const unsigned context = i > 0 ? kContexts[bytes[i - 1]] : unsigned{AfterOther};
        // Most bytes carry no flag and are passed over after this single lookup.
        const std::uint8_t what = starts[context * 256 + bytes[i]];
        if (what == 0) {
            ++i;
            continue;
        }
        Pattern* value = nullptr;
        std::size_t valueLength = 0;
        if (what & kValueStart) {
            // Candidates are sorted longest first, so the first one that matches is the longest
            // value starting here.
            for (const std::uint32_t index : m_byFirstByte[bytes[i]]) {
                if (const std::size_t len = m_patterns[index].matchAt(text, i); len > 0) {
                    value = &m_patterns[index];
                    valueLength = len;
                    break;
                }
            }
        }
        AddressMatch address;
        if ((what & kAddressStart) && mayBeginAddress(text, i))
            address = matchAddress(text, i);
        std::size_t length = 0;
        // When both match, the longer one wins and a tie goes to the value.
        if (value != nullptr && valueLength >= address.length) {
            emit(i, valueLength, valuePlaceholder(*value));
            length = valueLength;
        } else if (address.kind != AddressKind::None) {
            // An address that keepAddress accepts is copied unchanged, because emit is not called
            // for it.
            if (!keepAddress(address))
                emit(i, address.length, addressPlaceholder(address));
            length = address.length; // an address kept is passed whole, not read again from its middle
        } else {
            length = 1;
        }
        i += length;
    }
    // The tail up to the stop position is copied, so every byte scanned reaches out.
    out.append(text.data() + copied, i - copied);
    return i;
}

std::string Redactor::redact(std::string_view text)
{
    std::string out;
    // Reserves a sixteenth extra for placeholders longer than what they replace.
    out.reserve(text.size() + text.size() / 16);
    redactRange(text, 0, text.size(), false, out);
    return out;
}

std::string Redactor::redactName(std::string_view entryName)
{
    std::string out;
    redactRange(entryName, 0, entryName.size(), true, out);
    return out;
}

std::vector<std::string> Redactor::kinds() const
{
    std::vector<std::string> out;
    for (int k = 0; k < KindCount; ++k)
        if (m_counts[k] > 0)
            out.emplace_back(kKindNames[k]);
    return out;
}

// Grouped by kind in kKindNames order, and within a kind in the order the replacements were given.
std::vector<Replacement> Redactor::replacements() const
{
    std::vector<Replacement> out;
    for (const char* kind : kKindNames)
        for (const Replacement& r : m_given)
            if (r.kind == kind)
                out.push_back(r);
    return out;
}

std::string Redactor::saveMapping(const std::string& path) const
{
    return collect::saveMapping(path, replacements());
}

Redactor::Stream::Stream(Redactor& redactor) : m_redactor(redactor) {}

// m_begin marks where unredacted bytes start in m_pending; bytes before it are kept only as
// context for the next match.
void Redactor::Stream::write(std::string_view piece, std::string& out)
{
    m_pending.append(piece);
    const std::size_t keep = m_redactor.lookahead();
    // Until more than lookahead() bytes are pending, nothing is written yet.
    if (m_pending.size() - m_begin <= keep)
        return;
    const std::size_t stop = m_redactor.redactRange(m_pending, m_begin, m_pending.size() - keep, false, out);
    // What was redacted goes, but for the bytes a match at the next position looks back at.
    const std::size_t from = stop > kAddressLookbehind ? stop - kAddressLookbehind : 0;
    m_pending.erase(0, from);
    m_begin = stop - from;
}

void Redactor::Stream::finish(std::string& out)
{
    // Redacts everything left up to the end of the buffer, then resets so the stream can be used
    // again.
    m_redactor.redactRange(m_pending, m_begin, m_pending.size(), false, out);
    m_pending.clear();
    m_begin = 0;
}

} // namespace kivo::collect
