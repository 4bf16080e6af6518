// The Diagnose tab's integrity row on the demo machine: the folder from the registry, "check" on
// its thread with the report and the incomplete-installation signal, the refusals and the box
// after a folder without configuration.
#include "diagnosewindow.h"
#include "platform/machine/machine.h"
#include "support/simclient.h"
#include "widgets/messagebox.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTranslator>
#include <gtest/gtest.h>

using kivo::ui::MessageBoxes;

namespace {

// Limit on waiting for the check's lines from its worker thread.
constexpr int kWaitMs = 30000;

class IntegrityGroup : public ::testing::Test
{
protected:
    kivo::test::SandboxMachine machine;
    std::string toolDir;

    void SetUp() override
    {
        // Lays out the demo machine in the sandbox; reload() makes Machine read it rather than any
        // state from earlier tests.
        ASSERT_EQ(kivo::test::runSim({"build-machine", machine.root()}), 0);
        kivo::Machine::reload();
        toolDir = machine.root() + "Program Files/KivoDiagnose/bin/";
        // Each test starts with no queued answers, and TearDown clears what was recorded.
        MessageBoxes::setNextAnswers({});
    }
    void TearDown() override { MessageBoxes::reset(); }

    // The tool's configurations beside the installed tool; no server answers.
    void usePlaces(DiagnoseWindow& tab) const
    {
        kivo::diag::IntegrityPlaces p;
        p.readDirs << QString::fromStdString(toolDir + "localconfig/");
        // keepDir is the first read directory, so configurations are read from and kept in the
        // same localconfig folder.
        p.keepDir = p.readDirs.front();
        p.downloadDir = QString::fromStdString(machine.temp() + "velmor/kivo/");
        p.serverHost = "127.0.0.1:9";
        // The places must be set on the handler before "check" is clicked, since the check uses
        // them.
        tab.completeCheck().m_handler.integrity().setPlaces(p);
    }

    // Clicks "check" and returns the lines up to the report.
    static QStringList check(DiagnoseWindow& tab)
    {
        QStringList lines;
        // The connection is dropped before returning, because the lambda holds the local list by
        // reference.
        auto c = QObject::connect(&tab, &DiagnoseWindow::sig, [&](const QString& line) { lines << line; });
        QTest::mouseClick(tab.controls().md5CheckButton, Qt::LeftButton);
        // Waits for two lines, the Processing line and then the report; on timeout the EXPECT
        // fails and the shorter list is returned.
        EXPECT_TRUE(QTest::qWaitFor([&] { return lines.size() >= 2; }, kWaitMs));
        QObject::disconnect(c);
        return lines;
    }
};

} // namespace

TEST_F(IntegrityGroup, CheckReportsTheDemoInstallationsThreeDifferences)
{
    DiagnoseWindow tab;
    usePlaces(tab);
    const auto& c = tab.controls();
    // The registry holds "C:\Program Files\Kivo\2.3.1.4567"; the row shows where it lies here.
    EXPECT_EQ(c.md5LineEdit->text().toStdString(), machine.root() + "Program Files/Kivo/2.3.1.4567");
    EXPECT_TRUE(c.md5CheckButton->isEnabled());

    // Finding damaged or missing files must emit sigFileNotComplete exactly once.
    QSignalSpy incomplete(&tab, &DiagnoseWindow::sigFileNotComplete);
    const QStringList lines = check(tab);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], "ProcessingIntegrity check");
    const QString report = lines[1];
    // The report itself holds doubled backslashes; each "\\\\" in the C++ literal is two
    // characters.
    EXPECT_TRUE(report.startsWith("Invalid files are as follow:\r\nFile Name:bin\\\\kivocore.dll\t\tOriMd5:"))
        << report.toStdString();
    EXPECT_TRUE(report.contains(
        "\r\nThe following files are not in the config file:\r\nFile Name:bin\\\\unknown_addon.dll"))
        << report.toStdString();
    EXPECT_TRUE(report.endsWith(
        "\r\nThe following files are lost in your kivo:\r\nFile Name:plugins\\\\game\\\\game_3.dll"))
        << report.toStdString();
    EXPECT_EQ(incomplete.count(), 1);
    // After the check the row is unlocked again, no task remains and no box was shown.
    EXPECT_TRUE(c.md5CheckButton->isEnabled());
    EXPECT_TRUE(c.md5ChangeButton->isEnabled());
    EXPECT_FALSE(c.md5LineEdit->isReadOnly());
    EXPECT_EQ(tab.runningTaskCount(), 0);
    EXPECT_TRUE(MessageBoxes::calls().isEmpty());
}

