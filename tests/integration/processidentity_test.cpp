// Which processes the tool may act on: only its user's, and only the very process it listed.
#include "support/simclient.h"

#include "platform/machine/machine.h"
#include "platform/os/minidump.h"
#include "platform/os/process.h"
#include "support/scopedenv.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <unistd.h>

using namespace kivo;
using kivo::test::SimClient;
using kivo::test::SimMachine;
using kivo::test::waitFor;

namespace {

namespace fs = std::filesystem;

std::optional<proc::ProcessEntry> listed(const std::optional<std::vector<proc::ProcessEntry>>& snapshot,
                                         int pid)
{
    if (snapshot)
        for (const auto& p : *snapshot)
            if (p.pid == pid)
                return p;
    return std::nullopt;
}

// This process on the host, as the tool runs there, for the life of the object.
struct HostMode
{
    HostMode()
    {
        env.emplace();
        env->unset("KIVO_MACHINE_ROOT");
        Machine::reload();
    }
    ~HostMode()
    {
        env.reset();
        Machine::reload();
    }
    std::optional<test::ScopedEnv> env;
};

} // namespace

TEST(ProcessScope, SnapshotOfAUserListsThatUsersProcessesOnly)
{
    SimMachine machine;
    SimClient client(machine, 1001, 1, 0);
    ASSERT_TRUE(waitFor([&] { return listed(proc::processSnapshot(), client.pid()).has_value(); }));

    const auto mine = listed(proc::processSnapshotOfUser(::getuid()), client.pid());
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine->uid, ::getuid());
    EXPECT_NE(mine->startTime, 0u);
    EXPECT_EQ(mine->exeName, "Kivo.exe");

    // Another user owns none of this machine's processes.
    const auto other = proc::processSnapshotOfUser(::getuid() + 4242);
    ASSERT_TRUE(other);
    EXPECT_TRUE(other->empty());
}

// A run with root rights started through sudo acts for the invoking user: another user's client
// (here: root's, as the invoking user is another) is neither listed nor opened, killed or dumped.
TEST(ProcessScope, OnTheHostOnlyTheActingUsersProcessesAreListedOrTouched)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "the acting user is told through SUDO_UID, which counts only under root";
    SimMachine machine;
    SimClient client(machine, 1001, 0, 0);
    ASSERT_NE(client.waitForWindow(), 0u);
    const std::string dump = machine.sandbox.path("foreign.dmp");
    {
        HostMode host;
        host.env->unset("SUDO_UID");
        auto snapshot = proc::processSnapshot();
        ASSERT_TRUE(listed(snapshot, client.pid()));
        ASSERT_TRUE(listed(snapshot, ::getpid()));
        const proc::ProcessIdentity who = proc::identityOf(*listed(snapshot, client.pid()));

        host.env->set("SUDO_UID", "4242");
        snapshot = proc::processSnapshot();
        ASSERT_TRUE(snapshot);
        EXPECT_FALSE(listed(snapshot, client.pid()));
        EXPECT_FALSE(listed(snapshot, ::getpid()));
        for (const auto& p : *snapshot)
            EXPECT_EQ(p.uid, 4242u) << p.pid << " " << p.exeName;
        EXPECT_FALSE(proc::ProcessHandle::open(client.pid()));
        EXPECT_FALSE(proc::ProcessHandle::open(who));
        EXPECT_FALSE(proc::terminateProcess(client.pid(), 0));
        EXPECT_FALSE(proc::terminateProcess(who));
        EXPECT_FALSE(writeMiniDump(dump, who, 3));
        EXPECT_FALSE(fs::exists(dump));
    }
    // Still running: it answers.
    EXPECT_TRUE(client.control("ping"));
}

// Between the listing and the act the pid may have passed to another process. A listing whose
// start time or name is not the process's now is refused for a dump and a kill alike.
TEST(ProcessIdentity, AReusedPidIsNeitherDumpedNorKilled)
{
    SimMachine machine;
    SimClient client(machine, 1001, 0, 0);
    ASSERT_NE(client.waitForWindow(), 0u);
    const auto entry = listed(proc::processSnapshot(), client.pid());
    ASSERT_TRUE(entry);
    const proc::ProcessIdentity now = proc::identityOf(*entry);
    EXPECT_TRUE(proc::isSameProcess(now));

    proc::ProcessIdentity earlier = now; // the one listed before the pid was reused
    earlier.startTime -= 1;
    proc::ProcessIdentity renamed = now;
    renamed.exeName = "kivobrowser.exe";
    proc::ProcessIdentity unknown = now;
    unknown.startTime = 0;
    int n = 0;
    for (const proc::ProcessIdentity& stale : {earlier, renamed, unknown}) {
        SCOPED_TRACE(std::to_string(stale.startTime) + " " + stale.exeName);
        const std::string dump = machine.sandbox.path("stale" + std::to_string(++n) + ".dmp");
        EXPECT_FALSE(proc::isSameProcess(stale));
        EXPECT_FALSE(proc::ProcessHandle::open(stale));
        EXPECT_FALSE(proc::terminateProcess(stale));
        std::string why;
        EXPECT_FALSE(writeMiniDump(dump, stale, 3, &why));
        EXPECT_NE(why.find("not the process listed"), std::string::npos) << why;
        EXPECT_FALSE(fs::exists(dump));
    }
    // Neither stopped nor killed: it answers.
    EXPECT_TRUE(client.control("ping"));

    // The process listed is dumped and killed.
    const std::string dump = machine.sandbox.path("listed.dmp");
    EXPECT_TRUE(writeMiniDump(dump, now, 3));
    EXPECT_GT(fs::file_size(dump), 0u);
    EXPECT_TRUE(proc::terminateProcess(now));
    EXPECT_EQ(client.handle().wait(-1), proc::WaitResult::Exited);
    EXPECT_FALSE(proc::isSameProcess(now));
    EXPECT_FALSE(proc::ProcessHandle::open(now));
}
