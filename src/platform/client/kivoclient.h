#pragma once
// The identifiers by which the program finds the monitored Kivo client: its registry key,
// folders, process names and window identifiers. One place, so every check agrees.
#include "platform/formats/extract.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace kivo::client {

// Registry key of the client (current user) and its installation-folder value.
inline constexpr const char* kRegistryKey = "HKEY_CURRENT_USER\\Software\\velmor\\kivo";
inline constexpr const char* kInstallDirValue = "InstallDir";
// The original reads the value into 2046 bytes (1022 wide characters and a NUL); a longer value
// does not fit and is read as missing.
inline constexpr std::size_t kInstallDirMaxChars = 1022;

// Folders below the application-data folder.
inline constexpr const char* kDataSubdir = "velmor/kivo/";
inline constexpr const char* kBackupSubdir = "velmor/kivo_bak/";

// Entries of the data folder named by the checks and repairs.
inline constexpr const char* kMainframeDir = "mainframe/";
inline constexpr const char* kAccountDir = "mainframe/account";
inline constexpr const char* kAccountXml = "mainframe/account.xml";
inline constexpr const char* kImGroupDir = "imgroup/";
inline constexpr const char* kSmilesDir = "smiles";
inline constexpr const char* kLogDir = "log/";
inline constexpr const char* kKivoPipFile = "business/kivopip";
inline constexpr const char* kTemplateDir = "kivocomstore/2052/kivocomcache/2052/template/";

// Processes.
inline constexpr const char* kMainProcess = "Kivo.exe";
inline constexpr const char* kBrowserProcess = "kivobrowser.exe";
inline constexpr const char* kExternalProcess = "kivoexternal.exe";
inline constexpr const char* kLauncherProcess = "kivolauncher.exe";
inline constexpr const char* kLauncherUpdateSwitch = "-forcevelmorspeak";

// A client-list entry: "<pid>-Kivo:<user id>".
inline constexpr const char kEntrySeparator[] = "-Kivo:";

// The main window's class and the registered message that asks it for the user information.
inline constexpr const char* kMainWindowClass =
    "VELMOR SPEAK MAIN FRAME | 4D1BB563-E5FC-4771-AD17-6442A4147044";
inline constexpr const char* kUserInfoMessage = "KIVO_RUN_GET_USER_INFO";
// The key of the reply that carries the user id.
inline constexpr const char* kUserIdKey = "KIVOID";

// The launcher description in the installation folder.
inline constexpr const char* kLauncherXml = "Launcher.xml";

// "InstallDir" as stored; empty when the key or value is missing (the client counts as not
// installed) or too long.
std::string installDir();
// "InstallDir" mapped onto this machine (it is a Windows path, "C:\Program Files\Kivo\..."),
// without a trailing "/"; empty when the client is not installed or the path names nothing here.
std::string installDirPath();
// The launcher description's path; empty when the client is not installed.
std::string launcherXmlPath();
// Application-data folder + "velmor/kivo/"; empty when the application-data folder is unknown.
std::string dataDir();
// Application-data folder + "velmor/kivo_bak/" (the cache manager's backups).
std::string backupDir();
// Whether a process's image name is `name` (one of the names above), compared as Windows compares
// file names: equal when only the case of ASCII letters differs, every other character as it is,
// so no Unicode folding makes the Kelvin sign a "K". Every search for the client's processes by
// name asks here.
bool isProcessNamed(std::string_view exeName, std::string_view name);
// True when a process named "Kivo.exe" (any case) runs; also true when no snapshot can be taken.
bool isClientRunning();
// The decimal number before the first "-Kivo:" (the whole text without one); 0 when not a number.
unsigned parseLeadingId(const std::string& text);

// Where an update package's "TEMP" and "QXR" entries go: the temporary folder, and the data
// folder's "business/kivopip/".
ExtractRoots packageRoots();

} // namespace kivo::client
