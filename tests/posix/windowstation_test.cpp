// The window station between threads and processes: delivery, blocked receivers, hostile senders,
// stale records.
#include "core/windowendpoint.h"
#include "platform/machine/machine.h"
#include "platform/os/environment.h"
#include "platform/os/posix/wireformat.h"
#include "platform/os/process.h"
#include "platform/os/windowstation.h"
#include "support/manualclock.h"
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
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace kivo;

namespace {

// A window's ready handle is a descriptor on this system.
int readyFd(const ws::Endpoint& window)
{
    return static_cast<int>(window.readyHandle().native());
}

// A raw connection to a window, as a misbehaving sender would make it.
class RawSender
{
public:
    explicit RawSender(ws::WindowHandle target)
    {
        std::string path = Machine::instance().windowStationDir() + std::to_string(target) + ".sock";
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (path.size() < sizeof addr.sun_path) {
            std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
            m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        }
    }
    ~RawSender() { ::close(m_fd); }
    bool connected() const { return m_connected; }
    int fd() const { return m_fd; }
    void send(const std::string& bytes) { ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

private:
    int m_fd = -1;
    bool m_connected = false;
};

// Sends WM_NULL from another thread while this thread runs its event loop.
std::uintptr_t probeWhileLooping(ws::WindowHandle w, unsigned timeoutMs, std::int64_t* result = nullptr)
{
    auto f = std::async(std::launch::async,
                        [=] { return ws::sendMessageTimeout(w, ws::WM_NULL, 0, 0, timeoutMs, result); });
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
    ASSERT_TRUE(ws::postMessage(window.handle(), 0xC123, 0x1122334455667788ull, -5));
    ASSERT_TRUE(spy.wait(5000));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).value<quint32>(), 0xC123u);
    EXPECT_EQ(spy.at(0).at(1).value<quint64>(), 0x1122334455667788ull);
    EXPECT_EQ(spy.at(0).at(2).value<qint64>(), -5);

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
    window.setReplyFunction([](const ws::Message&) -> qint64 { return 77; });
    ASSERT_TRUE(window.isValid());

    // This thread does not return to its event loop while the probe waits.
    auto blocked = std::async(std::launch::async, [w = window.handle()] {
        return ws::sendMessageTimeout(w, ws::WM_NULL, 0, 0, 300);
    });
    EXPECT_EQ(blocked.get(), 0u);

    std::int64_t result = 0;
    EXPECT_NE(probeWhileLooping(window.handle(), 5000, &result), 0u);
    EXPECT_EQ(result, 77);
}

