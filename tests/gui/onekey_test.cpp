// The one-key diagnose driven through its button on the demo machine: the steps in order, the
// progress bar's exact values, the controls during and after the run, and the package it leaves.
#include "app/kivotoolmainwindow.h"
#include "collect/hung.h"
#include "core/onekey.h"
#include "diagnose/integrity.h"
#include "diagnose/systeminfo.h"
#include "diagnosewindow.h"
#include "platform/client/kivoclient.h"
#include "platform/machine/machine.h"
#include "support/collect_testutil.h"
#include "support/makerserver.h"
#include "support/netns.h"
#include "support/recordingopener.h"
#include "support/simclient.h"
#include "widgets/messagebox.h"
#include "widgets/showlabel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>
#include <algorithm>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>

using kivo::test::SandboxMachine;

// The run's address lookup and downloads go to the simulated servers on loopback only.
const bool g_private = kivo::test::reexecInPrivateNetwork();

namespace {

constexpr int kWaitMs = 120000;

using kivo::test::RecordingOpener;

class OneKey : public ::testing::Test
{
protected:
    SandboxMachine machine;
    std::unique_ptr<kivo::test::MakerServer> server;
    void SetUp() override
    {
        ASSERT_EQ(kivo::test::runSim({"build-machine", machine.root()}), 0);
        kivo::Machine::reload();
        server = std::make_unique<kivo::test::MakerServer>(machine.path("servers/"));
        ASSERT_TRUE(server->running());
        server->exportEnvironment();
        kivo::diag::setHardwareProbe({[] { return std::string("Test CPU"); }, [] { return 15.6; },
                                      [] { return std::string("Test Adapter"); }});
    }
    // The tool's integrity configurations beside the installed tool (no server answers for
    // them) and its business list.
    void prepare(DiagnoseWindow& tab) const
    {
        kivo::diag::IntegrityPlaces places;
        places.readDirs << QString::fromStdString(machine.root() +
                                                  "Program Files/KivoDiagnose/bin/localconfig/");
        places.keepDir = places.readDirs.front();
        places.downloadDir = QString::fromStdString(machine.temp() + "velmor/kivo/");
        places.serverHost = "127.0.0.1:9";
        tab.sequenceWorker().m_handler.integrity().setPlaces(places);
        tab.loadIpList(QString::fromStdString(machine.root() + "Program Files/KivoDiagnose/bin/iplist.txt"));
    }
    void TearDown() override
    {
        kivo::ui::MessageBoxes::reset();
        kivo::diag::resetHardwareProbe();
        kivo::collect::setHungMessageTimeoutMs(0);
        server.reset();
    }
};

} // namespace

TEST(OneKeySequence, StepsInOrderTextBeforeEachEndAndOnlyFlaggedStepsBegin)
{
    std::array<bool, kivo::onekey::kStepCount> flags{};
    flags.fill(true);
    flags[3] = false;
    QStringList events;
    kivo::onekey::StepHooks hooks;
    hooks.begin = [&](int i) { events << QStringLiteral("begin %1").arg(i); };
    hooks.work = [&](int i) { return i == 5 ? QString() : QStringLiteral("text %1").arg(i); };
    hooks.result = [&](const QString& t) { events << t; };
    hooks.done = [&](int i) { events << QStringLiteral("done %1").arg(i); };
    kivo::onekey::runSequence(flags, hooks);

    QStringList expected;
    for (int i = 0; i < kivo::onekey::kStepCount; ++i) {
        if (i != 3)
            expected << QStringLiteral("begin %1").arg(i);
        if (i != 3 && i != 5)
            expected << QStringLiteral("text %1").arg(i);
        expected << QStringLiteral("done %1").arg(i);
    }
    EXPECT_EQ(events, expected);
    EXPECT_TRUE(std::none_of(flags.begin(), flags.end(), [](bool f) { return f; }));

    // A stop request ends the sequence before the next step.
    flags.fill(true);
    events.clear();
    int asked = 0;
    hooks.stop = [&] { return ++asked > 2; };
    kivo::onekey::runSequence(flags, hooks);
    EXPECT_EQ(events.filter(QStringLiteral("done")), (QStringList{"done 0", "done 1"}));
}

