#include "diagnose/integrity.h"

#include "platform/base/fsutil.h"
#include "platform/formats/xmlreader.h"
#include "platform/log/qclog.h"
#include "platform/machine/machine.h"
#include "platform/machine/places.h"
#include "platform/net/httpdownload.h"
#include "platform/net/servers.h"
#include "platform/os/clock.h"
#include "platform/os/durablefile.h"
#include "platform/os/safewrite.h"
#include "zozurired/encryption.h"
#include "zozurired/kxjson.h"
#include "zozurired/text.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

namespace kivo::diag {

namespace {

constexpr const char* kCodecKey = "zqv";
constexpr int kCodecBlock = 64;
constexpr const char* kConfigPath = "/component/configs/kivodiagnose/";
constexpr const char* kIgnoredNames[] = {"updateverify.xml", "ReleaseNotes.txt", "localverInBin.xml",
                                         "all_services_menu.xml"};

std::string local8(const QString& s)
{
    return s.toStdString();
}

QString withSlash(QString dir)
{
    if (!dir.isEmpty() && !dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}

// One file the walk met, with what the check needs to classify it.
struct WalkedFile
{
    QString name;   // relative, as stored in configurations
    QString key;    // the name case-folded, as names compare
    QString path;   // where it lies
    int entry = -1; // its configuration entry, -1 when not listed
};

} // namespace

// ---- Format ----

bool decodeConfig(const std::string& bytes, std::vector<IntegrityEntry>& entries)
{
    entries.clear();
    if (bytes.size() > kMaxConfigBytes)
        return false;
    ZoZurired::encryption::KXEncrypt codec(ZoZurired::encryption::KXEncrypt::Decode, kCodecKey, kCodecBlock);
    codec.addData(bytes);
    const std::string text = codec.result();
    // Every member needs a ":" (file names hold none), so this bounds the members from above.
    if (std::count(text.begin(), text.end(), ':') > kMaxConfigEntries)
        return false;
    ZoZurired::KXJsonDocument doc;
    doc.loadFromData(text);
    const ZoZurired::KXJsonObject root = doc.rootObject();
    if (!root.isValid())
        return false;
    const int count = root.getChildCount();
    if (count > kMaxConfigEntries)
        return false;
    entries.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const ZoZurired::KXJsonObject child = root.getChildObject(i);
        if (!child.isValid()) {
            entries.clear();
            return false;
        }
        entries.push_back({QString::fromStdWString(ZoZurired::text::toWideString(child.name(), 0)),
                           QString::fromStdString(child.value())});
    }
    return true;
}

std::string encodeConfig(const std::vector<IntegrityEntry>& entries)
{
    ZoZurired::KXJsonRW json;
    for (const IntegrityEntry& e : entries)
        json.set(e.name.toStdString(), ZoZurired::JSON_STRING, e.digest.toStdWString());
    std::string text;
    json.save(text);
    ZoZurired::encryption::KXEncrypt codec(ZoZurired::encryption::KXEncrypt::Encode, kCodecKey, kCodecBlock);
    codec.addData(text);
    return codec.result();
}

QString configName(const QString& relativePath)
{
    QString name = relativePath;
    name.replace(QLatin1Char('/'), QStringLiteral("\\\\"));
    return name;
}

bool leavesFolder(const QString& name)
{
    QString p = name;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (p.startsWith(QLatin1Char('/')) || (p.size() >= 2 && p[1] == QLatin1Char(':')))
        return true;
    const QStringList parts = p.split(QLatin1Char('/'));
    return parts.contains(QStringLiteral(".."));
}

bool isSafeVersion(const QString& version)
{
    if (version == QStringLiteral(".") || version == QStringLiteral(".."))
        return false;
    for (QChar c : version) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                        u == '.' || u == '-' || u == '_';
        if (!ok)
            return false;
    }
    return true;
}

// ---- Walk ----

