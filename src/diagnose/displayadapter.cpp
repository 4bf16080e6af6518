/*
 * Builds the display-adapter text: the first graphics card's name, with its video memory in MiB
 * when stated, or else every PCI display device's name concatenated with no separator.
 */
#include "diagnose/displayadapter.h"

#include "platform/os/display.h"

#include <cstdio>

namespace kivo::diag {

std::string displayAdapterText(const std::string& devicesRoot, const std::string& pciIdsPath)
{
    const std::vector<display::PciDevice> cards = display::graphicsCards(devicesRoot);
    if (!cards.empty()) {
        // Only the first adapter, as the first instance of the WMI class.
        const display::PciDevice& first = cards.front();
        std::string text = display::pciDeviceName(first.vendor, first.device, pciIdsPath);
        if (first.hasVram) {
            // vramBytes >> 20 rounds down to MiB: 268435456 bytes gives "RAM: 256 MBytes".
            char ram[64];
            std::snprintf(ram, sizeof ram, "RAM: %llu MBytes",
                          static_cast<unsigned long long>(first.vramBytes >> 20));
            text += ", ";
            text += ram;
        }
        return text;
    }
    std::string all;
    for (const display::PciDevice& device : display::pciDisplayDevices(devicesRoot))
        all += display::pciDeviceName(device.vendor, device.device, pciIdsPath);
    return all;
}

std::string displayAdapterText()
{
    return displayAdapterText(display::machineDevicesRoot(), display::defaultPciIdsPath());
}

} // namespace kivo::diag
