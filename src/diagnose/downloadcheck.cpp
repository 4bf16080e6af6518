/*
 * Builds the download check's list of URLs and runs its test downloads. The component URL comes
 * from the client's template cache: newestTemplateFile walks the folder for the most recently
 * modified file, and componentDownloadUrl reads that file and has extractTemplateUrl dig the URL
 * out of nested JSON, falling back to the fixed default whenever a step yields nothing.
 * runDownloadCheck downloads each item, once per known host when its URL contains one, and hands
 * every outcome to the caller's report callback. The Internet Explorer helpers open a URL with the
 * browser under Program Files when it is there, else by its bare name.
 */
#include "diagnose/downloadcheck.h"

#include "platform/base/fsutil.h"
#include "platform/base/text.h"
#include "platform/client/kivoclient.h"
#include "platform/machine/machine.h"
#include "platform/net/servers.h"
#include "platform/os/fileops.h"
#include "zozurired/kxjson.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace kivo::diag {

namespace {

QString fromHost(const std::string& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path));
}

// Running state of one walk, shared by reference through every recursion level, so the file count
// caps the whole tree and not each folder.
struct Newest
{
    QString stamp;
    QString path;
    int files = 0;
};

void walkTemplates(const QString& folder, int depth, Newest& newest)
{
    if (depth > kMaxTemplateDepth)
        return;
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo& entry : entries) {
        if (newest.files >= kMaxTemplateFiles)
            return;
        if (entry.isSymLink())
            continue; // a link could lead out of the folder or round in a circle
        if (entry.isDir()) {
            walkTemplates(entry.filePath(), depth + 1, newest);
            continue;
        }
        if (!entry.isFile())
            continue;
        ++newest.files;
        // Fixed-width digit stamps compare as text in time order, but differences below one second
        // are lost.
        const QString stamp = entry.lastModified().toLocalTime().toString(QStringLiteral("yyyyMMddHHmmss"));
        // Strictly newer only: of one second, the first file met stays.
        if (newest.path.isEmpty() || stamp > newest.stamp) {
            newest.stamp = stamp;
            newest.path = entry.filePath();
        }
    }
}

// Each re-parse of an inner document raises nesting, so self-nested text ends at
// kMaxTemplateNesting with an empty result.
std::string extractAt(const std::string& text, int nesting)
{
    if (nesting > kMaxTemplateNesting)
        return {};
    ZoZurired::KXJsonDocument doc;
    doc.loadFromData(text);
    const ZoZurired::KXJsonObject root = doc.rootObject();
    if (!root.isValid() || root.getChildCount() <= 0)
        return {};
    for (int i = 0; i < root.getChildCount(); ++i) {
        const ZoZurired::KXJsonObject member = root.getChildObject(i);
        // An invalid member ends the search instead of being skipped, so later members are never
        // looked at.
        if (!member.isValid())
            break;
        const std::string name = member.name();
        if (kivo::text::equalsIgnoringAsciiCase(name, "common_url"))
            return member.value();
        if (kivo::text::equalsIgnoringAsciiCase(name, "version_info")) {
            const ZoZurired::KXJsonObject first = member.getChildObject(0);
            if (!first.isValid())
                return {};
            std::string inner = first.toString();
            // Drops the first and last characters of the child's text and cuts after the first
            // "}", so only the first flat object is parsed again; text under two characters
            // becomes empty and parses to nothing.
            inner = inner.size() >= 2 ? inner.substr(1, inner.size() - 2) : std::string();
            const std::size_t brace = inner.find('}');
            if (brace != std::string::npos)
                inner.resize(brace + 1);
            return extractAt(inner, nesting + 1);
        }
        if (kivo::text::equalsIgnoringAsciiCase(name, "json")) {
            std::string inner = member.value();
            // Removing every backslash unescapes the embedded document's quotes before it is
            // parsed again; backslashes that belonged to its values go too.
            std::erase(inner, '\\');
            return extractAt(inner, nesting + 1);
        }
    }
    return {};
}

} // namespace

QString defaultComponentUrl()
{
    return QString::fromStdString(
        serverUrl(Server::Template, "/component/basicvideo-template/66307/basicvideo-template_66307.7z"));
}

QString templateFolder()
{
    const std::string data = client::dataDir();
    // An unknown data folder gives an empty path, which newestTemplateFile answers with nothing,
    // leading to the default URL.
    return data.empty() ? QString() : fromHost(data + client::kTemplateDir);
}

