/*
 * Backs the connectivity check. The host list is opened through openForReading, which accepts only
 * what os::openRegularFileForRead opens, and parsed by parseIpList; hostsOfBusiness picks one
 * business's hosts, pingHosts resolves and pings them through the caller's icmp::Pinger, and
 * formatPingReport aligns the results. lookUpUserInfo downloads a lookup page under short
 * timeouts, reads its start and cuts out the centred text.
 */
#include "diagnose/connectivity.h"

#include "platform/machine/places.h"
#include "platform/net/httpdownload.h"
#include "platform/net/servers.h"
#include "platform/os/privatefiles.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTextStream>

#include <algorithm>

namespace kivo::diag {

namespace {

// Opens a regular file for reading without following a link or waiting on a FIFO.
bool openForReading(QFile& file, const QString& path, QIODevice::OpenMode mode)
{
    const int fd = os::openRegularFileForRead(QFile::encodeName(path).toStdString());
    if (fd < 0)
        return false;
    // Once QFile holds the descriptor, AutoCloseHandle makes it close it; if open fails the
    // descriptor is still ours and is closed here.
    if (file.open(fd, mode, QFileDevice::AutoCloseHandle))
        return true;
    os::closeFile(fd);
    return false;
}

} // namespace

IpList parseIpList(const QString& text)
{
    IpList list;
    QSet<QString> businesses;
    const QStringList lines = text.split(QLatin1Char('\n'));
    // "mail a.example.com\r" gives business "mail" and host "a.example.com"; "b.example.com" alone
    // is both business and host.
    for (QString line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.isEmpty())
            continue;
        const qsizetype space = line.indexOf(QLatin1Char(' '));
        const QString business = space < 0 ? line : line.left(space);
        const QString host = space < 0 ? line : line.mid(space + 1);
        businesses.insert(business);
        // A host listed twice keeps its first business, yet the later business still joins
        // businesses.
        if (!list.hostMap.contains(host))
            list.hostMap.insert(host, business);
    }
    // The set drops duplicate businesses; sorting gives a fixed order.
    list.businesses = QStringList(businesses.begin(), businesses.end());
    list.businesses.sort();
    return list;
}

IpList loadIpList(const QString& path)
{
    // Others may write where the list lies: a link is not followed and a FIFO not waited on; either
    // counts as a missing list.
    QFile file;
    if (!openForReading(file, path, QIODevice::ReadOnly))
        return {};
    // Bytes past the first MiB are dropped, which may cut the last line.
    return parseIpList(QString::fromLocal8Bit(file.read(kMaxIpListBytes)));
}

QString ipListPath()
{
    return QString::fromStdString(places::ipListPath());
}

QStringList hostsOfBusiness(const QMap<QString, QString>& hostMap, const QString& business)
{
    QStringList hosts;
    // Map iteration runs in host-name order.
    for (auto it = hostMap.cbegin(); it != hostMap.cend(); ++it)
        if (it.value() == business)
            hosts << it.key();
    return hosts;
}

PingResults pingHosts(const QStringList& hosts, icmp::Pinger& pinger, const PingOptions& options)
{
    PingResults results;
    auto stopped = [&options] { return options.stop && options.stop(); };
    for (const QString& host : hosts) {
        if (stopped())
            break;
        std::optional<std::string> address;
        // Up to four resolution attempts, each failure logged; stop is not asked between them.
        for (int attempt = 0; attempt < kResolveAttempts && !address; ++attempt) {
            address = icmp::resolveIPv4(host.toLocal8Bit().toStdString());
            if (!address && options.logFailure)
                options.logFailure("域名解析失败");
        }
        if (!address) {
            // An unresolved host still gets an entry with count 0, so addresses and counts stay
            // aligned with hosts.
            results.addresses << QStringLiteral("Wrong Domain Name");
            results.counts << 0;
            continue;
        }
        int answered = 0;
        // A stop ends this host's requests, but its partial count is still recorded; the outer
        // loop then breaks before the next host.
        for (int i = 0; i < kEchoRequests && !stopped(); ++i)
            if (pinger.echo(*address, options.timeoutMs, options.stop))
                ++answered;
        results.addresses << QString::fromStdString(*address);
        results.counts << answered;
    }
    return results;
}

QString formatPingReport(const QStringList& hosts, const PingResults& results)
{
    qsizetype width = 0;
    for (const QString& host : hosts)
        width = qMax(width, host.size());
    QStringList lines;
    // Only as many lines as all three lists have, so an early-stopped run reports just the hosts
    // pinged.
    const qsizetype n = qMin(hosts.size(), qMin(results.addresses.size(), results.counts.size()));
    for (qsizetype i = 0; i < n; ++i) {
        // Padding is width - size + 2: host "ab" with longest "abcd" gets 4 spaces.
        lines << hosts[i] + QString(width - hosts[i].size() + 2, QLatin1Char(' ')) + QStringLiteral("\tIP:") +
                     results.addresses[i] + QStringLiteral("     \t") + QString::number(results.counts[i]) +
                     QStringLiteral("/") + QString::number(kEchoRequests);
    }
    return lines.join(QStringLiteral("\r\n"));
}

QString extractCenterText(const QString& page)
{
    QString text = page;
    const QString open = QStringLiteral("<center>");
    const qsizetype start = text.indexOf(open);
    // Without an opening tag there is nothing to cut in front.
    if (start >= 0)
        text.remove(text.left(start + open.size()));
    const qsizetype end = text.indexOf(QStringLiteral("</center>"));
    return end < 0 ? text : text.left(end);
}

QString lookUpUserInfo(const QString& outputFolder, const std::function<bool()>& stop)
{
    HttpDownloader downloader(QFile::encodeName(outputFolder).toStdString());
    downloader.setStop(stop);
    downloader.setMaxBytes(1 << 20); // a lookup page, not a download
    // The page is read whatever the transfer's end said, and removed after.
    downloader.setKeepFailedFile(true);
    // The lookup runs in the window's thread: a slow server may hold it seconds, not an hour.
    HttpTimeouts timeouts = defaultHttpTimeouts();
    // Each bound is only lowered: a default above 15 s becomes 15 s, a smaller one is kept; the
    // deadline is in milliseconds, hence the factor 1000.
    timeouts.connectSeconds = std::min(timeouts.connectSeconds, kLookupSeconds);
    timeouts.stallSeconds = std::min(timeouts.stallSeconds, kLookupSeconds);
    timeouts.deadlineMs = std::min(timeouts.deadlineMs, kLookupSeconds * 1000);
    downloader.setTimeouts(timeouts);
    downloader.downloadFile(serverUrl(Server::IpLookup, "/ic.asp"));

    const QString path = QDir(outputFolder).filePath(QStringLiteral("ic.asp"));
    QFile file;
    // The page is opened whether or not the download succeeded; without a file the result is a
    // null string.
    if (!openForReading(file, path, QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    QString joined;
    {
        QTextStream in(&file);
        in.setEncoding(QStringConverter::System);
        // At most six lines, each up to 64 Ki characters, joined with no separator.
        for (int i = 0; i < 6 && !in.atEnd(); ++i)
            joined += in.readLine(64 * 1024);
    }
    file.close();
    // The page is removed whatever it held, before its text is cut.
    QFile::remove(path);
    return extractCenterText(joined);
}

} // namespace kivo::diag
