// The Repair tab's rows that run on workers (updates, channel crash, hung browsers) and one-key repair
// with its updates, driven through their buttons offscreen on a sandbox machine with the simulated client,
// its launcher, the maker's download servers and the simulated installers; the message-box seam answers every
// box and dialog.
#include "app/kivotoolmainwindow.h"
#include "diagnose/browserhosts.h"
#include "diagnosewindow.h"
#include "platform/machine/machine.h"
#include "platform/os/clock.h"
#include "platform/os/process.h"
#include "platform/os/run.h"
#include "repairwindow.h"
#include "support/makerserver.h"
#include "support/manualclock.h"
#include "support/pe_testutil.h"
#include "support/qtprint.h"
#include "support/scopedenv.h"
#include "support/simclient.h"
#include "widgets/messagebox.h"

#include <QCheckBox>
#include <QProgressBar>
#include <QPushButton>
#include <QResource>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>

namespace fs = std::filesystem;
using kivo::Server;
using kivo::test::readFile;
using kivo::ui::MessageBoxes;

namespace {

constexpr int kWaitMs = 30000; // a bound against a hang only

void writeAt(const std::string& path, const std::string& content)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// The system's clock with every pause cut to at most 50 ms, so the setup wizard's 15-second settle
// and its one-second polls pass quickly; no result here depends on how long anything took.
class ShortPauses : public kivo::Clock
{
public:
    std::uint32_t tickCount() override { return m_system.tickCount(); }
    kivo::os::LocalTime localTime() override { return m_system.localTime(); }
    bool sleepFor(std::uint32_t ms, const std::function<bool()>& stop) override
    {
        return m_system.sleepFor(std::min<std::uint32_t>(ms, 50), stop);
    }

private:
    kivo::SystemClock m_system;
};

class RepairRows : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.running());
        server.exportEnvironment();
        // The launcher's update process must still run when the update looks for it after the
        // started launcher ends, also on a loaded machine.
        env.set("KIVO_SIM_LAUNCHER_MS", "1500");
        kivo::Machine::reload();
        MessageBoxes::setNextAnswers({});
        main = std::make_unique<KivotoolMainWindow>();
        repair = main->repairWindow();
        lines = std::make_unique<QSignalSpy>(repair, &RepairWindow::sig);
    }
    void TearDown() override
    {
        lines.reset();
        main.reset(); // its threads end before the machine goes
        MessageBoxes::reset();
    }

    const kivo::ui::RepairControls& ui() const { return repair->controls(); }
    QStringList texts() const
    {
        QStringList out;
        for (const QList<QVariant>& args : *lines)
            out << args.at(0).toString();
        return out;
    }
    bool idle() const
    {
        return QTest::qWaitFor([&] { return !repair->isSingleRunning() && !repair->isOneKeyRunning(); },
                               kWaitMs);
    }
    // The installers the maker publishes, whose digests the tool knows.
    void publishInstallers() const { ASSERT_EQ(kivo::test::runSim({"write-installers", server.root()}), 0); }
    std::string simLog(const std::string& name) const
    {
        return readFile(machine.sandbox.appData() + "velmor/kivo/log/" + name);
    }

    kivo::test::SimMachine machine;
    kivo::test::MakerServer server{machine.sandbox.path("servers/")};
    kivo::test::ScopedEnv env;
    std::unique_ptr<KivotoolMainWindow> main;
    RepairWindow* repair = nullptr;
    std::unique_ptr<QSignalSpy> lines;
};

