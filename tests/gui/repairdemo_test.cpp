// The Repair tab on the demo machine, as a user drives it: the Diagnose tab's findings tick the
// repairs, the hosts repair makes the hosts check pass, and a cache backup and restore bring the
// data folder back file by file.
#include "app/kivotoolmainwindow.h"
#include "diagnose/browserhosts.h"
#include "diagnosewindow.h"
#include "platform/base/fsutil.h"
#include "platform/client/kivoclient.h"
#include "platform/machine/machine.h"
#include "platform/os/process.h"
#include "repairwindow.h"
#include "support/simclient.h"
#include "widgets/messagebox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTextEdit>
#include <QTranslator>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>

namespace fs = std::filesystem;
using kivo::ui::MessageBoxes;

namespace {

constexpr int kWaitMs = 30000; // a bound against a hang only

std::map<std::string, std::string> tree(const std::string& dir)
{
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.is_regular_file())
            out[fs::relative(e.path(), dir).string()] = kivo::test::readFile(e.path().string());
        else if (e.is_directory())
            out[fs::relative(e.path(), dir).string() + "/"] = "";
    }
    return out;
}

class RepairDemo : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(kivo::test::runSim({"build-machine", machine.root()}), 0);
        ASSERT_TRUE(translator.load(QStringLiteral(":/myapp.qm")));
        QCoreApplication::installTranslator(&translator);
        main = std::make_unique<KivotoolMainWindow>();
        MessageBoxes::setNextAnswers({});
    }
    void TearDown() override
    {
        main.reset();
        MessageBoxes::reset();
        QCoreApplication::removeTranslator(&translator);
    }
    bool paneShows(const QString& text) const
    {
        return QTest::qWaitFor([&] { return main->outputPane()->toPlainText().contains(text); }, kWaitMs);
    }

    kivo::test::SandboxMachine machine;
    QTranslator translator;
    std::unique_ptr<KivotoolMainWindow> main;
};

TEST_F(RepairDemo, HostsFindingIsRepairedAndTheCheckThenPasses)
{
    DiagnoseWindow* diagnose = main->diagnoseWindow();
    RepairWindow* repair = main->repairWindow();
    QTest::mouseClick(diagnose->controls().hostButton, Qt::LeftButton);
    ASSERT_TRUE(paneShows(QString::fromUtf8("你的HOST有异常")));
    EXPECT_TRUE(repair->controls().restoreHostBox->isChecked());

    QTest::mouseClick(repair->controls().hostButton, Qt::LeftButton);
    ASSERT_TRUE(paneShows(QString::fromUtf8("修复Host成功")));
    const std::string hosts = kivo::test::readFile(kivo::Machine::instance().hostsFile());
    EXPECT_NE(hosts.find("\n#"), std::string::npos) << hosts;
    EXPECT_EQ(kivo::diag::checkHostsFile(kivo::Machine::instance().hostsFile()),
              kivo::diag::HostsResult::Default);

    ASSERT_TRUE(QTest::qWaitFor([&] { return diagnose->controls().hostButton->isEnabled(); }, kWaitMs));
    QTest::mouseClick(diagnose->controls().hostButton, Qt::LeftButton);
    EXPECT_TRUE(paneShows(QString::fromUtf8("你的HOST没问题")));
}

TEST_F(RepairDemo, BrokenBrowserFindingTicksTheBrowserRepair)
{
    machine.setRegistry(kivo::diag::kHttpCommandKey, "", "\"C:\\Gone\\gone.exe\" \"%1\"");
    QTest::mouseClick(main->diagnoseWindow()->controls().browserButton, Qt::LeftButton);
    ASSERT_TRUE(paneShows(QString::fromUtf8("你的浏览器存在问题")));
    EXPECT_TRUE(main->repairWindow()->controls().restoreBrowserBox->isChecked());
}

