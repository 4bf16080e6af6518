// The window station between threads and processes: delivery, blocked receivers, hostile senders,
// stale records.
#include "core/windowendpoint.h"
#include "platform/machine/machine.h"
#include "platform/os/os.h"
#include "platform/os/process.h"
#include "platform/os/windowstation.h"
#include "support/sandbox.h"

#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace kivo;

namespace {

// A raw connection to a window, as a misbehaving sender would make it.
class RawSender
{
public:
    // Builds the socket path from the station folder and the handle number, so handle 42 gives
    // "<station dir>42.sock", then connects with a plain AF_UNIX stream socket; bypassing the ws
    // send functions lets a test write any bytes, framed or not.
    explicit RawSender(ws::WindowHandle target)
    {
        std::string path = Machine::instance().windowStationDir() + std::to_string(target) + ".sock";
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The path and its terminating NUL must both fit in sun_path; a longer path is never
        // connected, leaving m_connected false, so callers check connected() before relying on the
        // connection.
        if (path.size() < sizeof addr.sun_path) {
            std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
            m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        }
    }
    ~RawSender() { ::close(m_fd); }
    bool connected() const { return m_connected; }
    // MSG_NOSIGNAL keeps a peer that has already closed from raising SIGPIPE in the test process;
    // the byte count is ignored, since these senders only need to offer their bytes.
    void send(const std::string& bytes) { ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

private:
    int m_fd = -1;
    bool m_connected = false;
};

// Sends WM_NULL from another thread while this thread runs its event loop.
std::uintptr_t probeWhileLooping(ws::WindowHandle w, unsigned timeoutMs, std::int64_t* result = nullptr)
{
    // The send runs on its own thread because the window answers from this thread's event loop;
    // calling sendMessageTimeout directly here would block the very loop that has to reply.
    auto f = std::async(std::launch::async,
                        [=] { return ws::sendMessageTimeout(w, ws::WM_NULL, 0, 0, timeoutMs, result); });
    // Polls the future with a zero wait and runs the Qt event loop in 10 ms steps, so the endpoint
    // can read the probe and answer; the returned value is sendMessageTimeout's, nonzero when
    // answered in these tests.
    while (f.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QTest::qWait(10);
    return f.get();
}

} // namespace

TEST(WindowStation, PostedMessageArrivesWithItsParameters)
{
    test::SandboxMachine machine;
    WindowEndpoint window("TestClass");
    ASSERT_TRUE(window.isValid());
    QSignalSpy spy(&window, &WindowEndpoint::messageReceived);
    // A wParam with all 64 bits used and a negative lParam show that both parameters pass through
    // without truncation or sign loss.
    ASSERT_TRUE(ws::postMessage(window.handle(), 0xC123, 0x1122334455667788ull, -5));
    ASSERT_TRUE(spy.wait(5000));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).value<quint32>(), 0xC123u);
    EXPECT_EQ(spy.at(0).at(1).value<quint64>(), 0x1122334455667788ull);
    EXPECT_EQ(spy.at(0).at(2).value<qint64>(), -5);

    // The sandbox machine starts with an empty station, so the single listed window has to be this
    // endpoint, with this process's pid and its class.
    auto windows = ws::enumWindows();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].handle, window.handle());
    EXPECT_EQ(windows[0].pid, os::currentProcessId());
    EXPECT_EQ(windows[0].className, "TestClass");
}

TEST(WindowStation, BlockedEventLoopDoesNotAnswer)
{
    test::SandboxMachine machine;
    WindowEndpoint window("TestClass");
    // 77 is checked below, proving that the answer came from this reply function and not from a
    // default.
    window.setReplyFunction([](const ws::Message&) -> qint64 { return 77; });
    ASSERT_TRUE(window.isValid());

    // This thread does not return to its event loop while the probe waits.
    auto blocked = std::async(std::launch::async, [w = window.handle()] {
        // The calling thread sits in blocked.get() and never runs its event loop, so the 300 ms
        // wait runs out unanswered and 0 comes back.
        return ws::sendMessageTimeout(w, ws::WM_NULL, 0, 0, 300);
    });
    EXPECT_EQ(blocked.get(), 0u);

    std::int64_t result = 0;
    // The same window with its loop running: the probe is answered, and result carries 77 from the
    // reply function.
    EXPECT_NE(probeWhileLooping(window.handle(), 5000, &result), 0u);
    EXPECT_EQ(result, 77);
}

