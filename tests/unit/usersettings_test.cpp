// The choices the tool remembers for its user: kept in a file of the user's alone, which a link at
// its name cannot redirect.
#include "core/usersettings.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// lstat reports a link's own mode rather than its target's. The result is masked to the permission
// and special bits, and it is 0 when nothing exists at the path.
mode_t modeOf(const std::string& path)
{
    struct stat st
    {
    };
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class UserSettingsTest : public ::testing::Test
{
protected:
    // dir is used with "config" appended directly, so makeScratchDir gives a path ending in a
    // separator.
    std::string dir = kivo::test::makeScratchDir("settings");
    // If the variable was unset, saved is empty, and TearDown sets it to "" rather than removing
    // it.
    std::string saved = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
    void SetUp() override { ::setenv("XDG_CONFIG_HOME", (dir + "config").c_str(), 1); }
    void TearDown() override
    {
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
        fs::remove_all(dir);
    }
};

} // namespace

// With no settings file, the list reads as not hidden. The first save creates
// config/kivodiagnose/settings.json with mode 0600, inside folders of mode 0700.
TEST_F(UserSettingsTest, TheListHiddenOnceIsRememberedInAPrivateFile)
{
    EXPECT_FALSE(kivo::UserSettings::packListHidden());
    ASSERT_TRUE(kivo::UserSettings::setPackListHidden(true));
    EXPECT_TRUE(kivo::UserSettings::packListHidden());
    const std::string file = dir + "config/kivodiagnose/settings.json";
    EXPECT_EQ(kivo::UserSettings::path().toStdString(), file);
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(dir + "config/kivodiagnose"), 0700u);
    EXPECT_EQ(modeOf(dir + "config"), 0700u) << "a configuration folder made anew is the user's alone";
    ASSERT_TRUE(kivo::UserSettings::setPackListHidden(false));
    EXPECT_FALSE(kivo::UserSettings::packListHidden());
}

// The folder is prepared at 0700 beforehand, so only the link at the file's name is under test.
TEST_F(UserSettingsTest, ALinkAtTheNameIsReplacedNotWrittenThrough)
{
    fs::create_directories(dir + "config/kivodiagnose");
    ::chmod((dir + "config/kivodiagnose").c_str(), 0700);
    std::ofstream(dir + "victim") << "keep";
    fs::create_symlink(dir + "victim", dir + "config/kivodiagnose/settings.json");
    // Not read through the link either.
    EXPECT_FALSE(kivo::UserSettings::packListHidden());
    // Saving must replace the link with a regular file, leaving the target's "keep" as it was.
    ASSERT_TRUE(kivo::UserSettings::setPackListHidden(true));
    EXPECT_FALSE(fs::is_symlink(dir + "config/kivodiagnose/settings.json"));
    EXPECT_TRUE(kivo::UserSettings::packListHidden());
    std::ifstream victim(dir + "victim");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "keep");
}

TEST_F(UserSettingsTest, ADamagedFileReadsAsTheDefaults)
{
    fs::create_directories(dir + "config/kivodiagnose");
    ::chmod((dir + "config/kivodiagnose").c_str(), 0700);
    // The cases are an unterminated object, an array root, a string where a boolean belongs, and
    // an empty file; each must read as the default, false.
    for (const char* text : {"{", "[true]", "{\"packListHidden\": \"yes\"}", ""}) {
        std::ofstream(dir + "config/kivodiagnose/settings.json", std::ios::trunc) << text;
        EXPECT_FALSE(kivo::UserSettings::packListHidden()) << text;
    }
    ASSERT_TRUE(kivo::UserSettings::setPackListHidden(true));
    EXPECT_TRUE(kivo::UserSettings::packListHidden());
}
