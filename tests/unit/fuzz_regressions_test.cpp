// Replays every saved input under tests/fuzz-regressions/<target>/ through the entry function the
// fuzz target of that name calls; a crash or sanitizer report fails the run like a broken check.
#include "fuzzentry.h"
#include "support/sandbox.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace fs = std::filesystem;

// As in the fuzz targets: an impossible allocation size that an archive states comes back as a
// failed allocation (as malloc does without the sanitizer) instead of stopping the process.
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1";
}

namespace {

const fs::path kRoot = fs::path(KIVO_SOURCE_DIR) / "tests" / "fuzz-regressions";

TEST(FuzzRegressions, EveryFolderNamesATarget)
{
    ASSERT_TRUE(fs::is_directory(kRoot));
    for (const auto& dir : fs::directory_iterator(kRoot)) {
        if (dir.is_directory()) {
            EXPECT_NE(kivo::fuzz::findTarget(dir.path().filename().c_str()), nullptr) << dir.path();
        }
    }
}

TEST(FuzzRegressions, SavedInputsReplayCleanly)
{
    for (const kivo::fuzz::Target& target : kivo::fuzz::targets()) {
        const fs::path dir = kRoot / target.name;
        int replayed = 0;
        if (fs::is_directory(dir)) {
            for (const auto& file : fs::directory_iterator(dir)) {
                if (!file.is_regular_file() || file.path().filename().string().front() == '.')
                    continue;
                const std::string bytes = kivo::test::readFile(file.path().string());
                EXPECT_TRUE(target.run(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))
                    << target.name << ": " << file.path().filename();
                ++replayed;
            }
        }
        EXPECT_GT(replayed, 0) << "no saved inputs for " << target.name;
    }
}

// The entry-list target builds valid archives, so what it fuzzes is the entry handling: every
// saved input of it gets that far.
TEST(FuzzRegressions, EntryListInputsReachTheEntries)
{
    const fs::path dir = kRoot / "extractentries";
    kivo::fuzz::extractReach() = {};
    int files = 0;
    for (const auto& file : fs::directory_iterator(dir)) {
        const std::string bytes = kivo::test::readFile(file.path().string());
        ASSERT_TRUE(
            kivo::fuzz::extractEntries(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))
            << file.path().filename();
        ++files;
    }
    EXPECT_GT(files, 0);
    EXPECT_EQ(kivo::fuzz::extractReach().inputs, static_cast<std::size_t>(files));
    EXPECT_EQ(kivo::fuzz::extractReach().reachedEntries, static_cast<std::size_t>(files));
}

TEST(FuzzRegressions, EntriesTakeEmptyInput)
{
    for (const kivo::fuzz::Target& target : kivo::fuzz::targets())
        EXPECT_TRUE(target.run(nullptr, 0)) << target.name;
}

} // namespace
