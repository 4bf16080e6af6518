// Installer packages for the demo machine: the installed client's file set as a 7z archive in the
// resource "zip"/101 of a PE file, as the maker ships it, so the configuration generator has
// something to unpack. Built with Debian's 7zz and the MinGW resource compiler and linker.
#include "packages.h"

#include "platform/os/run.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace kivo::sim {

namespace {

bool run(const std::string& program, const std::vector<std::string>& args)
{
    const auto r = spawn::runProgram(program, args, 300000, spawn::OnTimeout::Kill);
    if (!(r.started && r.exited && r.exitCode == 0)) {
        std::fprintf(stderr, "build-packages: %s failed%s\n", program.c_str(), r.started ? "" : " to start");
        return false;
    }
    return true;
}

} // namespace

bool buildInstallerPackage(const std::string& installDir, const std::string& launcherXml,
                           const std::string& version, const std::string& package)
{
    std::error_code ec;
    const fs::path work = fs::path(package).parent_path() / ".package-build";
    fs::remove_all(work, ec);
    // The payload's layout: InstallDir\Launcher.xml and InstallDir\<version>\..., made of links to
    // the installed files so nothing is copied.
    const fs::path stage = work / "InstallDir";
    fs::create_directories(stage, ec);
    fs::copy(installDir, stage / version, fs::copy_options::recursive | fs::copy_options::create_hard_links,
             ec);
    if (!ec)
        fs::create_hard_link(launcherXml, stage / "Launcher.xml", ec);
    if (ec) {
        std::fprintf(stderr, "build-packages: cannot stage %s: %s\n", installDir.c_str(),
                     ec.message().c_str());
        return false;
    }
    const std::string archive = (work / "payload.7z").string();
    const std::string rc = (work / "payload.rc").string();
    const std::string res = (work / "payload.res").string();
    std::ofstream(rc) << "101 ZIP \"" << archive << "\"\n";
    const bool ok = run("7zz", {"a", "-t7z", "-mx=1", "-bso0", "-bsp0", archive, stage.string()}) &&
                    run("i686-w64-mingw32-windres", {"--preprocessor=cpp", rc, "-O", "coff", "-o", res}) &&
                    run("i686-w64-mingw32-ld", {"--dll", "-e", "0", "-o", package, res});
    fs::remove_all(work, ec);
    return ok;
}

} // namespace kivo::sim
