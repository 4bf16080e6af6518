/*
 * Copies, deletes and opens paths through std::filesystem, using error codes rather than
 * exceptions. For a single file, copyPath works out the destination name. For a folder, it creates
 * the target and, when recursive, walks it with copyTree, which calls copyPath again for each
 * subfolder, so the two recurse together. Links to folders are copied as links; devices, pipes and
 * sockets are skipped; and a target inside the source folder is refused before any walk.
 * freeBackupName, deleteFolder and existsNoFollow look at entries without following links.
 */
#include "platform/os/fileops.h"

#include "platform/base/fsutil.h"
#include "platform/os/foldertree.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace kivo {

namespace {

std::string stripTrailingSlashes(std::string p)
{
    // A lone "/" is kept; "a/b//" becomes "a/b".
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p;
}

bool existsNoFollow(const fs::path& p)
{
    std::error_code ec;
    // symlink_status counts a dangling link as present; an error counts as absent.
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// The special files FindFirstFileW reports with the device attribute have no Windows twin
// here beyond devices, pipes and sockets: skipped by the walk.
bool isSpecialFile(fs::file_type t)
{
    return t == fs::file_type::block || t == fs::file_type::character || t == fs::file_type::fifo ||
           t == fs::file_type::socket;
}

bool copyOneFile(const fs::path& from, const fs::path& to, bool overwrite)
{
    std::error_code ec;
    const auto opts = overwrite ? fs::copy_options::overwrite_existing : fs::copy_options::none;
    // is_directory follows links, so a link to a folder is refused too.
    if (fs::is_directory(to, ec))
        return false; // CopyFileW cannot write a file over a folder
    return fs::copy_file(from, to, opts, ec) && !ec;
}

// Compares whole path elements after weakly_canonical. "/a/b/c" and "/a/b" are both inside "/a/b",
// but "/a/bc" is not.
bool isInside(const fs::path& inner, const fs::path& outer)
{
    std::error_code ec;
    const fs::path a = fs::weakly_canonical(inner, ec);
    if (ec)
        return false;
    const fs::path b = fs::weakly_canonical(outer, ec);
    if (ec)
        return false;
    auto ia = a.begin();
    for (auto ib = b.begin(); ib != b.end(); ++ib, ++ia) {
        if (ib->empty())
            continue; // the empty element after a trailing "/"
        if (ia == a.end() || *ia != *ib)
            return false;
    }
    return true;
}

bool copyTree(const fs::path& source, const fs::path& target, bool overwrite)
{
    bool ok = true;
    // A folder that cannot be listed fails the copy, even when no entry failed.
    const bool listed = fsutil::forEachEntry(source, [&](const fs::directory_entry& entry) {
        const fs::path name = entry.path().filename();
        if (name.empty() || name == "." || name == "..")
            return;
        std::error_code ec;
        const fs::file_status link = entry.symlink_status(ec);
        if (ec) {
            ok = false;
            return;
        }
        const fs::file_status st = entry.status(ec);
        if (isSpecialFile(st.type()))
            return;
        const fs::path to = target / name;
        // A link to a folder is copied as a link and not followed, so the walk never enters it. An
        // existing entry at the target fails the copy without overwrite, or when it is a real
        // folder; otherwise it is removed first.
        if (fs::is_symlink(link) && fs::is_directory(st)) {
            std::error_code e2;
            if (existsNoFollow(to)) {
                if (!overwrite || fs::is_directory(fs::symlink_status(to, e2)))
                    ok = false;
                else
                    fs::remove(to, e2);
            }
            // Checked again so that the link is made only when nothing is left at the target.
            if (!existsNoFollow(to)) {
                fs::copy_symlink(entry.path(), to, e2);
                ok = ok && !e2;
            }
        } else if (fs::is_directory(st)) {
            // The call comes before "&& ok", so one failed entry does not stop the remaining
            // entries from being copied.
            ok = copyPath(entry.path().string(), to.string(), true, overwrite) && ok;
        } else {
            ok = copyOneFile(entry.path(), to, overwrite) && ok;
        }
    });
    return listed && ok;
}

} // namespace

bool openWithShell(const std::string& target)
{
    return openTarget(target).ok();
}

bool openWithShell(const std::string& target, const std::vector<std::string>& parameters)
{
    return openTarget(target, parameters).ok();
}

OpenResult openContainingFolder(const std::string& path)
{
    if (path.empty() || !existsNoFollow(path))
        return {};
    std::error_code ec;
    // Example: "/x/y/" becomes "/x/y", whose parent is "/x".
    fs::path folder = fs::absolute(stripTrailingSlashes(path), ec).parent_path();
    if (ec || folder.empty())
        return {};
    return openTarget(folder.string());
}

// Opens only the containing folder; the entry itself is not passed on for selection.
bool openFolderAndSelect(const std::string& path)
{
    return openContainingFolder(path).ok();
}

bool deleteFolder(const std::string& path)
{
    const std::string p = stripTrailingSlashes(path);
    if (p.empty() || !existsNoFollow(p))
        return false;
    // Success also requires that nothing is left at the path afterwards.
    return os::removeTree(p) && !existsNoFollow(p);
}

bool copyPath(const std::string& source, const std::string& target, bool recursive, bool overwrite)
{
    std::error_code ec;
    if (source.empty() || target.empty() || !fs::exists(source, ec))
        return false;
    if (!fs::is_directory(source, ec)) {
        // The name after the last '/', or the whole source when it has no slash or ends in one.
        const std::size_t slash = source.find_last_of('/');
        const std::string name =
            (slash == std::string::npos || slash + 1 == source.size()) ? source : source.substr(slash + 1);
        fs::path dest;
        if (!fs::exists(target, ec)) {
            // A missing target that ends in '/' is a folder to create; any other missing target is
            // the copy's new file name.
            if (target.back() == '/') {
                fs::create_directories(target, ec);
                if (!fs::is_directory(target, ec))
                    return false;
                dest = fs::path(target) / name;
            } else {
                const fs::path parent = fs::path(target).parent_path();
                if (!parent.empty() && !fs::exists(parent, ec))
                    fs::create_directories(parent, ec); // a failure shows in the copy below
                dest = target;
            }
        } else if (fs::is_directory(target, ec)) {
            dest = fs::path(target) / name;
        } else {
            dest = target;
        }
        return copyOneFile(source, dest, overwrite);
    }
    // A folder.
    if (recursive && isInside(target, source))
        return false;
    if (fs::exists(target, ec)) {
        if (!fs::is_directory(target, ec))
            return false;
    } else {
        fs::create_directories(target, ec);
        if (!fs::is_directory(target, ec))
            return false;
    }
    // Without recursion, only the folder itself is ensured and its contents are left alone.
    if (!recursive)
        return true;
    return copyTree(source, target, overwrite);
}

bool freeBackupName(const std::string& path, std::string& name)
{
    name.clear();
    if (path.empty())
        return false;
    // Tries ".bak0" to ".bak9" in order. A free name is taken at once; an existing non-folder is
    // deleted and its name reused. For example, if ".bak0" is a file, it is deleted and returned
    // even when ".bak1" is free. The result is false when every candidate is a folder or cannot be
    // removed.
    for (unsigned i = 0; i < 10; ++i) {
        const std::string candidate = path + ".bak" + std::to_string(i);
        std::error_code ec;
        const fs::file_status st = fs::symlink_status(candidate, ec);
        if (st.type() == fs::file_type::not_found) {
            name = candidate;
            return true;
        }
        // DeleteFileW deletes files only; a folder of that name stays taken.
        if (ec || fs::is_directory(st))
            continue;
        if (fs::remove(candidate, ec) && !ec) {
            name = candidate;
            return true;
        }
    }
    return false;
}

} // namespace kivo
