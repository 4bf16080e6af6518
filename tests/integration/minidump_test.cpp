// Minidumps of running simulated clients: the file's streams, lldb reading threads and backtraces
// from it, the failures and their file rule, and the target running on as before.
#include "support/simclient.h"

#include "platform/os/minidump.h"
#include "platform/os/windowstation.h"

#include <QProcess>
#include <QStandardPaths>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>

using namespace kivo;
using kivo::test::SimClient;
using kivo::test::SimMachine;
using kivo::test::waitFor;

namespace {

// Stream type numbers as they appear in a dump's directory; the names say which stream each one
// identifies.
constexpr std::uint32_t kThreadList = 3, kModuleList = 4, kMemoryList = 5, kSystemInfo = 7, kMemory64List = 9;
constexpr std::uint32_t kLinuxProcStatus = 0x47670004, kLinuxCmdLine = 0x47670006, kLinuxEnviron = 0x47670007,
                        kLinuxAuxv = 0x47670008, kLinuxMaps = 0x47670009;

// Returns the whole file as bytes. A missing or unreadable file gives an empty string, which parse
// rejects and statusField treats as having no field.
std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Copies a T from byte offset off with memcpy, so alignment does not matter. An offset that runs
// past the end yields a zero T, so a truncated dump parses to zero counts instead of reading out
// of bounds.
template <typename T> T at(const std::string& d, std::size_t off)
{
    T v{};
    if (off + sizeof(T) <= d.size())
        std::memcpy(&v, d.data() + off, sizeof(T));
    return v;
}

// The parts of a dump the tests look at.
struct Dump
{
    bool valid = false;
    std::uint64_t flags = 0;
    // Keyed by stream type; if a type appears twice in the directory, the later entry overwrites
    // the earlier.
    std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> streams; // type -> size, rva
    std::vector<std::uint32_t> threadIds;
    // Sum of the region sizes from whichever memory list the dump carries.
    std::uint64_t memoryBytes = 0;
    // Returns the raw bytes of one stream found by its type, or an empty string when the dump
    // lacks it.
    std::string text(const std::string& d, std::uint32_t type) const
    {
        auto it = streams.find(type);
        return it == streams.end() ? std::string() : d.substr(it->second.second, it->second.first);
    }
};

// Reads the stream count at byte 8 and the directory offset at byte 12. The directory holds count
// entries of 12 bytes: type, size and offset. Input shorter than 32 bytes, or with a wrong first
// 32-bit word, leaves valid false.
Dump parse(const std::string& d)
{
    Dump dump;
    if (d.size() < 32 || at<std::uint32_t>(d, 0) != 0x504D444D)
        return dump;
    // The 64-bit field at byte 24, which the tests compare with miniDumpTypeFlags.
    dump.flags = at<std::uint64_t>(d, 24);
    const auto count = at<std::uint32_t>(d, 8), dir = at<std::uint32_t>(d, 12);
    for (std::uint32_t i = 0; i < count; ++i)
        dump.streams[at<std::uint32_t>(d, dir + 12 * i)] = {at<std::uint32_t>(d, dir + 12 * i + 4),
                                                            at<std::uint32_t>(d, dir + 12 * i + 8)};
    if (auto it = dump.streams.find(kThreadList); it != dump.streams.end()) {
        // Thread list: a 32-bit count, then 48-byte entries whose first field is the thread id;
        // the second id, for example, sits at offset + 4 + 48.
        const auto n = at<std::uint32_t>(d, it->second.second);
        for (std::uint32_t i = 0; i < n; ++i)
            dump.threadIds.push_back(at<std::uint32_t>(d, it->second.second + 4 + 48 * i));
    }
    if (auto it = dump.streams.find(kMemoryList); it != dump.streams.end()) {
        // Memory list: a 32-bit count, then 16-byte descriptors whose 32-bit data size sits at
        // offset 8.
        const auto n = at<std::uint32_t>(d, it->second.second);
        for (std::uint32_t i = 0; i < n; ++i)
            dump.memoryBytes += at<std::uint32_t>(d, it->second.second + 4 + 16 * i + 8);
    }
    if (auto it = dump.streams.find(kMemory64List); it != dump.streams.end()) {
        // Memory64 list: a 64-bit count and a 64-bit base offset, so descriptors start at 16; each
        // is 16 bytes with its 64-bit size at offset 8.
        const auto n = at<std::uint64_t>(d, it->second.second);
        for (std::uint64_t i = 0; i < n; ++i)
            dump.memoryBytes += at<std::uint64_t>(d, it->second.second + 16 + 16 * i + 8);
    }
    dump.valid = true;
    return dump;
}

// What lldb prints for the dump's threads and every thread's backtrace.
std::string lldbThreadsAndBacktraces(const std::string& file)
{
    // lldb loads the dump as a core file in batch mode and runs both commands, so the output holds
    // the thread list followed by every backtrace.
    QProcess lldb;
    lldb.start("lldb", {"--batch", "-c", QString::fromStdString(file), "-o", "thread list", "-o", "bt all"});
    // Waits up to two minutes. On timeout the process is killed and waited for, and the returned
    // text contains none of the strings the tests search for, so their checks fail and print it.
    if (!lldb.waitForFinished(120000)) {
        lldb.kill();
        lldb.waitForFinished();
        return "lldb did not finish";
    }
    return lldb.readAllStandardOutput().toStdString();
}

// Thread ids from the process's task folder, sorted so they compare directly with the sorted ids
// taken from a dump.
std::vector<int> threadsOf(int pid)
{
    std::vector<int> tids;
    for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task"))
        tids.push_back(std::stoi(e.path().filename().string()));
    std::sort(tids.begin(), tids.end());
    return tids;
}

// "State" and "TracerPid" of one thread, as the kernel shows them.
std::string statusField(int pid, int tid, const std::string& field)
{
    const std::string status =
        readAll("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/status");
    // Returns only the first character after the tab: the state letter, or for TracerPid a 0
    // exactly when nothing traces the thread, since a tracer's pid never begins with 0. A missing
    // field gives an empty string.
    const std::size_t at = status.find(field + ":\t");
    return at == std::string::npos ? std::string() : status.substr(at + field.size() + 2, 1);
}

// The client runs on as before: no thread traced or stopped, its window answers WM_NULL and its
// control thread answers a ping.
void expectRunningUntraced(const SimClient& client, ws::WindowHandle window)
{
    // State t is a tracing stop and T a signal stop; either would mean the dump left the thread
    // halted.
    for (int tid : threadsOf(client.pid())) {
        EXPECT_EQ(statusField(client.pid(), tid, "TracerPid"), "0") << tid;
        EXPECT_NE(statusField(client.pid(), tid, "State"), "t") << tid;
        EXPECT_NE(statusField(client.pid(), tid, "State"), "T") << tid;
    }
    // A nonzero result within five seconds shows the window's thread is dispatching messages.
    EXPECT_NE(ws::sendMessageTimeout(window, ws::WM_NULL, 0, 0, 5000), 0u);
    EXPECT_TRUE(client.control("ping"));
}

class MiniDumpTest : public ::testing::Test
{
protected:
    SimMachine machine;
    // Initialised after machine because members are built in declaration order, and this one reads
    // the machine's sandbox.
    std::string dir = machine.sandbox.temp();
};

} // namespace

