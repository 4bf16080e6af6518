#pragma once
// Opening zip archives through minizip without ever following a link: the archive's own file is
// created exclusively (0600) or opened only when it is a regular file, and never waited on.
#include <QByteArray>
#include <QString>

#include <cstdint>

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

// Opens the next entry with the header fields other tools read it by: made on Unix (host 3) by a
// writer of zip 4.5, so Info-ZIP takes a name flagged UTF-8 as UTF-8 and the mode (0600) from the
// external attributes; a name that is not plain ASCII is flagged UTF-8. `raw` as minizip's.
int openEntry(zipFile zf, const QByteArray& utf8Name, std::uint32_t dosDate, bool raw = false);
// The one way an archive is finished: closed, then every entry minizip marked as made on FAT
// (which it does to an entry past 4 GiB, whatever it was asked for) is marked made on Unix like the
// rest, so the central directory agrees with itself. False when either step fails.
bool closeZip(zipFile zf, const QString& path);
// The last step alone, on a closed archive; false when it cannot be read or rewritten.
bool markEntriesMadeOnUnix(const QString& path);

} // namespace kivo::collect
