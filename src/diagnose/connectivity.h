#pragma once
// The connectivity check: the business host list "iplist.txt", the ping of a business's hosts
// with its report, and the public-address lookup that names the user's provider.
#include "platform/os/icmp.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>

namespace kivo::diag {

// Host name -> business name, sorted by host name; and the sorted business names.
struct IpList
{
    QMap<QString, QString> hostMap;
    QStringList businesses;
};

// One entry per line: the text before the first space is the business, the rest the host (a
// line without a space is both). The first line of a host wins. Empty lines are skipped.
IpList parseIpList(const QString& text);
// Reads at most kMaxIpListBytes of the file (local 8-bit text); a missing file gives an empty list.
IpList loadIpList(const QString& path);
inline constexpr qint64 kMaxIpListBytes = 1 << 20;
// "iplist.txt" beside the program; a read-only program folder without one falls back to the user's
// configuration folder, then the package's default (platform/machine/places.h).
QString ipListPath();

// The hosts of one business, in host order.
QStringList hostsOfBusiness(const QMap<QString, QString>& hostMap, const QString& business);

inline constexpr unsigned kEchoTimeoutMs = 1000;
inline constexpr int kEchoRequests = 4;
inline constexpr int kResolveAttempts = 4;

// Per host, in list order: its address ("Wrong Domain Name" when it does not resolve) and how
// many of the four requests were answered. Shorter than the host list when stopped early.
struct PingResults
{
    QStringList addresses;
    QList<int> counts;
};

struct PingOptions
{
    unsigned timeoutMs = kEchoTimeoutMs;
    std::function<bool()> stop;                  // asked between requests and while waiting
    std::function<void(const char*)> logFailure; // each failed resolution attempt
};

PingResults pingHosts(const QStringList& hosts, icmp::Pinger& pinger, const PingOptions& options = {});

// host, padding to the longest host plus two spaces, "\tIP:" address, "     \t", count "/4";
// lines joined by "\r\n".
QString formatPingReport(const QStringList& hosts, const PingResults& results);

// The text between the page's first "<center>" and the next "</center>".
QString extractCenterText(const QString& page);

// Downloads "/ic.asp" of the address-lookup server into outputFolder, reads its first six lines
// joined, deletes it and returns extractCenterText of them. Null when the file cannot be opened.
// The lookup's own bound: it runs where the user waits for it.
inline constexpr long kLookupSeconds = 15;
QString lookUpUserInfo(const QString& outputFolder, const std::function<bool()>& stop = {});

} // namespace kivo::diag
