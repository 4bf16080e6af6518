#include "collect/zip.h"

#include "collect/zipfiles.h"
#include "platform/log/qclog.h"
#include "platform/os/privatefiles.h"

#include <QFile>
#include <QFileInfo>

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <future>
#include <thread>

// The log names the routine as the program always has, whichever file does the work.
#define ZIP_LOG(...) ::kivo::CQcLogSite{__FILE__, "ClickHandler::_zipFile", __LINE__}.log(__VA_ARGS__)

namespace kivo::collect {

namespace {

constexpr std::uint32_t kMinDos = (1u + 32u * 1u) << 16; // 1980-01-01 00:00:00
constexpr std::uint32_t kMaxDos = ((31u + 32u * 12u + 512u * 127u) << 16) | (29u + 32u * 59u + 2048u * 23u);
constexpr std::uint64_t kZip32Limit = 0xFFFFFFFFull;

// A path as one printable log field: control characters would split the log line.
QByteArray forLog(const QString& path)
{
    QByteArray bytes = path.toLocal8Bit();
    for (char& c : bytes) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    }
    return bytes;
}

} // namespace

std::uint32_t dosDateTime(const QDateTime& time)
{
    if (!time.isValid())
        return kMinDos;
    const QDate d = time.date();
    const QTime t = time.time();
    if (d.year() < 1980)
        return kMinDos;
    if (d.year() > 2107)
        return kMaxDos;
    const auto date = static_cast<std::uint32_t>(d.day() + 32 * d.month() + 512 * (d.year() - 1980));
    const auto clock = static_cast<std::uint32_t>(t.second() / 2 + 32 * t.minute() + 2048 * t.hour());
    return (date << 16) | clock;
}

