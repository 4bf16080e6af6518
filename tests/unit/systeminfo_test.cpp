/*
 * Tests for the machine-description report, the write-once file writer, the display-adapter reader
 * and the browser and hosts checks. The SystemInfoTest and ChecksOnMachine fixtures run Object's
 * slots against a SandboxMachine, whose Windows version, registry and files each test sets.
 * Hardware comes from a probe that SetUp installs and TearDown resets, so no fake outlives its
 * test. writeNewFile is driven to failure by a file-size limit and by killing forked writers
 * mid-write. DisplayTree builds a fake /sys tree and PCI id file and reads it with
 * displayAdapterText.
 */
#include "diagnose/browserhosts.h"
#include "diagnose/displayadapter.h"
#include "diagnose/systeminfo.h"
#include "object.h"
#include "platform/machine/machine.h"
#include "support/killrun.h"
#include "support/pe_testutil.h"
#include "support/sandbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace kivo::diag;
using kivo::test::SandboxMachine;

namespace {

// A machine whose hardware the test decides.
class SystemInfoTest : public ::testing::Test
{
protected:
    // gtest builds a new fixture object for each test, so what one test sets on machine does not
    // reach the next.
    SandboxMachine machine;
    void SetUp() override
    {
        // The three probes give CPU name, RAM in gigabytes and display text; the CPU name's
        // surrounding spaces are absent from the expected report, so the report trims it.
        setHardwareProbe({[] { return std::string("       Intel(R) Core(TM) i5-4590 CPU @ 3.30GHz  "); },
                          [] { return 7.9; },
                          [] { return std::string("NVIDIA GeForce GTX 760, RAM: 2048 MBytes"); }});
    }
    // The probe lives outside the fixture, so without this reset the fakes would stay for later
    // tests and fixtures.
    void TearDown() override { resetHardwareProbe(); }

