// The browser and hosts repairs on sandbox machines, and the hosts writer killed at random moments.
#include "diagnose/browserhosts.h"
#include "object.h"
#include "platform/machine/machine.h"
#include "platform/machine/registry.h"
#include "platform/os/durablefile.h"
#include "repair/restore.h"
#include "support/killrun.h"
#include "support/sandbox.h"

#include <QSignalSpy>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace kivo::repair;
using kivo::test::readFile;
using kivo::test::SandboxMachine;

namespace {

// The names of the temporary files beside `path` that are still there.
std::vector<std::string> temporariesOf(const std::string& path)
{
    // Keeps each entry in the folder of `path` whose name starts with "<name>.tmp"; rfind at
    // position 0 only tests the start, so for hosts any "hosts.tmp…" entry counts.
    std::vector<std::string> names;
    const std::string prefix = fs::path(path).filename().string() + ".tmp";
    for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path()))
        if (entry.path().filename().string().rfind(prefix, 0) == 0)
            names.push_back(entry.path().filename().string());
    return names;
}

// The registry command the browser repair writes: the quoted program path followed by a quoted %1,
// the same form browserCommandFor builds.
const std::string kIeCommand = "\"C:\\Program Files\\Internet Explorer\\iexplore.exe\" \"%1\"";

TEST(HostsText, SuspiciousLinesAreCommentedOutOthersKeptAsRead)
{
    struct Case
    {
        const char* in;
        const char* out;
    };
    // A line containing lowercase kivo or velmor gets "#" first and loses leading blanks and
    // trailing spaces, tabs and CR; other lines only lose their CR, a line already starting with
    // "#" and blank lines stay as read, and each non-empty output ends with a newline even when
    // the input's last line had none.
    const Case cases[] = {
        {"", ""},
        {"127.0.0.1 localhost\n", "127.0.0.1 localhost\n"},
        {"  10.0.0.1 www.kivo.example", "#10.0.0.1 www.kivo.example\n"},
        {"10.0.0.1 up.velmor.example \t\r\n", "#10.0.0.1 up.velmor.example\n"},
        {"# 10.0.0.1 kivo.example\n", "# 10.0.0.1 kivo.example\n"},
        {"10.0.0.1 KIVO.EXAMPLE\r\n", "10.0.0.1 KIVO.EXAMPLE\n"},
        {"\n  \n", "\n  \n"},
        {"a kivo\nb\r\nc velmor", "#a kivo\nb\n#c velmor\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(commentOutSuspiciousLines(c.in), c.out) << c.in;
    EXPECT_EQ(browserCommandFor("C:\\x y\\ie.exe"), "\"C:\\x y\\ie.exe\" \"%1\"");
}

class HostsRestoreTest : public ::testing::Test
{
protected:
    SandboxMachine machine;
    // Members initialize in declaration order, so machine already exists when the hosts path is
    // asked for here.
    std::string hosts = kivo::Machine::instance().hostsFile();
    std::string bak = hosts + ".bak";
    void writeHosts(const std::string& text)
    {
        machine.writeFile("Windows/System32/drivers/etc/hosts", text);
    }
};

TEST_F(HostsRestoreTest, RewritesHostsAndKeepsTheOldFileAsBackup)
{
    writeHosts("127.0.0.1 localhost\r\n10.0.0.1 www.kivo.example\r\n");
    EXPECT_EQ(restoreHostsFile(hosts), HostsRestore::Restored);
    // CRLF lines come back as LF, while the backup keeps the original bytes.
    EXPECT_EQ(readFile(hosts), "127.0.0.1 localhost\n#10.0.0.1 www.kivo.example\n");
    EXPECT_EQ(readFile(bak), "127.0.0.1 localhost\r\n10.0.0.1 www.kivo.example\r\n");
    EXPECT_EQ(kivo::diag::checkHostsFile(hosts), kivo::diag::HostsResult::Default);
    EXPECT_TRUE(temporariesOf(hosts).empty());

    // A second run keeps the older backup and still rewrites hosts.
    writeHosts("10.0.0.2 velmor.example\n");
    EXPECT_EQ(restoreHostsFile(hosts), HostsRestore::Restored);
    EXPECT_EQ(readFile(hosts), "#10.0.0.2 velmor.example\n");
    EXPECT_EQ(readFile(bak), "127.0.0.1 localhost\r\n10.0.0.1 www.kivo.example\r\n");
}

TEST_F(HostsRestoreTest, KeepsOwnerAndMode)
{
    writeHosts("10.0.0.1 www.kivo.example\n");
    // Owner and group can only be changed as root, so the ownership check runs only then; the mode
    // is always checked.
    ASSERT_EQ(::chmod(hosts.c_str(), 0644), 0);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(hosts.c_str(), 12345, 23456), 0);
    }
    EXPECT_EQ(restoreHostsFile(hosts), HostsRestore::Restored);
    EXPECT_EQ(readFile(hosts), "#10.0.0.1 www.kivo.example\n");
    struct stat st
    {
    };
    ASSERT_EQ(::lstat(hosts.c_str(), &st), 0);
    // Masking with 07777 drops the file type bits from the comparison.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    if (root) {
        EXPECT_EQ(st.st_uid, 12345u);
        EXPECT_EQ(st.st_gid, 23456u);
    }
}