TEST(OneKeySequence, ProgressShowsElevenths)
{
    kivo::onekey::Progress p;
    QList<int> values;
    for (int i = 0; i < 9; ++i) {
        p.stepEnded();
        values << p.value();
    }
    EXPECT_EQ(values, (QList<int>{9, 18, 27, 36, 45, 54, 63, 72, 81}));
}

TEST_F(OneKey, ButtonRunsEveryStepAndLeavesThePackageAlone)
{
    RecordingOpener opener;
    KivotoolMainWindow w;
    w.resize(750, 562);
    w.show();
    DiagnoseWindow& tab = *w.diagnoseWindow();
    const auto& c = tab.controls();
    prepare(tab);
    // A running client that answers: the hung step tests it and finds it responsive.
    kivo::collect::setHungMessageTimeoutMs(300);
    const std::string installDir = kivo::client::installDirPath();
    kivo::test::SimClient client(installDir + "/Kivo.exe", 4711, 0, 0);
    ASSERT_NE(client.waitForWindow(), 0u) << installDir;
    QList<int> progress;
    QObject::connect(c.progressBar, &QProgressBar::valueChanged, [&](int v) { progress << v; });
    QStringList pane;
    QObject::connect(&tab, &DiagnoseWindow::sig, [&](const QString& line) { pane << line; });
    QSignalSpy browserNotOk(&tab, &DiagnoseWindow::sigBrowserNotOk);
    QSignalSpy hostNotOk(&tab, &DiagnoseWindow::sigHostNotOk);
    QSignalSpy fileNotComplete(&tab, &DiagnoseWindow::sigFileNotComplete);
    // Controls disabled at the start, and still off when the first step begins.
    bool offDuringRun = false;
    QObject::connect(&tab, &DiagnoseWindow::sig, [&](const QString& line) {
        if (line == "ProcessingSystem info")
            offDuringRun = !c.onekeyButton->isEnabled() && !c.scanButton->isEnabled() &&
                           !c.logButton->isEnabled() && !c.kivoLogCheckBox->isEnabled() &&
                           c.md5LineEdit->isReadOnly() && c.logToFolder->isEnabled();
    });

    // "Screenshot" twice, as support asks, then the run: both desktop pictures go into the package.
    QStringList shotLines;
    {
        QSignalSpy shots(&tab, &DiagnoseWindow::sig);
        QTest::mouseClick(c.grabButton, Qt::LeftButton);
        QTest::mouseClick(c.grabButton, Qt::LeftButton);
        for (const auto& args : shots) {
            // Where each saved picture went follows its line.
            if (!args.at(0).toString().startsWith("Saved to: "))
                shotLines << args.at(0).toString();
        }
    }
    ASSERT_EQ(shotLines.size(), 2);
    const qsizetype pictures = shotLines.count("Screenshot successfully\r\n");

    // The list of what the package will hold comes before packing; its default button packs
    // exactly what the tool has always packed.
    kivo::ui::MessageBoxes::setNextAnswers({kivo::ui::MessageBoxes::Answer::click("packButton")});
    QTest::mouseClick(c.onekeyButton, Qt::LeftButton);
    EXPECT_TRUE(tab.isDiagnoseRunning());
    EXPECT_FALSE(c.onekeyButton->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return progress.contains(100); }, kWaitMs));
    // Every step's end, in order; the bar never goes back (a busy step shows 0 while it runs), and
    // the hung step moves it within its share.
    QList<int> shown;
    for (int v : progress) {
        if (v != 0)
            shown << v;
    }
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
    for (int end : {9, 18, 27, 36, 45, 54, 63, 72, 81, 99, 100})
        EXPECT_TRUE(shown.contains(end)) << end;
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [](int v) { return v > 72 && v < 81; }));
    EXPECT_TRUE(offDuringRun);
    EXPECT_FALSE(tab.isDiagnoseRunning());
    EXPECT_TRUE(c.onekeyButton->isEnabled());
    EXPECT_TRUE(c.scanButton->isEnabled());
    EXPECT_TRUE(c.kivoLogCheckBox->isEnabled());
    EXPECT_FALSE(c.md5LineEdit->isReadOnly());
    // The demo machine's hosts file redirects a name; its browser is fine.
    EXPECT_EQ(browserNotOk.count(), 0);
    EXPECT_GE(hostNotOk.count(), 3); // repeated at the ends of steps 7, 8 and 9
    // The demo installation has a changed, an unknown and a missing file.
    EXPECT_GE(fileNotComplete.count(), 9);

    // The output folder holds the package alone; it was shown in its folder.
    const QString out = QString::fromStdString(machine.temp()) + "velmor/kivo/";
    // The output folder: the package, and the download check's files, which stay where they are.
    const QStringList left = QDir(out).entryList({"*.zip", "*.bmp", "*.log", "*.dmp"}, QDir::Files);
    ASSERT_EQ(left.size(), 1) << left.join(' ').toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !opener.opened().isEmpty(); }, kWaitMs));
    EXPECT_EQ(opener.opened().last(), out.chopped(1)); // the folder that holds the package
    const QString stamp = left[0].chopped(4);
    // The pane names the package, on a line of its own.
    EXPECT_TRUE(pane.contains("Saved to: " + out + left[0])) << pane.join('\n').toStdString();

    const auto zip = kivo::test::readZip((out + left[0]).toStdString());
    const auto names = zip.names();
    ASSERT_EQ(names.size(), 7u);
    EXPECT_EQ(names[0].rfind("kivo_crash_", 0), 0u);
    EXPECT_EQ(names[1].rfind("kivo_log_", 0), 0u);
    EXPECT_EQ(names[2], ("KIVO_BMP_" + stamp + ".zip").toStdString());
    const std::string bmpCopy = machine.root() + "bmp-copy.zip";
    std::ofstream(bmpCopy, std::ios::binary) << zip.entries[2].data;
    const auto bmpZip = kivo::test::readZip(bmpCopy);
    EXPECT_TRUE(bmpZip.opened);
    EXPECT_EQ(static_cast<qsizetype>(bmpZip.entries.size()), pictures);
    EXPECT_EQ(names[3],
              QFileInfo(QString::fromStdString(kivo::CQcLog::instance().logPath())).fileName().toStdString());
    EXPECT_EQ(names[4], (stamp + ".log").toStdString());
    EXPECT_EQ(QString::fromStdString(names[5]).right(4), ".bmp");
    EXPECT_GT(QImage::fromData(QByteArray::fromStdString(zip.entries[5].data), "BMP").width(), 0);
    // Last, the manifest: every step of the run, and the checksum file beside the package.
    EXPECT_EQ(names[6], "manifest.json");
    const auto manifest = nlohmann::json::parse(zip.entries[6].data);
    ASSERT_EQ(manifest["steps"].size(), 10u);
    EXPECT_EQ(manifest["steps"][7]["result"], "finding");
    EXPECT_EQ(manifest["steps"][6]["result"], "ok");
    EXPECT_EQ(manifest["entries"].size(), 6u);
    EXPECT_TRUE(QFileInfo::exists(out + left[0] + ".sha256"));
    EXPECT_EQ(manifest["privacy"]["redacted"], false);
    EXPECT_TRUE(manifest["privacy"]["excluded"].empty());
    ASSERT_EQ(kivo::ui::MessageBoxes::calls().size(), 1);
    EXPECT_EQ(kivo::ui::MessageBoxes::calls()[0].title, "What the package will hold");

    // The report is the pane as it stood after the tenth step: every step's title and the lines
    // of its check.
    const QString report = QString::fromLocal8Bit(QByteArray::fromStdString(zip.entries[4].data));
    for (const char* title :
         {"System info", "Integrity check", "Connect check", "Download check", "LogCollect", "CrashCollect",
          "Default browser", "Default host", "Hung detect", "BigFileScan"})
        EXPECT_TRUE(report.contains(QStringLiteral("Processing") + title)) << title;
    for (const char* line :
         {"Test CPU", "log collect ok", "Your browser is ok", "Your hosts is not default setting",
          "Your Kivo isn't hung", "config/settings.xml (size:12MB, suspicious file)"})
        EXPECT_TRUE(report.contains(QString::fromUtf8(line))) << line << "\n" << report.toStdString();
    // A heading with the sequence's start opens it; the pane follows as it stood, as text only:
    // the pictures shown in the pane leave no placeholder in it.
    const qsizetype headingEnd = report.indexOf(QStringLiteral("\r\n"));
    ASSERT_GT(headingEnd, 0) << report.toStdString();
    EXPECT_TRUE(QRegularExpression(
                    QStringLiteral("^==== \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  One key diag ====$"))
                    .match(report.left(headingEnd))
                    .hasMatch())
        << report.left(headingEnd).toStdString();
    const QString reportPane = report.mid(headingEnd + 2);
    EXPECT_EQ(reportPane, w.paneText().left(reportPane.size()));
    EXPECT_FALSE(report.contains(QChar::ObjectReplacementCharacter));

    // The one-key mark stays: the download button now takes an empty URL, whose download fails.
    kivo::ui::MessageBoxes::reset();
    kivo::ui::MessageBoxes::setNextAnswers({QMessageBox::Ok}); // a warning, if one came, ends at once
    QStringList lines;
    QObject::connect(&tab, &DiagnoseWindow::sig, [&](const QString& line) { lines << line; });
    c.urlComboBox->setEditText("");
    QTest::mouseClick(c.downloadButton, Qt::LeftButton);
    EXPECT_TRUE(kivo::ui::MessageBoxes::calls().isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab.runningTaskCount() == 0 && lines.size() >= 2; }, kWaitMs));
    EXPECT_EQ(lines, (QStringList{"ProcessingDownload check", "  Download failed!"}));
    kivo::ui::MessageBoxes::reset();
}

