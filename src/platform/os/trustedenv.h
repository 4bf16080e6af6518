#pragma once
// The environment a run may trust. Under raised rights (set-user-id, or root started through
// sudo) the variables come from the user who started us, so none of ours that move the machine,
// the servers, the opener, the registration program or the temporary folder is believed, and a
// child started from such a run gets only what a desktop program needs.
#include <string>
#include <string_view>
#include <vector>

namespace kivo::os {

// True for the variables a raised run ignores: every KIVO_* and TMPDIR.
bool steersRaisedRun(std::string_view name);

// getEnv(name), except that under raised rights a steering variable reads as unset.
std::string trustedEnv(const char* name);
// As trustedEnv with the rights given (tests).
std::string trustedEnv(const char* name, bool raised);

// The names of the steering variables in `ours` ("NAME=value" entries) a run with these rights
// ignores, in order (for the log).
std::vector<std::string> ignoredVariables(const std::vector<std::string>& ours, bool raised);

// Whether a child keeps "name": locale, PATH, HOME, the display and session bus variables
// always; when not raised also the tool's own KIVO_* (a sandbox machine's processes carry its
// root), TMPDIR, the XDG folders and the Qt and sanitizer settings tests run with.
bool keptForChild(std::string_view name, bool raised);
// The child's environment from ours ("NAME=value" entries), in the same order.
std::vector<std::string> childEnvironment(const std::vector<std::string>& ours, bool raised);

} // namespace kivo::os

namespace kivo::os {

// childEnvironment and ignoredVariables of this process's environment under its own rights.
std::vector<std::string> environmentForChildren();
std::vector<std::string> ignoredVariables();

// Holds "NAME=value" texts and the null-ended pointer array an exec call takes.
class ChildEnvironment
{
public:
    ChildEnvironment() : m_entries(environmentForChildren())
    {
        for (std::string& e : m_entries)
            m_pointers.push_back(e.data());
        m_pointers.push_back(nullptr);
    }
    char* const* envp() const { return m_pointers.data(); }

private:
    std::vector<std::string> m_entries;
    std::vector<char*> m_pointers;
};

} // namespace kivo::os
