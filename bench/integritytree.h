#pragma once
// A generated client installation for the integrity benchmarks: `files` files of deterministic
// bytes, `mib` MiB in all, in 40 folders under <base>Kivo/9.9.9.9/, its Launcher.xml one folder up
// and its configuration in <base>localconfig/9.9.9.9.local. Made once per size and reused.
#include <string>
#include <vector>

namespace kivo::bench {

struct IntegrityTree
{
    std::string root;               // the installation folder, ends in "/"
    std::string localConfig;        // the folder holding the configuration, ends in "/"
    std::vector<std::string> files; // every file of the installation
};

IntegrityTree makeIntegrityTree(const std::string& base, int files, std::size_t mib);

// Reads every file once, so the page cache is warm for whatever hashes them next.
void warmPageCache(const std::vector<std::string>& files);

// md5sum over the files, its digests discarded; the wall time in seconds, negative on a failure.
double timeMd5sum(const std::vector<std::string>& files);

} // namespace kivo::bench
