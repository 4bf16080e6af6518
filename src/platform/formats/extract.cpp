/*
 * Unpacks a 7z package held in memory through libarchive, and maps entry names onto folders on
 * disk. extractArchive first checks the header's plausibility. When the outputer wants a total, it
 * then counts the entries in a header-only pass. It then walks the headers again and hands each
 * accepted entry to the outputer's write, which pulls the bytes through EntryData::next. Every
 * byte is counted against a per-entry bound and against one archive-wide total, which all entries
 * share through a single counter. PackagePaths turns an entry name into nothing to write, a
 * refusal, or a path under the install root, the temporary folder or the QXR folder.
 */
#include "platform/formats/extract.h"

#include "platform/base/fsutil.h"
#include "platform/base/text.h"
#include "platform/formats/sevenzipcheck.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace kivo {

// ---- the walk ----

namespace {

// The most bytes handed to libarchive per read callback.
constexpr std::size_t kReadChunk = 64 * 1024;

// A count of 0 tells libarchive the stream has ended.
la_ssize_t readCallback(struct archive*, void* client, const void** buffer)
{
    std::size_t got = 0;
    *buffer = static_cast<MemInStream*>(client)->readSome(kReadChunk, &got);
    return static_cast<la_ssize_t>(got);
}

// The skip is clamped to the bytes left, and the amount actually skipped is returned: with 10
// bytes left, a request for 64 skips and reports 10, and a negative request skips 0.
la_int64_t skipCallback(struct archive*, void* client, la_int64_t request)
{
    auto* s = static_cast<MemInStream*>(client);
    const la_int64_t left = static_cast<la_int64_t>(s->size() - s->position());
    const la_int64_t n = std::clamp<la_int64_t>(request, 0, left);
    s->seek(n, MemInStream::Origin::Current);
    return n;
}

// Any whence other than SEEK_SET or SEEK_CUR is taken as the end. A failed seek is fatal to the
// read; a successful one returns the new absolute position.
la_int64_t seekCallback(struct archive*, void* client, la_int64_t offset, int whence)
{
    auto* s = static_cast<MemInStream*>(client);
    const MemInStream::Origin origin =
        whence == SEEK_SET ? MemInStream::Origin::Begin
                           : (whence == SEEK_CUR ? MemInStream::Origin::Current : MemInStream::Origin::End);
    std::size_t pos = 0;
    if (!s->seek(offset, origin, &pos))
        return ARCHIVE_FATAL;
    return static_cast<la_int64_t>(pos);
}

// Frees the reader on every return path of its owner.
struct ArchiveCloser
{
    void operator()(struct archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<struct archive, ArchiveCloser>;

// Only the 7z format is enabled. The callbacks keep a pointer to `stream`, so the stream must
// outlive the reader; in extractArchive the stream is declared first and is therefore destroyed
// after it.
ArchivePtr openArchive(MemInStream& stream)
{
    ArchivePtr a(archive_read_new());
    if (!a)
        return nullptr;
    archive_read_support_format_7zip(a.get());
    archive_read_set_read_callback(a.get(), readCallback);
    archive_read_set_skip_callback(a.get(), skipCallback);
    archive_read_set_seek_callback(a.get(), seekCallback);
    archive_read_set_callback_data(a.get(), &stream);
    if (archive_read_open1(a.get()) != ARCHIVE_OK)
        return nullptr;
    return a;
}

bool headerOk(int r)
{
    // A warning still counts as a readable header.
    return r == ARCHIVE_OK || r == ARCHIVE_WARN;
}

// First pass: the number of entries (headers only; data is skipped without decoding).
ExtractError countEntries(const void* data, std::size_t size, const ExtractLimits& limits, std::size_t* count)
{
    MemInStream stream(data, size);
    ArchivePtr a = openArchive(stream);
    if (!a)
        return ExtractError::Archive;
    struct archive_entry* entry = nullptr;
    std::size_t n = 0;
    for (;;) {
        const int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF)
            break;
        if (!headerOk(r))
            return ExtractError::Archive;
        // The first header past maxEntries fails: with a bound of 1000, the 1001st header does.
        if (++n > limits.maxEntries)
            return ExtractError::Archive;
    }
    *count = n;
    return ExtractError::Ok;
}

// An entry's bytes straight from the decoder, counted against the bounds as they come.
class ArchiveEntryData : public EntryData
{
public:
    // `total` is the caller's counter and is shared by every entry, so the total bound spans the
    // archive, while m_entryBytes starts at 0 for each entry.
    ArchiveEntryData(struct archive* a, const ExtractLimits& limits, std::uint64_t allowedTotal,
                     std::uint64_t& total)
        : m_archive(a), m_limits(limits), m_allowedTotal(allowedTotal), m_total(total)
    {
    }

