// The running process, its user and its environment on Linux.
#include "platform/os/environment.h"

#include <climits>
#include <cstdlib>
#include <pwd.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kivo::os {

std::string executablePath()
{
    char buf[PATH_MAX + 1];
    // The link target comes back without a terminating NUL, so its length n builds the string; a
    // failed read gives an empty path.
    ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
    if (n <= 0)
        return {};
    return std::string(buf, static_cast<std::size_t>(n));
}

int currentProcessId()
{
    return static_cast<int>(::getpid());
}

int currentThreadId()
{
    // The kernel's id for the calling thread, which temporaryNameFor joins to the process id so
    // each thread gets its own temporary.
    return static_cast<int>(::syscall(SYS_gettid));
}

unsigned currentUserId()
{
    return static_cast<unsigned>(::getuid());
}

unsigned effectiveUserId()
{
    return static_cast<unsigned>(::geteuid());
}

std::string currentUserName()
{
    struct passwd pwd
    {
    };
    struct passwd* result = nullptr;
    char buf[4096];
    // A failed lookup, a missing record or an empty name falls back to USER, then to "user".
    if (::getpwuid_r(::getuid(), &pwd, buf, sizeof buf, &result) == 0 && result && result->pw_name &&
        *result->pw_name)
        return result->pw_name;
    std::string env = getEnv("USER");
    return env.empty() ? "user" : env;
}

std::string getEnv(const char* name)
{
    const char* v = std::getenv(name);
    // Unset and set-to-empty both give an empty string; hasEnv tells them apart.
    return v ? std::string(v) : std::string();
}

bool hasEnv(const char* name)
{
    return std::getenv(name) != nullptr;
}

} // namespace kivo::os
