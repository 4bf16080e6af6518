// The Diagnose tab driven through its buttons and links, on sandbox machines laid out by the
// simulated client's machine builder.
#include "diagnose/systeminfo.h"
#include "diagnosewindow.h"
#include "platform/machine/machine.h"
#include "platform/machine/registry.h"
#include "platform/os/environment.h"
#include "support/recordingopener.h"
#include "support/simclient.h"
#include "widgets/messagebox.h"
#include "widgets/showlabel.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTranslator>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

using kivo::test::SandboxMachine;
using kivo::ui::MessageBoxes;

namespace {

// Upper bound, in milliseconds, for each QTest::qWaitFor. The wait returns as soon as its
// condition holds, so the full 20 s is only spent when a check fails.
constexpr int kWaitMs = 20000;

// Whole file read in text mode. A path that cannot be opened gives an empty string, not an error.
std::string fileText(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The Chinese catalogue, as the program installs it.
struct Chinese
{
    // The QTranslator lives inside the guard so it stays alive for as long as it is installed.
    QTranslator translator;
    // Declare this before the DiagnoseWindow so the window's texts are translated when it is
    // built. It is then destroyed after the window, in reverse order.
    Chinese()
    {
        // EXPECT, not ASSERT: a missing catalogue records a failure, and the test carries on with
        // untranslated texts.
        EXPECT_TRUE(translator.load(QStringLiteral(":/myapp.qm")));
        QCoreApplication::installTranslator(&translator);
    }
    // Uninstalls the translator so later tests in this binary see the untranslated source texts
    // again.
    ~Chinese() { QCoreApplication::removeTranslator(&translator); }
};

using kivo::test::RecordingOpener;

// The demo machine: client installed, Windows 7 SP1 64-bit, Internet Explorer as the http
// handler, a hosts file with one redirecting line. The hardware is fixed by the test.
class DemoMachine : public ::testing::Test
{
protected:
    // Sandbox root for the fake machine. As a fixture member it exists before SetUp runs and is
    // torn down after TearDown.
    SandboxMachine machine;
    void SetUp() override
    {
        // Lays out the demo machine under the sandbox root with the simulator. A nonzero exit
        // status ends the test at once.
        ASSERT_EQ(kivo::test::runSim({"build-machine", machine.root()}), 0);
        // Rereads the machine singleton so it sees the layout just built and not an earlier one.
        kivo::Machine::reload();
        // Fixes the hardware readings: CPU name, memory in GB and display adapter. The blanks
        // around the CPU name are trimmed in the report, and 15.6 shows as "15.6G" (see the Get
        // test).
        kivo::diag::setHardwareProbe({[] { return std::string(" Test CPU @ 3.00GHz "); }, [] { return 15.6; },
                                      [] { return std::string("Test Adapter, RAM: 1024 MBytes"); }});
    }
    // Restores the real probe so a later test does not report this fixed hardware.
    void TearDown() override { kivo::diag::resetHardwareProbe(); }

    // Clicks a button and waits for the task's final line (the first line after the Processing
    // line); checks the button was enabled again when that line arrived.
    QString runTask(DiagnoseWindow& tab, QPushButton* button)
    {
        // Every line the tab emits after the click, in order. Index 0 is the Processing line and
        // index 1 is the result.
        QStringList lines;
        bool enabledAtResult = false;
        // The lambda captures locals by reference, so it is disconnected below before they go out
        // of scope.
        auto c = QObject::connect(&tab, &DiagnoseWindow::sig, [&](const QString& line) {
            lines << line;
            // Samples the button state at the moment the result arrives. This proves the button is
            // enabled again by the time the result is emitted, not at some later point.
            if (lines.size() == 2)
                enabledAtResult = button->isEnabled();
        });
        QTest::mouseClick(button, Qt::LeftButton);
        // The click disables the button and starts the task before mouseClick returns.
        EXPECT_FALSE(button->isEnabled());
        EXPECT_EQ(tab.runningTaskCount(), 1);
        // qWaitFor keeps processing events while it polls, so queued signals from the task are
        // delivered here.
        const bool done = QTest::qWaitFor([&] { return lines.size() >= 2; }, kWaitMs);
        QObject::disconnect(c);
        EXPECT_TRUE(done);
        EXPECT_TRUE(enabledAtResult);
        EXPECT_EQ(tab.runningTaskCount(), 0);
        // value(1) gives an empty QString after a timeout instead of reading past the end of the
        // list.
        return lines.value(1);
    }
};

// No translator is installed here, so every caption is compared in its untranslated form.
TEST(DiagnoseLayout, GroupsCaptionsSizesAndUnbuiltGroupsOff)
{
    SandboxMachine machine;
    DiagnoseWindow tab;
    const auto& c = tab.controls();
    QStringList titles;
    for (QLabel* l : c.titles)
        titles << l->text();
    // The titles appear in the order the controls struct lists them.
    EXPECT_EQ(titles, (QStringList{"System info", "Integrity check", "Connect check", "Download check",
                                   "LogCollect", "CrashCollect", "Default browser", "Default host",
                                   "Hung detect", "BigFileScan", "zip screenshot photo"}));
    EXPECT_EQ(c.getUserPcInfoButton->text(), "Get");
    // Link labels hold markup built by ShowLabel::linkMarkup, not the bare word.
    EXPECT_EQ(c.hostToFolder->text(), ShowLabel::linkMarkup("Open"));
    EXPECT_EQ(c.userPcToFolder->text(), ShowLabel::linkMarkup("CopyToClipbrd"));
    // Fixed widget sizes, in pixels, as laid out by the tab.
    EXPECT_EQ(c.getUserPcInfoButton->size(), QSize(80, 24));
    EXPECT_EQ(c.userPcToFolder->size(), QSize(80, 24));
    EXPECT_EQ(c.md5ChangeButton->size(), QSize(29, 24));
    EXPECT_EQ(c.kivoNumComboBox->size(), QSize(120, 24));
    EXPECT_TRUE(c.kivoLogCheckBox->isChecked());
    EXPECT_FALSE(c.updateLogCheckBox->isChecked());
    EXPECT_TRUE(c.otherLogCheckBox->isChecked());
    EXPECT_TRUE(c.miniRadioButton->isChecked());
    EXPECT_EQ(c.progressBar->maximum(), 100);
    EXPECT_TRUE(c.urlComboBox->isEditable());
    EXPECT_EQ(c.urlComboBox->insertPolicy(), QComboBox::InsertAtTop);
    // Before any task runs, every action button starts enabled.
    for (QPushButton* b : {c.getUserPcInfoButton, c.md5ChangeButton, c.md5CheckButton, c.connectCheckButton,
                           c.downloadButton, c.logButton, c.crashButton, c.browserButton, c.hostButton,
                           c.scanButton, c.grabButton, c.hungButton, c.hungCatchDmpButton, c.onekeyButton})
        EXPECT_TRUE(b->isEnabled()) << b->objectName().toStdString();

    // The runtime combo is filled only here, not in the constructor.
    tab.initAfterShow();
    // Seven choices: 5, 10, 15, 30, 60 and 120 minutes, plus "infinite" at index 6, with 60
    // minutes preselected.
    ASSERT_EQ(c.runtimeComboBox->count(), 7);
    EXPECT_EQ(c.runtimeComboBox->currentText(), "60minutes");
    EXPECT_EQ(c.runtimeComboBox->itemText(6), "infinite");
}

// Checks only the Processing line that begeinTask emits, under the Chinese catalogue. Known group
// numbers add the group's name, and other numbers leave the bare prefix.
TEST(DiagnoseLayout, ProcessingLinesNameTheGroup)
{
    SandboxMachine machine;
    Chinese zh;
    DiagnoseWindow tab;
    QSignalSpy spy(&tab, &DiagnoseWindow::sig);
    // Trace: 0, 6 and 7 name system info, browser and hosts; 9 names the big-file scan; 10 and -1
    // give the prefix alone.
    for (int n : {0, 6, 7, 9, 10, -1})
        tab.begeinTask(n);
    QStringList lines;
    for (const auto& args : spy)
        lines << args.at(0).toString();
    EXPECT_EQ(lines, (QStringList{"正在进行系统信息获取", "正在进行浏览器检测", "正在进行HOST检测",
                                  "正在进行" + QObject::tr("BigFileScan"), "正在进行", "正在进行"}));
}

// Runs the Get task on the demo machine and compares the full Chinese report.
TEST_F(DemoMachine, GetPrintsTheChineseReportAndWritesNoConfigTxt)
{
    Chinese zh;
    DiagnoseWindow tab;
    QSignalSpy spy(&tab, &DiagnoseWindow::sig);
    const QString report = runTask(tab, tab.controls().getUserPcInfoButton);
    EXPECT_EQ(spy.value(0).value(0).toString(), "正在进行系统信息获取");
    // Each report line ends with "\r\n". The IE version is empty on this machine, and the CPU,
    // adapter and memory values come from the probe set in SetUp.
    EXPECT_EQ(report, QStringLiteral("操作系统：Microsoft Windows 7 64 bit\r\n"
                                     "IE版本：\r\n"
                                     "默认浏览器：iexplore.exe\r\n"
                                     "CPU信息：Test CPU @ 3.00GHz\r\n"
                                     "显卡信息：Test Adapter, RAM: 1024 MBytes\r\n"
                                     "内存信息：15.6G\r\n"));
    // The report is only emitted; no config.txt is written to the work folder under temp.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(machine.temp() + "velmor/kivo/config.txt")));
}

// The browser check reads the http open command in the registry: Internet Explorer passes, and a
// path to a missing program fails.
TEST_F(DemoMachine, BrowserRowFollowsTheHttpHandler)
{
    Chinese zh;
    DiagnoseWindow tab;
    QSignalSpy notOk(&tab, &DiagnoseWindow::sigBrowserNotOk);
    EXPECT_EQ(runTask(tab, tab.controls().browserButton), "你的浏览器没问题");
    EXPECT_EQ(notOk.count(), 0);

    // The empty value name writes the key's default value, which holds the http open command.
    ASSERT_TRUE(kivo::registry::writeString("HKEY_CLASSES_ROOT\\http\\shell\\open\\command", "",
                                            "\"C:\\Program Files\\Gone\\gone.exe\" -- \"%1\""));
    // sigBrowserNotOk fires once, only for the failing run.
    EXPECT_EQ(runTask(tab, tab.controls().browserButton), "你的浏览器存在问题");
    EXPECT_EQ(notOk.count(), 1);
}

// The hosts check fails while the redirecting line is active and passes once that line is
// commented out.
TEST_F(DemoMachine, HostRowFollowsTheHostsFile)
{
    Chinese zh;
    DiagnoseWindow tab;
    QSignalSpy notOk(&tab, &DiagnoseWindow::sigHostNotOk);
    // The finding is followed by the lines that make it.
    const QStringList finding = runTask(tab, tab.controls().hostButton).split(QStringLiteral("\r\n"));
    ASSERT_GE(finding.size(), 3);
    EXPECT_EQ(finding[0], "你的HOST有异常");
    EXPECT_TRUE(finding.contains(QStringLiteral("127.0.0.1 login.kivo.example")));
    EXPECT_EQ(notOk.count(), 1);

    const std::string hosts = kivo::Machine::instance().hostsFile();
    std::string text = fileText(hosts);
    const auto at = text.find("127.0.0.1 login.kivo.example");
    ASSERT_NE(at, std::string::npos);
    // Prefixing "# " turns the redirect into a comment without changing the rest of the file.
    text.insert(at, "# ");
    std::ofstream(hosts, std::ios::trunc) << text;
    EXPECT_EQ(runTask(tab, tab.controls().hostButton), "你的HOST没问题");
    // Still 1: the signal is emitted only when the check fails, not when it passes.
    EXPECT_EQ(notOk.count(), 1);
}

// No translator here, so the report is checked in English against the big files placed under the
// client's data folder.
TEST_F(DemoMachine, ScanRowReportsTheBigFilesOfTheDataFolder)
{
    DiagnoseWindow tab;
    const QString data = QString::fromStdString(machine.appData()) + "velmor/kivo";
    const QString report = runTask(tab, tab.controls().scanButton);
    const QStringList lines = report.split(QStringLiteral("\r\n"));
    ASSERT_GE(lines.size(), 5);
    EXPECT_TRUE(lines[0].startsWith("scan files number:"));
    EXPECT_EQ(lines[1], "The following files are big:");
    // Each entry gives the path and size in MB, and two are flagged as suspicious. The trailing
    // empty string exists because the report ends with "\r\n".
    EXPECT_EQ(lines.mid(2), (QStringList{data + "/cache/feed.json (size:11MB, suspicious file)",
                                         data + "/config/settings.xml (size:12MB, suspicious file)",
                                         data + "/media/record.dat (size:10MB)", QString()}));
}

// Two grabs in a row must get distinct file names and both be kept. Whether the grab itself works
// depends on the platform.
TEST_F(DemoMachine, ScreenshotTwiceWithinASecondKeepsBothPictures)
{
    // Records open requests instead of launching anything, so the tests can compare paths.
    RecordingOpener opener;
    DiagnoseWindow tab;
    // Shown at a fixed size so there is a window area to grab.
    tab.resize(750, 500);
    tab.show();
    QSignalSpy lines(&tab, &DiagnoseWindow::sig);
    QSignalSpy images(&tab, &DiagnoseWindow::sigImg);
    QTest::mouseClick(tab.controls().grabButton, Qt::LeftButton);
    const int afterFirst = static_cast<int>(lines.count());
    QTest::mouseClick(tab.controls().grabButton, Qt::LeftButton);
    // Both image signals have arrived straight after the clicks, so each grab finishes inside its
    // click.
    ASSERT_EQ(images.count(), 2);
    const QStringList shots = tab.handler().screenshotList();
    ASSERT_EQ(shots.size(), 2);
    // Each result line, followed by where the picture went when it was saved.
    ASSERT_GE(lines.count(), 2);
    for (int i = 0; i < 2; ++i) {
        const int first = i == 0 ? 0 : afterFirst;
        // Only a successful grab is followed by a "Saved to: " line naming the file.
        if (lines[first][0].toString() == "Screenshot successfully\r\n") {
            EXPECT_EQ(lines.value(first + 1).value(0).toString(), "Saved to: " + shots[i]);
        }
    }
    QList<QList<QVariant>> results;
    // Drops the "Saved to: " lines, leaving one result line per grab.
    for (const QList<QVariant>& l : lines) {
        if (!l[0].toString().startsWith("Saved to: "))
            results << l;
    }
    ASSERT_EQ(results.size(), 2);
    EXPECT_NE(shots[0], shots[1]);
    // sigImg carries the path of the picture just taken.
    EXPECT_EQ(images[1][0].toString(), shots[1]);
    EXPECT_TRUE(shots[0].startsWith(tab.handler().outputFolder()));
    // Where the platform grabs, both files are bitmaps; where it cannot, the pane says so.
    for (int i = 0; i < 2; ++i) {
        const QString line = results[i][0].toString();
        if (line == "Screenshot successfully\r\n")
            EXPECT_TRUE(QImage(shots[i], "BMP").width() > 0);
        else
            EXPECT_EQ(line, "Screenshot failed\r\n");
    }
    // Emits the link's signal directly. The opener should get only the newest screenshot.
    tab.controls().screenShotToFolder->clicked();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !opener.opened().isEmpty(); }, kWaitMs));
    EXPECT_EQ(opener.opened(), QStringList{shots[1]});
}

