/*
 * Hashes files and archive entries and adds a JSON manifest to a finished zip package.
 * appendManifest reads the package back through readArchiveEntries, hashing each entry's data. It
 * renders manifestJson, or a caller's renderer, from those entries and appends it as one more
 * entry. writeChecksumFile hashes the archive as it stands when called, so calling it after the
 * manifest is appended makes the sidecar cover the manifest too.
 */
#include "collect/manifest.h"

#include "collect/summary.h"
#include "collect/zip.h"
#include "collect/zipfiles.h"
#include "platform/log/qclog.h"
#include "platform/os/privatefiles.h"
#include "platform/os/safewrite.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

namespace kivo::collect {

namespace {

// Entries are read and hashed 256 KiB at a time.
constexpr qint64 kChunk = 256 * 1024;

std::string utf8(const QString& text)
{
    return text.toUtf8().toStdString();
}

} // namespace

QString sha256OfFile(const QString& path)
{
    // Never through a link, never waiting on a FIFO.
    QFile file;
    const int fd = os::openRegularFileForRead(QFile::encodeName(path).toStdString());
    // A negative descriptor means the file could not be opened as a regular file; an empty digest
    // signals every failure.
    if (fd < 0)
        return {};
    // With AutoCloseHandle the QFile owns the descriptor once opened; only a failed open leaves it
    // to be closed here.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        os::closeFile(fd);
        return {};
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file) || file.error() != QFileDevice::NoError)
        return {};
    // toHex gives 64 lowercase hex digits.
    return QString::fromLatin1(hash.result().toHex());
}

QString sha256OfBytes(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

bool readArchiveEntries(const QString& archive, QList<ManifestEntry>& entries)
{
    // Cleared first, and again on any failure, so the list is either every entry or empty.
    entries.clear();
    unzFile uf = openZipForReading(archive);
    if (!uf)
        return false;
    bool ok = true;
    QByteArray buffer(static_cast<qsizetype>(kChunk), Qt::Uninitialized);
    for (int rc = unzGoToFirstFile(uf); ok && rc == UNZ_OK; rc = unzGoToNextFile(uf)) {
        unz_file_info info{};
        char name[1024];
        if (unzGetCurrentFileInfo(uf, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK ||
            unzOpenCurrentFile(uf) != UNZ_OK) {
            ok = false;
            break;
        }
        QCryptographicHash hash(QCryptographicHash::Sha256);
        qint64 size = 0;
        int got = 0;
        // Reading stops at 0 for the end of the entry or at a negative value for an error, which
        // the check after closing catches.
        while ((got = unzReadCurrentFile(uf, buffer.data(), static_cast<unsigned>(kChunk))) > 0) {
            hash.addData(QByteArrayView(buffer.constData(), got));
            size += got;
        }
        // Closing checks the entry's CRC once all its data was read.
        if (unzCloseCurrentFile(uf) != UNZ_OK || got < 0) {
            ok = false;
            break;
        }
        ManifestEntry entry;
        // Names are stored in the 8-bit code page, which is UTF-8 here.
        entry.name = QString::fromUtf8(name);
        entry.size = size;
        entry.sha256 = QString::fromLatin1(hash.result().toHex());
        entries.append(entry);
    }
    unzClose(uf);
    if (!ok)
        entries.clear();
    return ok;
}

nlohmann::ordered_json stepsJson(const QList<ManifestStep>& steps)
{
    using json = nlohmann::ordered_json;
    // ordered_json keeps fields in insertion order, so the manifest lists them as written here.
    json list = json::array();
    for (const ManifestStep& s : steps) {
        json step = json::object();
        step["index"] = s.index;
        step["name"] = utf8(s.name);
        step["result"] = utf8(s.result);
        step["durationMs"] = s.durationMs;
        step["firstLine"] = utf8(s.firstLine);
        list.push_back(step);
    }
    return list;
}

QByteArray manifestJson(const ManifestInfo& info, const QList<ManifestEntry>& entries)
{
    using json = nlohmann::ordered_json;
    json doc = json::object();
    doc["tool"] = "kivodiagnose";
    doc["version"] = utf8(info.toolVersion);
    json machine = json::object();
    for (const auto& fact : info.machine)
        machine[utf8(fact.first)] = utf8(fact.second);
    doc["machine"] = machine;
    doc["localTime"] = utf8(info.localTime.toString(Qt::ISODate));
    doc["summary"] = summaryJson(info.summary);
    doc["steps"] = stepsJson(info.steps);
    json privacy = json::object();
    privacy["redacted"] = info.privacy.redacted;
    const auto texts = [](const QStringList& list) {
        json array = json::array();
        for (const QString& text : list)
            array.push_back(utf8(text));
        return array;
    };
    privacy["redactedKinds"] = texts(info.privacy.redactedKinds);
    privacy["excluded"] = texts(info.privacy.excluded);
    privacy["leftOut"] = texts(info.privacy.leftOut);
    doc["privacy"] = privacy;
    json list = json::array();
    for (const ManifestEntry& e : entries) {
        json entry = json::object();
        entry["name"] = utf8(e.name);
        entry["size"] = e.size;
        entry["sha256"] = utf8(e.sha256);
        list.push_back(entry);
    }
    doc["entries"] = list;
    // Texts from the machine may hold bytes that are not UTF-8: replaced, never a failure.
    return QByteArray::fromStdString(doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n");
}

bool appendManifest(const QString& archive, const ManifestInfo& info,
                    const std::function<QByteArray(const QList<ManifestEntry>&)>& render)
{
    QList<ManifestEntry> entries;
    // Read before writing, so the manifest lists the package's entries but not itself.
    if (!readArchiveEntries(archive, entries)) {
        QC_LOG("manifest: cannot read the package back");
        return false;
    }
    const QByteArray text = render ? render(entries) : manifestJson(info, entries);
    zipFile zf = appendToZip(archive);
    if (!zf) {
        QC_LOG("manifest: cannot open the package to add to it");
        return false;
    }
    // The entry is dated from info.localTime, or from the current time when that is invalid.
    bool ok = openEntry(zf, kManifestName,
                        dosDateTime(info.localTime.isValid() ? info.localTime
                                                             : QDateTime::currentDateTime())) == ZIP_OK;
    if (ok) {
        ok = zipWriteInFileInZip(zf, text.constData(), static_cast<unsigned>(text.size())) == ZIP_OK;
        // The entry is closed even after a failed write, and ok keeps both outcomes.
        ok = zipCloseFileInZip(zf) == ZIP_OK && ok;
    }
    // Once opened, the package is always closed, and that close must also succeed.
    ok = closeZip(zf, archive) && ok;
    if (!ok)
        QC_LOG("manifest: cannot write it into the package");
    return ok;
}

QString writeChecksumFile(const QString& archive)
{
    const QString digest = sha256OfFile(archive);
    if (digest.isEmpty())
        return {};
    // A new file replaces whatever stood at the name; a link there is replaced, not written through.
    const QByteArray line = digest.toLatin1() + "  " + QFileInfo(archive).fileName().toLocal8Bit() + "\n";
    // The checksum file sits next to the archive, named as the archive plus kChecksumSuffix.
    const std::string path = QFile::encodeName(archive + QLatin1String(kChecksumSuffix)).toStdString();
    if (!os::replaceWithNewFile(path, line.constData(), static_cast<std::size_t>(line.size()))) {
        QC_LOG("cannot write the package's checksum file");
        return {};
    }
    // The digest is returned for the caller to show; an empty string means no checksum file was
    // written.
    return digest;
}

} // namespace kivo::collect
