#include "collect/outputnames.h"

#include "platform/fsutil.h"

#include <QFile>

namespace kivo::collect {

QString withSlash(const QString& dir)
{
    if (dir.isEmpty() || dir.endsWith(QLatin1Char('/')))
        return dir;
    return dir + QLatin1Char('/');
}

QString makerFolder(const QString& tempDir)
{
    if (tempDir.isEmpty())
        return {};
    return withSlash(tempDir) + QStringLiteral("velmor/");
}

QString outputFolder(const QString& tempDir)
{
    if (tempDir.isEmpty())
        return {};
    return makerFolder(tempDir) + QStringLiteral("kivo/");
}

bool ensureOutputFolders(const QString& tempDir)
{
    if (tempDir.isEmpty())
        return true;
    return fsutil::makeDirs(QFile::encodeName(makerFolder(tempDir)).toStdString()) &&
           fsutil::makeDirs(QFile::encodeName(outputFolder(tempDir)).toStdString());
}

QString archiveName(const QString& prefix, const QDateTime& localTime, TimeFormat format)
{
    const QString pattern = format == TimeFormat::Milliseconds ? QStringLiteral("yyyyMMddhhmmsszzz")
                                                               : QStringLiteral("yyyyMMddhhmmss");
    return prefix + localTime.toString(pattern) + QStringLiteral(".zip");
}

QString archivePath(const QString& tempDir, const QString& prefix, TimeFormat format)
{
    const QString folder = outputFolder(tempDir);
    if (folder.isEmpty())
        return {};
    return folder + archiveName(prefix, QDateTime::currentDateTime(), format);
}

} // namespace kivo::collect
