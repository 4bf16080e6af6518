// The tool's own files where another user may have planted names first: nothing is written
// through a link, nothing waits on a FIFO, every new file is the user's alone, and folders are
// removed without ever leaving them through a link.
#include "platform/net/httpdownload.h"
#include "platform/os/durablefile.h"
#include "platform/os/fileops.h"
#include "platform/os/foldertree.h"
#include "platform/os/minidump.h"
#include "platform/os/safewrite.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace fs = std::filesystem;
using namespace kivo;
using kivo::test::readFile;

namespace {

mode_t modeOf(const std::string& path)
{
    struct stat st
    {
    };
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

bool isRegular(const std::string& path)
{
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(path, ec));
}

// Each kind of name another user could plant where the tool writes next.
enum class Planted { Link, DanglingLink, Fifo };

class PlantedName : public ::testing::TestWithParam<Planted>
{
protected:
    std::string dir = kivo::test::makeScratchDir("safefiles");
    std::string secret = dir + "secret.txt";

    void SetUp() override { std::ofstream(secret) << "precious"; }

    void plant(const std::string& path) const
    {
        switch (GetParam()) {
        case Planted::Link:
            fs::create_symlink(secret, path);
            break;
        case Planted::DanglingLink:
            fs::create_symlink(dir + "made-through-the-link", path);
            break;
        case Planted::Fifo:
            ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);
            break;
        }
    }

    // The name now holds a new regular file of ours, and what the link led to is untouched.
    void expectReplaced(const std::string& path, const std::string& content) const
    {
        EXPECT_TRUE(isRegular(path)) << path;
        EXPECT_EQ(readFile(path), content);
        EXPECT_EQ(modeOf(path), 0600u) << path;
        EXPECT_EQ(readFile(secret), "precious");
        EXPECT_FALSE(fs::exists(dir + "made-through-the-link"));
    }

    // Nothing but the planted name and the secret is left in the folder: no temporary stays.
    void expectNoLeftovers(const std::string& keep) const
    {
        for (const auto& e : fs::directory_iterator(dir)) {
            const std::string name = e.path().string();
            EXPECT_TRUE(name == secret || name == keep) << name;
        }
    }
};

TEST_P(PlantedName, ReplaceWithNewFileNeverWritesThrough)
{
    const std::string path = dir + "download.xml";
    plant(path);
    const std::string data = "new content";
    ASSERT_TRUE(os::replaceWithNewFile(path, data.data(), data.size()));
    expectReplaced(path, data);
    expectNoLeftovers(path);
}

TEST_P(PlantedName, ADumpNameIsReplacedNotWrittenThrough)
{
    // A process id above the kernel's limit never exists: the dump fails and leaves an empty file,
    // which must be a new one of ours.
    const int pidMax = std::stoi(readFile("/proc/sys/kernel/pid_max"));
    const std::string path = dir + "Kivo_1.dmp";
    plant(path);
    EXPECT_FALSE(writeMiniDump(path, pidMax + 1, 3));
    expectReplaced(path, "");
}

TEST_P(PlantedName, ADownloadNeverWritesThroughItsName)
{
    // Nothing listens on port 1 of loopback: the download fails, and its file (kept even then)
    // must still be a new one.
    const std::string path = dir + "minicard-lights.xml";
    plant(path);
    HttpDownloader downloader(dir);
    downloader.setKeepFailedFile(true); // as the download check keeps it
    HttpTimeouts timeouts = defaultHttpTimeouts();
    timeouts.connectSeconds = 2;
    downloader.setTimeouts(timeouts);
    EXPECT_FALSE(downloader.downloadFile("http://127.0.0.1:1/minicard-lights.xml"));
    expectReplaced(path, "");
    expectNoLeftovers(path);
}

TEST_P(PlantedName, TheDurableWritersTemporaryIsNeverWrittenThrough)
{
    const std::string path = dir + "config.txt";
    plant(os::temporaryNameFor(path));
    ASSERT_EQ(os::writeFileDurably(path, "settings", os::PlaceMode::NewOnly), os::PlaceResult::Written);
    expectReplaced(path, "settings");
    EXPECT_FALSE(fs::exists(fs::symlink_status(os::temporaryNameFor(path))));
}

TEST_P(PlantedName, DurableNewOnlyLeavesAPlantedNameAlone)
{
    const std::string path = dir + "config.txt";
    plant(path);
    EXPECT_EQ(os::writeFileDurably(path, "settings", os::PlaceMode::NewOnly), os::PlaceResult::AlreadyThere);
    EXPECT_FALSE(isRegular(path));
    EXPECT_EQ(readFile(secret), "precious");
    EXPECT_FALSE(fs::exists(dir + "made-through-the-link"));
}

TEST_P(PlantedName, AnExclusiveStreamRefusesTheName)
{
    const std::string path = dir + "package.zip";
    plant(path);
    EXPECT_EQ(os::openStream(path, os::StreamMode::CreateNew), nullptr);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(os::openStream(path, os::StreamMode::UpdateExisting), nullptr);
    EXPECT_EQ(os::openStream(path, os::StreamMode::ReadExisting), nullptr);
    EXPECT_EQ(readFile(secret), "precious");
}

INSTANTIATE_TEST_SUITE_P(Kinds, PlantedName,
                         ::testing::Values(Planted::Link, Planted::DanglingLink, Planted::Fifo),
                         [](const auto& info) {
                             switch (info.param) {
                             case Planted::Link:
                                 return std::string("Link");
                             case Planted::DanglingLink:
                                 return std::string("DanglingLink");
                             case Planted::Fifo:
                                 return std::string("Fifo");
                             }
                             return std::string("Unknown");
                         });

