/*
 * Implements the per-process control channel. ControlServer binds an abstract Unix socket named
 * after its own pid and serves one command line per connection on its own thread, passing each
 * command to SimState; sendControl is the client side and reaches a process by its pid. SimState
 * couples that control thread with the process's loop through one mutex and condition variable:
 * requestHang and requestResume set m_wantHang, then wait up to 3 s for hangHere to report
 * m_isHung. Burner threads spin until stopBurn clears m_burning and joins them.
 */
#include "control.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace kivo::sim {

namespace {

// The returned length covers only the leading zero and the name, not the whole sun_path, and
// abstract addresses are matched by that length, so server and client must compute it identically.
// For pid 12 the name "kivo-sim-ctl-12" is 15 bytes, giving offsetof plus 16.
socklen_t controlAddress(int pid, sockaddr_un& addr)
{
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    const std::string name = "kivo-sim-ctl-" + std::to_string(pid);
    // Abstract namespace: sun_path[0] stays 0, the name follows; nothing is left behind on exit.
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

// Restarts poll after a signal interruption, with the full timeout again. Returns true only when
// an event is ready; a timeout or an error gives false.
bool waitFd(int fd, short events, int timeoutMs)
{
    struct pollfd p
    {
        fd, events, 0
    };
    int r;
    do {
        r = ::poll(&p, 1, timeoutMs);
    } while (r < 0 && errno == EINTR);
    return r > 0;
}

// Reads one line of at most 64 bytes within the time-out.
std::string readLine(int fd, int timeoutMs)
{
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Reads one byte at a time so nothing past the newline is consumed. It stops at a newline, a
    // peer close, an error, 64 bytes or the deadline, and returns whatever was read, possibly
    // partial.
    while (line.size() < 64) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0 || !waitFd(fd, POLLIN, static_cast<int>(left.count())))
            break;
        char c;
        ssize_t n = ::recv(fd, &c, 1, 0);
        if (n <= 0 || c == '\n')
            break;
        line.push_back(c);
    }
    return line;
}

} // namespace

SimState::~SimState()
{
    stopBurn();
}

bool SimState::requestHang()
{
    std::unique_lock lock(m_mutex);
    m_wantHang = true;
    // False if the loop did not enter hangHere within 3 s; m_wantHang stays set, so the loop may
    // still hang later.
    return m_cv.wait_for(lock, std::chrono::seconds(3), [this] { return m_isHung; });
}

bool SimState::requestResume()
{
    std::unique_lock lock(m_mutex);
    m_wantHang = false;
    m_cv.notify_all();
    // The notify wakes hangHere's wait; this call then waits for it to clear m_isHung.
    return m_cv.wait_for(lock, std::chrono::seconds(3), [this] { return !m_isHung; });
}

void SimState::requestExit()
{
    std::lock_guard lock(m_mutex);
    m_exit = true;
    m_cv.notify_all();
}

void SimState::hangHere()
{
    std::unique_lock lock(m_mutex);
    m_isHung = true;
    m_cv.notify_all();
    // Wakes on resume or exit, then clears m_isHung and notifies so that a waiting requestResume
    // returns.
    m_cv.wait(lock, [this] { return !m_wantHang || m_exit; });
    m_isHung = false;
    m_cv.notify_all();
}

void SimState::startBurn(int threads)
{
    std::lock_guard lock(m_mutex);
    // A burn while already burning is ignored, even with a different thread count.
    if (m_burning)
        return;
    m_burning = true;
    // The command is answered only once every burner runs its loop, so whoever asked sees the
    // threads busy in their own code (a dump or a CPU reading taken next finds them there).
    std::atomic<int> started{0};
    for (int i = 0; i < threads; ++i) {
        m_burners.emplace_back([this, &started] {
            started.fetch_add(1);
            volatile unsigned long x = 0;
            // Relaxed order suffices because only the flag's value matters, and volatile keeps the
            // loop from being optimised away.
            while (m_burning.load(std::memory_order_relaxed))
                x = x + 1;
        });
    }
    while (started.load() < threads)
        std::this_thread::yield();
}

void SimState::stopBurn()
{
    // Threads are swapped out under the lock but joined outside it, so joining never holds the
    // mutex.
    std::vector<std::thread> burners;
    {
        std::lock_guard lock(m_mutex);
        m_burning = false;
        burners.swap(m_burners);
    }
    for (auto& t : burners)
        t.join();
}

ControlServer::ControlServer(SimState& state) : m_state(state)
{
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // On failure m_fd stays -1, no thread starts, and isListening reports false.
    if (m_fd < 0)
        return;
    sockaddr_un addr;
    socklen_t len = controlAddress(::getpid(), addr);
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(m_fd, 8) != 0) {
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    m_thread = std::thread([this] { run(); });
}

ControlServer::~ControlServer()
{
    // run polls with a 100 ms timeout, so it notices the stop within that time plus any command in
    // progress; hang or resume can take 3 s.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_fd >= 0)
        ::close(m_fd);
}

void ControlServer::run()
{
    while (!m_stop) {
        if (!waitFd(m_fd, POLLIN, 100))
            continue;
        int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            continue;
        // Serves one command per connection, reading for up to 1 s. MSG_NOSIGNAL keeps a vanished
        // caller from raising SIGPIPE.
        std::string answer = handle(readLine(c, 1000)) + "\n";
        ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
        ::close(c);
    }
}

std::string ControlServer::handle(const std::string& command)
{
    if (command == "hang")
        return m_state.requestHang() ? "ok" : "error: the loop did not stop";
    if (command == "resume")
        return m_state.requestResume() ? "ok" : "error: the loop did not resume";
    // "burn" and "burn " both mean 1 thread, since the count is read only past the 5-character
    // prefix. "burn 4" gives 4; more than two digits, or a value outside 1 to 16, is refused.
    if (command == "burn" || command.rfind("burn ", 0) == 0) {
        int threads = 1;
        if (command.size() > 5) {
            std::string n = command.substr(5);
            if (n.empty() || n.size() > 2 || n.find_first_not_of("0123456789") != std::string::npos)
                return "error: burn takes a thread count of 1 to 16";
            threads = std::stoi(n);
            if (threads < 1 || threads > 16)
                return "error: burn takes a thread count of 1 to 16";
        }
        m_state.startBurn(threads);
        return "ok";
    }
    if (command == "idle") {
        m_state.stopBurn();
        return "ok";
    }
    if (command == "exit") {
        m_state.requestExit();
        return "ok";
    }
    if (command == "ping")
        return "ok";
    return "error: unknown command";
}

// Returns "" for a non-positive pid, a socket or connect failure, a short send, or no reply within
// timeoutMs.
std::string sendControl(int pid, const std::string& command, int timeoutMs)
{
    if (pid <= 0)
        return {};
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return {};
    sockaddr_un addr;
    socklen_t len = controlAddress(pid, addr);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0) {
        std::string line = command + "\n";
        if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size()))
            answer = readLine(fd, timeoutMs);
    }
    ::close(fd);
    return answer;
}

} // namespace kivo::sim