// With no log type chosen, the click shows a warning and starts no task. With one type chosen, the
// archive's folder is opened.
TEST_F(DemoMachine, LogCollectRefusesAnEmptyChoiceAndShowsTheArchive)
{
    RecordingOpener opener;
    // Scripts the reply so the warning box does not block the test waiting for input.
    MessageBoxes::setNextAnswers({QMessageBox::Ok});
    DiagnoseWindow tab;
    const auto& c = tab.controls();
    c.kivoLogCheckBox->setChecked(false);
    c.otherLogCheckBox->setChecked(false);
    QSignalSpy spy(&tab, &DiagnoseWindow::sig);
    QTest::mouseClick(c.logButton, Qt::LeftButton);
    ASSERT_EQ(MessageBoxes::calls().size(), 1);
    EXPECT_EQ(MessageBoxes::calls()[0].title, "confirm you choose");
    EXPECT_EQ(MessageBoxes::calls()[0].text, "Please select at least one log you want to collect!");
    MessageBoxes::reset();
    EXPECT_EQ(tab.runningTaskCount(), 0);
    EXPECT_TRUE(c.logButton->isEnabled());
    // The Processing line is emitted before the empty choice is refused, so exactly one line
    // appears.
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy[0][0].toString(), "ProcessingLogCollect");

    c.kivoLogCheckBox->setChecked(true);
    EXPECT_EQ(runTask(tab, c.logButton), "log collect ok");
    // The check boxes are enabled again once the task has finished.
    EXPECT_TRUE(c.kivoLogCheckBox->isEnabled());
    // The archive's folder was shown.
    EXPECT_EQ(opener.opened(), (QStringList{QString::fromStdString(machine.temp()) + "velmor/kivo"}));
}

