#pragma once
// Crash collection: the client's newest crash reports and history files, and one suspicious
// system library, packed into an archive in the output folder.
#include <QString>
#include <QStringList>

namespace kivo::collect {

inline constexpr int kCrashReportLimit = 10;

// A crash report: a name ending in ".zip" (any case) that contains "crash" (exact case).
bool isCrashReport(const QString& name);
bool isHistoryFile(const QString& name);

// ArchiveFailed: reports were found but the archive could not be written.
enum class CrashCollectResult { NoCrashFile, CrashCollectOk, ArchiveFailed };
// The English source text of a result, translated in the generic QObject context.
const char* resultText(CrashCollectResult result);

struct CrashCollectRun
{
    int filesFound = 0;
    QStringList crashList; // what was packed, in packing order
    QString archivePath;   // empty when no archive was made
    CrashCollectResult result = CrashCollectResult::NoCrashFile;
};

// What collectCrash packs, in packing order; filesFound (when given) receives how many files the
// source folder lists.
QStringList crashSources(const QString& tempDir, const QString& systemDir, int* filesFound = nullptr);

// Collects from makerFolder(tempDir) into outputFolder(tempDir) + "kivo_crash_<time>.zip":
// the history files in listing order, then the ten reports with the greatest full paths
// (descending), then systemDir + "iezxlhk.dll" when there were reports and that file exists.
// No archive when the source folder lists no files; an empty one when none of them qualified.
// The archive goes to outputFolder, or when it is empty to the output folder of tempDir.
CrashCollectRun collectCrash(const QString& tempDir, const QString& systemDir,
                             const QString& outputFolder = {});

} // namespace kivo::collect
