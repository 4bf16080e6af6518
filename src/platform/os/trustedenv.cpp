/*
 * Filters environment variables by rights: under raised rights every KIVO_* name and TMPDIR reads
 * as unset, and a child's environment keeps only an allow-list, which is wider when not raised.
 * childEnvironment and ignoredVariables both take the name up to the first '=' of each
 * "NAME=value" entry and keep the input order.
 */
#include "platform/os/trustedenv.h"

#include "platform/os/environment.h"
#include "platform/os/privatefiles.h"

#include <algorithm>

namespace kivo::os {

namespace {

bool startsWith(std::string_view text, std::string_view prefix)
{
    // substr clamps to the text's length, so a prefix longer than the text does not match.
    return text.substr(0, prefix.size()) == prefix;
}

} // namespace

bool steersRaisedRun(std::string_view name)
{
    return startsWith(name, "KIVO_") || name == "TMPDIR";
}

std::string trustedEnv(const char* name, bool raised)
{
    // A steering name reads as empty without the environment being asked.
    if (raised && steersRaisedRun(name))
        return {};
    return getEnv(name);
}

std::string trustedEnv(const char* name)
{
    return trustedEnv(name, runsElevatedForAnotherUser());
}

std::vector<std::string> ignoredVariables(const std::vector<std::string>& ours, bool raised)
{
    std::vector<std::string> names;
    if (!raised)
        return names;
    for (const std::string& entry : ours) {
        // An entry without '=' gives npos, so the whole entry is taken as the name.
        const std::string name = entry.substr(0, entry.find('='));
        if (steersRaisedRun(name))
            names.push_back(name);
    }
    return names;
}

bool keptForChild(std::string_view name, bool raised)
{
    static constexpr std::string_view always[] = {"PATH",
                                                  "HOME",
                                                  "USER",
                                                  "LOGNAME",
                                                  "LANG",
                                                  "LANGUAGE",
                                                  "DISPLAY",
                                                  "XAUTHORITY",
                                                  "WAYLAND_DISPLAY",
                                                  "XDG_RUNTIME_DIR",
                                                  "DBUS_SESSION_BUS_ADDRESS"};
    // Example: LC_ALL matches the LC_ prefix and is kept even when raised, while TMPDIR is not in
    // this list, so a raised child loses it.
    if (std::find(std::begin(always), std::end(always), name) != std::end(always) || startsWith(name, "LC_"))
        return true;
    if (raised)
        return false;
    static constexpr std::string_view ownRun[] = {"TMPDIR",        "QT_QPA_PLATFORM", "ASAN_OPTIONS",
                                                  "UBSAN_OPTIONS", "TSAN_OPTIONS",    "LSAN_OPTIONS"};
    return std::find(std::begin(ownRun), std::end(ownRun), name) != std::end(ownRun) ||
           startsWith(name, "KIVO_") || startsWith(name, "XDG_");
}

std::vector<std::string> childEnvironment(const std::vector<std::string>& ours, bool raised)
{
    std::vector<std::string> kept;
    for (const std::string& entry : ours) {
        const std::size_t eq = entry.find('=');
        // The eq > 0 test drops entries with an empty name, such as "=x", and the npos test drops
        // entries without '='.
        if (eq != std::string::npos && eq > 0 && keptForChild(std::string_view(entry).substr(0, eq), raised))
            kept.push_back(entry);
    }
    return kept;
}

} // namespace kivo::os
