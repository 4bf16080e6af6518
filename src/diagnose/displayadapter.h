#pragma once
// The display-adapter line of the system report. On Windows it comes from WMI's
// Win32_VideoController (a CWmi beside this file would do that); here from the backend's graphics cards:
// the first card's name, with ", RAM: <n> MBytes" where its driver states the memory. Without a
// card, the fallback of the device-setup class: the names of all display devices, run together.
#include <string>

namespace kivo::diag {

// The adapter text of the machine described by a tree of devices (os/display.h) and a PCI id
// database; may be empty.
std::string displayAdapterText(const std::string& devicesRoot, const std::string& pciIdsPath);
// This machine's.
std::string displayAdapterText();

} // namespace kivo::diag
