// The demo machine: a complete sandbox machine with an installed client, its data, crash reports,
// a redirecting hosts file, the tool's own files (iplist.txt, the integrity configuration) and the
// folders the simulated maker's servers serve.
#include "packages.h"
#include "roles.h"
#include "util.h"

#include "platform/base/fsutil.h"
#include "platform/client/kivoclient.h"
#include "platform/machine/machine.h"
#include "platform/machine/registry.h"
#include "platform/net/servers.h"
#include "platform/os/environment.h"
#include "zozurired/encryption.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace kivo::sim {

namespace {

const char* const kClientKey = "HKEY_CURRENT_USER\\Software\\velmor\\kivo";

bool writeText(const std::string& path, const std::string& text)
{
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

// Deterministic filler so two builds give the same installation.
std::string filler(const std::string& seed, std::size_t size)
{
    std::string out(size, '\0');
    std::uint32_t h = 2166136261u;
    for (char c : seed)
        h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    for (std::size_t i = 0; i < size; ++i) {
        h ^= h << 13;
        h ^= h >> 17;
        h ^= h << 5;
        out[i] = static_cast<char>(h & 0xFF);
    }
    return out;
}

// A file of the given size that takes no disk space (sparse).
bool writeSparse(const std::string& path, std::uintmax_t size)
{
    if (!writeText(path, "sparse"))
        return false;
    std::error_code ec;
    fs::resize_file(path, size, ec);
    return !ec;
}

// The smallest valid zip archive: an empty central directory.
std::string emptyZip()
{
    std::string z = "PK\x05\x06";
    z.append(18, '\0');
    return z;
}

void layOutInstallation(const std::string& installDir)
{
    const char* libs[] = {"kivocore", "kivonet", "kivoaudio", "kivovideo",
                          "kivoui",   "kivoim",  "kivop2p",   "kivoskin"};
    for (int i = 0; i < 120; ++i) {
        std::string name = std::string(libs[i % 8]) + "_" + std::to_string(i) + ".dll";
        writeText(installDir + "bin/" + name, filler(name, 512 + static_cast<std::size_t>(i) * 37));
    }
    writeText(installDir + "bin/kivocore.dll", filler("kivocore", 4096));
    for (int s = 0; s < 6; ++s) {
        for (int i = 0; i < 25; ++i) {
            std::string name = "skin" + std::to_string(s) + "/img_" + std::to_string(i) + ".png";
            writeText(installDir + "res/" + name, filler(name, 300 + static_cast<std::size_t>(i) * 11));
        }
    }
    const char* plugins[] = {"voice", "chat", "game", "music", "video"};
    for (const char* p : plugins) {
        for (int i = 0; i < 8; ++i) {
            std::string name = std::string(p) + "/" + p + "_" + std::to_string(i) + ".dll";
            writeText(installDir + "plugins/" + name, filler(name, 800));
        }
    }
    for (int i = 0; i < 10; ++i)
        writeText(installDir + "lang/2052/strings_" + std::to_string(i) + ".xml",
                  "<strings id=\"" + std::to_string(i) + "\"/>\n");
    writeText(installDir + "kivoversion.dll", versionDllContent());
    writeText(installDir + "updateverify.xml", "<verify/>\n");
    writeText(installDir + "ReleaseNotes.txt", "Kivo " + std::string(kClientVersion) + "\n");
    const std::string launcherXml =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<LauncherInfo>\n  <VersionInfo No=\"" +
        std::string(kClientVersion) + "\"/>\n</LauncherInfo>\n";
    writeText(installDir + "Launcher.xml", launcherXml);
    // The integrity check reads the description one folder above the checked folder.
    writeText(fs::path(installDir).parent_path().parent_path().string() + "/Launcher.xml", launcherXml);
}

// The integrity configuration of the installation as it stands: relative names with two
// backslashes between folders, MD5 digests, encoded with the maker's codec.
bool writeIntegrityConfig(const std::string& installDir, const std::string& configFile)
{
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    for (auto it = fs::recursive_directory_iterator(installDir); it != fs::recursive_directory_iterator();
         ++it) {
        if (!it->is_regular_file())
            continue;
        std::string rel = fs::relative(it->path(), installDir).generic_string();
        std::string name;
        for (char c : rel)
            name += c == '/' ? std::string("\\\\") : std::string(1, c);
        std::string digest;
        if (!ZoZurired::encryption::GetFileMD5A(it->path().wstring(), digest))
            return false;
        doc[name] = digest;
    }
    ZoZurired::encryption::KXEncrypt codec(0, "zqv", 64);
    codec.addData(doc.dump());
    return writeText(configFile, codec.result());
}

void layOutDataFolder(const std::string& appData)
{
    const std::string data = appData + "velmor/kivo/";
    const std::string log = data + "log/";
    for (const char* name :
         {"protocol_1.txt", "Protocol_2.txt", "ImProtocol_20261201.txt", "p2p_trace.lg",
          "Imstat_20261201.txt", "kivo_20261201.lg", "kivoplatform.Log", "kivoplatform.log",
          "kivoexternal.Log", "kivoplatformsdk.Log", "uauth.log", "notes.txt", ".hidden.lg"})
        writeText(log + name, std::string("2026-12-01 09:00:00 log ") + name + "\n");
    writeText(data + "setup/setup_20261130.log", "setup ok\n");
    writeText(data + "setup/install.txt", "installed " + std::string(kClientVersion) + "\n");
    writeText(data + "update/update_20261201.log", "update checked\n");

    for (const char* uid : {"10001", "20002"}) {
        writeText(data + "mainframe/account/" + uid + "/login.dat", filler(uid, 64));
        writeText(data + "mainframe/account/" + uid + "/avatar.png", filler(std::string(uid) + "a", 256));
    }
    writeText(data + "mainframe/account.xml",
              "<accounts><account id=\"10001\"/><account id=\"20002\"/></accounts>\n");
    writeText(data + "mainframe/layout.dat", "layout\n");
    for (const char* group : {"1001", "2002", "30003"}) {
        for (int i = 0; i < 3; ++i)
            writeText(data + "imgroup/" + group + "/smiles/smile_" + std::to_string(i) + ".gif",
                      filler(std::string(group) + std::to_string(i), 128));
        writeText(data + "imgroup/" + group + "/chat.kivodb", filler(group, 512));
    }
    writeText(data + "imgroup/abc/smiles/odd.gif", "not a group\n");
    writeText(data + "cache/image/avatar_1.png", filler("av1", 256));
    writeText(data + "cache/image/sub/avatar_2.png", filler("av2", 256));
    writeText(data + "business/kivopip/pip.cfg", "pip=1\n");
    writeText(data + "kivocomstore/2052/kivocomcache/2052/template/main.html", "<html></html>\n");

    // Big files: two suspicious ones, one plain, and ones the scan skips or never reaches.
    writeSparse(data + "config/settings.xml", 12u * 1024 * 1024);
    writeSparse(data + "cache/feed.json", 11u * 1024 * 1024);
    writeSparse(data + "media/record.dat", 10u * 1024 * 1024 + 512 * 1024);
    writeSparse(data + "msg.kivodb", 15u * 1024 * 1024);
    writeSparse(log + "big_trace.lg", 20u * 1024 * 1024);
    writeSparse(data + "cache/image/sub/huge.png", 11u * 1024 * 1024);
}

void layOutTemp(const std::string& temp)
{
    const std::string dir = temp + "velmor/";
    writeText(dir + "history.txt", "2026-12-01 09:00 login 10001\n");
    writeText(dir + "login_history.txt", "10001\n20002\n");
    for (int i = 0; i < 11; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "kivo_crash_202612%02d_0930%02d.zip", 1 + i, i);
        writeText(dir + name, emptyZip());
    }
    writeText(dir + "Crash_old.ZIP", emptyZip());
    writeText(dir + "app_crash_1.ZIP", emptyZip());
    writeText(dir + "readme.txt", "not a crash report\n");
}

} // namespace

