// Where the program's own files live: beside a writable program, in the user's XDG folders for a
// read-only one, and the diagnostic log opened where the program names it.
#include "platform/log/qclog.h"
#include "platform/machine/places.h"
#include "platform/os/environment.h"
#include "platform/os/fileaccess.h"
#include "platform/os/userfolders.h"
#include "support/readonly.h"
#include "support/sandbox.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <unistd.h>

namespace fs = std::filesystem;
using kivo::places::Layout;
using Strings = std::vector<std::string>;

namespace {

// Evaluated during static initialisation, so usePrivateMounts runs before any test body.
const bool g_privateMounts = kivo::test::usePrivateMounts();

// Builds a Layout by hand with fixed paths, so the path rules are tested without touching the
// disk. withData adds the shared data folder and withXdg the three user folders, each ending in a
// slash as the expected strings rely on.
Layout layout(bool writable, bool withData = true, bool withXdg = true)
{
    Layout l;
    l.programDir = "/opt/kd/bin/";
    l.programName = "kivodiagnose";
    l.programDirWritable = writable;
    if (withData)
        l.dataDir = "/opt/kd/share/kivodiagnose/";
    if (withXdg) {
        l.stateDir = "/h/state/kivodiagnose/";
        l.cacheDir = "/h/cache/kivodiagnose/";
        l.configDir = "/h/config/kivodiagnose/";
    }
    return l;
}

// Sets (or, with nullopt, unsets) environment variables for one scope.
class ScopedEnv
{
public:
    // Saves each variable's current value, or nullopt when unset, before applying the new one, so
    // the destructor can unset variables that were absent.
    explicit ScopedEnv(const std::map<std::string, std::optional<std::string>>& values)
    {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name.c_str());
            m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
            set(name, value);
        }
    }
    // Each name is saved once, so the order of restoring does not matter.
    ~ScopedEnv()
    {
        for (const auto& [name, value] : m_saved)
            set(name, value);
    }

private:
    // A value is set with overwrite on; nullopt removes the variable.
    static void set(const std::string& name, const std::optional<std::string>& value)
    {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    std::map<std::string, std::optional<std::string>> m_saved;
};

// Overrides the folder places treats as the program's for one scope. The destructor clears the
// override by passing an empty string.
struct ProgramDirScope
{
    explicit ProgramDirScope(const std::string& dir) { kivo::places::setProgramDirForTests(dir); }
    ~ProgramDirScope() { kivo::places::setProgramDirForTests({}); }
};

} // namespace

// First, before anything logs: the process-wide log opens where the program named it.
TEST(DiagnosticLog, OpensTheNamedFileInAFolderItMakes)
{
    // The state folder does not exist yet; setInstancePath must create it. This test must run
    // before any other test logs, because the instance fixes its path at first use.
    const std::string dir = kivo::test::makeScratchDir("places") + "state/kivodiagnose/";
    ASSERT_TRUE(kivo::CQcLog::setInstancePath(dir + "prog.qc.log"));
    ASSERT_TRUE(QC_LOG("first line"));
    EXPECT_EQ(kivo::CQcLog::instance().logPath(), dir + "prog.qc.log");
    // Each logged entry starts with "---- " and is followed by "(func: ".
    EXPECT_NE(kivo::test::readFile(dir + "prog.qc.log").find("---- first line (func: "), std::string::npos);
    // The first line decided the file for the whole run.
    EXPECT_FALSE(kivo::CQcLog::setInstancePath(dir + "other.qc.log"));
    EXPECT_EQ(kivo::CQcLog::instance().logPath(), dir + "prog.qc.log");
}

TEST(Places, WritableProgramFolderKeepsEverythingBesideTheProgram)
{
    // A writable program folder ignores dataDir, so both settings give the same single-entry lists
    // and no note.
    for (const bool withData : {false, true}) {
        SCOPED_TRACE(withData);
        const Layout l = layout(true, withData);
        EXPECT_FALSE(l.fallsBack());
        EXPECT_EQ(l.logPath(), "/opt/kd/bin/kivodiagnose.qc.log");
        EXPECT_EQ(l.localConfigReadDirs(), Strings{"/opt/kd/bin/localconfig/"});
        EXPECT_EQ(l.localConfigKeepDir(), "/opt/kd/bin/localconfig/");
        EXPECT_EQ(l.ipListCandidates(), Strings{"/opt/kd/bin/iplist.txt"});
        EXPECT_EQ(l.fallbackNote(), "");
    }
}

