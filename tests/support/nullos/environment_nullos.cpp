// The process, its user, its environment and the wall clock: nothing is known.
#include "nullos.h"

#include "platform/os/environment.h"
#include "platform/os/localtime.h"
#include "platform/os/trustedenv.h"

namespace kivo::os {

std::string executablePath()
{
    return {};
}
int currentProcessId()
{
    return -1;
}
int currentThreadId()
{
    return -1;
}
unsigned currentUserId()
{
    return static_cast<unsigned>(-1); // nobody's
}
unsigned effectiveUserId()
{
    return static_cast<unsigned>(-1);
}
std::string currentUserName()
{
    return "user"; // the interface's name for an unknown user
}
std::string getEnv(const char*)
{
    return {};
}
bool hasEnv(const char*)
{
    return false;
}

LocalTime localTimeNow()
{
    return LocalTime{0, 0, 0, 0, 0, 0, 0};
}

std::vector<std::string> environmentForChildren()
{
    return {};
}
std::vector<std::string> ignoredVariables()
{
    return {};
}

} // namespace kivo::os
