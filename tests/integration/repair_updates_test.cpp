// Program updates against the simulated client, its launcher, the maker's download servers and the
// simulated installers (the XP setup wizard included).
#include "object.h"
#include "repair/installerdigest.h"
#include "repair/updates.h"
#include "support/makerserver.h"
#include "support/manualclock.h"
#include "support/scopedenv.h"
#include "support/simclient.h"

#include "platform/machine/machine.h"

#include <QSignalSpy>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace kivo;
using kivo::test::readFile;

namespace {

namespace fs = std::filesystem;

// Server-relative paths under which the maker publishes installers; the Windows 7 IE and Flash
// ones are also used to serve a foreign program under a known installer's name.
constexpr const char* kXpInstaller =
    "download/1/6/1/16174D37-73C1-4F76-A305-902E9D32BAC9/IE8-WindowsXP-x86-CHS.exe";
constexpr const char* kWin7Installer =
    "download/3/7/D/37DC542A-AE01-4E4B-99A0-FCFD5F7F19E7/IE10-Windows6.1-x64-zh-cn.exe";
constexpr const char* kFlashInstaller = "bin/live/install_flashplayer11x32_mssd_aaa_aih.exe";

class Updates : public ::testing::Test
{
protected:
    // Each test starts with the maker server running and its addresses exported into the
    // environment, KIVO_SIM_LAUNCHER_MS set to 1000, and Machine reloaded so it reads the changed
    // environment.
    void SetUp() override
    {
        ASSERT_TRUE(server.running());
        server.exportEnvironment();
        env.set("KIVO_SIM_LAUNCHER_MS", "1000");
        Machine::reload();
    }

    // The folder the updater writes into, below the sandbox's temp folder; installer folders are
    // looked for here.
    std::string output() const { return machine.sandbox.temp() + "velmor/kivo/"; }
    std::string simLog(const std::string& name) const
    {
        // Logs the simulated programs leave under the sandbox's app data; the tests compare a log
        // with the empty string to show a program never ran.
        return readFile(machine.sandbox.appData() + "velmor/kivo/log/" + name);
    }
    // The installers the maker publishes, whose digests the tool knows.
    void publishInstallers() const { ASSERT_EQ(test::runSim({"write-installers", server.root()}), 0); }
    // Another program under an installer's name: it would run (and log) as that installer, but
    // it is not the one whose digest the tool knows.
    void serveForeignInstaller(Server role, const std::string& path) const
    {
        // The simulated binary is served under the given path, so it downloads whole but its
        // digest is not the known one.
        server.copyFile(role, path, test::kSimBinary);
    }
    // The installer folders left in the output folder.
    std::vector<std::string> installerFolders() const
    {
        // The prefix test is rfind at position 0; the error_code keeps a missing output folder
        // from throwing, giving an empty list instead.
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(output(), ec))
            if (e.path().filename().string().rfind("installer-", 0) == 0)
                out.push_back(e.path().string());
        return out;
    }
    // A fresh updater over the output folder and the sandbox temp folder; several tests keep one
    // across runs to show no result is carried over.
    repair::Updater updater() const { return repair::Updater(output(), machine.sandbox.temp()); }

    test::SimMachine machine;
    // Built from machine's sandbox, so machine must stay declared before server, as members are
    // constructed in declaration order.
    test::MakerServer server{machine.sandbox.path("servers/")};
    test::ScopedEnv env;
};

TEST_F(Updates, ClientUpdateKeepsTheLaunchersNewVersionDll)
{
    // The launcher writes a new kivoversion.dll starting with "MZ kivoversion"; the update keeps
    // it over the old one and removes the stale kivoversionX.dll.
    const std::string v = machine.installDir + "kivoversion.dll";
    machine.sandbox.writeFile("Program Files/Kivo/2.3.1.4567/kivoversion.dll", "old");
    machine.sandbox.writeFile("Program Files/Kivo/2.3.1.4567/kivoversionX.dll", "stale");
    auto u = updater();
    EXPECT_TRUE(u.updateKivo());
    EXPECT_EQ(readFile(v).rfind("MZ kivoversion", 0), 0u) << readFile(v);
    EXPECT_FALSE(fs::exists(machine.installDir + "kivoversionX.dll"));
}

