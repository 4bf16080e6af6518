#include "platform/client/clientfiles.h"

#include "platform/base/fsutil.h"
#include "platform/base/text.h"
#include "platform/machine/osinfo.h"
#include "platform/os/fileops.h"
#include "platform/os/run.h"
#include "platform/os/trustedenv.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace kivo {

namespace {

// regsvr32 gets this long; a registration that hangs is killed rather than freezing a repair.
constexpr int kRegsvrWaitMs = 60000;

} // namespace

bool copyAccountFiles(const std::string& sourceDataDir, const std::string& targetDataDir)
{
    if (sourceDataDir.empty() || targetDataDir.empty())
        return false;
    const std::string from = fsutil::withSlash(sourceDataDir);
    const std::string to = fsutil::withSlash(targetDataDir);
    std::error_code dirError;
    if (!fs::is_directory(from, dirError))
        return false;
    // An entry the source never had is nothing to copy, not a failure.
    const auto copyPresent = [&](const char* name, bool recursive) {
        std::error_code ec;
        if (fs::symlink_status(from + name, ec).type() == fs::file_type::not_found)
            return true;
        return copyPath(from + name, to + name, recursive, true);
    };
    bool ok = copyPresent("mainframe", false);
    ok = copyPresent("mainframe/account", true) && ok;
    ok = copyPresent("mainframe/account.xml", false) && ok;
    return ok;
}

bool copyGroupSmiles(const std::string& sourceDataDir, const std::string& targetDataDir)
{
    if (sourceDataDir.empty() || targetDataDir.empty())
        return false;
    const std::string from = fsutil::withSlash(sourceDataDir) + "imgroup/";
    const std::string to = fsutil::withSlash(targetDataDir) + "imgroup/";
    std::error_code ec;
    if (!fs::is_directory(fsutil::withSlash(sourceDataDir), ec))
        return false;
    if (fs::symlink_status(from, ec).type() == fs::file_type::not_found)
        return true; // no groups in the source: nothing to copy
    if (!fs::is_directory(from, ec))
        return false;
    bool ok = true;
    const bool listed = fsutil::forEachEntry(from, [&](const fs::directory_entry& entry) {
        std::error_code e2;
        if (entry.is_symlink(e2) || !entry.is_directory(e2))
            return;
        const std::string name = entry.path().filename().string();
        if (!text::isAllDigits(name) ||
            fs::symlink_status(from + name + "/smiles", e2).type() == fs::file_type::not_found)
            return; // a group without smiles has none to copy
        ok = copyPath(from + name + "/smiles", to + name + "/smiles", true, true) && ok;
    });
    return listed && ok;
}

void ensureMakerDataFolders(const std::string& base)
{
    if (base.empty())
        return;
    std::string b = base;
    if (b.back() != '/' && b.back() != '\\')
        b += '/';
    std::error_code ec;
    fs::create_directory(b + "velmor/", ec);
    fs::create_directory(b + "velmor/kivo/", ec);
}

bool disableNotifyDll()
{
    const std::string sysDir = nativeSystemDirectory();
    if (sysDir.empty())
        return false;
    const std::string dll = fsutil::join(sysDir, "wnotify.dll");
    std::error_code ec;
    if (!fs::exists(dll, ec) || fs::is_directory(dll, ec))
        return true;

    std::string regsvr = os::trustedEnv("KIVO_REGSVR32");
    if (regsvr.empty())
        regsvr = "regsvr32";
    // Its exit code says nothing we act on; a program that cannot run at all leaves the DLL
    // registered, so it is not moved away then.
    if (!spawn::runProgram(regsvr, {"/s", "/u", dll}, kRegsvrWaitMs, spawn::OnTimeout::Kill).started)
        return false;

    std::string backup;
    if (!freeBackupName(dll, backup))
        return false;
    fs::rename(dll, backup, ec);
    if (ec)
        return false;
    // Windows also registers the rename for the next start, for a DLL that is in use; a rename
    // here takes effect at once, so there is nothing to register.
    fs::create_directory(dll, ec);
    return true;
}

} // namespace kivo
