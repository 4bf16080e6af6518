#pragma once
// Where the collections put their archives and how they name them. Every archive, report, dump
// and screenshot goes into one output folder under the user's temporary folder.
#include "core/opener.h"

#include <QDateTime>
#include <QString>

namespace kivo::collect {

// Prefixes of the archives made by the log and crash collections.
inline constexpr char kLogArchivePrefix[] = "kivo_log_";
inline constexpr char kCrashArchivePrefix[] = "kivo_crash_";

// tempDir + "velmor/": the maker's folder, where the client leaves its crash reports.
QString makerFolder(const QString& tempDir);
// tempDir + "velmor/kivo/": the output folder.
QString outputFolder(const QString& tempDir);
// Creates "velmor/" and "velmor/kivo/" under tempDir where they are missing. Nothing for an
// empty tempDir (the place is unknown).
void ensureOutputFolders(const QString& tempDir);

// The open-folder action: doubled separators in path become one; an empty path opens the output
// folder, any other shows the folder that holds it (the file selected where the file manager can).
// A failure carries its line for the pane.
opener::Outcome showInFolder(const QString& path, const QString& tempDir);

enum class TimeFormat {
    Seconds,     // yyyyMMddhhmmss
    Milliseconds // yyyyMMddhhmmsszzz
};

// prefix + local time + ".zip", e.g. kivo_log_20140521093005.zip.
QString archiveName(const QString& prefix, const QDateTime& localTime,
                    TimeFormat format = TimeFormat::Seconds);
// outputFolder(tempDir) + archiveName(prefix, now); empty when tempDir is empty.
QString archivePath(const QString& tempDir, const QString& prefix, TimeFormat format = TimeFormat::Seconds);
// folder (ending in "/") + archiveName(prefix, now); empty when folder is empty.
QString archivePathIn(const QString& folder, const QString& prefix, TimeFormat format = TimeFormat::Seconds);

// Makes sure a folder path ends in "/" (empty stays empty).
QString withSlash(const QString& dir);

} // namespace kivo::collect