// The crash archive's folder is opened once; a repeated finishTask must not open it a second time.
TEST_F(DemoMachine, CrashCollectShowsItsArchiveOnce)
{
    RecordingOpener opener;
    DiagnoseWindow tab;
    EXPECT_EQ(runTask(tab, tab.controls().crashButton), "Crash collect ok");
    const QStringList first = opener.opened();
    EXPECT_EQ(first, (QStringList{QString::fromStdString(machine.temp()) + "velmor/kivo"}));
    // The path is forgotten once shown: a later finish with nothing done shows nothing again.
    tab.finishTask();
    EXPECT_EQ(opener.opened(), first);
}

// MessageBoxes records each call and returns the scripted answers instead of showing a dialog.
TEST(DiagnoseBoxes, WarningsGoThroughTheScriptedSeam)
{
    MessageBoxes::setNextAnswers({QMessageBox::Ok});
    EXPECT_EQ(
        MessageBoxes::warning(nullptr, QStringLiteral("warning"), QStringLiteral("Please select a Kivo.")),
        QMessageBox::Ok);
    ASSERT_EQ(MessageBoxes::calls().size(), 1);
    EXPECT_EQ(MessageBoxes::calls()[0].text, QStringLiteral("Please select a Kivo."));
    // Clears the scripted answers and the call record so the next test starts empty.
    MessageBoxes::reset();
}

