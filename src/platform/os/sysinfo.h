#pragma once
// Raw facts about the host the program runs on; posix/sysinfo_posix.cpp asks the system.
#include <cstdint>
#include <string>

namespace kivo::sysinfo {

bool hostIs64Bit();
std::string hostName();        // the machine's network name; empty when unknown
std::string cpuidBrand();      // the processor's brand string; empty where it has none
std::uint64_t totalRamBytes(); // 0 when unknown
// The machine's processors that are on, whatever this process may run on; at least 1.
unsigned machineProcessorCount();

} // namespace kivo::sysinfo
