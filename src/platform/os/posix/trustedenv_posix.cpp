/*
 * Snapshots this process's environment and passes it, with whether the process runs elevated for
 * another user, to shared filters that build a child environment or list ignored variables.
 */
#include "platform/os/privatefiles.h"
#include "platform/os/trustedenv.h"

extern char** environ;

namespace kivo::os {

namespace {

std::vector<std::string> ours()
{
    std::vector<std::string> entries;
    for (char** e = environ; e && *e; ++e)
        entries.emplace_back(*e);
    return entries;
}

} // namespace

std::vector<std::string> environmentForChildren()
{
    return childEnvironment(ours(), runsElevatedForAnotherUser());
}

std::vector<std::string> ignoredVariables()
{
    return ignoredVariables(ours(), runsElevatedForAnotherUser());
}

} // namespace kivo::os
