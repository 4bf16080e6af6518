// Kivo.exe: the simulated client's main process.
#include "control.h"
#include "roles.h"
#include "util.h"

#include "platform/base/text.h"
#include "platform/machine/machine.h"
#include "platform/os/environment.h"
#include "platform/os/process.h"
#include "platform/os/windowstation.h"

#include <csignal>
#include <cstdlib>
#include <unistd.h>

namespace kivo::sim {

namespace {

// Written only by onTerminate and polled by both run loops; a volatile sig_atomic_t is the type a
// signal handler may store to.
volatile std::sig_atomic_t g_terminate = 0;

void onTerminate(int)
{
    g_terminate = 1;
}

// Accepts only 1 to 9 decimal digits, so stoul never throws and the value stays below 1e9, which
// fits in unsigned. Anything else, such as "", "-5" or "1234567890", yields fallback.
unsigned parseNumber(const std::string& s, unsigned fallback)
{
    if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos)
        return fallback;
    return static_cast<unsigned>(std::stoul(s));
}

// Keeps the trailing slash so that names can be appended directly: "/opt/sim/Kivo.exe" gives
// "/opt/sim/". A path without a slash gives "./".
std::string dirOf(const std::string& path)
{
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

} // namespace

std::string userInfoText(unsigned userId, int pid)
{
    // The reader stops at the record that reaches the end of the text without storing it, so the
    // keys that matter come first and a closing record ends the reply.
    return "KIVOID:" + std::to_string(userId) + "\n" + "NICKNAME:Sim user " + std::to_string(userId) + "\n" +
           "VERSION:" + kClientVersion + "\n" + "PID:" + std::to_string(pid) + "\n" + "END:1\n";
}

// Writes each UTF-16 unit low byte first, two bytes per unit, with no terminator; "A" (0x0041)
// becomes "A\0".
std::string toUtf16Le(const std::string& utf8)
{
    std::string out;
    for (const char16_t unit : text::utf8ToUtf16(utf8)) {
        out.push_back(static_cast<char>(unit & 0xFF));
        out.push_back(static_cast<char>(unit >> 8));
    }
    return out;
}

int runClient(const Args& args)
{
    unsigned userId = parseNumber(os::getEnv("KIVO_SIM_USER_ID"), 0);
    unsigned browsers = 2, externals = 1;
    // Each option takes the next argument as its value, and i + 1 < size keeps a trailing option
    // from reading past the end. A bad value keeps the earlier one; browsers is capped at 8 and
    // externals at 4.
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "--user-id")
            userId = parseNumber(args[i + 1], userId);
        else if (args[i] == "--browsers")
            browsers = std::min(parseNumber(args[i + 1], browsers), 8u);
        else if (args[i] == "--external")
            externals = std::min(parseNumber(args[i + 1], externals), 4u);
    }
    const int pid = os::currentProcessId();
    // When neither the environment nor the arguments give an id, it is derived from the pid and
    // lands in 100000 to 999999; pid 4321 gives 104321.
    if (userId == 0)
        userId = 100000 + static_cast<unsigned>(pid) % 900000;

    std::signal(SIGTERM, onTerminate);
    std::signal(SIGINT, onTerminate);
    // With SIGPIPE ignored, writing to a closed peer returns an error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);

    // "Kivo.lg" is the main log the dump packages take; the per-account log stays beside it.
    SimLog log(std::vector<std::string>{"Kivo.lg", "Kivo_" + std::to_string(userId) + ".lg"});
    SimLog protocol("protocol_" + std::to_string(userId) + ".txt");
    log.line("Kivo.exe started, pid " + std::to_string(pid) + ", user " + std::to_string(userId));

    SimState state;
    ControlServer control(state);
    auto window = ws::Endpoint::create(kMainWindowClass);
    // Exits with 2 before any child is started.
    if (!window) {
        log.line("cannot open the main window");
        return 2;
    }
    const std::uint32_t userInfoMsg = ws::registerWindowMessage(kUserInfoMessage);

    std::vector<proc::ProcessHandle> children;
    const std::string dir = dirOf(os::executablePath());
    // Each child gets this pid after --parent, which runChild uses to tie its life to the client.
    // A child that fails to start is only logged, and the client runs with fewer children.
    auto startChild = [&](const std::string& name) {
        auto h = proc::startProcess(dir + name, {dir + name, "--parent", std::to_string(pid)});
        if (h) {
            log.line("started " + name + " pid " + std::to_string(h->pid()));
            children.push_back(std::move(*h));
        } else {
            log.line("cannot start " + name);
        }
    };
    for (unsigned i = 0; i < browsers; ++i)
        startChild("kivobrowser.exe");
    for (unsigned i = 0; i < externals; ++i)
        startChild("kivoexternal.exe");

    auto handler = [&](const ws::Message& m) -> std::int64_t {
        if (m.msg == ws::WM_NULL)
            return 0;
        // wParam names the requesting window. The user info goes back as UTF-16LE through
        // sendCopyData, which may block this loop for up to 5000 ms.
        if (m.msg == userInfoMsg) {
            const auto target = static_cast<ws::WindowHandle>(m.wParam);
            std::int64_t answer = 0;
            bool sent = ws::sendCopyData(target, window->handle(), 0, toUtf16Le(userInfoText(userId, pid)),
                                         5000, &answer) != 0;
            protocol.line("user info request from window " + std::to_string(target) +
                          (sent ? ": answered" : ": reply not delivered"));
            return 0;
        }
        // Only sets the exit flag; the loop sees it on its next turn and then tears down.
        if (m.msg == kCloseMessage || m.msg == ws::WM_CLOSE) {
            log.line("close request received");
            state.requestExit();
            return 0;
        }
        protocol.line("message " + std::to_string(m.msg) + " ignored");
        return 0;
    };

    // Each wait lasts at most 50 ms, so a signal, exit or hang request is noticed even when no
    // message arrives.
    while (!state.exitRequested() && !g_terminate) {
        if (state.hangRequested()) {
            log.line("main loop hangs");
            // Blocks until a resume or exit command arrives; the control thread keeps serving
            // commands meanwhile.
            state.hangHere();
            log.line("main loop resumes");
            continue;
        }
        if (os::waitForReady({window->readyHandle()}, 50) >= 0)
            window->dispatch(handler);
    }
    log.line("Kivo.exe exits");
    // The window is closed first so no further messages are taken. All children are terminated
    // before any is waited on, so their exits overlap, and each wait is bounded at 2000 ms.
    window.reset();
    state.stopBurn();
    for (auto& c : children)
        c.terminate(0);
    for (auto& c : children)
        c.wait(2000);
    return 0;
}

