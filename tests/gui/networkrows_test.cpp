// The connectivity and download rows of the Diagnose tab on the demo machine, with the simulated
// maker's servers, as a user would use them.
#include "diagnosewindow.h"
#include "platform/machine/machine.h"
#include "support/makerserver.h"
#include "support/netns.h"
#include "support/sandbox.h"
#include "support/simclient.h"
#include "widgets/dialogs.h"
#include "widgets/messagebox.h"
#include "widgets/showlabel.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using kivo::ui::MessageBoxes;

namespace {

// Runs during static initialisation, before any test, so every test in this file runs inside the
// network that reexecInPrivateNetwork sets up.
const bool g_private = kivo::test::reexecInPrivateNetwork();
// Upper bound for each qWaitFor below; the checks fail if it passes first.
constexpr int kWaitMs = 30000;

// Installs the Chinese catalogue for as long as the object lives; a failed load is reported but
// the test goes on.
struct Chinese
{
    QTranslator translator;
    Chinese()
    {
        EXPECT_TRUE(translator.load(QStringLiteral(":/myapp.qm")));
        QCoreApplication::installTranslator(&translator);
    }
    ~Chinese() { QCoreApplication::removeTranslator(&translator); }
};

class NetworkRows : public ::testing::Test
{
protected:
    // The server must be running before its environment is exported; the machine is built next,
    // and Machine::reload afterwards picks up the new tree.
    void SetUp() override
    {
        ASSERT_TRUE(server.running());
        server.exportEnvironment();
        ASSERT_EQ(kivo::test::runSim({"build-machine", machine.root()}), 0);
        kivo::Machine::reload();
    }
    // Scripted answers and recorded calls left by one test must not reach the next.
    void TearDown() override { MessageBoxes::reset(); }

    // Clicks and collects the lines until `count` have come and the tab runs no task.
    QStringList run(DiagnoseWindow& tab, QWidget* control, int count)
    {
        QStringList lines;
        // Connected before the click so no line is lost; the lambda writes into a local list
        // captured by reference.
        auto c = QObject::connect(&tab, &DiagnoseWindow::sig, [&lines](const QString& l) { lines << l; });
        QTest::mouseClick(control, Qt::LeftButton);
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return lines.size() >= count && tab.runningTaskCount() == 0; }, kWaitMs))
            << lines.join('\n').toStdString();
        // Disconnecting here stops later signals from writing into the local list after it is
        // returned.
        QObject::disconnect(c);
        return lines;
    }
    QString toolList() const
    {
        return QString::fromStdString(machine.path("Program Files/KivoDiagnose/bin/iplist.txt"));
    }

    kivo::test::SandboxMachine machine;
    // Members are built in the order they are declared, so machine exists before server uses its
    // path.
    kivo::test::MakerServer server{machine.path("servers/")};
};

TEST_F(NetworkRows, BusinessDetectPingsEachHost)
{
    Chinese zh;
    DiagnoseWindow tab;
    tab.loadIpList(toolList());
    const auto& c = tab.controls();
    EXPECT_EQ(c.businessComboBox->count(), 4);
    c.businessComboBox->setCurrentText("Voice");
    const QStringList lines = run(tab, c.connectCheckButton, 3);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], "正在进行连通性检测");
    EXPECT_EQ(lines[1], "Ping Voice相关的域名");
    // The results for both Voice hosts come as one line, joined by "\r\n".
    EXPECT_EQ(lines[2], "127.0.0.4  \tIP:127.0.0.4     \t4/4\r\nlocalhost  \tIP:127.0.0.1     \t4/4");
    EXPECT_TRUE(c.connectCheckButton->isEnabled());
}

TEST_F(NetworkRows, EmptyChoicesAreRefused)
{
    // One Ok for each of the two warnings expected below.
    MessageBoxes::setNextAnswers({QMessageBox::Ok, QMessageBox::Ok});
    DiagnoseWindow tab;
    const auto& c = tab.controls();
    c.businessComboBox->setCurrentText("");
    QTest::mouseClick(c.connectCheckButton, Qt::LeftButton);
    c.urlComboBox->setEditText("");
    QTest::mouseClick(c.downloadButton, Qt::LeftButton);
    const auto calls = MessageBoxes::calls();
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0].title, "confirm you choose");
    EXPECT_EQ(calls[0].text, "No business has been selected!");
    EXPECT_EQ(calls[1].title, "warning");
    EXPECT_EQ(calls[1].text, "Please Input Download Url.");
    // Refused choices start no task and leave both buttons usable.
    EXPECT_EQ(tab.runningTaskCount(), 0);
    EXPECT_TRUE(c.connectCheckButton->isEnabled());
    EXPECT_TRUE(c.downloadButton->isEnabled());
}

