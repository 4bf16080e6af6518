/*
 * Keeps a .reg text as one UTF-8 string, plus an index of its key headers and its string-value
 * lines, so that a lookup reads only the lines of one key. parse() bounds and decodes the bytes,
 * then index() builds m_sections and m_values from m_text. Every edit in setValue is followed by
 * index(), because the index holds byte offsets that any edit shifts. A lookup finds the key's
 * section by hash and then by text, finds the value lines by equal_range on the name hash, and
 * parses each line again to compare the real name. serialize() adds the editor header when it is
 * missing and re-encodes to UTF-16LE when the file was read that way.
 */
#include "platform/formats/regfile.h"

#include "platform/base/text.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <tuple>

namespace kivo {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";

// The UTF-16LE bytes after the byte-order mark as UTF-8; an odd last byte reads as U+FFFD.
std::string fromUtf16Le(std::string_view bytes)
{
    // Units are built from byte pairs, low byte first: the bytes 0x41 0x00 give U+0041.
    std::u16string units(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                         static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    // Three bytes give one full unit followed by U+FFFD, so a stray last byte is never dropped
    // silently.
    if (bytes.size() % 2)
        units.push_back(u'\uFFFD');
    return text::utf16ToUtf8(units);
}

std::string toUtf16Le(std::string_view utf8)
{
    const std::u16string units = text::utf8ToUtf16(utf8);
    std::string out(kUtf16LeBom);
    out.reserve(kUtf16LeBom.size() + 2 * units.size());
    for (const char16_t u : units) {
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>(u >> 8));
    }
    return out;
}
constexpr std::string_view kEditorHeader = "Windows Registry Editor";
constexpr std::string_view kVersionLine = "Windows Registry Editor Version 5.00";

std::string lower(std::string_view s)
{
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), text::asciiLower<char>);
    return out;
}

std::string normaliseKey(std::string_view key)
{
    // "HKCU\..." and "HKEY_CURRENT_USER\..." name the same key.
    static const std::pair<std::string_view, std::string_view> roots[] = {{"hkcu\\", "hkey_current_user\\"},
                                                                          {"hklm\\", "hkey_local_machine\\"},
                                                                          {"hkcr\\", "hkey_classes_root\\"},
                                                                          {"hku\\", "hkey_users\\"}};
    // Comparison is on lower-cased text, and trailing backslashes are dropped, so "HKCU\Software\"
    // becomes "hkey_current_user\software".
    std::string out = lower(key);
    while (!out.empty() && out.back() == '\\')
        out.pop_back();
    for (const auto& [shortName, longName] : roots) {
        if (out.compare(0, shortName.size(), shortName) == 0) {
            // Only a short root followed by a backslash is expanded, and only the first matching
            // root.
            out = std::string(longName) + out.substr(shortName.size());
            break;
        }
    }
    return out;
}

std::string normaliseName(const std::string& name)
{
    // Both "" and "@" become "@", so a default value written either way hashes and compares the
    // same.
    return name.empty() || name == "@" ? std::string("@") : lower(name);
}