int runChild(const std::string& role, const Args& args)
{
    // Stays 0 when --parent is absent or malformed; then no parent death signal is set.
    int parent = 0;
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "--parent")
            parent = static_cast<int>(parseNumber(args[i + 1], 0));
    }
    // A child goes when its client goes, also when the client is killed.
    if (parent > 0 && !setParentDeathSignal(parent))
        return 0;
    std::signal(SIGTERM, onTerminate);
    std::signal(SIGPIPE, SIG_IGN);
    // Every browser also writes the shared "kivobrowser.lg" that goes with a hung client's dumps.
    SimLog log(
        role == "kivoexternal.exe"
            ? std::vector<std::string>{"kivoexternal.Log"}
            : std::vector<std::string>{"kivobrowser.lg", "kivobrowser_" + std::to_string(parent) + ".lg"});
    log.line(role + " started, pid " + std::to_string(os::currentProcessId()));
    SimState state;
    ControlServer control(state);
    // With no window, only control commands and SIGTERM end this loop; each turn sleeps 100 ms.
    while (!state.exitRequested() && !g_terminate) {
        if (state.hangRequested()) {
            state.hangHere();
            continue;
        }
        ::usleep(100000);
    }
    // Joins any burner threads before the process returns.
    state.stopBurn();
    return 0;
}

} // namespace kivo::sim