    // iexplore.exe with a real version resource, registered as the http handler.
    void installIe()
    {
        const std::string dir = machine.path("Program Files/Internet Explorer/");
        std::filesystem::create_directories(dir);
        // A 32-bit resource file holding version 9.00.8112.16421 under the 040904B0 string table,
        // which the report shows as the Ie version.
        const std::string dll = kivo::test::buildResourceDll(
            dir, "ie",
            kivo::test::versionRc(kivo::test::stringTable("040904B0", "9.00.8112.16421"), "0x409, 1200"), 32);
        // An ASSERT here only returns from installIe; the calling test goes on.
        ASSERT_FALSE(dll.empty());
        std::filesystem::rename(dll, dir + "iexplore.exe");
        // The report shows only "iexplore.exe", so the command's variable, quotes and arguments
        // are stripped down to the file name.
        machine.setRegistry(kHttpCommandKey, "",
                            "\"%ProgramFiles%\\Internet Explorer\\iexplore.exe\" -nohome \"%1\"");
    }
};

TEST_F(SystemInfoTest, ReportHasSixLinesInTheirOrder)
{
    machine.setWindowsVersion("6.1", "7601", "Service Pack 1", true);
    installIe();
    // Six CRLF-ended lines; version 6.1 with the 64-bit flag reads "Microsoft Windows 7 64 bit",
    // and the service pack does not appear.
    EXPECT_EQ(Object()._getUserPcInfo(),
              QStringLiteral("Os info:Microsoft Windows 7 64 bit\r\n"
                             "Ie Version info:9.00.8112.16421\r\n"
                             "Default browser:iexplore.exe\r\n"
                             "CPU info:Intel(R) Core(TM) i5-4590 CPU @ 3.30GHz\r\n"
                             "Display Card Info:NVIDIA GeForce GTX 760, RAM: 2048 MBytes\r\n"
                             "RAM info:7.9G\r\n"));
}

TEST_F(SystemInfoTest, UnknownFactsLeaveTheirLabels)
{
    machine.setWindowsVersion("6.1", "7601", "", false);
    // Empty probe answers leave "Label:" with nothing after it, and 2.0 still prints one decimal,
    // as "2.0G".
    setHardwareProbe({[] { return std::string(); }, [] { return 2.0; }, [] { return std::string(); }});
    EXPECT_EQ(Object()._getUserPcInfo(), QStringLiteral("Os info:Microsoft Windows 7 32 bit\r\n"
                                                        "Ie Version info:\r\n"
                                                        "Default browser:\r\n"
                                                        "CPU info:\r\n"
                                                        "Display Card Info:\r\n"
                                                        "RAM info:2.0G\r\n"));
}

TEST_F(SystemInfoTest, GetUserPcInfoFinishesBeforeItsReport)
{
    machine.setWindowsVersion("6.1", "7601", "", true);
    Object worker;
    QList<QString> order;
    // Both connections are direct within one thread, so order records the emissions in the
    // sequence getUserPcInfo makes them.
    QObject::connect(&worker, &Object::sigFinish, [&] { order << "finish"; });
    QObject::connect(&worker, &Object::sig, [&](const QString& text) { order << text; });
    worker.getUserPcInfo();
    // ASSERT, not EXPECT, so order[0] and order[1] are never read out of range.
    ASSERT_EQ(order.size(), 2);
    EXPECT_EQ(order[0], "finish");
    EXPECT_TRUE(order[1].startsWith("Os info:Microsoft Windows 7 64 bit\r\n"));
    EXPECT_TRUE(worker.m_isUserPcInfoDone);
    // "Get" only shows the report: "config.txt" is written by the dump runs that pack it, so a
    // package never carries a description left by an earlier "Get".
    EXPECT_FALSE(QFile::exists(configFilePath()));
}

// Each dump step describes the machine as it is then: a copy an earlier run left is replaced.
TEST_F(SystemInfoTest, ConfigFileHasFiveLinesAndEachWriteIsItsOwn)
{
    machine.setWindowsVersion("6.1", "7601", "", true);
    installIe();
    const QString path = configFilePath();
    // The file sits under the machine's temp folder at velmor/kivo/config.txt.
    EXPECT_EQ(path, QString::fromStdString(machine.temp()) + "velmor/kivo/config.txt");
    Object().writeUserPcInfoToFile();
    // Five lines: unlike the report, the file has no Display Card line.
    const QByteArray expected = "Os info:Microsoft Windows 7 64 bit\r\n"
                                "Ie Version info:9.00.8112.16421\r\n"
                                "Default browser:iexplore.exe\r\n"
                                "CPU info:Intel(R) Core(TM) i5-4590 CPU @ 3.30GHz\r\n"
                                "RAM info:7.9G\r\n";
    EXPECT_EQ(QByteArray::fromStdString(kivo::test::readFile(path.toStdString())), expected);

    // A changed CPU and RAM for the second write, to show the file is rewritten.
    setHardwareProbe(
        {[] { return std::string("Other CPU"); }, [] { return 1.0; }, [] { return std::string(); }});
    Object().writeUserPcInfoToFile();
    const QByteArray now = QByteArray::fromStdString(kivo::test::readFile(path.toStdString()));
    EXPECT_TRUE(now.contains("CPU info:Other CPU\r\n")) << now.toStdString();
    // Still five lines, so the second write replaced the file instead of appending to it.
    EXPECT_EQ(now.count("\r\n"), 5);
}

TEST(WriteNewFile, RefusesExistingAndUnwritablePlaces)
{
    SandboxMachine machine;
    const QString path = QString::fromStdString(machine.path("out/sub/f.txt"));
    // The missing folders out/sub are created on the way.
    EXPECT_EQ(writeNewFile(path, "one"), WriteResult::Written);
    EXPECT_EQ(writeNewFile(path, "two"), WriteResult::AlreadyThere);
    // The refused second write left the first text in place.
    EXPECT_EQ(kivo::test::readFile(path.toStdString()), "one");
    // A file stands where the folder should be.
    machine.writeFile("blocked", "x");
    // A plain file named blocked stands where a folder is needed, so the path cannot be made.
    EXPECT_EQ(writeNewFile(QString::fromStdString(machine.path("blocked/f.txt")), "t"), WriteResult::Failed);
    EXPECT_EQ(writeNewFile("", "t"), WriteResult::Failed);
}

// A write that breaks off (here: the file-size limit) must not leave a cut file behind: later
// runs keep an existing file, so a partial one would stand in for the report for good.
TEST(WriteNewFile, AFailedWriteLeavesNoPartialFile)
{
    SandboxMachine machine;
    const QString path = QString::fromStdString(machine.path("out/config.txt"));
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Past RLIMIT_FSIZE the kernel sends SIGXFSZ, which by default ends the process; ignored, the
    // write fails with an error instead.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tiny = old;
    // A 4-byte limit against a 10-byte text, so the write breaks off after 4 bytes.
    tiny.rlim_cur = 4;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
    const WriteResult cut = writeNewFile(path, "0123456789");
    // Limit and handler are restored before the checks, so the write at the end and later tests
    // run unlimited.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(cut, WriteResult::Failed);
    EXPECT_FALSE(QFile::exists(path));
    // Nor a temporary file beside it.
    EXPECT_TRUE(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    // The failed attempt left nothing that makes this write answer AlreadyThere.
    EXPECT_EQ(writeNewFile(path, "0123456789"), WriteResult::Written);
    EXPECT_EQ(kivo::test::readFile(path.toStdString()), "0123456789");
}

// Killed at random moments while it writes, a run leaves either no file or the whole one: never
// a cut or empty file that every later run would keep as the machine's description.
TEST(WriteNewFile, AKillLeavesNoFileOrTheWholeOne)
{
    SandboxMachine machine;
    const QString path = QString::fromStdString(machine.path("out/config.txt"));
    const std::string pathBytes = path.toStdString();
    QString text;
    // At least 64 KiB of text, so one write takes long enough for kills to land inside it.
    for (int i = 0; text.size() < 64 * 1024; ++i)
        text += QStringLiteral("line %1 of the machine's description\r\n").arg(i);
    const std::string whole = text.toStdString();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));