// The time-out is kept on the program's clock: a window that never answers within an hour on it
// counts as hung as soon as that hour has passed there, across the tick count's wrap.
TEST(WindowStation, SendTimeOutFollowsTheClock)
{
    test::SandboxMachine machine;
    test::ManualClock clock(0xFFFFFF00u);
    test::ScopedClock scoped(clock);
    WindowEndpoint window("TestClass");
    ASSERT_TRUE(window.isValid());
    // This thread does not return to its event loop, so only the time-out ends the send.
    auto blocked = std::async(std::launch::async, [w = window.handle()] {
        return ws::sendMessageTimeout(w, ws::WM_NULL, 0, 0, 3600000);
    });
    // Each hour passes on the clock until the send, whenever it began, has seen one pass.
    while (blocked.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        clock.advance(3600000);
    EXPECT_EQ(blocked.get(), 0u);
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
    std::string big(512 * 1024, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7);
    auto f = std::async(std::launch::async,
                        [&] { return ws::sendCopyData(receiver.handle(), sender.handle(), 9, big, 5000); });
    while (f.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QTest::qWait(10);
    EXPECT_NE(f.get(), 0u);
    ASSERT_EQ(spy.count(), 1);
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
    std::vector<std::unique_ptr<RawSender>> open;
    for (const auto& c : cases) {
        auto s = std::make_unique<RawSender>(w);
        ASSERT_TRUE(s->connected()) << c.name;
        s->send(c.bytes);
        open.push_back(std::move(s)); // kept open: the window must not wait for them
        EXPECT_NE(probeWhileLooping(w, 5000), 0u) << c.name;
    }
    EXPECT_EQ(spy.count(), static_cast<int>(std::size(cases))); // only the probes arrived

    // A flood of idle connections from this process only pushes out its own older ones: the
    // window answers at once, without their deadlines passing.
    for (int i = 0; i < 100; ++i) {
        open.push_back(std::make_unique<RawSender>(w));
    }
    EXPECT_NE(probeWhileLooping(w, 5000), 0u);
}

TEST(WindowStation, PostsQueueWhileTheOwnerIsBlockedAndNoneIsLost)
{
    test::SandboxMachine machine;
    WindowEndpoint window("TestClass");
    QSignalSpy spy(&window, &WindowEndpoint::messageReceived);
    // The event loop does not run: posts queue up until the queue is full, then fail.
    int queued = 0, refused = 0;
    for (int i = 0; i < 200; ++i)
        (ws::postMessage(window.handle(), 0xC001, static_cast<std::uint64_t>(i), 0) ? queued : refused)++;
    EXPECT_GT(queued, 64); // more than the window reads at once
    EXPECT_GT(refused, 0);

    for (int i = 0; i < 500 && spy.count() < queued; ++i)
        QTest::qWait(20);
    ASSERT_EQ(spy.count(), queued);
    std::set<quint64> seen;
    for (const auto& args : spy)
        seen.insert(args.at(1).value<quint64>());
    EXPECT_EQ(static_cast<int>(seen.size()), queued);
}

TEST(WindowStation, MissingWindowsFailAtOnce)
{
    test::SandboxMachine machine;
    EXPECT_EQ(ws::sendMessageTimeout(12345, ws::WM_NULL, 0, 0, 5000), 0u);
    EXPECT_FALSE(ws::postMessage(12345, ws::WM_NULL, 0, 0));
    EXPECT_EQ(ws::sendMessageTimeout(0, ws::WM_NULL, 0, 0, 5000), 0u);
    EXPECT_EQ(ws::windowProcessId(12345), 0);
    EXPECT_TRUE(ws::enumWindows().empty());
}

TEST(WindowStation, StaleAndMalformedRecordsAreNotListed)
{
    test::SandboxMachine machine;
    auto gone = proc::startProcess("/bin/true", {"true"});
    ASSERT_TRUE(gone.has_value());
    const int deadPid = gone->pid();
    ASSERT_EQ(gone->wait(5000), proc::WaitResult::Exited);

    const std::string dir = Machine::instance().windowStationDir();
    machine.writeFile("run/windows/70000.info", ws::encodeInfo(deadPid, 1, "Dead"));
    machine.writeFile("run/windows/70000.sock", "");
    machine.writeFile("run/windows/70001.info", "pid=abc\nstart=1\nclass=Broken\n");
    machine.writeFile("run/windows/70002.info", ws::encodeInfo(os::currentProcessId(), 1, "WrongStart"));
    WindowEndpoint live("Live");

    auto windows = ws::enumWindows();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].className, "Live");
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
    std::filesystem::create_directory(dir + "70004.info");
    auto windows = ws::enumWindows();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].className, "Live");
    EXPECT_FALSE(ws::windowInfo(70003).has_value());
}

