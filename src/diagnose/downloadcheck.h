#pragma once
// The download check: the four download items (the component package's URL found in the
// client's newest template file), and the test downloads, repeated once per download host when
// a URL names one of them.
#include "core/opener.h"
#include "platform/net/httpdownload.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <string>

namespace kivo::diag {

struct DownloadItem
{
    QString name;
    QString url;
};

// The component package's URL when no template names one.
QString defaultComponentUrl();
// The client's template folder (the data folder's kivocomstore cache); empty when unknown.
QString templateFolder();

// The newest file below folder by its modification second (local time, 14 digits); of files of
// the same second the first met in the walk (names in order, sub-folders where they are met).
// Empty when there is none. The walk is bounded in depth and file count.
QString newestTemplateFile(const QString& folder);
inline constexpr int kMaxTemplateDepth = 32;
inline constexpr int kMaxTemplateFiles = 100000;

// The URL text of a template: the first member named "json", "version_info" or "common_url"
// (ignoring case) of the root, followed down through nested documents. Empty when there is none.
std::string extractTemplateUrl(const std::string& jsonText);
inline constexpr int kMaxTemplateNesting = 8;

// The component URL: from the newest template file (its text before the first "|"), else the
// default.
QString componentDownloadUrl(const QString& folder);

// The four items in display order.
QList<DownloadItem> downloadItems(const QString& componentUrl);

// One finished download.
struct DownloadOutcome
{
    QString label;
    bool ok = false;
    unsigned long long size = 0;
    QString md5;
};

// Downloads every item (in map order, name -> URL). A URL naming a host of `hosts` (the first in
// list order that occurs in it) is downloaded once per host, with that host replaced and the
// host as label; any other once, labelled with the item's name. Files of successful downloads
// are deleted; failed ones stay for the downloader's list. Each outcome goes to `report` as it
// is known.
void runDownloadCheck(const QMap<QString, QString>& items, const QStringList& hosts,
                      HttpDownloader& downloader, const std::function<void(const DownloadOutcome&)>& report,
                      const std::function<bool()>& stop = {});

// The Internet Explorer of the machine's Program Files when it is there, else "iexplore.exe".
QString internetExplorerPath();
// Opens url with Internet Explorer through the opener; nothing for an empty URL.
opener::Outcome openInInternetExplorer(const QString& url);

} // namespace kivo::diag