QDateTime entryTime(const QString& path)
{
    QFile file;
    const int fd = os::openRegularFileForRead(QFile::encodeName(path).toStdString());
    if (fd >= 0 && !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        os::closeFile(fd);
    return entryTime(file);
}

QDateTime entryTime(const QFileDevice& file)
{
    QDateTime t = file.isOpen() ? file.fileTime(QFileDevice::FileAccessTime) : QDateTime();
    if (!t.isValid() && file.isOpen())
        t = file.fileTime(QFileDevice::FileModificationTime);
    if (!t.isValid())
        return QDateTime(QDate(1980, 1, 1), QTime(0, 0), Qt::UTC);
    return t.toUTC();
}

bool fitsInZipEntry(std::int64_t size)
{
    if (size < 0 || static_cast<std::uint64_t>(size) >= kZip32Limit)
        return false;
    return compressBound(static_cast<uLong>(size)) < kZip32Limit;
}

ZipPacker::ZipPacker(std::int64_t chunkSize)
    : m_chunk(std::clamp<std::int64_t>(chunkSize, 1, 64 * 1024 * 1024))
{
}

void ZipPacker::setChunkObserver(std::function<void(const QString&, std::int64_t)> observer)
{
    m_observer = std::move(observer);
}

namespace {

// One file deflated off the writing thread: raw deflate data, CRC and size, ready to store.
struct Deflated
{
    QByteArray data;
    uLong crc = 0;
    std::int64_t size = 0;
    bool ok = false;
};

// Whole buffers go through libdeflate, made for exactly this and about three times zlib's speed at
// the same level, with a smaller result; its raw deflate data is what a zip entry stores.
Deflated deflateWhole(const QByteArray& input)
{
    Deflated d;
    d.size = input.size();
    d.crc = libdeflate_crc32(0, input.constData(), static_cast<std::size_t>(input.size()));
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
    if (!compressor)
        return d;
    const std::size_t bound =
        libdeflate_deflate_compress_bound(compressor, static_cast<std::size_t>(input.size()));
    d.data.resize(static_cast<qsizetype>(bound));
    const std::size_t written =
        libdeflate_deflate_compress(compressor, input.constData(), static_cast<std::size_t>(input.size()),
                                    d.data.data(), static_cast<std::size_t>(d.data.size()));
    libdeflate_free_compressor(compressor);
    d.ok = written > 0;
    d.data.resize(static_cast<qsizetype>(written));
    return d;
}

// An entry waiting for its turn: the header fields and the deflate job.
struct PendingEntry
{
    QString path;
    QByteArray name;
    std::uint32_t dosDate = 0;
    std::int64_t bytes = 0;
    std::future<Deflated> job;
};

unsigned defaultWorkers()
{
    return std::max(1u, std::thread::hardware_concurrency());
}

} // namespace

void ZipPacker::setParallel(unsigned workers, std::int64_t maxEntryBytes)
{
    m_workers = std::max(1u, workers);
    m_parallelLimit = std::max<std::int64_t>(0, maxEntryBytes);
}

ZipResult ZipPacker::pack(const QString& archivePath, const QStringList& files) const
{
    ZipResult result;
    zipFile zf = createZip(archivePath, m_keepExisting ? ZipCreate::MustBeNew : ZipCreate::Replace);
    if (!zf) {
        ZIP_LOG("_zipFile failed: %s", forLog(archivePath).constData());
        return result;
    }
    result.fileMade = true;

    QByteArray buffer(static_cast<qsizetype>(m_chunk), Qt::Uninitialized);
    bool writeFailed = false;
    const unsigned workers = m_workers ? m_workers : defaultWorkers();
    // Entries deflate on every core and are written in list order; at most two per core and a
    // bounded number of bytes wait at any time, so memory stays bounded however long the list.
    std::deque<PendingEntry> pending;
    std::int64_t pendingBytes = 0;

    auto fail = [&] {
        ZIP_LOG("_zipFile failed: cannot write %s", forLog(archivePath).constData());
        writeFailed = true;
    };
    auto writeOldest = [&] {
        PendingEntry e = std::move(pending.front());
        pending.pop_front();
        pendingBytes -= e.bytes;
        const Deflated d = e.job.get();
        if (writeFailed) {
            ++result.filesSkipped;
            return;
        }
        if (!d.ok || openEntry(zf, e.name, e.dosDate, true) != ZIP_OK) {
            ++result.filesSkipped;
            return;
        }
        const bool written =
            (d.data.isEmpty() ||
             zipWriteInFileInZip(zf, d.data.constData(), static_cast<unsigned>(d.data.size())) == ZIP_OK);
        if (zipCloseFileInZipRaw(zf, static_cast<uLong>(d.size), d.crc) != ZIP_OK || !written) {
            fail();
            ++result.filesSkipped;
            return;
        }
        ++result.entriesWritten;
    };
    auto drain = [&] {
        while (!pending.empty())
            writeOldest();
    };

    for (const QString& path : files) {
        if (writeFailed) {
            ++result.filesSkipped;
            continue;
        }
        const QFileInfo info(path);
        QFile file;
        // Only regular files, never through a link: a folder cannot be packed, a pipe would block
        // the read, and a link may lead to a file its owner never meant to hand out.
        const int fd = os::openRegularFileForRead(QFile::encodeName(path).toStdString());
        if (fd < 0) {
            if (errno == ELOOP || errno == EINVAL)
                ZIP_LOG("CreateFile failed: %s (a link or not a regular file)", forLog(path).constData());
            else
                ZIP_LOG("CreateFile failed: %s", forLog(path).constData());
            ++result.filesSkipped;
            continue;
        }
        if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
            os::closeFile(fd);
            ZIP_LOG("CreateFile failed: %s", forLog(path).constData());
            ++result.filesSkipped;
            continue;
        }
        const std::int64_t size = file.size();
        if (!fitsInZipEntry(size)) {
            ZIP_LOG("file too large for a zip entry, skipped: %s", forLog(path).constData());
            ++result.filesSkipped;
            continue;
        }

        const std::uint32_t dosDate = dosDateTime(entryTime(file));
        // Names in the 8-bit code page, which is UTF-8 here (flagged as such when not ASCII).
        const QByteArray name = info.fileName().toUtf8();

        // Read no more than the size seen at opening: a file that grows meanwhile is packed as it
        // was, one that shrinks ends early.
        if (size <= m_parallelLimit) {
            QByteArray whole(static_cast<qsizetype>(size), Qt::Uninitialized);
            std::int64_t total = 0;
            while (total < size) {
                const std::int64_t got = file.read(whole.data() + total, std::min(m_chunk, size - total));
                if (got <= 0)
                    break;
                total += got;
                if (m_observer)
                    m_observer(path, total);
            }
            whole.truncate(static_cast<qsizetype>(total));
            while (!pending.empty() &&
                   (pending.size() >= 2 * workers || pendingBytes + total > kInFlightBytes))
                writeOldest();
            pending.push_back(
                {path, name, dosDate, total, std::async(std::launch::async, deflateWhole, std::move(whole))});
            pendingBytes += total;
            continue;
        }

        // A large file streams through the library on this thread, after the entries before it.
        drain();
        if (writeFailed) {
            ++result.filesSkipped;
            continue;
        }
        if (openEntry(zf, name, dosDate) != ZIP_OK) {
            ++result.filesSkipped;
            continue;
        }
        std::int64_t total = 0;
        bool entryFailed = false;
        while (total < size) {
            const std::int64_t want = std::min(m_chunk, size - total);
            const std::int64_t got = file.read(buffer.data(), want);
            if (got <= 0)
                break;
            if (zipWriteInFileInZip(zf, buffer.constData(), static_cast<unsigned>(got)) != ZIP_OK) {
                entryFailed = true;
                break;
            }
            total += got;
            if (m_observer)
                m_observer(path, total);
        }
        if (zipCloseFileInZip(zf) != ZIP_OK || entryFailed) {
            fail();
            ++result.filesSkipped;
        } else {
            ++result.entriesWritten;
        }
    }
    drain();
    if (!closeZip(zf, archivePath)) {
        ZIP_LOG("_zipFile failed: cannot close %s", forLog(archivePath).constData());
        writeFailed = true;
    }
    result.archiveCreated = !writeFailed;
    return result;
}

} // namespace kivo::collect
