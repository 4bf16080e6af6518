/*
 * Turns Windows paths into host paths and answers Windows folder variables for the sandboxed
 * machine. toHostPath only rewrites separators for a path without a drive letter; a drive path is
 * resolved against the machine root, and only in sandbox mode. machineVariable builds its table
 * from the machine's user name and Windows version on each call. environmentLookup asks
 * machineVariable first and then the process environment.
 */
#include "platform/machine/winpath.h"

#include "platform/base/text.h"
#include "platform/machine/machine.h"
#include "platform/machine/osinfo.h"
#include "platform/os/environment.h"

#include <utility>
#include <vector>

namespace kivo::winpath {

namespace {

using kivo::text::asciiUpper;

bool hasDriveLetter(const std::string& path)
{
    // A letter of either case followed by ':' counts, so "c:" and a drive-relative "c:foo" both
    // qualify.
    return path.size() >= 2 && path[1] == ':' && asciiUpper(path[0]) >= 'A' && asciiUpper(path[0]) <= 'Z';
}

std::string slashes(std::string text)
{
    for (char& c : text) {
        if (c == '\\')
            c = '/';
    }
    return text;
}

} // namespace

std::string toHostPath(const std::string& windowsPath)
{
    if (!hasDriveLetter(windowsPath))
        return slashes(windowsPath);
    // In host mode a drive path has no host counterpart, so the empty string stands for absent.
    const Machine machine = Machine::instance();
    if (!machine.isSandbox())
        return {};
    const char drive = asciiUpper(windowsPath[0]);
    // "." and ".." resolve as Windows resolves them: nothing climbs above the drive's root, so
    // no drive path leads out of the machine.
    std::vector<std::string> parts;
    const std::string tail = slashes(windowsPath.substr(2));
    std::size_t start = 0;
    // The `<=` lets the text after the last '/' be taken, and an empty tail still yields one empty
    // part. For example, "/a/./../b/" gives the parts "", "a", ".", "..", "b" and "": "." and ""
    // are dropped and ".." removes "a", which leaves ["b"].
    while (start <= tail.size()) {
        std::size_t end = tail.find('/', start);
        if (end == std::string::npos)
            end = tail.size();
        const std::string part = tail.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        // After the last part, `end` is tail.size(), so `start` passes the end and the loop stops.
        start = end + 1;
    }
    std::string rest;
    for (std::size_t i = 0; i < parts.size(); ++i)
        rest += (i ? "/" : "") + parts[i];
    // A trailing slash is kept only when parts remain, so "C:\" and "C:\.." both map to the root
    // itself.
    if (!parts.empty() && !tail.empty() && tail.back() == '/')
        rest += '/';
    std::string base = machine.root();
    // Only C is the root. For example, "d:\x\y" becomes root + "D/x/y", with the letter
    // upper-cased.
    if (drive != 'C')
        base += std::string(1, drive) + "/";
    return base + rest;
}

std::optional<std::string> machineVariable(const std::string& name)
{
    const Machine machine = Machine::instance();
    if (!machine.isSandbox())
        return std::nullopt;
    const std::string user = machine.userName();
    const std::string profile = "C:\\Users\\" + user;
    std::vector<std::pair<const char*, std::string>> table = {
        {"SystemDrive", "C:"},
        {"SystemRoot", "C:\\Windows"},
        {"windir", "C:\\Windows"},
        {"ProgramFiles", "C:\\Program Files"},
        {"ProgramW6432", "C:\\Program Files"},
        {"CommonProgramFiles", "C:\\Program Files\\Common Files"},
        {"USERPROFILE", profile},
        {"APPDATA", profile + "\\AppData\\Roaming"},
        {"LOCALAPPDATA", profile + "\\AppData\\Local"},
        {"TEMP", profile + "\\AppData\\Local\\Temp"},
        {"TMP", profile + "\\AppData\\Local\\Temp"},
        {"USERNAME", user},
    };
    // ProgramFiles(x86) exists only when the machine's Windows version is 64-bit.
    if (windowsVersion(machine).is64BitOs)
        table.emplace_back("ProgramFiles(x86)", "C:\\Program Files (x86)");
    for (const auto& [key, value] : table) {
        // The first entry whose name matches, ignoring ASCII case, gives the value.
        if (kivo::text::equalsIgnoringAsciiCase(key, name))
            return value;
    }
    return std::nullopt;
}

std::optional<std::string> environmentLookup(const std::string& name)
{
    if (auto value = machineVariable(name))
        return value;
    // Windows variable names ignore case; the process environment is searched as written and
    // then in upper case, the way the usual names are spelled here.
    std::string upper = name;
    for (char& c : upper)
        c = asciiUpper(c);
    // The name is tried as written, then upper-cased; the first one that is defined wins, even
    // with an empty value.
    for (const std::string& key : {name, upper}) {
        if (os::hasEnv(key.c_str()))
            return os::getEnv(key.c_str());
    }
    return std::nullopt;
}

} // namespace kivo::winpath
