#include "collect/listing.h"

#include "platform/log/qclog.h"

#include <QDirIterator>
#include <QFile>

namespace kivo::collect {

QStringList listFiles(const QString& folder, int maxFiles)
{
    QStringList names;
    if (folder.isEmpty())
        return names;
    QDirIterator it(folder, QDir::Files | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        if (names.size() >= maxFiles) {
            QC_LOG("listing cut at %d files: %s", maxFiles, QFile::encodeName(folder).constData());
            break;
        }
        it.next();
        // A link is not followed: what it leads to may be a file its owner never meant to hand out.
        if (it.fileInfo().isSymLink()) {
            QC_LOG("link skipped: %s", QFile::encodeName(it.filePath()).constData());
            continue;
        }
        names.append(it.fileName());
    }
    return names;
}

} // namespace kivo::collect