// A worker told to stop gives up waiting for a hung window instead of sitting out the time-out.
TEST(WindowStation, SendGivesUpWhenAskedToStop)
{
    test::SandboxMachine machine;
    WindowEndpoint window("TestClass");
    ASSERT_TRUE(window.isValid());
    std::atomic<int> asked = 0;
    // A time-out longer than the test's own: only the stop request can end this wait.
    auto blocked = std::async(std::launch::async, [&, w = window.handle()] {
        // The stop predicate is polled while waiting; it returns true on its third call, so the
        // wait ends with 0 after exactly three polls, which asked confirms.
        return ws::sendMessageTimeout(w, ws::WM_NULL, 0, 0, 3600000, [&] { return ++asked >= 3; });
    });
    EXPECT_EQ(blocked.get(), 0u);
    EXPECT_EQ(asked.load(), 3);
}

TEST(WindowStation, CopyDataCarriesPayloadAndSender)
{
    test::SandboxMachine machine;
    WindowEndpoint receiver("Receiver");
    WindowEndpoint sender("Sender");
    QSignalSpy spy(&receiver, &WindowEndpoint::copyDataReceived);
    // 512 KiB filled with i*7 wrapped to a char, so a dropped, repeated or reordered chunk shows
    // up as different bytes at the receiver.
    std::string big(512 * 1024, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7);
    // As in probeWhileLooping: sendCopyData runs on another thread while this thread's loop lets
    // the receiver read the payload and reply.
    auto f = std::async(std::launch::async,
                        [&] { return ws::sendCopyData(receiver.handle(), sender.handle(), 9, big, 5000); });
    while (f.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QTest::qWait(10);
    EXPECT_NE(f.get(), 0u);
    ASSERT_EQ(spy.count(), 1);
    // The signal carries the sender's handle, the value 9, the payload and the sending pid; both
    // endpoints live in this process, so the pid is ours.
    EXPECT_EQ(spy.at(0).at(0).value<quint32>(), sender.handle());
    EXPECT_EQ(spy.at(0).at(1).value<qint64>(), 9);
    EXPECT_EQ(spy.at(0).at(2).toByteArray(), QByteArray(big.data(), static_cast<qsizetype>(big.size())));
    EXPECT_EQ(spy.at(0).at(3).toInt(), os::currentProcessId());

    // Over the cap: refused before anything is sent.
    EXPECT_EQ(
        ws::sendCopyData(receiver.handle(), sender.handle(), 0, std::string(ws::kMaxPayload + 1, 'x'), 1000),
        0u);
}

TEST(WindowStation, HostileSendersDoNotStopTheWindow)
{
    test::SandboxMachine machine;
    WindowEndpoint window("TestClass");
    QSignalSpy spy(&window, &WindowEndpoint::messageReceived);
    const ws::WindowHandle w = window.handle();

    // A header that claims one byte more than kMaxPayload, which the window has to refuse from the
    // header alone.
    ws::FrameHeader oversize;
    oversize.payloadSize = ws::kMaxPayload + 1;
    std::string oversizeBytes = ws::encodeHeader(oversize);
    ws::FrameHeader announced;
    announced.payloadSize = 1000; // then sends 10 bytes and stalls
    struct Case
    {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"junk", std::string(64, '\x5a')},
        {"oversized payload", oversizeBytes},
        {"short header", ws::encodeHeader(ws::FrameHeader{}).substr(0, 10)},
        {"stalled payload", ws::encodeHeader(announced) + "0123456789"},
        {"nothing", std::string()},
    };
    // Every sender is kept here until the test ends, so each hostile connection stays open while
    // the later probes are made.
    std::vector<std::unique_ptr<RawSender>> open;
    for (const auto& c : cases) {
        auto s = std::make_unique<RawSender>(w);
        ASSERT_TRUE(s->connected()) << c.name;
        s->send(c.bytes);
        open.push_back(std::move(s)); // kept open: the window must not wait for them
        // After each case a WM_NULL probe from another thread must still be answered within 5 s,
        // showing the window did not wait on that connection.
        EXPECT_NE(probeWhileLooping(w, 5000), 0u) << c.name;
    }
    // One probe per case and no other messageReceived signal: none of the hostile bytes became a
    // message.
    EXPECT_EQ(spy.count(), static_cast<int>(std::size(cases))); // only the probes arrived

    // A flood of idle connections fills the pending set; once their time is up the window answers.
    for (int i = 0; i < 100; ++i) {
        open.push_back(std::make_unique<RawSender>(w));
    }
    // Waiting kFrameReadTimeoutMs plus a 500 ms margin gives the endpoint time to drop the 100
    // idle connections before the last probe.
    QTest::qWait(ws::kFrameReadTimeoutMs + 500);
    EXPECT_NE(probeWhileLooping(w, 5000), 0u);
}

