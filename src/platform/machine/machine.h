#pragma once
// Where the Windows places the program works with live on this machine.
//
// Sandbox mode (KIVO_MACHINE_ROOT names a folder): every place sits under that root in a
// Windows-like layout (registry.reg, Users/<user>/AppData/Roaming, Windows/System32, ...).
// Host mode (unset): the Linux user's own places; Windows-only folders are absent (empty).
// Folder paths end in "/"; an empty path means the place does not exist on this machine.
#include <string>

namespace kivo {

class Machine
{
public:
    // The process-wide machine, read from the environment on first use. A copy, so a
    // reload (tests switch sandboxes between cases) never leaves a dangling reference.
    static Machine instance();
    // Reads the environment again.
    static void reload();

    bool isSandbox() const { return !m_root.empty(); }
    const std::string& root() const { return m_root; }
    const std::string& userName() const { return m_user; }

    std::string appDataDir() const;      // CSIDL_APPDATA + "/"
    std::string tempDir() const;         // GetTempPath; on the host the private folder, empty when refused
    std::string windowsDir() const;      // empty in host mode
    std::string systemDir() const;       // Windows/System32/
    std::string nativeSystemDir() const; // SysWOW64 when present, else System32
    std::string programFilesDir() const;
    std::string hostsFile() const;        // a file path
    std::string registryFile() const;     // a file path
    std::string windowStationDir() const; // folder of window endpoints
    std::string trashDir() const;         // freedesktop trash (files/, info/)

    // PRETTY_NAME of /etc/os-release (host mode's OS name).
    static std::string linuxPrettyName(const std::string& osReleasePath = "/etc/os-release");

private:
    explicit Machine(std::string root);
    std::string m_root; // with "/" at the end, or empty in host mode
    std::string m_user;
};

} // namespace kivo
