#pragma once
// The mapping from a redacted package's placeholders back to the real values. It never goes into
// the package: it stays in the user's state folder, one file per package, readable by the user
// alone, so the user can answer support's questions about a placeholder later.
#include <string>
#include <vector>

namespace kivo::collect {

// One placeholder and the value it stands for.
struct Replacement
{
    std::string kind;        // "user", "home", "host", "account", "keyword", "ipv4", "ipv6", "mac"
    std::string placeholder; // "user1", "192.0.2.1", ...
    std::string value;       // as configured (names) or in canonical form (addresses)
    bool operator==(const Replacement&) const = default;
};

// Where a package's mapping is kept: `folder` + "/" + the package's file name + ".json". Empty
// when the file name is no plain name (empty, ".", "..", or holding a '/').
std::string mappingPath(const std::string& folder, const std::string& packageFileName);

// Makes `folder` (no "/" at its end) a folder of the user's alone: the folders above it that are
// missing are made 0700 first, existing ones are left as they are. Empty when fit, else why not.
std::string ensureUserFolder(const std::string& folder);

// Writes the mapping to `path` as JSON. The file is created new (an existing name of any kind is
// refused, a link is not followed), mode 0600, in a folder that is made (when missing; its parent
// must exist) or checked to be the user's alone. Returns an empty text on success, else why not
// (for the log).
std::string saveMapping(const std::string& path, const std::vector<Replacement>& replacements);

// Reads a mapping written by saveMapping (a regular file, never through a link). False, with why
// in `error`, when it cannot be read or is no mapping.
bool loadMapping(const std::string& path, std::vector<Replacement>& replacements, std::string& error);

} // namespace kivo::collect
