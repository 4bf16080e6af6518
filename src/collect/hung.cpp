/*
 * Implements the two hung-detection watches on top of swappable probes and dump actions:
 * machineHungProbes binds the probes to the real process, window and CPU calls, and a HungWatch
 * drives either runTimeOut or runCpu. Each run resets its state, then loops over passes that read
 * a process snapshot, record hung or busy processes in its sets and hand them to takeDumps. It
 * ends with pack and, unless packing failed, removeDumps. The owner may change the atomic stop
 * flag, start tick and time limit while a run goes on. Every wait polls beatAndCheckStop, so the
 * heartbeat and a stop are seen even during a window's WM_NULL wait or the pause between passes.
 */
#include "collect/hung.h"

#include "collect/dumps.h"
#include "platform/client/kivoclient.h"
#include "platform/log/qclog.h"
#include "platform/os/clock.h"
#include "platform/os/sysinfo.h"

#include <QThread>

#include <algorithm>

// Log lines carry the names of the worker steps they belong to.
#define HUNG_LOG(func, ...) ::kivo::CQcLogSite{__FILE__, func, __LINE__}.log(__VA_ARGS__)

namespace kivo::collect {

namespace {

constexpr unsigned kDefaultMessageTimeoutMs = 10000;
// Atomic so that a change reaches watches already running; answersNull reads it afresh for each
// window.
std::atomic<unsigned> g_messageTimeoutMs{kDefaultMessageTimeoutMs};

// Indexed by runTimeLimitMs with 0-6; the last choice is the infinite limit.
constexpr std::uint32_t kRunTimes[] = {300000, 600000, 900000, 1800000, 3600000, 7200000, kInfiniteRunTime};

bool isWatchedName(const std::string& name)
{
    return client::isProcessNamed(name, client::kMainProcess) ||
           client::isProcessNamed(name, client::kBrowserProcess) ||
           client::isProcessNamed(name, client::kExternalProcess);
}

} // namespace

unsigned hungMessageTimeoutMs()
{
    return g_messageTimeoutMs.load();
}

void setHungMessageTimeoutMs(unsigned ms)
{
    // Zero puts the 10000 ms default back instead of setting a zero wait.
    g_messageTimeoutMs = ms ? ms : kDefaultMessageTimeoutMs;
}

std::uint32_t runTimeLimitMs(int index)
{
    // An index outside the table, negative or 7 and up, gives kRunTimes[4], which is 3600000 ms.
    if (index < 0 || index >= static_cast<int>(std::size(kRunTimes)))
        return kRunTimes[4];
    return kRunTimes[index];
}

HungProbes machineHungProbes()
{
    HungProbes p;
    p.snapshot = [] { return proc::processSnapshot(); };
    p.isAlive = [](unsigned pid) { return proc::isProcessAlive(pid); };
    p.mainWindow = [](int pid) { return proc::findProcessWindow(pid, client::kMainWindowClass); };
    p.answersNull = [](ws::WindowHandle window, const std::function<bool()>& stop) {
        // A nonzero return means the window answered in time; zero covers both a time-out and a
        // wait cut short by stop, which the next line tells apart.
        if (ws::sendMessageTimeout(window, ws::WM_NULL, 0, 0, hungMessageTimeoutMs(), stop) != 0)
            return true;
        // A wait given up because the worker must stop says nothing about the client.
        return stop && stop();
    };
    p.cpuUsage = [](int pid) { return proc::processCpuUsage(pid); };
    p.processorCount = [] { return sysinfo::machineProcessorCount(); };
    return p;
}

const char* resultText(TimeOutResult result)
{
    switch (result) {
    case TimeOutResult::Hung:
        return "Your Kivo is hung";
    case TimeOutResult::NotHung:
        return "Your Kivo isn't hung";
    case TimeOutResult::NotRunning:
        break;
    }
    return "Your Kivo is not running";
}

const char* resultText(CpuResult result)
{
    return result == CpuResult::High ? "CPU is high" : "CPU is not high";
}

HungWatch::HungWatch()
    : m_probes(machineHungProbes()),
      m_interrupted([] { return QThread::currentThread()->isInterruptionRequested(); })
{
}

bool HungWatch::stopRequested() const
{
    return stop.load() || (m_interrupted && m_interrupted());
}

bool HungWatch::claimResult()
{
    if (stopRequested())
        return false;
    // Without a shared claim every unstopped watch reports. With one, exchange returns the earlier
    // value, so only the first caller sees false and gets true.
    return !resultClaim || !resultClaim->exchange(true);
}

bool HungWatch::timeIsUp() const
{
    // The 32-bit unsigned subtraction survives a tick wrap: start 0xFFFFFF00 and now 0x100 give an
    // elapsed time of 0x200, which is 512 ms.
    return static_cast<std::uint32_t>(clock().tickCount() - startTick.load()) >= timeLimit.load();
}

unsigned HungWatch::selectedId() const
{
    return client::parseLeadingId(selectedEntry);
}

void HungWatch::beat(bool force)
{
    if (!m_heartbeat)
        return;
    const std::uint32_t now = clock().tickCount();
    // The first beat always fires because m_lastBeat is empty. Later unforced beats are skipped
    // inside 500 ms: with the last beat at 1000, a beat at 1300 is dropped and one at 1500 fires.
    if (!force && m_lastBeat && static_cast<std::uint32_t>(now - *m_lastBeat) < kHeartbeatMs)
        return;
    m_lastBeat = now;
    m_heartbeat();
}

bool HungWatch::beatAndCheckStop()
{
    beat(false);
    return stopRequested();
}

bool HungWatch::pause()
{
    // runCpu ends its loop when this returns false; runTimeOut ignores the result and relies on
    // its own stopRequested loop condition.
    return clock().sleepFor(kPassPauseMs, [this] { return beatAndCheckStop(); });
}

bool HungWatch::timeOutPass()
{
    // Reset so the result reflects only this snapshot; a failed snapshot therefore counts as not
    // hung.
    hungInPass = false;
    const unsigned selected = selectedId();
    const auto snapshot = m_probes.snapshot();
    if (!snapshot)
        return false;
    const std::function<bool()> stopWait = [this] { return beatAndCheckStop(); };
    for (const proc::ProcessEntry& p : *snapshot) {
        const auto pid = static_cast<unsigned>(p.pid);
        if (client::isProcessNamed(p.exeName, client::kMainProcess)) {
            const ws::WindowHandle window = m_probes.mainWindow(p.pid);
            if (window == 0)
                continue;
            // When the selected id is 0 or all ones, every client with a main window is probed.
            // Otherwise the unselected ones are only noted as other clients.
            if (selected != 0 && selected != 0xFFFFFFFFu && pid != selected) {
                otherClients.insert(pid);
                continue;
            }
            if (!m_probes.answersNull(window, stopWait)) {
                hungSet.insert(pid);
                // Erased so that this client's browsers are no longer excluded by the browser test
                // below.
                otherClients.erase(pid);
                hungInPass = true;
            }
        } else if (client::isProcessNamed(p.exeName, client::kBrowserProcess)) {
            // Browsers are collected on every pass, hung or not, but dumpStep dumps them only
            // after a hung pass. otherClients is filled in snapshot order and kept across passes.
            if (!otherClients.empty()) {
                // A browser of another client is left alone.
                if (otherClients.count(static_cast<unsigned>(p.parentPid)) == 0) {
                    browserSet.insert(pid);
                    HUNG_LOG("Object::_doHungTest_timeOut",
                             "parent hung kivo's kivobrowser.exe found, procid=%u", pid);
                }
            } else {
                browserSet.insert(pid);
                HUNG_LOG("Object::_doHungTest_timeOut", "no parent kivobrowser.exe found, procid=%u", pid);
            }
        }
    }
    return hungInPass;
}

void HungWatch::dumpStep()
{
    if (browserSet.empty())
        HUNG_LOG("Object::_doCatchDump", "No relative kivobrowser.exe");
    // Merged into hungSet, so the browsers are dumped with the client and later removed with it.
    hungSet.insert(browserSet.begin(), browserSet.end());
    if (m_actions.takeDumps)
        m_actions.takeDumps(hungSet, dumpKind);
}

TimeOutResult HungWatch::runTimeOut()
{
    HUNG_LOG("Object::hungProcess_timeOut", "Timeout thread start...");
    hungCount = 0;
    passesDone = 0;
    packFailed = false;
    // Each run judges the client afresh: an exit seen by an earlier run says nothing about now.
    clientRunning = true;
    if (m_actions.clearDumpList)
        m_actions.clearDumpList();
    hungSet.clear();
    browserSet.clear();
    while (!stopRequested()) {
        // The selected client is checked before each pass; once it is gone the run reports
        // NotRunning, whatever hungCount has reached.
        if (!m_probes.isAlive(selectedId())) {
            clientRunning = false;
            break;
        }
        if (timeOutPass()) {
            dumpStep();
            ++hungCount;
        }
        ++passesDone;
        beat(true);
        // Hung passes need not be consecutive. With the passes hung, fine, hung, hung, hungCount
        // reaches 3 after the fourth pass and the loop ends.
        if (hungCount >= kHungPassesToConfirm || timeIsUp())
            break;
        pause();
    }
    // Packing happens only on a confirmed hang. packFailed is true only when pack exists and
    // returns false, so an unconfirmed run removes its dumps.
    packFailed = hungCount >= kHungPassesToConfirm && m_actions.pack &&
                 !m_actions.pack(QString::fromLatin1(kTimeoutTag));
    if (m_actions.removeDumps && !packFailed) {
        for (unsigned pid : hungSet)
            m_actions.removeDumps(pid);
    }
    if (!clientRunning)
        return TimeOutResult::NotRunning;
    return hungCount >= kHungPassesToConfirm ? TimeOutResult::Hung : TimeOutResult::NotHung;
}

int HungWatch::hungTestSingle()
{
    int hung = 0;
    passesDone = 0;
    // Each run dumps what it finds itself, never an earlier run's clients and browsers.
    hungSet.clear();
    browserSet.clear();
    // Unlike runTimeOut there is no pause, no liveness check and no time limit; only a stop ends
    // it early.
    for (int i = 0; i < kHungPassesToConfirm && !stopRequested(); ++i) {
        if (timeOutPass()) {
            dumpStep();
            ++hung;
        }
        ++passesDone;
        beat(true);
    }
    return hung;
}

void HungWatch::cpuPass()
{
    const unsigned selected = selectedId();
    const auto snapshot = m_probes.snapshot();
    if (!snapshot)
        return;
    for (const proc::ProcessEntry& p : *snapshot) {
        const auto pid = static_cast<unsigned>(p.pid);
        // Only the selected client's own entry under a watched name is sampled; pid 0 is skipped,
        // so a selected id of 0 samples nothing.
        if (pid == 0 || pid != selected || !isWatchedName(p.exeName))
            continue;
        // A failed measurement (0xFFFFFFFF) counts as busy.
        const unsigned usage = m_probes.cpuUsage(p.pid);
        if (usage > cpuThreshold) {
            HUNG_LOG("Object::updateProc_CpuHighNumVec", "Object::updateProc_CpuHighNumVec executed");
            auto it = std::find_if(loadRecords.begin(), loadRecords.end(),
                                   [pid](const LoadRecord& r) { return r.pid == pid; });
            // A first busy sample creates a record with highSamples 1. Each later one counts up,
            // and the 5th, 10th and so on put the pid in cpuDumpSet.
            if (it == loadRecords.end()) {
                loadRecords.push_back({pid, 1, 0});
            } else if (++it->highSamples % kSamplesPerDump == 0) {
                cpuDumpSet.insert(pid);
            }
        } else {
            HUNG_LOG("Object::deleteItemFrom_CpuHighNumVec", "Object::deleteItemFrom_CpuHighNumVec executed");
            // A sample at or below the threshold drops the record, so busy samples must be
            // consecutive. removeDumps is called once for each record removed.
            const auto removed = std::count_if(loadRecords.begin(), loadRecords.end(),
                                               [pid](const LoadRecord& r) { return r.pid == pid; });
            std::erase_if(loadRecords, [pid](const LoadRecord& r) { return r.pid == pid; });
            for (long i = 0; i < removed; ++i) {
                if (m_actions.removeDumps)
                    m_actions.removeDumps(pid);
            }
        }
    }
}

CpuResult HungWatch::runCpu()
{
    HUNG_LOG("Object::_doHungProcess_cpuHigh", "Cpuhigh thread start...");
    highLoadCount = 0;
    packFailed = false;
    clientRunning = true;
    // Busy samples count only while consecutive within one run.
    loadRecords.clear();
    cpuDumpSet.clear();
    if (m_actions.clearDumpList)
        m_actions.clearDumpList();
    // Integer division spreads 80 percent over the processors: 4 give 20, and 100 give 0, so then
    // any nonzero load counts as busy. max keeps a zero count from dividing by zero.
    cpuThreshold = 80 / std::max(1u, m_probes.processorCount());
    while (!stopRequested()) {
        if (!m_probes.isAlive(selectedId())) {
            clientRunning = false;
            break;
        }
        cpuPass();
        beat(true);
        for (LoadRecord& record : loadRecords) {
            // highSamples changes only in cpuPass, once per pass, so a record at 5 triggers once.
            // Three dump passes need busy samples 5, 10 and 15 in a row. Each triggering record
            // dumps the whole cpuDumpSet.
            if (record.highSamples > 0 && record.highSamples % kSamplesPerDump == 0) {
                if (m_actions.takeDumps)
                    m_actions.takeDumps(cpuDumpSet, dumpKind);
                ++record.dumpPasses;
                ++highLoadCount;
            }
        }
        if (highLoadCount >= kHighLoadPassesToConfirm || timeIsUp())
            break;
        if (!pause())
            break;
    }
    const bool high = highLoadCount >= kHighLoadPassesToConfirm;
    packFailed = high && m_actions.pack && !m_actions.pack(QString::fromLatin1(kCpuHighTag));
    // The dumps are in the package or no longer wanted: the hung set's and the busy processes'.
    std::set<unsigned> taken = hungSet;
    taken.insert(cpuDumpSet.begin(), cpuDumpSet.end());
    if (m_actions.removeDumps && !packFailed) {
        for (unsigned pid : taken)
            m_actions.removeDumps(pid);
    }
    return high ? CpuResult::High : CpuResult::NotHigh;
}

} // namespace kivo::collect