QString newestTemplateFile(const QString& folder)
{
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return {};
    Newest newest;
    walkTemplates(folder, 0, newest);
    return newest.path;
}

std::string extractTemplateUrl(const std::string& jsonText)
{
    return extractAt(jsonText, 0);
}

QString componentDownloadUrl(const QString& folder)
{
    const QString file = newestTemplateFile(folder);
    if (file.isEmpty())
        return defaultComponentUrl();
    std::string text;
    // A template is a small document; anything larger is not one.
    if (!fsutil::readWholeFile(QFile::encodeName(file).toStdString(), text, std::size_t(4) << 20))
        return defaultComponentUrl();
    const QString url = QString::fromStdString(extractTemplateUrl(text));
    if (url.isEmpty())
        return defaultComponentUrl();
    // Only the text before the first "|" is the URL: "u|x" gives "u", and text with no "|" stays
    // whole.
    return url.section(QLatin1Char('|'), 0, 0);
}

QList<DownloadItem> downloadItems(const QString& componentUrl)
{
    auto web = [](const char* path) { return QString::fromStdString(serverUrl(Server::Web, path)); };
    return {
        {QStringLiteral("组件下载"), componentUrl},
        {QStringLiteral("迷你卡图标"), web("/minicard-lights.xml")},
        {QStringLiteral("图标管理 - 迷你卡图标"), web("/minicard-lights-v2.xml")},
        {QStringLiteral("图标管理 - 频道树尾灯"), web("/tail-lights.xml")},
    };
}

void runDownloadCheck(const QMap<QString, QString>& items, const QStringList& hosts,
                      HttpDownloader& downloader, const std::function<void(const DownloadOutcome&)>& report,
                      const std::function<bool()>& stop)
{
    // What a failed test download left stays for support to look at.
    downloader.setKeepFailedFile(true);
    // Size and MD5 are filled only on success, and only a successful download's file is removed.
    auto downloadOne = [&](const QString& url, const QString& label) {
        DownloadOutcome outcome;
        outcome.label = label;
        DownloadResult result;
        outcome.ok = downloader.downloadFile(url.toStdString(), &result);
        if (outcome.ok) {
            outcome.size = result.size;
            outcome.md5 = QString::fromStdString(result.md5);
            if (!result.path.empty())
                QFile::remove(fromHost(result.path));
        }
        report(outcome);
    };
    for (auto it = items.cbegin(); it != items.cend(); ++it) {
        // The stop request is polled before each item and again before each host, so a stop takes
        // effect between downloads, never during one.
        if (stop && stop())
            return;
        const QString& url = it.value();
        QString found;
        for (const QString& host : hosts) {
            // Empty host entries are skipped; the first listed host found in the URL decides, even
            // if a later one also occurs.
            if (!host.isEmpty() && url.contains(host)) {
                found = host;
                break;
            }
        }
        if (found.isEmpty()) {
            downloadOne(url, it.key());
            continue;
        }
        for (const QString& host : hosts) {
            if (stop && stop())
                return;
            QString hostUrl = url;
            // Every occurrence of the matched host is replaced, and the matched host is downloaded
            // too: with hosts {"a","b"} and a URL naming "a", two downloads run, labelled "a" and
            // "b".
            hostUrl.replace(found, host);
            downloadOne(hostUrl, host);
        }
    }
}

QString internetExplorerPath()
{
    const std::string programFiles = Machine::instance().programFilesDir();
    if (!programFiles.empty()) {
        const QString ie = fromHost(fsutil::join(programFiles, "Internet Explorer/iexplore.exe"));
        if (QFileInfo(ie).isFile())
            return ie;
    }
    // The bare name leaves finding the program to the system's own lookup.
    return QStringLiteral("iexplore.exe");
}

opener::Outcome openInInternetExplorer(const QString& url)
{
    if (url.isEmpty())
        return {};
    const QStringList parameters{url};
    const QString ie = internetExplorerPath();
    // A result other than the bare name means the full path was found; if opening it fails, the
    // bare name is tried as a second attempt.
    if (ie != QLatin1String("iexplore.exe")) {
        opener::Outcome outcome = opener::open(ie, parameters);
        if (outcome)
            return outcome;
    }
    return opener::open(QStringLiteral("iexplore.exe"), parameters);
}

} // namespace kivo::diag
