#pragma once
// Packs files into a flat zip archive: one deflated entry per listed file, named by its base
// name, in list order. Files up to a size limit deflate in parallel on every core and are written
// in list order; larger ones stream in chunks; memory stays bounded whatever the files' sizes.
#include <QDateTime>
#include <QFileDevice>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

namespace kivo::collect {

// What one packing run did.
struct ZipResult
{
    bool archiveCreated = false; // false: the archive could not be created or written
    bool fileMade = false;       // the archive's file was made by this run (whole or cut)
    int entriesWritten = 0;
    int filesSkipped = 0; // missing, unreadable, too large, or refused by the library
};

// The zip format's MS-DOS date and time (date in the high 16 bits), from calendar fields of the
// given time taken as they stand (no time-zone conversion). Times outside the format's range
// (1980-01-01 to 2107-12-31) are clamped to its ends; an invalid time gives 1980-01-01 00:00:00.
std::uint32_t dosDateTime(const QDateTime& time);

// The entry date of a file: its last-access time in UTC, else its last-write time, else
// 1980-01-01, so an entry never carries the invalid zero date.
QDateTime entryTime(const QString& path);
QDateTime entryTime(const QFileDevice& file); // the same from an open file

// True when a file of this size fits a zip entry without zip64 records: its size and the
// worst-case deflated size both stay below 0xFFFFFFFF.
bool fitsInZipEntry(std::int64_t size);

class ZipPacker
{
public:
    static constexpr std::int64_t kDefaultChunk = 256 * 1024;
    // Files up to this size deflate in parallel; bytes of such files waiting at most at once.
    static constexpr std::int64_t kParallelLimit = 16 * 1024 * 1024;
    static constexpr std::int64_t kInFlightBytes = 64 * 1024 * 1024;

    explicit ZipPacker(std::int64_t chunkSize = kDefaultChunk);

    // Called after every chunk read from a file, with the file's path and the bytes read so
    // far. A seam for tests that change a file while it is being packed.
    void setChunkObserver(std::function<void(const QString& path, std::int64_t bytesRead)> observer);
    // Deflating threads (0: one per core) and the largest file deflated in parallel (0: none).
    void setParallel(unsigned workers, std::int64_t maxEntryBytes);
    // A taken archive name fails the packing instead of being replaced.
    void setKeepExisting(bool keep) { m_keepExisting = keep; }

    // Creates the archive as a new file of mode 0600 (replacing what stood at the name, never
    // writing through a link or FIFO there, unless setKeepExisting) and writes every listed
    // regular file as one entry; a link or anything but a regular file is skipped with a log
    // line. Entry names are the files' base names in UTF-8 (the 8-bit code page here), with the
    // zip's UTF-8 flag when a name is not plain ASCII; duplicates are kept. Failures go to the
    // diagnostic log under ClickHandler::_zipFile.
    ZipResult pack(const QString& archivePath, const QStringList& files) const;

private:
    std::int64_t m_chunk;
    unsigned m_workers = 0;
    bool m_keepExisting = false;
    std::int64_t m_parallelLimit = kParallelLimit;
    std::function<void(const QString&, std::int64_t)> m_observer;
};

} // namespace kivo::collect
