/*
 * Locates one resource inside a PE image without loading the whole image. ByteSource has a
 * file-backed and a string-backed form, each offering bounds-checked random reads. Image reads the
 * headers through it and records the section table and the resource directory's RVA and size. It
 * then walks the resource tree (type, name, first language) to a data entry and copies that
 * entry's bytes. findResource builds a fresh Image for each call and leaves data empty on any
 * failure.
 */
#include "platform/formats/peresource.h"

#include "platform/base/text.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

namespace kivo::pe {

namespace {

class FileSource : public ByteSource
{
public:
    // The stream arrives from fromFile already opened, and size is the end offset fromFile
    // measured.
    FileSource(std::ifstream in, std::uint64_t size) : m_in(std::move(in)), m_size(size) {}
    std::uint64_t size() const override { return m_size; }
    bool read(std::uint64_t offset, std::size_t length, void* out) const override
    {
        if (offset > m_size || length > m_size - offset)
            return false;
        // The stream's position is shared state, so the seek and the read happen together under
        // the lock and concurrent const reads cannot interleave.
        std::lock_guard lock(m_mutex);
        // Clears the eof or fail state left by an earlier short read, which would otherwise make
        // seekg and read do nothing.
        m_in.clear();
        m_in.seekg(static_cast<std::streamoff>(offset));
        m_in.read(static_cast<char*>(out), static_cast<std::streamsize>(length));
        // A short read counts as failure.
        return static_cast<std::size_t>(m_in.gcount()) == length;
    }

private:
    mutable std::ifstream m_in;
    mutable std::mutex m_mutex;
    std::uint64_t m_size;
};

class MemorySource : public ByteSource
{
public:
    explicit MemorySource(std::string bytes) : m_bytes(std::move(bytes)) {}
    std::uint64_t size() const override { return m_bytes.size(); }
    bool read(std::uint64_t offset, std::size_t length, void* out) const override
    {
        if (offset > m_bytes.size() || length > m_bytes.size() - offset)
            return false;
        // A zero-length copy is skipped, so offset == size with length 0 succeeds.
        if (length)
            m_bytes.copy(static_cast<char*>(out), length, static_cast<std::size_t>(offset));
        return true;
    }

private:
    std::string m_bytes;
};

// Limits that keep hostile headers cheap.
constexpr unsigned kMaxSections = 96; // the loader's own limit
// Caps the entries scanned in one directory; the sum of the two 16-bit counts can reach 131070.
constexpr unsigned kMaxDirectoryEntries = 65535;
constexpr std::uint32_t kHighBit = 0x80000000u;

struct Section
{
    std::uint32_t va, rawSize, rawOffset;
};

class Image
{
public:
    explicit Image(const ByteSource& src) : m_src(src) {}

    bool u16(std::uint64_t off, std::uint16_t& v) const
    {
        unsigned char b[2];
        if (!m_src.read(off, 2, b))
            return false;
        v = static_cast<std::uint16_t>(b[0] | (b[1] << 8));
        return true;
    }
    bool u32(std::uint64_t off, std::uint32_t& v) const
    {
        unsigned char b[4];
        if (!m_src.read(off, 4, b))
            return false;
        v = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
        return true;
    }

