#pragma once
// Installer packages of the simulated client, for the configuration generator.
#include <string>

namespace kivo::sim {

// Writes `package`: a PE file whose resource "zip"/101 is a 7z archive of Launcher.xml and the
// installation folder below a folder named by the version. False when a tool is missing or fails.
bool buildInstallerPackage(const std::string& installDir, const std::string& launcherXml,
                           const std::string& version, const std::string& package);

} // namespace kivo::sim
