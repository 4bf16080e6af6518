#pragma once
// Files whose loss hurts (the registry, hosts, config.txt): written whole so that a kill or a
// power loss leaves the old state or the new file, never a cut or empty one, and read back with
// the identity of the very file read.
#include <cstddef>
#include <optional>
#include <string>

namespace kivo::os {

// The one routine that puts a whole file in place durably: the data goes to the calling thread's
// temporary file beside `path` (temporaryNameFor), which is synced, then renamed over `path`
// (Replace) or linked to it only when no file is there yet (NewOnly), and the folder is synced. A
// new file is made 0600; a replaced regular file keeps its owner and mode (the write fails when
// they cannot be kept). The folder must exist. The temporaries of writers that are gone are swept
// first. setFlushToDisk (fileops.h) turns the syncs off for tests that only kill. A file that
// comes from another file rather than from memory is put in place by replaceFileWith
// (replacefile.h), which streams it through the same temporary name.
enum class PlaceMode { Replace, NewOnly };
enum class PlaceResult { Written, AlreadyThere, Failed };
PlaceResult writeFileDurably(const std::string& path, const std::string& data, PlaceMode mode);

// The calling thread's temporary file for `path`: path + ".tmp<process id>_<thread id>".
std::string temporaryNameFor(const std::string& path);
// Deletes the temporary files of `path` (as temporaryNameFor names them) whose writer is gone: its
// process has ended, or the file has not changed for an hour (a writer takes moments; the process
// id may since have been given to another process). Returns how many went.
std::size_t sweepStaleTemporaries(const std::string& path);

// Identifies one state of a file: a replaced file is another file, a rewritten one has new times.
struct FileStamp
{
    unsigned long long device = 0, inode = 0, size = 0;
    long long modifiedNs = 0, changedNs = 0;
    bool operator==(const FileStamp&) const = default;
};
enum class ReadResult { Read, Missing, Failed };
// Reads a whole regular file of at most maxBytes, with the stamp of the very file read. Missing:
// nothing is at `path`; Failed: something is, but it is no regular file, is larger or unreadable.
ReadResult readFileStamped(const std::string& path, std::size_t maxBytes, std::string& out, FileStamp& stamp);
// The stamp of what is at `path` now, without reading it; nothing when there is no file.
std::optional<FileStamp> fileStamp(const std::string& path);

} // namespace kivo::os
