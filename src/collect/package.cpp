#include "collect/package.h"

#include "collect/listing.h"
#include "collect/zip.h"
#include "platform/os/fileops.h"
#include "platform/os/privatefiles.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>

namespace kivo::collect {

namespace {

constexpr int kMaxScreenshotSuffix = 1000;

const QString kStampFormat = QStringLiteral("yyyyMMddhhmmss");

void removeFile(const QString& path)
{
    if (!path.isEmpty())
        deleteFolder(QFile::encodeName(path).toStdString()); // failures ignored
}

// The package's archives are new files: a name already taken fails the archive, and only a file
// this run made is ever removed again.
ZipResult zipInto(const QString& archive, const QStringList& files)
{
    ZipPacker packer;
    packer.setKeepExisting(true);
    const ZipResult result = packer.pack(archive, files);
    // A cut archive (a full disk) is nothing anyone can open: it goes, what it was to hold stays.
    if (!result.archiveCreated && result.fileMade)
        removeFile(archive);
    return result;
}

bool nameTaken(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink(); // a dangling link is a taken name too
}

} // namespace

QString screenshotPath(const QString& outputFolder, const QDateTime& localTime, const QStringList& taken)
{
    const QString base = outputFolder + localTime.toString(kStampFormat);
    QString path = base + QStringLiteral(".bmp");
    for (int n = 2; n <= kMaxScreenshotSuffix && (taken.contains(path) || nameTaken(path)); ++n)
        path = base + QLatin1Char('_') + QString::number(n) + QStringLiteral(".bmp");
    return path;
}

bool saveScreenshot(const QByteArray& picture, const QString& outputFolder, const QDateTime& localTime,
                    const QStringList& taken, QString& path)
{
    QStringList tried = taken;
    path = screenshotPath(outputFolder, localTime, tried);
    if (outputFolder.isEmpty() || picture.isEmpty())
        return false;
    // A name taken between the choice and the creation moves on to the next free one.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (os::writeNewFile(QFile::encodeName(path).toStdString(), picture.toStdString()))
            return true;
        if (errno != EEXIST)
            return false;
        tried << path;
        path = screenshotPath(outputFolder, localTime, tried);
    }
    return false;
}

PackageRun packageAll(const PackageInputs& in)
{
    PackageRun run;
    const QString stamp = in.localTime.toString(kStampFormat);
    const QString reportPath = in.outputFolder + stamp + QStringLiteral(".log");
    // A new file of ours: a name already taken (an older report, or a link or FIFO someone put
    // there) is neither written through nor waited on, and the package fails.
    if (in.outputFolder.isEmpty() || !os::writeNewFile(QFile::encodeName(reportPath).toStdString(),
                                                       in.reportText.toLocal8Bit().toStdString()))
        return run; // nothing packed, nothing deleted

    QStringList package;
    QStringList dumpList;
    if (!in.lastCrashArchive.isEmpty())
        package << in.lastCrashArchive;
    if (!in.lastLogArchive.isEmpty())
        package << in.lastLogArchive;
    else if (in.clientLogs)
        dumpList << in.dataDir + QStringLiteral("log/Kivo.lg");
    dumpList << in.dumps;
    // The dumps' system description goes with them, and no stale copy stays for a later package.
    const bool withConfig =
        !in.dumps.isEmpty() && !in.dumpConfig.isEmpty() && QFileInfo(in.dumpConfig).isFile();
    if (withConfig)
        dumpList << in.dumpConfig;

    bool screenshotsSafe = true;
    if (in.packScreenshots && !in.screenshots.isEmpty()) {
        const QString archive = in.outputFolder + kScreenshotArchivePrefix + stamp + QStringLiteral(".zip");
        screenshotsSafe = zipInto(archive, in.screenshots).archiveCreated;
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
        dumpsSafe = zipInto(archive, dumpList).archiveCreated;
        if (dumpsSafe)
            package << archive;
    }
    if (!in.diagnosticLog.isEmpty() && QFileInfo(in.diagnosticLog).isFile())
        package << in.diagnosticLog;
    if (dumpsSafe) {
        if (withConfig)
            removeFile(in.dumpConfig);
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
    const ZipResult packed = zipInto(packagePath, package);
    if (!packed.archiveCreated || !appendManifest(packagePath, manifest)) {
        if (packed.archiveCreated)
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
