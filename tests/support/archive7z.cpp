/*
 * Builds a 7z archive entirely in memory with libarchive. A writer is opened whose output callback
 * appends every block libarchive produces to the caller's string; then each item becomes an entry
 * header (directory, symbolic link or regular file, with fixed permissions) followed by its bytes.
 * Any failing step returns false at once, and the unique_ptr deleter frees the writer on every
 * path. The string holds the whole archive only once archive_write_close has succeeded.
 */
#include "support/archive7z.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace kivo {

namespace {

la_ssize_t appendCallback(struct archive*, void* client, const void* buffer, size_t length)
{
    static_cast<std::string*>(client)->append(static_cast<const char*>(buffer), length);
    // Reporting the full length as written means a write from libarchive is never left short.
    return static_cast<la_ssize_t>(length);
}

struct WriterCloser
{
    void operator()(struct archive* a) const { archive_write_free(a); }
};

} // namespace

bool write7zArchive(const std::vector<ArchiveItem>& items, std::string& out, const std::string& compression)
{
    // The callback only appends, so the string is cleared first; after a false return it may still
    // hold a partial archive.
    out.clear();
    std::unique_ptr<struct archive, WriterCloser> a(archive_write_new());
    if (!a || archive_write_set_format_7zip(a.get()) != ARCHIVE_OK)
        return false;
    if (!compression.empty() &&
        archive_write_set_format_option(a.get(), "7zip", "compression", compression.c_str()) != ARCHIVE_OK)
        return false;
    archive_write_set_bytes_in_last_block(a.get(), 1); // no padding after the archive
    if (archive_write_open2(a.get(), &out, nullptr, appendCallback, nullptr, nullptr) != ARCHIVE_OK)
        return false;
    for (const ArchiveItem& item : items) {
        std::unique_ptr<struct archive_entry, void (*)(struct archive_entry*)> e(archive_entry_new(),
                                                                                 archive_entry_free);
        archive_entry_set_pathname_utf8(e.get(), item.name.c_str());
        // When both flags are set, the directory flag wins over the link flag.
        archive_entry_set_filetype(e.get(), item.isDir ? AE_IFDIR : item.isLink ? AE_IFLNK : AE_IFREG);
        archive_entry_set_perm(e.get(), item.isDir ? 0755 : 0644);
        if (item.isLink)
            archive_entry_set_symlink_utf8(e.get(), item.data.c_str());
        // The writer works on the names in the locale's encoding; a name that has none (not
        // UTF-8, or not ASCII in the C locale) would reach it as a null pointer and crash it.
        if (!archive_entry_pathname(e.get()) || (item.isLink && !archive_entry_symlink(e.get())))
            return false;
        const bool hasData = !item.isDir && !item.isLink;
        // Directories and links get size 0, so the write_data step below is skipped for them.
        archive_entry_set_size(e.get(), hasData ? static_cast<la_int64_t>(item.data.size()) : 0);
        if (archive_write_header(a.get(), e.get()) != ARCHIVE_OK)
            return false;
        if (hasData && !item.data.empty() &&
            archive_write_data(a.get(), item.data.data(), item.data.size()) !=
                static_cast<la_ssize_t>(item.data.size()))
            return false;
    }
    return archive_write_close(a.get()) == ARCHIVE_OK;
}

} // namespace kivo