std::string installClient(const std::string& machineRoot)
{
    if (machineRoot.empty())
        return {};
    ::setenv("KIVO_MACHINE_ROOT", machineRoot.c_str(), 1);
    Machine::reload();
    const Machine m = Machine::instance();
    const std::string base = m.programFilesDir() + "Kivo/";
    const std::string installDir = base + kClientVersion + "/";
    const std::string self = os::executablePath();
    bool ok = linkOrCopy(self, base + "kivolauncher.exe");
    for (const char* name : {"Kivo.exe", "kivobrowser.exe", "kivoexternal.exe"})
        ok = linkOrCopy(self, installDir + name) && ok;
    // What the published installers run.
    for (const PublishedInstaller& p : publishedInstallers()) {
        const std::string path = p.path;
        ok = linkOrCopy(self,
                        fsutil::withSlash(machineRoot) + kInstallersDir + path.substr(path.rfind('/') + 1)) &&
             ok;
    }
    // Windows form, as a real machine holds it; the machine's root is drive C:.
    const std::string windowsForm = "C:\\Program Files\\Kivo\\" + std::string(kClientVersion);
    ok = registry::writeString(kClientKey, "InstallDir", windowsForm) && ok;
    return ok ? installDir : std::string();
}

// The client's component templates: the newest names the component package on the template
// server (host:port) inside a nested JSON text, an older one in a version list. Written again by
// the demo once the server's port is known.
bool writeTemplates(const std::string& machineRoot, const std::string& templateHost)
{
    if (machineRoot.empty() || templateHost.empty())
        return false;
    ::setenv("KIVO_MACHINE_ROOT", machineRoot.c_str(), 1);
    Machine::reload();
    const std::string appData = Machine::instance().appDataDir();
    if (appData.empty())
        return false;
    const std::string dir = appData + client::kDataSubdir + client::kTemplateDir;
    const std::string url =
        "http://" + templateHost + "/component/basicvideo-template/66307/basicvideo-template_66307.7z";
    const std::string older = dir + "ktv/1203/template.json";
    const std::string newer = dir + "basicvideo/66307/template.json";
    bool ok =
        writeText(older, "{\"name\":\"ktv\",\"version_info\":{\"list\":[{\"common_url\":\"http://" +
                             templateHost + "/component/ktv-template/1203/ktv-template_1203.7z\"}]}}\n");
    ok = writeText(newer, "{\"name\":\"basicvideo\",\"json\":\"{\\\"common_url\\\":\\\"" + url +
                              "|66307|basicvideo\\\"}\"}\n") &&
         ok;
    // The newest by a minute, whatever the file system's clock resolution.
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    fs::last_write_time(dir + "main.html", now - std::chrono::minutes(2), ec);
    fs::last_write_time(older, now - std::chrono::minutes(1), ec);
    fs::last_write_time(newer, now, ec);
    return ok;
}

