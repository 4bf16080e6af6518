#include "fuzzentry.h"

#include "platform/base/text.h"
#include "platform/formats/extract.h"
#include "platform/formats/fileinfo.h"
#include "platform/formats/peresource.h"
#include "platform/formats/xmlreader.h"
#include "support/archive7z.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace kivo::fuzz {

namespace {

// Every record lies inside the document and its links point at earlier or existing records.
bool indexIsSound(const XmlReader& x)
{
    const long long docLength = static_cast<long long>(x.document().size());
    const int n = x.recordCount();
    for (int i = 1; i < n; ++i) {
        const XmlReader::ElemRecord& r = x.record(i);
        if (r.start < 0 || r.length < r.startTagLen || r.startTagLen < 2 ||
            static_cast<long long>(r.start) + r.length > docLength || r.endTagLen > r.length)
            return false;
        if (r.parent >= i || r.child >= n || r.next >= n || r.prev >= n || r.parent < 0)
            return false;
        if (x.document()[static_cast<std::size_t>(r.start)] != u'<')
            return false;
    }
    return true;
}

bool walk(XmlReader& x)
{
    // Every element on each level of the first-child chain, with its attributes.
    const int limit = x.recordCount();
    int visited = 0;
    x.resetPos();
    for (int depth = 0; depth < limit && depth < 64; ++depth) { // re-descending is quadratic: stay shallow
        bool any = false;
        while (x.findElem()) {
            any = true;
            if (++visited > limit)
                return false; // more elements than records: a cycle
            x.getTagName();
            x.getAttrib("No");
            x.getAttrib("a");
            x.getAttrib(x.getTagName());
        }
        if (!any)
            break;
        // Back to the level's first element and into it.
        x.resetPos();
        for (int d = 0; d < depth; ++d) {
            x.findElem();
            x.intoElem();
        }
        if (!x.findElem() || !x.intoElem())
            break;
    }
    return true;
}

bool xmlCase(XmlReader& x, bool parsed)
{
    if (!indexIsSound(x))
        return false;
    if (parsed != x.isWellFormed())
        return false;
    if (parsed && !x.getResult().empty() && x.getResult().find(", ") != std::string::npos)
        return false;
    return walk(x);
}

} // namespace

bool xmlReader(const std::uint8_t* data, std::size_t size)
{
    XmlReader x;
    // As a UTF-8 file's bytes...
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (text::utf8ToUtf16(bytes).size() > size)
        return false; // never more units than bytes
    if (!xmlCase(x, x.setDocument(bytes)))
        return false;
    XmlReader::decodeEntities(bytes);
    // ... and as UTF-16 code units written as UTF-8, which reaches every character a document
    // can hold, whatever its encoding in the input.
    std::u16string units(size / 2, u'\0');
    if (!units.empty())
        std::memcpy(units.data(), data, units.size() * 2);
    const std::string wide = text::utf16ToUtf8(units);
    x.setDocFlags(size % 2 ? XmlReader::kIgnoreCase : 0);
    if (!xmlCase(x, x.setDocument(wide)))
        return false;
    XmlReader::decodeEntities(wide);
    return true;
}

bool keyValueLines(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::map<std::string, std::string> map;
    kivo::text::parseKeyValueLines(text, map);
    for (const auto& [key, value] : map) {
        if (key.empty() || value.empty() || key.find(':') != std::string::npos ||
            value.find('\n') != std::string::npos || key.size() + value.size() + 2 > size)
            return false;
    }
    return true;
}

bool fileInfo(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    auto source = pe::ByteSource::fromBytes(bytes);
    CFileInfo info("fuzz/input.dll", *source);
    VsFixedFileInfo fixed;
    info.fixedInfo(fixed);
    std::string version;
    info.productVersion(version);
    info.productVersion(version, VersionTranslation{0x0804, 1200});
    info.stringValue("FileVersion", VersionTranslation{1033, 1252}, version);
    if (info.block().size() > CFileInfo::kMaxBlock)
        return false;
    std::string payload;
    if (pe::findResource(*source, pe::ResourceId::of("ZIP"), pe::ResourceId::of(101), payload, 1 << 20) &&
        payload.size() > size)
        return false;
    return true;
}