// "Use Ie" stays usable during a one-key run; its end is its own, not the sequence's download
// step: the run still ends in a package, and the controls come back only then.
TEST_F(OneKey, UseIeDuringTheRunStillEndsInAPackage)
{
    RecordingOpener opener;
    DiagnoseWindow tab;
    const auto& c = tab.controls();
    prepare(tab);
    QStringList pane;
    bool clicked = false;
    bool downloadOffAfterUseIe = false;
    QObject::connect(&tab, &DiagnoseWindow::sig, [&](const QString& line) {
        pane << line;
        // The sequence's download step has ended; the link's task ends while the run goes on.
        if (line == "ProcessingLogCollect" && !clicked) {
            clicked = true;
            QTest::mouseClick(c.downloadToFolder, Qt::LeftButton);
        }
        if (line == "ProcessingCrashCollect")
            downloadOffAfterUseIe = !c.downloadButton->isEnabled() && !c.urlComboBox->isEnabled();
    });
    QList<int> progress;
    QObject::connect(c.progressBar, &QProgressBar::valueChanged, [&](int v) { progress << v; });
    c.urlComboBox->setCurrentIndex(3); // an item on the simulated web server

    kivo::ui::MessageBoxes::setNextAnswers({kivo::ui::MessageBoxes::Answer::click("packButton")});
    QTest::mouseClick(c.onekeyButton, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.onekeyButton->isEnabled(); }, kWaitMs))
        << pane.join('\n').toStdString();
    ASSERT_TRUE(clicked);
    EXPECT_TRUE(downloadOffAfterUseIe);
    EXPECT_FALSE(tab.isDiagnoseRunning());
    EXPECT_EQ(tab.runningTaskCount(), 0);
    EXPECT_TRUE(c.downloadButton->isEnabled());
    // The link's end did not move the bar: 100 only once the package was made.
    EXPECT_EQ(progress.indexOf(100), progress.size() - 1);
    const QString out = QString::fromStdString(machine.temp()) + "velmor/kivo/";
    const QStringList packages = QDir(out).entryList({"2*.zip"}, QDir::Files);
    ASSERT_EQ(packages.size(), 1) << pane.join('\n').toStdString();
    EXPECT_TRUE(pane.contains("Saved to: " + out + packages[0]));
    // The link opened the URL in the machine's browser.
    ASSERT_TRUE(QTest::qWaitFor([&] { return opener.opened().size() >= 2; }, kWaitMs));
    const QStringList opened = opener.opened();
    EXPECT_TRUE(std::any_of(opened.begin(), opened.end(), [](const QString& t) {
        return t.endsWith("iexplore.exe");
    })) << opened.join(' ').toStdString();
}

