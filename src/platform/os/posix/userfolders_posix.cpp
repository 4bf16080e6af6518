// The XDG base folders and the system's hosts file.
#include "platform/os/userfolders.h"

#include "platform/base/fsutil.h"
#include "platform/os/environment.h"

namespace kivo::os {

namespace {

// Returns the variable's value when it is an absolute path, else HOME joined with underHome. For
// example, XDG_CACHE_HOME=cache (relative) with HOME=/home/u gives /home/u/.cache/.
std::string xdgHome(const char* variable, const char* underHome)
{
    // The base directory specification ignores relative values.
    const std::string value = getEnv(variable);
    if (!value.empty() && value.front() == '/')
        return fsutil::withSlash(value);
    const std::string home = getEnv("HOME");
    // Without HOME there is no fallback, and every folder built on this helper comes back empty.
    if (home.empty())
        return {};
    return fsutil::withSlash(home) + underHome;
}

} // namespace

std::string userConfigFolder()
{
    return xdgHome("XDG_CONFIG_HOME", ".config/");
}

std::string userCacheFolder()
{
    return xdgHome("XDG_CACHE_HOME", ".cache/");
}

std::string userStateFolder()
{
    return xdgHome("XDG_STATE_HOME", ".local/state/");
}

std::string userTrashFolder()
{
    const std::string data = xdgHome("XDG_DATA_HOME", ".local/share/");
    // Keeps an unset base empty rather than turning it into the relative "Trash/".
    return data.empty() ? std::string() : data + "Trash/";
}

std::vector<std::string> systemProgramFolders()
{
    return {"/usr/", "/opt/", "/bin/", "/sbin/", "/lib/", "/lib64/", "/snap/"};
}

std::string hostsFile()
{
    return "/etc/hosts";
}

} // namespace kivo::os
