// The Linux side of the display adapters: the kernel's DRM cards and PCI devices under /sys, and
// the places the PCI id database is installed.
#include "platform/os/display.h"

#include "platform/base/text.h"

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace kivo::display {

namespace {

// Caps how many entries one sysfs folder walk looks at; non-matching entries count too.
constexpr std::size_t kMaxEntries = 1024;

// The first line of a small sysfs attribute; empty when unreadable.
std::string readAttribute(const fs::path& path)
{
    // Only the first line is read, at most 126 characters. Trailing newlines, carriage returns and
    // spaces are trimmed.
    std::ifstream in(path);
    std::string line;
    if (!in)
        return {};
    char buf[128] = {};
    in.getline(buf, sizeof buf - 1);
    line = buf;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

bool readNumber(const fs::path& path, unsigned long long& out)
{
    const std::string text = readAttribute(path);
    if (text.empty())
        return false;
    try {
        std::size_t used = 0;
        // Base 0 accepts sysfs's hex form, e.g. "0x10de". The whole text must be used, so trailing
        // junk makes it fail.
        out = std::stoull(text, &used, 0);
        return used == text.size();
    } catch (...) {
        return false;
    }
}

// A PCI device folder: vendor and device ids, and the memory the driver states (amdgpu's
// mem_info_vram_total, in bytes).
bool readPciDevice(const fs::path& dir, PciDevice& out)
{
    unsigned long long vendor = 0;
    unsigned long long device = 0;
    if (!readNumber(dir / "vendor", vendor) || !readNumber(dir / "device", device))
        return false;
    out.vendor = static_cast<unsigned>(vendor & 0xFFFF);
    out.device = static_cast<unsigned>(device & 0xFFFF);
    std::error_code ec;
    // For a card, dir is its "device" link. The canonical path ends in the PCI address folder
    // (e.g. "0000:01:00.0"). If canonical fails, the link's own name is used.
    const fs::path real = fs::canonical(dir, ec);
    out.slot = (ec ? dir : real).filename().string();
    unsigned long long vram = 0;
    // Left unset when the attribute is missing or reads 0.
    if (readNumber(dir / "mem_info_vram_total", vram) && vram > 0) {
        out.hasVram = true;
        out.vramBytes = vram;
    }
    return true;
}

bool isCardName(const std::string& name, unsigned& number)
{
    if (name.compare(0, 4, "card") != 0)
        return false;
    // The text after "card" must parse as a decimal number up to UINT_MAX for the name to count as
    // a card.
    const auto n = kivo::text::parseDecimal(std::string_view(name).substr(4), UINT_MAX);
    if (!n)
        return false;
    number = static_cast<unsigned>(*n);
    return true;
}

} // namespace

std::string machineDevicesRoot()
{
    return "/sys";
}

std::string defaultPciIdsPath()
{
    // Returns the first of these that opens for reading, in this order; empty when none does.
    for (const char* path : {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids", "/usr/share/pci.ids"}) {
        std::ifstream in(path);
        if (in)
            return path;
    }
    return {};
}

// The DRM cards ("card<N>"; connectors and render nodes left out).
std::vector<PciDevice> graphicsCards(const std::string& sysRoot)
{
    std::vector<std::pair<unsigned, PciDevice>> cards;
    std::error_code ec;
    // A missing class/drm folder sets ec and yields an empty list. An error while advancing ends
    // the walk with what was found so far.
    fs::directory_iterator it(fs::path(sysRoot) / "class/drm", ec);
    std::size_t seen = 0;
    for (; !ec && it != fs::directory_iterator() && seen < kMaxEntries; it.increment(ec), ++seen) {
        unsigned number = 0;
        if (!isCardName(it->path().filename().string(), number))
            continue;
        PciDevice device;
        if (readPciDevice(it->path() / "device", device))
            cards.emplace_back(number, device);
    }
    // Sorted by the parsed number, so card10 comes after card2, unlike a text sort.
    std::sort(cards.begin(), cards.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<PciDevice> out;
    for (auto& card : cards)
        out.push_back(std::move(card.second));
    return out;
}

std::vector<PciDevice> pciDisplayDevices(const std::string& sysRoot)
{
    std::vector<PciDevice> out;
    std::error_code ec;
    fs::directory_iterator it(fs::path(sysRoot) / "bus/pci/devices", ec);
    std::size_t seen = 0;
    for (; !ec && it != fs::directory_iterator() && seen < kMaxEntries; it.increment(ec), ++seen) {
        unsigned long long cls = 0;
        // The class attribute holds base class, subclass and interface, e.g. 0x030000. Shifting by
        // 16 leaves the base class, where 0x03 means a display controller.
        if (!readNumber(it->path() / "class", cls) || (cls >> 16) != 0x03)
            continue;
        PciDevice device;
        if (readPciDevice(it->path(), device)) {
            // Replaces the slot readPciDevice derived with the listing's own folder name.
            device.slot = it->path().filename().string();
            out.push_back(device);
        }
    }
    std::sort(out.begin(), out.end(), [](const PciDevice& a, const PciDevice& b) { return a.slot < b.slot; });
    return out;
}

} // namespace kivo::display