namespace {

// Walks an archive without touching the disk; checks where each entry would go.
class CheckingOutputer : public IOutputer
{
public:
    bool accept(const std::string&) override { return true; }
    bool write(const std::string& name, bool, EntryData& data) override
    {
        ++written;
        const unsigned char* chunk = nullptr;
        long n = 0;
        while ((n = data.next(&chunk)) > 0) {
            if (!chunk || static_cast<std::size_t>(n) > kExtractChunk)
                sound = false;
        }
        const PackagePaths::Target t = paths.resolve(name);
        if (t.kind == PackagePaths::Target::Kind::Write &&
            (!inside(t.path) || t.path != paths.folder(t.base) + t.rel))
            sound = false;
        return n == 0;
    }
    bool keepGoing() override { return ++entries < 100000; }
    void progress(int index, int total) override
    {
        if (index < 0 || index >= total)
            sound = false;
    }

    // Below one of the three folders, with no part that walks up.
    bool inside(const std::string& path) const
    {
        for (const std::string& base : bases) {
            if (path.size() <= base.size() || path.compare(0, base.size(), base) != 0)
                continue;
            const std::string rest = "/" + path.substr(base.size()) + "/";
            return rest.find("/../") == std::string::npos && rest.find("/./") == std::string::npos &&
                   rest.find("//") == std::string::npos;
        }
        return false;
    }

    PackagePaths paths{"/fuzz-root", ExtractRoots{"/fuzz-temp", "/fuzz-qxr"}};
    const std::vector<std::string> bases = {paths.root(), "/fuzz-temp/", "/fuzz-qxr/"};
    int entries = 0;
    int written = 0;
    bool sound = true;
};

bool extractAndCheck(const std::uint8_t* data, std::size_t size)
{
    CheckingOutputer out;
    ExtractLimits limits;
    limits.maxEntryBytes = 16u << 20;
    limits.maxEntries = 10000;
    extractArchive(data, size, out, {}, limits);
    ++extractReach().inputs;
    if (out.written > 0)
        ++extractReach().reachedEntries;
    return out.sound;
}

// Consumes the input front to back; zeros once it is used up.
class ByteReader
{
public:
    ByteReader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool atEnd() const { return m_pos >= m_size; }
    std::uint8_t byte() { return atEnd() ? 0 : m_data[m_pos++]; }
    std::string bytes(std::size_t n)
    {
        n = std::min(n, m_size - std::min(m_pos, m_size));
        std::string out(reinterpret_cast<const char*>(m_data) + m_pos, n);
        m_pos += n;
        return out;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

} // namespace

bool extract(const std::uint8_t* data, std::size_t size)
{
    return extractAndCheck(data, size);
}

bool extractEntries(const std::uint8_t* data, std::size_t size)
{
    // Layout: a compression byte, then per entry a flags byte (bit 0 folder, bit 1 link, bit 2
    // empty name), a name length, the name, and a size byte (data of size * 61 bytes; a link's
    // data is its target, the name of an earlier entry).
    static const char* const kCompression[] = {"copy", "copy", "lzma2", "deflate"};
    if (!data)
        return true;
    ByteReader in(data, size);
    const char* compression = kCompression[in.byte() % 4];
    std::vector<ArchiveItem> items;
    while (!in.atEnd() && items.size() < 64) {
        const std::uint8_t flags = in.byte();
        ArchiveItem item;
        item.name = in.bytes(in.byte() % 64);
        if ((flags & 4) == 0 && item.name.empty())
            item.name = "InstallDir/f";
        // The writer takes names the locale can encode; in the C locale that is ASCII, so other
        // bytes become "_" and the list still reaches the entries whatever the locale.
        for (char& c : item.name)
            if (static_cast<unsigned char>(c) >= 0x80)
                c = '_';
        item.isDir = (flags & 1) != 0;
        item.isLink = !item.isDir && (flags & 2) != 0;
        const std::size_t bytes = static_cast<std::size_t>(in.byte()) * 61;
        if (item.isLink)
            item.data = items.empty() ? std::string("..") : items[flags % items.size()].name;
        else if (!item.isDir)
            item.data.assign(bytes, static_cast<char>('a' + flags % 26));
        items.push_back(std::move(item));
    }
    std::string archive;
    if (!write7zArchive(items, archive, compression))
        return true; // a list the writer refuses (such as a name with NUL) is not the reader's case
    return extractAndCheck(reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size());
}

ExtractReach& extractReach()
{
    static ExtractReach reach;
    return reach;
}

const std::vector<Target>& targets()
{
    static const std::vector<Target> all = {
        {"xmlreader", &xmlReader}, {"keyvalue", &keyValueLines},        {"fileinfo", &fileInfo},
        {"extract", &extract},     {"extractentries", &extractEntries},
    };
    return all;
}

const Target* findTarget(const char* name)
{
    for (const Target& t : targets())
        if (name && std::strcmp(t.name, name) == 0)
            return &t;
    return nullptr;
}

} // namespace kivo::fuzz