namespace {

bool walkInto(const QString& folder, const std::function<bool(const QString&, const QStringList&)>& visit,
              int depth)
{
    // Deeper than any installation; a bound keeps a hostile tree from exhausting the stack.
    if (depth > 256)
        return true;
    const QDir dir(folder);
    if (!dir.exists())
        return true;
    // One listing for both: sub-folders come first, each group by name.
    const QFileInfoList entries =
        dir.entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDir::Name | QDir::DirsFirst);
    QStringList files;
    for (const QFileInfo& entry : entries) {
        if (!entry.isDir()) {
            files << entry.fileName();
            continue;
        }
        if (entry.isSymLink())
            continue; // a link may lead out of the folder or back into it
        if (!walkInto(folder + QLatin1Char('/') + entry.fileName(), visit, depth + 1))
            return false;
    }
    if (files.isEmpty())
        return true;
    return visit(folder, files);
}

} // namespace

void walkFolder(const QString& folder, const std::function<bool(const QString&, const QStringList&)>& visit)
{
    QString root = QDir::fromNativeSeparators(folder);
    while (root.size() > 1 && root.endsWith(QLatin1Char('/')))
        root.chop(1);
    walkInto(root, visit, 0);
}

FileDigests digestFiles(const QStringList& paths, const std::function<bool()>& stop,
                        const DigestProgress& progress)
{
    std::vector<QString> digests(static_cast<std::size_t>(paths.size()));
    std::vector<char> hashed(digests.size(), 0);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stopped{false};
    std::atomic<qsizetype> filesDone{0};
    std::atomic<qint64> bytesDone{0};
    // Takes the next file; false when none is left or a stop was asked for. Each result lands in
    // its own slot, so callers keep their order.
    auto hashNext = [&] {
        if (stopped)
            return false;
        const std::size_t k = next++;
        if (k >= digests.size())
            return false;
        std::string digest;
        const QString& path = paths[static_cast<qsizetype>(k)];
        if (ZoZurired::encryption::GetFileMD5A(path.toStdWString(), digest))
            digests[k] = QString::fromStdString(digest);
        hashed[k] = 1;
        if (progress) {
            bytesDone += QFileInfo(path).size();
            ++filesDone;
        }
        return true;
    };
    const std::size_t workers =
        std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), digests.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < workers; ++i)
        threads.emplace_back([&] {
            while (hashNext()) {
            }
        });
    // The calling thread hashes too, and is the one that watches for a stop request and reports.
    const qsizetype total = paths.size();
    while (!(stop && stop()) && hashNext()) {
        if (progress)
            progress(filesDone, total, bytesDone);
    }
    stopped = true;
    for (std::thread& t : threads)
        t.join();
    if (progress)
        progress(filesDone, total, bytesDone);
    FileDigests out;
    out.digests = QStringList(digests.begin(), digests.end());
    out.hashed.assign(hashed.begin(), hashed.end());
    return out;
}

// ---- Places ----

IntegrityPlaces IntegrityPlaces::defaults()
{
    IntegrityPlaces p;
    const places::LocalConfigDirs dirs = places::localConfigDirs();
    for (const std::string& dir : dirs.read)
        p.readDirs << QString::fromStdString(dir);
    p.keepDir = QString::fromStdString(dirs.keep);
    const std::string temp = Machine::instance().tempDir();
    p.downloadDir = temp.empty() ? QString() : QString::fromStdString(temp) + QStringLiteral("velmor/kivo/");
    p.serverHost = QString::fromStdString(::kivo::serverHost(Server::Config));
    return p;
}

// ---- Check ----

IntegrityCheck::IntegrityCheck() : m_places(IntegrityPlaces::defaults()) {}

bool IntegrityCheck::isIgnored(const QString& name)
{
    for (const char* ignored : kIgnoredNames) {
        if (name == QLatin1String(ignored))
            return true;
    }
    return false;
}

