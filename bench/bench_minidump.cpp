// Helpers of the minidump benchmark (bench/run-minidump):
//   bench_minidump dump <file> <pid> <type>  writes one dump and prints its wall time in ms
//   bench_minidump hog <MiB> <gapfile>       holds <MiB> of touched memory and records, in gapfile,
//                                            the longest time its ticking thread was held still
//                                            since gapfile was last removed
#include "platform/os/minidump.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

int dump(const char* file, int pid, int type)
{
    std::string error;
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = kivo::writeMiniDump(file, pid, type, &error);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!ok) {
        std::fprintf(stderr, "bench_minidump: dump failed: %s\n", error.c_str());
        return 1;
    }
    std::printf("%.1f\n", ms);
    return 0;
}

int hog(std::size_t mib, const char* gapFile)
{
    std::vector<char> memory(mib << 20);
    for (std::size_t i = 0; i < memory.size(); i += 4096)
        memory[i] = static_cast<char>(i >> 12); // every page touched, and not all alike
    // The ticker: a gap between two ticks is time the process was held still.
    double longest = 0;
    auto last = std::chrono::steady_clock::now();
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto now = std::chrono::steady_clock::now();
        const double gap = std::chrono::duration<double, std::milli>(now - last).count();
        last = now;
        if (::access(gapFile, F_OK) != 0)
            longest = 0;
        if (gap > longest) {
            longest = gap;
            if (FILE* f = std::fopen(gapFile, "w")) {
                std::fprintf(f, "%.1f\n", longest);
                std::fclose(f);
            }
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "dump") == 0)
        return dump(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    if (argc == 4 && std::strcmp(argv[1], "hog") == 0)
        return hog(static_cast<std::size_t>(std::strtoul(argv[2], nullptr, 10)), argv[3]);
    std::fprintf(stderr, "usage: bench_minidump dump <file> <pid> <type> | hog <MiB> <gapfile>\n");
    return 2;
}
