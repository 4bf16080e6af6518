#pragma once
// Folder listings for the collections: regular files only (no hidden files, no sub-folders, no
// links, which are logged and skipped), in the
// order the file system gives them, and never more than a bound, so a folder flooded with files
// cannot exhaust memory.
#include <QString>
#include <QStringList>

namespace kivo::collect {

inline constexpr int kMaxListedFiles = 100000;

// Names of the files of folder; a missing or empty folder path gives none. Stops at maxFiles
// names and logs that the listing was cut.
QStringList listFiles(const QString& folder, int maxFiles = kMaxListedFiles);

} // namespace kivo::collect