// One-key repair over 1 to 5 items: each item adds 100 / items, so the bar shows only sums of whole
// items (credits may come together), climbs, and ends at 100; the lines come in order.
TEST_F(RepairRows, OneKeyProgressForOneToFiveItems)
{
    machine.sandbox.setWindowsVersion("6.2", "9200", "", true); // no IE installer: fails at once
    publishInstallers();
    struct Case
    {
        int items;
        bool cache, kivo, ie, flash, browser;
    };
    const Case cases[] = {{1, true, false, false, false, false},
                          {2, true, false, false, false, true},
                          {3, false, true, true, true, false},
                          {4, true, true, false, true, true},
                          {5, true, true, true, true, true}};
    const std::string data = machine.sandbox.appData() + "velmor/kivo/";
    const std::string bak = machine.sandbox.appData() + "velmor/kivo_bak/";
    machine.sandbox.writeFile("Program Files/Internet Explorer/iexplore.exe", "MZ");
    // This machine has no integrity configuration: the check after the client update cannot run.
    const QString noIntegrity = "Checked again: the installation's files could not be checked";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.items);
        lines->clear();
        fs::remove_all(bak);
        writeAt(data + "a.txt", "a");
        machine.sandbox.setRegistry(kivo::diag::kHttpCommandKey, "", "\"C:\\Gone\\gone.exe\" \"%1\"");
        ui().cacheBox->setChecked(c.cache);
        ui().updateBox->setChecked(c.kivo || c.ie || c.flash);
        ui().updateKivoBox->setChecked(c.kivo);
        ui().updateIeBox->setChecked(c.ie);
        ui().updateFlashBox->setChecked(c.flash);
        ui().browserBox->setChecked(c.browser);
        ui().restoreBrowserBox->setChecked(c.browser);
        QSignalSpy progress(ui().progressBar, &QProgressBar::valueChanged);

        QTest::mouseClick(ui().onekeyButton, Qt::LeftButton);
        EXPECT_EQ(repair->totalCount(), c.items);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !repair->isOneKeyRunning() && ui().progressBar->value() == 100; }, kWaitMs));

        std::set<int> sums{0};
        double sum = 0;
        for (int i = 0; i < c.items; ++i)
            sums.insert(static_cast<int>(sum += 100.0 / c.items));
        QList<int> values;
        for (const QList<QVariant>& v : progress)
            values << v.at(0).toInt();
        if (!values.isEmpty() && values.first() == 0)
            values.removeFirst(); // the reset from the last run's 100
        ASSERT_FALSE(values.isEmpty());
        EXPECT_EQ(values.last(), 100);
        for (int i = 0; i < values.size(); ++i) {
            EXPECT_TRUE(sums.count(values[i])) << values[i];
            if (i > 0) {
                EXPECT_GT(values[i], values[i - 1]);
            }
        }

        QStringList expected;
        if (c.cache)
            expected << "Processingcache manager"
                     << "Backup OK";
        if (c.kivo || c.ie || c.flash)
            expected << "ProcessingUpdate";
        if (c.kivo)
            expected << "Update Kivo Finish" << noIntegrity;
        if (c.ie)
            expected << "Update IE failed";
        if (c.flash)
            expected << "Update Flash Finish";
        if (c.browser)
            expected << "ProcessingBrowser"
                     << "Restore Browser succeed"
                     << "Checked again: your browser is ok";
        ASSERT_TRUE(QTest::qWaitFor([&] { return texts().size() >= expected.size(); }, kWaitMs));
        EXPECT_EQ(texts(), expected) << "launcher:\n"
                                     << simLog("update_launcher.log") << "Flash installer:\n"
                                     << simLog("flash_setup.log");
        for (QWidget* w : std::initializer_list<QWidget*>{ui().onekeyButton, ui().updateButton,
                                                          ui().processButton, ui().updateKivoBox})
            EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
    }
    EXPECT_TRUE(MessageBoxes::calls().isEmpty()); // one-key mode asks nothing
}

