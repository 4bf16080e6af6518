/*
 * Builds the summary a package manifest opens with and turns it into JSON. gatherSummary reads the
 * install folder, the Launcher.xml versions through clientVersions, each running client's pid with
 * its account id and hung state, and the steps that ended as findings; a "hosts" finding is
 * followed by the suspicious lines read from the machine's hosts file. summaryJson writes a
 * ManifestSummary in a fixed key order, with null for an unknown account id or hung state.
 * clockLocalTime and sectionHeading give a report section's dated first line.
 */
#include "collect/summary.h"

#include "core/clientlist.h"
#include "core/onekey.h"
#include "diagnose/browserhosts.h"
#include "diagnose/localconfigbuilder.h"
#include "platform/client/kivoclient.h"
#include "platform/machine/machine.h"
#include "platform/os/clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

namespace kivo::collect {

namespace {

// A hosts file is the machine's, of any size: the summary names a few lines and reads a bounded
// part, as much as any sensible hosts file holds.
constexpr int kMaxHostsLines = 20;
// The limit is checked before each line, so the bytes read can pass it by at most one line.
constexpr qint64 kMaxHostsBytes = 4 * 1024 * 1024;
// A longer line is read in pieces, and each piece is judged as a line of its own.
constexpr qint64 kMaxLineBytes = 4096;

std::string utf8(const QString& text)
{
    return text.toUtf8().toStdString();
}

QStringList suspiciousHostsLines(const QString& path)
{
    QStringList lines;
    QFile file(path);
    // A path that is not a file, or a file that cannot be opened, gives no lines and so no extra
    // findings.
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return lines;
    qint64 read = 0;
    while (read < kMaxHostsBytes && lines.size() < kMaxHostsLines && !file.atEnd()) {
        const QByteArray line = file.readLine(kMaxLineBytes);
        // An empty result while not at the end means the read failed, so the loop stops.
        if (line.isEmpty())
            break;
        read += line.size();
        // The test sees the raw bytes, line break included; only the stored copy is trimmed.
        if (kivo::diag::isSuspiciousHostsLine(std::string_view(line.constData(), line.size())))
            lines << QString::fromUtf8(line).trimmed();
    }
    return lines;
}

} // namespace

QStringList clientVersions(const QString& installPath)
{
    QStringList versions;
    // An empty path would make QDir name the current folder, so it gives no versions instead.
    if (installPath.isEmpty())
        return versions;
    QDir folder(installPath);
    const QString own = folder.filePath(QStringLiteral("Launcher.xml"));
    // When cdUp fails, as at the root, the second path is empty and is skipped below.
    const QString above = folder.cdUp() ? folder.filePath(QStringLiteral("Launcher.xml")) : QString();
    // The install folder's own file comes first, so a version both files name keeps that first
    // place.
    for (const QString& launcher : {own, above}) {
        QString version;
        if (!launcher.isEmpty() && QFileInfo(launcher).isFile() &&
            kivo::diag::LocalConfigBuilder::readVersion(launcher, version) && !version.isEmpty() &&
            !versions.contains(version))
            versions << version;
    }
    return versions;
}

ManifestSummary gatherSummary(const SummaryInputs& in)
{
    ManifestSummary s;
    s.toolVersion = in.toolVersion;
    s.installFolder = QString::fromStdString(kivo::client::installDir());
    s.clientVersions = clientVersions(QString::fromStdString(kivo::client::installDirPath()));
    for (unsigned pid : kivo::clients::runningClientIds()) {
        SummaryClient c;
        c.pid = pid;
        // A pid the clients gave no answer for gets 0, which summaryJson writes as null.
        c.accountId = in.accounts.value(pid, 0);
        // With a threshold of 3, a pid hung in 2 passes, or missing from the map, is false; hung
        // stays unset only when no map was given.
        if (in.hungPasses) {
            const auto it = in.hungPasses->find(pid);
            c.hung = it != in.hungPasses->end() && it->second >= in.hungPassesToConfirm;
        }
        s.clients << c;
    }
    for (const ManifestStep& step : in.steps) {
        // A step counts only when its result string equals the Finding result's name.
        if (step.result != QLatin1String(kivo::onekey::resultName(kivo::onekey::StepResult::Finding)))
            continue;
        s.findings << step.name + QStringLiteral(": ") + step.firstLine;
        // The step's line does not say which lines redirect the maker's hosts; support needs them.
        if (step.name == QLatin1String("hosts")) {
            for (const QString& line :
                 suspiciousHostsLines(QString::fromStdString(kivo::Machine::instance().hostsFile())))
                s.findings << QStringLiteral("hosts line: ") + line;
        }
    }
    return s;
}

nlohmann::ordered_json summaryJson(const ManifestSummary& summary)
{
    using json = nlohmann::ordered_json;
    // ordered_json keeps insertion order, so the keys come out as written here, not sorted.
    json doc = json::object();
    json versions = json::array();
    for (const QString& v : summary.clientVersions)
        versions.push_back(utf8(v));
    doc["clientVersions"] = versions;
    doc["installFolder"] = utf8(summary.installFolder);
    json clients = json::array();
    for (const SummaryClient& c : summary.clients) {
        json client = json::object();
        client["pid"] = c.pid;
        client["accountId"] = c.accountId == 0 ? json(nullptr) : json(c.accountId);
        client["hung"] = c.hung ? json(*c.hung) : json(nullptr);
        clients.push_back(client);
    }
    doc["runningClients"] = clients;
    json findings = json::array();
    for (const QString& f : summary.findings)
        findings.push_back(utf8(f));
    doc["findings"] = findings;
    doc["toolVersion"] = utf8(summary.toolVersion);
    return doc;
}

QDateTime clockLocalTime()
{
    const kivo::os::LocalTime t = kivo::clock().localTime();
    // No time zone is given, so the QDateTime is in local time, and sub-second parts are dropped.
    return QDateTime(QDate(t.year, t.month, t.day), QTime(t.hour, t.minute, t.second));
}

QString sectionHeading(const QString& title, const QDateTime& localTime)
{
    // Both values go in one arg call, so a title containing "%1" is not replaced a second time.
    return QStringLiteral("==== %1  %2 ====")
        .arg(localTime.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")), title);
}

} // namespace kivo::collect