TEST(MiniDumpTypes, TableOfFlags)
{
    // Expected flags for type indexes 0 to 7. -1 and 8 lie on either side of the eight listed
    // entries and must give 0.
    const unsigned expected[] = {0x1F67, 0x1BFF, 0x1044, 0x1145, 0x1907, 0x1826, 0xFFFF, 0};
    for (int i = 0; i < kMiniDumpTypeCount; ++i)
        EXPECT_EQ(miniDumpTypeFlags(i), expected[i]) << i;
    EXPECT_EQ(miniDumpTypeFlags(-1), 0u);
    EXPECT_EQ(miniDumpTypeFlags(8), 0u);
}

TEST_F(MiniDumpTest, MiniAndFullDumpsOpenInLldbWithThreadsAndTheClientsFunctions)
{
    // The test fails here with a hint when lldb is not on the path, rather than later with an
    // empty backtrace.
    ASSERT_FALSE(QStandardPaths::findExecutable("lldb").isEmpty())
        << "lldb is missing (scripts/install-deps)";
    SimClient client(machine, 4242, 1, 0);
    const ws::WindowHandle window = client.waitForWindow();
    ASSERT_NE(window, 0u);

    struct Case
    {
        int type;
        std::uint32_t memoryStream;
        bool burning; // threads running in user code while the dump is taken
    };
    // Type 3 must produce the 32-bit memory list and type 4 the 64-bit one; the third row repeats
    // type 3 while threads burn CPU.
    const Case cases[] = {{3, kMemoryList, false}, {4, kMemory64List, false}, {3, kMemoryList, true}};
    std::uint64_t miniBytes = 0, fullBytes = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + (c.burning ? " burning" : ""));
        if (c.burning) {
            ASSERT_TRUE(client.control("burn", "2"));
        }
        // Thread ids are taken just before the dump so they can be compared with the dumped set
        // when no burner threads come and go.
        const std::vector<int> tids = threadsOf(client.pid());
        const std::string file = dir + "Kivo_" + std::to_string(c.type) + (c.burning ? "_burn" : "") + ".dmp";
        std::string error;
        ASSERT_TRUE(writeMiniDump(file, client.pid(), c.type, &error)) << error;

        const std::string bytes = readAll(file);
        const Dump dump = parse(bytes);
        ASSERT_TRUE(dump.valid);
        EXPECT_EQ(dump.flags, miniDumpTypeFlags(c.type));
        for (std::uint32_t type : {kThreadList, kModuleList, kSystemInfo, c.memoryStream, kLinuxProcStatus,
                                   kLinuxCmdLine, kLinuxEnviron, kLinuxAuxv, kLinuxMaps}) {
            EXPECT_TRUE(dump.streams.count(type)) << std::hex << type;
        }
        // A dump carries exactly one of the two memory list kinds.
        EXPECT_EQ(dump.streams.count(c.memoryStream == kMemoryList ? kMemory64List : kMemoryList), 0u);
        std::vector<int> dumped(dump.threadIds.begin(), dump.threadIds.end());
        std::sort(dumped.begin(), dumped.end());
        if (!c.burning) { // burners come and go; the others are fixed
            EXPECT_EQ(dumped, tids);
        }
        // The main thread's id equals the pid, so the dumped ids must include it.
        EXPECT_NE(std::find(dumped.begin(), dumped.end(), client.pid()), dumped.end());
        EXPECT_NE(dump.text(bytes, kLinuxCmdLine).find("--user-id"), std::string::npos);
        EXPECT_NE(dump.text(bytes, kLinuxMaps).find("Kivo.exe"), std::string::npos);
        (c.type == 4 ? fullBytes : miniBytes) = dump.memoryBytes;

        const std::string out = lldbThreadsAndBacktraces(file);
        // lldb names the main thread by its tid and numbers threads from 1, so the highest thread
        // number equals the dumped count.
        EXPECT_NE(out.find("tid = " + std::to_string(client.pid())), std::string::npos) << out;
        EXPECT_NE(out.find("thread #" + std::to_string(dumped.size())), std::string::npos) << out;
        EXPECT_NE(out.find("Kivo.exe`main"), std::string::npos) << out;
        EXPECT_NE(out.find("Kivo.exe`kivo::sim::runClient"), std::string::npos) << out;
        if (c.burning) {
            // With burners running, the dump may hold more threads than were listed just before
            // it.
            EXPECT_GE(dumped.size(), tids.size());
            EXPECT_NE(out.find("kivo::sim::SimState::startBurn(int)::<lambda()>"), std::string::npos) << out;
            // Stops the burners so the running checks see an idle client.
            ASSERT_TRUE(client.control("idle"));
        }
        expectRunningUntraced(client, window);
    }
    EXPECT_GT(miniBytes, 0u);
    // The burning row, also type 3, overwrites miniBytes, so the full dump is compared with that
    // burning mini dump.
    EXPECT_GT(fullBytes, miniBytes);
}

