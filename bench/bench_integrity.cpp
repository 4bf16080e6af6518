// The integrity check over a generated installation against `md5sum` over the same files, in the
// same run and with the page cache warm for both. Informational only: no pass/fail.
//
//   bench_integrity <scratch folder> [files] [MiB]      (bench/run-integrity)
#include "diagnose/integrity.h"
#include "platform/os/run.h"
#include "zozurired/encryption.h"

#include <QStringList>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Deterministic bytes, so the tree is made once and reused.
void writeFiller(const std::string& path, std::size_t size, std::uint64_t seed)
{
    std::vector<std::uint64_t> block(size / 8 + 1);
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (auto& v : block) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        v = x;
    }
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(size));
}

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
    const std::string scratch = fs::absolute(argv[1]).string() + "/";
    const int files = argc > 2 ? std::atoi(argv[2]) : 2000;
    const std::size_t mib = argc > 3 ? static_cast<std::size_t>(std::atoll(argv[3])) : 500;
    const std::string root = scratch + "Kivo/9.9.9.9/";
    const std::size_t each = (mib << 20) / static_cast<std::size_t>(files > 0 ? files : 1);

    // The tree: 40 folders of files, made once.
    std::vector<std::string> paths;
    for (int i = 0; i < files; ++i)
        paths.push_back(root + "dir" + std::to_string(i % 40) + "/file" + std::to_string(i) + ".dll");
    const std::string marker = scratch + "tree-" + std::to_string(files) + "-" + std::to_string(mib);
    if (!fs::exists(marker)) {
        fs::remove_all(scratch + "Kivo");
        for (int i = 0; i < 40; ++i)
            fs::create_directories(root + "dir" + std::to_string(i));
        for (int i = 0; i < files; ++i)
            writeFiller(paths[static_cast<std::size_t>(i)], each, static_cast<std::uint64_t>(i));
        std::ofstream(scratch + "Kivo/Launcher.xml")
            << "<LauncherInfo><VersionInfo No=\"9.9.9.9\"/></LauncherInfo>";
        std::vector<kivo::diag::IntegrityEntry> entries;
        for (int i = 0; i < files; ++i) {
            std::string digest;
            ZoZurired::encryption::GetFileMD5A(fs::path(paths[static_cast<std::size_t>(i)]).wstring(),
                                               digest);
            entries.push_back({QString::fromStdString("dir" + std::to_string(i % 40) + "\\\\file" +
                                                      std::to_string(i) + ".dll"),
                               QString::fromStdString(digest)});
        }
        fs::create_directories(scratch + "localconfig");
        std::ofstream(scratch + "localconfig/9.9.9.9.local", std::ios::binary)
            << kivo::diag::encodeConfig(entries);
        std::ofstream(marker) << "made\n";
    }

    // Warm the page cache for both.
    std::vector<char> buf(1 << 20);
    for (const std::string& p : paths) {
        std::ifstream in(p, std::ios::binary);
        while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
        }
    }

    kivo::diag::IntegrityCheck check;
    kivo::diag::IntegrityPlaces places;
    places.readDirs << QString::fromStdString(scratch + "localconfig/");
    places.keepDir = places.readDirs.front();
    places.downloadDir = QString::fromStdString(scratch + "download/");
    places.serverHost = "127.0.0.1:9";
    check.setPlaces(places);

    std::vector<std::string> args{"-b"};
    args.insert(args.end(), paths.begin(), paths.end());
    double best = 1e9, bestMd5sum = 1e9;
    for (int round = 0; round < 3; ++round) {
        auto t0 = Clock::now();
        const auto r = kivo::spawn::runProgram("md5sum", args, 600000, kivo::spawn::OnTimeout::Kill);
        const double md5sum = seconds(t0);
        if (!r.started || r.exitCode != 0) {
            std::fprintf(stderr, "bench_integrity: md5sum failed\n");
            return 1;
        }
        t0 = Clock::now();
        const bool ok = check.checkFolder(QString::fromStdString(root));
        const double ours = seconds(t0);
        if (!ok || !check.invalidFiles().isEmpty() || !check.lostFiles().isEmpty()) {
            std::fprintf(stderr, "bench_integrity: the check did not accept the tree\n");
            return 1;
        }
        best = std::min(best, ours);
        bestMd5sum = std::min(bestMd5sum, md5sum);
    }
    std::printf("integrity check: %d files, %zu MiB\n", files, mib);
    std::printf("  check   %.3f s\n  md5sum  %.3f s\n  ratio   %.2f (check / md5sum, best of 3)\n", best,
                bestMd5sum, best / bestMd5sum);
    return 0;
}
