#include "platform/os/spawn.h"
#include "support/sandbox.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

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