TEST_F(MiniDumpTest, HungClientsDumpShowsWhereItHangs)
{
    SimClient client(machine, 7, 0, 0);
    const ws::WindowHandle window = client.waitForWindow();
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(client.control("hang"));
    // No reply within 200 ms confirms the window's thread is hung before the dump is taken.
    ASSERT_EQ(ws::sendMessageTimeout(window, ws::WM_NULL, 0, 0, 200), 0u);

    const std::string file = dir + "hung.dmp";
    std::string error;
    ASSERT_TRUE(writeMiniDump(file, client.pid(), 3, &error)) << error;
    const std::string out = lldbThreadsAndBacktraces(file);
    // The hung thread's backtrace must show the function it is stuck in.
    EXPECT_NE(out.find("Kivo.exe`kivo::sim::SimState::hangHere"), std::string::npos) << out;

    // Releases the hang so the client can then be checked as running and untraced.
    ASSERT_TRUE(client.control("resume"));
    expectRunningUntraced(client, window);
}

TEST_F(MiniDumpTest, AStoppedProcessStaysStopped)
{
    SimClient client(machine, 8, 0, 0);
    const ws::WindowHandle window = client.waitForWindow();
    ASSERT_NE(window, 0u);
    // SIGSTOP puts the whole thread group into a stop; the dump starts only once every thread
    // shows T.
    ASSERT_EQ(::kill(client.pid(), SIGSTOP), 0);
    const auto allStopped = [&] {
        for (int tid : threadsOf(client.pid()))
            if (statusField(client.pid(), tid, "State") != "T")
                return false;
        return true;
    };
    ASSERT_TRUE(waitFor(allStopped));

    std::string error;
    // The writer must succeed on a stopped process just as on a running one.
    EXPECT_TRUE(writeMiniDump(dir + "stopped.dmp", client.pid(), 3, &error)) << error;
    // Let go, each thread goes back into the group stop (it passes through running on its way).
    EXPECT_TRUE(waitFor(allStopped, 5000));
    // No thread may keep the writer as its tracer after the dump.
    for (int tid : threadsOf(client.pid()))
        EXPECT_EQ(statusField(client.pid(), tid, "TracerPid"), "0") << tid;
    // Resumes the group so the final check can expect it running.
    ASSERT_EQ(::kill(client.pid(), SIGCONT), 0);
    expectRunningUntraced(client, window);
}