TEST(WindowStation, HostStationIsUsedOnlyWhenNoOtherUserCanChangeIt)
{
    const std::string runtime = test::makeScratchDir("runtime");
    ::chmod(runtime.c_str(), 0700);
    const char* root = std::getenv("KIVO_MACHINE_ROOT");
    const std::string savedRoot = root ? root : "";
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    const std::string savedXdg = xdg ? xdg : "";
    ::unsetenv("KIVO_MACHINE_ROOT");
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    Machine::reload();
    const std::string dir = Machine::instance().windowStationDir();
    const std::string parent = runtime + "kivodiagnose";
    ASSERT_EQ(dir, parent + "/windows/");

    // The station inside the private folder, open to everyone: closed before use.
    std::filesystem::create_directories(dir);
    ::chmod(dir.c_str(), 0777);
    {
        auto window = ws::Endpoint::create("Host");
        ASSERT_TRUE(window);
        struct stat st
        {
        };
        ASSERT_EQ(::stat(dir.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0077, 0u);
        EXPECT_EQ(ws::enumWindows().size(), 1u);
    }
    // The private folder itself open to everyone: refused, not repaired, so nothing is used.
    ::chmod(parent.c_str(), 0777);
    EXPECT_EQ(Machine::instance().windowStationDir(), "");
    EXPECT_FALSE(ws::Endpoint::create("Host"));
    EXPECT_TRUE(ws::enumWindows().empty());
    ::chmod(parent.c_str(), 0700);
    // Someone else's private folder: not used at all.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(parent.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(ws::Endpoint::create("Host"));
        EXPECT_TRUE(ws::enumWindows().empty());
        EXPECT_EQ(ws::sendMessageTimeout(70000, ws::WM_NULL, 0, 0, 100), 0u);
    }

    if (savedXdg.empty())
        ::unsetenv("XDG_RUNTIME_DIR");
    else
        ::setenv("XDG_RUNTIME_DIR", savedXdg.c_str(), 1);
    if (!savedRoot.empty())
        ::setenv("KIVO_MACHINE_ROOT", savedRoot.c_str(), 1);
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
        EXPECT_EQ(proc::findProcessWindow(os::currentProcessId(), "Gone"), h);
    }
    EXPECT_EQ(proc::findProcessWindow(os::currentProcessId(), "Gone"), 0u);
    EXPECT_TRUE(std::filesystem::is_empty(Machine::instance().windowStationDir()));
    EXPECT_EQ(ws::sendMessageTimeout(h, ws::WM_NULL, 0, 0, 1000), 0u);
}

TEST(WindowStation, WorksInAFolderWithAPathTooLongForASocketAddress)
{
    test::SandboxMachine machine;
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
    Machine::reload();
}

TEST(WindowStation, RejectsClassNamesItCannotStore)
{
    test::SandboxMachine machine;
    EXPECT_FALSE(WindowEndpoint("").isValid());
    EXPECT_FALSE(WindowEndpoint("two\nlines").isValid());
    EXPECT_FALSE(WindowEndpoint(QString(300, QChar('c'))).isValid());
    EXPECT_TRUE(WindowEndpoint(QString(259, QChar('c'))).isValid());
}

namespace {

// A second process that opens up to `count` connections to a window and sends nothing on them,
// as a misbehaving local peer would. It reports how many it opened, then keeps them until told
// to go.
class IdleFlood
{
public:
    IdleFlood(ws::WindowHandle target, int count)
    {
        const std::string path = Machine::instance().windowStationDir() + std::to_string(target) + ".sock";
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (path.size() >= sizeof addr.sun_path || ::pipe(m_report) != 0 || ::pipe(m_go) != 0)
            return;
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        m_pid = ::fork();
        if (m_pid != 0)
            return;
        // The child: system calls only.
        ::close(m_report[0]);
        ::close(m_go[1]);
        int opened = 0;
        for (int i = 0; i < count; ++i) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const timeval wait{1, 0}; // a full backlog ends the flood
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
            if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
                break;
            ++opened;
        }
        (void)!::write(m_report[1], &opened, sizeof opened);
        char c;
        (void)!::read(m_go[0], &c, 1);
        ::_exit(0);
    }
    ~IdleFlood()
    {
        if (m_pid > 0) {
            ::close(m_go[1]);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    int pid() const { return m_pid; }
    int reportFd() const { return m_report[0]; }

private:
    int m_pid = -1;
    int m_report[2] = {-1, -1};
    int m_go[2] = {-1, -1};
};

} // namespace

// One local process holding ~200 idle connections must not hold back another process's message:
// it arrives while the idle ones are still pending, so not by waiting out their deadlines (the
// clock never moves here).
TEST(WindowStation, IdleConnectionsOfOnePeerDoNotDelayAnotherPeersMessage)
{
    test::SandboxMachine machine;
    test::ManualClock clock;
    test::ScopedClock scoped(clock);
    auto window = ws::Endpoint::create("TestClass");
    ASSERT_NE(window, nullptr);
    std::vector<ws::Message> received;
    const auto record = [&](const ws::Message& m) {
        received.push_back(m);
        return std::int64_t{0};
    };

    IdleFlood flood(window->handle(), 200);
    ASSERT_GT(flood.pid(), 0);
    int opened = -1;
    while (opened < 0) {
        pollfd fds[2] = {{readyFd(*window), POLLIN, 0}, {flood.reportFd(), POLLIN, 0}};
        ASSERT_GT(::poll(fds, 2, 30000), 0);
        if (fds[0].revents)
            window->dispatch(record);
        if (fds[1].revents) {
            ASSERT_EQ(::read(flood.reportFd(), &opened, sizeof opened), static_cast<ssize_t>(sizeof opened));
        }
    }
    EXPECT_EQ(opened, 200);
    EXPECT_TRUE(received.empty());
    EXPECT_EQ(window->pendingConnections(), ws::kMaxPendingPerPeer);

    ASSERT_TRUE(ws::postMessage(window->handle(), 0xC123, 42, 0));
    for (int round = 0; round < 100 && received.empty(); ++round) {
        pollfd p{readyFd(*window), POLLIN, 0};
        ASSERT_GT(::poll(&p, 1, 30000), 0);
        window->dispatch(record);
    }
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].msg, 0xC123u);
    EXPECT_EQ(received[0].wParam, 42u);
    EXPECT_EQ(received[0].senderPid, os::currentProcessId());
    // The flood's newest connections are still held: nothing got through by timing out.
    EXPECT_EQ(window->pendingConnections(), ws::kMaxPendingPerPeer);
}

