// kivolauncher.exe: starts the client, or with -forcevelmorspeak fetches a "new version".
#include "roles.h"
#include "util.h"

#include "platform/base/fsutil.h"
#include "platform/machine/registry.h"
#include "platform/machine/winpath.h"
#include "platform/os/environment.h"
#include "platform/os/process.h"

#include <algorithm>

namespace kivo::sim {

namespace {

std::string installDir()
{
    // A Windows path, as a real machine holds it.
    auto dir = registry::readString("HKEY_CURRENT_USER\\Software\\velmor\\kivo", "InstallDir");
    const std::string host = dir && !dir->empty() ? winpath::toHostPath(*dir) : std::string();
    return host.empty() ? std::string() : fsutil::withSlash(host);
}

int updateWorker(int starter)
{
    SimLog log("update_launcher.log");
    const std::string dir = installDir();
    if (dir.empty() || !fsutil::isDir(dir)) {
        log.line("no installation folder");
        return 1;
    }
    // The release the launcher fetches is the installed one: the same file as the installation's,
    // so the integrity configuration still matches it afterwards.
    const std::string dll = versionDllContent();
    // KIVO_SIM_LAUNCHER_WRITE=none: the launcher finds nothing newer and writes nothing.
    const bool write = os::getEnv("KIVO_SIM_LAUNCHER_WRITE") != "none";
    bool ok = !write || fsutil::writeFileAtomically(dir + "kivoversion.dll", dll);
    log.line(!write ? "no newer version"
             : ok   ? "wrote a fresh kivoversion.dll"
                    : "cannot write kivoversion.dll");
    int stayMs = 3000;
    std::string env = os::getEnv("KIVO_SIM_LAUNCHER_MS");
    if (!env.empty() && env.size() < 7 && env.find_first_not_of("0123456789") == std::string::npos)
        stayMs = std::min(std::stoi(env), 60000);
    outliveStarter(starter, stayMs);
    return ok ? 0 : 1;
}

} // namespace

int runLauncher(const Args& args)
{
    const std::string self = os::executablePath();
    if (std::find(args.begin(), args.end(), "--update-worker") != args.end())
        return updateWorker(starterOf(args));
    if (std::find(args.begin(), args.end(), "-forcevelmorspeak") != args.end()) {
        // The started launcher hands the update to a second launcher process and returns at once;
        // callers wait for the first and then for a process of the same name.
        auto worker = proc::startProcess(
            self, {self, "--update-worker", "--starter", std::to_string(os::currentProcessId())});
        return worker ? 0 : 1;
    }
    const std::string dir = installDir();
    if (dir.empty())
        return 1;
    auto client = proc::startProcess(dir + "Kivo.exe", {dir + "Kivo.exe"}, dir);
    return client ? 0 : 1;
}

} // namespace kivo::sim