// The update row alone: each chosen item adds its share, the row is off while it runs, and IE
// alone does not wait for the running client.
TEST_F(RepairRows, UpdateRowCreditsEachItemAndIeAloneIgnoresTheClient)
{
    machine.sandbox.setWindowsVersion("6.2", "9200", "", true);
    publishInstallers();
    const std::string v = machine.installDir + "kivoversion.dll";
    writeAt(v, "old");
    ui().updateIeBox->setChecked(true);
    ui().updateFlashBox->setChecked(true);
    QSignalSpy progress(ui().progressBar, &QProgressBar::valueChanged);
    QTest::mouseClick(ui().updateButton, Qt::LeftButton);
    EXPECT_FALSE(ui().updateButton->isEnabled());
    EXPECT_TRUE(repair->isSingleRunning());
    ASSERT_TRUE(idle());
    EXPECT_EQ(texts(), (QStringList{"ProcessingUpdate", "Update Kivo Finish",
                                    "Checked again: the installation's files could not be checked",
                                    "Update IE failed", "Update Flash Finish"}));
    EXPECT_EQ(readFile(v).rfind("MZ kivoversion", 0), 0u); // the launcher's fresh DLL
    EXPECT_EQ(ui().progressBar->value(), 100);
    for (const QList<QVariant>& value : progress)
        EXPECT_TRUE(std::set<int>({0, 33, 66, 100}).count(value.at(0).toInt())) << value.at(0).toInt();
    EXPECT_TRUE(ui().updateButton->isEnabled());
    EXPECT_TRUE(ui().updateKivoBox->isEnabled());

    kivo::test::SimClient client(machine, 77, 0, 0);
    ASSERT_NE(client.waitForWindow(), 0u);
    lines->clear();
    ui().updateKivoBox->setChecked(false);
    ui().updateFlashBox->setChecked(false);
    QTest::mouseClick(ui().updateButton, Qt::LeftButton);
    ASSERT_TRUE(idle());
    EXPECT_EQ(texts(), (QStringList{"ProcessingUpdate", "Update IE failed"}));
    EXPECT_TRUE(MessageBoxes::calls().isEmpty());
    EXPECT_FALSE(client.handle().hasExited());
}

// An IE update that the XP setup wizard reports done: the tab says to restart, and the main window
// reminds of it when it is closed.
TEST_F(RepairRows, IeUpdateOnXpAsksForARestart)
{
    machine.sandbox.setWindowsVersion("5.1", "2600", "Service Pack 3", false);
    publishInstallers();
    ShortPauses pauses;
    kivo::test::ScopedClock scoped(pauses);
    QSignalSpy updated(repair, &RepairWindow::sigUpdateIE);
    ui().updateKivoBox->setChecked(false);
    ui().updateIeBox->setChecked(true);
    QTest::mouseClick(ui().updateButton, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return texts().size() >= 3; }, kWaitMs));
    ASSERT_TRUE(idle());
    EXPECT_EQ(texts(), (QStringList{"ProcessingUpdate", "Update IE successful",
                                    "IE update successful, plz restart your pc now"}));
    ASSERT_EQ(updated.count(), 1);
    EXPECT_TRUE(updated.at(0).at(0).toBool());
    EXPECT_NE(simLog("ie_setup.log").find("setup finished"), std::string::npos);

    MessageBoxes::setNextAnswers({QMessageBox::Ok});
    main->show();
    EXPECT_TRUE(main->close());
    const auto calls = MessageBoxes::calls();
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].text, "Your have update IE successful, plz restart your pc now!");
}

