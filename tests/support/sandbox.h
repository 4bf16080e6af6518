#pragma once
// A throw-away machine for one test: a fresh KIVO_MACHINE_ROOT under the build tree with the
// Windows-like layout, removed again when the test ends.
#include <string>

namespace kivo::test {

class SandboxMachine
{
public:
    SandboxMachine();
    ~SandboxMachine();
    SandboxMachine(const SandboxMachine&) = delete;
    SandboxMachine& operator=(const SandboxMachine&) = delete;

    const std::string& root() const { return m_root; } // ends in "/"
    std::string path(const std::string& relative) const { return m_root + relative; }

    // Writes a file (parents created) under the root; returns its full path.
    std::string writeFile(const std::string& relative, const std::string& content) const;
    void setRegistry(const std::string& key, const std::string& name, const std::string& value) const;
    // A Windows version record in the registry, as Windows keeps it.
    void setWindowsVersion(const std::string& currentVersion, const std::string& build,
                           const std::string& servicePack, bool x64,
                           const std::string& installationType = "Client",
                           const std::string& productName = "") const;

    std::string appData() const; // Users/<user>/AppData/Roaming/
    std::string temp() const;    // Users/<user>/AppData/Local/Temp/

private:
    std::string m_root;
    std::string m_previousRoot;
    bool m_hadPrevious = false;
};

// A fresh empty folder under the build tree's sandbox area.
std::string makeScratchDir(const std::string& prefix);
std::string readFile(const std::string& path);

} // namespace kivo::test
