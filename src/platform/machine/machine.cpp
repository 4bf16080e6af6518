/*
 * Resolves the Windows-style places the program uses, either under a sandbox root or from the
 * Linux user's own folders. One process-wide Machine is built lazily from os::sandboxRoot() under
 * a mutex. instance() hands out copies of it, and reload() discards it so the next instance()
 * reads the environment again. Each place method branches on isSandbox().
 */
#include "platform/machine/machine.h"

#include "platform/base/fsutil.h"
#include "platform/os/environment.h"
#include "platform/os/privatefiles.h"
#include "platform/os/sandbox.h"
#include "platform/os/userfolders.h"

#include <fstream>
#include <memory>
#include <mutex>

namespace kivo {

namespace {

// Guards g_machine in both instance() and reload().
std::mutex g_mutex;
std::unique_ptr<Machine> g_machine;

} // namespace

Machine::Machine(std::string root) : m_root(std::move(root)), m_user(os::currentUserName()) {}

Machine Machine::instance()
{
    std::lock_guard lock(g_mutex);
    if (!g_machine) {
        // The first call fixes the root; an empty root from os::sandboxRoot() means host mode.
        g_machine.reset(new Machine(os::sandboxRoot()));
    }
    // The copy is taken while the lock is held, so a later reload() that resets g_machine cannot
    // affect a caller's Machine.
    return *g_machine;
}

void Machine::reload()
{
    std::lock_guard lock(g_mutex);
    // The root is re-read before the machine is dropped, all under one lock, so the next
    // instance() is built from the new root.
    os::reloadSandboxRoot();
    g_machine.reset();
}

std::string Machine::appDataDir() const
{
    if (isSandbox())
        return m_root + "Users/" + m_user + "/AppData/Roaming/";
    return os::userConfigFolder();
}

std::string Machine::tempDir() const
{
    if (isSandbox())
        return m_root + "Users/" + m_user + "/AppData/Local/Temp/";
    // Never a folder others can enter: empty (no temporary folder) when ours cannot be used.
    const os::PrivateFolder own = os::hostPrivateDir();
    return own.ok() ? own.path : std::string();
}

std::string Machine::windowsDir() const
{
    return isSandbox() ? m_root + "Windows/" : std::string();
}

std::string Machine::systemDir() const
{
    return isSandbox() ? m_root + "Windows/System32/" : std::string();
}

std::string Machine::nativeSystemDir() const
{
    if (!isSandbox())
        return {};
    std::string wow = m_root + "Windows/SysWOW64/";
    // For example, a root without a Windows/SysWOW64 folder gives root + "Windows/System32/".
    return fsutil::isDir(wow) ? wow : systemDir();
}

std::string Machine::programFilesDir() const
{
    return isSandbox() ? m_root + "Program Files/" : std::string();
}

std::string Machine::hostsFile() const
{
    return isSandbox() ? m_root + "Windows/System32/drivers/etc/hosts" : os::hostsFile();
}

std::string Machine::registryFile() const
{
    if (isSandbox())
        return m_root + "registry.reg";
    const std::string config = os::userConfigFolder();
    // When the user config folder is unknown, the registry file is unknown too, rather than
    // becoming the relative path "kivodiagnose/registry.reg".
    return config.empty() ? std::string() : config + "kivodiagnose/registry.reg";
}

std::string Machine::windowStationDir() const
{
    return os::windowStationDir();
}

std::string Machine::trashDir() const
{
    if (isSandbox())
        return m_root + "$Recycle.Bin/";
    return os::userTrashFolder();
}

std::string Machine::linuxPrettyName(const std::string& osReleasePath)
{
    std::ifstream in(osReleasePath);
    std::string line;
    while (std::getline(in, line)) {
        // rfind with position 0 only matches "PRETTY_NAME=" at the start of the line.
        if (line.rfind("PRETTY_NAME=", 0) != 0)
            continue;
        // 12 is the length of "PRETTY_NAME=".
        std::string v = line.substr(12);
        // Only a matching pair of quotes is stripped: PRETTY_NAME="Debian GNU/Linux 12" gives
        // Debian GNU/Linux 12, while a lone or mismatched quote stays. The first matching line
        // wins.
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
            v = v.substr(1, v.size() - 2);
        return v;
    }
    // Also returned when the file cannot be opened.
    return "Linux";
}

} // namespace kivo
