/*
 * Reads a PE file's version resource and answers queries on it. load fetches the resource of the
 * version type named 1 through pe::findResource into m_block, capped at kMaxBlock bytes, and keeps
 * it only when its root node parses. Every later query walks that stored block again with
 * parseNode and query, so only the raw bytes are kept. fixedInfo reads the root's value,
 * stringValue walks StringFileInfo, then the table, then the name, and productVersion picks a
 * table from VarFileInfo\Translation before calling stringValue. Each reader returns false while
 * nothing is loaded.
 */
#include "platform/formats/fileinfo.h"

#include "platform/base/text.h"
#include "platform/formats/peresource.h"

#include <cstdio>
#include <vector>

namespace kivo {

namespace {

// One node of a version block: wLength, wValueLength, wType, key, value, children, each part
// aligned to 4 bytes from the start of the block.
struct Node
{
    // end is start + wLength, and every other offset of the node is clamped to it, so reads
    // through a Node stay inside the node.
    std::size_t start = 0, end = 0; // [start, end) inside the block
    std::u16string key;
    std::size_t valueStart = 0;
    std::uint16_t valueLength = 0; // as stored: bytes for binary values, characters for text
    std::uint16_t type = 0;        // 1 = text
    // Where child nodes begin: after the value, aligned, and clamped to end; it equals end when
    // the value fills the node.
    std::size_t childrenStart = 0;
};

// Rounds up to a multiple of 4: 5 gives 8, 8 stays 8.
std::size_t align4(std::size_t v)
{
    return (v + 3) & ~std::size_t(3);
}

// Little-endian read; the caller must already know that at + 1 lies inside b.
std::uint16_t readU16(const std::string& b, std::size_t at)
{
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                      (static_cast<unsigned char>(b[at + 1]) << 8));
}

// Low half first, so the bytes 01 02 03 04 give 0x04030201.
std::uint32_t readU32(const std::string& b, std::size_t at)
{
    return readU16(b, at) | (static_cast<std::uint32_t>(readU16(b, at + 2)) << 16);
}

// Parses the node at `start`, which must end by `limit`.
std::optional<Node> parseNode(const std::string& b, std::size_t start, std::size_t limit)
{
    // The 6-byte header (wLength, wValueLength, wType) must fit before limit, and limit must lie
    // within b, so every read below stays in the string.
    if (start > limit || limit > b.size() || limit - start < 6)
        return std::nullopt;
    Node n;
    n.start = start;
    const std::uint16_t length = readU16(b, start);
    // A node shorter than its own header, or running past its parent, is rejected, so children
    // always lie inside their parent.
    if (length < 6 || length > limit - start)
        return std::nullopt;
    n.end = start + length;
    n.valueLength = readU16(b, start + 2);
    n.type = readU16(b, start + 4);
    std::size_t at = start + 6;
    for (;;) {
        if (at + 2 > n.end)
            return std::nullopt; // key without its NUL
        const std::uint16_t c = readU16(b, at);
        at += 2;
        if (c == 0)
            break;
        n.key.push_back(static_cast<char16_t>(c));
    }
    // The value starts on the next 4-byte boundary after the key's NUL, never past the node; a
    // node at 0 with a 3-character key has its NUL end at 6 + 8 = 14, so the value starts at 16.
    n.valueStart = std::min(align4(at), n.end);
    // Text values count characters; a few compilers store bytes instead, so only what lies
    // inside the node is ever used.
    const std::size_t valueBytes = n.type == 1 ? std::size_t(n.valueLength) * 2 : n.valueLength;
    // If the stored value length reaches past the node, childrenStart becomes end and the node has
    // no children.
    n.childrenStart = std::min(align4(std::min(n.valueStart + valueBytes, n.end)), n.end);
    return n;
}

// VerQueryValue: walks the path from the root node, keys compared ignoring case.
std::optional<Node> query(const std::string& block, const std::vector<std::u16string>& path)
{
    // An empty path returns the root itself; a part not found at any level gives nullopt for the
    // whole query.
    std::optional<Node> node = parseNode(block, 0, block.size());
    for (const std::u16string& part : path) {
        if (!node)
            return std::nullopt;
        std::optional<Node> found;
        // Children are scanned in order and the first matching key wins; a child that fails to
        // parse ends this level's scan, so its later siblings are never seen.
        for (std::size_t at = node->childrenStart; at < node->end;) {
            std::optional<Node> child = parseNode(block, at, node->end);
            if (!child)
                break;
            if (text::equalsIgnoringAsciiCase<char16_t>(child->key, part)) {
                found = child;
                break;
            }
            at = align4(child->end); // wLength >= 6, so the walk always advances
        }
        node = found;
    }
    return node;
}

// Widens each byte to one UTF-16 unit, which keeps the text only for ASCII input such as the hex
// table names.
std::u16string ascii16(const std::string& s)
{
    return std::u16string(s.begin(), s.end());
}

} // namespace

// A file that cannot be opened still gets its path split, but nothing is loaded.
CFileInfo::CFileInfo(const std::string& path)
{
    splitPath(path);
    if (auto bytes = pe::ByteSource::fromFile(path))
        load(*bytes);
}

