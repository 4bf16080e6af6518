// The installers the repairs download: Internet Explorer's (on XP its Chinese setup wizard, a window
// with the controls the automation drives) and the Flash player's.
#include "roles.h"
#include "util.h"

#include "platform/os/environment.h"
#include "platform/os/process.h"
#include "platform/os/windowstation.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

namespace kivo::sim {

namespace {

constexpr std::uint32_t kSetCheck = 0x00F1; // BM_SETCHECK
constexpr std::uint32_t kCommand = 0x0111;  // WM_COMMAND
constexpr int kLifetimeMs = 120000;         // a wizard nobody drives ends by itself

int stayMs()
{
    const std::string env = os::getEnv("KIVO_SIM_LAUNCHER_MS");
    if (!env.empty() && env.size() < 7 && env.find_first_not_of("0123456789") == std::string::npos)
        return std::min(std::stoi(env), 60000);
    return 3000;
}

// The XP setup wizard. Page 0 shows the "install updates" box (2056) and Next (2027); Next leads to
// the licence page with "I agree" (2017); that leads to the installation page with the "restart"
// box (2008) and Next (2027); Next there finishes setup and shows the finishing text (2029). The
// wizard ends on WM_QUIT. KIVO_SIM_WIZARD=hidden: setup runs without ever showing its window.
int runWizard(const std::string& title)
{
    SimLog log("ie_setup.log");
    log.line("setup started: " + title);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLifetimeMs);
    if (os::getEnv("KIVO_SIM_WIZARD") == "hidden") {
        log.line("window hidden");
        std::this_thread::sleep_until(deadline);
        return 1;
    }
    auto top = ws::Endpoint::create("#32770", ws::WindowAttributes{title});
    if (!top)
        return 1;
    std::map<int, std::unique_ptr<ws::Endpoint>> controls;
    for (int id : {2056, 2027, 2017, 2008, 2029}) {
        const bool visible = id == 2056 || id == 2027;
        controls[id] = ws::Endpoint::create("Button", ws::WindowAttributes{"", top->handle(), id, visible});
        if (!controls[id])
            return 1;
    }
    int page = 0;
    bool quit = false;
    const auto show = [&](std::initializer_list<int> ids) {
        for (auto& [id, c] : controls)
            c->setVisible(std::find(ids.begin(), ids.end(), id) != ids.end());
    };
    const auto controlHandler = [&](int id) {
        return [&, id](const ws::Message& m) -> std::int64_t {
            if (m.msg == kSetCheck)
                log.line("control " + std::to_string(id) + " set to " + std::to_string(m.wParam));
            return 0;
        };
    };
    const auto topHandler = [&](const ws::Message& m) -> std::int64_t {
        if (m.msg == ws::WM_QUIT) {
            log.line("quit");
            quit = true;
        } else if (m.msg == kCommand) {
            const int id = static_cast<int>(m.wParam);
            log.line("command " + std::to_string(id) + " on page " + std::to_string(page));
            if (page == 0 && id == 2027) {
                page = 1;
                show({2017});
            } else if (page == 1 && id == 2017) {
                page = 2;
                show({2008, 2027});
            } else if (page == 2 && id == 2027) {
                page = 3;
                show({2029});
                log.line("setup finished");
            }
        }
        return 0;
    };
    while (!quit && std::chrono::steady_clock::now() < deadline) {
        std::vector<os::NativeHandle> ready{top->readyHandle()};
        for (auto& [id, c] : controls)
            ready.push_back(c->readyHandle());
        if (os::waitForReady(ready, 50) < 0)
            continue;
        top->dispatch(topHandler);
        for (auto& [id, c] : controls)
            c->dispatch(controlHandler(id));
    }
    return quit ? 0 : 1;
}

// The Flash installer hands its work to a second process of the same name and returns.
int runFlash(const Args& args)
{
    SimLog log("flash_setup.log");
    if (std::find(args.begin(), args.end(), "--install-worker") != args.end()) {
        log.line("installing");
        outliveStarter(starterOf(args), stayMs());
        log.line("installed");
        return 0;
    }
    const std::string self = os::executablePath();
    log.line("started");
    return proc::startProcess(self,
                              {self, "--install-worker", "--starter", std::to_string(os::currentProcessId())})
               ? 0
               : 1;
}

} // namespace

bool isInstallerName(const std::string& name)
{
    return (name.rfind("IE", 0) == 0 || name.rfind("install_flashplayer", 0) == 0) && name.size() > 4 &&
           name.compare(name.size() - 4, 4, ".exe") == 0;
}

int runInstaller(const std::string& name, const Args& args)
{
    if (name.rfind("install_flashplayer", 0) == 0)
        return runFlash(args);
    if (name.find("WindowsXP") != std::string::npos)
        return runWizard(name.rfind("IE8", 0) == 0 ? "安装 Windows Internet Explorer 8"
                                                   : "安装 Windows Internet Explorer");
    // Setup takes a moment; its last line shows whether the caller waited for it.
    SimLog log("ie_setup.log");
    log.line("setup ran: " + name);
    std::this_thread::sleep_for(std::chrono::milliseconds(stayMs()));
    log.line("setup done");
    // KIVO_SIM_SETUP_EXIT: the code setup ends with (1603 is a failed install; a process's exit
    // status keeps its low eight bits here).
    const std::string code = os::getEnv("KIVO_SIM_SETUP_EXIT");
    if (!code.empty() && code.size() < 6 && code.find_first_not_of("0123456789") == std::string::npos)
        return std::stoi(code);
    return 0;
}

} // namespace kivo::sim

namespace kivo::sim {

const std::vector<PublishedInstaller>& publishedInstallers()
{
    static const std::vector<PublishedInstaller> list{
        {"ie", "download/1/6/1/16174D37-73C1-4F76-A305-902E9D32BAC9/IE8-WindowsXP-x86-CHS.exe"},
        {"ie", "download/5/6/F/56FD6253-CB53-4E38-94C6-74367DA2AB34/IE11-Windows6.1-x64-zh-cn.exe"},
        {"ie", "download/3/7/D/37DC542A-AE01-4E4B-99A0-FCFD5F7F19E7/IE10-Windows6.1-x64-zh-cn.exe"},
        {"flash", "bin/live/install_flashplayer11x32_mssd_aaa_aih.exe"},
    };
    return list;
}

std::string standInInstaller(const std::string& fileName)
{
    return "#!/bin/sh\n"
           "# " +
           fileName +
           " as the simulated maker's server publishes it: the simulated installer of the machine\n"
           "# it is started on.\n"
           "exec \"${KIVO_MACHINE_ROOT%/}/" +
           kInstallersDir + fileName + "\" \"$@\"\n";
}

} // namespace kivo::sim