bool IntegrityCheck::fetchConfig(const QString& fileName, QString& path, const std::function<bool()>& stop)
{
    if (m_places.downloadDir.isEmpty() || m_places.keepDir.isEmpty())
        return false;
    fsutil::makeDirs(local8(m_places.downloadDir));
    HttpDownloader downloader(local8(m_places.downloadDir));
    downloader.setMaxBytes(kMaxConfigBytes);
    HttpTimeouts timeouts{20, 20};
    timeouts.deadlineMs = kConfigDeadlineMs;
    downloader.setTimeouts(timeouts);
    // The deadline on the clock too: the request polls it with the task's stop.
    const std::uint32_t start = clock().tickCount();
    downloader.setStop([&stop, start] {
        return (stop && stop()) ||
               static_cast<std::uint32_t>(clock().tickCount() - start) >= kConfigDeadlineMs;
    });
    const std::string url = "http://" + local8(m_places.serverHost) + kConfigPath + local8(fileName);
    const bool ok = downloader.downloadFile(url);
    const std::string downloaded = local8(withSlash(m_places.downloadDir) + fileName);
    if (!ok) {
        // Whatever arrived of a broken download is no configuration: nothing stays behind.
        for (const std::string& written : downloader.writtenFiles())
            std::remove(written.c_str());
        QC_LOG("configuration download failed: status %d, error %u", downloader.lastStatus(),
               downloader.lastError());
        return false;
    }
    std::string bytes;
    const std::string kept = local8(withSlash(m_places.keepDir) + fileName);
    // Read never through a link nor waiting on a FIFO; kept as a new file of ours (0600) that
    // replaces whatever stood at its name without writing through it.
    os::FileStamp stamp;
    const bool copied =
        os::readFileStamped(downloaded, kMaxConfigBytes, bytes, stamp) == os::ReadResult::Read &&
        fsutil::makeDirs(local8(m_places.keepDir)) &&
        os::replaceWithNewFile(kept, bytes.data(), bytes.size());
    std::remove(downloaded.c_str());
    if (!copied) {
        QC_LOG("cannot keep the downloaded configuration: %s", kept.c_str());
        return false;
    }
    path = QString::fromStdString(kept);
    return true;
}