// Each link or menu action sends one path to the opener. The final list checks both what was
// opened and in what order.
TEST_F(DemoMachine, LinksOpenTheirPlaces)
{
    RecordingOpener opener;
    DiagnoseWindow tab;
    tab.show();
    const auto& c = tab.controls();
    QSignalSpy spy(&tab, &DiagnoseWindow::sig);

    QTest::mouseClick(c.userPcToFolder, Qt::LeftButton);
    // A left click copies the same report that Object builds directly, and emits one confirmation
    // line.
    EXPECT_EQ(QApplication::clipboard()->text(), Object()._getUserPcInfo());
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy[0][0].toString(), "Copy to clipbrd successfully");

    // A right click opens the folder of the running executable, which is the first path recorded.
    QTest::mouseClick(c.userPcToFolder, Qt::RightButton);
    const std::string exe = kivo::os::executablePath();
    const QString exeFolder = QString::fromStdString(exe.substr(0, exe.rfind('/')));

    QTest::mouseClick(c.hostToFolder, Qt::LeftButton);
    // The hosts link opens a two-item menu: the hosts file itself, then its folder, which keeps
    // the trailing slash.
    ASSERT_TRUE(tab.hostMenu());
    const QList<QAction*> actions = tab.hostMenu()->actions();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions[0]->text(), "Open File");
    EXPECT_EQ(actions[1]->text(), "Open Containing Folder");
    actions[0]->trigger();
    actions[1]->trigger();

    // The log link opens the temp work folder, and the scan link opens the data folder.
    QTest::mouseClick(c.logToFolder, Qt::LeftButton);
    QTest::mouseClick(c.scanToFolder, Qt::LeftButton);
    // The integrity row's folder is shown in its parent; without a folder the work folder opens.
    const QString install = c.md5LineEdit->text();
    ASSERT_FALSE(install.isEmpty());
    // With a path in the integrity field, its parent folder is opened.
    QTest::mouseClick(c.md5ToFolder, Qt::LeftButton);
    c.md5LineEdit->clear();
    // With the field empty, the temp work folder opens instead.
    QTest::mouseClick(c.md5ToFolder, Qt::LeftButton);

    const QString hosts = QString::fromStdString(kivo::Machine::instance().hostsFile());
    EXPECT_EQ(opener.opened(), (QStringList{exeFolder, hosts, hosts.left(hosts.lastIndexOf('/') + 1),
                                            QString::fromStdString(machine.temp()) + "velmor/kivo/",
                                            QString::fromStdString(machine.appData()) + "velmor/",
                                            install.left(install.lastIndexOf('/')),
                                            QString::fromStdString(machine.temp()) + "velmor/kivo/"}));
}

