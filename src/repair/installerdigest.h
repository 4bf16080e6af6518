#pragma once
// The installers the update repair downloads are run only when they are byte for byte the ones
// this release knows: each fixed installer path has its SHA-256 here. A path without a known
// digest is never started.
#include <memory>
#include <string>

namespace kivo::repair {

// The SHA-256 (lower-case hexadecimal) of the installer served at `serverPath` (the path after the
// host, "/download/..." for IE, "/bin/live/..." for Flash); empty when none is known.
std::string installerDigest(const std::string& serverPath);

// SHA-256 over bytes as they arrive.
class Sha256
{
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void add(const void* data, std::size_t size);
    // The digest of everything added, lower-case hexadecimal; empty when asked a second time.
    // Ends the hash: add() after it is ignored.
    std::string hex();

private:
    struct Context;
    std::unique_ptr<Context> m_ctx;
    bool m_failed = false;
};

} // namespace kivo::repair
