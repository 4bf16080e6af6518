#include "platform/client/kivoclient.h"

#include "platform/base/fsutil.h"
#include "platform/machine/machine.h"
#include "platform/machine/registry.h"
#include "zozurired/text.h"

namespace kivo::client {

std::string installDir()
{
    std::string dir = registry::readString(kRegistryKey, kInstallDirValue).value_or("");
    if (ZoZurired::text::toWideString(dir).size() > kInstallDirMaxChars)
        return {};
    return dir;
}

std::string launcherXmlPath()
{
    const std::string dir = installDir();
    return dir.empty() ? std::string() : fsutil::join(dir, kLauncherXml);
}

std::string dataDir()
{
    const std::string appData = Machine::instance().appDataDir();
    return appData.empty() ? std::string() : fsutil::withSlash(appData) + kDataSubdir;
}

std::string backupDir()
{
    const std::string appData = Machine::instance().appDataDir();
    return appData.empty() ? std::string() : fsutil::withSlash(appData) + kBackupSubdir;
}

} // namespace kivo::client