// The string's raw UTF-16 code units, two bytes each in host byte order, with no terminator: "ab"
// gives 4 bytes.
QByteArray utf16(const QString& text)
{
    return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}

// Messages sent to the tab's window are parsed for an id, which is stored under the process id of
// the sending window's process (here this test's own process).
TEST(DiagnoseClients, AnswersAreStoredUnderTheAnsweringWindowsProcess)
{
    SandboxMachine machine;
    DiagnoseWindow tab;
    ASSERT_NE(tab.windowHandle(), 0u);
    kivo::WindowEndpoint client(QStringLiteral("test client"));
    ASSERT_TRUE(client.isValid());
    // The client window belongs to this process, so its answers are stored under this process id.
    const unsigned self = static_cast<unsigned>(kivo::os::currentProcessId());
    // Sent from another thread: the tab answers on this thread's event loop.
    auto send = [&](const QString& text) {
        std::atomic<bool> delivered = false;
        // The send runs on a worker thread and waits up to 10000 ms for an answer. Meanwhile
        // qWaitFor runs this thread's event loop, which lets the tab handle the message.
        std::thread t([&] {
            delivered = kivo::ws::sendCopyData(tab.windowHandle(), client.handle(), 0,
                                               utf16(text).toStdString(), 10000) != 0;
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return delivered.load(); }, kWaitMs));
        t.join();
    };
    send("KIVOID:123\nNICK:x\n");
    // 999 is the default for a missing key, which tells "no entry" apart from a stored 0.
    EXPECT_EQ(tab.clientMap().value(self, 999), 123u);
    // A repeated KIVOID makes the message invalid, and the stored 123 is kept.
    send("KIVOID:1\nKIVOID:2\nEND:1\n"); // invalid: ignored
    EXPECT_EQ(tab.clientMap().value(self, 999), 123u);
    send("KIVOID:77\n"); // the only record ends the parse: no id
    // The entry is overwritten with 0, not removed.
    EXPECT_EQ(tab.clientMap().value(self, 999), 0u);
}

