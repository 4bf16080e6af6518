#pragma once
// Display adapters: the stand-in for WMI's Win32_VideoController and the display-adapter setup
// class. The backend finds the adapters in its tree of devices; names come from the PCI id
// database.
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

// This machine's tree of devices, as the two readers below take it (tests lay out one of their own).
std::string machineDevicesRoot();
// The graphics cards that drive outputs and sit on a PCI device, by card number.
std::vector<PciDevice> graphicsCards(const std::string& devicesRoot);
// Every PCI device of the display class (class code 0x03xxxx), by slot.
std::vector<PciDevice> pciDisplayDevices(const std::string& devicesRoot);

// The system's PCI id database; empty when there is none.
std::string defaultPciIdsPath();
// "<vendor name> <device name>" from the database at pciIdsPath; the missing part as its
// four-digit hex id ("PCI 8086:3e92" when the vendor is unknown too).
std::string pciDeviceName(unsigned vendor, unsigned device, const std::string& pciIdsPath);

} // namespace kivo::display
