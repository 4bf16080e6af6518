// The one folder walk: every entry once, and a folder that cannot be listed is a failure.
#include "platform/base/fsutil.h"
#include "support/sandbox.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using kivo::fsutil::forEachEntry;

namespace {

// Collects the names visited and stores in listed whether the listing succeeded; a name seen twice
// fails the test.
std::set<std::string> namesIn(const std::string& dir, bool& listed)
{
    std::set<std::string> names;
    listed = forEachEntry(dir, [&](const fs::directory_entry& entry) {
        EXPECT_TRUE(names.insert(entry.path().filename().string()).second) << "seen twice";
    });
    return names;
}

} // namespace

TEST(ForEachEntry, VisitsEachEntryOnceWithoutEnteringFolders)
{
    const std::string dir = kivo::test::makeScratchDir("foreachentry");
    fs::create_directories(dir + "sub/deeper");
    std::ofstream(dir + "file") << "x";
    std::ofstream(dir + "sub/inner") << "x";
    // link points at sub but is reported as one entry and is not entered, so inner never appears.
    fs::create_symlink(dir + "sub", dir + "link");

    bool listed = false;
    EXPECT_EQ(namesIn(dir, listed), (std::set<std::string>{"file", "link", "sub"}));
    EXPECT_TRUE(listed);
    EXPECT_EQ(namesIn(dir + "sub/deeper", listed), std::set<std::string>{});
    EXPECT_TRUE(listed); // an empty folder is listed, with nothing in it
    fs::remove_all(dir);
}

TEST(ForEachEntry, WhatCannotBeListedIsAFailure)
{
    const std::string dir = kivo::test::makeScratchDir("foreachentry");
    std::ofstream(dir + "file") << "x";
    fs::create_directory(dir + "closed");
    std::ofstream(dir + "closed/inside") << "x";
    ::chmod((dir + "closed").c_str(), 0);
    // The effective user decides the expected result for closed, since a root process can list a
    // mode-0 folder.
    const bool root = ::geteuid() == 0; // root lists a folder whatever its mode

    struct Case
    {
        std::string path;
        bool listed;
    } cases[] = {
        {dir + "missing", false},
        {dir + "file", false},
        {dir + "closed", root},
    };
    for (const Case& c : cases) {
        // listed starts opposite to the expected value, so a call that leaves it unchanged is
        // caught.
        bool listed = !c.listed;
        const auto names = namesIn(c.path, listed);
        EXPECT_EQ(listed, c.listed) << c.path;
        // A failed listing must not have reported any entries.
        if (!c.listed)
            EXPECT_TRUE(names.empty()) << c.path;
    }
    ::chmod((dir + "closed").c_str(), 0700);
    fs::remove_all(dir);
}
