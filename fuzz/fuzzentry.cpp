#include "fuzzentry.h"

#include "platform/formats/extract.h"
#include "platform/formats/fileinfo.h"
#include "platform/base/fsutil.h"
#include "platform/machine/machine.h"
#include "platform/formats/peresource.h"
#include "platform/base/syshelpers.h"
#include "platform/formats/xmlreader.h"

#include <cstring>
#include <map>
#include <string>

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
            x.getAttrib(u"No");
            x.getAttrib(u"a");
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
    if (parsed && !x.getResult().empty() && x.getResult().find(u", ") != std::u16string::npos)
        return false;
    return walk(x);
}

} // namespace

bool xmlReader(const std::uint8_t* data, std::size_t size)
{
    XmlReader x;
    // As a UTF-8 file's bytes...
    const std::u16string text = XmlReader::utf8ToUtf16(reinterpret_cast<const char*>(data), size);
    if (text.size() > size)
        return false; // never more units than bytes
    if (!xmlCase(x, x.setDocument(text)))
        return false;
    // ... and as raw UTF-16, which reaches every code unit.
    std::u16string raw(size / 2, u'\0');
    if (!raw.empty())
        std::memcpy(raw.data(), data, raw.size() * 2);
    x.setDocFlags(size % 2 ? XmlReader::kIgnoreCase : 0);
    if (!xmlCase(x, x.setDocument(raw)))
        return false;
    XmlReader::decodeEntities(raw);
    return true;
}

bool keyValueLines(const std::uint8_t* data, std::size_t size)
{
    std::wstring text;
    text.reserve(size);
    for (std::size_t i = 0; i < size; ++i)
        text.push_back(static_cast<wchar_t>(data[i]));
    std::map<std::wstring, std::wstring> map;
    parseKeyValueLines(text, map);
    for (const auto& [key, value] : map) {
        if (key.empty() || value.empty() || key.find(L':') != std::wstring::npos ||
            value.find(L'\n') != std::wstring::npos || key.size() + value.size() + 2 > size)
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
    std::wstring version;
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
    bool write(const std::string& name, bool, const unsigned char* data, std::size_t size) override
    {
        if (size > 0 && !data)
            sound = false;
        const CDiskOutputer::Target t = disk.resolve(name);
        if (t.kind == CDiskOutputer::Target::Write && !inside(t.path))
            sound = false;
        return true;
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

    CDiskOutputer disk{"/fuzz-root"};
    const std::vector<std::string> bases = {disk.root(), fsutil::withSlash(Machine::instance().tempDir()),
                                            fsutil::withSlash(Machine::instance().appDataDir()) +
                                                "velmor/kivo/business/kivopip/"};
    int entries = 0;
    bool sound = true;
};

} // namespace

bool extract(const std::uint8_t* data, std::size_t size)
{
    CheckingOutputer out;
    ExtractLimits limits;
    limits.maxEntryBytes = 16u << 20;
    limits.maxEntries = 10000;
    extractArchive(data, size, out, {}, limits);
    return out.sound;
}

const std::vector<Target>& targets()
{
    static const std::vector<Target> all = {
        {"xmlreader", &xmlReader},
        {"keyvalue", &keyValueLines},
        {"fileinfo", &fileInfo},
        {"extract", &extract},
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
