// The simulated Kivo client: one program that behaves by the name it runs under. Run as kivo_sim it
// offers the tools around it (control, machine builder).
#include "control.h"
#include "roles.h"

#include "platform/client/kivoclient.h"
#include "platform/os/process.h"

#include <cstdio>
#include <string>

namespace {

// Prints to stderr and returns 2, the status for a command line that cannot be read. Each tool
// form is listed, and so is each name the program plays when run under it.
int usage()
{
    std::fprintf(
        stderr,
        "usage: kivo_sim ctl <pid> hang|resume|burn [threads]|idle|exit|ping\n"
        "       kivo_sim build-machine <folder> [--with-packages]\n"
        "       kivo_sim install-client <folder>\n"
        "       kivo_sim write-templates <folder> <template host:port>\n"
        "       kivo_sim write-installers <servers folder>\n"
        "Installed as Kivo.exe, kivobrowser.exe, kivoexternal.exe, kivolauncher.exe or an installer it\n"
        "plays that program (Kivo.exe [--user-id N] [--browsers N] [--external N]).\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    // The role is the base name after the last '/'. For example, "/m/Program
    // Files/Kivo/2.3.1.4567/Kivo.exe" gives "Kivo.exe". A name without '/' makes rfind return
    // npos, so substr(0) keeps it whole, and argc 0 gives an empty name that falls through to the
    // tool commands.
    std::string name = argc > 0 ? argv[0] : "";
    name = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
    // Args leaves out the program name. The argc guard keeps the range from argv + 1 to argv + 0
    // from being built when argc is 0.
    kivo::sim::Args args(argv + (argc > 0 ? 1 : 0), argv + argc);

    // Role names are matched before any subcommand, so a copy installed under a client's name
    // never reads its arguments as tool commands.
    if (name == "Kivo.exe")
        return kivo::sim::runClient(args);
    if (name == "kivobrowser.exe" || name == "kivoexternal.exe")
        return kivo::sim::runChild(name, args);
    if (name == "kivolauncher.exe")
        return kivo::sim::runLauncher(args);
    if (kivo::sim::isInstallerName(name))
        return kivo::sim::runInstaller(name, args);

    // "ctl 1234 burn 4" joins the fourth word to the command, giving "burn 4". The exit status is
    // 0 only for the exact answer "ok", and an empty answer prints as "no answer".
    if ((args.size() == 3 || args.size() == 4) && args[0] == "ctl") {
        int pid = static_cast<int>(kivo::client::parseLeadingId(args[1]));
        std::string command = args.size() == 4 ? args[2] + " " + args[3] : args[2];
        std::string answer = kivo::sim::sendControl(pid, command);
        std::printf("%s\n", answer.empty() ? "no answer" : answer.c_str());
        return answer == "ok" ? 0 : 1;
    }
    // The subcommand is dropped, so buildMachine sees the folder first and options such as
    // --with-packages after it.
    if (args.size() >= 2 && args[0] == "build-machine")
        return kivo::sim::buildMachine(kivo::sim::Args(args.begin() + 1, args.end()));
    if (args.size() == 3 && args[0] == "write-templates")
        return kivo::sim::writeTemplates(args[1], args[2]) ? 0 : 1;
    if (args.size() == 2 && args[0] == "write-installers")
        return kivo::sim::writeInstallers(args[1]) ? 0 : 1;
    if (args.size() == 2 && args[0] == "install-client")
        return kivo::sim::installClient(args[1]).empty() ? 1 : 0;
    return usage();
}
