#pragma once
// Which machine this process works on, as far as processes and windows go. A sandbox machine is a
// folder named by KIVO_MACHINE_ROOT; its processes carry the same value in their environment and
// its windows live below it, so machines side by side never see each other. The machine's places
// (Machine) are built on the same root.
#include <string>

namespace kivo::os {

// KIVO_MACHINE_ROOT with a "/" at the end, read on first use; empty on the host.
std::string sandboxRoot();
// Reads the environment again (tests switch sandboxes between cases).
void reloadSandboxRoot();

// The folder the window station keeps its windows in, ending in "/"; empty when it cannot be used
// (the backend's: on Linux "run/windows/" below a sandbox root, on the host "windows/" in the
// tool's private folder, hostPrivateDir).
std::string windowStationDir();

} // namespace kivo::os