// A connection gets a short time for its frame's header and a longer one for the whole frame.
TEST(WindowStation, HeaderAndFrameDeadlinesComeFromTheClock)
{
    test::SandboxMachine machine;
    test::ManualClock clock;
    test::ScopedClock scoped(clock);
    auto window = ws::Endpoint::create("TestClass");
    ASSERT_NE(window, nullptr);
    int delivered = 0;
    const auto count = [&](const ws::Message&) {
        ++delivered;
        return std::int64_t{0};
    };
    // Dispatches until the window has taken `n` connections in (they are accepted in order).
    const auto settle = [&](std::size_t n) {
        for (int i = 0; i < 100 && window->pendingConnections() < n; ++i) {
            pollfd p{readyFd(*window), POLLIN, 0};
            ::poll(&p, 1, 1000);
            window->dispatch(count);
        }
        return window->pendingConnections();
    };

    ws::FrameHeader announced;
    announced.payloadSize = 100;
    RawSender silent(window->handle());
    RawSender headerOnly(window->handle());
    ASSERT_TRUE(silent.connected() && headerOnly.connected());
    headerOnly.send(ws::encodeHeader(announced));
    ASSERT_EQ(settle(2), 2u);
    window->dispatch(count); // the header is read

    clock.advance(ws::kHeaderReadTimeoutMs - 1);
    window->dispatch(count);
    EXPECT_EQ(window->pendingConnections(), 2u);
    clock.advance(1);
    window->dispatch(count);
    EXPECT_EQ(window->pendingConnections(), 1u); // the silent one is gone, the header kept the other

    clock.advance(ws::kFrameReadTimeoutMs - ws::kHeaderReadTimeoutMs - 1);
    window->dispatch(count);
    EXPECT_EQ(window->pendingConnections(), 1u);
    clock.advance(1);
    window->dispatch(count);
    EXPECT_EQ(window->pendingConnections(), 0u);
    EXPECT_EQ(delivered, 0);
}

// One process keeps at most kMaxPendingPerPeer connections pending; its oldest make way.
TEST(WindowStation, OnePeersPendingConnectionsAreBounded)
{
    test::SandboxMachine machine;
    auto window = ws::Endpoint::create("TestClass");
    ASSERT_NE(window, nullptr);
    std::vector<std::unique_ptr<RawSender>> idle;
    for (std::size_t i = 0; i < ws::kMaxPendingPerPeer + 5; ++i) {
        idle.push_back(std::make_unique<RawSender>(window->handle()));
        ASSERT_TRUE(idle.back()->connected());
        pollfd p{readyFd(*window), POLLIN, 0};
        ASSERT_GT(::poll(&p, 1, 5000), 0);
        window->dispatch({});
        EXPECT_EQ(window->pendingConnections(), std::min(i + 1, ws::kMaxPendingPerPeer)) << i;
    }
    // The first ones were pushed out: their connection is closed without an answer.
    char c;
    EXPECT_EQ(::recv(idle.front()->fd(), &c, 1, 0), 0);
    EXPECT_EQ(::recv(idle.back()->fd(), &c, 1, MSG_DONTWAIT), -1); // the newest is still held
}