TEST(DurableWrites, AReplacedFileKeepsItsModeANewFileIsOwnerOnly)
{
    const std::string dir = kivo::test::makeScratchDir("safefiles");
    const std::string shared = dir + "hosts";
    std::ofstream(shared) << "old";
    ASSERT_EQ(::chmod(shared.c_str(), 0644), 0);
    const mode_t old = ::umask(0);
    EXPECT_EQ(os::writeFileDurably(shared, "new", os::PlaceMode::Replace), os::PlaceResult::Written);
    EXPECT_EQ(os::writeFileDurably(dir + "fresh", "x", os::PlaceMode::Replace), os::PlaceResult::Written);
    ::umask(old);
    EXPECT_EQ(readFile(shared), "new");
    EXPECT_EQ(modeOf(shared), 0644u);
    EXPECT_EQ(modeOf(dir + "fresh"), 0600u);
}

TEST(DurableWrites, AReplacedFileKeepsItsOwner)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file another owner needs root";
    const std::string dir = kivo::test::makeScratchDir("safefiles");
    const std::string shared = dir + "registry.reg";
    std::ofstream(shared) << "old";
    ASSERT_EQ(::chown(shared.c_str(), 12345, 23456), 0);
    ASSERT_EQ(os::writeFileDurably(shared, "new", os::PlaceMode::Replace), os::PlaceResult::Written);
    struct stat st
    {
    };
    ASSERT_EQ(::lstat(shared.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 12345u);
    EXPECT_EQ(st.st_gid, 23456u);
}

TEST(FolderTreeFiles, NewFilesAreOwnerOnlyWhateverTheUmask)
{
    const std::string dir = kivo::test::makeScratchDir("safefiles");
    auto tree = os::FolderTree::open(dir, false);
    ASSERT_NE(tree, nullptr);
    const mode_t old = ::umask(0);
    auto file = tree->createFile("extracted.dll");
    ::umask(old);
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(file->close());
    EXPECT_EQ(modeOf(dir + "extracted.dll"), 0600u);
}

// A file another user left under an extracted name is not emptied through it (the caller moves it
// aside); the effective user's own earlier file is.
TEST(FolderTreeFiles, AnotherUsersFileIsNotOpened)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a file of another user needs root to be made";
    const std::string dir = kivo::test::makeScratchDir("safefiles");
    std::ofstream(dir + "theirs.dll") << "theirs";
    ASSERT_EQ(::chown((dir + "theirs.dll").c_str(), 12345, 12345), 0);
    std::ofstream(dir + "mine.dll") << "mine";
    auto tree = os::FolderTree::open(dir, false);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->createFile("theirs.dll"), nullptr);
    EXPECT_EQ(readFile(dir + "theirs.dll"), "theirs");
    auto mine = tree->createFile("mine.dll");
    ASSERT_NE(mine, nullptr);
    EXPECT_TRUE(mine->close());
    EXPECT_EQ(readFile(dir + "mine.dll"), "");
    EXPECT_EQ(modeOf(dir + "mine.dll"), 0600u);
}

TEST(RemoveTree, ATreeDeeperThanAnyPathIsRemovedCompletely)
{
    const std::string dir = kivo::test::makeScratchDir("safefiles");
    // 3,000 levels of "dd/" are 9,000 bytes, past PATH_MAX: built one level at a time by descriptor.
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int level = 0; level < 3000; ++level) {
        ASSERT_EQ(::mkdirat(fd, "dd", 0700), 0) << level;
        const int file = ::openat(fd, "f", O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(file, 0) << level;
        ::close(file);
        const int next = ::openat(fd, "dd", O_RDONLY | O_DIRECTORY);
        ::close(fd);
        ASSERT_GE(next, 0) << level;
        fd = next;
    }
    ::close(fd);
    EXPECT_TRUE(deleteFolder(dir + "dd/"));
    EXPECT_FALSE(fs::exists(dir + "dd"));
    EXPECT_TRUE(fs::exists(dir + "f")); // beside the tree, not in it
}

TEST(RemoveTree, LinksInsideAreRemovedNotFollowed)
{
    const std::string dir = kivo::test::makeScratchDir("safefiles");
    const std::string outside = dir + "outside/";
    fs::create_directories(outside + "keep");
    std::ofstream(outside + "keep/file.txt") << "mine";
    const std::string tree = dir + "output/";
    fs::create_directories(tree + "a/b");
    std::ofstream(tree + "a/b/x.dmp") << "dump";
    fs::create_directory_symlink(outside, tree + "a/linkdir");
    fs::create_symlink(outside + "keep/file.txt", tree + "a/b/linkfile");
    ASSERT_EQ(::mkfifo((tree + "a/pipe").c_str(), 0600), 0);

    EXPECT_TRUE(deleteFolder(tree));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_EQ(readFile(outside + "keep/file.txt"), "mine");

    // A link given as the folder itself goes, and its target stays.
    fs::create_directory_symlink(outside, dir + "linked");
    EXPECT_TRUE(deleteFolder(dir + "linked/"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir + "linked")));
    EXPECT_EQ(readFile(outside + "keep/file.txt"), "mine");
    EXPECT_FALSE(deleteFolder(dir + "missing"));
}

} // namespace
