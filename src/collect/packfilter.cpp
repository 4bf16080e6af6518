/*
 * Makes the copies a package is built from. A flat file is copied into the staging folder, passing
 * through a streaming Redactor when one is given. An archive is read entry by entry with minizip
 * and written again as a new archive there, dropping entries that the drop rule or the binary
 * checks reject. prepareFile and prepareTail copy flat files, and prepareArchive decides whether
 * an archive needs rewriting and hands it to rewrite, which calls itself for archives nested
 * inside. Dropped items are appended to m_leftOut and failure reasons go to m_failed, while
 * m_scratch numbers scratch files so nested rewrites never reuse a name.
 */
#include "collect/packfilter.h"

#include "collect/zip.h"
#include "collect/zipfiles.h"
#include "platform/log/qclog.h"
#include "platform/os/privatefiles.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

namespace kivo::collect {

namespace {

// Read buffer size for files and entries; the first chunk read also serves as the sample the
// binary test looks at.
constexpr qint64 kChunk = 256 * 1024;
// Only the first 64 KiB of that first chunk is searched for a NUL byte; a shorter chunk is
// searched whole.
constexpr qint64 kSniff = 64 * 1024;

// Matched case-insensitively at the end of a name, so "SHOT.PNG" counts; ".zip" is added
// separately by isBinaryName.
const QStringList kBinarySuffixes = {
    QStringLiteral(".dmp"),   QStringLiteral(".bmp"), QStringLiteral(".png"), QStringLiteral(".jpg"),
    QStringLiteral(".jpeg"),  QStringLiteral(".gif"), QStringLiteral(".ico"), QStringLiteral(".dll"),
    QStringLiteral(".exe"),   QStringLiteral(".7z"),  QStringLiteral(".gz"),  QStringLiteral(".db"),
    QStringLiteral(".kivodb")};

bool isZipName(const QString& name)
{
    return name.endsWith(QStringLiteral(".zip"), Qt::CaseInsensitive);
}

// A single NUL byte anywhere in the sample is enough to treat the data as binary.
bool looksBinary(const char* data, qint64 size)
{
    return std::memchr(data, 0, static_cast<std::size_t>(size)) != nullptr;
}

// Takes whichever kind of separator comes last, so "a\b/c.txt" gives "c.txt"; with neither present
// lastIndexOf gives -1 and the whole name is returned.
QString baseName(const QString& entryName)
{
    const qsizetype slash =
        std::max(entryName.lastIndexOf(QLatin1Char('/')), entryName.lastIndexOf(QLatin1Char('\\')));
    return entryName.mid(slash + 1);
}

// Opens an existing regular file for reading, never through a link or on a FIFO.
bool openSource(QFile& file, const QString& path)
{
    // The descriptor goes to QFile with AutoCloseHandle, so it is closed when the QFile is closed
    // or destroyed.
    const int fd = os::openRegularFileForRead(QFile::encodeName(path).toStdString());
    return fd >= 0 && file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
}

bool createTarget(QFile& file, const QString& path)
{
    const int fd = os::createFileExclusive(QFile::encodeName(path).toStdString());
    return fd >= 0 && file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle);
}

// minizip cannot open an archive without entries (the end record alone); there is nothing in it
// to leave out or redact.
bool isEmptyArchive(const QString& path)
{
    // Only a file of exactly this size is opened, and its first four bytes must also match the
    // signature, so an unrelated small file is not taken for an empty archive.
    QFile file;
    return QFileInfo(path).size() == 22 && openSource(file, path) &&
           file.read(4) == QByteArray("PK\x05\x06", 4);
}

void removeQuietly(const QString& path)
{
    // The result is ignored: this clears partial copies and scratch files that may or may not
    // exist.
    QFile::remove(path);
}

} // namespace

PackFilter::PackFilter(Redactor* redactor, const QString& staging) : m_redactor(redactor), m_staging(staging)
{
}

