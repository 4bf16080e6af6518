// The channel-crash repair: quartz.dll put back from the resource of the system's build and
// registered; the installer table of the IE update.
#include "object.h"
#include "repair/channelcrash.h"
#include "repair/updates.h"
#include "support/pe_testutil.h"
#include "support/sandbox.h"

#include "platform/machine/machine.h"
#include "platform/os/run.h"

#include <QResource>
#include <QSignalSpy>
#include <cstdlib>
#include <gtest/gtest.h>

using namespace kivo;
using kivo::test::readFile;

namespace {

struct InstallerRow
{
    const char* osName;
    int bits;
    unsigned ieMajor;
    const char* file; // file name of the path, "" for none
};

class InstallerTable : public ::testing::TestWithParam<InstallerRow>
{
};

// Runs ieInstallerPath for one row and checks only how the path ends and how deep it is, not the
// folder names inside it.
TEST_P(InstallerTable, PicksTheInstallerOfTheSystem)
{
    const InstallerRow row = GetParam();
    const std::string path = repair::ieInstallerPath(row.osName, row.bits, row.ieMajor);
    // An empty expected file means the system has no installer, and the path must then be the
    // empty string.
    if (std::string(row.file).empty()) {
        EXPECT_EQ(path, "");
        return;
    }
    // The path must be longer than the file name, so the substr below never starts before the
    // first character and a directory part has to be present.
    ASSERT_GT(path.size(), std::string(row.file).size());
    EXPECT_EQ(path.substr(path.size() - std::string(row.file).size()), row.file) << path;
    // Exactly four slashes fixes the depth of every returned path, so an installer with the right
    // name in a shallower or deeper folder still fails here.
    EXPECT_EQ(std::count(path.begin(), path.end(), '/'), 4) << path;
}

// Traced rows: for "Microsoft Windows 7" IE 11 picks IE11 while 9 and 0 both pick IE10; Vista
// picks IE9 for 7 and 11 alike; XP picks by service pack alone, with no service pack in the name
// giving the IE7 file. Windows 8, 8.1, Server 2008 R2, a lowercase name and an empty name all give
// no installer.
INSTANTIATE_TEST_SUITE_P(
    Rows, InstallerTable,
    ::testing::Values(InstallerRow{"Microsoft Windows XP Service Pack 3", 32, 6, "IE8-WindowsXP-x86-CHS.exe"},
                      InstallerRow{"Microsoft Windows XP Service Pack 2", 32, 6, "IE7-WindowsXP-x86-chs.exe"},
                      InstallerRow{"Microsoft Windows XP ", 32, 6, "IE7-WindowsXP-x86-chs.exe"},
                      // "XP" rows come first, bits and version do not matter there
                      InstallerRow{"Microsoft Windows XP Professional x64 Edition", 64, 6,
                                   "IE7-WindowsXP-x86-chs.exe"},
                      InstallerRow{"Microsoft Windows 7", 32, 11, "IE11-Windows6.1-x86-zh-cn.exe"},
                      InstallerRow{"Microsoft Windows 7", 32, 9, "IE10-Windows6.1-x86-zh-cn.exe"},
                      InstallerRow{"Microsoft Windows 7", 64, 11, "IE11-Windows6.1-x64-zh-cn.exe"},
                      InstallerRow{"Microsoft Windows 7", 64, 9, "IE10-Windows6.1-x64-zh-cn.exe"},
                      InstallerRow{"Microsoft Windows 7", 64, 0, "IE10-Windows6.1-x64-zh-cn.exe"},
                      InstallerRow{"Microsoft Windows Vista", 32, 7, "IE9-WindowsVista-x86-chs.exe"},
                      InstallerRow{"Microsoft Windows Vista", 64, 11, "IE9-WindowsVista-x64-chs.exe"},
                      InstallerRow{"Microsoft Windows 8", 64, 10, ""},
                      InstallerRow{"Microsoft Windows 8.1", 32, 11, ""},
                      InstallerRow{"Microsoft Windows Server 2008 R2", 64, 9, ""},
                      InstallerRow{"microsoft windows xp", 32, 6, ""}, // the tests are case-sensitive
                      InstallerRow{"", 32, 0, ""}));

// The wizard title follows the XP service pack: Service Pack 3 gets the title that carries version
// 8, Service Pack 2 a title without a version.
TEST(IeWizard, TitleByServicePack)
{
    EXPECT_EQ(repair::ieWizardTitle("Microsoft Windows XP Service Pack 3"),
              "安装 Windows Internet Explorer 8");
    EXPECT_EQ(repair::ieWizardTitle("Microsoft Windows XP Service Pack 2"), "安装 Windows Internet Explorer");
}

TEST(ChannelCrash, BuildNumberOfAVersion)
{
    // buildFromVersion gives the third dotted field only when a fourth field follows it:
    // "6.3.9600" and "6.2." give nothing, "6..9200.1" gives "9200" because the empty second field
    // still counts, and "6.2..1" gives nothing because its third field is empty.
    const std::pair<const char*, const char*> cases[] = {{"6.1.7601.17514", "7601"},
                                                         {"6.3.9600", ""},
                                                         {"5.1.2600.5512", "2600"},
                                                         {"6.2", ""},
                                                         {"6.2.", ""},
                                                         {"6..9200.1", "9200"},
                                                         {"6.2..1", ""},
                                                         {"", ""}};
    for (const auto& [version, build] : cases)
        EXPECT_EQ(repair::buildFromVersion(version), QString(build)) << version;
}

// A machine with a kernel32.dll of a given product version, a registration program that records
// its arguments, and quartz resources registered for the builds a test names.
class ChannelCrashRepair : public ::testing::Test
{
protected:
    // The .keep file makes System32 exist before Machine::reload runs. The script appends its
    // arguments as one line to regsvr.log and exits with KIVO_TEST_REGSVR_EXIT, or 0 when that is
    // unset; KIVO_REGSVR32 names it as the registration program.
    void SetUp() override
    {
        m_sys = m_machine.path("Windows/System32/");
        m_machine.writeFile("Windows/System32/.keep", "");
        Machine::reload();
        m_regLog = m_machine.path("regsvr.log");
        const std::string script =
            m_machine.writeFile("bin/regsvr32", "#!/bin/sh\necho \"$@\" >> '" + m_regLog +
                                                    "'\nexit ${KIVO_TEST_REGSVR_EXIT:-0}\n");
        ::chmod(script.c_str(), 0755);
        ::setenv("KIVO_REGSVR32", script.c_str(), 1);
        ::unsetenv("KIVO_TEST_REGSVR_EXIT");
    }
    // QResource registrations are process-wide, so each rcc this test registered is unregistered
    // here; otherwise a quartz resource of one test would still be found by the next.
    void TearDown() override
    {
        for (const QString& rcc : m_registered)
            QResource::unregisterResource(rcc);
        ::unsetenv("KIVO_REGSVR32");
        ::unsetenv("KIVO_TEST_REGSVR_EXIT");
    }

