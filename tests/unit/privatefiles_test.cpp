/*
 * Tests the file helpers that create, read and make folders without acting through names another
 * user may have placed. They cover exclusive creation with owner-only mode, reads that open
 * regular files only, private folders checked for type and mode with a reason on refusal, unique
 * run folders, and the acting user under sudo. Each test works in its own folder from
 * makeScratchDir.
 */
#include "platform/os/privatefiles.h"
#include "support/sandbox.h"
#include "support/scopedenv.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using namespace kivo;

namespace {

// lstat reads a symlink's own mode rather than its target's. The mask keeps permission and special
// bits only.
mode_t modeOf(const std::string& path)
{
    struct stat st
    {
    };
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

} // namespace

TEST(PrivateFiles, NewFileIsOwnerOnlyWhateverTheUmask)
{
    const std::string dir = test::makeScratchDir("private");
    // With umask 0 nothing masks the requested bits, so the 0600 result shows that writeNewFile
    // itself asks for owner-only access.
    const mode_t old = ::umask(0);
    ASSERT_TRUE(os::writeNewFile(dir + "report.log", "text"));
    ::umask(old);
    EXPECT_EQ(modeOf(dir + "report.log"), 0600u);
    EXPECT_EQ(test::readFile(dir + "report.log"), "text");
}

// Whatever another user planted under the name, nothing is written through it and nothing blocks.
TEST(PrivateFiles, PlantedNamesAreRefusedAndLeftAlone)
{
    const std::string dir = test::makeScratchDir("private");
    const std::string target = dir + "target";
    std::ofstream(target) << "precious";
    fs::create_symlink(target, dir + "link");
    fs::create_symlink(dir + "missing", dir + "dangling");
    ASSERT_EQ(::mkfifo((dir + "fifo").c_str(), 0666), 0);
    std::ofstream(dir + "existing") << "old";

    // A link to a file, a dangling link, a FIFO and a plain file each make both creators fail. The
    // dangling link's target is not created, and the FIFO does not block waiting for a reader.
    for (const char* name : {"link", "dangling", "fifo", "existing"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(os::createFileExclusive(dir + name), -1);
        EXPECT_FALSE(os::writeNewFile(dir + name, "new"));
    }
    EXPECT_EQ(test::readFile(target), "precious");
    EXPECT_FALSE(fs::exists(dir + "missing"));
    EXPECT_EQ(test::readFile(dir + "existing"), "old");
}

TEST(PrivateFiles, ReadingOpensOnlyRegularFiles)
{
    const std::string dir = test::makeScratchDir("private");
    std::ofstream(dir + "plain") << "x";
    fs::create_symlink(dir + "plain", dir + "link");
    ASSERT_EQ(::mkfifo((dir + "fifo").c_str(), 0666), 0);

    const int fd = os::openRegularFileForRead(dir + "plain");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "reads block again once the file is known regular";
    ::close(fd);
    EXPECT_EQ(os::openRegularFileForRead(dir + "link"), -1);
    EXPECT_EQ(os::openRegularFileForRead(dir + "fifo"), -1); // returns at once: no writer needed
    EXPECT_EQ(os::openRegularFileForRead(dir + "none"), -1);
}

TEST(PrivateFiles, PrivateFolderIsMadeOrRefusedWithAReason)
{
    const std::string dir = test::makeScratchDir("private");
    // ensurePrivateFolder returns an empty string on success and a reason otherwise. A trailing
    // slash makes no difference, and the new folder gets mode 0700.
    EXPECT_EQ(os::ensurePrivateFolder(dir + "fresh/"), "");
    EXPECT_EQ(modeOf(dir + "fresh"), 0700u);
    EXPECT_EQ(os::ensurePrivateFolder(dir + "fresh"), "") << "an existing folder of ours is fine";

    fs::create_directory(dir + "open");
    ::chmod((dir + "open").c_str(), 0777);
    // A folder other users can write is refused with a reason naming them.
    EXPECT_NE(os::ensurePrivateFolder(dir + "open").find("other users"), std::string::npos);

    fs::create_symlink(dir + "fresh", dir + "link");
    // A symlink to a good private folder is still refused as not a folder.
    EXPECT_NE(os::ensurePrivateFolder(dir + "link").find("not a folder"), std::string::npos);

    std::ofstream(dir + "file") << "x";
    EXPECT_NE(os::ensurePrivateFolder(dir + "file"), "");
    EXPECT_NE(os::ensurePrivateFolder(dir + "no/such/parent"), "");
}

TEST(PrivateFiles, UniqueFoldersAreFreshAndPrivate)
{
    const std::string dir = test::makeScratchDir("private");
    // Two calls with the same prefix give different folders, returned with a trailing slash and
    // mode 0700. A missing parent gives an empty string.
    const std::string a = os::makeUniqueFolder(dir, "run-");
    const std::string b = os::makeUniqueFolder(dir, "run-");
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    EXPECT_NE(a, b);
    EXPECT_EQ(a.back(), '/');
    EXPECT_EQ(modeOf(a.substr(0, a.size() - 1)), 0700u);
    EXPECT_TRUE(os::makeUniqueFolder(dir + "none/", "run-").empty());
}

TEST(PrivateFiles, ActingUserFollowsSudoOnlyForRoot)
{
    test::ScopedEnv env;
    env.set("SUDO_UID", "4242");
    // Only for root does a numeric SUDO_UID become the acting user. A value like "12x" is rejected
    // whole, and root's own uid 0 is used instead.
    if (::getuid() == 0) {
        EXPECT_EQ(os::actingUserId(), 4242u);
        EXPECT_TRUE(os::runsElevatedForAnotherUser());
        env.set("SUDO_UID", "12x");
        EXPECT_EQ(os::actingUserId(), 0u) << "a malformed value is not trusted";
    } else {
        EXPECT_EQ(os::actingUserId(), static_cast<unsigned>(::getuid())) << "only root acts for another";
        EXPECT_FALSE(os::runsElevatedForAnotherUser());
    }
    // With SUDO_UID unset, the acting user is the real uid whoever runs the test.
    env.unset("SUDO_UID");
    EXPECT_EQ(os::actingUserId(), static_cast<unsigned>(::getuid()));
    EXPECT_FALSE(os::runsElevatedForAnotherUser());
}