    const kivo::test::NoDiskFlush noFlush; // a kill loses nothing the kernel holds
    // A fixed seed repeats the same sleep lengths on each run.
    std::mt19937 random(12);
    int wholeSeen = 0;
    for (int round = 0; round < 200; ++round) {
        // The child writes and deletes in a loop, so at the kill the file may be absent, whole, or
        // partly written.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 0; i < 100000; ++i) {
                writeNewFile(path, text);
                ::unlink(pathBytes.c_str());
            }
            // _exit skips exit handlers and gtest teardown in the forked copy of the test process.
            _exit(0);
        }
        // Only picks the moment of the kill; the check below does not depend on it.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
        ::kill(child, SIGKILL);
        int status = 0;
        // Reaped before checking, so the dead child can no longer touch the file.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // The file is removed after the check, so the next child's first write is not answered
        // with AlreadyThere.
        if (QFile::exists(path)) {
            ASSERT_EQ(kivo::test::readFile(pathBytes), whole) << "round " << round;
            ++wholeSeen;
            ::unlink(pathBytes.c_str());
        }
    }
    // Some kills came after a whole write, so the check above did look at files.
    EXPECT_GT(wholeSeen, 0);

    // The temporaries of killed runs go with the next run, also when it finds the file there.
    const QDir folder(QFileInfo(path).absolutePath());
    // Temporaries are named config.txt.tmp<pid>_<n>, as the planted files below are.
    const QStringList temporaries = {QStringLiteral("config.txt.tmp*")};
    // Planted with the id endedProcessId gives, so they look left by a run that has ended; the
    // next writeNewFile removes them both when it writes (204) and when it finds the file (207).
    const std::string ended = std::to_string(kivo::test::endedProcessId());
    machine.writeFile("out/config.txt.tmp" + ended + "_1", "cut");
    EXPECT_EQ(writeNewFile(path, text), WriteResult::Written);
    EXPECT_TRUE(folder.entryList(temporaries, QDir::Files | QDir::Hidden).isEmpty());
    machine.writeFile("out/config.txt.tmp" + ended + "_2", "cut");
    EXPECT_EQ(writeNewFile(path, text), WriteResult::AlreadyThere);
    EXPECT_TRUE(folder.entryList(temporaries, QDir::Files | QDir::Hidden).isEmpty());
}