    // Builds a 32-bit resource-only kernel32.dll whose version string table (block 040904b0,
    // translation 0x409 with code page 1200) carries `version`, then moves it into System32, where
    // the build number for the repair comes from.
    void setKernelVersion(const std::string& version)
    {
        const std::string dll = test::buildResourceDll(
            m_machine.path(""), "kernel32",
            test::versionRc(test::stringTable("040904b0", version), "0x409, 1200"), 32);
        ASSERT_FALSE(dll.empty()) << "the mingw-w64 binutils could not build kernel32.dll";
        ASSERT_EQ(std::rename(dll.c_str(), (m_sys + "kernel32.dll").c_str()), 0);
    }

    // An rcc-built resource file holding `content` as quartz_<build>.dll, registered at run time.
    void addQuartzResource(const std::string& build, const std::string& content)
    {
        // Each build gets its own folder, so two resources added in one test keep separate qrc and
        // rcc files.
        const std::string dir = m_machine.path("res" + build + "/");
        m_machine.writeFile("res" + build + "/quartz_" + build + ".dll", content);
        m_machine.writeFile("res" + build + "/q.qrc",
                            "<RCC><qresource prefix=\"/theme/files/quartz.dll\"><file>quartz_" + build +
                                ".dll</file></qresource></RCC>\n");
        const std::string out = dir + "q.rcc";
        // KIVO_RCC compiles an uncompressed binary rcc and is killed after 60000 ms; the copy then
        // sits under the prefix /theme/files/quartz.dll as quartz_<build>.dll.
        const auto r = spawn::runProgram(KIVO_RCC, {"--binary", "--no-compress", dir + "q.qrc", "-o", out},
                                         60000, spawn::OnTimeout::Kill);
        ASSERT_TRUE(r.started && r.exited && r.exitCode == 0);
        const QString rcc = QString::fromStdString(out);
        ASSERT_TRUE(QResource::registerResource(rcc));
        // Kept so TearDown can unregister it.
        m_registered << rcc;
    }