    long next(const unsigned char** chunk) override
    {
        // Once failed, every later call fails too, so the error recorded first stays.
        if (m_error != ExtractError::Ok)
            return -1;
        const la_ssize_t n = archive_read_data(m_archive, m_buffer.data(), m_buffer.size());
        if (n == 0)
            return 0;
        if (n < 0)
            return fail(ExtractError::Data);
        const auto got = static_cast<std::uint64_t>(n);
        // Room is the bound minus min(used, bound), which cannot wrap below zero. With
        // maxEntryBytes 100, 90 bytes already counted and a chunk of 20, only 10 bytes are left,
        // so the chunk is refused.
        if (got > m_limits.maxEntryBytes - std::min(m_entryBytes, m_limits.maxEntryBytes) ||
            got > m_allowedTotal - std::min(m_total, m_allowedTotal))
            return fail(ExtractError::TooLarge);
        m_entryBytes += got;
        m_total += got;
        *chunk = m_buffer.data();
        return static_cast<long>(n);
    }

    // Refuses an entry whose stated size already passes a bound, before anything is written.
    bool sizeFits(struct archive_entry* entry)
    {
        // With no stated size, the entry is checked only as its bytes arrive.
        if (!archive_entry_size_is_set(entry))
            return true;
        const la_int64_t declared = archive_entry_size(entry);
        if (declared < 0) {
            fail(ExtractError::Archive);
            return false;
        }
        const auto size = static_cast<std::uint64_t>(declared);
        // The entry is new, so its own count is still 0 and the per-entry bound is compared whole;
        // the total bound is compared against what earlier entries left.
        if (size > m_limits.maxEntryBytes || size > m_allowedTotal - std::min(m_total, m_allowedTotal)) {
            fail(ExtractError::TooLarge);
            return false;
        }
        return true;
    }

    ExtractError error() const { return m_error; }

private:
    long fail(ExtractError error)
    {
        m_error = error;
        return -1;
    }