    bool parseHeaders()
    {
        std::uint16_t mz = 0;
        std::uint32_t peOff = 0, sig = 0;
        // peOff comes from the file, and u32 fails if it points past the end, so a bogus offset
        // ends the parse here.
        if (!u16(0, mz) || mz != 0x5A4D || !u32(0x3C, peOff) || !u32(peOff, sig) || sig != 0x00004550)
            return false;
        // The COFF header follows the 4-byte signature: the section count is at +2, the
        // optional-header size at +16, and the optional header begins 20 bytes in.
        const std::uint64_t coff = std::uint64_t(peOff) + 4;
        std::uint16_t sections = 0, optSize = 0, magic = 0;
        if (!u16(coff + 2, sections) || !u16(coff + 16, optSize) || sections > kMaxSections)
            return false;
        const std::uint64_t opt = coff + 20;
        if (!u16(opt, magic))
            return false;
        std::uint32_t countOffset, dirOffset;
        // The directory count and the directory array sit at different offsets in the 32-bit and
        // 64-bit optional headers.
        if (magic == 0x10B) { // PE32
            countOffset = 92;
            dirOffset = 96;
        } else if (magic == 0x20B) { // PE32+
            countOffset = 108;
            dirOffset = 112;
        } else {
            return false;
        }
        std::uint32_t dirCount = 0;
        // Directory entries are 8 bytes (RVA, size), so entry 2 ends at dirOffset + 24; the
        // optional header must be that long and declare at least 3 entries.
        const std::uint32_t resourceDirEnd = dirOffset + 3 * 8; // entry 2: resources
        if (optSize < resourceDirEnd || !u32(opt + countOffset, dirCount) || dirCount < 3)
            return false;
        if (!u32(opt + dirOffset + 16, m_resRva) || !u32(opt + dirOffset + 20, m_resSize) || m_resRva == 0)
            return false;
        // The section table follows the optional header by its declared size; each 40-byte entry
        // has its virtual address at +12, raw size at +16 and raw offset at +20.
        const std::uint64_t table = opt + optSize;
        for (unsigned i = 0; i < sections; ++i) {
            Section s{};
            const std::uint64_t e = table + std::uint64_t(i) * 40;
            if (!u32(e + 12, s.va) || !u32(e + 16, s.rawSize) || !u32(e + 20, s.rawOffset))
                return false;
            m_sections.push_back(s);
        }
        return true;
    }

    // File offset of [rva, rva + length), which must lie in one section's raw data.
    std::optional<std::uint64_t> rvaToOffset(std::uint64_t rva, std::uint64_t length) const
    {
        // The first section whose raw data holds the whole range is used; only bytes stored in the
        // file are ever mapped.
        for (const Section& s : m_sections) {
            if (rva < s.va)
                continue;
            const std::uint64_t delta = rva - s.va;
            if (delta > s.rawSize || length > s.rawSize - delta)
                continue;
            const std::uint64_t off = std::uint64_t(s.rawOffset) + delta;
            // A section whose raw data runs past the end of the source fails the whole lookup
            // instead of letting later sections be tried.
            if (off > m_src.size() || length > m_src.size() - off)
                return std::nullopt;
            return off;
        }
        return std::nullopt;
    }

    // Offsets inside the resource tree are relative to its start and must stay inside it.
    std::optional<std::uint64_t> resOffset(std::uint32_t rel, std::uint64_t length) const
    {
        // With m_resSize 0x100, rel 0xF8 and length 16 are refused, since only 8 bytes remain.
        if (rel > m_resSize || length > m_resSize - rel)
            return std::nullopt;
        return rvaToOffset(std::uint64_t(m_resRva) + rel, length);
    }

    bool entryMatches(std::uint32_t nameField, const ResourceId& id) const
    {
        // High bit clear: an integer ID in the low 16 bits, which can match only a numeric id.
        if (!(nameField & kHighBit))
            return id.isNumber && (nameField & 0xFFFF) == id.number;
        if (id.isNumber)
            return false;
        // High bit set: the offset, within the tree, of a UTF-16 string prefixed by its length.
        const std::uint32_t rel = nameField & ~kHighBit;
        auto at = resOffset(rel, 2);
        std::uint16_t len = 0;
        // Each UTF-16 unit gives at least one UTF-8 byte, so a longer name cannot match.
        if (!at || !u16(*at, len) || len > id.name.size())
            return false;
        auto chars = resOffset(rel, 2 + std::uint64_t(len) * 2);
        if (!chars)
            return false;
        // The file's name is UTF-16; it is compared as UTF-8, the text of the caller.
        std::u16string stored(len, u'\0');
        for (std::uint16_t i = 0; i < len; ++i) {
            std::uint16_t c = 0;
            if (!u16(*chars + 2 + std::uint64_t(i) * 2, c))
                return false;
            stored[i] = static_cast<char16_t>(c);
        }
        return kivo::text::equalsIgnoringAsciiCase(kivo::text::utf16ToUtf8(stored), id.name);
    }