bool IntegrityCheck::loadConfig(const QString& root, const std::function<bool()>& stop)
{
    m_config.clear();
    m_version.clear();
    QString folder = QDir::fromNativeSeparators(root);
    while (folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    const int cut = folder.lastIndexOf(QLatin1Char('/'));
    if (cut < 0)
        return false;
    const QString launcher = folder.left(cut + 1) + QStringLiteral("Launcher.xml");

    // Read without waiting: a FIFO in the file's place reads as a missing file.
    XmlReader xml;
    std::string launcherText;
    os::FileStamp stamp;
    if (os::readFileStamped(local8(launcher), XmlReader::kMaxFileBytes, launcherText, stamp) !=
            os::ReadResult::Read ||
        !xml.setDocument(launcherText) || !xml.findElem("LauncherInfo")) {
        QC_LOG("Launcher.xml cannot be read: %s", local8(launcher).c_str());
        return false;
    }
    xml.intoElem();
    // The last "VersionInfo" names the version, as for the generator that wrote the configuration:
    // the two must agree, or an intact installation would find no configuration.
    while (xml.findElem("VersionInfo"))
        m_version = QString::fromStdString(xml.getAttrib("No"));
    if (!isSafeVersion(m_version)) {
        QC_LOG("Launcher.xml names an unusable version: %s", local8(m_version).c_str());
        return false;
    }

    const QString fileName = m_version + QStringLiteral(".local");
    QString path;
    for (const QString& dir : m_places.readDirs) {
        const QString candidate = withSlash(dir) + fileName;
        if (QFileInfo(candidate).isFile()) {
            path = candidate;
            break;
        }
    }
    if (!m_places.keepDir.isEmpty())
        fsutil::makeDirs(local8(m_places.keepDir));
    if (path.isEmpty() && !fetchConfig(fileName, path, stop))
        return false;

    std::string bytes;
    if (os::readFileStamped(local8(path), kMaxConfigBytes, bytes, stamp) != os::ReadResult::Read ||
        !decodeConfig(bytes, m_config)) {
        QC_LOG("the configuration cannot be used: %s", local8(path).c_str());
        m_config.clear();
        return false;
    }
    return true;
}

bool IntegrityCheck::checkFolder(const QString& root, const std::function<bool()>& stop)
{
    m_invalid.clear();
    m_notInConfig.clear();
    m_found.clear();
    m_lost.clear();

    QString rootPath = QDir::fromNativeSeparators(root);
    while (rootPath.size() > 1 && rootPath.endsWith(QLatin1Char('/')))
        rootPath.chop(1);

    // The folder is walked beside the configuration's load (a read and decode, or a download):
    // neither needs the other, and the hashing waits for both. `stop` is only asked on this
    // thread (it may look at this thread's state); the walk follows it through a flag.
    std::atomic<bool> stopWalk{false};
    std::future<std::vector<WalkedFile>> walking = std::async(std::launch::async, [&] {
        std::vector<WalkedFile> files;
        walkFolder(rootPath, [&](const QString& folder, const QStringList& names) {
            const QString rel = folder.size() > rootPath.size() ? folder.mid(rootPath.size() + 1) : QString();
            for (const QString& name : names) {
                WalkedFile f;
                f.name = configName(rel.isEmpty() ? name : rel + QLatin1Char('/') + name);
                f.key = f.name.toCaseFolded();
                f.path = folder + QLatin1Char('/') + name;
                files.push_back(std::move(f));
            }
            return !stopWalk;
        });
        return files;
    });
    const bool loaded = loadConfig(root, stop);
    if (!loaded)
        stopWalk = true;
    while (walking.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        if (stop && stop())
            stopWalk = true;
    }
    std::vector<WalkedFile> walked = walking.get();
    if (!loaded)
        return false;

    // Names compare ignoring case; names that lead out of the folder are never looked up, so
    // they can only be reported as lost.
    QHash<QString, int> byName;
    byName.reserve(static_cast<qsizetype>(m_config.size()));
    for (std::size_t i = 0; i < m_config.size(); ++i) {
        const QString key = m_config[i].name.toCaseFolded();
        if (!leavesFolder(m_config[i].name) && !byName.contains(key))
            byName.insert(key, static_cast<int>(i)); // the first of equal names is the one looked up
    }
    for (WalkedFile& f : walked)
        f.entry = byName.value(f.key, -1);
    QStringList listedPaths;
    for (const WalkedFile& f : walked) {
        if (f.entry >= 0)
            listedPaths << f.path;
    }
    const FileDigests digests = digestFiles(listedPaths, stop, m_progress);

    QHash<QString, bool> found;
    found.reserve(static_cast<qsizetype>(walked.size()));
    qsizetype listed = 0;
    for (const WalkedFile& f : walked) {
        m_found << f.name;
        found.insert(f.key, true);
        if (f.entry < 0) {
            if (!isIgnored(f.name))
                m_notInConfig << f.name;
            continue;
        }
        const qsizetype k = listed++;
        if (!digests.hashed[static_cast<std::size_t>(k)])
            continue; // stopped before this file
        const QString& current = digests.digests[k];
        const QString& expected = m_config[static_cast<std::size_t>(f.entry)].digest;
        if (current.isEmpty() || current.compare(expected, Qt::CaseInsensitive) != 0)
            m_invalid.append({f.name, expected, current});
    }
    for (const IntegrityEntry& e : m_config) {
        if (!found.contains(e.name.toCaseFolded()) && !isIgnored(e.name))
            m_lost << e.name;
    }
    return true;
}

// ---- Report ----

QString integrityReport(const IntegrityCheck& check, bool folderOk, const IntegrityLabels& l, bool* allRight)
{
    const QString crlf = QStringLiteral("\r\n");
    const QString tabs = QStringLiteral("\t\t");
    QString text;
    if (allRight)
        *allRight = false;
    if (!check.invalidFiles().isEmpty()) {
        text += l.invalidHead;
        for (const InvalidFile& f : check.invalidFiles())
            text += crlf + l.fileName + f.name + tabs + l.oriMd5 + f.original + tabs + l.curMd5 + f.current;
    }
    if (!check.notInConfig().isEmpty()) {
        text += crlf + l.notInConfigHead;
        for (const QString& name : check.notInConfig())
            text += crlf + l.fileName + name;
    }
    if (!check.lostFiles().isEmpty()) {
        text += crlf + l.lostHead;
        for (const QString& name : check.lostFiles())
            text += crlf + l.fileName + name;
    }
    if (check.invalidFiles().isEmpty() && check.notInConfig().isEmpty() && check.lostFiles().isEmpty()) {
        if (!folderOk)
            return l.noConfig;
        text += l.allRight;
        if (allRight)
            *allRight = true;
    }
    if (!folderOk)
        text += l.noConfig;
    return text;
}

} // namespace kivo::diag