// A hosts that is a link stays one: the file it leads to gets the new text, the backup is a
// real file with the old text.
TEST_F(HostsRestoreTest, ALinkedHostsKeepsItsLinkAndGetsARealBackup)
{
    const std::string real = machine.writeFile("etc-real/hosts", "10.0.0.1 www.kivo.example\n");
    fs::remove(hosts);
    fs::create_symlink(real, hosts);
    EXPECT_EQ(restoreHostsFile(hosts), HostsRestore::Restored);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(hosts)));
    EXPECT_EQ(fs::read_symlink(hosts), real);
    EXPECT_EQ(readFile(real), "#10.0.0.1 www.kivo.example\n");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(bak)));
    EXPECT_EQ(readFile(bak), "10.0.0.1 www.kivo.example\n");
}

// Opening a FIFO to read would block until a writer appears; the restore reports Unreadable
// instead and makes no backup.
TEST_F(HostsRestoreTest, AFifoAtHostsIsUnreadableNotWaitedOn)
{
    writeHosts("");
    fs::remove(hosts);
    ASSERT_EQ(::mkfifo(hosts.c_str(), 0644), 0);
    EXPECT_EQ(restoreHostsFile(hosts), HostsRestore::Unreadable);
    EXPECT_FALSE(fs::exists(fs::symlink_status(bak)));
}

// A missing file gives Unreadable with no backup, while an empty file gives Restored, stays empty
// and still gets a backup.
TEST_F(HostsRestoreTest, EmptyFileStaysEmptyMissingFileIsUnreadable)
{
    EXPECT_EQ(restoreHostsFile(hosts), HostsRestore::Unreadable);
    EXPECT_FALSE(fs::exists(bak));
    writeHosts("");
    EXPECT_EQ(restoreHostsFile(hosts), HostsRestore::Restored);
    EXPECT_EQ(readFile(hosts), "");
    EXPECT_TRUE(fs::exists(bak));
}

TEST_F(HostsRestoreTest, FailedWriteLeavesTheOldFile)
{
    // A non-empty directory takes the temporary file's name, so the write gives WriteFailed and
    // hosts keeps its old text.
    writeHosts("10.0.0.1 kivo\n");
    // The temporary file cannot be created.
    fs::create_directories(kivo::os::temporaryNameFor(hosts) + "/blocker");
    EXPECT_EQ(restoreHostsFile(hosts), HostsRestore::WriteFailed);
    EXPECT_EQ(readFile(hosts), "10.0.0.1 kivo\n");
}

TEST_F(HostsRestoreTest, WorkerReportsTheRepairAndItsEnd)
{
    writeHosts("10.0.0.1 kivo\n");
    Object worker;
    QSignalSpy lines(&worker, &Object::sig);
    QSignalSpy single(&worker, &Object::sigSingleFinish);
    QSignalSpy all(&worker, &Object::sigFinish);
    worker.repireHost(); // not chosen: nothing happens
    EXPECT_EQ(lines.count() + single.count(), 0);
    worker.m_isRestoreHost = true;
    worker.repireHost();
    // The first line is the result and the second the hosts check run again.
    ASSERT_EQ(lines.count(), 2); // the result, then the hosts check run again
    EXPECT_EQ(lines.at(0).at(0).toString(), "Restore Host succeed");
    EXPECT_EQ(lines.at(1).at(0).toString(), "Checked again: your hosts is OK");
    EXPECT_EQ(single.count(), 1);
    EXPECT_TRUE(worker.m_isHostRepairDone);
    fs::remove(hosts);
    worker.m_isOneKeyRun = true;
    worker.repireHost();
    // After hosts is removed, three more lines come: the failure, its reason and the check run
    // again.
    ASSERT_EQ(lines.count(), 5);
    EXPECT_EQ(lines.at(2).at(0).toString(), "Restore Host failed");
    EXPECT_EQ(lines.at(3).at(0).toString(), "The hosts file could not be read");
    EXPECT_EQ(lines.at(4).at(0).toString(), "Checked again: your hosts is still not default setting");
    EXPECT_EQ(all.count(), 1);
}

