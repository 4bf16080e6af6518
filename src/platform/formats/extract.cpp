#include "platform/formats/extract.h"

#include "platform/base/fsutil.h"
#include "platform/formats/sevenzipcheck.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <vector>

namespace fs = std::filesystem;

// ---- the walk ----

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

la_ssize_t readCallback(struct archive*, void* client, const void** buffer)
{
    std::size_t got = 0;
    *buffer = static_cast<MemInStream*>(client)->readSome(kReadChunk, &got);
    return static_cast<la_ssize_t>(got);
}

la_int64_t skipCallback(struct archive*, void* client, la_int64_t request)
{
    auto* s = static_cast<MemInStream*>(client);
    const la_int64_t left = static_cast<la_int64_t>(s->size() - s->position());
    const la_int64_t n = std::clamp<la_int64_t>(request, 0, left);
    s->seek(n, MemInStream::Current);
    return n;
}

la_int64_t seekCallback(struct archive*, void* client, la_int64_t offset, int whence)
{
    auto* s = static_cast<MemInStream*>(client);
    const MemInStream::Origin origin = whence == SEEK_SET
                                           ? MemInStream::Begin
                                           : (whence == SEEK_CUR ? MemInStream::Current : MemInStream::End);
    std::size_t pos = 0;
    if (!s->seek(offset, origin, &pos))
        return ARCHIVE_FATAL;
    return static_cast<la_int64_t>(pos);
}

struct ArchiveCloser
{
    void operator()(struct archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<struct archive, ArchiveCloser>;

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
    return r == ARCHIVE_OK || r == ARCHIVE_WARN;
}

// First pass: the number of entries (headers only; data is skipped without decoding).
int countEntries(const void* data, std::size_t size, const ExtractLimits& limits, std::size_t* count)
{
    MemInStream stream(data, size);
    ArchivePtr a = openArchive(stream);
    if (!a)
        return kExtractErrorArchive;
    struct archive_entry* entry = nullptr;
    std::size_t n = 0;
    for (;;) {
        const int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF)
            break;
        if (!headerOk(r))
            return kExtractErrorArchive;
        if (++n > limits.maxEntries)
            return kExtractErrorArchive;
    }
    *count = n;
    return kExtractOk;
}

int readEntryData(struct archive* a, struct archive_entry* entry, const ExtractLimits& limits,
                  std::vector<unsigned char>& buf)
{
    buf.clear();
    if (archive_entry_size_is_set(entry)) {
        const la_int64_t declared = archive_entry_size(entry);
        if (declared < 0 || static_cast<unsigned long long>(declared) > limits.maxEntryBytes)
            return kExtractErrorArchive;
        // The declared size is the archive's word: reserve a bounded part, grow for the rest.
        buf.reserve(std::min<std::size_t>(static_cast<std::size_t>(declared), std::size_t(64) << 20));
    }
    unsigned char chunk[kReadChunk];
    for (;;) {
        const la_ssize_t n = archive_read_data(a, chunk, sizeof chunk);
        if (n == 0)
            return kExtractOk;
        if (n < 0)
            return kExtractErrorData;
        if (static_cast<std::size_t>(n) > limits.maxEntryBytes - buf.size())
            return kExtractErrorArchive;
        buf.insert(buf.end(), chunk, chunk + n);
    }
}

} // namespace

int extractArchive(const void* data, std::size_t size, IOutputer& out, const ExtractCancel& cancel,
                   const ExtractLimits& limits)
{
    try {
        if (!sevenZipHeaderPlausible(data, size, limits.maxHeaderBytes))
            return kExtractErrorArchive;
        const bool counted = out.wantsTotal();
        std::size_t total = 0;
        if (counted) {
            if (const int err = countEntries(data, size, limits, &total))
                return err;
        }
        MemInStream stream(data, size);
        ArchivePtr a = openArchive(stream);
        if (!a)
            return kExtractErrorArchive;
        std::vector<unsigned char> buf;
        struct archive_entry* entry = nullptr;
        for (std::size_t i = 0; (!counted || i < total) && out.keepGoing(); ++i) {
            const int r = archive_read_next_header(a.get(), &entry);
            if (!counted && r == ARCHIVE_EOF)
                break;
            if (!headerOk(r) || (!counted && i >= limits.maxEntries))
                return kExtractErrorArchive;
            const char* raw = archive_entry_pathname_utf8(entry);
            if (!raw)
                raw = archive_entry_pathname(entry);
            const std::string name = raw ? raw : "";
            const bool isDir = archive_entry_filetype(entry) == AE_IFDIR;
            if (out.accept(name)) {
                buf.clear();
                if (!isDir) {
                    if (const int err = readEntryData(a.get(), entry, limits, buf))
                        return err;
                }
                if (!out.write(name, isDir, buf.data(), buf.size()))
                    return kExtractErrorFail;
                out.progress(static_cast<int>(i), counted ? static_cast<int>(total) : -1);
            }
            if (cancel && cancel())
                return kExtractErrorFail;
        }
        return kExtractOk;
    } catch (const std::bad_alloc&) {
        return kExtractErrorMemory;
    }
}

// ---- the disk writer ----

namespace {

bool equalsIgnoringCase(const std::string& a, const char* b)
{
    std::size_t i = 0;
    for (; i < a.size() && b[i]; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y + 32);
        if (x != y)
            return false;
    }
    return i == a.size() && !b[i];
}