// Two simulated clients appear in the combo as "pid-Kivo:id". When one exits, its item, the
// selection and its clientMap entry all go.
TEST(DiagnoseClients, ComboListsRunningClientsAndDropsExitedOnes)
{
    kivo::test::SimMachine sim;
    auto first = std::make_unique<kivo::test::SimClient>(sim, 1001);
    auto second = std::make_unique<kivo::test::SimClient>(sim, 2002);
    ASSERT_NE(first->waitForWindow(), 0u);
    ASSERT_NE(second->waitForWindow(), 0u);
    DiagnoseWindow tab;
    tab.initAfterShow();
    QComboBox* combo = tab.controls().kivoNumComboBox;
    auto items = [&] {
        QStringList out;
        for (int i = 0; i < combo->count(); ++i)
            out << combo->itemText(i);
        // Sorted because the combo's item order is not fixed.
        out.sort();
        return out;
    };
    QStringList expected{QString::number(first->pid()) + "-Kivo:1001",
                         QString::number(second->pid()) + "-Kivo:2002"};
    expected.sort();
    ASSERT_TRUE(QTest::qWaitFor([&] { return items() == expected; }, kWaitMs))
        << items().join(",").toStdString();

    const QString gone = QString::number(second->pid()) + "-Kivo:2002";
    combo->setCurrentIndex(combo->findText(gone));
    // Destroying the simulated client ends that process.
    second.reset(); // killed
    ASSERT_TRUE(QTest::qWaitFor([&] { return combo->findText(gone) < 0; }, kWaitMs));
    EXPECT_EQ(items(), QStringList{QString::number(first->pid()) + "-Kivo:1001"});
    // The selected item was removed, so nothing stays selected.
    EXPECT_EQ(combo->currentIndex(), -1);
    EXPECT_EQ(tab.clientMap().keys(), QList<unsigned>{static_cast<unsigned>(first->pid())});
}

} // namespace
