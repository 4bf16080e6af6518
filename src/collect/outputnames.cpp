/*
 * Builds the paths under the user's temporary folder where the collections write. makerFolder adds
 * "velmor/" to tempDir, outputFolder adds "kivo/" to that, and archive paths add a prefix, a
 * local-time stamp and ".zip". An empty tempDir or folder gives an empty path at every step, so
 * callers need to test only one value.
 */
#include "collect/outputnames.h"

#include "platform/client/clientfiles.h"
#include "platform/os/fileops.h"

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

void ensureOutputFolders(const QString& tempDir)
{
    ensureMakerDataFolders(QFile::encodeName(tempDir).toStdString());
}

opener::Outcome showInFolder(const QString& path, const QString& tempDir)
{
    QString target = path;
    target.replace(QStringLiteral("//"), QStringLiteral("/"));
    // With an empty tempDir, outputFolder is empty too, so the opener is handed an empty path.
    if (target.isEmpty())
        return opener::open(outputFolder(tempDir));
    return opener::showInFolder(target);
}

QString archiveName(const QString& prefix, const QDateTime& localTime, TimeFormat format)
{
    // For 2014-05-21 09:30:05.123 this gives "20140521093005", or "20140521093005123" with
    // milliseconds.
    const QString pattern = format == TimeFormat::Milliseconds ? QStringLiteral("yyyyMMddhhmmsszzz")
                                                               : QStringLiteral("yyyyMMddhhmmss");
    return prefix + localTime.toString(pattern) + QStringLiteral(".zip");
}

QString archivePath(const QString& tempDir, const QString& prefix, TimeFormat format)
{
    return archivePathIn(outputFolder(tempDir), prefix, format);
}

QString archivePathIn(const QString& folder, const QString& prefix, TimeFormat format)
{
    if (folder.isEmpty())
        return {};
    // The stamp is taken from the current time. In Seconds format, two calls within one second
    // give the same name.
    return folder + archiveName(prefix, QDateTime::currentDateTime(), format);
}

} // namespace kivo::collect