bool isPlaceholder(const std::string& s)
{
    return equalsIgnoringCase(s, "InstallDir") || equalsIgnoringCase(s, "AppData") ||
           equalsIgnoringCase(s, "TEMP") || equalsIgnoringCase(s, "QXR");
}

// The relative path cleaned of "." and empty parts; false when ".." climbs out of it or nothing
// is left (the folder itself).
bool containedPath(const std::string& rel, std::string& out)
{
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

CDiskOutputer::CDiskOutputer(std::string root, ExtractRoots roots, ExtractProgress progress,
                             ExtractCancel cancel)
    : m_root(std::move(root)), m_roots(std::move(roots)), m_progress(std::move(progress)),
      m_cancel(std::move(cancel))
{
    if (!m_root.empty()) {
        std::replace(m_root.begin(), m_root.end(), '\\', '/');
        if (m_root.back() != '/')
            m_root += '/';
    }
    m_roots.temp = kivo::fsutil::withSlash(m_roots.temp);
    m_roots.qxr = kivo::fsutil::withSlash(m_roots.qxr);
}

void CDiskOutputer::progress(int index, int total)
{
    if (m_progress)
        m_progress(index, total);
}

CDiskOutputer::Target CDiskOutputer::resolve(const std::string& entryName) const
{
    Target t;
    std::string name = entryName;
    std::replace(name.begin(), name.end(), '\\', '/');
    if (name.find('\0') != std::string::npos || (!name.empty() && name.front() == '/')) {
        t.kind = Target::Refuse;
        return t;
    }
    while (!name.empty() && name.back() == '/')
        name.pop_back();
    if (isPlaceholder(name))
        return t; // a bare placeholder: nothing to write
    std::string base = m_root;
    std::string rest = name;
    const std::size_t slash = name.find('/');
    if (slash != std::string::npos) {
        const std::string head = name.substr(0, slash);
        rest = name.substr(slash + 1);
        if (equalsIgnoringCase(head, "AppData"))
            return t;
        if (equalsIgnoringCase(head, "TEMP"))
            base = m_roots.temp;
        else if (equalsIgnoringCase(head, "QXR"))
            base = m_roots.qxr;
    }
    std::string clean;
    if (base.empty() || !containedPath(rest, clean)) {
        t.kind = Target::Refuse;
        return t;
    }
    t.kind = Target::Write;
    t.path = base + clean;
    return t;
}

void CDiskOutputer::moveAside(const std::string& path)
{
    const std::string old = path + ".old";
    std::error_code ec;
    fs::remove(old, ec); // an older copy goes first; failure is fine
    fs::rename(path, old, ec);
}

namespace {

// Opens a regular file for writing; an existing link or folder in the way is not followed.
std::FILE* openTarget(const std::string& path)
{
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(path, ec);
    if (!ec && fs::exists(st) && !fs::is_regular_file(st))
        return nullptr;
    return std::fopen(path.c_str(), "wb");
}

bool writeAll(std::FILE* f, const unsigned char* data, std::size_t size)
{
    // Chunked, so one huge request never depends on a single write call.
    constexpr std::size_t kChunk = 1 << 20;
    for (std::size_t done = 0; done < size;) {
        const std::size_t n = std::min(kChunk, size - done);
        if (std::fwrite(data + done, 1, n, f) != n)
            return false;
        done += n;
    }
    return std::fflush(f) == 0;
}

} // namespace

bool CDiskOutputer::writeFile(const std::string& path, const unsigned char* data, std::size_t size)
{
    std::FILE* f = openTarget(path);
    // A file that cannot be opened (locked, a folder or link in the way) is moved aside first.
    for (int retry = 0; !f && retry < kMaxRetries; ++retry) {
        moveAside(path);
        f = openTarget(path);
    }
    if (!f)
        return false;
    for (int retry = 0;; ++retry) {
        const bool written = writeAll(f, data, size);
        const bool closed = std::fclose(f) == 0;
        if (written && closed)
            return true;
        if (retry == kMaxRetries)
            return false;
        moveAside(path);
        f = openTarget(path);
        if (!f)
            return false;
    }
}

bool CDiskOutputer::write(const std::string& name, bool isDir, const unsigned char* data, std::size_t size)
{
    const Target t = resolve(name);
    if (t.kind == Target::Skip)
        return true;
    if (t.kind == Target::Refuse) {
        ++m_refused; // skipped; the extraction as a whole reports failure
        return true;
    }
    if (isDir) {
        kivo::fsutil::makeDirs(t.path);
        return true;
    }
    const fs::path parent = fs::path(t.path).parent_path();
    if (!kivo::fsutil::isDir(parent.string()))
        kivo::fsutil::makeDirs(parent.string());
    static const unsigned char kNothing = 0;
    return writeFile(t.path, data ? data : &kNothing, data ? size : 0);
}

bool extractPackage(const void* data, std::size_t size, const std::string& root, const ExtractRoots& roots,
                    ExtractProgress progress, ExtractCancel cancel)
{
    CDiskOutputer out(root, roots, std::move(progress), std::move(cancel));
    const int err = extractArchive(data, size, out, out.cancel());
    return err == kExtractOk && out.refusedEntries() == 0;
}
