#pragma once
// The browser and hosts repairs as plain functions; the worker's slots only run them and word the
// result.
#include <string>
#include <string_view>

namespace kivo::repair {

// The http handler's command for Internet Explorer: the program's path in double quotes, a blank
// and "%1" in double quotes.
std::string browserCommandFor(const std::string& iePath);

// Writes the http open command naming Internet Explorer (its Windows path) into the registry.
// False when the path cannot be built or the registry write failed.
bool writeBrowserCommand();

// The hosts file's new text: every line that redirects the maker's hosts (see
// diag::isSuspiciousHostsLine) becomes "#" followed by the line without its surrounding white
// space; every other line stays as read. Lines end in LF; a CR before an LF is a line end too.
std::string commentOutSuspiciousLines(std::string_view text);

enum class HostsRestore { Restored, Unreadable, WriteFailed };

// Rewrites the hosts file with its suspicious lines commented out. The old file is first kept as
// "hosts.bak" beside it (an existing backup is kept instead, as the older one), then the new text
// goes to a temporary file beside hosts, is synced and renamed over it: hosts is always either
// the old text or the new, never missing or cut. The new file keeps the old one's owner and mode;
// when hosts is a symbolic link, the file it leads to is rewritten (the link stays) and the backup
// is a real file. A FIFO or anything but a plain file at hosts is Unreadable, never waited on.
HostsRestore restoreHostsFile(const std::string& hostsPath);

} // namespace kivo::repair
