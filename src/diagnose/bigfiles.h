#pragma once
// The big-file scan: walks the client's data folder and finds files over 10 MiB that are not the
// client's own databases or logs; XML and JSON files among them are marked suspicious.
#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

namespace kivo::diag {

inline constexpr std::int64_t kBigFileLimit = 10485760; // bigger than this is big

struct BigFileLimits
{
    int maxDepth = 64;              // folders deeper than this are not entered
    long long maxEntries = 2000000; // entries listed in all, then the walk ends
};

struct BigFileScan
{
    QStringList excluded;           // path endings that are never measured
    QMap<QString, qint64> bigFiles; // path -> size, in text order
    int count = 0;                  // files examined
    bool cutShort = false;          // a bound or a stop request ended the walk early
};

// Walks folder (a path with "/"): in each folder the sub-folders in name order are walked first
// (not below a folder ending in "/cache/image"); the first symbolic link among them, or the first
// file, ends that level, and then all its files are examined. Symbolic links to folders are never
// followed, a folder met twice is not entered again, and the bounds log where they cut the walk.
// stop is asked once per folder.
BigFileScan scanBigFiles(const QString& folder, const BigFileLimits& limits = {},
                         const std::function<bool()>& stop = {});

// The report: "All Kivo cache files are in limite", or the count and one line per big file.
QString bigFileReport(const BigFileScan& scan);

} // namespace kivo::diag
