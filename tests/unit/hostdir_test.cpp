// The tool's private folder on the host, its lock files and its log: whatever another user put
// under a name first (a link, a file, a FIFO, a folder of theirs or one open to all) is refused
// with its reason, never followed, never waited on, and what the tool makes is its user's alone.
#include "platform/machine/machine.h"
#include "platform/os/environment.h"
#include "platform/os/filelock.h"
#include "platform/os/privatefiles.h"
#include "platform/os/sandbox.h"
#include "support/sandbox.h"
#include "support/scopedenv.h"

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using namespace kivo;
using os::FolderProblem;

namespace {

// Uses lstat, so a link reports its own mode and not its target's. The mask keeps the permission
// bits together with the setuid, setgid and sticky bits. A failed lstat is recorded as a test
// failure and returns 0, because st starts zeroed.
mode_t modeOf(const std::string& path)
{
    struct stat st
    {
    };
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Host mode with the runtime and temporary folders given; the machine is read again on both ends.
class HostMode
{
public:
    HostMode(const std::string& runtime, const std::string& tmp)
    {
        // An empty runtime unsets XDG_RUNTIME_DIR rather than setting it to an empty string, which
        // is how the third block of RuntimeFolderFirstThenTmpdirPerEffectiveUser takes the TMPDIR
        // path.
        m_env.unset("KIVO_MACHINE_ROOT");
        if (runtime.empty())
            m_env.unset("XDG_RUNTIME_DIR");
        else
            m_env.set("XDG_RUNTIME_DIR", runtime);
        m_env.set("TMPDIR", tmp);
        // The machine is reloaded only after every variable is in place, so it is read with the
        // whole set at once.
        Machine::reload();
    }
    ~HostMode() { Machine::reload(); }

private:
    test::ScopedEnv m_env;
};

// A folder made private (as a runtime folder is) inside a fresh scratch folder.
std::string privateScratch(const std::string& prefix)
{
    // makeScratchDir's result ends in "/", as the callers' plain string concatenation shows. The
    // chmod keeps the scratch folder from counting as a loose parent of whatever is checked inside
    // it.
    const std::string dir = test::makeScratchDir(prefix);
    ::chmod(dir.c_str(), 0700);
    return dir;
}

} // namespace

// Each case plants something under the name and then checks three things: the problem, that the
// path comes back with its trailing "/", and that detail is non-empty exactly when the name is
// refused.
TEST(HostPrivateFolder, EachPlantedOrLooseFolderIsRefusedWithItsReason)
{
    struct Case
    {
        const char* what;
        // Plants get the name without "/" so that they create the entry itself, while the check is
        // handed dir + "/".
        std::function<void(const std::string& dir)> plant; // dir: the folder's path, no "/"
        FolderProblem expected;
        // Only the chown case needs root, and it is skipped when the effective user is not root.
        bool needsRoot = false;
    };
    const std::vector<Case> cases = {
        {"missing: made 0700", [](const std::string&) {}, FolderProblem::None},
        {"ours, 0700",
         [](const std::string& d) {
             // create_directory's mode depends on the umask, so every plant follows it with chmod
             // to get the exact bits.
             fs::create_directory(d);
             ::chmod(d.c_str(), 0700);
         },
         FolderProblem::None},
        {"ours but 0755",
         [](const std::string& d) {
             fs::create_directory(d);
             ::chmod(d.c_str(), 0755);
         },
         FolderProblem::OpenToOthers},
        {"ours but 0777",
         [](const std::string& d) {
             fs::create_directory(d);
             ::chmod(d.c_str(), 0777);
         },
         FolderProblem::OpenToOthers},
        {"a link to a private folder",
         [](const std::string& d) {
             // The link points at a folder that is itself private, yet it is still NotAFolder: the
             // name itself must be a folder, not something that leads to one.
             fs::create_directory(d + "-real");
             ::chmod((d + "-real").c_str(), 0700);
             fs::create_directory_symlink(d + "-real", d);
         },
         FolderProblem::NotAFolder},
        {"a dangling link", [](const std::string& d) { fs::create_symlink(d + "-nowhere", d); },
         FolderProblem::NotAFolder},
        {"a file", [](const std::string& d) { std::ofstream(d) << "x"; }, FolderProblem::NotAFolder},
        {"a FIFO", [](const std::string& d) { ASSERT_EQ(::mkfifo(d.c_str(), 0666), 0); },
         FolderProblem::NotAFolder},
        {"another user's 0700 folder",
         [](const std::string& d) {
             fs::create_directory(d);
             ::chmod(d.c_str(), 0700);
             // Changing the owner to another user only works as root, hence needsRoot on this
             // case.
             ASSERT_EQ(::chown(d.c_str(), 65534, 65534), 0);
         },
         FolderProblem::OtherOwner, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && ::geteuid() != 0)
            continue;
        const std::string parent = privateScratch("hostdir");
        const std::string dir = parent + "kivodiagnose";
        c.plant(dir);
        const os::PrivateFolder got = os::checkPrivateFolder(dir + "/");
        EXPECT_EQ(got.problem, c.expected) << got.detail;
        EXPECT_EQ(got.path, dir + "/");
        EXPECT_EQ(got.detail.empty(), c.expected == FolderProblem::None) << got.detail;
        if (c.expected == FolderProblem::None) {
            // For the missing case the check itself creates the folder, and it must come out 0700.
            EXPECT_EQ(modeOf(dir), 0700u);
        } else if (fs::is_symlink(dir)) {
            // A dangling link must leave its target uncreated; for the link to "-real", "-nowhere"
            // is never planted, so the check holds trivially.
            EXPECT_FALSE(fs::exists(dir + "-nowhere")) << "a link is never followed to make its target";
        }
    }
}

// A parent that group or others can write to is refused, so 0775 fails through its group write bit
// just as 0777 does. The sticky 01777, as on a shared temp folder, passes.
TEST(HostPrivateFolder, AFolderAboveThatOthersCanChangeIsRefusedUnlessSticky)
{
    struct Case
    {
        mode_t parentMode;
        FolderProblem expected;
    };
    for (const Case& c : {Case{0700, FolderProblem::None}, Case{0755, FolderProblem::None},
                          Case{0777, FolderProblem::LooseParent}, Case{0775, FolderProblem::LooseParent},
                          Case{01777, FolderProblem::None}}) {
        SCOPED_TRACE(c.parentMode);
        // makeScratchDir ends in "/", so "up" is a child folder whose mode each case sets exactly.
        const std::string parent = test::makeScratchDir("hostdir") + "up";
        fs::create_directory(parent);
        ASSERT_EQ(::chmod(parent.c_str(), c.parentMode), 0);
        EXPECT_EQ(os::checkPrivateFolder(parent + "/kivodiagnose-1/").problem, c.expected);
        // A refused check must not have created kivodiagnose-1, and an accepted one must have.
        EXPECT_EQ(fs::exists(parent + "/kivodiagnose-1"), c.expected == FolderProblem::None)
            << "nothing is made in a folder that is refused";
    }
}

TEST(HostPrivateFolder, RuntimeFolderFirstThenTmpdirPerEffectiveUser)
{
    const std::string runtime = privateScratch("runtime");
    const std::string tmp = test::makeScratchDir("tmp");
    // This is the fallback name: for an effective user id of 1000 it is tmp +
    // "kivodiagnose-1000/".
    const std::string perUser = tmp + "kivodiagnose-" + std::to_string(os::effectiveUserId()) + "/";
    {
        HostMode host(runtime, tmp);
        EXPECT_EQ(os::hostPrivateDir().path, runtime + "kivodiagnose/");
        EXPECT_EQ(Machine::instance().tempDir(), runtime + "kivodiagnose/");
        // The window station folder lives under whichever private folder was chosen.
        EXPECT_EQ(os::windowStationDir(), runtime + "kivodiagnose/windows/");
    }
    // A runtime folder others can enter is no runtime folder of ours: the per-user one in TMPDIR.
    ::chmod(runtime.c_str(), 0755);
    {
        HostMode host(runtime, tmp);
        EXPECT_EQ(os::hostPrivateDir().path, perUser);
        EXPECT_EQ(Machine::instance().tempDir(), perUser);
    }
    {
        HostMode host("", tmp);
        EXPECT_EQ(Machine::instance().tempDir(), perUser);
        // The trailing "/" is cut off so that lstat looks at the folder entry itself.
        EXPECT_EQ(modeOf(perUser.substr(0, perUser.size() - 1)), 0700u);
    }
}

// The check is made on every use, so a folder swapped after the start is refused, not used.
TEST(HostPrivateFolder, ASwapAfterTheFirstUseIsRefusedOnTheNext)
{
    const std::string runtime = privateScratch("runtime");
    HostMode host(runtime, test::makeScratchDir("tmp"));
    // This first use creates runtime/kivodiagnose.
    ASSERT_EQ(Machine::instance().tempDir(), runtime + "kivodiagnose/");

    fs::rename(runtime + "kivodiagnose", runtime + "moved");
    // The real folder is moved aside and a link to it put in its place, so the contents are still
    // reachable only through a link.
    fs::create_directory_symlink(runtime + "moved", runtime + "kivodiagnose");
    EXPECT_EQ(os::hostPrivateDir().problem, FolderProblem::NotAFolder);
    // An empty temporary folder is the expected answer once the check fails.
    EXPECT_EQ(Machine::instance().tempDir(), "") << "no temporary folder rather than a planted one";
    EXPECT_EQ(os::windowStationDir(), "");
}

TEST(LockFiles, NewLocksAreOwnerOnlyAndHeldOncePerName)
{
    const std::string dir = privateScratch("locks");
    // With umask 0, the 0600 checked below must come from the opener itself and not from the
    // process umask. The umask is restored straight after.
    const mode_t old = ::umask(0);
    const int first = os::tryLockFile(dir + "instance.lock");
    ::umask(old);
    ASSERT_GE(first, 0);
    EXPECT_EQ(modeOf(dir + "instance.lock"), 0600u);
    // The lock file holds the holder's pid followed by a newline.
    EXPECT_EQ(test::readFile(dir + "instance.lock"), std::to_string(::getpid()) + "\n");

    // errno is cleared so the next check sees only what the refused claim set.
    errno = 0;
    EXPECT_EQ(os::tryLockFile(dir + "instance.lock"), -1) << "held: a second claim is refused at once";
    // EWOULDBLOCK shows the second claim did not wait for the first holder.
    EXPECT_EQ(errno, EWOULDBLOCK);
    os::closeFile(first);
    // The file still names the old pid; only the released lock matters.
    const int again = os::tryLockFile(dir + "instance.lock");
    EXPECT_GE(again, 0) << "a lock whose holder let go is free, whatever the file says";
    os::closeFile(again);
}

// Every way the tool opens a lock or its log: a planted name is refused without being followed
// or waited on; a file the tool makes is 0600.
TEST(LockFiles, PlantedNamesAreRefusedByEveryOpener)
{
    struct Opener
    {
        const char* what;
        std::function<bool(const std::string&)> open; // true when it opened
    };
    // Each opener closes or drops what it got before returning, so no lock is still held when the
    // next name is tried. The ScopedFileLock temporary is destroyed at the end of its expression,
    // after locked() has been read.
    const std::vector<Opener> openers = {
        {"tryLockFile",
         [](const std::string& p) {
             const int fd = os::tryLockFile(p);
             if (fd >= 0)
                 os::closeFile(fd);
             return fd >= 0;
         }},
        {"openForAppend",
         [](const std::string& p) {
             const int fd = os::openForAppend(p);
             if (fd >= 0)
                 os::closeFile(fd);
             return fd >= 0;
         }},
        {"ScopedFileLock", [](const std::string& p) { return os::ScopedFileLock(p).locked(); }},
    };
    for (const Opener& o : openers) {
        SCOPED_TRACE(o.what);
        const std::string dir = privateScratch("locks");
        // The target gets known content and a 0644 mode. Both are checked after the opens through
        // the link, so any truncation, write or chmod through the link would show.
        std::ofstream(dir + "target") << "precious";
        ::chmod((dir + "target").c_str(), 0644);
        fs::create_symlink(dir + "target", dir + "link");
        fs::create_symlink(dir + "nowhere", dir + "dangling");
        // No one ever opens the FIFO, so an opener that waited for the other end would hang here.
        ASSERT_EQ(::mkfifo((dir + "fifo").c_str(), 0666), 0);

        EXPECT_FALSE(o.open(dir + "link"));
        EXPECT_FALSE(o.open(dir + "dangling"));
        EXPECT_FALSE(o.open(dir + "fifo")) << "returns at once although no one reads the FIFO";
        EXPECT_EQ(test::readFile(dir + "target"), "precious");
        EXPECT_EQ(modeOf(dir + "target"), 0644u);
        // Opening the dangling link must not create its target.
        EXPECT_FALSE(fs::exists(dir + "nowhere"));

        const mode_t old = ::umask(0);
        EXPECT_TRUE(o.open(dir + "new"));
        ::umask(old);
        EXPECT_EQ(modeOf(dir + "new"), 0600u);
        // A file of ours an older version made readable for all is narrowed when opened.
        std::ofstream(dir + "old") << "";
        ::chmod((dir + "old").c_str(), 0644);
        // An existing file of ours opens successfully and its 0644 is narrowed to 0600.
        EXPECT_TRUE(o.open(dir + "old"));
        EXPECT_EQ(modeOf(dir + "old"), 0600u);
    }
}
