#pragma once
// Log collection: the client's logs from its data folder into one archive in the output folder.
#include <QString>
#include <QStringList>

namespace kivo::collect {

// Which sets of logs to take (the "KivoLog", "UpdateLog" and "OtherLog" boxes).
struct LogSelection
{
    bool clientLogs = false; // paths ending in ".lg"
    bool updateLogs = false; // everything from the setup and update folders
    bool otherLogs = false;  // protocol, statistics and platform logs
};

// The three folders searched, in this order, under the client's data folder.
struct LogFolders
{
    QString log;    // data folder + "log/"
    QString setup;  // data folder + "setup/"
    QString update; // data folder + "update/"
};
// appDataDir + "velmor/kivo/" + the three sub-folders.
LogFolders logFolders(const QString& appDataDir);

// The log folder's filter on a file name (case-sensitive).
bool passesLogFolderFilter(const QString& name);

// Full paths of the candidates: the filtered files of the log folder, then every file of the
// setup and update folders, each folder in listing order. Hidden files and sub-folders are not
// taken; a missing folder gives nothing.
QStringList listLogCandidates(const LogFolders& folders);

// The candidates each chosen set takes, in candidate order. The sets are applied independently:
// a path taken by two sets is listed twice.
QStringList selectLogs(const QStringList& candidates, const LogSelection& selection,
                       const LogFolders& folders);

// ArchiveFailed: there was something to collect but the archive could not be written; saying
// "log collect ok" then would send the user looking for an archive that is not there.
enum class LogCollectResult { NoLogFile, LogCollectOk, ArchiveFailed };
// The English source text of a result, translated in the generic QObject context.
const char* resultText(LogCollectResult result);

struct LogCollectRun
{
    QStringList candidates;
    QStringList selected;
    QString archivePath;
    LogCollectResult result = LogCollectResult::NoLogFile;
};

// Lists, selects and packs into outputFolder(tempDir) + "kivo_log_<time>.zip". The archive is
// made even when nothing is selected. The result depends on the candidates only.
// The archive goes to outputFolder, or when it is empty to the output folder of tempDir.
LogCollectRun collectLogs(const QString& appDataDir, const QString& tempDir, const LogSelection& selection,
                          const QString& outputFolder = {});

} // namespace kivo::collect
