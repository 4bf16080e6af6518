// The backend for no system: every facility fails the way its interface says a failure looks, and
// the layers above it get a plain "nothing there" instead of a crash.
#include "nullos.h"

#include "platform/log/qclog.h"
#include "platform/machine/machine.h"
#include "platform/machine/places.h"
#include "platform/machine/registry.h"
#include "platform/os/clock.h"
#include "platform/os/durablefile.h"
#include "platform/os/errortext.h"
#include "platform/os/filelock.h"
#include "platform/os/fileops.h"
#include "platform/os/foldertree.h"
#include "platform/os/handle.h"
#include "platform/os/icmp.h"
#include "platform/os/interrupt.h"
#include "platform/os/minidump.h"
#include "platform/os/privatefiles.h"
#include "platform/os/process.h"
#include "platform/os/replacefile.h"
#include "platform/os/run.h"
#include "platform/os/windowstation.h"

#include <functional>
#include <gtest/gtest.h>

using namespace kivo;

namespace {

// True when `call` returned its failure value; when it hands out -1 or nothing, errno says why.
struct Case
{
    // Printed next to a failed expectation to name the case.
    const char* what;
    std::function<bool()> failed;
};

bool setsNotSupported(const std::function<bool()>& call)
{
    // errno is cleared first so that a leftover ENOTSUP cannot pass; because of &&, errno is
    // checked only when the call returned its failure value.
    errno = 0;
    return call() && errno == ENOTSUP;
}

} // namespace

TEST(NoSystem, EveryFacilityReturnsItsFailure)
{
    const Case cases[] = {
        {"durable write",
         [] { return os::writeFileDurably("f", "x", os::PlaceMode::Replace) == os::PlaceResult::Failed; }},
        {"stamped read",
         [] {
             // It starts as "old" to prove that readFileStamped empties it.
             std::string out = "old";
             os::FileStamp stamp;
             return os::readFileStamped("f", 10, out, stamp) == os::ReadResult::Failed && out.empty();
         }},
        {"file lock",
         [] {
             os::ScopedFileLock lock("f.lock");
             // The lock is checked both for holding nothing and for refusing to advance.
             return !lock.locked() && !lock.advanceGeneration();
         }},
        {"exclusive file",
         [] { return setsNotSupported([] { return os::createFileExclusive("f") == -1; }); }},
        {"own lock file", [] { return setsNotSupported([] { return os::tryLockFile("f") == -1; }); }},
        {"private folder",
         [] {
             const os::PrivateFolder own = os::hostPrivateDir();
             // Failure state, empty path and reason are all required together.
             return !own.ok() && own.path.empty() && own.detail == nullos::kNotSupported;
         }},
        {"folder tree",
         [] { return os::FolderTree::open("tree", true) == nullptr && !os::removeTree("tree"); }},
        {"process start",
         [] { return setsNotSupported([] { return !proc::startProcess("true", {"true"}).has_value(); }); }},
        {"program run",
         [] {
             const spawn::RunResult r = spawn::runProgram("true", {}, 1000, spawn::OnTimeout::Kill);
             // Neither started nor exited: the program was never run.
             return !r.started && !r.exited;
         }},
        {"process list",
         [] { return !proc::processSnapshot() && proc::findProcessIdByName("Kivo.exe") == 0; }},
        {"process handle", [] { return !proc::ProcessHandle::open(1) && !proc::ProcessHandle().isValid(); }},
        {"window", [] { return ws::Endpoint::create("Class") == nullptr && ws::enumWindows().empty(); }},
        {"message",
         [] {
             // A sent message answers 0 and a posted one fails.
             return ws::sendMessageTimeout(1, ws::WM_NULL, 0, 0, 10) == 0 && !ws::postMessage(1, 0, 0, 0);
         }},
        {"ping",
         [] {
             icmp::Pinger pinger;
             // The note must carry the reason, not just be non-empty.
             return pinger.way() == icmp::Way::None && !pinger.echo("127.0.0.1", 10) &&
                    pinger.note().find(nullos::kNotSupported) != std::string::npos;
         }},
        {"name look-up", [] { return !icmp::resolveIPv4("localhost"); }},
        {"opener", [] { return openTarget("file").status == OpenResult::Status::NoProgram; }},
        {"interrupts",
         [] {
             os::InterruptPipe interrupts;
             // No handle to wait on, and nothing to take.
             return !interrupts.readyHandle().valid() && interrupts.take() == 0;
         }},
        {"waiting", [] { return os::waitForReady({os::NativeHandle::fromNative(0)}, 0) == -1; }},
    };
    // EXPECT rather than ASSERT, so every case runs and each failing one is reported under its
    // label.
    for (const Case& c : cases)
        EXPECT_TRUE(c.failed()) << c.what;
}

TEST(NoSystem, AReasonSaysNotSupported)
{
    std::string why;
    // 0644 is an octal mode.
    EXPECT_FALSE(os::replaceFileWith("good", "target", 0644, &why));
    EXPECT_EQ(why, nullos::kNotSupported);
    why.clear();
    EXPECT_FALSE(writeMiniDump("dump.dmp", 4711, 3, &why));
    EXPECT_EQ(why, nullos::kNotSupported);
    // The code is ignored by the backend, so ENOENT too gives the reason text.
    EXPECT_EQ(os::errorText(ENOENT), nullos::kNotSupported);
}

// What sits on the backend asks it and gets "no such place", not a crash or a made-up path.
TEST(NoSystem, TheLayersAboveFindNoPlace)
{
    const Machine machine = Machine::instance();
    // Nothing the backend reports makes the machine count as a sandbox.
    EXPECT_FALSE(machine.isSandbox());
    EXPECT_EQ(machine.hostsFile(), "");
    EXPECT_EQ(machine.tempDir(), "");
    EXPECT_EQ(machine.registryFile(), "");
    // Without a registry file, reading is Unreadable and writing has NoPlace.
    EXPECT_EQ(registry::lookup("HKEY_CURRENT_USER\\Software\\Kivo", "Version").status,
              registry::Status::Unreadable);
    EXPECT_EQ(registry::write("HKEY_CURRENT_USER\\Software\\Kivo", "Version", "1"),
              registry::WriteResult::NoPlace);

    // Every place in the layout is empty.
    const places::Layout layout = places::current();
    EXPECT_EQ(layout.programDir, "");
    EXPECT_EQ(layout.logPath(), "");
    EXPECT_EQ(layout.stateDir, "");

    const os::LocalTime now = kivo::clock().localTime();
    // Year 0 matches the all-zero LocalTime that the backend's localTimeNow returns.
    EXPECT_EQ(now.year, 0);
}
