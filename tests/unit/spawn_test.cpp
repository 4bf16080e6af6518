#include "platform/os/process.h"
#include "platform/os/run.h"
#include "support/manualclock.h"
#include "support/sandbox.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace fs = std::filesystem;
using kivo::spawn::OnTimeout;
using kivo::spawn::runProgram;

TEST(Spawn, ExitCodesAndMissingPrograms)
{
    auto r = runProgram("sh", {"-c", "exit 7"}, 10000, OnTimeout::Kill);
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 7);
    r = runProgram("true", {}, 10000, OnTimeout::Kill);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_FALSE(runProgram("kivo-no-such-program", {}, 1000, OnTimeout::Kill).started);
    EXPECT_FALSE(runProgram("/nonexistent/dir/prog", {}, 1000, OnTimeout::Kill).started);
    EXPECT_FALSE(runProgram("", {}, 1000, OnTimeout::Kill).started);
}

TEST(Spawn, ArgumentsArriveUntouched)
{
    const std::string dir = kivo::test::makeScratchDir("spawn");
    const std::string out = dir + "args";
    const std::string tricky = "a b; $(echo no) `x` 'q' \"d\" *";
    auto r =
        runProgram("sh", {"-c", "printf '%s' \"$1\" > \"$2\"", "sh", tricky, out}, 10000, OnTimeout::Kill);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(kivo::test::readFile(out), tricky);
    fs::remove_all(dir);
}

TEST(Spawn, ATimedOutProgramIsKilled)
{
    const std::string dir = kivo::test::makeScratchDir("spawn");
    const std::string pidFile = dir + "pid";
    auto r = runProgram("sh", {"-c", "echo $$ > \"$0\"; exec sleep 30", pidFile}, 300, OnTimeout::Kill);
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.exited);
    // When the shell got as far as writing its id, that process must be gone (killed and reaped);
    // on a slow machine it may have been killed before it wrote anything.
    std::string pid;
    std::ifstream(pidFile) >> pid;
    if (!pid.empty()) {
        EXPECT_FALSE(fs::exists("/proc/" + pid));
    }
    fs::remove_all(dir);
}

namespace {

std::string fdTarget(const std::string& dir, int fd)
{
    std::error_code ec;
    return fs::read_symlink(dir + std::to_string(fd), ec).string();
}

std::set<int> openDescriptors(int pid)
{
    std::set<int> fds;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        fds.insert(std::stoi(e.path().filename().string()));
    return fds;
}

// A signal-set line of /proc/<pid>/status ("SigBlk:", "SigIgn:") as a bit mask.
unsigned long long signalMask(int pid, const std::string& field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field, 0) == 0)
            return std::stoull(line.substr(field.size()), nullptr, 16);
    ADD_FAILURE() << field << " missing";
    return ~0ull;
}

// True once the process waits in its sleep: the loader and the locale set-up, which open files for
// a moment, are behind it. Where the kernel does not show the system call, a sleeping state is
// the closest sign.
bool inItsSleep(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long call = -1;
    if (in >> call) {
#ifdef SYS_nanosleep
        if (call == SYS_nanosleep)
            return true;
#endif
        return call == SYS_clock_nanosleep;
    }
    const auto record = kivo::proc::readProcessRecord(pid);
    return record && record->sleeping;
}

// Asks until `done` holds or ten seconds pass.
template <typename F> bool eventually(F done)
{
    for (int i = 0; i < 1000; ++i) {
        if (done())
            return true;
        ::usleep(10000);
    }
    return done();
}

} // namespace