    test::SandboxMachine m_machine;
    // The System32 path ends in a slash, so file names are appended to it directly.
    std::string m_sys;
    // Every registration call adds one line here; an empty log means registration never ran.
    std::string m_regLog;
    QStringList m_registered;
};

// An existing quartz.dll counts as success and is neither overwritten by the resource copy nor
// registered, even with no kernel32.dll present.
TEST_F(ChannelCrashRepair, PresentQuartzIsLeftAlone)
{
    m_machine.writeFile("Windows/System32/quartz.dll", "the system's own");
    addQuartzResource("7601", "resource copy");
    EXPECT_TRUE(repair::restoreChannel());
    EXPECT_EQ(readFile(m_sys + "quartz.dll"), "the system's own");
    EXPECT_EQ(readFile(m_regLog), "");
}

// Kernel version 6.3.9600.16384 gives build 9600, so of the two resources the 9600 one is copied;
// registration runs with /s on the full path, and no .partial file is left beside the copy.
TEST_F(ChannelCrashRepair, MissingQuartzIsCopiedForTheBuildAndRegistered)
{
    setKernelVersion("6.3.9600.16384");
    addQuartzResource("7601", "quartz of 7601");
    addQuartzResource("9600", "quartz of 9600");
    EXPECT_TRUE(repair::restoreChannel());
    EXPECT_EQ(readFile(m_sys + "quartz.dll"), "quartz of 9600");
    EXPECT_EQ(readFile(m_regLog), "/s " + m_sys + "quartz.dll\n");
    EXPECT_FALSE(QFile::exists(QString::fromStdString(m_sys + "quartz.dll.partial")));
}

TEST_F(ChannelCrashRepair, FailsWithoutCopyOnAShortVersionOrAnUnsupportedBuild)
{
    addQuartzResource("9200", "quartz of 9200");
    // "6.2" yields no build, and "6.1.7600.16385" yields 7600, which has no resource here; both
    // fail before any copy or registration.
    for (const char* version : {"6.2", "6.1.7600.16385"}) {
        SCOPED_TRACE(version);
        // Removed each round so the second kernel32.dll does not meet the first.
        std::remove((m_sys + "kernel32.dll").c_str());
        setKernelVersion(version);
        EXPECT_FALSE(repair::restoreChannel());
        EXPECT_FALSE(QFile::exists(QString::fromStdString(m_sys + "quartz.dll")));
        EXPECT_EQ(readFile(m_regLog), "");
    }
}

TEST_F(ChannelCrashRepair, FailsWithoutAReadableKernelVersion)
{
    addQuartzResource("7601", "quartz of 7601");
    EXPECT_FALSE(repair::restoreChannel()); // no kernel32.dll at all
    EXPECT_FALSE(QFile::exists(QString::fromStdString(m_sys + "quartz.dll")));
}

// A copy that could not be registered is removed, so the next run tries again instead of taking
// the unregistered file for a repaired system.
TEST_F(ChannelCrashRepair, FailedRegistrationRemovesTheCopyAndTheNextRunTriesAgain)
{
    setKernelVersion("6.1.7601.17514");
    addQuartzResource("7601", "quartz of 7601");
    ::setenv("KIVO_TEST_REGSVR_EXIT", "3", 1);
    // For a failed registration the failure kind is RegistrationFailed and the detail is the
    // program's exit code as text, "3" here.
    repair::ChannelFailure why;
    EXPECT_FALSE(repair::restoreChannel(&why));
    EXPECT_EQ(why.kind, repair::ChannelFailure::Kind::RegistrationFailed);
    EXPECT_EQ(why.detail, "3");
    EXPECT_FALSE(QFile::exists(QString::fromStdString(m_sys + "quartz.dll")));
    // The failed copy was removed, so this run copies and registers again, and the log holds two
    // identical calls.
    EXPECT_FALSE(repair::restoreChannel(&why));
    EXPECT_EQ(readFile(m_regLog), "/s " + m_sys + "quartz.dll\n/s " + m_sys + "quartz.dll\n");
    ::setenv("KIVO_TEST_REGSVR_EXIT", "0", 1);
    // Success sets why.kind back to None, so the same struct can be reused across runs.
    EXPECT_TRUE(repair::restoreChannel(&why));
    EXPECT_EQ(why.kind, repair::ChannelFailure::Kind::None);
    EXPECT_EQ(readFile(m_sys + "quartz.dll"), "quartz of 7601");
}

TEST_F(ChannelCrashRepair, WorkerSlotReportsThenFinishes)
{
    setKernelVersion("6.1.7601.17514");
    addQuartzResource("7601", "quartz of 7601");
    // repireCrash does nothing unless m_isRepairChannelCrash is set; a lone repair ends with
    // sigSingleFinish, and a one-key run ends with sigFinish.
    Object worker;
    QSignalSpy lines(&worker, &Object::sig);
    QSignalSpy single(&worker, &Object::sigSingleFinish);
    QSignalSpy all(&worker, &Object::sigFinish);

    worker.repireCrash(); // not chosen: nothing at all
    EXPECT_EQ(lines.count() + single.count() + all.count(), 0);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(m_sys + "quartz.dll")));

    worker.m_isRepairChannelCrash = true;
    worker.repireCrash();
    ASSERT_EQ(lines.count(), 1);
    EXPECT_EQ(lines.at(0).at(0).toString(), "Enter channel crash is repired");
    EXPECT_EQ(single.count(), 1);
    EXPECT_TRUE(worker.m_isCrashRepairDone);

    // With both files gone the repair fails on the unreadable version, so a second line gives that
    // reason.
    std::remove((m_sys + "kernel32.dll").c_str());
    std::remove((m_sys + "quartz.dll").c_str());
    worker.m_isOneKeyRun = true;
    worker.repireCrash();
    ASSERT_EQ(lines.count(), 3); // the failure, then why
    EXPECT_EQ(lines.at(1).at(0).toString(), "Enter channel crash is not repired");
    EXPECT_EQ(lines.at(2).at(0).toString(),
              "quartz.dll is missing, and the Windows version could not be read");
    EXPECT_EQ(all.count(), 1);
    // A failed run leaves m_isCrashRepaired false, while m_isCrashRepairDone was already set by
    // the earlier success.
    EXPECT_FALSE(worker.m_isCrashRepaired);
}

} // namespace