TEST_F(Updates, ClientUpdatePutsTheOldDllBackWhenNoneCameOrTheLauncherIsMissing)
{
    const std::string v = machine.installDir + "kivoversion.dll";
    machine.sandbox.writeFile("Program Files/Kivo/2.3.1.4567/kivoversion.dll", "old");
    // With the launcher writing nothing, the old DLL is put back and the launcher logs that no
    // newer version exists.
    env.set("KIVO_SIM_LAUNCHER_WRITE", "none");
    auto u = updater();
    EXPECT_TRUE(u.updateKivo());
    EXPECT_EQ(readFile(v), "old");
    EXPECT_FALSE(fs::exists(machine.installDir + "kivoversionX.dll"));
    EXPECT_NE(simLog("update_launcher.log").find("no newer version"), std::string::npos);

    // Without the launcher the update fails and is not finished, and the old DLL still stands with
    // no X copy left.
    fs::remove(machine.sandbox.path("Program Files/Kivo/kivolauncher.exe"));
    EXPECT_FALSE(u.updateKivo());
    EXPECT_FALSE(u.kivoUpdateFinished());
    EXPECT_EQ(readFile(v), "old");
    EXPECT_FALSE(fs::exists(machine.installDir + "kivoversionX.dll"));
}

TEST_F(Updates, WorkerReportsEachChosenItemThenTheStage)
{
    machine.sandbox.setWindowsVersion("6.2", "9200", "", true); // no IE installer for Windows 8
    Object worker;
    QSignalSpy lines(&worker, &Object::sig);
    QSignalSpy single(&worker, &Object::sigSingleFinish);
    worker.m_isUpdateKivo = true;
    worker.m_isUpdateIE = true;
    worker.updateProgram();
    // Three lines, in order: the Kivo update, the integrity verdict after it, and the IE failure;
    // three single-finish signals come as well.
    ASSERT_EQ(lines.count(), 3);
    EXPECT_EQ(lines.at(0).at(0).toString(), "Update Kivo Finish");
    EXPECT_TRUE(lines.at(1).at(0).toString().startsWith("Checked again: ")); // the integrity verdict
    EXPECT_EQ(lines.at(2).at(0).toString(), "Update IE failed");
    EXPECT_EQ(single.count(), 3);
    EXPECT_TRUE(worker.m_isKivoUpdated && worker.m_isIEUpdated && worker.m_isUpdateStageDone);
    EXPECT_FALSE(worker.m_isFlashUpdated);
    EXPECT_TRUE(server.requests().empty()); // nothing was downloaded
}