// Used for file names and archive entry names alike; an archive counts as binary here, yet rewrite
// opens nested ones itself before this test is reached.
bool PackFilter::isBinaryName(const QString& name)
{
    for (const QString& suffix : kBinarySuffixes) {
        if (name.endsWith(suffix, Qt::CaseInsensitive))
            return true;
    }
    return isZipName(name);
}

QString PackFilter::prepareFile(const QString& path)
{
    // Without a redactor a flat file needs no change, so the original is packed and no copy is
    // made.
    if (!m_redactor)
        return path;
    return prepareTail(path, 0);
}

QString PackFilter::prepareTail(const QString& path, qint64 from)
{
    const QString name = QFileInfo(path).fileName();
    // Under redaction a name with a binary suffix is left out before the file is opened; without a
    // redactor any file is copied.
    if (m_redactor && isBinaryName(name)) {
        m_leftOut << name;
        return {};
    }
    QFile in;
    // A failed open or seek returns empty, like a left-out file; callers tell the two apart
    // through leftOut() and failed().
    if (!openSource(in, path) || (from > 0 && !in.seek(from))) {
        m_failed = QStringLiteral("cannot read %1").arg(path);
        return {};
    }
    QByteArray buffer(static_cast<qsizetype>(kChunk), Qt::Uninitialized);
    qint64 got = in.read(buffer.data(), kChunk);
    // Only the first chunk is tested: a file whose first 64 KiB has no NUL byte is treated as text
    // whatever follows.
    if (m_redactor && got > 0 && looksBinary(buffer.constData(), std::min(got, kSniff))) {
        m_leftOut << name;
        return {};
    }
    // The copy takes the redacted file name, so a value inside the name does not reach the package
    // either.
    const QString target =
        m_staging + (m_redactor ? QString::fromStdString(m_redactor->redactName(name.toStdString())) : name);
    QFile out;
    if (!createTarget(out, target)) {
        m_failed = QStringLiteral("cannot create %1 (error %2)").arg(target).arg(errno);
        return {};
    }
    // One Stream per file carries held-back bytes across chunk boundaries, so a value split
    // between two reads is still matched.
    std::unique_ptr<Redactor::Stream> stream;
    if (m_redactor)
        stream = std::make_unique<Redactor::Stream>(*m_redactor);
    std::string redacted;
    bool ok = true;
    // The first pass writes the chunk already read for the binary test; a read error sets got to
    // -1 and ends the loop.
    while (ok && got > 0) {
        if (stream) {
            redacted.clear();
            stream->write(std::string_view(buffer.constData(), static_cast<std::size_t>(got)), redacted);
            ok = out.write(redacted.data(), static_cast<qint64>(redacted.size())) ==
                 static_cast<qint64>(redacted.size());
        } else {
            ok = out.write(buffer.constData(), got) == got;
        }
        got = in.read(buffer.data(), kChunk);
    }
    if (stream && ok) {
        redacted.clear();
        stream->finish(redacted);
        ok = out.write(redacted.data(), static_cast<qint64>(redacted.size())) ==
             static_cast<qint64>(redacted.size());
    }
    // got must end at 0, so a failed read fails the copy even when every write succeeded.
    ok = ok && got == 0 && out.flush();
    out.close();
    if (!ok) {
        m_failed = QStringLiteral("cannot copy %1 to %2").arg(path, target);
        // The partial copy is removed so nothing half-written is packed.
        removeQuietly(target);
        return {};
    }
    return target;
}

QString PackFilter::prepareArchive(const QString& archive)
{
    // With neither redaction nor a drop rule every entry would be copied unchanged, so the
    // original archive is packed.
    if (!m_redactor && !m_dropEntry)
        return archive;
    // minizip cannot open it for rewriting, and it holds nothing to drop, so it goes as it is.
    if (isEmptyArchive(archive))
        return archive;
    const QString name = QFileInfo(archive).fileName();
    // The rewritten archive keeps its own file name; only the names of its entries are redacted.
    const QString target = m_staging + name;
    if (!rewrite(archive, target, name)) {
        removeQuietly(target);
        // An earlier, more specific reason in m_failed is kept over this generic one.
        if (m_failed.isEmpty())
            m_failed = QStringLiteral("cannot rewrite %1").arg(archive);
        return {};
    }
    return target;
}