bool writeInstallers(const std::string& serversDir)
{
    bool ok = !serversDir.empty();
    for (const PublishedInstaller& p : publishedInstallers()) {
        const std::string path = p.path;
        ok = writeText(fsutil::withSlash(serversDir) + p.role + "/" + path,
                       standInInstaller(path.substr(path.rfind('/') + 1))) &&
             ok;
    }
    return ok;
}

// The maker's servers (served by sim/makerserver.py): one folder per host role. The address
// lookup page answers the caller's address and provider between centre tags, as such pages do;
// the tool reads its first six lines.
void layOutServers(const std::string& serversDir)
{
    std::error_code ec;
    for (const char* role : {"config", "iplookup", "template", "web", "home", "ie", "flash", "package"})
        fs::create_directories(serversDir + role, ec);
    writeInstallers(serversDir);
    writeText(serversDir + "iplookup/ic.asp",
              "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">\r\n"
              "<title>Your IP address</title></head>\r\n"
              "<body style=\"margin:0px\">\r\n"
              "<center>Your IP address: [127.0.0.1] From: Loopback, Kivo test network</center>\r\n"
              "</body>\r\n"
              "</html>\r\n");
    // What the download check fetches: the component package and the three icon lists.
    writeText(serversDir + "template/component/basicvideo-template/66307/basicvideo-template_66307.7z",
              filler("basicvideo-template 66307", 64 * 1024));
    writeText(serversDir + "template/component/ktv-template/1203/ktv-template_1203.7z",
              filler("ktv 1203", 2048));
    writeText(serversDir + "web/minicard-lights.xml", "<lights version=\"1\"><light id=\"1\"/></lights>\n");
    writeText(serversDir + "web/minicard-lights-v2.xml",
              "<lights version=\"2\"><light id=\"1\"/></lights>\n");
    writeText(serversDir + "web/tail-lights.xml", "<tails><tail id=\"7\"/></tails>\n");
}

