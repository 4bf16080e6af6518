#pragma once
// Windows paths as they stand in registry values and command lines ("C:\Program Files\x.exe"),
// mapped onto this machine's files, and the Windows environment variables that name its folders.
//
// Mapping (sandbox mode): the system drive "C:" is the machine root, so "C:\Program Files\x.exe"
// becomes "<root>Program Files/x.exe"; another drive letter X becomes the folder "<root>X/"
// (upper case). Backslashes become "/". A relative path or one that already starts with "/" keeps
// its text with "/" for "\".
// Host mode: there are no drives, so a path with a drive letter maps to "" (absent); other paths
// keep their text as in sandbox mode.
#include <optional>
#include <string>

namespace kivo::winpath {

// The host path for a Windows path; empty when it has none on this machine.
std::string toHostPath(const std::string& windowsPath);

// A Windows environment variable that names a machine folder, in Windows form ("C:\Windows"):
// SystemDrive, SystemRoot, windir, ProgramFiles, ProgramFiles(x86) (on 64-bit Windows),
// ProgramW6432, CommonProgramFiles, USERPROFILE, APPDATA, LOCALAPPDATA, TEMP, TMP, USERNAME.
// Names compare ignoring case. Only in sandbox mode; nullopt otherwise or for other names.
std::optional<std::string> machineVariable(const std::string& name);

// The variable lookup of this program's %NAME% expansion: the machine's Windows folders
// (machineVariable) first, then the process environment; nullopt when neither defines it.
std::optional<std::string> environmentLookup(const std::string& name);

} // namespace kivo::winpath