// Copies each entry of `from` into the new archive `to`, returning false on any read, CRC or write
// error; `label` prefixes names put in m_leftOut, e.g. "logs.zip/client.log".
bool PackFilter::rewrite(const QString& from, const QString& to, const QString& label)
{
    unzFile uf = openZipForReading(from);
    if (!uf)
        return false;
    zipFile zf = createZip(to, ZipCreate::MustBeNew);
    if (!zf) {
        unzClose(uf);
        return false;
    }
    bool ok = true;
    QByteArray buffer(static_cast<qsizetype>(kChunk), Qt::Uninitialized);
    std::string redacted;
    // ok is also tested in the loop condition because the nested-archive branch sets it and
    // continues instead of breaking.
    for (int rc = unzGoToFirstFile(uf); ok && rc == UNZ_OK; rc = unzGoToNextFile(uf)) {
        unz_file_info info{};
        char rawName[1024];
        if (unzGetCurrentFileInfo(uf, &info, rawName, sizeof rawName, nullptr, 0, nullptr, 0) != UNZ_OK) {
            ok = false;
            break;
        }
        const QString entry = QString::fromUtf8(rawName);
        if (entry.endsWith(QLatin1Char('/')))
            continue; // folders are implied by the names of their files
        const QString shown = label + QLatin1Char('/') + entry;
        // The rule sees only the base name, so an entry matches in any folder of the archive, with
        // or without redaction.
        if (m_dropEntry && m_dropEntry(baseName(entry))) {
            m_leftOut << shown;
            continue;
        }
        // Without redaction the raw bytes of the name are written back exactly as read.
        QByteArray outName = QByteArray(rawName);
        if (m_redactor)
            outName = QByteArray::fromStdString(m_redactor->redactName(rawName));
        if (unzOpenCurrentFile(uf) != UNZ_OK) {
            ok = false;
            break;
        }
        // The first chunk is read before any decision, so both the binary test and the
        // nested-archive copy start from it.
        int got = unzReadCurrentFile(uf, buffer.data(), static_cast<unsigned>(kChunk));
        if (got < 0) {
            unzCloseCurrentFile(uf);
            ok = false;
            break;
        }

        if (m_redactor && isZipName(entry)) {
            // An archive inside: out to a scratch file, rewritten by the same rules, and back in.
            const QString inner = m_staging + QStringLiteral(".inner-%1.zip").arg(++m_scratch);
            const QString cleaned = m_staging + QStringLiteral(".inner-%1.zip").arg(++m_scratch);
            QFile scratch;
            bool innerOk = createTarget(scratch, inner);
            while (innerOk && got > 0) {
                innerOk = scratch.write(buffer.constData(), got) == got;
                got = unzReadCurrentFile(uf, buffer.data(), static_cast<unsigned>(kChunk));
            }
            scratch.close();
            // Closing checks the CRC of the extracted bytes; the extraction counts only if that, a
            // complete read and every write succeeded.
            innerOk = unzCloseCurrentFile(uf) == UNZ_OK && got == 0 && innerOk;
            // An archive with nothing inside goes as it is.
            QString source = inner;
            if (innerOk && !isEmptyArchive(inner)) {
                unzFile probe = openZipForReading(inner);
                if (!probe) {
                    // Not an archive minizip can read, so nothing that could be redacted.
                    m_leftOut << shown;
                    removeQuietly(inner);
                    continue;
                }
                unzClose(probe);
                // The label passed down is `shown`, so entries dropped inside appear as
                // "outer.zip/inner.zip/entry".
                innerOk = rewrite(inner, cleaned, shown);
                source = cleaned;
            }
            QFile packed;
            // The cleaned inner archive goes back under the redacted entry name and its original
            // date.
            if (innerOk && openSource(packed, source) && openEntry(zf, outName, info.dosDate) == ZIP_OK) {
                qint64 n = 0;
                while ((n = packed.read(buffer.data(), kChunk)) > 0 && innerOk)
                    innerOk = zipWriteInFileInZip(zf, buffer.constData(), static_cast<unsigned>(n)) == ZIP_OK;
                innerOk = zipCloseFileInZip(zf) == ZIP_OK && n == 0 && innerOk;
            } else {
                innerOk = false;
            }
            // Both scratch files are removed on every path, including when one was never created.
            removeQuietly(inner);
            removeQuietly(cleaned);
            // A failed inner rewrite fails the whole outer archive, and the loop condition then
            // stops at the next step.
            ok = innerOk;
            continue;
        }
        // Nested archives never reach this point under redaction; other entries are dropped by
        // suffix or by a NUL byte in the first chunk.
        if (m_redactor &&
            (isBinaryName(entry) || looksBinary(buffer.constData(), std::min<qint64>(got, kSniff)))) {
            m_leftOut << shown;
            unzCloseCurrentFile(uf);
            continue;
        }

        if (openEntry(zf, outName, info.dosDate) != ZIP_OK) {
            unzCloseCurrentFile(uf);
            ok = false;
            break;
        }
        std::unique_ptr<Redactor::Stream> stream;
        if (m_redactor)
            stream = std::make_unique<Redactor::Stream>(*m_redactor);
        // Empty output is skipped, since a Stream may hold back every byte of a short chunk and
        // have nothing to give yet.
        const auto put = [&](const char* data, std::size_t size) {
            return size == 0 || zipWriteInFileInZip(zf, data, static_cast<unsigned>(size)) == ZIP_OK;
        };
        while (ok && got > 0) {
            if (stream) {
                redacted.clear();
                stream->write(std::string_view(buffer.constData(), static_cast<std::size_t>(got)), redacted);
                ok = put(redacted.data(), redacted.size());
            } else {
                ok = put(buffer.constData(), static_cast<std::size_t>(got));
            }
            got = unzReadCurrentFile(uf, buffer.data(), static_cast<unsigned>(kChunk));
        }
        if (ok && stream) {
            redacted.clear();
            stream->finish(redacted);
            ok = put(redacted.data(), redacted.size());
        }
        // Closing the entry read checks its CRC: a damaged archive is not passed on.
        ok = unzCloseCurrentFile(uf) == UNZ_OK && got == 0 && ok;
        ok = zipCloseFileInZip(zf) == ZIP_OK && ok;
    }
    unzClose(uf);
    // closeZip runs even when ok is already false; on failure prepareArchive removes the partial
    // target.
    ok = closeZip(zf, to) && ok;
    if (!ok)
        QC_LOG("cannot rewrite %s for the package", QFile::encodeName(from).constData());
    return ok;
}

// Reads the whole log and keeps the offset of the last line holding the needle followed later by
// "---- start...", so a reused process id points at its latest run.
qint64 runStartOffset(const QString& logPath, qint64 pid)
{
    QFile in;
    if (!openSource(in, logPath))
        return 0;
    const QByteArray id = QByteArray::number(pid);
    // The id is right-aligned in five columns: pid 42 gives "Pid =    42," and ids of five or more
    // digits get no padding.
    const QByteArray needle = "Pid = " + QByteArray(std::max<qsizetype>(0, 5 - id.size()), ' ') + id + ",";
    qint64 start = 0;
    qint64 offset = 0;
    while (!in.atEnd()) {
        const QByteArray line = in.readLine();
        // readLine gives an empty result on a read error, which ends the scan with what was found
        // so far.
        if (line.isEmpty())
            break;
        const qsizetype at = line.indexOf(needle);
        if (at >= 0 && line.indexOf("---- start...", at) > at)
            start = offset;
        // Offsets count raw bytes, including line endings, so the result can be passed straight to
        // prepareTail as `from`.
        offset += line.size();
    }
    return start;
}

} // namespace kivo::collect
