// The Linux side of the trash: the freedesktop trash folder (files/ and info/ with a .trashinfo
// record per entry).
#include "platform/os/fileops.h"

#include "platform/os/localtime.h"

#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;

namespace kivo {

namespace {

// Names tried for one entry in the trash.
constexpr int kTrashNameAttempts = 1000;

// Drops trailing slashes but keeps a lone "/", so "/a/b//" becomes "/a/b" and filename() later
// yields "b" instead of an empty name.
std::string stripTrailingSlashes(std::string p)
{
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p;
}

// Uses symlink_status so a dangling link still counts as present; any error counts as absent.
bool existsNoFollow(const fs::path& p)
{
    std::error_code ec;
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// Keeps letters, digits and "/-_.~" and writes every other byte as %XX in upper-case hex: a space
// (0x20) becomes "%20", and each byte of a multibyte character is encoded on its own.
std::string percentEncodePath(const std::string& path)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
            c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

bool trashEntry(const fs::path& path, const std::string& trash)
{
    std::error_code ec;
    const fs::path files = fs::path(trash) / "files";
    const fs::path info = fs::path(trash) / "info";
    fs::create_directories(files, ec);
    fs::create_directories(info, ec);
    if (!fs::is_directory(files, ec) || !fs::is_directory(info, ec))
        return false;
    // The record holds the absolute path, so a relative argument is resolved against the current
    // directory here.
    const fs::path absolute = fs::absolute(path, ec);
    if (ec)
        return false;
    const std::string base = path.filename().string();
    const os::LocalTime t = os::localTimeNow();
    char date[32];
    std::snprintf(date, sizeof date, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    const std::string record =
        "[Trash Info]\nPath=" + percentEncodePath(absolute.string()) + "\nDeletionDate=" + date + "\n";

    // Names run "a.txt", "a.txt.2", up to "a.txt.1000"; one name serves both the info record and
    // the files/ entry.
    for (int i = 1; i <= kTrashNameAttempts; ++i) {
        const std::string name = i == 1 ? base : base + "." + std::to_string(i);
        const fs::path infoFile = info / (name + ".trashinfo");
        // The info file is made first and exclusively: it reserves the name.
        FILE* f = std::fopen(infoFile.c_str(), "wx");
        if (!f)
            continue;
        const bool written = std::fwrite(record.data(), 1, record.size(), f) == record.size();
        const bool closed = std::fclose(f) == 0;
        const fs::path dest = files / name;
        // If files/ already has an entry under this name, the reserved record is freed and the
        // next name is tried; a failed write or close gives up at once.
        if (!written || !closed || existsNoFollow(dest)) {
            fs::remove(infoFile, ec);
            if (!written || !closed)
                return false;
            continue;
        }
        fs::rename(path, dest, ec);
        if (ec == std::errc::cross_device_link) {
            // Another file system: copy, and delete the original only once the copy is whole.
            std::error_code e2;
            // copy_symlinks copies links as links rather than their targets; a failed copy removes
            // whatever part of dest was made and keeps the copy's error.
            fs::copy(path, dest, fs::copy_options::recursive | fs::copy_options::copy_symlinks, e2);
            if (!e2) {
                fs::remove_all(path, e2);
                ec = e2;
            } else {
                fs::remove_all(dest, ec);
                ec = e2;
            }
        }
        // Any failure here releases the reserved info record before reporting false.
        if (ec) {
            fs::remove(infoFile, ec);
            return false;
        }
        return true;
    }
    // Every name was taken or could not be reserved.
    return false;
}

} // namespace

bool moveToTrash(const std::string& path, const std::string& trashDir)
{
    const std::string p = stripTrailingSlashes(path);
    // Refuses an empty path or trash folder, and a path that is not there; a dangling link counts
    // as there.
    if (p.empty() || trashDir.empty() || !existsNoFollow(p))
        return false;
    return trashEntry(p, trashDir);
}

} // namespace kivo
