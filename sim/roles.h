#pragma once
// The roles of the simulated client program, chosen by the name it runs under.
#include "platform/client/kivoclient.h"

#include <string>
#include <vector>

namespace kivo::sim {

constexpr const char* kMainWindowClass = client::kMainWindowClass;
constexpr const char* kUserInfoMessage = client::kUserInfoMessage;
constexpr unsigned kCloseMessage = 0x8259;
constexpr const char* kClientVersion = "2.3.1.4567";
// The release's kivoversion.dll, as installed and as the launcher fetches it again.
inline std::string versionDllContent()
{
    return std::string("MZ kivoversion ") + kClientVersion + "\n";
}

using Args = std::vector<std::string>; // without the program name

int runClient(const Args& args);                         // Kivo.exe
int runChild(const std::string& role, const Args& args); // kivobrowser.exe, kivoexternal.exe
int runLauncher(const Args& args);                       // kivolauncher.exe
int buildMachine(const Args& args);                      // kivo_sim build-machine <folder>
// The client's template files, the newest naming the component package on templateHost
// (host[:port]); kivo_sim write-templates <folder> <host:port>.
bool writeTemplates(const std::string& machineRoot, const std::string& templateHost);
// The IE installers ("IE*.exe", the XP ones as the setup wizard) and the Flash installer.
bool isInstallerName(const std::string& name);
int runInstaller(const std::string& name, const Args& args);
// The folder below the machine's root where this program stands under each installer's name.
constexpr const char* kInstallersDir = "Kivo installers/";
// The installers the simulated maker's servers publish: role ("ie" or "flash") and path below it.
struct PublishedInstaller
{
    const char* role;
    const char* path;
};
const std::vector<PublishedInstaller>& publishedInstallers();
// The published installer of a file name: a small script, the same bytes on every build, that runs
// this program under that name from the machine it is started on (so its digest can be known).
std::string standInInstaller(const std::string& fileName);
// Writes every published installer into the servers folder (one subfolder per role);
// kivo_sim write-installers <servers folder>.
bool writeInstallers(const std::string& serversDir);
// Links (or copies) this program into the machine as the client's executables and sets InstallDir.
// Returns the installation folder, empty on failure.
std::string installClient(const std::string& machineRoot);

// The user-information reply: key:value lines, each ending in "\n", the final record last.
std::string userInfoText(unsigned userId, int pid);
// UTF-8 to UTF-16LE bytes (the reply's encoding on the wire).
std::string toUtf16Le(const std::string& utf8);

} // namespace kivo::sim
