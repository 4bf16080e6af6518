#include "collect/zip.h"

#include "platform/log/qclog.h"

#include <QFile>
#include <QFileInfo>

#include <minizip/zip.h>
#include <zlib.h>

#include <algorithm>

// The log names the routine as the program always has, whichever file does the work.
#define ZIP_LOG(...) CQcLogSite{__FILE__, "ClickHandler::_zipFile", __LINE__}.log(__VA_ARGS__)

namespace kivo::collect {

namespace {

constexpr std::uint32_t kMinDos = (1u + 32u * 1u) << 16; // 1980-01-01 00:00:00
constexpr std::uint32_t kMaxDos = ((31u + 32u * 12u + 512u * 127u) << 16) | (29u + 32u * 59u + 2048u * 23u);
constexpr std::uint64_t kZip32Limit = 0xFFFFFFFFull;
constexpr uLong kUtf8NameFlag = 0x0800; // general purpose bit 11: name and comment are UTF-8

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
    const QFileInfo info(path);
    QDateTime t = info.lastRead();
    if (!t.isValid())
        t = info.lastModified();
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

ZipResult ZipPacker::pack(const QString& archivePath, const QStringList& files) const
{
    ZipResult result;
    const QByteArray archive8 = archivePath.toLocal8Bit();
    zipFile zf = archivePath.isEmpty() ? nullptr : zipOpen(archive8.constData(), APPEND_STATUS_CREATE);
    if (!zf) {
        ZIP_LOG("_zipFile failed: %s", forLog(archivePath).constData());
        return result;
    }

    QByteArray buffer(static_cast<qsizetype>(m_chunk), Qt::Uninitialized);
    bool writeFailed = false;
    for (const QString& path : files) {
        if (writeFailed) {
            ++result.filesSkipped;
            continue;
        }
        const QFileInfo info(path);
        QFile file(path);
        // Only regular files: a folder cannot be packed and a pipe would block the read.
        if (!info.isFile() || !file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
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

        zip_fileinfo zi{};
        zi.dosDate = dosDateTime(entryTime(path));
        // Names in the 8-bit code page, which is UTF-8 here; a name that is not plain ASCII says so
        // with the language-encoding flag, so tools on other systems do not read it as OEM text.
        const QString fileName = info.fileName();
        const bool ascii =
            std::all_of(fileName.begin(), fileName.end(), [](QChar c) { return c.unicode() < 0x80; });
        const QByteArray name = ascii ? fileName.toLatin1() : fileName.toUtf8();
        if (zipOpenNewFileInZip4(zf, name.constData(), &zi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                 Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                                 nullptr, 0, 0, ascii ? 0 : kUtf8NameFlag) != ZIP_OK) {
            ++result.filesSkipped;
            continue;
        }

        // Read no more than the size seen at opening: a file that grows meanwhile is packed as it
        // was, one that shrinks ends early. The library takes the CRC and sizes from the data.
        std::int64_t total = 0;
        while (total < size) {
            const std::int64_t want = std::min(m_chunk, size - total);
            const std::int64_t got = file.read(buffer.data(), want);
            if (got <= 0)
                break;
            if (zipWriteInFileInZip(zf, buffer.constData(), static_cast<unsigned>(got)) != ZIP_OK) {
                writeFailed = true;
                break;
            }
            total += got;
            if (m_observer)
                m_observer(path, total);
        }
        if (zipCloseFileInZip(zf) != ZIP_OK)
            writeFailed = true;
        if (writeFailed) {
            ZIP_LOG("_zipFile failed: cannot write %s", forLog(archivePath).constData());
            ++result.filesSkipped;
        } else {
            ++result.entriesWritten;
        }
    }
    if (zipClose(zf, nullptr) != ZIP_OK) {
        ZIP_LOG("_zipFile failed: cannot close %s", forLog(archivePath).constData());
        writeFailed = true;
    }
    result.archiveCreated = !writeFailed;
    return result;
}

} // namespace kivo::collect