int buildMachine(const Args& args)
{
    if (args.empty() || args[0].empty()) {
        std::fprintf(stderr, "build-machine: a folder is needed\n");
        return 2;
    }
    std::error_code ec;
    fs::create_directories(args[0], ec);
    const std::string root = fsutil::withSlash(fs::absolute(args[0]).lexically_normal().string());
    const std::string installDir = installClient(root);
    if (installDir.empty()) {
        std::fprintf(stderr, "build-machine: cannot install the client under %s\n", root.c_str());
        return 1;
    }
    const Machine m = Machine::instance();
    const std::string toolDir = root + "Program Files/KivoDiagnose/bin/";

    // A Windows 7 SP1 64-bit machine.
    const std::string cv = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
    registry::writeString(cv, "CurrentVersion", "6.1");
    registry::writeString(cv, "CurrentBuildNumber", "7601");
    registry::writeString(cv, "CSDVersion", "Service Pack 1");
    registry::writeString(cv, "InstallationType", "Client");
    registry::writeString(cv, "ProductName", "Windows 7 Ultimate");
    registry::writeString(
        "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment",
        "PROCESSOR_ARCHITECTURE", "AMD64");
    fs::create_directories(m.systemDir() + "drivers/etc", ec);
    fs::create_directories(root + "Windows/SysWOW64", ec);
    fs::create_directories(m.windowStationDir(), ec);

    const std::string ie = m.programFilesDir() + "Internet Explorer/iexplore.exe";
    writeText(ie, "#!/bin/sh\nexit 0\n");
    fs::permissions(ie, fs::perms::owner_exec | fs::perms::group_exec, fs::perm_options::add, ec);
    registry::writeString("HKEY_CLASSES_ROOT\\http\\shell\\open\\command", "",
                          "\"" + ie + "\" -nohome \"%1\"");

    writeText(m.hostsFile(), "# hosts of the demo machine\n127.0.0.1 localhost\n::1 localhost\n"
                             "# 127.0.0.1 update.velmor.example\n127.0.0.1 login.kivo.example\n");

    layOutInstallation(installDir);
    // The integrity configuration matches the installation; then one file is changed, one removed
    // and one added, so the check has something to report.
    if (!writeIntegrityConfig(installDir, toolDir + "localconfig/" + kClientVersion + ".local")) {
        std::fprintf(stderr, "build-machine: cannot write the integrity configuration\n");
        return 1;
    }
    const bool withPackages = std::find(args.begin() + 1, args.end(), "--with-packages") != args.end();
    // The configuration generator's input: the installer package of this installation as shipped,
    // and the same configuration on the maker's configuration server.
    if (withPackages &&
        !buildInstallerPackage(installDir,
                               fs::path(installDir).parent_path().parent_path().string() + "/Launcher.xml",
                               kClientVersion, root + "packages/Kivo-" + kClientVersion + ".exe")) {
        std::fprintf(stderr, "build-machine: cannot build the installer package\n");
        return 1;
    }
    const std::string published = root + "servers/config/component/configs/kivodiagnose/";
    fs::create_directories(published, ec);
    fs::copy_file(toolDir + "localconfig/" + kClientVersion + ".local", published + kClientVersion + ".local",
                  fs::copy_options::overwrite_existing, ec);
    writeText(installDir + "bin/kivocore.dll", filler("patched kivocore", 4096));
    fs::remove(installDir + "plugins/game/game_3.dll", ec);
    writeText(installDir + "bin/unknown_addon.dll", filler("addon", 700));

    layOutDataFolder(m.appDataDir());
    layOutTemp(m.tempDir());
    // The download hosts are the simulated server's three addresses; every other business has
    // loopback hosts of its own (the first line of a host names its business).
    writeText(toolDir + "iplist.txt", "组件下载 127.0.0.1\n组件下载 127.0.0.2\n组件下载 127.0.0.3\n"
                                      "Voice localhost\nVoice 127.0.0.4\nLogin 127.0.0.5\nWeb 127.0.0.6\n"
                                      "Web 127.0.0.7\n");
    layOutServers(root + "servers/");
    // The same package on the maker's package server, for the installation repair.
    if (withPackages)
        fs::copy_file(root + "packages/Kivo-" + kClientVersion + ".exe",
                      root + "servers/package/Kivo-" + kClientVersion + ".exe",
                      fs::copy_options::overwrite_existing, ec);
    // The template server as the second download host, on the port a running server has.
    const std::string templateServer = serverHost(Server::Template);
    const std::size_t colon = templateServer.rfind(':');
    writeTemplates(root,
                   "127.0.0.2" + (colon == std::string::npos ? std::string() : templateServer.substr(colon)));
    std::printf("%s\n", root.c_str());
    return 0;
}

} // namespace kivo::sim
