// The Repair tab on the demo machine, as a user drives it: the Diagnose tab's findings tick the
// repairs, the hosts repair makes the hosts check pass, and a cache backup and restore bring the
// data folder back file by file.
#include "app/kivotoolmainwindow.h"
#include "diagnose/browserhosts.h"
#include "diagnosewindow.h"
#include "integration/simclient.h"
#include "platform/machine/machine.h"
#include "repairwindow.h"
#include "widgets/messagebox.h"

#include <QCheckBox>
#include <QComboBox>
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

} // namespace
