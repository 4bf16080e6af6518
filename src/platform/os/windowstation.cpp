// The part of the window station that needs no OS call: registered message ids.
#include "platform/os/windowstation.h"

namespace kivo::ws {

std::uint32_t registerWindowMessage(const std::string& name)
{
    if (name.empty())
        return 0;
    // FNV-1a over the lower-cased name: stable across processes and builds.
    std::uint32_t h = 2166136261u;
    for (unsigned char c : name) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<unsigned char>(c - 'A' + 'a');
        h ^= c;
        h *= 16777619u;
    }
    return 0xC000u + (h % 0x4000u);
}

} // namespace kivo::ws