    // The entry of the directory at `rel` that matches `id` (or the first when id is null).
    // Returns the entry's data field.
    std::optional<std::uint32_t> lookup(std::uint32_t rel, const ResourceId* id) const
    {
        // A directory header is 16 bytes, with the named and ID entry counts at +12 and +14; its
        // 8-byte entries follow it.
        auto head = resOffset(rel, 16);
        std::uint16_t named = 0, ids = 0;
        if (!head || !u16(*head + 12, named) || !u16(*head + 14, ids))
            return std::nullopt;
        const unsigned count = std::min<unsigned>(unsigned(named) + ids, kMaxDirectoryEntries);
        for (unsigned i = 0; i < count; ++i) {
            auto entry = resOffset(rel + 16 + i * 8u, 8);
            std::uint32_t nameField = 0, dataField = 0;
            if (!entry || !u32(*entry, nameField) || !u32(*entry + 4, dataField))
                return std::nullopt;
            // With a null id the first entry is returned, which find uses to take the first
            // language.
            if (!id || entryMatches(nameField, *id))
                return dataField;
        }
        return std::nullopt;
    }

    bool find(const ResourceId& type, const ResourceId& name, std::string& data, std::size_t maxBytes) const
    {
        // The type and name entries must point at subdirectories (high bit set), and the language
        // entry at a data entry (high bit clear).
        auto t = lookup(0, &type);
        if (!t || !(*t & kHighBit))
            return false;
        auto n = lookup(*t & ~kHighBit, &name);
        if (!n || !(*n & kHighBit))
            return false;
        auto l = lookup(*n & ~kHighBit, nullptr);
        if (!l || (*l & kHighBit))
            return false;
        auto entry = resOffset(*l, 16);
        std::uint32_t rva = 0, size = 0;
        // A data entry starts with the data's RVA and size; a size over maxBytes is refused before
        // anything is allocated.
        if (!entry || !u32(*entry, rva) || !u32(*entry + 4, size) || size > maxBytes)
            return false;
        auto at = rvaToOffset(rva, size); // data entries hold image addresses, not tree offsets
        if (!at)
            return false;
        data.resize(size);
        return m_src.read(*at, size, data.data());
    }

private:
    const ByteSource& m_src;
    std::vector<Section> m_sections;
    std::uint32_t m_resRva = 0;
    std::uint32_t m_resSize = 0;
};

} // namespace

std::unique_ptr<ByteSource> ByteSource::fromFile(const std::string& path)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return nullptr;
    // Opened at the end, so tellg gives the size.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return nullptr;
    const std::streamoff end = in.tellg();
    if (end < 0)
        return nullptr;
    return std::make_unique<FileSource>(std::move(in), static_cast<std::uint64_t>(end));
}

std::unique_ptr<ByteSource> ByteSource::fromBytes(std::string bytes)
{
    return std::make_unique<MemorySource>(std::move(bytes));
}

ResourceId ResourceId::of(const std::string& text)
{
    // "#16" becomes the number 16; when the digits do not parse within 0xFFFF, the whole text, "#"
    // included, is kept as a name.
    if (!text.empty() && text[0] == '#') {
        if (const auto n = kivo::text::parseDecimal(std::string_view(text).substr(1), 0xFFFF))
            return of(static_cast<std::uint16_t>(*n));
    }
    return {false, 0, text};
}

bool findResource(const ByteSource& file, const ResourceId& type, const ResourceId& name, std::string& data,
                  std::size_t maxBytes)
{
    // data is emptied first and again on failure, so a partial read is never left in it.
    data.clear();
    Image image(file);
    if (!image.parseHeaders() || !image.find(type, name, data, maxBytes)) {
        data.clear();
        return false;
    }
    return true;
}

bool findResourceInFile(const std::string& path, const ResourceId& type, const ResourceId& name,
                        std::string& data, std::size_t maxBytes)
{
    data.clear();
    auto src = ByteSource::fromFile(path);
    // Returns false when the file cannot be opened.
    return src && findResource(*src, type, name, data, maxBytes);
}

} // namespace kivo::pe
