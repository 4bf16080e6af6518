#pragma once
// The display-adapter line of the system report. On Windows it comes from WMI's
// Win32_VideoController (a CWmi beside this file would do that); here from the kernel's DRM cards:
// the first card's name, with ", RAM: <n> MBytes" where its driver states the memory. Without a
// card, the fallback of the device-setup class: the names of all display devices, run together.
#include <string>

namespace kivo::diag {

// The adapter text of the machine described by a /sys tree and a PCI id database; may be empty.
std::string displayAdapterText(const std::string& sysRoot, const std::string& pciIdsPath);
// This machine's.
std::string displayAdapterText();

} // namespace kivo::diag