// The hash only narrows a search; every caller then compares the text itself, since two names may
// hash alike.
std::uint64_t hashOf(std::string_view s)
{
    std::uint64_t h = 14695981039346656037ull; // FNV-1a
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// One line of the text: [begin, end) without its line end, which runs to `next`.
struct Line
{
    std::size_t begin, end, next;
};

Line lineAt(const std::string& text, std::size_t begin)
{
    const std::size_t nl = text.find('\n', begin);
    std::size_t end = nl == std::string::npos ? text.size() : nl;
    // Every '\r' before the '\n' is cut, so "a\r\r\n" has the content "a" while `next` still
    // points past the '\n'.
    while (end > begin && text[end - 1] == '\r')
        --end;
    // A last line without a line end runs to the end of the text, and `next` equals the text size,
    // which ends the caller's loop.
    return Line{begin, end, nl == std::string::npos ? text.size() : nl + 1};
}

// The line's content as the parser sees it: a byte-order mark in front is not part of it.
std::string_view contentOf(const std::string& text, const Line& line)
{
    std::string_view s(text.data() + line.begin, line.end - line.begin);
    // The mark is stripped from any line that starts with it, so a header on the first line after
    // a BOM is still seen.
    if (s.substr(0, kBom.size()) == kBom)
        s.remove_prefix(kBom.size());
    return s;
}

bool isHeader(std::string_view s)
{
    // "[]" counts as a header, naming an empty key.
    return s.size() >= 2 && s.front() == '[' && s.back() == ']';
}

struct ParsedValue
{
    std::string name; // lower-cased, "@" for the default
    std::string data;
};

// "name"="data" or @="data"
std::optional<ParsedValue> parseValueLine(std::string_view line)
{
    std::string name;
    std::size_t pos = 0;
    if (!line.empty() && line[0] == '@') {
        name = "@";
        pos = 1;
    } else if (!line.empty() && line[0] == '"') {
        std::size_t i = 1;
        bool closed = false;
        for (; i < line.size(); ++i) {
            // A backslash makes the next character literal, so `"a\"b"` names `a"b`; a backslash
            // at the very end is kept as a plain character.
            if (line[i] == '\\' && i + 1 < line.size()) {
                name.push_back(line[++i]);
            } else if (line[i] == '"') {
                closed = true;
                break;
            } else {
                name.push_back(line[i]);
            }
        }
        if (!closed)
            return std::nullopt;
        name = lower(name);
        pos = i + 1;
    } else {
        return std::nullopt;
    }
    // At least `="` plus a closing quote must follow the name. For `"a"="b"`, pos is 3, and the
    // body taken is one byte long, "b". A dword: or hex: value fails here, which is why only
    // string values are indexed.
    if (line.size() < pos + 3 || line[pos] != '=' || line[pos + 1] != '"' || line.back() != '"')
        return std::nullopt;
    bool ok = false;
    std::string data = RegFile::unescape(std::string(line.substr(pos + 2, line.size() - pos - 3)), &ok);
    if (!ok)
        return std::nullopt;
    return ParsedValue{std::move(name), std::move(data)};
}

std::size_t countLines(const std::string& text)
{
    const std::size_t breaks = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    // Example: "a\nb" has 1 break plus an unterminated last line, giving 2; "a\n" gives 1; ""
    // gives 0.
    return breaks + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

} // namespace

std::string RegFile::unescape(const std::string& body, bool* ok)
{
    std::string out;
    out.reserve(body.size());
    *ok = true;
    for (std::size_t i = 0; i < body.size(); ++i) {
        char c = body[i];
        if (c == '\\') {
            // A lone backslash at the end of the body would escape nothing, so the whole body is
            // refused.
            if (i + 1 >= body.size()) {
                *ok = false;
                return {};
            }
            // Any escaped character is kept as it is: `\\` gives `\` and `\"` gives `"`.
            out.push_back(body[++i]);
        } else if (c == '"') {
            *ok = false; // an unescaped quote inside the value
            return {};
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string RegFile::escape(const std::string& raw)
{
    std::string out;
    out.reserve(raw.size() + 8);
    for (char c : raw) {
        if (c == '\\' || c == '"')
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

bool RegFile::parse(std::string text)
{
    // State is cleared first, so a refused text leaves an empty registry rather than the previous
    // one.
    m_text.clear();
    m_sections.clear();
    m_values.clear();
    m_lines = 0;
    m_tooLarge = false;
    m_utf16 = false;
    // The byte bound applies to the raw input, before any UTF-16 decoding.
    if (text.size() > kMaxBytes)
        return false;
    if (std::string_view(text).substr(0, kUtf16LeBom.size()) == kUtf16LeBom) {
        text = fromUtf16Le(std::string_view(text).substr(kUtf16LeBom.size()));
        m_utf16 = true;
    }
    if (countLines(text) > kMaxLines) {
        // The flag is reset so that a refused file also serializes as empty UTF-8.
        m_utf16 = false;
        return false;
    }
    m_text = std::move(text);
    index();
    return true;
}

void RegFile::index()
{
    m_sections.clear();
    m_values.clear();
    m_lines = 0;
    // Lines before the first header belong to no key and are not indexed, but they stay in the
    // text.
    for (std::size_t at = 0; at < m_text.size();) {
        const Line line = lineAt(m_text, at);
        ++m_lines;
        const std::string_view content = contentOf(m_text, line);
        if (isHeader(content)) {
            // Each header closes the previous section at its own start; the last section runs to
            // the end of the text.
            if (!m_sections.empty())
                m_sections.back().end = static_cast<std::uint32_t>(line.begin);
            // Offsets fit 32 bits because parse() and setValue refuse anything over kMaxBytes.
            m_sections.push_back(Section{hashOf(normaliseKey(content.substr(1, content.size() - 2))),
                                         static_cast<std::uint32_t>(line.begin),
                                         static_cast<std::uint32_t>(m_text.size())});
        } else if (!m_sections.empty()) {
            if (const std::optional<ParsedValue> v = parseValueLine(content))
                m_values.push_back(ValueRef{static_cast<std::uint32_t>(m_sections.size() - 1),
                                            hashOf(v->name), static_cast<std::uint32_t>(line.begin)});
        }
        at = line.next;
    }
    // Sorting with the line offset last keeps the lines of one name in file order, which lookup
    // and setValue rely on.
    std::sort(m_values.begin(), m_values.end(), [](const ValueRef& a, const ValueRef& b) {
        return std::tie(a.section, a.nameHash, a.line) < std::tie(b.section, b.nameHash, b.line);
    });
}

const RegFile::Section* RegFile::findSection(const std::string& key, std::size_t* at) const
{
    const std::string want = normaliseKey(key);
    const std::uint64_t hash = hashOf(want);
    // A linear scan over the sections. The first header in file order whose normalised text
    // matches is returned.
    for (std::size_t i = 0; i < m_sections.size(); ++i) {
        if (m_sections[i].keyHash != hash)
            continue;
        // The header text is normalised again to rule out a hash collision.
        const std::string_view header = contentOf(m_text, lineAt(m_text, m_sections[i].begin));
        if (normaliseKey(header.substr(1, header.size() - 2)) == want) {
            if (at)
                *at = i;
            return &m_sections[i];
        }
    }
    return nullptr;
}

std::pair<std::vector<RegFile::ValueRef>::const_iterator, std::vector<RegFile::ValueRef>::const_iterator>
RegFile::valuesHashedAs(std::size_t section, const std::string& normalisedName) const
{
    // Only section and hash are ordered here, so the probe's line value of 0 does not matter, and
    // equal_range returns every line of that name.
    const auto less = [](const ValueRef& a, const ValueRef& b) {
        return std::tie(a.section, a.nameHash) < std::tie(b.section, b.nameHash);
    };
    const ValueRef probe{static_cast<std::uint32_t>(section), hashOf(normalisedName), 0};
    return std::equal_range(m_values.begin(), m_values.end(), probe, less);
}

RegFile::Lookup RegFile::lookup(const std::string& key, const std::string& name) const
{
    std::size_t section = 0;
    if (!findSection(key, &section))
        return Lookup{Status::NoKey, {}};
    const std::string want = normaliseName(name);
    const auto [first, last] = valuesHashedAs(section, want);
    // The last definition wins, as when the file is imported.
    for (auto it = last; it != first;) {
        // Walking back from the end returns the file's last definition first.
        --it;
        std::optional<ParsedValue> v = parseValueLine(contentOf(m_text, lineAt(m_text, it->line)));
        if (v && v->name == want)
            return Lookup{Status::Found, std::move(v->data)};
    }
    return Lookup{Status::NoValue, {}};
}

std::optional<std::string> RegFile::value(const std::string& key, const std::string& name) const
{
    Lookup found = lookup(key, name);
    if (found.status != Status::Found)
        return std::nullopt;
    return std::move(found.data);
}

std::string RegFile::lineEnding() const
{
    // The first line end decides; a text with none takes "\r\n".
    const std::size_t nl = m_text.find('\n');
    if (nl == std::string::npos)
        return "\r\n"; // an export's own
    return nl > 0 && m_text[nl - 1] == '\r' ? "\r\n" : "\n";
}

bool RegFile::endsInBlankLine() const
{
    // The text ends in a line end here; the last line starts after the one before it.
    if (m_text.size() < 2)
        return m_text == "\n";
    // This relies on the text ending in '\n'. Example "a\n\n": rfind from offset 1 finds 1, so the
    // last line starts at 2 and is empty, giving true. For "a\n", nothing is found, so the line
    // "a" starts at 0 and is not blank.
    const std::size_t before = m_text.rfind('\n', m_text.size() - 2);
    const Line last = lineAt(m_text, before == std::string::npos ? 0 : before + 1);
    return last.end == last.begin;
}

bool RegFile::hasEditorHeader() const
{
    std::string_view s(m_text);
    if (s.substr(0, kBom.size()) == kBom)
        s.remove_prefix(kBom.size());
    return s.substr(0, kEditorHeader.size()) == kEditorHeader;
}

std::string RegFile::serialize() const
{
    return m_utf16 ? toUtf16Le(serializeUtf8()) : serializeUtf8();
}

std::string RegFile::serializeUtf8() const
{
    // A text with the header is written back byte for byte.
    if (hasEditorHeader())
        return m_text;
    const std::string eol = lineEnding();
    // The version line and a blank line go after any BOM, so the mark stays first.
    const std::size_t bom = m_text.compare(0, kBom.size(), kBom) == 0 ? kBom.size() : 0;
    std::string out;
    out.reserve(m_text.size() + kVersionLine.size() + 2 * eol.size());
    out.append(m_text, 0, bom);
    out.append(kVersionLine);
    out += eol;
    out += eol;
    out.append(m_text, bom);
    return out;
}

bool RegFile::withinBounds() const
{
    if (m_tooLarge)
        return false;
    const bool header = hasEditorHeader();
    // Two more lines when serialize() will add the version line and the blank line after it.
    const std::size_t lines = m_lines + (header ? 0 : 2);
    // UTF-16 size depends on the characters, so the output is built and measured.
    if (m_utf16)
        return lines <= kMaxLines && serialize().size() <= kMaxBytes;
    // For UTF-8 output, the size is counted from the parts serializeUtf8 would add, without
    // building the text.
    const std::size_t bytes = m_text.size() + (header ? 0 : kVersionLine.size() + 2 * lineEnding().size());
    return bytes <= kMaxBytes && lines <= kMaxLines;
}

void RegFile::setValue(const std::string& key, const std::string& name, const std::string& data)
{
    // Larger than any file a reader takes: refused before it can stretch the index's offsets.
    if (m_tooLarge || data.size() > kMaxBytes || key.size() > kMaxBytes || name.size() > kMaxBytes) {
        // Once set, the flag stays set until the next parse(), so withinBounds() keeps reporting
        // the refusal.
        m_tooLarge = true;
        return;
    }
    // The line written uses the name as given, escaped; the default value is written as a bare @.
    const std::string want = normaliseName(name);
    const std::string content =
        (want == "@" ? std::string("@") : "\"" + escape(name) + "\"") + "=\"" + escape(data) + "\"";
    std::size_t sectionIndex = 0;
    const Section* section = findSection(key, &sectionIndex);
    if (!section) {
        // The key's header is written as the caller spelled it, not in its normalised form.
        const std::string eol = lineEnding();
        if (!m_text.empty() && m_text.back() != '\n')
            m_text += eol;
        // A blank line between sections, as an export has.
        if (!m_sections.empty() && !endsInBlankLine())
            m_text += eol;
        // The whole text is indexed again, since a new section and value were appended.
        m_text += "[" + key + "]" + eol + content + eol;
        index();
        return;
    }

    // Every earlier definition of the name: the first takes the new content, the others go.
    std::vector<std::uint32_t> lines;
    const auto [first, last] = valuesHashedAs(sectionIndex, want);
    for (auto it = first; it != last; ++it) {
        std::optional<ParsedValue> parsed = parseValueLine(contentOf(m_text, lineAt(m_text, it->line)));
        if (parsed && parsed->name == want)
            lines.push_back(it->line);
    }
    if (!lines.empty()) {
        // Later lines are erased from last to first, so the earlier offsets in `lines` stay valid.
        for (std::size_t i = lines.size(); i-- > 1;) {
            const Line line = lineAt(m_text, lines[i]);
            m_text.erase(line.begin, line.next - line.begin);
        }
        const Line first = lineAt(m_text, lines.front());
        // Later erasures do not move this line, because it comes before all of them.
        m_text.replace(first.begin, first.end - first.begin, content); // its line end stays
        index();
        return;
    }

    // A new value goes after the key's last non-blank line, with that line's line end.
    std::size_t insertAt = section->begin;
    // The header is non-blank, so insertAt ends at least past the header line; blank lines at the
    // end of the section stay after the new value.
    for (std::size_t at = section->begin; at < section->end;) {
        const Line line = lineAt(m_text, at);
        if (line.end > line.begin)
            insertAt = line.next;
        at = line.next;
    }
    // insertAt is at least 1 here, so prevNl is the last byte of the line the new value follows.
    const std::size_t prevNl = insertAt > 0 ? insertAt - 1 : std::string::npos;
    if (prevNl == std::string::npos || m_text[prevNl] != '\n') {
        // The key's last line ends the file without a line end: it gets one first.
        const std::string eol = lineEnding();
        m_text.insert(insertAt, eol + content);
    } else {
        // The preceding line's own end, with all its '\r's, is copied for the new line.
        std::size_t cr = prevNl;
        while (cr > 0 && m_text[cr - 1] == '\r')
            --cr;
        const std::string eol = m_text.substr(cr, prevNl + 1 - cr);
        m_text.insert(insertAt, content + eol);
    }
    index();
}

} // namespace kivo
