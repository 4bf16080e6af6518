/*
 * Names a PCI device from an id database text. pciDeviceName reads the file line by line, finds
 * the vendor's line, then the device line among the single-tab lines below it, and joins the two
 * names. Any part it cannot find, or the whole name when the path is empty or the file cannot be
 * read, falls back to four-digit hex ids.
 */
#include "platform/os/display.h"

#include <cstdio>
#include <fstream>

namespace kivo::display {

namespace {

// Lines longer than kMaxLine are skipped, and at most kMaxLines lines are read, which bounds the
// work on a large or odd file.
constexpr std::size_t kMaxLine = 4096;
constexpr std::size_t kMaxLines = 200000;

// Reads exactly four hex digits at pos; what follows them is not checked.
bool parseHex4(const std::string& text, std::size_t pos, unsigned& out)
{
    if (text.size() < pos + 4)
        return false;
    unsigned v = 0;
    for (std::size_t i = pos; i < pos + 4; ++i) {
        const char c = text[i];
        v <<= 4;
        if (c >= '0' && c <= '9')
            v |= static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            v |= static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            v |= static_cast<unsigned>(c - 'A' + 10);
        else
            return false;
    }
    out = v;
    return true;
}

// Example: "8086  Intel Corporation\r" with idEnd 4 gives "Intel Corporation".
std::string nameAfterId(const std::string& line, std::size_t idEnd)
{
    std::size_t begin = idEnd;
    while (begin < line.size() && (line[begin] == ' ' || line[begin] == '\t'))
        ++begin;
    std::string name = line.substr(begin);
    while (!name.empty() && (name.back() == '\r' || name.back() == ' '))
        name.pop_back();
    return name;
}

std::string hex4(unsigned v)
{
    char buf[8];
    // Masked to 16 bits, so the result is always four digits; for example, 0x3e92 gives "3e92".
    std::snprintf(buf, sizeof buf, "%04x", v & 0xFFFFu);
    return buf;
}

} // namespace

std::string pciDeviceName(unsigned vendor, unsigned device, const std::string& pciIdsPath)
{
    // The database: "vvvv  Vendor" at the start of a line, "\tdddd  Device" below it,
    // "\t\t" subsystem lines and a "C" class section at the end.
    std::string vendorName;
    std::string deviceName;
    if (!pciIdsPath.empty()) {
        std::ifstream in(pciIdsPath);
        std::string line;
        bool inVendor = false;
        for (std::size_t n = 0; n < kMaxLines && std::getline(in, line); ++n) {
            if (line.size() > kMaxLine || line.empty() || line[0] == '#')
                continue;
            unsigned id = 0;
            if (line[0] != '\t') {
                // Once the vendor is found, the next unindented line is another vendor and ends
                // the search; a line starting with 'C' opens the class section.
                if (inVendor || line[0] == 'C')
                    break;
                if (parseHex4(line, 0, id) && id == vendor) {
                    vendorName = nameAfterId(line, 4);
                    inVendor = true;
                }
            } else if (inVendor && line.size() > 1 && line[1] != '\t') {
                if (parseHex4(line, 1, id) && id == device) {
                    deviceName = nameAfterId(line, 5);
                    break;
                }
            }
        }
    }
    if (vendorName.empty())
        return "PCI " + hex4(vendor) + ":" + hex4(device);
    return vendorName + " " + (deviceName.empty() ? hex4(device) : deviceName);
}

} // namespace kivo::display