CFileInfo::CFileInfo(const std::string& path, const pe::ByteSource& bytes)
{
    splitPath(path);
    load(bytes);
}

// Only '/' separates folders. For "a/b.tar.gz" this gives dir "a/", fname "b.tar" and ext ".gz";
// ".bashrc" gives an empty fname; a name without a dot has an empty ext.
void CFileInfo::splitPath(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    m_dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = base.find_last_of('.');
    m_fname = dot == std::string::npos ? base : base.substr(0, dot);
    m_ext = dot == std::string::npos ? std::string() : base.substr(dot);
}

void CFileInfo::load(const pe::ByteSource& bytes)
{
    std::string block;
    // findResource refuses a block larger than kMaxBlock, so such a file stays unloaded.
    if (!pe::findResource(bytes, pe::ResourceId::of(pe::kRtVersion), pe::ResourceId::of(1), block, kMaxBlock))
        return;
    // Only a block whose root parses is kept, so while m_loaded is true, parsing the root of
    // m_block succeeds.
    if (!parseNode(block, 0, block.size()))
        return;
    m_block = std::move(block);
    m_loaded = true;
}

CFileInfo::~CFileInfo() = default;

bool CFileInfo::fixedInfo(VsFixedFileInfo& info) const
{
    info = {};
    if (!m_loaded)
        return false;
    // The empty path gives the root, whose value holds the 13 32-bit fields, 52 bytes in all.
    const std::optional<Node> root = query(m_block, {});
    // Both the stored length and the bytes inside the node must cover all 52 bytes before any
    // field is read.
    if (!root || root->valueLength < 52 || root->valueStart + 52 > root->end)
        return false;
    std::uint32_t f[13];
    for (int i = 0; i < 13; ++i)
        f[i] = readU32(m_block, root->valueStart + std::size_t(i) * 4);
    if (f[0] != 0xFEEF04BD)
        return false;
    info = {f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10], f[11], f[12]};
    return true;
}

bool CFileInfo::stringValue(const std::string& name, VersionTranslation table, std::string& value) const
{
    value.clear();
    if (!m_loaded)
        return false;
    char tableName[9];
    // The table key is the language, then the code page, as 8 hex digits: 1033/1252 gives
    // "040904e4".
    std::snprintf(tableName, sizeof tableName, "%04x%04x", table.language, table.codePage);
    const std::optional<Node> node = query(m_block, {u"StringFileInfo", ascii16(tableName), ascii16(name)});
    if (!node || node->valueLength == 0)
        return false;
    // The text runs to its NUL, cut to the stored length, and never past the node.
    std::u16string text;
    for (std::size_t i = 0; i < node->valueLength; ++i) {
        const std::size_t at = node->valueStart + i * 2;
        if (at + 2 > node->end)
            break;
        const std::uint16_t c = readU16(m_block, at);
        if (c == 0)
            break;
        text.push_back(static_cast<char16_t>(c));
    }
    // A text that is empty or starts with NUL counts as absent.
    if (text.empty())
        return false;
    // The resource's UTF-16, converted once here.
    value = text::utf16ToUtf8(text);
    return true;
}

bool CFileInfo::productVersion(std::string& version, std::optional<VersionTranslation> wished) const
{
    version.clear();
    if (!m_loaded)
        return false;
    const VersionTranslation fallback{1033, 1252};
    VersionTranslation chosen = fallback;
    const std::optional<Node> tr = query(m_block, {u"VarFileInfo", u"Translation"});
    // trBytes is the stored length cut to the bytes inside the node; the check below accepts the
    // table only when every declared pair is really present.
    const std::size_t trBytes =
        tr ? std::min<std::size_t>(tr->valueLength, tr->end - std::min(tr->valueStart, tr->end)) : 0;
    // Each pair is two 16-bit values, 4 bytes; a length that is zero, not a multiple of 4, or
    // reaching past the node leaves the 1033/1252 fallback.
    if (tr && tr->valueLength != 0 && tr->valueLength % 4 == 0 && trBytes == tr->valueLength) {
        const std::size_t count = trBytes / 4;
        // The first pair is the default, replaced only by an exact match of the wished pair; pairs
        // 0407/04b0 and 0409/04e4 with 0409/04e4 wished pick the second.
        chosen = {readU16(m_block, tr->valueStart), readU16(m_block, tr->valueStart + 2)};
        if (wished) {
            for (std::size_t i = 0; i < count; ++i) {
                const VersionTranslation t{readU16(m_block, tr->valueStart + i * 4),
                                           readU16(m_block, tr->valueStart + i * 4 + 2)};
                if (t.language == wished->language && t.codePage == wished->codePage) {
                    chosen = t;
                    break;
                }
            }
        }
    }
    if (stringValue("ProductVersion", chosen, version))
        return true;
    // When the chosen table lacks the string, the fallback table is tried; if the chosen one
    // already was the fallback, the same lookup simply runs twice.
    return stringValue("ProductVersion", fallback, version);
}

} // namespace kivo
