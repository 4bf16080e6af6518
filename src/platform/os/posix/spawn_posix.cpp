/*
 * Starts a child process with posix_spawn, giving it stdin, stdout and stderr plus the requested
 * descriptors as 3, 4, and so on, with nothing else open above them. Inherited handles are first
 * copied into a Staged holder. File actions then move the copies to their final numbers and close
 * everything from the first unused number up. Signal dispositions are reset and the signal mask is
 * cleared. Returns the pid, or -1 with errno set.
 */
#include "platform/os/spawn.h"

#include "platform/os/trustedenv.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

namespace kivo::spawn {

namespace {

// Closes the descriptors it holds when it goes.
struct Staged
{
    // Descriptors owned by this holder; each is closed once, in the destructor, so the parent's
    // staged copies go on every return path.
    std::vector<int> fds;
    ~Staged()
    {
        for (int fd : fds)
            ::close(fd);
    }
};

} // namespace

int startChild(const std::string& program, const std::vector<std::string>& argv, const ChildSetup& setup)
{
    if (program.empty()) {
        errno = ENOENT;
        return -1;
    }
    // An empty argv gives the child just the program as argv[0]; args points into argvStore, which
    // must outlive the spawn call.
    std::vector<std::string> argvStore = argv.empty() ? std::vector<std::string>{program} : argv;
    std::vector<char*> args;
    args.reserve(argvStore.size() + 1);
    for (auto& a : argvStore)
        args.push_back(a.data());
    args.push_back(nullptr);

    // Each inherited descriptor is first copied above every number the child is to receive, so
    // placing one never overwrites another still to be placed.
    const int firstClosed = 3 + static_cast<int>(setup.inherit.size());
    Staged staged;
    for (const os::NativeHandle& handle : setup.inherit) {
        const int fd = handle.valid() ? static_cast<int>(handle.native()) : -1;
        if (fd < 0) {
            errno = EBADF;
            return -1;
        }
        // Example: two handles give firstClosed 5, so their copies land at 5 or above, are placed
        // on 3 and 4, and closefrom(5) then shuts the copies in the child. Close-on-exec keeps
        // other spawns from inheriting the copies.
        const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, firstClosed);
        if (copy < 0)
            return -1;
        staged.fds.push_back(copy);
    }

    posix_spawn_file_actions_t actions;
    if (int rc = ::posix_spawn_file_actions_init(&actions); rc != 0) {
        errno = rc;
        return -1;
    }
    posix_spawnattr_t attr;
    if (int rc = ::posix_spawnattr_init(&attr); rc != 0) {
        ::posix_spawn_file_actions_destroy(&actions);
        errno = rc;
        return -1;
    }
    int rc = 0;
    if (!setup.workingDir.empty())
        rc = ::posix_spawn_file_actions_addchdir_np(&actions, setup.workingDir.c_str());
    for (std::size_t i = 0; rc == 0 && i < staged.fds.size(); ++i)
        rc = ::posix_spawn_file_actions_adddup2(&actions, staged.fds[i], 3 + static_cast<int>(i));
    if (rc == 0)
        rc = ::posix_spawn_file_actions_addclosefrom_np(&actions, firstClosed);
    sigset_t all, none;
    ::sigfillset(&all);
    ::sigemptyset(&none);
    // Every signal goes back to its default action and none stays blocked in the child, whatever
    // the parent had.
    if (rc == 0)
        rc = ::posix_spawnattr_setsigdefault(&attr, &all);
    if (rc == 0)
        rc = ::posix_spawnattr_setsigmask(&attr, &none);
    if (rc == 0)
        rc = ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    const os::ChildEnvironment env;
    // glibc reports a failed exec (a missing program) as the spawn's own error.
    if (rc == 0)
        rc = setup.searchPath
                 ? ::posix_spawnp(&pid, program.c_str(), &actions, &attr, args.data(), env.envp())
                 : ::posix_spawn(&pid, program.c_str(), &actions, &attr, args.data(), env.envp());
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attr);
    // A zero rc without a pid is reported as ECHILD, so -1 always comes with errno set.
    if (rc != 0 || pid <= 0) {
        errno = rc != 0 ? rc : ECHILD;
        return -1;
    }
    return pid;
}

} // namespace kivo::spawn