TEST_F(IntegrityGroup, ChineseReportComesFromTheCheckersContext)
{
    QTranslator translator;
    ASSERT_TRUE(translator.load(QStringLiteral(":/myapp.qm")));
    // The translator is installed before the tab is built and removed right after the check, so
    // later tests see English texts.
    QCoreApplication::installTranslator(&translator);
    DiagnoseWindow tab;
    usePlaces(tab);
    const QString report = check(tab).value(1);
    QCoreApplication::removeTranslator(&translator);
    EXPECT_TRUE(
        report.startsWith(QStringLiteral("不合格的文件如下：\r\n文件名：bin\\\\kivocore.dll\t\t原始MD5：")))
        << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("以下是你的Kivo丢失的文件：")));
}

TEST_F(IntegrityGroup, FolderWithoutConfigurationShowsTheBoxOnce)
{
    DiagnoseWindow tab;
    usePlaces(tab);
    QSignalSpy incomplete(&tab, &DiagnoseWindow::sigFileNotComplete);
    // A sandbox folder that holds no configuration for the check.
    tab.controls().md5LineEdit->setText(QString::fromStdString(machine.root() + "Windows"));
    const QStringList lines = check(tab);
    EXPECT_EQ(lines.value(1), "Input path do not exist!");
    ASSERT_EQ(MessageBoxes::calls().size(), 1);
    EXPECT_EQ(MessageBoxes::calls()[0].title, "confirm you choose");
    EXPECT_EQ(MessageBoxes::calls()[0].text,
              "The folder which you select do not has a config file, please change a folder!");
    // The handler's folder flag reads true after the box, and the next check below shows no second
    // box.
    EXPECT_TRUE(tab.completeCheck().m_handler.m_isFolderOk);
    EXPECT_EQ(incomplete.count(), 0);

    // A typed Windows path is read as the machine's own: the installation is found again.
    tab.controls().md5LineEdit->setText("C:\\Program Files\\Kivo\\2.3.1.4567");
    EXPECT_TRUE(check(tab).value(1).startsWith("Invalid files are as follow:"));
    // Still one call: no box appears for the good folder.
    EXPECT_EQ(MessageBoxes::calls().size(), 1);
}

TEST_F(IntegrityGroup, EmptyFolderIsRefusedWithoutAStart)
{
    DiagnoseWindow tab;
    QSignalSpy lines(&tab, &DiagnoseWindow::sig);
    // With an empty path, the check is refused before any task starts.
    tab.controls().md5LineEdit->clear();
    QTest::mouseClick(tab.controls().md5CheckButton, Qt::LeftButton);
    ASSERT_EQ(MessageBoxes::calls().size(), 1);
    EXPECT_EQ(MessageBoxes::calls()[0].title, "Warning");
    EXPECT_EQ(MessageBoxes::calls()[0].text, "Input url is empty!");
    EXPECT_EQ(lines.count(), 1); // the Processing line only
    EXPECT_EQ(tab.runningTaskCount(), 0);
    EXPECT_TRUE(tab.controls().md5CheckButton->isEnabled());
    EXPECT_TRUE(tab.controls().md5ChangeButton->isEnabled());
}
