/*
 * Runs a test program again inside a private network namespace. A forked child first tries
 * unshare(CLONE_NEWNET); if that works and the unshare tool runs, the program execs itself under
 * `unshare -n` with a marker variable set. The new image sees the marker, configures loopback and
 * records the outcome in g_private, which inPrivateNetwork() reports.
 */
#include "support/netns.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kivo::test {

namespace {

// Set just before the exec and read in the new image to tell the inside run from the outside one.
constexpr const char* kMarker = "KIVO_TEST_PRIVATE_NETWORK";

// Finds the program through PATH and waits for it; true only for a normal exit with status 0, and
// false when the spawn fails.
bool run(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Whether this process may make a network namespace: a child tries it and reports.
bool canUnshare()
{
    // The trial unshare runs in a forked child so this process does not itself move into a new
    // namespace.
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0)
        ::_exit(::unshare(CLONE_NEWNET) == 0 ? 0 : 1);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Set only in the inside run.
bool g_private = false;

} // namespace

bool inPrivateNetwork()
{
    return g_private;
}

bool reexecInPrivateNetwork()
{
    if (const char* marker = std::getenv(kMarker); marker && *marker) {
        // Inside: loopback up; the range and the route belong to this namespace only.
        g_private = run({"ip", "link", "set", "lo", "up"});
        std::ofstream("/proc/sys/net/ipv4/ping_group_range") << "0 2147483647\n";
        run({"ip", "route", "add", "192.0.2.0/24", "dev", "lo"});
        return g_private;
    }
    // Both the kernel's permission and a working unshare program are needed.
    if (!canUnshare() || !run({"unshare", "--version"})) {
        std::fprintf(stderr, "network tests: no private network namespace here, loopback tests only\n");
        return false;
    }
    // The process's own arguments follow "unshare -n --", so index 3 is its argv[0].
    std::vector<std::string> args = {"unshare", "-n", "--"};
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    for (std::string arg; std::getline(cmdline, arg, '\0');)
        args.push_back(arg);
    char self[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    // Fewer than four entries means the command line could not be read.
    if (n <= 0 || args.size() < 4)
        return false;
    // argv[0] is replaced by the resolved executable, so the re-run does not depend on how the
    // program was started; readlink does not terminate the string, so n is the length.
    args[3] = std::string(self, static_cast<std::size_t>(n));
    ::setenv(kMarker, "1", 1);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp("unshare", argv.data());
    ::unsetenv(kMarker); // exec failed: go on here
    // Reached only when execvp failed.
    return false;
}

} // namespace kivo::test