TEST_F(MiniDumpTest, InvalidArgumentsLeaveNoFile)
{
    SimClient client(machine, 9, 0, 0);
    ASSERT_NE(client.waitForWindow(), 0u);
    // Three types outside the table and one negative pid; each must be rejected with an error
    // message and no file.
    const std::pair<int, int> cases[] = {{-1, client.pid()}, {8, client.pid()}, {100, client.pid()}, {3, -1}};
    for (const auto& [type, pid] : cases) {
        const std::string file = dir + "invalid.dmp";
        std::string error;
        EXPECT_FALSE(writeMiniDump(file, pid, type, &error)) << type << " " << pid;
        EXPECT_FALSE(error.empty());
        EXPECT_FALSE(std::filesystem::exists(file)) << type << " " << pid;
    }
    // An empty file name also fails; here the error string is left out.
    EXPECT_FALSE(writeMiniDump("", client.pid(), 3));
}

TEST_F(MiniDumpTest, AProcessThatDoesNotExistFailsAndLeavesAnEmptyFile)
{
    // A pid above the kernel's limit never exists; an existing file is replaced by the empty one.
    const int pidMax = std::stoi(readAll("/proc/sys/kernel/pid_max"));
    const std::string file = dir + "gone.dmp";
    // A file with content is placed first, so an empty file afterwards shows it was truncated and
    // not just left alone.
    std::ofstream(file) << "an older dump";
    std::string error;
    EXPECT_FALSE(writeMiniDump(file, pidMax + 1, 3, &error));
    EXPECT_FALSE(error.empty());
    ASSERT_TRUE(std::filesystem::exists(file));
    // The test requires an empty file here, whereas invalid arguments must leave no file at all.
    EXPECT_EQ(std::filesystem::file_size(file), 0u);
}

TEST_F(MiniDumpTest, AProcessWeMayNotTraceFailsAndRunsOnUntouched)
{
    // Another tracer holds one of the client's threads (as a debugger would): the writer stops the
    // first threads, meets EPERM half-way, and must let the stopped ones go again.
    SimClient client(machine, 10, 0, 0);
    const ws::WindowHandle window = client.waitForWindow();
    ASSERT_NE(window, 0u);
    std::vector<int> tids = threadsOf(client.pid());
    ASSERT_GE(tids.size(), 2u);
    // Taken from at least two threads, so the writer still has other threads besides the held one.
    const int held = *std::max_element(tids.begin(), tids.end());

    // seized reports whether the seize worked. done keeps the tracer thread alive, and with it the
    // seize, until the checks are over.
    std::promise<bool> seized;
    std::promise<void> done;
    std::thread tracer([&] {
        // A tracer thread's tracees are let go when it ends.
        seized.set_value(::ptrace(PTRACE_SEIZE, held, nullptr, nullptr) == 0);
        done.get_future().wait();
    });
    ASSERT_TRUE(seized.get_future().get());

    const std::string file = dir + "denied.dmp";
    std::string error;
    EXPECT_FALSE(writeMiniDump(file, client.pid(), 4, &error));
    // The error text must carry the message for EPERM.
    EXPECT_NE(error.find("not permitted"), std::string::npos) << error;
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(std::filesystem::file_size(file), 0u);
    for (int tid : tids) {
        // The held thread still names the test's tracer, so only the others are checked for
        // TracerPid 0. A seize does not stop the thread, so no thread, the held one included, may
        // be in a tracing stop.
        if (tid != held) {
            EXPECT_EQ(statusField(client.pid(), tid, "TracerPid"), "0") << tid;
        }
        EXPECT_NE(statusField(client.pid(), tid, "State"), "t") << tid;
    }
    EXPECT_NE(ws::sendMessageTimeout(window, ws::WM_NULL, 0, 0, 5000), 0u);

    // Ending the tracer thread releases the held thread, after which every thread must be
    // untraced.
    done.set_value();
    tracer.join();
    expectRunningUntraced(client, window);
}

