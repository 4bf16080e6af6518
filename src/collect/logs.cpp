/*
 * Gathers the client's logs into one zip archive. logFolders derives the log, setup and update
 * folders under the data folder. listLogCandidates lists them, keeping only known names in the log
 * folder. selectLogs applies the user's three choices to those candidates, and collectLogs packs
 * the selection and turns the outcome into a LogCollectResult.
 */
#include "collect/logs.h"

#include "collect/listing.h"
#include "collect/outputnames.h"
#include "collect/zip.h"

#include <QCoreApplication>

namespace kivo::collect {

namespace {

// Names the log folder keeps and, apart from ".lg", what the other-logs set looks for.
const QStringList kLogPrefixes = {QStringLiteral("ImProtocol"), QStringLiteral("protocol"),
                                  QStringLiteral("p2p"), QStringLiteral("Imstat")};
// These are matched as exact names by the log folder filter but as substrings of a path when
// looking for other logs.
const QStringList kPlatformLogs = {QStringLiteral("kivoplatform.Log"), QStringLiteral("kivoexternal.Log"),
                                   QStringLiteral("kivoplatformsdk.Log"), QStringLiteral("uauth.log")};
const QString kClientLogSuffix = QStringLiteral(".lg");

// Matching is on the whole path, so a file in the setup or update folder whose name contains, say,
// "p2p" also counts as an other log.
bool isOtherLog(const QString& path)
{
    for (const QString& part : kLogPrefixes) {
        if (path.contains(part))
            return true;
    }
    for (const QString& part : kPlatformLogs) {
        if (path.contains(part))
            return true;
    }
    return false;
}

} // namespace

LogFolders logFolders(const QString& appDataDir)
{
    // An empty data folder gives three empty folder paths, which listFiles turns into no
    // candidates.
    if (appDataDir.isEmpty())
        return {};
    const QString data = withSlash(appDataDir) + QStringLiteral("velmor/kivo/");
    return {data + QStringLiteral("log/"), data + QStringLiteral("setup/"), data + QStringLiteral("update/")};
}

bool passesLogFolderFilter(const QString& name)
{
    for (const QString& prefix : kLogPrefixes) {
        if (name.startsWith(prefix))
            return true;
    }
    // Prefix tests are case-sensitive: "protocol_1.txt" passes, "Protocol_1.txt" does not, and the
    // platform logs must match a name in full.
    return name.endsWith(kClientLogSuffix) || kPlatformLogs.contains(name);
}

QStringList listLogCandidates(const LogFolders& folders)
{
    QStringList candidates;
    for (const QString& name : listFiles(folders.log)) {
        if (passesLogFolderFilter(name))
            candidates.append(folders.log + name);
    }
    // Files in the setup and update folders are taken unfiltered.
    for (const QString& folder : {folders.setup, folders.update}) {
        for (const QString& name : listFiles(folder))
            candidates.append(folder + name);
    }
    return candidates;
}

QStringList selectLogs(const QStringList& candidates, const LogSelection& selection,
                       const LogFolders& folders)
{
    QStringList selected;
    for (const QString& path : candidates) {
        // The three tests are independent: "log/ImProtocol.lg" is taken by both clientLogs and
        // otherLogs and appears twice.
        if (selection.clientLogs && path.endsWith(kClientLogSuffix))
            selected.append(path);
        // The emptiness checks matter because QString::contains of an empty string is true for
        // every path.
        if (selection.updateLogs && ((!folders.setup.isEmpty() && path.contains(folders.setup)) ||
                                     (!folders.update.isEmpty() && path.contains(folders.update))))
            selected.append(path);
        if (selection.otherLogs && isOtherLog(path))
            selected.append(path);
    }
    return selected;
}

const char* resultText(LogCollectResult result)
{
    switch (result) {
    case LogCollectResult::NoLogFile:
        return QT_TRANSLATE_NOOP("QObject", "no log file");
    case LogCollectResult::LogCollectOk:
        return QT_TRANSLATE_NOOP("QObject", "log collect ok");
    case LogCollectResult::ArchiveFailed:
        return QT_TRANSLATE_NOOP("QObject", "log collect failed");
    }
    // Reached only by a value outside the enumeration, which gets an empty text.
    return "";
}

LogCollectRun collectLogs(const QString& appDataDir, const QString& tempDir, const LogSelection& selection,
                          const QString& outputFolder)
{
    LogCollectRun run;
    const LogFolders folders = logFolders(appDataDir);
    run.candidates = listLogCandidates(folders);
    run.selected = selectLogs(run.candidates, selection, folders);
    run.archivePath = archivePathIn(outputFolder.isEmpty() ? collect::outputFolder(tempDir) : outputFolder,
                                    QString::fromLatin1(kLogArchivePrefix));
    // The archive is attempted even with an empty selection.
    const bool written = ZipPacker().pack(run.archivePath, run.selected).archiveCreated;
    if (!written)
        run.archivePath.clear(); // nothing to show in its folder
    // NoLogFile depends on the candidates only, even when an empty archive was written.
    if (run.candidates.isEmpty())
        run.result = LogCollectResult::NoLogFile;
    else
        run.result = written ? LogCollectResult::LogCollectOk : LogCollectResult::ArchiveFailed;
    return run;
}

} // namespace kivo::collect
