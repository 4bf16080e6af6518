#pragma once
// File and folder operations shared by the checks and repairs, and the opener that shows files
// and folders to the user. Paths are host paths with "/". The client's own copies are in
// client/clientfiles.h. The opener and the trash are the backend's (its opener and trash files).
#include <functional>
#include <string>
#include <vector>

namespace kivo {

// How handing a target to the desktop's opener went.
struct OpenResult
{
    enum class Status {
        Opened,    // the opener started and reported no failure within its wait
        NoTarget,  // nothing to open (empty, or a path that does not exist)
        NoProgram, // the opener program is missing or cannot be run
        NoHandler, // the opener found no application for the target
        Failed,    // the opener reported another failure (exitCode)
    };
    Status status = Status::NoTarget;
    std::string program; // the opener that was run (or would have been)
    int exitCode = 0;    // for Failed
    bool ok() const { return status == Status::Opened; }
};

// Hands a file, folder or URL to the desktop's opener: the program named by KIVO_OPENER when
// set, else the desktop's own (on Linux xdg-open), with the target as its only argument (no
// shell). Opened when the opener started and did not report a failure within a few seconds.
OpenResult openTarget(const std::string& target, const std::vector<std::string>& parameters = {});
// openTarget(...).ok().
bool openWithShell(const std::string& target);
// The same with parameters for the target (ShellExecute's parameters): KIVO_OPENER gets the
// target followed by them, each its own argument; the desktop's opener, which opens one document
// and runs no Windows program, gets the last parameter alone (a browser's URL opens in the
// desktop's browser).
bool openWithShell(const std::string& target, const std::vector<std::string>& parameters);

// Opens the folder that holds `path` (Explorer's "/select," becomes opening that folder).
// NoTarget for an empty or non-existent path. The desktop's "show in folder" with the file
// selected is the Qt layer's (core/opener.h), which falls back to this.
OpenResult openContainingFolder(const std::string& path);
// openContainingFolder(path).ok().
bool openFolderAndSelect(const std::string& path);

// Deletes a folder (or file) with everything in it. A trailing "/" is ignored. False when the
// path does not exist or the delete failed.
bool deleteFolder(const std::string& path);

// Moves a folder (or file) into a trash folder (the machine's is Machine::trashDir()) with the
// record the desktop's trash keeps of it, under a free name (on Linux the freedesktop trash:
// files/, info/ and a .trashinfo record). A trailing "/" is ignored.
// False when the path does not exist, there is no trash folder or the move failed.
bool moveToTrash(const std::string& path, const std::string& trashDir);

// Copies a file or folder:
//  - a file to a missing target ending in "/" creates that folder and copies the file into it
//    under its own name; to a missing target without one, creates the parent folder and copies
//    under the target's name; to an existing folder, into it under its own name; to an existing
//    file, over it only when overwrite is set.
//  - a folder to a folder (created when missing); with recursive, everything below it too, the
//    walk going on past failures. Symbolic links to folders are copied as links, not followed.
//    A target inside the source is refused (the copy would never end).
bool copyPath(const std::string& source, const std::string& target, bool recursive, bool overwrite);

// Whether os::writeFileDurably (os.h) and the two functions below flush to the disk (on by
// default). A kill never loses what the kernel already holds, so tests that only look at what a
// killed process leaves behind turn the (slow) flushes off.
void setFlushToDisk(bool enabled);

// Flushes a folder's entries (names added, removed or renamed in it) to the disk.
bool syncFolder(const std::string& path);
// Flushes a file's content to the disk, so a rename that puts it in place never names an empty one.
bool syncFile(const std::string& path);
// Flushes every file and folder at and below `path`, links not followed: a tree made by copying,
// before renames put it in place.
bool syncTree(const std::string& path);

// Called with each file and folder a flush is asked for (also while flushes are off), in the order
// asked, so tests can see that files are flushed before their rename and folders after it.
enum class SyncKind { File, Folder };
void setSyncObserver(std::function<void(SyncKind kind, const std::string& path)> observer);

// The first of path + ".bak0" ... ".bak9" that does not exist, or is a file that could be deleted
// (it is deleted). False for an empty path or when all ten are taken.
bool freeBackupName(const std::string& path, std::string& name);

} // namespace kivo
