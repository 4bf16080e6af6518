#pragma once
// Where a command-line run keeps its work until the package is whole, and how the package reaches
// its final place. A run works in a folder of its own in the output folder, named so that it says
// the work is unfinished ("unfinished-run-<process id>"); a run that was killed leaves that folder,
// and the next run removes it once its process is gone. The finished package and its checksum file
// are then moved out: renamed where they lie on the same file system, else copied to a temporary
// name beside the final one, synced and renamed, so a kill or a full disk never leaves a cut file
// under a package's name.
#include <QString>

#include <functional>
#include <string>

namespace kivo::cli {

// "unfinished-run-<pid>" (no slash).
QString runFolderName(qint64 pid);

// Removes the run folders in outputFolder whose process no longer runs (isAlive decides; the
// machine's process list by default). Returns how many went.
int sweepDeadRuns(const QString& outputFolder, const std::function<bool(unsigned pid)>& isAlive = {});

// Removes the temporaries of killed copies in folder (names "<file>.tmp<pid>_<thread>" whose
// writer is gone, as the durable writers name theirs). Returns how many went.
int sweepStaleCopies(const QString& folder);

// Renames one file; false with errno set (EXDEV across file systems). Tests replace it.
using RenameFn = std::function<bool(const std::string& from, const std::string& to)>;

// Moves `from` to `to`, replacing a file at `to`: a rename, else (another file system) a copy to a
// temporary name in the target folder, synced, renamed into place, and the source removed. On
// failure nothing stands at `to` that was not there before, no temporary stays, the source is kept
// and `why` says what failed.
bool placeFile(const QString& from, const QString& to, QString& why, const RenameFn& rename = {});

} // namespace kivo::cli
