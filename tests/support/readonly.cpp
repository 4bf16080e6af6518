/*
 * Makes a test folder read-only in one of two ways. If usePrivateMounts has already moved this
 * process into its own mount namespace, the folder gets a read-only bind mount; otherwise the
 * write bits are removed from the folder and its sub-folders. The constructor records which way it
 * used, so the destructor undoes only that one. It then checks the outcome with os::canWriteIn.
 */
#include "support/readonly.h"

#include "platform/os/fileaccess.h"

#include <filesystem>
#include <sched.h>
#include <sys/mount.h>

namespace fs = std::filesystem;

namespace kivo::test {

namespace {

// Set once by usePrivateMounts and never cleared, so later calls return true at once.
bool g_privateMounts = false;

void setWritable(const std::string& dir, bool writable)
{
    std::error_code ec;
    const auto options = writable ? fs::perm_options::add : fs::perm_options::remove;
    const auto bits = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    // Folders only: the files below are read-only through their folders when it matters here.
    if (!writable)
        fs::permissions(dir, bits, options, ec);
    // The first error from the iterator ends the walk, and symlinked folders are skipped. Any
    // folder not reached keeps its bits.
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), bits, options, ec);
    }
    // When restoring, the top folder is made writable last, the reverse of the removal order.
    if (writable)
        fs::permissions(dir, bits, options, ec);
}

} // namespace

bool usePrivateMounts()
{
    if (g_privateMounts)
        return true;
    if (::unshare(CLONE_NEWNS) != 0)
        return false;
    // Nothing mounted here reaches the rest of the machine.
    g_privateMounts = ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return g_privateMounts;
}

ReadOnlyFolder::ReadOnlyFolder(std::string dir) : m_dir(std::move(dir))
{
    // A bind mount of the folder onto itself, then a read-only remount. The remount's result is
    // not checked; m_active catches a folder that stayed writable.
    if (g_privateMounts && ::mount(m_dir.c_str(), m_dir.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0) {
        m_mounted = true;
        ::mount(nullptr, m_dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr);
    }
    if (!m_mounted) {
        setWritable(m_dir, false);
        m_chmodded = true;
    }
    m_active = !os::canWriteIn(m_dir);
}

ReadOnlyFolder::~ReadOnlyFolder()
{
    // MNT_DETACH removes the mount even while something still uses the folder.
    if (m_mounted)
        ::umount2(m_dir.c_str(), MNT_DETACH);
    if (m_chmodded)
        setWritable(m_dir, true);
}

} // namespace kivo::test