// The user unticks parts in the list before packing: they stay out of the package and on disk,
// and the pane says what was left out.
TEST_F(OneKey, PartsUntickedInTheListStayOut)
{
    RecordingOpener opener;
    KivotoolMainWindow w;
    w.show();
    DiagnoseWindow& tab = *w.diagnoseWindow();
    const auto& c = tab.controls();
    prepare(tab);
    QStringList pane;
    // A dump of this run, as the hung step leaves one: listed once the last step has begun (the
    // worker no longer touches the list; packing starts later from this thread).
    const QString out = QString::fromStdString(machine.temp()) + "velmor/kivo/";
    const QString dump = out + "Kivo_4711.dmp";
    QObject::connect(&tab, &DiagnoseWindow::sig, [&](const QString& line) {
        pane << line;
        if (line == "ProcessingBigFileScan") {
            std::ofstream(dump.toStdString(), std::ios::binary) << "MDMP";
            tab.sequenceWorker().m_handler.dumps().m_dumpList << dump;
        }
    });
    QTest::mouseClick(c.grabButton, Qt::LeftButton);

    using Answer = kivo::ui::MessageBoxes::Answer;
    kivo::ui::MessageBoxes::setNextAnswers({Answer::click("dumpsCheckBox"),
                                            Answer::click("screenshotsCheckBox"),
                                            Answer::click("historyCheckBox"), Answer::click("packButton")});
    QTest::mouseClick(c.onekeyButton, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.onekeyButton->isEnabled(); }, kWaitMs))
        << pane.join('\n').toStdString();
    ASSERT_EQ(kivo::ui::MessageBoxes::calls().size(), 1);
    EXPECT_EQ(kivo::ui::MessageBoxes::calls()[0].title, "What the package will hold");

    const QStringList packages = QDir(out).entryList({"2*.zip"}, QDir::Files);
    ASSERT_EQ(packages.size(), 1) << pane.join('\n').toStdString();
    const auto zip = kivo::test::readZip((out + packages[0]).toStdString());
    for (const std::string& name : zip.names()) {
        EXPECT_NE(name.rfind("KIVO_BMP_", 0), 0u) << name;
        EXPECT_NE(name.rfind("KIVO_DUMP_", 0), 0u) << name;
        EXPECT_FALSE(name.ends_with(".bmp")) << name;
    }
    ASSERT_EQ(zip.names()[0].rfind("kivo_crash_", 0), 0u);
    const std::string crashCopy = machine.root() + "crash-copy.zip";
    std::ofstream(crashCopy, std::ios::binary) << zip.entries[0].data;
    const auto crash = kivo::test::readZip(crashCopy);
    ASSERT_TRUE(crash.opened);
    for (const std::string& name : crash.names())
        EXPECT_TRUE(name != "login_history.txt" && name != "history.txt") << name;
    const auto manifest = nlohmann::json::parse(zip.entries.back().data);
    EXPECT_EQ(manifest["privacy"]["excluded"], (std::vector<std::string>{"dumps", "screenshots", "history"}));
    // The pictures and the dump were kept back, not deleted; the pane names what stayed out.
    EXPECT_FALSE(QDir(out).entryList({"*.bmp"}, QDir::Files).isEmpty());
    EXPECT_TRUE(QFileInfo::exists(dump));
    EXPECT_TRUE(std::any_of(pane.begin(), pane.end(), [](const QString& line) {
        return line.startsWith("Left out of the package: Kivo_4711.dmp, ") &&
               line.contains("login_history.txt");
    })) << pane.join('\n').toStdString();
    kivo::ui::MessageBoxes::reset();
}

TEST_F(OneKey, RefusedWhileASingleTaskRuns)
{
    DiagnoseWindow tab;
    QSignalSpy lines(&tab, &DiagnoseWindow::sig);
    tab.countTaskStart();
    QTest::mouseClick(tab.controls().onekeyButton, Qt::LeftButton);
    ASSERT_EQ(lines.count(), 1);
    EXPECT_EQ(lines[0][0].toString(), "Single run is doing, please wait for finish");
    EXPECT_FALSE(tab.isDiagnoseRunning() && tab.runningTaskCount() != 1);
    EXPECT_TRUE(tab.controls().onekeyButton->isEnabled());
    EXPECT_TRUE(tab.controls().scanButton->isEnabled());
    EXPECT_FALSE(tab.controls().md5LineEdit->isReadOnly());
    EXPECT_EQ(tab.controls().progressBar->value(), 0);
}
