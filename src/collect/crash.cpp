#include "collect/crash.h"

#include "collect/listing.h"
#include "collect/outputnames.h"
#include "collect/zip.h"
#include "platform/log/qclog.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>
#include <functional>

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
    return "";
}

CrashCollectRun collectCrash(const QString& tempDir, const QString& systemDir, const QString& outputFolder)
{
    CrashCollectRun run;
    const QString source = makerFolder(tempDir);
    const QStringList names = listFiles(source);
    run.filesFound = static_cast<int>(names.size());
    CRASH_LOG("%u files found", static_cast<unsigned>(names.size()));
    if (names.isEmpty())
        return run;

    QStringList reports;
    for (const QString& name : names) {
        const QString path = source + name;
        if (isHistoryFile(name))
            run.crashList.append(path);
        else if (isCrashReport(name))
            reports.append(path);
    }
    if (reports.isEmpty()) {
        CRASH_LOG("No crash zip files");
    } else {
        // QString's ordering compares UTF-16 code units, the order the names are meant in.
        std::sort(reports.begin(), reports.end(), std::greater<QString>());
        run.crashList.append(reports.mid(0, kCrashReportLimit));
        if (!systemDir.isEmpty()) {
            const QString library = withSlash(systemDir) + kSystemLibrary;
            if (QFileInfo(library).isFile())
                run.crashList.append(library);
        }
    }

    run.archivePath = archivePathIn(outputFolder.isEmpty() ? collect::outputFolder(tempDir) : outputFolder,
                                    QString::fromLatin1(kCrashArchivePrefix));
    const bool written = ZipPacker().pack(run.archivePath, run.crashList).archiveCreated;
    if (!written)
        run.archivePath.clear(); // the last archive that does exist stays the one to show
    if (run.crashList.isEmpty())
        run.result = CrashCollectResult::NoCrashFile;
    else
        run.result = written ? CrashCollectResult::CrashCollectOk : CrashCollectResult::ArchiveFailed;
    return run;
}

} // namespace kivo::collect
