#include "util.h"

#include "platform/base/fsutil.h"
#include "platform/base/text.h"
#include "platform/machine/machine.h"
#include "platform/os/localtime.h"
#include "platform/os/process.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>

namespace kivo::sim {

SimLog::SimLog(const std::string& fileName) : SimLog(std::vector<std::string>{fileName}) {}

SimLog::SimLog(const std::vector<std::string>& fileNames)
{
    std::string dir = Machine::instance().appDataDir() + "velmor/kivo/log/";
    fsutil::makeDirs(dir);
    for (const std::string& name : fileNames)
        m_paths.push_back(dir + name);
}

void SimLog::line(const std::string& text)
{
    std::lock_guard lock(m_mutex);
    auto t = os::localTimeNow();
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d ", t.year, t.month, t.day, t.hour,
                  t.minute, t.second, t.millisecond);
    for (const std::string& path : m_paths) {
        std::ofstream out(path, std::ios::app | std::ios::binary);
        out << stamp << text << "\n";
    }
}

bool setParentDeathSignal(int expectedParent)
{
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
        return true; // not fatal: the child then only outlives a killed client
    return ::getppid() == expectedParent;
}

bool linkOrCopy(const std::string& from, const std::string& to)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(fs::path(to).parent_path(), ec);
    fs::remove(to, ec);
    fs::create_hard_link(from, to, ec);
    if (!ec)
        return true;
    return fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
}

namespace {

// The start time of a process, zombies included (they wait for their parent); 0 when none.
unsigned long long startTimeOf(int pid)
{
    const auto record = proc::readProcessRecord(pid);
    return record ? record->startTime : 0;
}

} // namespace

void outliveStarter(int starter, int stayMs)
{
    if (starter > 0) {
        const unsigned long long started = startTimeOf(starter);
        if (auto handle = proc::ProcessHandle::open(starter))
            handle->wait(60000);
        // The caller looks for us right after it has collected the starter's exit status, so the
        // stay counts from then: how slowly the caller woke up does not eat into it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (started != 0 && startTimeOf(starter) == started && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(stayMs));
}

int starterOf(const std::vector<std::string>& args)
{
    const auto it = std::find(args.begin(), args.end(), "--starter");
    if (it == args.end() || it + 1 == args.end())
        return 0;
    return static_cast<int>(text::parseDecimal(*(it + 1), 4194304).value_or(0));
}

} // namespace kivo::sim
