// Writing below a folder one name at a time: links inside it are never walked through.
#include "platform/os/foldertree.h"
#include "support/sandbox.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;
using kivo::os::FolderTree;
using kivo::test::readFile;

namespace {

class FolderTreeTest : public ::testing::Test
{
protected:
    // Members are initialised in declaration order, so root and outside are built from dir for
    // each test object.
    std::string dir = kivo::test::makeScratchDir("foldertree");
    std::string root = dir + "root/";
    std::string outside = dir + "outside/";

    // root holds a real folder, folder links at linkdir and real/deeper and a file link linkfile,
    // all pointing outside; outside is what must never change.
    void SetUp() override
    {
        fs::create_directories(root + "real");
        fs::create_directories(outside);
        std::ofstream(outside + "target.txt") << "outside";
        fs::create_directory_symlink(outside, root + "linkdir");
        fs::create_directory_symlink(outside, root + "real/deeper");
        fs::create_symlink(outside + "target.txt", root + "linkfile");
    }

    // True only if the file was made, every byte written and the close succeeded, so a failed
    // close also fails the put.
    static bool put(FolderTree& t, const std::string& rel, const std::string& data)
    {
        auto f = t.createFile(rel);
        return f && f->write(data.data(), data.size()) && f->close();
    }
};

TEST_F(FolderTreeTest, RootIsMadeAndFilesAreWrittenBelowIt)
{
    // true asks open to make the missing levels new/levels; false on a missing path gives nullptr,
    // as the last check shows.
    auto tree = FolderTree::open(root + "new/levels", true);
    ASSERT_NE(tree, nullptr);
    std::vector<std::string> made;
    // made lists each folder created, parent before child, and only the new ones, as the second
    // call shows.
    EXPECT_TRUE(tree->makeDirs("a/b/c", &made));
    EXPECT_EQ(made, (std::vector<std::string>{"a", "a/b", "a/b/c"}));
    made.clear();
    EXPECT_TRUE(tree->makeDirs("a/b/d", &made));
    EXPECT_EQ(made, (std::vector<std::string>{"a/b/d"}));
    EXPECT_TRUE(put(*tree, "a/b/c/f.txt", "data"));
    EXPECT_EQ(readFile(root + "new/levels/a/b/c/f.txt"), "data");
    // An existing file is emptied first, so "new" replaces "data" with no bytes left over.
    EXPECT_TRUE(put(*tree, "a/b/c/f.txt", "new")); // emptied, then written
    EXPECT_EQ(readFile(root + "new/levels/a/b/c/f.txt"), "new");
    EXPECT_EQ(FolderTree::open(dir + "missing", false), nullptr);
}

TEST_F(FolderTreeTest, LinksAreNeverWalkedThrough)
{
    auto tree = FolderTree::open(root, false);
    ASSERT_NE(tree, nullptr);
    // A link as a middle part or as the final name fails, whether it sits at the top or deeper
    // down.
    for (const char* rel : {"linkdir/x.txt", "real/deeper/x.txt", "linkdir/made/x.txt", "linkfile"})
        EXPECT_FALSE(put(*tree, rel, "evil")) << rel;
    for (const char* rel : {"linkdir/made", "real/deeper/made", "linkfile/made"})
        EXPECT_FALSE(tree->makeDirs(rel)) << rel;
    EXPECT_FALSE(tree->removeFile("linkdir/target.txt"));
    EXPECT_FALSE(tree->moveAside("linkdir/target.txt", ".old"));
    // outside still holds only target.txt with its text, so nothing was made, removed or renamed
    // through the links.
    EXPECT_EQ(fs::directory_iterator(outside)->path().filename(), "target.txt");
    EXPECT_EQ(readFile(outside + "target.txt"), "outside");
    EXPECT_TRUE(fs::is_symlink(root + "linkdir"));
}

TEST_F(FolderTreeTest, ALinkInThePlaceOfAFileIsMovedAsideNotFollowed)
{
    auto tree = FolderTree::open(root, false);
    ASSERT_NE(tree, nullptr);
    std::ofstream(root + "linkfile.old") << "older";
    // The link itself is renamed, taking the place of the older linkfile.old file.
    EXPECT_TRUE(tree->moveAside("linkfile", ".old"));
    EXPECT_TRUE(fs::is_symlink(root + "linkfile.old"));
    EXPECT_TRUE(put(*tree, "linkfile", "mine"));
    EXPECT_EQ(readFile(root + "linkfile"), "mine");
    EXPECT_EQ(readFile(outside + "target.txt"), "outside");
    EXPECT_TRUE(tree->removeFile("linkfile.old")); // the link goes, not what it points at
    EXPECT_TRUE(fs::exists(outside + "target.txt"));
}

// A file that also has a name outside the tree is not emptied through the name inside it.
TEST_F(FolderTreeTest, AHardLinkedFileIsNotWrittenThrough)
{
    fs::create_hard_link(outside + "target.txt", root + "hard.txt");
    auto tree = FolderTree::open(root, false);
    ASSERT_NE(tree, nullptr);
    // A file with a second hard link is not opened for writing, but moving it aside and writing a
    // fresh file works.
    EXPECT_FALSE(put(*tree, "hard.txt", "evil"));
    EXPECT_TRUE(tree->moveAside("hard.txt", ".old"));
    EXPECT_TRUE(put(*tree, "hard.txt", "mine"));
    EXPECT_EQ(readFile(root + "hard.txt"), "mine");
    EXPECT_EQ(readFile(outside + "target.txt"), "outside");
}

// A pipe in a file's place is not opened (nor waited on) and is moved aside like any obstacle.
TEST_F(FolderTreeTest, APipeInAFilesPlaceIsNotOpened)
{
    ASSERT_EQ(::mkfifo((root + "pipe").c_str(), 0600), 0);
    auto tree = FolderTree::open(root, false);
    ASSERT_NE(tree, nullptr);
    // createFile on a pipe returns nullptr at once instead of blocking in open.
    EXPECT_EQ(tree->createFile("pipe"), nullptr);
    EXPECT_TRUE(tree->moveAside("pipe", ".old"));
    EXPECT_TRUE(put(*tree, "pipe", "file"));
    EXPECT_EQ(readFile(root + "pipe"), "file");
}

TEST_F(FolderTreeTest, NamesThatAreNotPlainPathsAreRefused)
{
    auto tree = FolderTree::open(root, false);
    ASSERT_NE(tree, nullptr);
    // Refused in turn: empty, absolute, doubled slash, dot part, dot-dot part, escape past the
    // root and trailing slash.
    for (const char* rel : {"", "/abs", "a//b", "./a", "a/./b", "../x", "real/../../x", "real/"})
        EXPECT_FALSE(put(*tree, rel, "x")) << rel;
    EXPECT_FALSE(tree->makeDirs("real/../up"));
    EXPECT_FALSE(fs::exists(dir + "x"));
    EXPECT_FALSE(fs::exists(dir + "up"));
}

TEST_F(FolderTreeTest, OnlyEmptyFoldersAreRemoved)
{
    auto tree = FolderTree::open(root, false);
    ASSERT_NE(tree, nullptr);
    ASSERT_TRUE(tree->makeDirs("d/e"));
    ASSERT_TRUE(put(*tree, "d/e/f", "x"));
    // A folder with a file in it is kept; once the file is gone, folders are removed child first.
    EXPECT_FALSE(tree->removeEmptyDir("d/e"));
    EXPECT_TRUE(tree->removeFile("d/e/f"));
    EXPECT_TRUE(tree->removeEmptyDir("d/e"));
    EXPECT_TRUE(tree->removeEmptyDir("d"));
    EXPECT_FALSE(fs::exists(root + "d"));
    EXPECT_FALSE(tree->removeEmptyDir("linkdir")); // a link is not a folder to remove
    EXPECT_TRUE(fs::is_symlink(root + "linkdir"));
}

} // namespace
