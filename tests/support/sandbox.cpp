/*
 * Creates scratch folders and a whole sandbox machine for tests. SandboxMachine points
 * KIVO_MACHINE_ROOT at a fresh scratch folder and reloads Machine so its paths follow that root.
 * It then lays out Windows-like folders, and writeFile and setRegistry put content beneath the
 * root. The destructor restores or clears the variable, reloads Machine again and deletes the
 * folder unless KIVO_KEEP_SANDBOX is set. Because this is process-wide state, nested sandboxes
 * must end in reverse order of creation.
 */
#include "support/sandbox.h"

#include "platform/machine/machine.h"
#include "platform/machine/registry.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace kivo::test {

std::string makeScratchDir(const std::string& prefix)
{
    // The counter is shared by all calls in the process; the pid separates processes, and the
    // random part avoids names left by earlier runs.
    static std::atomic<int> counter{0};
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::ostringstream name;
        name << KIVO_TEST_SANDBOX_BASE << "/" << prefix << "-" << ::getpid() << "-" << counter++ << "-"
             << (rd() % 100000);
        std::error_code ec;
        // create_directories returns false for a folder that already exists, so a taken name such
        // as "machine-4242-0-1234" leads to another try.
        if (fs::create_directories(name.str(), ec))
            return name.str() + "/";
    }
    // After 100 failed attempts there is no folder to return, so the process stops.
    std::abort();
}

std::string readFile(const std::string& path)
{
    // A missing or unreadable file yields an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

SandboxMachine::SandboxMachine()
{
    if (const char* prev = std::getenv("KIVO_MACHINE_ROOT")) {
        m_previousRoot = prev;
        m_hadPrevious = true;
    }
    m_root = makeScratchDir("machine");
    setenv("KIVO_MACHINE_ROOT", m_root.c_str(), 1);
    // The reload must come after setenv so that appData() and temp() below resolve under the new
    // root.
    Machine::reload();
    for (const char* dir : {"Windows/System32/drivers/etc", "Program Files", "run/windows"})
        fs::create_directories(m_root + dir);
    fs::create_directories(appData());
    fs::create_directories(temp());
}

SandboxMachine::~SandboxMachine()
{
    // A previous value that was empty is unset rather than restored.
    if (m_hadPrevious && !m_previousRoot.empty())
        setenv("KIVO_MACHINE_ROOT", m_previousRoot.c_str(), 1);
    else
        unsetenv("KIVO_MACHINE_ROOT");
    Machine::reload();
    std::error_code ec;
    if (!std::getenv("KIVO_KEEP_SANDBOX"))
        fs::remove_all(m_root, ec);
}

std::string SandboxMachine::appData() const
{
    return Machine::instance().appDataDir();
}
std::string SandboxMachine::temp() const
{
    return Machine::instance().tempDir();
}

// Parent folders are created first, and an existing file is truncated.
std::string SandboxMachine::writeFile(const std::string& relative, const std::string& content) const
{
    fs::path p(m_root + relative);
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
    return p.string();
}

void SandboxMachine::setRegistry(const std::string& key, const std::string& name,
                                 const std::string& value) const
{
    registry::writeString(key, name, value);
}

void SandboxMachine::setWindowsVersion(const std::string& currentVersion, const std::string& build,
                                       const std::string& servicePack, bool x64,
                                       const std::string& installationType,
                                       const std::string& productName) const
{
    const std::string cv = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
    setRegistry(cv, "CurrentVersion", currentVersion);
    setRegistry(cv, "CurrentBuildNumber", build);
    setRegistry(cv, "CSDVersion", servicePack);
    setRegistry(cv, "InstallationType", installationType);
    if (!productName.empty())
        setRegistry(cv, "ProductName", productName);
    // Example: x64 true writes "AMD64", false writes "x86".
    setRegistry("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment",
                "PROCESSOR_ARCHITECTURE", x64 ? "AMD64" : "x86");
}

} // namespace kivo::test
