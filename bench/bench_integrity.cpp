// The integrity check over a generated installation against `md5sum` over the same files, in the
// same run and with the page cache warm for both. Informational only: no pass/fail.
//
//   bench_integrity <scratch folder> [files] [MiB]      (bench/run-integrity)
#include "diagnose/integrity.h"
#include "integritytree.h"

#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Wall time since `from` on the steady clock, in seconds.
double seconds(Clock::time_point from)
{
    return std::chrono::duration<double>(Clock::now() - from).count();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_integrity <scratch folder> [files] [MiB]\n");
        return 2;
    }
    // Made absolute so the tree's paths keep working whatever the working folder; the trailing "/"
    // lets "download/" and the tree's own names be appended directly.
    const std::string scratch = fs::absolute(argv[1]).string() + "/";
    // Defaults of 2000 files and 500 MiB; a non-numeric argument reads as 0.
    const int files = argc > 2 ? std::atoi(argv[2]) : 2000;
    const std::size_t mib = argc > 3 ? static_cast<std::size_t>(std::atoll(argv[3])) : 500;
    const kivo::bench::IntegrityTree tree = kivo::bench::makeIntegrityTree(scratch, files, mib);
    // Read once before any timing, so neither md5sum nor the check pays for disk reads.
    kivo::bench::warmPageCache(tree.files);

    kivo::diag::IntegrityCheck check;
    kivo::diag::IntegrityPlaces places;
    // The expected digests come from the tree's generated configuration, which is also where kept
    // results go.
    places.readDirs << QString::fromStdString(tree.localConfig);
    places.keepDir = places.readDirs.front();
    places.downloadDir = QString::fromStdString(scratch + "download/");
    places.serverHost = "127.0.0.1:9";
    check.setPlaces(places);

    // Start far above any real time so the first round's times replace them.
    double best = 1e9, bestMd5sum = 1e9;
    // md5sum runs before the check in each round, so both see the same warm cache; the best of
    // three rounds is kept for each.
    for (int round = 0; round < 3; ++round) {
        const double md5sum = kivo::bench::timeMd5sum(tree.files);
        if (md5sum < 0) {
            std::fprintf(stderr, "bench_integrity: md5sum failed\n");
            return 1;
        }
        auto t0 = Clock::now();
        const bool ok = check.checkFolder(QString::fromStdString(tree.root));
        const double ours = seconds(t0);
        // Any invalid or lost file means the check disagreed with the generated configuration, so
        // its time would not be comparable and the run stops.
        if (!ok || !check.invalidFiles().isEmpty() || !check.lostFiles().isEmpty()) {
            std::fprintf(stderr, "bench_integrity: the check did not accept the tree\n");
            return 1;
        }
        best = std::min(best, ours);
        bestMd5sum = std::min(bestMd5sum, md5sum);
    }
    std::printf("integrity check: %d files, %zu MiB\n", files, mib);
    // For example, a best check of 0.8 s against a best md5sum of 1.0 s prints a ratio of 0.80.
    std::printf("  check   %.3f s\n  md5sum  %.3f s\n  ratio   %.2f (check / md5sum, best of 3)\n", best,
                bestMd5sum, best / bestMd5sum);
    return 0;
}
