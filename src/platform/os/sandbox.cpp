/*
 * Caches the sandbox root under a mutex; reloadSandboxRoot clears the cache so that the next
 * sandboxRoot call reads the environment again.
 */
#include "platform/os/sandbox.h"

#include "platform/base/fsutil.h"
#include "platform/os/trustedenv.h"

#include <mutex>
#include <optional>

namespace kivo::os {

namespace {

std::mutex g_mutex;
std::optional<std::string> g_root;

} // namespace

std::string sandboxRoot()
{
    std::lock_guard lock(g_mutex);
    if (!g_root) {
        const std::string root = trustedEnv("KIVO_MACHINE_ROOT");
        // An unset or ignored variable caches an empty string, so the host path does not read the
        // environment on every call.
        g_root = root.empty() ? std::string() : fsutil::withSlash(root);
    }
    return *g_root;
}

void reloadSandboxRoot()
{
    std::lock_guard lock(g_mutex);
    g_root.reset();
}

} // namespace kivo::os