// Every seventh of the 1000 CRLF lines (i % 7 == 0, 143 lines) names kivo.example, so the updated
// text differs from the old in size and content.
TEST_F(HostsRestoreTest, KilledWriterLeavesOldOrNewHostsNeverCut)
{
    std::string old;
    for (int i = 0; i < 1000; ++i)
        old += (i % 7 == 0
                    ? "10.0.0." + std::to_string(i % 250) + " host" + std::to_string(i) + ".kivo.example\r\n"
                    : "10.1.0." + std::to_string(i % 250) + " other" + std::to_string(i) + ".example\r\n");
    const std::string updated = commentOutSuspiciousLines(old);
    auto reset = [&] {
        fs::remove(bak);
        writeHosts(old);
    };
    const kivo::test::NoDiskFlush noFlush;
    reset();
    // span is one measured restore times 3/2 in microseconds, for example 2000 becomes 3000; the
    // fixed seed repeats the same random numbers on each run.
    const long span = kivo::test::measureMicros([&] { restoreHostsFile(hosts); }) * 3 / 2;
    std::mt19937 rng(20261213);
    for (int i = 0; i < 200; ++i) {
        reset();
        kivo::test::runAndKill([&] { restoreHostsFile(hosts); }, rng, span);
        const std::string now = readFile(hosts);
        // Whenever the writer is killed, hosts must hold the whole old or the whole new text, and
        // a backup, if present, holds the whole old text.
        ASSERT_TRUE(now == old || now == updated) << "iteration " << i << ", " << now.size() << " bytes";
        if (fs::exists(bak)) {
            ASSERT_EQ(readFile(bak), old) << "iteration " << i;
        }
    }
    // The killed writers' temporaries go with the next write.
    EXPECT_EQ(restoreHostsFile(hosts), HostsRestore::Restored);
    EXPECT_TRUE(temporariesOf(hosts).empty());
}

class BrowserRestoreTest : public ::testing::Test
{
protected:
    SandboxMachine machine;
    Object worker;
    // Runs one browser repair and expects one sigSingleFinish; exchange(false) checks
    // m_isBrowserRepairDone and clears it for a later run, and the first line comes back, or an
    // empty QString when there was none.
    QString run()
    {
        QSignalSpy lines(&worker, &Object::sig);
        QSignalSpy single(&worker, &Object::sigSingleFinish);
        worker.m_isRestoreBrowser = true;
        worker.repireBrowser();
        EXPECT_EQ(single.count(), 1);
        EXPECT_TRUE(worker.m_isBrowserRepairDone.exchange(false));
        all.clear();
        for (const QList<QVariant>& line : lines)
            all << line.at(0).toString();
        return all.isEmpty() ? QString() : all.first();
    }
    QStringList all; // every line of the last run: the result, a reason, the check run again
};

TEST_F(BrowserRestoreTest, BrokenCommandIsReplacedByInternetExplorer)
{
    machine.writeFile("Program Files/Internet Explorer/iexplore.exe", "MZ");
    machine.setRegistry(kivo::diag::kHttpCommandKey, "", "\"C:\\Gone\\gone.exe\" \"%1\"");
    EXPECT_EQ(run(), "Restore Browser succeed");
    EXPECT_EQ(all.last(), "Checked again: your browser is ok");
    EXPECT_EQ(kivo::registry::readString(kivo::diag::kHttpCommandKey, ""), kIeCommand);
}

TEST_F(BrowserRestoreTest, WorkingBrowserIsLeftAloneAndCountsAsRestored)
{
    machine.writeFile("Program Files/Other/other.exe", "MZ");
    machine.setRegistry(kivo::diag::kHttpCommandKey, "", "\"C:\\Program Files\\Other\\other.exe\" %1");
    // The command's program exists, so the registry entry is left unchanged, and the run still
    // reports success even though m_isBrowserOk started false.
    worker.m_isBrowserOk = false;
    EXPECT_EQ(run(), "Restore Browser succeed");
    EXPECT_EQ(kivo::registry::readString(kivo::diag::kHttpCommandKey, ""),
              "\"C:\\Program Files\\Other\\other.exe\" %1");
}

TEST_F(BrowserRestoreTest, FailedRegistryWriteIsReportedAsFailure)
{
    // A registry that cannot be read is never replaced, so the write fails.
    fs::create_directories(kivo::Machine::instance().registryFile());
    EXPECT_EQ(run(), "Restore Browser failed");
    EXPECT_EQ(all.mid(1), (QStringList{"The browser setting could not be written",
                                       "Checked again: your browser still has an error"}));
    // After the failed write m_isBrowserOk stays false.
    EXPECT_FALSE(worker.m_isBrowserOk);
}

} // namespace
