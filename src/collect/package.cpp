#include "collect/package.h"

#include "collect/listing.h"
#include "collect/zip.h"
#include "platform/os/fileops.h"

#include <QFile>
#include <QFileInfo>

namespace kivo::collect {

namespace {

constexpr int kMaxScreenshotSuffix = 1000;

const QString kStampFormat = QStringLiteral("yyyyMMddhhmmss");

void removeFile(const QString& path)
{
    if (!path.isEmpty())
        deleteFolder(QFile::encodeName(path).toStdString()); // failures ignored
}

// True when the archive was written; an empty list makes no archive.
bool zipInto(const QString& archive, const QStringList& files)
{
    return ZipPacker().pack(archive, files).archiveCreated;
}

} // namespace

QString screenshotPath(const QString& outputFolder, const QDateTime& localTime, const QStringList& taken)
{
    const QString base = outputFolder + localTime.toString(kStampFormat);
    QString path = base + QStringLiteral(".bmp");
    for (int n = 2; n <= kMaxScreenshotSuffix && (taken.contains(path) || QFileInfo::exists(path)); ++n)
        path = base + QLatin1Char('_') + QString::number(n) + QStringLiteral(".bmp");
    return path;
}

PackageRun packageAll(const PackageInputs& in)
{
    PackageRun run;
    const QString stamp = in.localTime.toString(kStampFormat);
    const QString reportPath = in.outputFolder + stamp + QStringLiteral(".log");
    {
        QFile report(reportPath);
        if (in.outputFolder.isEmpty() || !report.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return run; // nothing packed, nothing deleted
        report.write(in.reportText.toLocal8Bit());
    }

    QStringList package;
    QStringList dumpList;
    if (!in.lastCrashArchive.isEmpty())
        package << in.lastCrashArchive;
    if (!in.lastLogArchive.isEmpty())
        package << in.lastLogArchive;
    else if (in.clientLogs)
        dumpList << in.dataDir + QStringLiteral("log/Kivo.lg");
    dumpList << in.dumps;

    bool screenshotsSafe = true;
    if (in.packScreenshots && !in.screenshots.isEmpty()) {
        const QString archive = in.outputFolder + kScreenshotArchivePrefix + stamp + QStringLiteral(".zip");
        screenshotsSafe = zipInto(archive, in.screenshots);
        if (screenshotsSafe)
            package << archive;
    }
    // Pictures that went into no archive because writing it failed are kept.
    if (screenshotsSafe) {
        for (const QString& shot : in.screenshots)
            removeFile(shot);
    }

    bool dumpsSafe = true;
    if (!dumpList.isEmpty()) {
        const QString archive = in.outputFolder + kDumpArchivePrefix + stamp + QStringLiteral(".zip");
        dumpsSafe = zipInto(archive, dumpList);
        if (dumpsSafe)
            package << archive;
    }
    if (!in.diagnosticLog.isEmpty() && QFileInfo(in.diagnosticLog).isFile())
        package << in.diagnosticLog;
    if (dumpsSafe) {
        for (const QString& name : listFiles(in.outputFolder)) {
            if (name.endsWith(QStringLiteral(".dmp")))
                removeFile(in.outputFolder + name);
        }
    }
    package << reportPath;
    if (!in.windowScreenshot.isEmpty())
        package << in.windowScreenshot;

    const QString packagePath = in.outputFolder + stamp + QStringLiteral(".zip");
    run.entries = package;
    ManifestInfo manifest = in.manifest;
    manifest.localTime = in.localTime;
    if (!zipInto(packagePath, package) || !appendManifest(packagePath, manifest)) {
        removeFile(packagePath); // a package without its manifest is not one; the evidence stays
        return run;
    }
    run.packagePath = packagePath;
    run.sha256 = writeChecksumFile(packagePath);
    for (const QString& file : package) {
        if (file != in.diagnosticLog)
            removeFile(file);
    }
    return run;
}

} // namespace kivo::collect