TEST_F(Updates, IeInstallerRunsOnlyAfterACompleteDownload)
{
    machine.sandbox.setWindowsVersion("6.1", "7601", "Service Pack 1", true);
    publishInstallers();
    auto u = updater();

    // Three faulty servings: the body cut at 5000 bytes, no Content-Length, and a 404; each must
    // fail the download and leave no folder and no setup log.
    for (const char* behaviour :
         {R"({"ie/download/*": {"cut": 5000}})", R"({"ie/download/*": {"no_length": true}})",
          R"({"ie/download/*": {"status": 404}})"}) {
        SCOPED_TRACE(behaviour);
        server.setBehaviour(behaviour);
        u.updateIE();
        EXPECT_FALSE(u.downloadOk());
        EXPECT_EQ(installerFolders(), std::vector<std::string>{}); // a partial installer is not left behind
        EXPECT_EQ(simLog("ie_setup.log"), "");
    }

    // Through the worker: a download cut short starts nothing and says so.
    Object worker;
    QSignalSpy lines(&worker, &Object::sig);
    worker.m_isUpdateIE = true;
    server.setBehaviour(R"({"ie/download/*": {"cut": 5000}})");
    worker.updateProgram();
    // Through the worker the cut download yields only the IE failure line.
    ASSERT_EQ(lines.count(), 1);
    EXPECT_EQ(lines.at(0).at(0).toString(), "Update IE failed");
    EXPECT_EQ(simLog("ie_setup.log"), "");

    // An empty behaviour serves normally: setup runs and finishes, its folder goes, and the last
    // request was for the Windows 7 installer.
    server.setBehaviour("");
    u.updateIE();
    // Started, and waited for: its last line is there as soon as the step returns.
    EXPECT_NE(simLog("ie_setup.log").find("setup ran: IE10-Windows6.1-x64-zh-cn.exe"), std::string::npos);
    EXPECT_NE(simLog("ie_setup.log").find("setup done"), std::string::npos);
    EXPECT_TRUE(u.ieUpdateOk());                               // setup's exit code tells success
    EXPECT_EQ(installerFolders(), std::vector<std::string>{}); // its folder goes once it has run
    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_NE(requests.back().find(std::string("/") + kWin7Installer), std::string::npos) << requests.back();
}

// On Vista and 7 setup's exit code decides, and each run starts unset: a success is never carried
// into a later run that failed.
TEST_F(Updates, IeResultComesFromSetupsExitCodeOfEachRun)
{
    machine.sandbox.setWindowsVersion("6.1", "7601", "Service Pack 1", true);
    publishInstallers();
    auto u = updater();
    struct Case
    {
        const char* exitCode;
        const char* behaviour;
        bool ok;
    };
    // The order matters: the second case fails after a success, the third succeeds after a
    // failure, and the fourth, a 404 after a success, must not show the earlier setup's 0.
    const Case cases[] = {{"0", "", true},
                          {"1603", "", false},
                          {"0", "", true},
                          {"0", R"({"ie/download/*": {"status": 404}})", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.exitCode) + c.behaviour);
        // KIVO_SIM_SETUP_EXIT is the code the simulated setup exits with; 1603 counts as a failure
        // here.
        env.set("KIVO_SIM_SETUP_EXIT", c.exitCode);
        server.setBehaviour(c.behaviour);
        u.updateIE();
        EXPECT_EQ(u.ieUpdateOk(), c.ok);
    }
}

TEST_F(Updates, XpWizardIsDrivenToItsEnd)
{
    machine.sandbox.setWindowsVersion("5.1", "2600", "Service Pack 3", false);
    publishInstallers();
    Object worker;
    // Only the pauses are shortened to keep the run brief; the try counts keep their defaults.
    repair::WizardBounds quick;
    quick.searchPauseMs = 50;
    quick.stepPauseMs = 20;
    quick.settleMs = 0;
    quick.finishPauseMs = 50;
    worker.m_updater.setWizardBounds(quick);
    QSignalSpy lines(&worker, &Object::sig);
    worker.m_isUpdateIE = true;
    worker.updateProgram();
    // One line for the IE step and the OK flag; the wizard's steps are checked in its log
    // afterwards.
    ASSERT_EQ(lines.count(), 1);
    EXPECT_EQ(lines.at(0).at(0).toString(), "Update IE successful");
    EXPECT_TRUE(worker.m_isIEUpdateOk);

    // The quit message is posted: the wizard reads it in its own time.
    EXPECT_TRUE(test::waitFor([&] { return simLog("ie_setup.log").find("quit") != std::string::npos; }));
    const std::string log = simLog("ie_setup.log");
    EXPECT_NE(log.find("setup started: 安装 Windows Internet Explorer 8"), std::string::npos) << log;
    // Each step the wizard logged is looked for anywhere in the log, so these checks prove
    // presence, not order; the order is checked against StaticWizard below.
    for (const char* line : {"control 2056 set to 0", "command 2027 on page 0", "command 2017 on page 1",
                             "control 2008 set to 0", "command 2027 on page 2", "setup finished", "quit"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

TEST_F(Updates, XpWizardThatNeverShowsIsGivenUpWithinTheBound)
{
    machine.sandbox.setWindowsVersion("5.1", "2600", "Service Pack 3", false);
    publishInstallers();
    env.set("KIVO_SIM_WIZARD", "hidden");
    test::ManualClock clock;
    test::ScopedClock scoped(clock);
    auto u = updater();
    // A wizard that never shows makes the update fail once the window search runs out.
    u.updateIE();
    EXPECT_FALSE(u.ieUpdateOk());
    // 200 searches 100 ms apart, and not one pause more.
    EXPECT_EQ(clock.sleeps(), std::vector<std::uint32_t>(200, 100));
}

// A wizard window with every control, answered by a thread of its own; the test shows and hides
// controls to play its pages.
class StaticWizard
{
public:
    // The top window is a dialog titled "wizard" with five Button children, each created hidden
    // and keyed by its control id.
    StaticWizard()
    {
        top = ws::Endpoint::create("#32770", ws::WindowAttributes{"wizard"});
        for (int id : {repair::kWizardNoUpdatesBox, repair::kWizardNextButton, repair::kWizardAgreeButton,
                       repair::kWizardRestartBox, repair::kWizardFinishText})
            controls[id] = ws::Endpoint::create("Button", ws::WindowAttributes{"", top->handle(), id, false});
        // The pump thread dispatches messages to the top window and each control every 5 ms until
        // done is set, recording each and answering 0.
        pump = std::thread([this] {
            while (!done) {
                top->dispatch([this](const ws::Message& m) { return record("top", m); });
                for (auto& [id, c] : controls)
                    c->dispatch(
                        [this, id = id](const ws::Message& m) { return record(std::to_string(id), m); });
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    ~StaticWizard()
    {
        // done is set and the thread joined before the endpoints it dispatches are destroyed after
        // this body runs.
        done = true;
        pump.join();
    }
    std::int64_t record(const std::string& who, const ws::Message& m)
    {
        // The pump thread appends while the test thread drains, so both go through this mutex.
        std::lock_guard lock(mutex);
        // Each entry reads as target, message number and wParam, the target being "top" or the
        // control id.
        log.push_back(who + " " + std::to_string(m.msg) + " " + std::to_string(m.wParam));
        return 0;
    }
    std::vector<std::string> messages()
    {
        std::lock_guard lock(mutex);
        // Draining with exchange leaves the log empty, so each check sees only the messages since
        // the last one.
        return std::exchange(log, {});
    }

    std::unique_ptr<ws::Endpoint> top;
    std::map<int, std::unique_ptr<ws::Endpoint>> controls;
    // Atomic because the test thread sets it while the pump thread reads it.
    std::atomic<bool> done{false};
    std::mutex mutex;
    std::vector<std::string> log;
    // Declared last, after everything the pump touches.
    std::thread pump;
};

TEST(WindowStationChildren, ChildrenAreListedUnderTheirWindowOnly)
{
    test::SandboxMachine sandbox;
    auto top = ws::Endpoint::create("#32770", ws::WindowAttributes{"安装 Windows Internet Explorer"});
    ASSERT_TRUE(top);
    auto child = ws::Endpoint::create("Button", ws::WindowAttributes{"", top->handle(), 2027, false});
    ASSERT_TRUE(child);
    // A title with a line break is refused.
    EXPECT_FALSE(ws::Endpoint::create("Button", ws::WindowAttributes{"two\nlines"}));

    // Only the top window is listed among top windows; its child is not.
    const auto tops = ws::enumWindows();
    ASSERT_EQ(tops.size(), 1u);
    EXPECT_EQ(tops[0].title, "安装 Windows Internet Explorer");
    EXPECT_EQ(ws::findWindow("安装 Windows Internet Explorer"), top->handle());
    // findWindow matches the whole title only, so a prefix finds nothing and gives 0.
    EXPECT_EQ(ws::findWindow("安装 Windows"), 0u);

    auto children = ws::enumChildWindows(top->handle());
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0].handle, child->handle());
    EXPECT_EQ(children[0].id, 2027);
    // The child was created with its visible flag false and shows as such until setVisible.
    EXPECT_FALSE(children[0].visible);
    ASSERT_TRUE(child->setVisible(true));
    children = ws::enumChildWindows(top->handle());
    ASSERT_EQ(children.size(), 1u);
    EXPECT_TRUE(children[0].visible);
    // A window without children and the null handle 0 both give empty lists.
    EXPECT_TRUE(ws::enumChildWindows(child->handle()).empty());
    EXPECT_TRUE(ws::enumChildWindows(0).empty());
}

TEST(IeWizardBounds, StuckWizardAndMissingFinishEndTheAutomation)
{
    test::SandboxMachine sandbox;
    test::ManualClock clock;
    test::ScopedClock scoped(clock);
    repair::WizardBounds bounds;
    // stepTries 7 and finishTries 4 bound the automation; the stuck and missing-finish cases below
    // end on these bounds.
    bounds.stepTries = 7;
    bounds.finishTries = 4;
    // No window with this title exists, so the run ends with NoWindow before any message.
    EXPECT_EQ(repair::runIeWizard("no such wizard", bounds, {}), repair::WizardResult::NoWindow);

    StaticWizard wizard;
    ASSERT_TRUE(wizard.top);
    // Only the first page's box: after it the steps stop moving, and the step bound ends it.
    ASSERT_TRUE(wizard.controls[repair::kWizardNoUpdatesBox]->setVisible(true));
    EXPECT_EQ(repair::runIeWizard("wizard", bounds, {}), repair::WizardResult::StepsStuck);
    // Only the first page's box got a message before the steps stopped moving.
    EXPECT_EQ(wizard.messages(), std::vector<std::string>{"2056 241 0"});

    // Every step's control visible but no finishing text: the finish bound ends it.
    for (int id : {repair::kWizardNextButton, repair::kWizardAgreeButton, repair::kWizardRestartBox})
        ASSERT_TRUE(wizard.controls[id]->setVisible(true));
    EXPECT_EQ(repair::runIeWizard("wizard", bounds, {}), repair::WizardResult::NoFinish);
    // The five step messages in order: the box on the first page, two commands on the top window,
    // the second box, and another command, with 2027 appearing twice.
    const std::vector<std::string> steps{"2056 241 0", "top 273 2027", "top 273 2017", "2008 241 0",
                                         "top 273 2027"};
    EXPECT_EQ(wizard.messages(), steps);

    // With the finishing text shown the wizard is told to quit.
    ASSERT_TRUE(wizard.controls[repair::kWizardFinishText]->setVisible(true));
    EXPECT_EQ(repair::runIeWizard("wizard", bounds, {}), repair::WizardResult::Done);
    // Done adds one more message to the top window after the same five steps; it arrives later, so
    // the log is waited on before draining.
    auto withQuit = steps;
    withQuit.push_back("top 18 0");
    EXPECT_TRUE(test::waitFor([&] { return wizard.log.size() >= withQuit.size(); }));
    EXPECT_EQ(wizard.messages(), withQuit);

    // A stop callback that answers true ends the run as Stopped.
    EXPECT_EQ(repair::runIeWizard("wizard", bounds, [] { return true; }), repair::WizardResult::Stopped);
}

TEST_F(Updates, FlashInstallsAndAFailedDownloadLaterReportsItsOwnFailure)
{
    publishInstallers();
    // writeFile takes a path inside the sandbox, so the sandbox root is cut off the temp folder's
    // path; the leftover carries the Flash installer's file name.
    const std::string tempRel = machine.sandbox.temp().substr(machine.sandbox.root().size());
    const std::string leftover =
        machine.sandbox.writeFile(tempRel + "install_flashplayer11x32_mssd_aaa_aih.exe", "leftover");
    auto u = updater();
    server.setBehaviour(R"({"flash/*": {"status": 404}})");
    u.updateFlash();
    EXPECT_FALSE(u.flashUpdateFinished());
    EXPECT_TRUE(fs::exists(leftover)); // nothing happens without a download

    // Served normally, the installer runs and the leftover of the same name is gone.
    server.setBehaviour("");
    u.updateFlash();
    EXPECT_TRUE(u.flashUpdateFinished());
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_NE(simLog("flash_setup.log").find("installed"), std::string::npos);

    // A download cut at 100 bytes fails this run.
    server.setBehaviour(R"({"flash/*": {"cut": 100}})");
    u.updateFlash();
    EXPECT_FALSE(u.downloadOk());
    EXPECT_FALSE(u.flashUpdateFinished()); // the earlier success is not carried over
}

// An installer that arrives whole but is not the one published is never run: its folder is
// removed and the pane says why before the step's own line.
TEST_F(Updates, ForeignInstallerIsRemovedUnstartedAndSaidSo)
{
    machine.sandbox.setWindowsVersion("6.1", "7601", "Service Pack 1", true);
    serveForeignInstaller(Server::IeDownload, kWin7Installer);
    serveForeignInstaller(Server::FlashDownload, kFlashInstaller);
    Object worker;
    QSignalSpy lines(&worker, &Object::sig);
    worker.m_isUpdateIE = true;
    worker.m_isUpdateFlash = true;
    worker.updateProgram();
    // Four lines: for each of IE and Flash, the refusal saying why, then that step's own result
    // line.
    ASSERT_EQ(lines.count(), 4);
    EXPECT_EQ(lines.at(0).at(0).toString(), "IE10-Windows6.1-x64-zh-cn.exe was not started: its SHA-256 is "
                                            "not the known one, the file was removed");
    EXPECT_EQ(lines.at(1).at(0).toString(), "Update IE failed");
    EXPECT_EQ(lines.at(2).at(0).toString(), "install_flashplayer11x32_mssd_aaa_aih.exe was not started: its "
                                            "SHA-256 is not the known one, the file was removed");
    EXPECT_EQ(lines.at(3).at(0).toString(), "Update Flash not Finish");
    EXPECT_FALSE(worker.m_isIEUpdateOk);
    // Both were downloaded whole, neither ran, nothing of them is left.
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(simLog("ie_setup.log"), "");
    EXPECT_EQ(simLog("flash_setup.log"), "");
    EXPECT_EQ(installerFolders(), std::vector<std::string>{});

    // The published ones run, and the refusal is not carried into that run.
    publishInstallers();
    auto u = updater();
    u.updateFlash();
    EXPECT_EQ(u.refusal(), repair::InstallerRefusal::None);
    EXPECT_TRUE(u.flashUpdateFinished());
    EXPECT_NE(simLog("flash_setup.log").find("installed"), std::string::npos);
}

// A row without a known digest is refused before anything is fetched.
TEST_F(Updates, InstallerWithoutAKnownDigestIsNotEvenDownloaded)
{
    // The served file is never requested, so the foreign copy here plays no part.
    machine.sandbox.setWindowsVersion("6.0", "6002", "Service Pack 2", true);
    serveForeignInstaller(Server::IeDownload,
                          "download/D/C/7/DC735EA7-EB18-4E9B-8B70-CBA8AAD45C87/IE9-WindowsVista-x64-chs.exe");
    Object worker;
    QSignalSpy lines(&worker, &Object::sig);
    worker.m_isUpdateIE = true;
    worker.updateProgram();
    ASSERT_EQ(lines.count(), 2);
    EXPECT_EQ(lines.at(0).at(0).toString(),
              "IE9-WindowsVista-x64-chs.exe was not started: no SHA-256 is known for this installer");
    EXPECT_EQ(lines.at(1).at(0).toString(), "Update IE failed");
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(simLog("ie_setup.log"), "");
}

// The download itself: a fresh folder only this user can enter, the file runnable only once its
// digest matched, and the folder gone for anything else.
TEST_F(Updates, InstallerLandsInAPrivateFolderAndIsRunnableOnlyWhenItMatches)
{
    // A 5000-byte payload served under a path of its own, with its SHA-256 computed here as the
    // expected digest.
    const std::string payload(5000, 'x');
    server.writeFile(Server::IeDownload, "x/setup.exe", payload);
    const std::string url = server.url(Server::IeDownload, "/x/setup.exe");
    repair::Sha256 hash;
    hash.add(payload.data(), payload.size());
    const std::string digest = hash.hex();
    fs::create_directories(output());

    repair::InstallerDownload good = repair::downloadInstaller(url, digest, output(), {});
    ASSERT_TRUE(good.complete);
    EXPECT_EQ(good.refusal, repair::InstallerRefusal::None);
    // The folder is a new one with the installer- prefix inside the output folder, and the file
    // keeps the name from the URL.
    EXPECT_EQ(good.folder.rfind(output() + "installer-", 0), 0u) << good.folder;
    EXPECT_EQ(good.path, good.folder + "setup.exe");
    struct stat folder
    {
    };
    struct stat file
    {
    };
    // lstat does not follow links, so the checks below see the folder and file themselves.
    ASSERT_EQ(::lstat(good.folder.c_str(), &folder), 0);
    ASSERT_EQ(::lstat(good.path.c_str(), &file), 0);
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    // The mask keeps the set-id and sticky bits too, so exactly 0700 is required: owner only,
    // nothing more.
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    EXPECT_EQ(folder.st_uid, ::geteuid());
    EXPECT_TRUE(S_ISREG(file.st_mode));
    EXPECT_EQ(file.st_mode & 07777, 0700u);
    EXPECT_EQ(readFile(good.path), payload);
    // Removing clears the folder field and leaves no installer folder behind.
    repair::removeInstaller(good);
    EXPECT_EQ(good.folder, "");
    EXPECT_EQ(installerFolders(), std::vector<std::string>{});

    // A mismatching digest is still fetched once and then refused; the second one changes only the
    // last hex digit, 0 to 1 or anything else to 0, so it always differs by one character; an
    // empty one is refused as unknown before any request.
    const struct
    {
        std::string sha256;
        repair::InstallerRefusal refusal;
        std::size_t requests;
    } refused[] = {
        {std::string(64, '0'), repair::InstallerRefusal::DigestMismatch, 1},
        {digest.substr(0, 63) + (digest.back() == '0' ? "1" : "0"), repair::InstallerRefusal::DigestMismatch,
         1},
        {"", repair::InstallerRefusal::UnknownDigest, 0},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.sha256);
        server.clearRequests();
        repair::InstallerDownload d = repair::downloadInstaller(url, c.sha256, output(), {});
        EXPECT_FALSE(d.complete);
        EXPECT_EQ(d.refusal, c.refusal);
        // Every refusal leaves the folder field empty and no installer folder in the output.
        EXPECT_EQ(d.folder, "");
        EXPECT_EQ(server.requests().size(), c.requests);
        EXPECT_EQ(installerFolders(), std::vector<std::string>{});
    }
}

} // namespace
