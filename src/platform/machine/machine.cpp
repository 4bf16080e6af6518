#include "platform/machine/machine.h"

#include "platform/base/fsutil.h"
#include "platform/os/os.h"
#include "platform/machine/registry.h"

#include <fstream>
#include <memory>
#include <mutex>

namespace kivo {

namespace {

std::mutex g_mutex;
std::unique_ptr<Machine> g_machine;

std::string hostConfigHome()
{
    std::string x = os::getEnv("XDG_CONFIG_HOME");
    if (!x.empty())
        return fsutil::withSlash(x);
    return fsutil::withSlash(os::getEnv("HOME")) + ".config/";
}

unsigned toUnsigned(const std::string& s)
{
    unsigned v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            break;
        if (v > 100000000u)
            break;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    return v;
}

} // namespace

Machine::Machine(std::string root) : m_root(std::move(root)), m_user(os::currentUserName()) {}

Machine Machine::instance()
{
    std::lock_guard lock(g_mutex);
    if (!g_machine) {
        std::string root = os::getEnv("KIVO_MACHINE_ROOT");
        g_machine.reset(new Machine(root.empty() ? std::string() : fsutil::withSlash(root)));
    }
    return *g_machine;
}

void Machine::reload()
{
    std::lock_guard lock(g_mutex);
    g_machine.reset();
}

std::string Machine::appDataDir() const
{
    if (isSandbox())
        return m_root + "Users/" + m_user + "/AppData/Roaming/";
    return hostConfigHome();
}

std::string Machine::tempDir() const
{
    if (isSandbox())
        return m_root + "Users/" + m_user + "/AppData/Local/Temp/";
    std::string t = os::getEnv("TMPDIR");
    return fsutil::withSlash(t.empty() ? std::string("/tmp") : t);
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
    return fsutil::isDir(wow) ? wow : systemDir();
}

std::string Machine::programFilesDir() const
{
    return isSandbox() ? m_root + "Program Files/" : std::string();
}

std::string Machine::hostsFile() const
{
    return isSandbox() ? m_root + "Windows/System32/drivers/etc/hosts" : std::string("/etc/hosts");
}

std::string Machine::registryFile() const
{
    return isSandbox() ? m_root + "registry.reg" : hostConfigHome() + "kivodiagnose/registry.reg";
}

std::string Machine::windowStationDir() const
{
    if (isSandbox())
        return m_root + "run/windows/";
    std::string rt = os::getEnv("XDG_RUNTIME_DIR");
    if (!rt.empty())
        return fsutil::withSlash(rt) + "kivodiagnose/windows/";
    return "/tmp/kivodiagnose-" + std::to_string(os::currentUserId()) + "/windows/";
}

std::string Machine::trashDir() const
{
    if (isSandbox())
        return m_root + "$Recycle.Bin/";
    std::string d = os::getEnv("XDG_DATA_HOME");
    if (d.empty())
        d = fsutil::withSlash(os::getEnv("HOME")) + ".local/share";
    return fsutil::withSlash(d) + "Trash/";
}

WindowsVersion Machine::windowsVersion() const
{
    WindowsVersion v;
    if (!isSandbox())
        return v;
    const std::string cv = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
    std::string ver = registry::readString(cv, "CurrentVersion").value_or("");
    auto dot = ver.find('.');
    v.major = toUnsigned(ver.substr(0, dot));
    v.minor = dot == std::string::npos ? 0 : toUnsigned(ver.substr(dot + 1));
    v.build = toUnsigned(registry::readString(cv, "CurrentBuildNumber").value_or(""));
    v.servicePack = registry::readString(cv, "CSDVersion").value_or("");
    v.installationType = registry::readString(cv, "InstallationType").value_or("Client");
    v.productType = v.installationType.find("Server") != std::string::npos ? 3u : 1u;
    v.r2 = registry::readString(cv, "ProductName").value_or("").find(" R2") != std::string::npos;
    std::string arch =
        registry::readString(
            "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment",
            "PROCESSOR_ARCHITECTURE")
            .value_or("x86");
    v.is64BitOs = arch == "AMD64" || arch == "IA64" || arch == "ARM64";
    return v;
}

std::string Machine::linuxPrettyName(const std::string& osReleasePath)
{
    std::ifstream in(osReleasePath);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("PRETTY_NAME=", 0) != 0)
            continue;
        std::string v = line.substr(12);
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
            v = v.substr(1, v.size() - 2);
        return v;
    }
    return "Linux";
}

} // namespace kivo
