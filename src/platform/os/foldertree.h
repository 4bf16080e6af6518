#pragma once
// A folder and everything below it, reached one name at a time without following symbolic
// links: a link inside the folder (to a folder elsewhere, or to a file) never leads a write out of
// it. Used where names come from outside, such as the entries of a package being unpacked.
// Relative names use "/" and may not contain empty, "." or ".." parts.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace kivo::os {

// A file below a FolderTree, open for writing.
class TreeFile
{
public:
    ~TreeFile();
    TreeFile(const TreeFile&) = delete;
    TreeFile& operator=(const TreeFile&) = delete;

    bool write(const void* data, std::size_t size);
    // False when the data could not all be stored.
    bool close();

    struct Impl; // the backend's: the open file

private:
    friend class FolderTree;
    explicit TreeFile(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

class FolderTree
{
public:
    // Opens the folder `root` (made with its missing levels when `create` is set). The root itself
    // is the caller's and may be reached through links. Null when it cannot be opened.
    static std::unique_ptr<FolderTree> open(const std::string& root, bool create);
    ~FolderTree();
    FolderTree(const FolderTree&) = delete;
    FolderTree& operator=(const FolderTree&) = delete;

    // Makes the folder `rel` and its missing levels; each level it made is appended to `made`
    // (the upper first). False when a level is a link, a file, or could not be made.
    bool makeDirs(const std::string& rel, std::vector<std::string>* made = nullptr);
    // Opens the file `rel` (its folder must exist) for writing: a new file is created exclusively
    // with mode 0600; the effective user's own plain file is emptied. Null when it cannot be
    // opened, and when a link, a folder, anything but a plain file, a file with other names (hard
    // links) or another user's file stands in its place.
    std::unique_ptr<TreeFile> createFile(const std::string& rel);
    // Renames `rel` (file, folder or link, never followed) to `rel` + suffix in the same folder,
    // deleting a file of that name first.
    bool moveAside(const std::string& rel, const std::string& suffix);
    // Deletes the file (or link) `rel`.
    bool removeFile(const std::string& rel);
    // Deletes the folder `rel` when it is empty.
    bool removeEmptyDir(const std::string& rel);

    struct Impl; // the backend's: the open root folder

private:
    explicit FolderTree(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// Deletes `path` and everything below it without following a link anywhere: a link is removed
// itself, and folders are entered by descriptor one level at a time, so a folder swapped for a
// link meanwhile leads nowhere outside. Works at any depth. False when `path` does not exist or
// something could not be removed (the walk stops there).
bool removeTree(const std::string& path);

// The regular files at any depth below the folder `path`, walked the same way (no link followed);
// -1 when the folder cannot be opened or a level changed under the walk.
long long countFilesBelow(const std::string& path);

} // namespace kivo::os