// Every child starts alike: 0-2, the descriptors handed over as 3, 4, ..., nothing else, and no
// blocked or ignored signal of ours.
TEST(Spawn, ChildrenGetOnlyWhatTheyAreGiven)
{
    const std::string dir = kivo::test::makeScratchDir("spawn");
    // Descriptors without close-on-exec, as a library might leave them.
    const int stray = ::open((dir + "stray").c_str(), O_CREAT | O_WRONLY, 0600);
    const int first = ::open((dir + "first").c_str(), O_CREAT | O_WRONLY, 0600);
    const int second = ::open((dir + "second").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(stray, 0);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);

    sigset_t blocked, old;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &old), 0);
    struct sigaction ignore = {}, oldAction = {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGUSR2, &ignore, &oldAction), 0);

    kivo::spawn::ChildSetup setup;
    setup.searchPath = true;
    using kivo::os::NativeHandle;
    setup.inherit = {NativeHandle::fromNative(second),
                     NativeHandle::fromNative(first)}; // handed over in this order, whatever their numbers
    auto child = kivo::proc::startProcess("sleep", {"sleep", "30"}, setup);

    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    sigaction(SIGUSR2, &oldAction, nullptr);
    ASSERT_TRUE(child);

    const std::string self = "/proc/self/fd/";
    const std::string theirs = "/proc/" + std::to_string(child->pid()) + "/fd/";
    // The loader holds a library open for a moment after the start; a descriptor of ours would
    // still be there once the program sleeps.
    const std::set<int> expected{0, 1, 2, 3, 4};
    EXPECT_TRUE(eventually([&] { return inItsSleep(child->pid()); }));
    EXPECT_EQ(openDescriptors(child->pid()), expected);
    EXPECT_EQ(fdTarget(theirs, 3), fdTarget(self, second));
    EXPECT_EQ(fdTarget(theirs, 4), fdTarget(self, first));
    for (int fd = 0; fd <= 2; ++fd)
        EXPECT_EQ(fdTarget(theirs, fd), fdTarget(self, fd)) << fd;
    const unsigned long long usr = (1ull << (SIGUSR1 - 1)) | (1ull << (SIGUSR2 - 1));
    EXPECT_EQ(signalMask(child->pid(), "SigBlk:") & usr, 0u);
    EXPECT_EQ(signalMask(child->pid(), "SigIgn:") & usr, 0u);

    EXPECT_TRUE(child->terminate(0));
    EXPECT_EQ(child->wait(-1), kivo::proc::WaitResult::Exited);
    ::close(stray);
    ::close(first);
    ::close(second);
    fs::remove_all(dir);
}

TEST(Spawn, AHandedOverPipeReachesTheChild)
{
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    kivo::spawn::ChildSetup setup;
    setup.searchPath = true;
    setup.inherit = {kivo::os::NativeHandle::fromNative(p[1])};
    auto child = kivo::proc::startProcess("sh", {"sh", "-c", "printf through >&3"}, setup);
    ::close(p[1]);
    ASSERT_TRUE(child);
    std::string got;
    char buf[64];
    for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;)
        got.append(buf, static_cast<std::size_t>(n));
    ::close(p[0]);
    EXPECT_EQ(got, "through");
    EXPECT_EQ(child->wait(-1), kivo::proc::WaitResult::Exited);
    EXPECT_EQ(child->exitCode(), 0);
}

TEST(Spawn, AMissingProgramOrFolderIsNoChild)
{
    kivo::spawn::ChildSetup setup;
    EXPECT_FALSE(kivo::proc::startProcess("sleep", {"sleep", "1"}, setup)); // no PATH lookup asked
    setup.searchPath = true;
    setup.workingDir = "/nonexistent/kivo-folder";
    EXPECT_FALSE(kivo::proc::startProcess("true", {"true"}, setup));
    setup.workingDir.clear();
    setup.inherit = {kivo::os::NativeHandle()}; // no handle at all
    EXPECT_FALSE(kivo::proc::startProcess("true", {"true"}, setup));
}

// The wait is kept on the program's clock: an hour there ends it, however little real time passed.
TEST(Spawn, TheWaitFollowsTheClock)
{
    kivo::test::ManualClock clock(0xFFFFFF00u);
    kivo::test::ScopedClock scoped(clock);
    auto run = std::async(std::launch::async,
                          [] { return runProgram("sleep", {"3600"}, 3600000, OnTimeout::Kill); });
    while (run.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        clock.advance(3600000);
    const auto r = run.get();
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.exited);
}