TEST_F(NetworkRows, ComponentDetectDownloadsFromEachDownloadHost)
{
    Chinese zh;
    DiagnoseWindow tab;
    tab.loadIpList(toolList());
    const auto& c = tab.controls();
    // The default item, named in Chinese by the catalogue, is the one the click downloads from.
    ASSERT_EQ(c.urlComboBox->currentText(), "组件下载");
    const QStringList lines = run(tab, c.downloadButton, 4);
    ASSERT_EQ(lines.size(), 4) << lines.join('\n').toStdString();
    EXPECT_EQ(lines[0], "正在进行下载检测");
    for (int i = 1; i <= 3; ++i) {
        EXPECT_TRUE(lines[i].startsWith(QString("127.0.0.%1  下载成功！  大小：65536, Md5: ").arg(i)))
            << lines[i].toStdString();
        // The text after the last ": " is the checksum; it is the same on all three lines, so each
        // host served the same file.
        EXPECT_EQ(lines[i].section(": ", -1), lines[1].section(": ", -1));
    }
    for (QWidget* w : std::initializer_list<QWidget*>{c.downloadButton, c.urlComboBox, c.downloadToFolder})
        EXPECT_TRUE(w->isEnabled());
}

TEST_F(NetworkRows, ProviderLinkShowsTheLookupPage)
{
    DiagnoseWindow tab;
    QString shown;
    // The lambda is queued on the event loop, so it can only run while the call below is
    // processing events; closing the dialog there lets that call finish.
    QTimer::singleShot(0, [&] {
        // If no dialog appears in time, shown stays empty and the check below fails.
        if (!QTest::qWaitFor([&] { return tab.findChild<IspDialog*>() != nullptr; }, kWaitMs))
            return;
        if (auto* dialog = tab.findChild<IspDialog*>()) {
            shown = dialog->findChild<QLabel*>("label")->text();
            dialog->close();
        }
    });
    QStringList lines;
    QObject::connect(&tab, &DiagnoseWindow::sig, [&lines](const QString& l) { lines << l; });
    tab.on_connectToFolder_clicked();
    const QString provider = "Your IP address: [127.0.0.1] From: Loopback, Kivo test network";
    EXPECT_EQ(lines, QStringList{provider});
    EXPECT_EQ(shown, provider);
}

TEST_F(NetworkRows, UseIeOpensTheUrlInTheMachinesBrowser)
{
    const std::string log = machine.path("opened.txt");
    // The script appends each argument, followed by "|", to the log, so the log shows what was
    // opened and with what.
    const std::string opener =
        machine.writeFile("opener.sh", "#!/bin/sh\nprintf '%s|' \"$@\" >> '" + log + "'\n");
    // owner_all gives the owner execute permission, which the script needs to be run.
    fs::permissions(opener, fs::perms::owner_all);
    setenv("KIVO_OPENER", opener.c_str(), 1);
    DiagnoseWindow tab;
    const auto& c = tab.controls();
    // Item 3 is an item on the simulated web server.
    c.urlComboBox->setCurrentIndex(3);
    QTest::mouseClick(c.downloadToFolder, Qt::LeftButton);
    const bool done =
        QTest::qWaitFor([&] { return tab.runningTaskCount() == 0 && fs::exists(log); }, kWaitMs);
    // Unset before the assertion, so a failure does not leave the opener set for later tests.
    unsetenv("KIVO_OPENER");
    ASSERT_TRUE(done);
    const std::string ie = kivo::Machine::instance().programFilesDir() + "Internet Explorer/iexplore.exe";
    // The browser path comes first, then the URL on the web server, each followed by "|".
    EXPECT_EQ(kivo::test::readFile(log), ie + "|" + server.url(kivo::Server::Web, "/tail-lights.xml") + "|");
}

} // namespace