    struct archive* m_archive;
    const ExtractLimits& m_limits;
    std::uint64_t m_allowedTotal;
    std::uint64_t& m_total;
    std::uint64_t m_entryBytes = 0;
    ExtractError m_error = ExtractError::Ok;
    std::array<unsigned char, kExtractChunk> m_buffer;
};

// A folder's (or a skipped entry's) data: none.
class NoData : public EntryData
{
public:
    long next(const unsigned char**) override { return 0; }
};

} // namespace

ExtractError extractArchive(const void* data, std::size_t size, IOutputer& out, const ExtractCancel& cancel,
                            const ExtractLimits& limits)
{
    try {
        // Implausible headers are turned away before libarchive reads any of the data.
        if (!sevenZipHeaderPlausible(data, size, limits.maxHeaderBytes))
            return ExtractError::Archive;
        const bool counted = out.wantsTotal();
        std::size_t total = 0;
        if (counted) {
            if (const ExtractError err = countEntries(data, size, limits, &total); err != ExtractError::Ok)
                return err;
        }
        MemInStream stream(data, size);
        ArchivePtr a = openArchive(stream);
        if (!a)
            return ExtractError::Archive;
        const std::uint64_t allowed = limits.allowedOutput(size);
        std::uint64_t written = 0;
        struct archive_entry* entry = nullptr;
        // A counted walk stops after `total` headers, and an uncounted one at end of archive.
        // keepGoing is asked before each header. A header left unread is passed over by the next
        // archive_read_next_header.
        for (std::size_t i = 0; (!counted || i < total) && out.keepGoing(); ++i) {
            const int r = archive_read_next_header(a.get(), &entry);
            if (!counted && r == ARCHIVE_EOF)
                break;
            // Without a count the entry bound is enforced here, with the same limit countEntries
            // applies.
            if (!headerOk(r) || (!counted && i >= limits.maxEntries))
                return ExtractError::Archive;
            // The UTF-8 name is preferred, then the raw name, then empty text.
            const char* raw = archive_entry_pathname_utf8(entry);
            if (!raw)
                raw = archive_entry_pathname(entry);
            const std::string name = raw ? raw : "";
            const bool isDir = archive_entry_filetype(entry) == AE_IFDIR;
            if (out.accept(name)) {
                // Both readers are made per entry, so the per-entry count restarts while `written`
                // carries on.
                ArchiveEntryData bytes(a.get(), limits, allowed, written);
                NoData none;
                if (!isDir && !bytes.sizeFits(entry))
                    return bytes.error();
                // The reader's own error, when it set one, says why writing stopped; otherwise the
                // writer failed by itself.
                if (!out.write(name, isDir, isDir ? static_cast<EntryData&>(none) : bytes))
                    return bytes.error() != ExtractError::Ok ? bytes.error() : ExtractError::Fail;
                // Progress is reported only for accepted entries; -1 stands for an unknown total.
                out.progress(static_cast<int>(i), counted ? static_cast<int>(total) : -1);
            }
            // Cancellation is checked after every entry, accepted or not.
            if (cancel && cancel())
                return ExtractError::Fail;
        }
        return ExtractError::Ok;
    } catch (const std::bad_alloc&) {
        return ExtractError::Memory;
    }
}

// The allowed output is size × maxExpansion, raised to expansionFloor and capped at maxTotalBytes.
// A 1000-byte archive with a ratio of 50 gets 50000. A product that would overflow saturates, and
// a ratio of 0 leaves only the floor.
std::uint64_t ExtractLimits::allowedOutput(std::size_t archiveSize) const
{
    const std::uint64_t size = archiveSize;
    const std::uint64_t byRatio =
        maxExpansion != 0 && size > UINT64_MAX / maxExpansion ? UINT64_MAX : size * maxExpansion;
    return std::min(maxTotalBytes, std::max(expansionFloor, byRatio));
}

const char* extractErrorText(ExtractError error)
{
    switch (error) {
    case ExtractError::Ok:
        return "no error";
    case ExtractError::Data:
        return "a packed entry is damaged";
    case ExtractError::Memory:
        return "out of memory";
    case ExtractError::TooLarge:
        return "the package unpacks to more than it may (per entry, in total, or for its own size)";
    case ExtractError::Fail:
        return "an entry could not be written, or the extraction was stopped";
    case ExtractError::Archive:
        return "not a readable 7z archive";
    }
    // Reached only for a value outside the enumerators.
    return "unknown error";
}

// ---- where entries go ----

namespace {

bool isPlaceholder(const std::string& s)
{
    return kivo::text::equalsIgnoringAsciiCase(s, "InstallDir") ||
           kivo::text::equalsIgnoringAsciiCase(s, "AppData") ||
           kivo::text::equalsIgnoringAsciiCase(s, "TEMP") || kivo::text::equalsIgnoringAsciiCase(s, "QXR");
}

// The relative path cleaned of "." and empty parts; false when ".." climbs out of it or nothing
// is left (the folder itself).
bool containedPath(const std::string& rel, std::string& out)
{
    // "a/./b/../c" gives "a/c"; "../x" and "a/.." are refused. The loop's `<=` also visits the
    // part after a trailing slash, so empty text yields one empty part and is refused.
    std::vector<std::string> parts;
    std::size_t from = 0;
    while (from <= rel.size()) {
        std::size_t to = rel.find('/', from);
        if (to == std::string::npos)
            to = rel.size();
        const std::string part = rel.substr(from, to - from);
        if (part == "..") {
            if (parts.empty())
                return false;
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        from = to + 1;
    }
    if (parts.empty())
        return false;
    out.clear();
    for (const auto& p : parts) {
        if (!out.empty())
            out += '/';
        out += p;
    }
    return true;
}

} // namespace

PackagePaths::PackagePaths(std::string root, ExtractRoots roots)
    : m_root(std::move(root)), m_roots(std::move(roots))
{
    // Backslashes in the root become "/" and a slash is appended, so a relative path can be added
    // directly.
    if (!m_root.empty()) {
        std::replace(m_root.begin(), m_root.end(), '\\', '/');
        if (m_root.back() != '/')
            m_root += '/';
    }
    m_roots.temp = kivo::fsutil::withSlash(m_roots.temp);
    m_roots.qxr = kivo::fsutil::withSlash(m_roots.qxr);
}

const std::string& PackagePaths::folder(Base base) const
{
    // Any base other than Temp or Qxr means the install root.
    return base == Base::Temp ? m_roots.temp : base == Base::Qxr ? m_roots.qxr : m_root;
}

PackagePaths::Target PackagePaths::resolve(const std::string& entryName) const
{
    Target t;
    std::string name = entryName;
    std::replace(name.begin(), name.end(), '\\', '/');
    // Backslashes are converted first, so "\x" is refused as a leading "/" too.
    if (name.find('\0') != std::string::npos || (!name.empty() && name.front() == '/')) {
        t.kind = Target::Kind::Refuse;
        return t;
    }
    // Trailing slashes go, so a folder entry "TEMP/" is a bare placeholder.
    while (!name.empty() && name.back() == '/')
        name.pop_back();
    if (isPlaceholder(name))
        return t; // a bare placeholder: nothing to write
    std::string rest = name;
    const std::size_t slash = name.find('/');
    // When there is a slash, the first part is always dropped, whatever it is: "TEMP/a/b.dll" goes
    // to the temporary folder as "a/b.dll", "x/y" goes to the base t started with as "y", and a
    // name with no slash stays whole.
    if (slash != std::string::npos) {
        const std::string head = name.substr(0, slash);
        rest = name.substr(slash + 1);
        if (kivo::text::equalsIgnoringAsciiCase(head, "AppData"))
            return t;
        if (kivo::text::equalsIgnoringAsciiCase(head, "TEMP"))
            t.base = Base::Temp;
        else if (kivo::text::equalsIgnoringAsciiCase(head, "QXR"))
            t.base = Base::Qxr;
    }
    // An empty target folder or a path that climbs out is refused: "QXR/../x" leaves "../x", which
    // containedPath rejects.
    if (folder(t.base).empty() || !containedPath(rest, t.rel)) {
        t.kind = Target::Kind::Refuse;
        t.rel.clear();
        return t;
    }
    t.kind = Target::Kind::Write;
    // The folder ends in "/", so the rel is appended directly.
    t.path = folder(t.base) + t.rel;
    return t;
}

} // namespace kivo
