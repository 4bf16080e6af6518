/*
 * Turns std::filesystem failures into false or empty results instead of exceptions, by passing an
 * error_code or checking stream state after each step. Whole-file reads stop at a size cap, and
 * writes go to a uniquely named temporary file beside the target that is then renamed over it.
 * Path joining, folder checks and a non-recursive folder walk complete the set. The only state
 * shared between calls is the per-process random value and the counter behind the temporary names.
 */
#include "platform/base/fsutil.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>

namespace fs = std::filesystem;

namespace kivo::fsutil {

namespace {

// A name no other writer of this or another process picks: a random number drawn once per
// process, then a counter.
std::string uniqueSuffix()
{
    // Two 32-bit draws are combined to fill 64 bits, computed once because a function-local static
    // is initialised only on first use.
    static const unsigned long long process = [] {
        std::random_device rd;
        return (static_cast<unsigned long long>(rd()) << 32) ^ rd();
    }();
    // fetch_add gives each call in this process its own number, even when several threads write at
    // once.
    static std::atomic<unsigned long long> counter{0};
    return std::to_string(process) + "_" + std::to_string(counter.fetch_add(1));
}

} // namespace

bool readWholeFile(const std::string& path, std::string& out, std::size_t maxBytes)
{
    out.clear();
    // Regular files only: opening a pipe waits for a writer, and a device may never end.
    std::error_code ec;
    if (path.empty() || !fs::is_regular_file(path, ec))
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    char buf[65536];
    while (in) {
        in.read(buf, sizeof buf);
        std::streamsize n = in.gcount();
        if (n <= 0)
            break;
        // Checked before appending, so out never exceeds maxBytes; an exact fit passes, e.g. a
        // 10-byte file with maxBytes 10.
        if (out.size() + static_cast<std::size_t>(n) > maxBytes) {
            out.clear();
            return false;
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
    // Reaching end of file also sets failbit, so only badbit marks a read error.
    return !in.bad();
}

bool writeFileAtomically(const std::string& path, const std::string& data)
{
    if (path.empty())
        return false;
    std::error_code ec;
    fs::path target(path);
    if (target.has_parent_path())
        fs::create_directories(target.parent_path(), ec);
    const std::string tmp = path + ".tmp" + uniqueSuffix();
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        out.close(); // a failed close is a lost write too
        if (out.fail()) {
            fs::remove(tmp, ec);
            return false;
        }
    }
    // The temporary name is the target path plus a suffix, so it lies in the same folder as the
    // target.
    fs::rename(tmp, target, ec);
    if (ec) {
        fs::remove(tmp, ec);
        return false;
    }
    return true;
}

std::string join(const std::string& a, const std::string& b)
{
    if (a.empty())
        return b;
    if (b.empty())
        return a;
    if (a.back() == '/')
        return b.front() == '/' ? a + b.substr(1) : a + b;
    return b.front() == '/' ? a + b : a + "/" + b;
}

std::string withSlash(std::string dir)
{
    if (!dir.empty() && dir.back() != '/')
        dir.push_back('/');
    return dir;
}

bool isDir(const std::string& path)
{
    std::error_code ec;
    return !path.empty() && fs::is_directory(path, ec);
}

bool isFile(const std::string& path)
{
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(path, ec);
}

bool makeDirs(const std::string& path)
{
    std::error_code ec;
    if (isDir(path))
        return true;
    fs::create_directories(path, ec);
    return isDir(path);
}

bool forEachEntry(const fs::path& dir, const std::function<void(const fs::directory_entry&)>& visit)
{
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    if (ec)
        return false;
    // increment(ec) is used instead of ++ so that a listing error returns false rather than
    // throwing.
    for (; it != end; it.increment(ec)) {
        if (ec)
            return false;
        visit(*it);
    }
    return !ec;
}

} // namespace kivo::fsutil
