// The Diagnose tab's "repair files" on the demo machine, as a user would use it: offered only once
// "check" found damaged or missing files; the repair takes them from the package server and ends
// with the check run again, which then finds only the extra file; a running client is asked to
// close first, and when the user gives up nothing changes.
#include "diagnosewindow.h"
#include "platform/machine/machine.h"
#include "support/makerserver.h"
#include "support/netns.h"
#include "support/simclient.h"
#include "widgets/messagebox.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

using kivo::ui::MessageBoxes;
namespace fs = std::filesystem;

// Evaluated during static initialisation, before main and before any test runs.
const bool g_private = kivo::test::reexecInPrivateNetwork();

namespace {

// Limit for each wait on the check and on the whole repair.
constexpr int kWaitMs = 60000;

class RepairButton : public ::testing::Test
{
protected:
    kivo::test::SandboxMachine machine;
    std::string toolDir = machine.root() + "Program Files/KivoDiagnose/bin/";
    // Installation folder named in the demo registry, with a trailing slash for joining file
    // names.
    std::string install = machine.root() + "Program Files/Kivo/2.3.1.4567/";
    std::unique_ptr<kivo::test::MakerServer> server;

    void SetUp() override
    {
        // --with-packages also lays out the files the package server serves.
        ASSERT_EQ(kivo::test::runSim({"build-machine", machine.root(), "--with-packages"}), 0);
        kivo::Machine::reload();
        server = std::make_unique<kivo::test::MakerServer>(machine.root() + "servers/");
        ASSERT_TRUE(server->running());
        // The server's environment is exported before any test builds its tab.
        server->exportEnvironment();
        MessageBoxes::setNextAnswers({});
    }
    void TearDown() override
    {
        MessageBoxes::reset();
        // The server is stopped only after the message-box state is reset.
        server.reset();
    }

    // The same places the check tests use: configurations read and kept beside the installed tool.
    void usePlaces(DiagnoseWindow& tab) const
    {
        kivo::diag::IntegrityPlaces p;
        p.readDirs << QString::fromStdString(toolDir + "localconfig/");
        p.keepDir = p.readDirs.front();
        p.downloadDir = QString::fromStdString(machine.temp() + "velmor/kivo/");
        p.serverHost = "127.0.0.1:9";
        tab.completeCheck().m_handler.integrity().setPlaces(p);
    }

    static QString check(DiagnoseWindow& tab)
    {
        QStringList lines;
        auto c = QObject::connect(&tab, &DiagnoseWindow::sig, [&](const QString& line) { lines << line; });
        QTest::mouseClick(tab.controls().md5CheckButton, Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor([&] { return lines.size() >= 2; }, kWaitMs));
        QObject::disconnect(c);
        // Returns only the report, or an empty string if the second line never came.
        return lines.value(1);
    }
};

} // namespace

TEST_F(RepairButton, RepairsWhatTheCheckFoundAndLeavesTheExtraFile)
{
    DiagnoseWindow tab;
    usePlaces(tab);
    QPushButton* repair = tab.controls().md5RepairButton;
    EXPECT_FALSE(repair->isEnabled()); // nothing found yet
    const QString before = check(tab);
    ASSERT_TRUE(before.contains("kivocore.dll") && before.contains("game_3.dll") &&
                before.contains("unknown_addon.dll"))
        << before.toStdString();
    // Repair is offered only after a check has found damaged or missing files.
    ASSERT_TRUE(repair->isEnabled());

    QStringList lines;
    QObject::connect(&tab, &DiagnoseWindow::sig, [&](const QString& line) { lines << line; });
    QTest::mouseClick(repair, Qt::LeftButton);
    EXPECT_FALSE(tab.controls().md5CheckButton->isEnabled()); // while it runs
    // The check button comes back only at the end, after the follow-up check, so waiting for it
    // waits for the whole repair.
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab.controls().md5CheckButton->isEnabled(); }, kWaitMs));
    const QString all = lines.join('\n');
    EXPECT_TRUE(all.contains("Repaired: bin\\\\kivocore.dll")) << all.toStdString();
    EXPECT_TRUE(all.contains("Put back: plugins\\\\game\\\\game_3.dll")) << all.toStdString();
    EXPECT_TRUE(all.contains("The damaged files were kept in ")) << all.toStdString();
    // The last line is the follow-up check's report, which still lists the extra file and nothing
    // repaired.
    EXPECT_TRUE(lines.last().contains("unknown_addon.dll")) << lines.last().toStdString();
    EXPECT_FALSE(lines.last().contains("kivocore.dll")) << lines.last().toStdString();
    EXPECT_FALSE(repair->isEnabled()); // nothing damaged or missing is left
    EXPECT_TRUE(MessageBoxes::calls().isEmpty());

    const QString after = check(tab);
    EXPECT_TRUE(after.contains("unknown_addon.dll")) << after.toStdString();
    EXPECT_FALSE(after.contains("kivocore.dll")) << after.toStdString();
    EXPECT_FALSE(after.contains("game_3.dll")) << after.toStdString();
    EXPECT_FALSE(repair->isEnabled());
}

TEST_F(RepairButton, ARunningClientIsAskedToCloseAndGivingUpChangesNothing)
{
    DiagnoseWindow tab;
    usePlaces(tab);
    check(tab);
    ASSERT_TRUE(tab.controls().md5RepairButton->isEnabled());
    // The client runs from the installed executable, so the repair finds the installation in use.
    kivo::test::SimClient client(install + "Kivo.exe", 10001, 0, 0);
    ASSERT_NE(client.waitForWindow(), 0u);
    // The damaged file's content is kept to show that the cancelled repair left it untouched.
    const std::string changed = kivo::test::readFile(install + "bin/kivocore.dll");

    // The box is answered by clicking its cancel button, declining to shut the client down.
    MessageBoxes::setNextAnswers({MessageBoxes::Answer::click("cancleButton")});
    QTest::mouseClick(tab.controls().md5RepairButton, Qt::LeftButton);
    ASSERT_EQ(MessageBoxes::calls().size(), 1);
    EXPECT_TRUE(MessageBoxes::calls().front().text.contains("shut down"))
        << MessageBoxes::calls().front().text.toStdString();
    EXPECT_TRUE(tab.controls().md5CheckButton->isEnabled()); // no repair started
    EXPECT_TRUE(tab.controls().md5RepairButton->isEnabled());
    EXPECT_EQ(kivo::test::readFile(install + "bin/kivocore.dll"), changed);
    // The missing file stays missing.
    EXPECT_FALSE(fs::exists(install + "plugins/game/game_3.dll"));
}
