/*
 * Exercises the kivo file operations against real files in a scratch folder that each test gets in
 * SetUp and loses in TearDown. It covers copying with its target and overwrite rules, copying
 * account and group data, making folders and freeing backup names. It also covers deleting to disk
 * or to a trash folder, launching openers, disabling the notify library and sweeping stale
 * temporaries. Outside programs are swapped through environment variables that ScopedEnv sets for
 * one block, pointing them at shell scripts made by recorder, so a test can read back the exact
 * arguments each call passed. Results are checked through readFile and std::filesystem, not
 * through the code under test.
 */
#include "platform/client/clientfiles.h"
#include "platform/machine/machine.h"
#include "platform/os/durablefile.h"
#include "platform/os/environment.h"
#include "platform/os/fileops.h"
#include "support/killrun.h"
#include "support/sandbox.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using kivo::test::readFile;

namespace {

// Builds any missing parent folders first, so a test can name a deep path in one call. The stream
// is binary and truncating, so content with zero bytes lands unchanged and a second write replaces
// rather than appends.
void write(const std::string& path, const std::string& content)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv
{
public:
    // Records whether the variable existed, not just its text, so the destructor can tell an unset
    // variable from one set to an empty string; setenv with overwrite 1 replaces any old value.
    ScopedEnv(const char* name, const std::string& value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        m_had = std::getenv(name) != nullptr;
        setenv(name, value.c_str(), 1);
    }
    // An old value is written back and a variable that did not exist is removed again, so later
    // tests see the environment they started with.
    ~ScopedEnv()
    {
        if (m_had)
            setenv(m_name, m_old.c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    // Points at the caller's string, which must outlive this object; the tests pass string
    // literals.
    const char* m_name;
    std::string m_old;
    bool m_had = false;
};

// A program that records its arguments, one a line, and exits with the given code.
std::string recorder(const std::string& dir, const std::string& log, int exitCode)
{
    // The exit code is part of the name, so recorders for 0 and 3 in one folder do not overwrite
    // each other; with exit code 3 the path is dir + "recorder-3.sh", and dir is expected to end
    // in '/'.
    const std::string path = dir + "recorder-" + std::to_string(exitCode) + ".sh";
    // Each argument is appended as its own line, so several calls build up one log; quoting "$a"
    // keeps spaces, quotes and shell characters in an argument as they came.
    write(path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log + "'; done\nexit " +
                    std::to_string(exitCode) + "\n");
    // owner_all gives the owner read, write and execute, so the script can be started directly as
    // a program.
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

// Each test gets its own scratch folder d ending in '/', so paths are built by plain
// concatenation; TearDown removes it with everything below it.
class FileOps : public ::testing::Test
{
protected:
    void SetUp() override { d = kivo::test::makeScratchDir("fileops"); }
    void TearDown() override { fs::remove_all(d); }
    std::string d;
};

} // namespace

TEST_F(FileOps, CopyFileFollowsTheTargetRules)
{
    write(d + "src/a.txt", "A");
    struct Case
    {
        std::string target;
        std::string expectedFile; // where the copy lands
    };
    // None of these targets exist yet: a trailing '/' alone decides whether the target is a folder
    // to copy into or the new file's own name.
    const std::vector<Case> cases = {
        {"new/", "new/a.txt"},                    // missing, trailing "/": made a folder
        {"deep/er/name.txt", "deep/er/name.txt"}, // missing: parents made, target is the name
        {"src2", "src2"},                         // missing, no "/": a file of that name
    };
    for (const auto& c : cases) {
        // Both flags false, no recursion and no overwrite; nothing here exists yet, so overwrite
        // is never needed.
        EXPECT_TRUE(kivo::copyPath(d + "src/a.txt", d + c.target, false, false)) << c.target;
        EXPECT_EQ(readFile(d + c.expectedFile), "A") << c.target;
    }
    EXPECT_TRUE(fs::is_directory(d + "new"));
    // Into an existing folder under its own name.
    fs::create_directories(d + "existing");
    // An existing folder given without a trailing '/' still receives the file under its source
    // name a.txt.
    EXPECT_TRUE(kivo::copyPath(d + "src/a.txt", d + "existing", false, false));
    EXPECT_EQ(readFile(d + "existing/a.txt"), "A");
}

TEST_F(FileOps, CopyFileOverExistingFileOnlyWithOverwrite)
{
    write(d + "a.txt", "new");
    write(d + "b.txt", "old");
    // Without overwrite the existing b.txt is left as it was and the call reports failure; the
    // next call, with overwrite, replaces it.
    EXPECT_FALSE(kivo::copyPath(d + "a.txt", d + "b.txt", false, false));
    EXPECT_EQ(readFile(d + "b.txt"), "old");
    EXPECT_TRUE(kivo::copyPath(d + "a.txt", d + "b.txt", false, true));
    EXPECT_EQ(readFile(d + "b.txt"), "new");
}

TEST_F(FileOps, CopyRefusesBadArguments)
{
    write(d + "file", "x");
    fs::create_directories(d + "folder");
    // Both flags are true, so each refusal comes from the arguments: empty source, empty target,
    // missing source, or a folder onto an existing file.
    EXPECT_FALSE(kivo::copyPath("", d + "t", true, true));
    EXPECT_FALSE(kivo::copyPath(d + "file", "", true, true));
    EXPECT_FALSE(kivo::copyPath(d + "missing", d + "t", true, true));
    EXPECT_FALSE(kivo::copyPath(d + "folder", d + "file", true, true)); // folder onto a file
    // No refused copy may leave a partial target behind.
    EXPECT_FALSE(fs::exists(d + "t"));
}

TEST_F(FileOps, CopyFolderShallowAndRecursive)
{
    write(d + "src/top.txt", "1");
    write(d + "src/sub/inner.txt", "2");
    // Two bytes, one of them zero, so the content must be copied as bytes and not as a C string.
    write(d + "src/sub/deeper/x.bin", std::string("\0\1", 2));
    // A non-recursive copy of a folder makes only the folder itself, empty, although the source
    // holds a file and subfolders.
    EXPECT_TRUE(kivo::copyPath(d + "src", d + "shallow", false, false));
    EXPECT_TRUE(fs::is_directory(d + "shallow"));
    EXPECT_TRUE(fs::is_empty(d + "shallow"));

    EXPECT_TRUE(kivo::copyPath(d + "src", d + "deep", true, false));
    EXPECT_EQ(readFile(d + "deep/top.txt"), "1");
    EXPECT_EQ(readFile(d + "deep/sub/inner.txt"), "2");
    EXPECT_EQ(readFile(d + "deep/sub/deeper/x.bin"), std::string("\0\1", 2));
}

TEST_F(FileOps, RecursiveCopyGoesOnPastFailures)
{
    write(d + "src/a.txt", "new-a");
    write(d + "src/b/c.txt", "new-c");
    write(d + "dst/a.txt", "old-a"); // cannot be overwritten
    // dst/a.txt blocks without overwrite, yet the walk goes on and copies b/c.txt; the overall
    // result is false because one entry failed.
    EXPECT_FALSE(kivo::copyPath(d + "src", d + "dst", true, false));
    EXPECT_EQ(readFile(d + "dst/a.txt"), "old-a");
    EXPECT_EQ(readFile(d + "dst/b/c.txt"), "new-c");
    // With overwrite the same copy succeeds over what the first run left behind, including the
    // c.txt it already copied.
    EXPECT_TRUE(kivo::copyPath(d + "src", d + "dst", true, true));
    EXPECT_EQ(readFile(d + "dst/a.txt"), "new-a");
}

TEST_F(FileOps, RecursiveCopyIntoItselfIsRefusedAndLinksAreNotFollowed)
{
    write(d + "src/a.txt", "a");
    // The target lies inside the source, so the copy would write into what it walks; it is refused
    // before inner is made.
    EXPECT_FALSE(kivo::copyPath(d + "src", d + "src/inner/", true, true));
    EXPECT_FALSE(fs::exists(d + "src/inner"));
    // A link back to an ancestor would make the walk endless if followed.
    fs::create_directory_symlink(d + "src", d + "src/loop");
    // The copy succeeds and dst/loop comes out as a link, not as a copy of the folder it points
    // at.
    EXPECT_TRUE(kivo::copyPath(d + "src", d + "dst", true, true));
    EXPECT_TRUE(fs::is_symlink(d + "dst/loop"));
    EXPECT_EQ(readFile(d + "dst/a.txt"), "a");
}

TEST_F(FileOps, CopyAccountFilesCopiesTheThreeEntries)
{
    write(d + "from/mainframe/account/1/a.dat", "a");
    write(d + "from/mainframe/account.xml", "<x/>");
    write(d + "from/mainframe/other.dat", "not copied");
    // Only the account folder and account.xml under mainframe are taken; other.dat beside them
    // must not follow. The source has no trailing '/' and the target has one, so both forms are
    // accepted.
    EXPECT_TRUE(kivo::copyAccountFiles(d + "from", d + "to/"));
    EXPECT_EQ(readFile(d + "to/mainframe/account/1/a.dat"), "a");
    EXPECT_EQ(readFile(d + "to/mainframe/account.xml"), "<x/>");
    EXPECT_FALSE(fs::exists(d + "to/mainframe/other.dat"));

    // An entry the source never had is not a failure: without account.xml, or without any account.
    write(d + "from2/mainframe/account/b.dat", "b");
    EXPECT_TRUE(kivo::copyAccountFiles(d + "from2/", d + "to2"));
    EXPECT_EQ(readFile(d + "to2/mainframe/account/b.dat"), "b");
    EXPECT_FALSE(fs::exists(d + "to2/mainframe/account.xml"));
    fs::create_directories(d + "from4");
    // A source with no mainframe data at all succeeds, but a source folder that does not exist
    // fails.
    EXPECT_TRUE(kivo::copyAccountFiles(d + "from4", d + "to4"));
    EXPECT_FALSE(kivo::copyAccountFiles(d + "nowhere", d + "to5"));

    // An empty source or target is refused.
    EXPECT_FALSE(kivo::copyAccountFiles("", d + "to3"));
    EXPECT_FALSE(kivo::copyAccountFiles(d + "from", ""));
}

TEST_F(FileOps, CopyGroupSmilesTakesDigitGroupsOnly)
{
    write(d + "from/imgroup/123/smiles/a.gif", "a");
    write(d + "from/imgroup/123/chat.log", "not copied");
    write(d + "from/imgroup/12a/smiles/b.gif", "b");
    write(d + "from/imgroup/x/smiles/c.gif", "c");
    write(d + "from/imgroup/456/smiles/deep/d.gif", "d");
    write(d + "from/imgroup/789", "a file, not a folder");
    // Only folders whose names are all digits count as groups, so 12a, x and the file 789 are
    // skipped; inside a group only smiles is taken, with everything below it.
    EXPECT_TRUE(kivo::copyGroupSmiles(d + "from", d + "to"));
    EXPECT_EQ(readFile(d + "to/imgroup/123/smiles/a.gif"), "a");
    EXPECT_EQ(readFile(d + "to/imgroup/456/smiles/deep/d.gif"), "d");
    EXPECT_FALSE(fs::exists(d + "to/imgroup/123/chat.log"));
    EXPECT_FALSE(fs::exists(d + "to/imgroup/12a"));
    EXPECT_FALSE(fs::exists(d + "to/imgroup/x"));

    // A missing source or an empty path fails, unlike a source that exists but holds no groups.
    EXPECT_FALSE(kivo::copyGroupSmiles(d + "nowhere", d + "to"));
    EXPECT_FALSE(kivo::copyGroupSmiles("", d + "to"));
    EXPECT_FALSE(kivo::copyGroupSmiles(d + "from", ""));
    // A digit group without a smiles folder, or a source without groups, has nothing to copy.
    fs::create_directories(d + "from/imgroup/999");
    EXPECT_TRUE(kivo::copyGroupSmiles(d + "from", d + "to"));
    EXPECT_FALSE(fs::exists(d + "to/imgroup/999"));
    fs::create_directories(d + "empty");
    EXPECT_TRUE(kivo::copyGroupSmiles(d + "empty", d + "to"));
    // A smiles entry that cannot be copied still fails.
    write(d + "from/imgroup/555/smiles/e.gif", "e");
    write(d + "to/imgroup/555/smiles", "a file where the folder goes");
    // A file sits where the group's smiles folder should go, so that entry cannot be copied and
    // the whole call reports failure.
    EXPECT_FALSE(kivo::copyGroupSmiles(d + "from", d + "to"));
}

TEST_F(FileOps, EnsureMakerDataFolders)
{
    // The base must already exist; with it missing nothing is made, and the call returns no result
    // to check.
    kivo::ensureMakerDataFolders(d + "base");
    EXPECT_FALSE(fs::exists(d + "base")); // the base itself is not made
    fs::create_directories(d + "base");
    kivo::ensureMakerDataFolders(d + "base");
    EXPECT_TRUE(fs::is_directory(d + "base/velmor/kivo"));
    // A trailing '/' names the same base, and running again over existing folders is harmless.
    kivo::ensureMakerDataFolders(d + "base/"); // again: nothing changes, nothing fails
    EXPECT_TRUE(fs::is_directory(d + "base/velmor/kivo"));
    // An empty base must neither throw nor make anything.
    kivo::ensureMakerDataFolders("");
}

TEST_F(FileOps, FreeBackupName)
{
    std::string name;
    const std::string p = d + "wnotify.dll";
    EXPECT_FALSE(kivo::freeBackupName("", name));
    // With no backups yet, the first name tried, path + ".bak0", is free.
    EXPECT_TRUE(kivo::freeBackupName(p, name));
    EXPECT_EQ(name, p + ".bak0");
    // An existing file is deleted and its name returned.
    write(p + ".bak0", "old");
    // A file in the way is deleted and its name handed out, so the caller can rename into it.
    EXPECT_TRUE(kivo::freeBackupName(p, name));
    EXPECT_EQ(name, p + ".bak0");
    EXPECT_FALSE(fs::exists(p + ".bak0"));
    // Folders cannot be deleted as files: their names stay taken.
    for (int i = 0; i < 4; ++i)
        fs::create_directories(p + ".bak" + std::to_string(i) + "/content");
    // Folders hold .bak0 to .bak3, so the search skips them and lands on .bak4.
    EXPECT_TRUE(kivo::freeBackupName(p, name));
    EXPECT_EQ(name, p + ".bak4");
    for (int i = 4; i < 10; ++i)
        fs::create_directories(p + ".bak" + std::to_string(i));
    // With .bak0 through .bak9 all folders there is no free name, and the folders' contents stay
    // untouched.
    EXPECT_FALSE(kivo::freeBackupName(p, name));
    EXPECT_TRUE(fs::exists(p + ".bak0/content"));
}

TEST_F(FileOps, DeleteFolderPermanently)
{
    write(d + "victim/a/b.txt", "x");
    EXPECT_TRUE(kivo::deleteFolder(d + "victim/"));
    EXPECT_FALSE(fs::exists(d + "victim"));
    EXPECT_FALSE(kivo::deleteFolder(d + "victim"));
    EXPECT_FALSE(kivo::deleteFolder(""));
}

TEST_F(FileOps, DeleteFolderToTheTrashKeepsItRecoverable)
{
    kivo::test::SandboxMachine machine;
    // The trash folder comes from Machine::instance() and must be non-empty for the checks below
    // to mean anything.
    const std::string trash = kivo::Machine::instance().trashDir();
    ASSERT_FALSE(trash.empty());
    const std::string victim = machine.appData() + "velmor/kivo bak";
    // Two rounds trash a folder of the same name, so the second has to find a name of its own in
    // the trash.
    for (int round = 1; round <= 2; ++round) {
        write(victim + "/f.txt", "round " + std::to_string(round));
        EXPECT_TRUE(kivo::moveToTrash(victim + "/", trash));
        EXPECT_FALSE(fs::exists(victim));
    }
    write(victim + "/f.txt", "kept");
    // An empty trash path or an empty victim fails before anything moves, so the kept file is
    // still there.
    EXPECT_FALSE(kivo::moveToTrash(victim, "")); // no trash: nothing moves
    EXPECT_FALSE(kivo::moveToTrash("", trash));
    EXPECT_EQ(readFile(victim + "/f.txt"), "kept");
    // Two entries of the same name: the second gets a free name of its own.
    EXPECT_EQ(readFile(trash + "files/kivo bak/f.txt"), "round 1");
    EXPECT_EQ(readFile(trash + "files/kivo bak.2/f.txt"), "round 2");
    const std::string info = readFile(trash + "info/kivo bak.trashinfo");
    // rfind at position 0 only tests the prefix: the info file must open with the header and the
    // Path line.
    EXPECT_EQ(info.rfind("[Trash Info]\nPath=", 0), 0u) << info;
    // The space in "kivo bak" is written as %20 in Path.
    EXPECT_NE(info.find("/velmor/kivo%20bak\n"), std::string::npos) << info;
    EXPECT_NE(info.find("\nDeletionDate="), std::string::npos);
    // The second entry's info file carries the same ".2" suffix as its folder.
    EXPECT_TRUE(fs::exists(trash + "info/kivo bak.2.trashinfo"));
}

TEST_F(FileOps, OpenersGetAnArgumentListNotAShell)
{
    const std::string log = d + "opened.txt";
    // The name holds a space, a quote, a semicolon and a command substitution, each of which would
    // change a command read by a shell.
    write(d + "shown dir/it's; $(rm -rf x).txt", "x");
    {
        ScopedEnv opener("KIVO_OPENER", recorder(d, log, 0));
        // The log shows the opener gets the containing folder, d + "shown dir", not the file
        // itself.
        EXPECT_TRUE(kivo::openFolderAndSelect(d + "shown dir/it's; $(rm -rf x).txt"));
        EXPECT_TRUE(kivo::openWithShell("http://host.example/a?b=1&c=2"));
        // A missing file or an empty path fails without running the opener, since the log has only
        // two lines.
        EXPECT_FALSE(kivo::openFolderAndSelect(d + "missing"));
        EXPECT_FALSE(kivo::openFolderAndSelect(""));
    }
    // Exactly two lines, the folder and the URL, with '?' and '&' intact.
    EXPECT_EQ(readFile(log), d + "shown dir\nhttp://host.example/a?b=1&c=2\n");
    {
        ScopedEnv opener("KIVO_OPENER", recorder(d, log, 3));
        // A non-zero exit from the opener is a failure, and so is an opener that cannot be
        // started.
        EXPECT_FALSE(kivo::openWithShell("x"));
    }
    {
        ScopedEnv opener("KIVO_OPENER", d + "no-such-opener");
        EXPECT_FALSE(kivo::openWithShell("x"));
    }
}

TEST_F(FileOps, DisableNotifyDll)
{
    kivo::test::SandboxMachine machine;
    const std::string log = d + "regsvr.txt";
    ScopedEnv regsvr("KIVO_REGSVR32", recorder(d, log, 0));
    const std::string dll = machine.path("Windows/System32/wnotify.dll");

    // Nothing there: nothing to do.
    EXPECT_TRUE(kivo::disableNotifyDll());
    EXPECT_FALSE(fs::exists(log));

    write(dll, "MZ dll");
    write(dll + ".bak0", "older backup");
    EXPECT_TRUE(kivo::disableNotifyDll());
    // The unregister program gets /s, /u and the library path as three separate arguments.
    EXPECT_EQ(readFile(log), "/s\n/u\n" + dll + "\n");
    // The older .bak0 backup gives way, and the library's content now sits under that name.
    EXPECT_EQ(readFile(dll + ".bak0"), "MZ dll");
    EXPECT_TRUE(fs::is_directory(dll)); // keeps the name taken
    // Now a folder: nothing more to do.
    fs::remove(log);
    // Once a folder stands at the library's path, a later call finds nothing to do and runs no
    // unregister.
    EXPECT_TRUE(kivo::disableNotifyDll());
    EXPECT_FALSE(fs::exists(log));
}

TEST_F(FileOps, DisableNotifyDllUsesTheNativeFolderAndNeedsRegsvr)
{
    kivo::test::SandboxMachine machine;
    // With a SysWOW64 folder present, the library sought is the one inside SysWOW64.
    fs::create_directories(machine.path("Windows/SysWOW64"));
    const std::string dll = machine.path("Windows/SysWOW64/wnotify.dll");
    write(dll, "MZ");
    {
        ScopedEnv regsvr("KIVO_REGSVR32", d + "missing-regsvr32");
        // An unregister program that cannot be started fails the call and leaves the library in
        // place.
        EXPECT_FALSE(kivo::disableNotifyDll());
        EXPECT_EQ(readFile(dll), "MZ"); // not moved while still registered
    }
    {
        ScopedEnv regsvr("KIVO_REGSVR32", recorder(d, d + "log", 1)); // its exit code is not looked at
        EXPECT_TRUE(kivo::disableNotifyDll());
        EXPECT_EQ(readFile(dll + ".bak0"), "MZ");
    }
}

// Only the temporaries whose writer is gone are swept: a running writer's stays.
TEST_F(FileOps, SweepTakesOnlyTemporariesOfWritersThatAreGone)
{
    const std::string target = d + "registry.reg";
    // self is a process that surely runs and ended one that has exited; the temporaries are named
    // target + ".tmp" + process id + "_" + counter.
    const std::string self = std::to_string(kivo::os::currentProcessId());
    const std::string ended = std::to_string(kivo::test::endedProcessId());
    struct Case
    {
        std::string name;
        bool folder;
        int ageHours;
        bool swept;
    };
    const std::vector<Case> cases = {
        {"registry.reg.tmp" + ended + "_" + ended, false, 0, true}, // its process has ended
        {"registry.reg.tmp" + self + "_1", false, 0, false},        // a writer that still runs
        {"registry.reg.tmp" + self + "_2", false, 2, true},         // untouched for hours: the id is reused
        {"registry.reg.tmp" + ended + "_3", true, 0, false},        // not a file
        {"registry.reg.tmp" + ended, false, 0, false},              // not a name the writers give
        {"registry.reg.tmpx_1", false, 0, false},
        {"registry.reg.tmp" + ended + "_1.bak", false, 0, false},
        {"other.reg.tmp" + ended + "_1", false, 0, false}, // another file's
    };
    for (const Case& c : cases) {
        const std::string path = d + c.name;
        if (c.folder)
            fs::create_directories(path);
        else
            write(path, "cut");
        // Ages each entry by ageHours: 0 leaves it fresh, 2 makes it two hours old.
        fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(c.ageHours));
    }
    // Two are swept: the file of the ended writer, and this process's file that is two hours old.
    EXPECT_EQ(kivo::os::sweepStaleTemporaries(target), 2u);
    for (const Case& c : cases)
        EXPECT_EQ(fs::exists(d + c.name), !c.swept) << c.name;
    // A write sweeps too, and leaves no temporary of its own.
    write(d + "registry.reg.tmp" + ended + "_9", "cut");
    // The write sweeps the new stale temporary too, and its own temporary, named by
    // temporaryNameFor, is gone once the write is done.
    EXPECT_EQ(kivo::os::writeFileDurably(target, "text", kivo::os::PlaceMode::Replace),
              kivo::os::PlaceResult::Written);
    EXPECT_FALSE(fs::exists(d + "registry.reg.tmp" + ended + "_9"));
    EXPECT_FALSE(fs::exists(kivo::os::temporaryNameFor(target)));
    EXPECT_EQ(readFile(target), "text");
}