TEST_F(RepairDemo, CacheBackupThenRestoreBringsTheDataFolderBackExactly)
{
    const std::string data = machine.appData() + "velmor/kivo/";
    const auto before = tree(data);
    ASSERT_GT(before.size(), 10u);
    const kivo::ui::RepairControls& ui = main->repairWindow()->controls();

    MessageBoxes::setNextAnswers({QMessageBox::Ok, QMessageBox::Ok});
    QTest::mouseClick(ui.processButton, Qt::LeftButton); // backup(rename), confirmed
    EXPECT_FALSE(fs::exists(data));
    ui.restoreRadio->setChecked(true);
    ui.typeCombo->setCurrentIndex(0);
    QTest::mouseClick(ui.processButton, Qt::LeftButton); // restore all, confirmed
    ASSERT_TRUE(paneShows(QString::fromUtf8("备份成功！")));
    ASSERT_TRUE(paneShows(QString::fromUtf8("还原成功！")));
    EXPECT_EQ(tree(data), before);
    EXPECT_FALSE(fs::exists(machine.appData() + "velmor/kivo_bak"));
}

// "Update kivo" with a client running: the running-client dialog comes; "Cancle" gives up, "Retry"
// keeps asking while the client runs, "Forced to shut down" ends it and the update follows.
TEST_F(RepairDemo, UpdateAsksWhileTheClientRunsAndForcedShutDownLetsItFinish)
{
    ::setenv("KIVO_SIM_LAUNCHER_MS", "1500", 1); // outlives the look-up on a loaded machine
    const std::string installDir = kivo::fsutil::withSlash(kivo::client::installDirPath());
    const std::string exe = installDir + "Kivo.exe";
    auto client =
        kivo::proc::startProcess(exe, {exe, "--user-id", "1001", "--browsers", "0", "--external", "0"});
    ASSERT_TRUE(client);
    struct Stop
    {
        kivo::proc::ProcessHandle& handle;
        ~Stop()
        {
            handle.terminate(0);
            handle.wait(kWaitMs);
            ::unsetenv("KIVO_SIM_LAUNCHER_MS");
        }
    } stop{*client};
    ASSERT_TRUE(QTest::qWaitFor([] { return kivo::client::isClientRunning(); }, kWaitMs));
    const kivo::ui::RepairControls& ui = main->repairWindow()->controls();
    ASSERT_TRUE(ui.updateKivoBox->isChecked()); // as the tab starts
    // The integrity configuration was made from the installation as built.
    const std::string versionDll = kivo::test::readFile(installDir + "kivoversion.dll");
    using Answer = MessageBoxes::Answer;

    MessageBoxes::setNextAnswers({Answer::click("cancleButton")});
    QTest::mouseClick(ui.updateButton, Qt::LeftButton);
    EXPECT_TRUE(paneShows(QString::fromUtf8("取消Kivo升级")));
    EXPECT_TRUE(ui.updateButton->isEnabled());
    EXPECT_FALSE(main->repairWindow()->isSingleRunning());
    EXPECT_FALSE(client->hasExited());

    MessageBoxes::setNextAnswers({Answer::click("retryButton"), Answer::click("forceButton")});
    QTest::mouseClick(ui.updateButton, Qt::LeftButton);
    EXPECT_EQ(client->wait(kWaitMs), kivo::proc::WaitResult::Exited);
    ASSERT_TRUE(paneShows(QString::fromUtf8("更新Kivo结束")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !main->repairWindow()->isSingleRunning(); }, kWaitMs));
    EXPECT_EQ(ui.progressBar->value(), 100);
    EXPECT_TRUE(ui.updateButton->isEnabled());
    // The launcher wrote the release it fetched, which is the installed one: the same bytes, so the
    // integrity check finds nothing new after the update.
    EXPECT_NE(kivo::test::readFile(machine.appData() + "velmor/kivo/log/update_launcher.log")
                  .find("wrote a fresh kivoversion.dll"),
              std::string::npos);
    EXPECT_EQ(kivo::test::readFile(installDir + "kivoversion.dll"), versionDll);

    const QString asked =
        QCoreApplication::translate("RunningDialog", "Please shut down your program and try again!");
    const auto calls = MessageBoxes::calls();
    ASSERT_EQ(calls.size(), 2); // one dialog per press; Retry kept the second open
    for (const auto& call : calls)
        EXPECT_EQ(call.text, asked);
    EXPECT_NE(asked, QStringLiteral("Please shut down your program and try again!")); // shown in Chinese
}

} // namespace
