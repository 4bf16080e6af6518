#pragma once
// Hung detection: two watches on one selected client, each run by its own worker on its own
// thread until the run time ends, the user breaks, the other watch ends or the client exits.
//  - the time-out watch asks the client's main window once per pass to answer WM_NULL; three
//    unanswered passes make the client hung ("TIMEOUT" package);
//  - the CPU watch samples the client's processor load once per pass and takes dumps at every
//    fifth consecutive busy sample; three such dump passes make the load high ("CPUHIGH").
// Passes that find the client hung or busy take dumps of it (and, for a hang, of its embedded
// browsers) through the owner's dump actions.
#include "platform/os/process.h"
#include "platform/os/windowstation.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kivo::collect {

// How long a client's main window gets to answer WM_NULL (10 s). Tests shorten it; 0 puts the
// default back.
unsigned hungMessageTimeoutMs();
void setHungMessageTimeoutMs(unsigned ms);

// The run-time choices (combo box index 0-6) in milliseconds; "infinite" (6) is 0xFFFFFFFF,
// which an unsigned elapsed time never reaches. An index outside the table gives the preselected
// 60 minutes.
inline constexpr std::uint32_t kInfiniteRunTime = 0xFFFFFFFFu;
std::uint32_t runTimeLimitMs(int index);

// How a watch sees the machine; tests replace single parts.
struct HungProbes
{
    std::function<std::optional<std::vector<proc::ProcessEntry>>()> snapshot;
    std::function<bool(unsigned pid)> isAlive;
    std::function<ws::WindowHandle(int pid)> mainWindow;
    // True when the window answered WM_NULL within the time-out; stop cuts the wait short (the
    // pass then counts the window as answering).
    std::function<bool(ws::WindowHandle, const std::function<bool()>& stop)> answersNull;
    // Percent of one processor over a 100 ms sample; 0xFFFFFFFF when it cannot be measured.
    std::function<unsigned(int pid)> cpuUsage;
    std::function<unsigned()> processorCount;
};
HungProbes machineHungProbes();

// What a watch asks of its worker.
struct DumpActions
{
    std::function<void()> clearDumpList;
    // Writes the system description, then dumps every listed process with the dump kind.
    std::function<void(const std::set<unsigned>& pids, int kind)> takeDumps;
    // True when the package was written; the dumps are then removed, else they stay.
    std::function<bool(const QString& tag)> pack;
    std::function<void(unsigned pid)> removeDumps;
};

struct LoadRecord
{
    unsigned pid = 0;
    int highSamples = 0;
    int dumpPasses = 0;
};

enum class TimeOutResult { Hung, NotHung, NotRunning };
enum class CpuResult { High, NotHigh };
// The English source texts, translated in the Object context.
const char* resultText(TimeOutResult result);
const char* resultText(CpuResult result);

inline constexpr int kHungPassesToConfirm = 3;
inline constexpr int kHighLoadPassesToConfirm = 3;
inline constexpr int kSamplesPerDump = 5;
inline constexpr std::uint32_t kPassPauseMs = 1000;

// One worker's watch state. The owner writes the inputs before a run; the time limit and the stop
// flag also while it runs (from the GUI thread), so they are atomic and read between passes.
class HungWatch
{
public:
    HungWatch();

    // ---- Inputs ----
    std::string selectedEntry; // "<pid>-Kivo:<user id>"; the id is read at each use
    std::atomic<std::uint32_t> timeLimit{kInfiniteRunTime};
    std::atomic<std::uint32_t> startTick{0};
    std::atomic<bool> stop{false};
    int dumpKind = 3;
    // Shared by the two watches of one detection (the window clears it at the start): the first
    // watch to end takes it and reports, so two watches ending at once still give one line.
    std::atomic<bool>* resultClaim = nullptr;

    // ---- State (one run's, with the sets that carry over as noted) ----
    bool clientRunning = true;
    int hungCount = 0;
    int highLoadCount = 0;
    bool packFailed = false;        // the run's package could not be written; its dumps were kept
    std::atomic<int> passesDone{0}; // passes of the current run, for the owner's heartbeat
    bool hungInPass = false;
    std::set<unsigned> hungSet;      // hung clients and their browsers; emptied per run
    std::set<unsigned> otherClients; // other clients seen with a main window; never emptied
    std::set<unsigned> browserSet;   // browsers to dump with a hung client; emptied per run
    std::set<unsigned> cpuDumpSet;   // processes whose busy samples reached a multiple of 5
    std::vector<LoadRecord> loadRecords;
    unsigned cpuThreshold = 80;

    void setProbes(HungProbes probes) { m_probes = std::move(probes); }
    void setActions(DumpActions actions) { m_actions = std::move(actions); }
    // The worker thread's own stop request (the window closes); default: the current QThread's
    // interruption request.
    void setInterrupted(std::function<bool()> interrupted) { m_interrupted = std::move(interrupted); }
    // Called while a run waits (for a window's answer, between passes) and after each pass, at
    // most every kHeartbeatMs on the clock, so the owner can show that the watch is alive.
    void setHeartbeat(std::function<void()> heartbeat) { m_heartbeat = std::move(heartbeat); }
    static constexpr std::uint32_t kHeartbeatMs = 500;

    // True when the run should end now (stop flag or interruption).
    bool stopRequested() const;
    // Whether this watch reports its result: it was not stopped and no other watch reported.
    bool claimResult();
    // Elapsed time since the start tick has reached the limit (unsigned, wrap-around kept).
    bool timeIsUp() const;

    // One time-out pass over a process snapshot; true when the client was hung in it.
    bool timeOutPass();
    // After a hung pass: the browsers join the hung set and the hung set is dumped.
    void dumpStep();
    // The whole time-out run: loop, "TIMEOUT" package on a confirmed hang, clean-up.
    TimeOutResult runTimeOut();
    // Three passes without pause, a dump step after each hung pass; the number of hung passes.
    int hungTestSingle();

    // One CPU pass: the selected client's load, its record, and the dump set.
    void cpuPass();
    // The whole CPU run: loop, "CPUHIGH" package when the load stayed high, clean-up.
    CpuResult runCpu();

private:
    unsigned selectedId() const;
    bool pause();
    // The heartbeat (throttled), then stopRequested(): what every wait polls.
    bool beatAndCheckStop();
    void beat(bool force);

    HungProbes m_probes;
    DumpActions m_actions;
    std::function<bool()> m_interrupted;
    std::function<void()> m_heartbeat;
    std::optional<std::uint32_t> m_lastBeat;
};

} // namespace kivo::collect
