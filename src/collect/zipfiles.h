#pragma once
// Opening zip archives through minizip without ever following a link: the archive's own file is
// created exclusively (0600) or opened only when it is a regular file, and never waited on.
#include <QString>

#include <minizip/unzip.h>
#include <minizip/zip.h>

namespace kivo::collect {

enum class ZipCreate {
    Replace,  // what stands at the name (a file, link or FIFO) is removed, never written through
    MustBeNew // a name that is taken fails
};

// A new archive for writing; null (errno set, EEXIST for a taken name) when it cannot be made.
zipFile createZip(const QString& path, ZipCreate how);
// An existing archive to add entries to; null when it is not a regular file.
zipFile appendToZip(const QString& path);
// An existing archive to read; null when it is not a regular file.
unzFile openZipForReading(const QString& path);

} // namespace kivo::collect