// The crash row: quartz.dll put back from the build's resource and registered, left alone once
// present, and a failure reported when the system's version cannot be read.
TEST_F(RepairRows, CrashRowRestoresQuartzAndReports)
{
    const std::string sys = machine.sandbox.path("Windows/System32/");
    const std::string regLog = machine.sandbox.path("regsvr.log");
    const std::string script =
        machine.sandbox.writeFile("bin/regsvr32", "#!/bin/sh\necho \"$@\" >> '" + regLog + "'\nexit 0\n");
    ::chmod(script.c_str(), 0755);
    env.set("KIVO_REGSVR32", script);
    const std::string dll = kivo::test::buildResourceDll(
        machine.sandbox.root(), "kernel32",
        kivo::test::versionRc(kivo::test::stringTable("040904b0", "6.1.7601.17514"), "0x409, 1200"), 32);
    ASSERT_FALSE(dll.empty()) << "the mingw-w64 binutils could not build kernel32.dll";
    fs::create_directories(sys);
    fs::rename(dll, sys + "kernel32.dll");
    machine.sandbox.writeFile("res/quartz_7601.dll", "quartz of 7601");
    machine.sandbox.writeFile("res/q.qrc", "<RCC><qresource prefix=\"/theme/files/quartz.dll\">"
                                           "<file>quartz_7601.dll</file></qresource></RCC>\n");
    const std::string rcc = machine.sandbox.path("res/q.rcc");
    const auto built = kivo::spawn::runProgram(
        KIVO_RCC, {"--binary", "--no-compress", machine.sandbox.path("res/q.qrc"), "-o", rcc}, 60000,
        kivo::spawn::OnTimeout::Kill);
    ASSERT_TRUE(built.started && built.exited && built.exitCode == 0);
    ASSERT_TRUE(QResource::registerResource(QString::fromStdString(rcc)));

    ui().channelCrashBox->setChecked(true);
    for (int run = 0; run < 3; ++run) {
        if (run == 2) { // neither quartz.dll nor a readable system version
            fs::remove(sys + "quartz.dll");
            fs::remove(sys + "kernel32.dll");
        }
        QTest::mouseClick(ui().crashButton, Qt::LeftButton);
        ASSERT_TRUE(idle());
        if (run < 2) {
            EXPECT_EQ(readFile(sys + "quartz.dll"), "quartz of 7601");
        }
    }
    QResource::unregisterResource(QString::fromStdString(rcc));
    EXPECT_EQ(texts(), (QStringList{"ProcessingEnter Channel crash", "Enter channel crash is repired",
                                    "ProcessingEnter Channel crash", "Enter channel crash is repired",
                                    "ProcessingEnter Channel crash", "Enter channel crash is not repired",
                                    "quartz.dll is missing, and the Windows version could not be read"}));
    EXPECT_EQ(readFile(regLog), "/s " + sys + "quartz.dll\n"); // registered once, by the first run
    EXPECT_FALSE(fs::exists(sys + "quartz.dll"));
    EXPECT_TRUE(MessageBoxes::calls().isEmpty());
}

// The hung row on two running clients: the Diagnose tab's finding names one, and only that client's
// browsers die.
TEST_F(RepairRows, HungRowKillsOnlyTheNamedClientsBrowsers)
{
    env.set("KIVO_REGSVR32", "true");
    kivo::test::SimClient hung(machine, 1001, 2, 0);
    kivo::test::SimClient fine(machine, 2002, 1, 0);
    const auto browsersOf = [](int parent) {
        int n = 0;
        if (auto snapshot = kivo::proc::processSnapshot())
            for (const auto& p : *snapshot)
                n += p.parentPid == parent && p.exeName == "kivobrowser.exe";
        return n;
    };
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return browsersOf(hung.pid()) == 2 && browsersOf(fine.pid()) == 1; }, kWaitMs));
    emit main->diagnoseWindow()->sigKivoHung(QString::number(hung.pid()) + "-Kivo:1001");
    QTest::mouseClick(ui().hungButton, Qt::LeftButton);
    ASSERT_TRUE(idle());
    ASSERT_EQ(texts().size(), 4);
    EXPECT_EQ(texts().mid(0, 2), (QStringList{"ProcessingKill kivobrowser", "KivoBrowser hung repired"}));
    EXPECT_TRUE(texts().at(2).startsWith("Ended embedded browser processes: "))
        << texts().at(2).toStdString();
    EXPECT_EQ(texts().at(2).count(QLatin1Char(',')), 1); // two processes named
    EXPECT_EQ(texts().at(3), "Checked again: your Kivo isn't hung");
    EXPECT_TRUE(QTest::qWaitFor([&] { return browsersOf(hung.pid()) == 0; }, kWaitMs));
    EXPECT_EQ(browsersOf(fine.pid()), 1);
    EXPECT_FALSE(hung.handle().hasExited());

    // Pressed again, nothing is left to end: the repair says so instead of claiming success.
    lines->clear();
    QTest::mouseClick(ui().hungButton, Qt::LeftButton);
    ASSERT_TRUE(idle());
    EXPECT_EQ(texts(),
              (QStringList{"ProcessingKill kivobrowser", "KivoBrowser hung is not repired",
                           "No embedded browser process was found", "Checked again: your Kivo isn't hung"}));
    EXPECT_EQ(browsersOf(fine.pid()), 1);
}

} // namespace