TEST(Places, ReadOnlyProgramFolderFallsBackToTheUsersFolders)
{
    struct Case
    {
        bool withData;
        Strings readDirs;
        Strings ipLists;
    };
    // When the folder is read-only, configurations are read from the program folder, then the data
    // folder, then the user cache. The ip list is looked for beside the program, then in the user
    // config folder, then in the data folder. Without dataDir those entries are left out.
    const Case cases[] = {
        {true,
         {"/opt/kd/bin/localconfig/", "/opt/kd/share/kivodiagnose/localconfig/",
          "/h/cache/kivodiagnose/localconfig/"},
         {"/opt/kd/bin/iplist.txt", "/h/config/kivodiagnose/iplist.txt",
          "/opt/kd/share/kivodiagnose/iplist.txt"}},
        {false,
         {"/opt/kd/bin/localconfig/", "/h/cache/kivodiagnose/localconfig/"},
         {"/opt/kd/bin/iplist.txt", "/h/config/kivodiagnose/iplist.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.withData);
        const Layout l = layout(false, c.withData);
        EXPECT_TRUE(l.fallsBack());
        EXPECT_EQ(l.logPath(), "/h/state/kivodiagnose/kivodiagnose.qc.log");
        EXPECT_EQ(l.localConfigReadDirs(), c.readDirs);
        // New configurations are kept in the cache folder, the last of the read directories.
        EXPECT_EQ(l.localConfigKeepDir(), "/h/cache/kivodiagnose/localconfig/");
        EXPECT_EQ(l.ipListCandidates(), c.ipLists);
        // The note names the folder that cannot be written and both new places.
        const std::string note = l.fallbackNote();
        EXPECT_NE(note.find("/opt/kd/bin/ cannot be written"), std::string::npos) << note;
        EXPECT_NE(note.find("log is kept in /h/state/kivodiagnose/"), std::string::npos) << note;
        EXPECT_NE(note.find("configurations in /h/cache/kivodiagnose/localconfig/"), std::string::npos)
            << note;
    }
}

TEST(Places, WithoutAnyUserFolderTheProgramFolderStaysTheOnlyPlace)
{
    // With no user folders there is nowhere to fall back to, so even a read-only program folder
    // keeps every place.
    const Layout l = layout(false, false, false);
    EXPECT_EQ(l.logPath(), "/opt/kd/bin/kivodiagnose.qc.log");
    EXPECT_EQ(l.localConfigKeepDir(), "/opt/kd/bin/localconfig/");
    EXPECT_EQ(l.localConfigReadDirs(), Strings{"/opt/kd/bin/localconfig/"});
    EXPECT_EQ(l.ipListCandidates(), Strings{"/opt/kd/bin/iplist.txt"});
}

TEST(Places, XdgFoldersComeFromTheirVariablesElseFromHome)
{
    {
        // Absolute values are used as given, with a slash added when missing (/s becomes /s/).
        // current() appends the program name to the state folder.
        ScopedEnv env(
            {{"XDG_STATE_HOME", "/s"}, {"XDG_CACHE_HOME", "/c/"}, {"XDG_CONFIG_HOME", "/g"}, {"HOME", "/h"}});
        EXPECT_EQ(kivo::os::userStateFolder(), "/s/");
        EXPECT_EQ(kivo::os::userCacheFolder(), "/c/");
        EXPECT_EQ(kivo::os::userConfigFolder(), "/g/");
        EXPECT_EQ(kivo::places::current().stateDir, "/s/kivodiagnose/");
    }
    {
        // Relative values are ignored, as the base directory specification says.
        ScopedEnv env({{"XDG_STATE_HOME", "rel"},
                       {"XDG_CACHE_HOME", ""},
                       {"XDG_CONFIG_HOME", std::nullopt},
                       {"HOME", "/h"}});
        // Relative, empty and unset values all give the defaults under HOME.
        EXPECT_EQ(kivo::os::userStateFolder(), "/h/.local/state/");
        EXPECT_EQ(kivo::os::userCacheFolder(), "/h/.cache/");
        EXPECT_EQ(kivo::os::userConfigFolder(), "/h/.config/");
    }
    {
        ScopedEnv env({{"XDG_STATE_HOME", std::nullopt}, {"HOME", std::nullopt}});
        // With neither XDG_STATE_HOME nor HOME the folder is empty, and so is the derived
        // stateDir.
        EXPECT_EQ(kivo::os::userStateFolder(), "");
        EXPECT_EQ(kivo::places::current().stateDir, "");
    }
}

TEST(Places, RunningProgramIsSeenInItsOwnFolder)
{
    // With no override, programDir plus programName rebuild the test executable's own path, and
    // the log is that path plus ".qc.log".
    const std::string exe = kivo::os::executablePath();
    const Layout l = kivo::places::current();
    EXPECT_EQ(l.programDir + l.programName, exe);
    EXPECT_TRUE(l.programDirWritable); // the build tree
    EXPECT_EQ(l.logPath(), exe + ".qc.log");
    EXPECT_EQ(kivo::places::ipListPath(), l.programDir + "iplist.txt");
}

TEST(Places, InstalledTreeFindsItsDataFolderAndTheFirstExistingList)
{
    const std::string root = kivo::test::makeScratchDir("places");
    const std::string bin = root + "usr/bin/";
    // The data folder is found as usr/share/kivodiagnose/ beside the program's usr/bin/.
    const std::string data = root + "usr/share/kivodiagnose/";
    const std::string config = root + "config/";
    fs::create_directories(bin);
    fs::create_directories(data);
    fs::create_directories(config + "kivodiagnose");
    ScopedEnv env({{"XDG_CONFIG_HOME", config}});
    ProgramDirScope scope(bin);

    Layout l = kivo::places::current();
    EXPECT_EQ(l.programDir, bin);
    EXPECT_EQ(l.dataDir, data);
    EXPECT_EQ(kivo::places::programDataDir(), data);
    ASSERT_TRUE(l.programDirWritable);
    // Writable: only the list beside the program counts, even when the user has one.
    std::ofstream(config + "kivodiagnose/iplist.txt") << "Voice v.kivo.example\n";
    std::ofstream(data + "iplist.txt") << "Voice d.kivo.example\n";
    // The list beside the program is returned even though it was never created.
    EXPECT_EQ(kivo::places::ipListPath(), bin + "iplist.txt");

    {
        // bin loses write permission for this block only, as the check after the block shows.
        kivo::test::ReadOnlyFolder readOnly(bin);
        if (!readOnly.active())
            GTEST_SKIP() << "no way to make a folder read-only here";
        EXPECT_FALSE(kivo::os::canWriteIn(bin));
        EXPECT_TRUE(kivo::places::current().fallsBack());
        // Read-only, the first existing candidate wins: the user's config list, then the data
        // folder's. When neither exists, the name beside the program is returned anyway.
        EXPECT_EQ(kivo::places::ipListPath(), config + "kivodiagnose/iplist.txt");
        fs::remove(config + "kivodiagnose/iplist.txt");
        EXPECT_EQ(kivo::places::ipListPath(), data + "iplist.txt");
        fs::remove(data + "iplist.txt");
        EXPECT_EQ(kivo::places::ipListPath(), bin + "iplist.txt"); // none: the program's own name
        // Reading still starts beside the program, while new configurations are kept in the user
        // cache.
        const kivo::places::LocalConfigDirs dirs = kivo::places::localConfigDirs();
        EXPECT_EQ(dirs.read.front(), bin + "localconfig/");
        EXPECT_EQ(dirs.keep, kivo::os::userCacheFolder() + "kivodiagnose/localconfig/");
    }
    EXPECT_TRUE(kivo::os::canWriteIn(bin));
}

TEST(Places, CanWriteInAnswersForTheFolderItself)
{
    const std::string dir = kivo::test::makeScratchDir("places");
    EXPECT_TRUE(kivo::os::canWriteIn(dir));
    // A missing folder and an empty path are both reported unwritable, rather than checking a
    // parent.
    EXPECT_FALSE(kivo::os::canWriteIn(dir + "missing/"));
    EXPECT_FALSE(kivo::os::canWriteIn(""));
}

TEST(Places, ProgramFolderBelongsToTheSystemUnlessItIsTheActingUsersOwn)
{
    struct Case
    {
        const char* dir;
        std::optional<unsigned> owner;
        unsigned acting;
        bool system;
    };
    // In these cases a folder under /usr, /opt, /bin or /snap is the system's whoever owns it.
    // Elsewhere it is the system's when its owner differs from the acting user or cannot be read.
    // Paths are resolved first, and a prefix matches only whole components.
    const std::vector<Case> cases = {
        {"/usr/bin/", 0u, 0u, true},             // installed, run as root
        {"/usr/bin", 0u, 1000u, true},           // installed, run by a user
        {"/usr/local/bin/", 1000u, 1000u, true}, // below /usr whoever owns it
        {"/opt/kivodiagnose/bin/", 1000u, 1000u, true},
        {"/bin/", 0u, 0u, true},
        {"/snap/kivodiagnose/1/usr/bin/", 0u, 0u, true},
        {"/usr/../home/u/kd/", 1000u, 1000u, false}, // the path as it is, not as it is spelt
        {"/home/u/kd/", 1000u, 1000u, false},        // a portable copy of the user's
        {"/home/u/kd/", 0u, 1000u, true},            // ... that root put there
        {"/home/u/kd/", 1000u, 0u, true},            // a user's copy run by root
        {"/srv/build/src/", 0u, 0u, false},          // root's own build tree
        {"/home/u/kd/", std::nullopt, 1000u, true},  // an owner that cannot be read
        {"/usrlocal/kd/", 1000u, 1000u, false},      // a prefix of the name only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir);
        EXPECT_EQ(kivo::places::belongsToSystem(c.dir, c.owner, c.acting), c.system);
    }
}

// A folder of the system's moves every place to the XDG folders even when it can be written
// (root can write in /usr/bin), and the note says why.
TEST(Places, SystemFolderFallsBackEvenWhenWritable)
{
    Layout l = layout(true);
    l.programDirOfSystem = true;
    // programDirOfSystem forces the fallback even though programDirWritable is true.
    EXPECT_TRUE(l.fallsBack());
    EXPECT_EQ(l.logPath(), "/h/state/kivodiagnose/kivodiagnose.qc.log");
    EXPECT_EQ(l.ipListCandidates(), (Strings{"/opt/kd/bin/iplist.txt", "/h/config/kivodiagnose/iplist.txt",
                                             "/opt/kd/share/kivodiagnose/iplist.txt"}));
    EXPECT_EQ(l.localConfigKeepDir(), "/h/cache/kivodiagnose/localconfig/");
    // The note opens with the reason, which changes once raisedRights is set.
    EXPECT_EQ(l.fallbackNote().rfind("the program folder /opt/kd/bin/ belongs to the system: ", 0), 0u)
        << l.fallbackNote();
    l.raisedRights = true;
    EXPECT_EQ(
        l.fallbackNote().rfind("the program folder /opt/kd/bin/ is not written with raised rights: ", 0), 0u)
        << l.fallbackNote();

    // The folder of another user is the system's for this run.
    const std::string bin = kivo::test::makeScratchDir("places") + "bin/";
    fs::create_directories(bin);
    ProgramDirScope scope(bin);
    // A fresh scratch folder owned by the running user does not fall back.
    EXPECT_FALSE(kivo::places::current().fallsBack());
    // The remaining checks need root. SUDO_UID marks raised rights, and handing the folder to
    // another uid makes it the system's.
    if (::geteuid() == 0) {
        {
            // Root started through sudo never writes beside a program, even its own.
            ScopedEnv sudo(std::map<std::string, std::optional<std::string>>{{"SUDO_UID", "4242"}});
            EXPECT_TRUE(kivo::places::current().raisedRights);
            EXPECT_TRUE(kivo::places::current().fallsBack());
        }
        // Leaving the sudo scope restores the environment, and the fallback ends with it.
        EXPECT_FALSE(kivo::places::current().fallsBack());
        ASSERT_EQ(::chown(bin.c_str(), 65534, 65534), 0);
        EXPECT_TRUE(kivo::places::current().programDirOfSystem);
        EXPECT_TRUE(kivo::places::current().fallsBack());
    }
}
