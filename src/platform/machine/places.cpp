/*
 * Decides where the program's own files live. current() collects the program folder and name,
 * writability, raised rights, system ownership, the shipped data folder and the XDG folders into a
 * Layout. Layout's methods then pick either the program folder or the fallbacks according to
 * fallsBack(). The shorthand functions build a fresh Layout on every call. A test override of the
 * program folder is kept under a mutex.
 */
#include "platform/machine/places.h"

#include "platform/base/fsutil.h"
#include "platform/os/environment.h"
#include "platform/os/fileaccess.h"
#include "platform/os/privatefiles.h"
#include "platform/os/userfolders.h"

#include <filesystem>
#include <mutex>

#ifndef KIVO_DATA_FROM_BIN
// Taken relative to the program folder and normalised, so "/usr/bin/" gives
// "/usr/share/kivodiagnose".
#define KIVO_DATA_FROM_BIN "../share/kivodiagnose"
#endif

namespace kivo::places {

namespace {

// Ends in "/", so inFolder yields folder paths ending in "/".
constexpr const char* kFolderName = "kivodiagnose/";

std::mutex g_mutex;
// Empty means the executable's own folder is used.
std::string g_programDirForTests;

std::string inFolder(const std::string& base)
{
    // An unknown base stays unknown instead of becoming the relative "kivodiagnose/".
    return base.empty() ? std::string() : base + kFolderName;
}

} // namespace

bool belongsToSystem(const std::string& programDir, std::optional<unsigned> owner, unsigned actingUser)
{
    // Normalising first makes "/opt/x/../y" compare as "/opt/y/", and the added slash keeps the
    // prefix test on folder boundaries.
    const std::string dir =
        fsutil::withSlash(std::filesystem::path(programDir).lexically_normal().generic_string());
    for (const std::string& folder : os::systemProgramFolders()) {
        if (dir.rfind(folder, 0) == 0)
            return true;
    }
    // Outside the system folders, only a folder whose owner can be read and is the acting user
    // counts as the user's own.
    return !owner || *owner != actingUser;
}

bool belongsToSystem(const std::string& programDir)
{
    std::string dir = programDir;
    // Trailing slashes are stripped before asking for the owner, but "/" itself is kept.
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return belongsToSystem(programDir, os::ownerOf(dir), os::actingUserId());
}

void setProgramDirForTests(const std::string& dir)
{
    std::lock_guard lock(g_mutex);
    // Stored with a trailing slash so it matches the executable-derived form.
    g_programDirForTests = dir.empty() ? std::string() : fsutil::withSlash(dir);
}

Layout current()
{
    Layout l;
    const std::string exe = os::executablePath();
    const std::size_t slash = exe.rfind('/');
    // With no slash in the path, the whole path is the name and programDir stays empty unless a
    // test set one.
    l.programName = slash == std::string::npos ? exe : exe.substr(slash + 1);
    {
        std::lock_guard lock(g_mutex);
        l.programDir = g_programDirForTests;
    }
    if (l.programDir.empty() && slash != std::string::npos)
        l.programDir = exe.substr(0, slash + 1);
    l.programDirWritable = os::canWriteIn(l.programDir);
    l.raisedRights = os::runsElevatedForAnotherUser();
    // Raised rights alone force the fallback, whether or not the folder can be written.
    l.programDirOfSystem = l.raisedRights || belongsToSystem(l.programDir);
    const std::string data =
        l.programDir.empty()
            ? std::string()
            : std::filesystem::path(l.programDir + KIVO_DATA_FROM_BIN).lexically_normal().string();
    // The data folder is kept only when it exists.
    if (fsutil::isDir(data))
        l.dataDir = fsutil::withSlash(data);
    l.stateDir = inFolder(os::userStateFolder());
    l.cacheDir = inFolder(os::userCacheFolder());
    l.configDir = inFolder(os::userConfigFolder());
    return l;
}

std::string Layout::logDir() const
{
    // The log moves to stateDir only when falling back and stateDir is known. Otherwise it stays
    // in the program folder, even an unwritable one.
    return !fallsBack() || stateDir.empty() ? programDir : stateDir;
}

std::string Layout::logPath() const
{
    const std::string dir = logDir();
    if (dir.empty() || programName.empty())
        return {};
    return dir + programName + ".qc.log";
}

std::vector<std::string> Layout::localConfigReadDirs() const
{
    std::vector<std::string> dirs;
    // The program's own localconfig is always first, and it is the only one while nothing falls
    // back.
    if (!programDir.empty())
        dirs.push_back(programDir + "localconfig/");
    if (!fallsBack())
        return dirs;
    // Shipped configurations count before downloaded ones.
    if (!dataDir.empty())
        dirs.push_back(dataDir + "localconfig/");
    if (!cacheDir.empty())
        dirs.push_back(cacheDir + "localconfig/");
    return dirs;
}

std::string Layout::localConfigKeepDir() const
{
    // Downloads go to the cache while falling back, if the cache folder is known; otherwise beside
    // the program.
    if (fallsBack() && !cacheDir.empty())
        return cacheDir + "localconfig/";
    return programDir.empty() ? std::string() : programDir + "localconfig/";
}

std::vector<std::string> Layout::ipListCandidates() const
{
    std::vector<std::string> files;
    if (!programDir.empty())
        files.push_back(programDir + "iplist.txt");
    if (!fallsBack())
        return files;
    // The user's own list before the package's default.
    if (!configDir.empty())
        files.push_back(configDir + "iplist.txt");
    if (!dataDir.empty())
        files.push_back(dataDir + "iplist.txt");
    return files;
}

std::string Layout::fallbackNote() const
{
    if (!fallsBack())
        return {};
    // Checked in order: an unwritable folder is reported before raised rights, and "belongs to the
    // system" is left as the remaining cause.
    const char* why = !programDirWritable ? " cannot be written"
                      : raisedRights      ? " is not written with raised rights"
                                          : " belongs to the system";
    return "the program folder " + programDir + why + ": the diagnostic log is kept in " + logDir() +
           ", downloaded configurations in " + localConfigKeepDir() + ", iplist.txt is read from " +
           programDir + ", else " + (configDir.empty() ? std::string("-") : configDir) +
           (dataDir.empty() ? std::string() : ", else " + dataDir);
}

std::string programDir()
{
    return current().programDir;
}

std::string programDataDir()
{
    return current().dataDir;
}

LocalConfigDirs localConfigDirs()
{
    const Layout l = current();
    return {l.localConfigReadDirs(), l.localConfigKeepDir()};
}

std::string ipListPath()
{
    const std::vector<std::string> files = current().ipListCandidates();
    for (const std::string& f : files) {
        if (fsutil::isFile(f))
            return f;
    }
    // With no existing file, the first candidate is returned: the one beside the program, or
    // configDir's when programDir is empty.
    return files.empty() ? std::string() : files.front();
}

} // namespace kivo::places
