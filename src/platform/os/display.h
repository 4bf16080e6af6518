#pragma once
// Display adapters: the stand-in for WMI's Win32_VideoController and the display-adapter setup
// class. Adapters come from the kernel's DRM cards and PCI devices under /sys (posix/), names from
// the PCI id database.
#include <cstdint>
#include <string>
#include <vector>

namespace kivo::display {

struct PciDevice
{
    unsigned vendor = 0;
    unsigned device = 0;
    std::string slot;     // "0000:00:02.0"
    bool hasVram = false; // the driver states its memory
    std::uint64_t vramBytes = 0;
};

// The DRM cards ("card<N>", connectors and render nodes left out) that sit on a PCI device, by
// card number. sysRoot replaces "/sys" (tests lay out a tree of their own).
std::vector<PciDevice> drmCards(const std::string& sysRoot = "/sys");
// Every PCI device of the display class (class code 0x03xxxx), by slot.
std::vector<PciDevice> pciDisplayDevices(const std::string& sysRoot = "/sys");

// The first PCI id database found in the usual places; empty when there is none.
std::string defaultPciIdsPath();
// "<vendor name> <device name>" from the database at pciIdsPath; the missing part as its
// four-digit hex id ("PCI 8086:3e92" when the vendor is unknown too).
std::string pciDeviceName(unsigned vendor, unsigned device, const std::string& pciIdsPath);

} // namespace kivo::display