TEST(WindowStation, PostsQueueWhileTheOwnerIsBlockedAndNoneIsLost)
{
    test::SandboxMachine machine;
    WindowEndpoint window("TestClass");
    QSignalSpy spy(&window, &WindowEndpoint::messageReceived);
    // The event loop does not run: posts queue up until the queue is full, then fail.
    int queued = 0, refused = 0;
    // No event loop runs during this loop, so posts pile up; each returns false once the queue is
    // full, and the ternary counts accepted and refused posts.
    for (int i = 0; i < 200; ++i)
        (ws::postMessage(window.handle(), 0xC001, static_cast<std::uint64_t>(i), 0) ? queued : refused)++;
    EXPECT_GT(queued, 64); // more than the window reads at once
    EXPECT_GT(refused, 0);

    // Runs the loop for at most 500 × 20 ms = 10 s, stopping early once every accepted post has
    // been delivered.
    for (int i = 0; i < 500 && spy.count() < queued; ++i)
        QTest::qWait(20);
    ASSERT_EQ(spy.count(), queued);
    std::set<quint64> seen;
    for (const auto& args : spy)
        seen.insert(args.at(1).value<quint64>());
    // With as many signals as accepted posts and as many distinct wParam values, no accepted post
    // was lost or delivered twice.
    EXPECT_EQ(static_cast<int>(seen.size()), queued);
}

TEST(WindowStation, MissingWindowsFailAtOnce)
{
    test::SandboxMachine machine;
    // Handle 12345 names no window in the empty sandbox and handle 0 names none either; both sends
    // return 0 without sitting out the 5 s.
    EXPECT_EQ(ws::sendMessageTimeout(12345, ws::WM_NULL, 0, 0, 5000), 0u);
    EXPECT_FALSE(ws::postMessage(12345, ws::WM_NULL, 0, 0));
    EXPECT_EQ(ws::sendMessageTimeout(0, ws::WM_NULL, 0, 0, 5000), 0u);
    EXPECT_EQ(ws::windowProcessId(12345), 0);
    EXPECT_TRUE(ws::enumWindows().empty());
}

TEST(WindowStation, StaleAndMalformedRecordsAreNotListed)
{
    test::SandboxMachine machine;
    // Runs /bin/true and waits for it to exit, so deadPid names a process that no longer exists.
    auto gone = proc::startProcess("/bin/true", {"true"});
    ASSERT_TRUE(gone.has_value());
    const int deadPid = gone->pid();
    ASSERT_EQ(gone->wait(5000), proc::WaitResult::Exited);

    const std::string dir = Machine::instance().windowStationDir();
    // Record 70000 names the dead pid, 70001 has a pid that is not a number, and 70002 names this
    // process with start value 1, which the test expects not to match it.
    machine.writeFile("run/windows/70000.info", ws::encodeInfo(deadPid, 1, "Dead"));
    machine.writeFile("run/windows/70000.sock", "");
    machine.writeFile("run/windows/70001.info", "pid=abc\nstart=1\nclass=Broken\n");
    machine.writeFile("run/windows/70002.info", ws::encodeInfo(os::currentProcessId(), 1, "WrongStart"));
    WindowEndpoint live("Live");

    auto windows = ws::enumWindows();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].className, "Live");
    // Listing removes the dead window's info and socket files instead of only skipping them.
    EXPECT_FALSE(std::filesystem::exists(dir + "70000.info"));
    EXPECT_FALSE(std::filesystem::exists(dir + "70000.sock"));
    EXPECT_EQ(proc::findProcessWindow(os::currentProcessId(), "WrongStart"), 0u);
}

TEST(WindowStation, RecordsThatAreNotFilesDoNotBlockTheListing)
{
    test::SandboxMachine machine;
    WindowEndpoint live("Live");
    const std::string dir = Machine::instance().windowStationDir();
    // Opening a pipe for reading would wait for a writer that never comes.
    ASSERT_EQ(::mkfifo((dir + "70003.info").c_str(), 0600), 0);
    // A directory under an info name is a second kind of record that is not a regular file and has
    // to be skipped.
    std::filesystem::create_directory(dir + "70004.info");
    auto windows = ws::enumWindows();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].className, "Live");
    // Asking for the pipe's record by handle returns nothing instead of waiting on the open.
    EXPECT_FALSE(ws::windowInfo(70003).has_value());
}

