/*
 * Works out where the client lives from its registry value and from the machine's application-data
 * folder, and answers process and list-entry questions about it. Each path getter returns empty
 * text when its source is missing, and each getter built on another passes that empty result on,
 * so callers test one condition.
 */
#include "platform/client/kivoclient.h"

#include "platform/base/fsutil.h"
#include "platform/base/text.h"
#include "platform/machine/machine.h"
#include "platform/machine/registry.h"
#include "platform/machine/winpath.h"
#include "platform/os/process.h"

namespace kivo::client {

std::string installDir()
{
    std::string dir = registry::readString(kRegistryKey, kInstallDirValue).value_or("");
    // utf8Length counts as wide characters. A value of 1023 such characters is dropped the same
    // way as a missing value, so the client counts as not installed.
    if (text::utf8Length(dir) > kInstallDirMaxChars)
        return {};
    return dir;
}

std::string installDirPath()
{
    const std::string value = installDir();
    std::string dir = value.empty() ? std::string() : winpath::toHostPath(value);
    // Trailing slashes go, but the size check keeps a lone "/" root: "a/b//" becomes "a/b".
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
    // With no data folder the QXR root is empty, and PackagePaths::resolve then refuses every
    // "QXR/..." entry.
    return ExtractRoots{Machine::instance().tempDir(),
                        data.empty() ? std::string() : data + kKivoPipFile + "/"};
}

bool isProcessNamed(std::string_view exeName, std::string_view name)
{
    return text::equalsIgnoringAsciiCase(exeName, name);
}

bool isClientRunning()
{
    const auto snapshot = proc::processSnapshot();
    // A failed snapshot reports the client as running, so "not running" is only answered after
    // every process was looked at.
    if (!snapshot)
        return true;
    for (const auto& p : *snapshot) {
        if (isProcessNamed(p.exeName, kMainProcess))
            return true;
    }
    return false;
}

unsigned parseLeadingId(const std::string& entry)
{
    // Without a separator, find gives npos and the whole entry is taken: "1234-Kivo:5678" gives
    // "1234", "77" gives "77".
    std::string head = entry.substr(0, entry.find(kEntrySeparator));
    // Read as a whole decimal number, surrounding white space allowed; anything else is 0.
    const std::size_t b = head.find_first_not_of(" \t\r\n");
    const std::size_t e = head.find_last_not_of(" \t\r\n");
    if (b == std::string::npos)
        return 0;
    head = head.substr(b, e - b + 1);
    // " 42 " gives 42; "4 2", "-1" and "4294967296" (above the bound) give 0.
    return static_cast<unsigned>(text::parseDecimal(head, 0xFFFFFFFFu).value_or(0));
}

} // namespace kivo::client