// A /sys tree with DRM cards and PCI devices, and a small PCI id database.
class DisplayTree : public ::testing::Test
{
protected:
    // write joins paths by plain concatenation, so every path here relies on sys ending in a
    // separator.
    std::string sys = kivo::test::makeScratchDir("sys");
    std::string ids;
    void SetUp() override
    {
        // Vendor lines, tab-indented device lines, double-tab subsystem lines and a C class line,
        // as in the PCI id file format.
        ids = write("pci.ids", "# comment\n"
                               "1002  Advanced Micro Devices, Inc. [AMD/ATI]\n"
                               "\t67df  Ellesmere [Radeon RX 470/480/570/580]\n"
                               "\t\t1002 0b31  Radeon RX 580\n"
                               "8086  Intel Corporation\n"
                               "\t3e92  CoffeeLake-S GT2 [UHD Graphics 630]\n"
                               "C 03  Display controller\n");
    }
    std::string write(const std::string& rel, const std::string& text)
    {
        std::filesystem::create_directories(std::filesystem::path(sys + rel).parent_path());
        std::ofstream(sys + rel) << text;
        return sys + rel;
    }
    // Writes a sysfs-style PCI device (vendor, device, class files) and links it under
    // bus/pci/devices; the default class is a display class.
    void pciDevice(const std::string& slot, const std::string& vendor, const std::string& device,
                   const std::string& cls = "0x030000")
    {
        write("devices/pci0000:00/" + slot + "/vendor", vendor + "\n");
        write("devices/pci0000:00/" + slot + "/device", device + "\n");
        write("devices/pci0000:00/" + slot + "/class", cls + "\n");
        std::filesystem::create_directories(sys + "bus/pci/devices");
        std::filesystem::create_directory_symlink(sys + "devices/pci0000:00/" + slot,
                                                  sys + "bus/pci/devices/" + slot);
    }
    // A DRM entry whose device link points at the PCI slot.
    void card(const std::string& name, const std::string& slot)
    {
        std::filesystem::create_directories(sys + "class/drm/" + name);
        std::filesystem::create_directory_symlink(sys + "devices/pci0000:00/" + slot,
                                                  sys + "class/drm/" + name + "/device");
    }
};

// card0 wins over card1 though made later, and card0-HDMI-A-1 is passed over as no card;
// 8589934592 bytes / 1048576 = 8192 MBytes.
TEST_F(DisplayTree, FirstCardWithTheMemoryItsDriverStates)
{
    pciDevice("0000:00:02.0", "0x8086", "0x3e92");
    pciDevice("0000:01:00.0", "0x1002", "0x67df");
    write("devices/pci0000:00/0000:01:00.0/mem_info_vram_total", "8589934592\n");
    card("card1", "0000:00:02.0");
    card("card0", "0000:01:00.0");
    card("card0-HDMI-A-1", "0000:00:02.0");
    EXPECT_EQ(
        displayAdapterText(sys, ids),
        "Advanced Micro Devices, Inc. [AMD/ATI] Ellesmere [Radeon RX 470/480/570/580], RAM: 8192 MBytes");
}

// With no mem_info_vram_total the ", RAM:" part is left out.
TEST_F(DisplayTree, CardWithoutStatedMemoryShowsItsNameOnly)
{
    pciDevice("0000:00:02.0", "0x8086", "0x3e92");
    card("card0", "0000:00:02.0");
    EXPECT_EQ(displayAdapterText(sys, ids), "Intel Corporation CoffeeLake-S GT2 [UHD Graphics 630]");
    // Without the database the ids stand for the names.
    EXPECT_EQ(displayAdapterText(sys, ""), "PCI 8086:3e92");
}

