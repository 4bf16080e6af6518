#pragma once
// Simulated clients for integration tests: a sandbox machine with the client installed, and clients
// that are killed when the test ends, also when it fails.
#include "platform/os/environment.h"
#include "platform/os/process.h"
#include "platform/os/windowstation.h"
#include "support/sandbox.h"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace kivo::test {

inline const std::string kSimBinary = std::string(KIVO_BINARY_DIR) + "/sim/kivo_sim";
inline const char* const kClientClass = "VELMOR SPEAK MAIN FRAME | 4D1BB563-E5FC-4771-AD17-6442A4147044";

// Polls cond every 20 ms until it holds or timeoutMs passes; the result says which.
inline bool waitFor(const std::function<bool()>& cond, int timeoutMs = 10000)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

inline int runSim(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{kSimBinary};
    argv.insert(argv.end(), args.begin(), args.end());
    auto h = proc::startProcess(kSimBinary, argv);
    if (!h || h->wait(30000) != proc::WaitResult::Exited)
        return -1;
    return h->exitCode();
}

// A sandbox machine with the simulated client installed. On destruction every process of the
// machine is killed (children the clients started included).
class SimMachine
{
public:
    SimMachine()
    {
        EXPECT_EQ(runSim({"install-client", sandbox.root()}), 0);
        installDir = sandbox.root() + "Program Files/Kivo/2.3.1.4567/";
    }
    ~SimMachine()
    {
        for (int round = 0; round < 3; ++round) {
            auto snapshot = proc::processSnapshot();
            if (!snapshot || snapshot->empty())
                break;
            for (const auto& p : *snapshot) {
                if (p.pid == os::currentProcessId())
                    continue;
                if (auto h = proc::ProcessHandle::open(p.pid)) {
                    h->terminate(0);
                    h->wait(2000);
                }
            }
        }
    }
    SandboxMachine sandbox;
    std::string installDir;
};

// One Kivo.exe; killed on destruction.
class SimClient
{
public:
    SimClient(const SimMachine& machine, unsigned userId, unsigned browsers = 2, unsigned externals = 1)
        : SimClient(machine.installDir + "Kivo.exe", userId, browsers, externals)
    {
    }
    // A client started from an installation laid out otherwise (the demo machine's).
    SimClient(const std::string& exe, unsigned userId, unsigned browsers = 2, unsigned externals = 1)
    {
        auto h = proc::startProcess(exe, {exe, "--user-id", std::to_string(userId), "--browsers",
                                          std::to_string(browsers), "--external", std::to_string(externals)});
        if (h)
            m_handle = std::move(*h);
    }
    ~SimClient()
    {
        if (m_handle.isValid()) {
            m_handle.terminate(0);
            m_handle.wait(5000);
        }
    }
    int pid() const { return m_handle.pid(); }
    proc::ProcessHandle& handle() { return m_handle; }
    // The client's main window, once it is open (0 after timeoutMs).
    ws::WindowHandle waitForWindow(int timeoutMs = 10000) const
    {
        ws::WindowHandle w = 0;
        waitFor([&] { return (w = proc::findProcessWindow(pid(), kClientClass)) != 0; }, timeoutMs);
        return w;
    }
    bool control(const std::string& command, const std::string& argument = std::string()) const
    {
        std::vector<std::string> args{"ctl", std::to_string(pid()), command};
        if (!argument.empty())
            args.push_back(argument);
        return runSim(args) == 0;
    }

private:
    proc::ProcessHandle m_handle;
};

} // namespace kivo::test