TEST_F(MiniDumpTest, TwoThreadsDumpingOneClientAtOnceBothSucceed)
{
    // The hung watch and the CPU watch may dump the same client in the same moment.
    SimClient client(machine, 11, 0, 0);
    const ws::WindowHandle window = client.waitForWindow();
    ASSERT_NE(window, 0u);
    std::string errorA, errorB;
    // Both writers start at once on separate threads, one full and one mini, each with its own
    // output file and error string.
    auto a = std::async(std::launch::async,
                        [&] { return writeMiniDump(dir + "a.dmp", client.pid(), 4, &errorA); });
    auto b = std::async(std::launch::async,
                        [&] { return writeMiniDump(dir + "b.dmp", client.pid(), 3, &errorB); });
    EXPECT_TRUE(a.get()) << errorA;
    EXPECT_TRUE(b.get()) << errorB;
    EXPECT_TRUE(parse(readAll(dir + "a.dmp")).valid);
    EXPECT_TRUE(parse(readAll(dir + "b.dmp")).valid);
    expectRunningUntraced(client, window);
}

TEST(MiniDumpExit, AProcessKilledDuringTheDumpFailsCleanly)
{
    // A child holding 512 MiB of touched memory, so that its full dump takes a while; it is killed
    // as soon as the writer has stopped it. Host mode: the child carries no machine of its own.
    constexpr std::size_t kBytes = 512u << 20;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The forked child never returns to the test code: it fills its memory and waits in pause
    // until killed. If malloc fails, it pauses with nothing resident and the RSS wait below times
    // out.
    if (child == 0) {
        char* memory = static_cast<char*>(::malloc(kBytes));
        for (std::size_t i = 0; memory && i < kBytes; i += 4096)
            memory[i] = static_cast<char>(i >> 12);
        for (;;)
            ::pause();
    }
    // Kills and reaps the child on every way out of the test, failed ASSERTs included, so no child
    // is left behind.
    struct KillOnExit
    {
        pid_t pid;
        ~KillOnExit()
        {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } guard{child};
    // VmRSS in KiB from the child's status, or 0 while the line is absent; std::stoul skips the
    // spaces before the number.
    const auto rssKiB = [&] {
        const std::string status = readAll("/proc/" + std::to_string(child) + "/status");
        const std::size_t at = status.find("VmRSS:");
        return at == std::string::npos ? 0ul : std::stoul(status.substr(at + 6));
    };
    // Waits up to 30 s until the resident size reaches 524288 KiB, that is, all 512 MiB touched.
    ASSERT_TRUE(waitFor([&] { return rssKiB() >= (kBytes >> 10); }, 30000));

    const std::string file = test::makeScratchDir("minidump") + "killed.dmp";
    std::string error;
    // Full dump (type 4) in the background, so the test can kill the child while the writer holds
    // it.
    auto dump = std::async(std::launch::async, [&] { return writeMiniDump(file, child, 4, &error); });
    // State t means the writer has the child in a tracing stop; the kill comes only after that.
    ASSERT_TRUE(waitFor([&] { return statusField(child, child, "State") == "t"; }, 10000));
    ASSERT_EQ(::kill(child, SIGKILL), 0);

    // The writer must notice the end within a minute and not hang.
    ASSERT_EQ(dump.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_FALSE(dump.get());
    EXPECT_NE(error.find("ended"), std::string::npos) << error;
    // If the child has already been collected, its status file is gone and statusField returns an
    // empty string, which also satisfies the last check.
    EXPECT_EQ(std::filesystem::file_size(file), 0u);
    // The child ended; whoever collects it (the writer or the guard), it does not stay stopped.
    EXPECT_NE(statusField(child, child, "State"), "t");
}
