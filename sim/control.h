#pragma once
// The simulator's control channel: an abstract Unix socket per process ("kivo-sim-ctl-<pid>"), so
// tests and the demo can tell a running simulated process to hang, resume, burn CPU, idle or exit,
// also while its message loop is blocked.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kivo::sim {

// What a simulated process does; shared by its message loop, its control thread and its burner.
class SimState
{
public:
    ~SimState();

    // Control side: each waits (bounded) until the loop has taken the change, so a caller that got
    // "ok" can rely on it.
    bool requestHang();
    bool requestResume();
    void requestExit();
    // Keeps `threads` threads busy (one processor each).
    void startBurn(int threads = 1);
    void stopBurn();

    // Loop side.
    bool exitRequested() const { return m_exit.load(); }
    bool hangRequested() const { return m_wantHang.load(); }
    // Blocks like a hung GUI thread until resumed or told to exit.
    void hangHere();

private:
    std::atomic<bool> m_exit{false};
    std::atomic<bool> m_wantHang{false};
    std::atomic<bool> m_burning{false};
    bool m_isHung = false;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::thread> m_burners;
};

// Serves control commands on a thread until stopped (destruction).
class ControlServer
{
public:
    explicit ControlServer(SimState& state);
    ~ControlServer();
    bool isListening() const { return m_fd >= 0; }

private:
    void run();
    std::string handle(const std::string& command);
    SimState& m_state;
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Sends one command to process pid; returns its answer ("ok", "error ...") or "" on failure.
std::string sendControl(int pid, const std::string& command, int timeoutMs = 5000);

} // namespace kivo::sim