TEST_F(DisplayTree, WithoutCardsAllDisplayDevicesRunTogether)
{
    pciDevice("0000:00:02.0", "0x8086", "0x3e92");
    // Class 0x040300 is no display class, so this device is skipped.
    pciDevice("0000:00:1f.3", "0x8086", "0xa348", "0x040300"); // audio, not listed
    pciDevice("0000:01:00.0", "0x1002", "0x1234");
    // With no DRM cards each display-class PCI device is named, with no separator between them;
    // the unknown device id shows as its hex digits.
    EXPECT_EQ(
        displayAdapterText(sys, ids),
        "Intel Corporation CoffeeLake-S GT2 [UHD Graphics 630]Advanced Micro Devices, Inc. [AMD/ATI] 1234");
    // A missing tree gives empty text.
    EXPECT_EQ(displayAdapterText(sys + "nothing/", ids), "");
}

class ChecksOnMachine : public ::testing::Test
{
protected:
    SandboxMachine machine;
    // Runs a check slot; returns the result line and checks it arrived after sigFinish().
    QString run(void (Object::*slot)(), Object& worker)
    {
        QStringList order;
        QObject::connect(&worker, &Object::sigFinish, [&] { order << QString(); });
        QObject::connect(&worker, &Object::sig, [&](const QString& text) { order << text; });
        (worker.*slot)();
        EXPECT_EQ(order.size(), 2);
        // The "x" default is not null, so a missing first entry fails this check.
        EXPECT_TRUE(order.value(0, "x").isNull());
        // value(1) gives a null QString if no second signal came, instead of reading out of range.
        return order.value(1);
    }
};

TEST_F(ChecksOnMachine, BrowserCheckAnswersWithOneSentence)
{
    // The check only needs the command's executable to exist; two bytes of content are enough for
    // "ok".
    machine.writeFile("Program Files/Mozilla Firefox/firefox.exe", "MZ");
    machine.setRegistry(kHttpCommandKey, "",
                        "\"C:\\Program Files\\Mozilla Firefox\\firefox.exe\" -url \"%1\"");
    Object worker;
    EXPECT_EQ(run(&Object::browserCheck, worker), "Your browser is ok");
    EXPECT_TRUE(worker.m_isBrowserOk);
    EXPECT_TRUE(worker.m_isBrowserCheckDone);

    std::filesystem::remove(machine.path("Program Files/Mozilla Firefox/firefox.exe"));
    // A new Object, since the first one's flags are already set.
    Object second;
    EXPECT_EQ(run(&Object::browserCheck, second), "Your browser has error");
    EXPECT_FALSE(second.m_isBrowserOk);
}

TEST_F(ChecksOnMachine, HostCheckOnTheMachinesHostsFile)
{
    const std::string hosts = kivo::Machine::instance().hostsFile();
    Object missing;
    // With no hosts file the check reports a non-default setting.
    EXPECT_EQ(run(&Object::hostCheck, missing), "Your hosts is not default setting");
    EXPECT_FALSE(missing.m_isHostOk);

    // A commented-out mapping does not count against the file.
    machine.writeFile("Windows/System32/drivers/etc/hosts",
                      "127.0.0.1 localhost\n# 1.2.3.4 www.kivo.example\n");
    Object ok;
    EXPECT_EQ(run(&Object::hostCheck, ok), "Your hosts is OK");
    EXPECT_TRUE(ok.m_isHostOk);
    EXPECT_TRUE(ok.m_isHostCheckDone);

    machine.writeFile("Windows/System32/drivers/etc/hosts",
                      "127.0.0.1 localhost\n1.2.3.4 www.kivo.example\n");
    Object bad;
    // The finding, then the lines that make it.
    const QStringList finding = run(&Object::hostCheck, bad).split(QStringLiteral("\r\n"));
    // Three parts: the first is the finding, the third the mapping that is not localhost.
    ASSERT_EQ(finding.size(), 3);
    EXPECT_EQ(finding[0], "Your hosts is not default setting");
    EXPECT_EQ(finding[2], "1.2.3.4 www.kivo.example");
}

} // namespace
