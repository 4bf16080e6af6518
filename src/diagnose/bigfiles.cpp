/*
 * Finds files over kBigFileLimit under a folder by a bounded depth-first walk. scanBigFiles trims
 * trailing slashes, sets the excluded endings and runs one Walker, which writes straight into the
 * BigFileScan it is given: the file count, the big files by path and the cutShort flag. Walker's
 * own state, the stack of folder ids on the current path, the running entry count and the ended
 * flag, is shared by all its recursive calls, so a bound hit anywhere stops the whole walk.
 * bigFileReport turns a finished scan into the user's text.
 */
#include "diagnose/bigfiles.h"

#include "platform/log/qclog.h"
#include "platform/os/dirlist.h"

#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <utility>
#include <vector>

// The log names the routine as the program always has.
#define SCAN_LOG(...) ::kivo::CQcLogSite{__FILE__, "ClickHandler::findBigFile", __LINE__}.log(__VA_ARGS__)

namespace kivo::diag {

namespace {

const QString kPrunedFolder = QStringLiteral("/cache/image");

class Walker
{
public:
    Walker(BigFileScan& scan, const BigFileLimits& limits, const std::function<bool()>& stop)
        : m_scan(scan), m_limits(limits), m_stop(stop)
    {
    }

    void walk(const QString& path, int depth)
    {
        if (m_ended)
            return;
        if (m_stop && m_stop()) {
            end();
            return;
        }
        // The root is depth 0, so with maxDepth 64 a folder at depth 65 is logged and skipped
        // while the walk goes on elsewhere.
        if (depth > m_limits.maxDepth) {
            SCAN_LOG("folder deeper than %d levels not entered: %s", m_limits.maxDepth,
                     forLog(path).constData());
            m_scan.cutShort = true;
            return;
        }
        // Entries still allowed in the whole walk: with maxEntries 2000000 and 1999990 listed,
        // this folder lists at most 10; past the limit it is clamped to 0.
        const auto budget = static_cast<std::size_t>(std::max<long long>(0, m_limits.maxEntries - m_listed));
        os::DirListing listing = os::listFolder(QFile::encodeName(path).toStdString(), budget);
        if (!listing.opened)
            return; // missing or unreadable: passed over
        m_listed += static_cast<long long>(listing.entries.size());
        // After end(), each walk call returns at once, so no folder below is entered and this
        // folder's files are not examined.
        if (listing.truncated) {
            SCAN_LOG("scan stopped after %lld entries in %s", m_listed, forLog(path).constData());
            end();
        }
        // Device and inode name the folder whatever path reached it; they are compared only with
        // the folders on the current path from the root.
        const std::pair<std::uint64_t, std::uint64_t> id{listing.device, listing.inode};
        if (std::find(m_ancestors.begin(), m_ancestors.end(), id) != m_ancestors.end())
            return; // a folder mounted inside itself
        m_ancestors.push_back(id);

        // Visible entries only, as a folder listing shows them; folders in name order first.
        std::vector<std::pair<QString, const os::DirEntry*>> folders;
        bool hasFile = false;
        for (const os::DirEntry& e : listing.entries) {
            if (e.name.front() == '.')
                continue;
            if (e.isDir)
                folders.emplace_back(QFile::decodeName(QByteArray::fromStdString(e.name)), &e);
            else if (e.isFile)
                hasFile = true;
        }
        std::sort(folders.begin(), folders.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });

        // Below a folder ending in /cache/image no sub-folder is walked, yet its own files are
        // still examined when it has any.
        const bool pruned = path.endsWith(kPrunedFolder);
        // A level with neither a visible regular file nor a linked folder is never examined.
        bool examine = hasFile;
        for (const auto& [name, entry] : folders) {
            if (entry->isSymlink) {
                examine = true; // the first link ends this level's folders
                break;
            }
            if (!pruned)
                walk(path + QLatin1Char('/') + name, depth + 1);
            if (m_ended)
                break;
        }
        if (examine && !m_ended)
            examineFiles(path, listing);
        m_ancestors.pop_back();
    }

private:
    // Control bytes and DEL in the UTF-8 path become '?', so a name holding a newline stays on one
    // log line.
    static QByteArray forLog(const QString& path)
    {
        QByteArray bytes = path.toUtf8();
        for (char& c : bytes) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                c = '?';
        }
        return bytes;
    }

    void end()
    {
        m_ended = true;
        m_scan.cutShort = true;
    }

    void examineFiles(const QString& path, const os::DirListing& listing)
    {
        for (const os::DirEntry& e : listing.entries) {
            if (!e.isFile || e.name.front() == '.')
                continue;
            ++m_scan.count;
            // Exactly 10485760 bytes is not big; the excluded endings are only checked for big
            // files.
            if (e.size <= kBigFileLimit)
                continue; // the path is built only for the few big ones
            const QString full =
                path + QLatin1Char('/') + QFile::decodeName(QByteArray::fromStdString(e.name));
            // Matches by suffix, so a/b.kivodb or x.lg is never recorded however large.
            const bool excluded = std::any_of(m_scan.excluded.begin(), m_scan.excluded.end(),
                                              [&](const QString& ending) { return full.endsWith(ending); });
            if (!excluded)
                m_scan.bigFiles.insert(full, e.size);
        }
    }

    BigFileScan& m_scan;
    const BigFileLimits& m_limits;
    const std::function<bool()>& m_stop;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> m_ancestors;
    long long m_listed = 0;
    bool m_ended = false;
};

} // namespace

BigFileScan scanBigFiles(const QString& folder, const BigFileLimits& limits,
                         const std::function<bool()>& stop)
{
    BigFileScan scan;
    scan.excluded = {QStringLiteral(".kivodb"), QStringLiteral(".lg")};
    QString root = folder;
    // A lone "/" is kept; "a//" becomes "a".
    while (root.size() > 1 && root.endsWith(QLatin1Char('/')))
        root.chop(1);
    Walker(scan, limits, stop).walk(root, 0);
    return scan;
}

QString bigFileReport(const BigFileScan& scan)
{
    // Files may have been counted and still none was big, which gives the in-limit message.
    if (scan.bigFiles.isEmpty())
        return QCoreApplication::translate("Object", "All Kivo cache files are in limite");
    const QString crlf = QStringLiteral("\r\n");
    QString text = QCoreApplication::translate("Object", "scan files number:") + QString::number(scan.count) +
                   crlf + QCoreApplication::translate("Object", "The following files are big:") + crlf;
    for (auto it = scan.bigFiles.cbegin(); it != scan.bigFiles.cend(); ++it) {
        const bool suspicious =
            it.key().endsWith(QStringLiteral(".xml")) || it.key().endsWith(QStringLiteral(".json"));
        // Size in whole MiB, rounded down: 15728640 bytes shows as 15MB.
        text += it.key() + QCoreApplication::translate("Object", " (size:") +
                QString::number(it.value() / 1024 / 1024) + QStringLiteral("MB") +
                (suspicious ? QCoreApplication::translate("Object", ", suspicious file") : QString()) +
                QStringLiteral(")") + crlf;
    }
    return text;
}

} // namespace kivo::diag
