/*
 * Finds and packs the client's crash evidence. crashSources lists the maker folder under the
 * temporary folder. It keeps history files in listing order, then the crash reports in descending
 * name order, and adds the named system library when there were reports. collectCrash zips that
 * list into a timestamped archive and turns the outcome into a result, whose source text
 * resultText supplies.
 */
#include "collect/crash.h"

#include "collect/listing.h"
#include "collect/outputnames.h"
#include "collect/zip.h"
#include "platform/log/qclog.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>
#include <functional>

// Log lines are labelled with the ClickHandler::collectCrash site, whichever function logs them.
#define CRASH_LOG(...) ::kivo::CQcLogSite{__FILE__, "ClickHandler::collectCrash", __LINE__}.log(__VA_ARGS__)

namespace kivo::collect {

namespace {
const QString kSystemLibrary = QStringLiteral("iezxlhk.dll");
} // namespace

bool isCrashReport(const QString& name)
{
    return name.endsWith(QStringLiteral(".zip"), Qt::CaseInsensitive) &&
           name.contains(QStringLiteral("crash"));
}

bool isHistoryFile(const QString& name)
{
    return name == QStringLiteral("login_history.txt") || name == QStringLiteral("history.txt");
}

const char* resultText(CrashCollectResult result)
{
    switch (result) {
    case CrashCollectResult::NoCrashFile:
        return QT_TRANSLATE_NOOP("QObject", "No crash file");
    case CrashCollectResult::CrashCollectOk:
        return QT_TRANSLATE_NOOP("QObject", "Crash collect ok");
    case CrashCollectResult::ArchiveFailed:
        return QT_TRANSLATE_NOOP("QObject", "Crash collect failed");
    }
    // Reached only for a value outside the three enumerators.
    return "";
}

QStringList crashSources(const QString& tempDir, const QString& systemDir, int* filesFound)
{
    const QString source = makerFolder(tempDir);
    const QStringList names = listFiles(source);
    // filesFound counts every listed file, not only those that qualify.
    if (filesFound)
        *filesFound = static_cast<int>(names.size());
    CRASH_LOG("%u files found", static_cast<unsigned>(names.size()));
    QStringList list;
    QStringList reports;
    for (const QString& name : names) {
        const QString path = source + name;
        if (isHistoryFile(name))
            list.append(path);
        else if (isCrashReport(name))
            reports.append(path);
    }
    // Without reports only history files are returned, and the system library is not added.
    if (reports.isEmpty()) {
        if (!names.isEmpty())
            CRASH_LOG("No crash zip files");
        return list;
    }
    // QString's ordering compares UTF-16 code units, the order the names are meant in.
    std::sort(reports.begin(), reports.end(), std::greater<QString>());
    // mid(0, 10) keeps every report when there are fewer than ten.
    list.append(reports.mid(0, kCrashReportLimit));
    if (!systemDir.isEmpty()) {
        const QString library = withSlash(systemDir) + kSystemLibrary;
        if (QFileInfo(library).isFile())
            list.append(library);
    }
    return list;
}

CrashCollectRun collectCrash(const QString& tempDir, const QString& systemDir, const QString& outputFolder)
{
    CrashCollectRun run;
    run.crashList = crashSources(tempDir, systemDir, &run.filesFound);
    // An empty folder leaves no archive path and the default NoCrashFile result.
    if (run.filesFound == 0)
        return run;

    run.archivePath = archivePathIn(outputFolder.isEmpty() ? collect::outputFolder(tempDir) : outputFolder,
                                    QString::fromLatin1(kCrashArchivePrefix));
    const bool written = ZipPacker().pack(run.archivePath, run.crashList).archiveCreated;
    if (!written)
        run.archivePath.clear(); // the last archive that does exist stays the one to show
    // With files listed but none qualifying, the empty archive counts as no crash file, whether
    // written or not.
    if (run.crashList.isEmpty())
        run.result = CrashCollectResult::NoCrashFile;
    else
        run.result = written ? CrashCollectResult::CrashCollectOk : CrashCollectResult::ArchiveFailed;
    return run;
}

} // namespace kivo::collect
