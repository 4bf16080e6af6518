/*
 * Builds, caches and measures the generated installation that the integrity benchmarks check.
 * makeIntegrityTree fills in the paths first and returns them unchanged when a marker for the same
 * file count and size exists. Otherwise it drops other sizes' markers and the old installation,
 * writes seeded pseudo-random files, hashes each one into the encoded configuration, and writes
 * the marker last. warmPageCache and timeMd5sum both work from the tree's file list.
 */
#include "integritytree.h"

#include "diagnose/integrity.h"
#include "zozurired/encryption.h"

#include <QProcess>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace kivo::bench {

namespace {

// Files go into these folders round-robin by their index.
constexpr int kFolders = 40;

// Deterministic bytes, so the tree is made once and reused.
void writeFiller(const std::string& path, std::size_t size, std::uint64_t seed)
{
    // One extra word covers sizes that are not a multiple of 8; only `size` bytes are written. For
    // example, 262144 bytes takes 32769 words.
    std::vector<std::uint64_t> block(size / 8 + 1);
    // The +1 keeps seed 0 from starting at zero, where the shifts below would give zeros forever.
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

std::string relativeName(int i)
{
    // For example, i = 45 gives "dir5/file45.dll".
    return "dir" + std::to_string(i % kFolders) + "/file" + std::to_string(i) + ".dll";
}

} // namespace

IntegrityTree makeIntegrityTree(const std::string& base, int files, std::size_t mib)
{
    IntegrityTree tree;
    tree.root = base + "Kivo/9.9.9.9/";
    tree.localConfig = base + "localconfig/";
    // For example, 500 MiB over 2000 files is 524288000 / 2000 = 262144 bytes each; any remainder
    // is dropped, and a count of zero or less divides by 1.
    const std::size_t each = (mib << 20) / static_cast<std::size_t>(files > 0 ? files : 1);
    for (int i = 0; i < files; ++i)
        tree.files.push_back(tree.root + relativeName(i));
    // The marker names both sizes, so changing either one rebuilds the tree.
    const std::string marker = base + "tree-" + std::to_string(files) + "-" + std::to_string(mib);
    if (fs::exists(marker))
        return tree;

    fs::create_directories(base);
    // One tree at a time: the markers of other sizes go with the tree they stood for.
    for (const auto& e : fs::directory_iterator(base)) {
        // This is a prefix test for "tree-".
        if (e.path().filename().string().rfind("tree-", 0) == 0)
            fs::remove(e.path());
    }
    // Files left by a tree of another size would otherwise stay in the installation.
    fs::remove_all(base + "Kivo");
    for (int i = 0; i < kFolders; ++i)
        fs::create_directories(tree.root + "dir" + std::to_string(i));
    std::vector<diag::IntegrityEntry> entries;
    for (int i = 0; i < files; ++i) {
        const std::string& path = tree.files[static_cast<std::size_t>(i)];
        writeFiller(path, each, static_cast<std::uint64_t>(i));
        std::string digest;
        // Each digest is taken from the bytes just written and stored under the configuration name
        // of the file's relative path.
        ZoZurired::encryption::GetFileMD5A(fs::path(path).wstring(), digest);
        QString name = QString::fromStdString(relativeName(i));
        entries.push_back({diag::configName(name), QString::fromStdString(digest)});
    }
    // Launcher.xml sits one folder above the root and names the same version as the root folder.
    std::ofstream(base + "Kivo/Launcher.xml") << "<LauncherInfo><VersionInfo No=\"9.9.9.9\"/></LauncherInfo>";
    fs::create_directories(tree.localConfig);
    std::ofstream(tree.localConfig + "9.9.9.9.local", std::ios::binary) << diag::encodeConfig(entries);
    // Written last, so a build that was interrupted leaves no marker and is rebuilt next time.
    std::ofstream(marker) << "made\n";
    return tree;
}

void warmPageCache(const std::vector<std::string>& files)
{
    std::vector<char> buf(1 << 20);
    for (const std::string& p : files) {
        std::ifstream in(p, std::ios::binary);
        // Keeps reading while a whole buffer or a partial last piece arrives; the loop stops at
        // end of file, or at once for a file that cannot be opened.
        while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
        }
    }
}

double timeMd5sum(const std::vector<std::string>& files)
{
    // One md5sum process hashes every file in binary mode.
    QStringList args{QStringLiteral("-b")};
    for (const std::string& f : files)
        args << QString::fromStdString(f);
    QProcess md5sum;
    md5sum.setStandardOutputFile(QProcess::nullDevice());
    const auto t0 = std::chrono::steady_clock::now();
    md5sum.start(QStringLiteral("md5sum"), args);
    // -1 waits with no timeout.
    const bool ok = md5sum.waitForFinished(-1);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The result is negative if md5sum could not finish, crashed or exited nonzero.
    return ok && md5sum.exitStatus() == QProcess::NormalExit && md5sum.exitCode() == 0 ? s : -1;
}

} // namespace kivo::bench
