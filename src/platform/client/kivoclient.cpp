#include "platform/client/kivoclient.h"

#include "platform/base/fsutil.h"
#include "platform/machine/machine.h"
#include "platform/machine/registry.h"
#include "platform/machine/winpath.h"
#include "zozurired/text.h"

namespace kivo::client {

std::string installDir()
{
    std::string dir = registry::readString(kRegistryKey, kInstallDirValue).value_or("");
    if (ZoZurired::text::toWideString(dir).size() > kInstallDirMaxChars)
        return {};
    return dir;
}

std::string installDirPath()
{
    const std::string value = installDir();
    std::string dir = value.empty() ? std::string() : winpath::toHostPath(value);
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir;
}

std::string launcherXmlPath()
{
    const std::string dir = installDirPath();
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

ExtractRoots packageRoots()
{
    const std::string data = dataDir();
    return ExtractRoots{Machine::instance().tempDir(),
                        data.empty() ? std::string() : data + kKivoPipFile + "/"};
}

} // namespace kivo::client