TEST(WindowStation, HostStationIsUsedOnlyWhenNoOtherUserCanChangeIt)
{
    // Leaves the sandbox: KIVO_MACHINE_ROOT is unset and XDG_RUNTIME_DIR points at a scratch
    // folder, so the station lands at <runtime>kivodiagnose/windows/; both old values are saved
    // for the end.
    const std::string runtime = test::makeScratchDir("runtime");
    const char* root = std::getenv("KIVO_MACHINE_ROOT");
    const std::string savedRoot = root ? root : "";
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    const std::string savedXdg = xdg ? xdg : "";
    ::unsetenv("KIVO_MACHINE_ROOT");
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    // Reloaded after the environment changes, so that windowStationDir is computed from the new
    // values.
    Machine::reload();
    const std::string dir = Machine::instance().windowStationDir();
    const std::string parent = runtime + "kivodiagnose";
    ASSERT_EQ(dir, parent + "/windows/");

    // Ours, but open to everyone: closed before use.
    std::filesystem::create_directories(dir);
    ::chmod(parent.c_str(), 0777);
    ::chmod(dir.c_str(), 0777);
    {
        // Creating an endpoint in folders left at mode 0777 must tighten them: the station loses
        // all group and other bits, and its parent loses group and other write.
        auto window = ws::Endpoint::create("Host");
        ASSERT_TRUE(window);
        struct stat st
        {
        };
        ASSERT_EQ(::stat(dir.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0077, 0u);
        ASSERT_EQ(::stat(parent.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0022, 0u);
        EXPECT_EQ(ws::enumWindows().size(), 1u);
    }
    // Someone else's folder above the station: not used at all.
    if (::geteuid() == 0) {
        // Only root can chown; once the parent belongs to another uid, no endpoint is created,
        // nothing is listed and sends fail at once.
        ASSERT_EQ(::chown(parent.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(ws::Endpoint::create("Host"));
        EXPECT_TRUE(ws::enumWindows().empty());
        EXPECT_EQ(ws::sendMessageTimeout(70000, ws::WM_NULL, 0, 0, 100), 0u);
    }

    // An empty saved value is treated as unset, so a variable that was set but empty is not put
    // back.
    if (savedXdg.empty())
        ::unsetenv("XDG_RUNTIME_DIR");
    else
        ::setenv("XDG_RUNTIME_DIR", savedXdg.c_str(), 1);
    if (!savedRoot.empty())
        ::setenv("KIVO_MACHINE_ROOT", savedRoot.c_str(), 1);
    // Reloaded again so later tests see the restored environment.
    Machine::reload();
    std::filesystem::remove_all(runtime);
}

TEST(WindowStation, ClosedWindowLeavesNothingBehind)
{
    test::SandboxMachine machine;
    ws::WindowHandle h = 0;
    {
        WindowEndpoint window("Gone");
        h = window.handle();
        // While the endpoint lives, findProcessWindow finds it by this pid and class name.
        EXPECT_EQ(proc::findProcessWindow(os::currentProcessId(), "Gone"), h);
    }
    // After destruction nothing is found, the station folder is empty and a send to the old handle
    // fails at once.
    EXPECT_EQ(proc::findProcessWindow(os::currentProcessId(), "Gone"), 0u);
    EXPECT_TRUE(std::filesystem::is_empty(Machine::instance().windowStationDir()));
    EXPECT_EQ(ws::sendMessageTimeout(h, ws::WM_NULL, 0, 0, 1000), 0u);
}

TEST(WindowStation, WorksInAFolderWithAPathTooLongForASocketAddress)
{
    test::SandboxMachine machine;
    // 120 extra characters push the socket path past sun_path's size, so the endpoint cannot rely
    // on the full path as its address.
    const std::string deep = machine.root() + std::string(120, 'd') + "/";
    std::filesystem::create_directories(deep + "run/windows");
    ::setenv("KIVO_MACHINE_ROOT", deep.c_str(), 1);
    Machine::reload();
    {
        WindowEndpoint window("Deep");
        ASSERT_TRUE(window.isValid());
        EXPECT_NE(probeWhileLooping(window.handle(), 5000), 0u);
    }
    ::setenv("KIVO_MACHINE_ROOT", machine.root().c_str(), 1);
    // Points the machine back at the sandbox root before the sandbox ends.
    Machine::reload();
}

TEST(WindowStation, RejectsClassNamesItCannotStore)
{
    test::SandboxMachine machine;
    // Empty, multi-line and 300-character class names are refused and 259 characters are accepted;
    // info records hold one field per line, which a newline in the class would break.
    EXPECT_FALSE(WindowEndpoint("").isValid());
    EXPECT_FALSE(WindowEndpoint("two\nlines").isValid());
    EXPECT_FALSE(WindowEndpoint(QString(300, QChar('c'))).isValid());
    EXPECT_TRUE(WindowEndpoint(QString(259, QChar('c'))).isValid());
}
