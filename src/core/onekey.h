#pragma once
// The one-key diagnose: its ten steps run in order on one worker, and the progress the tab shows.
#include <QString>

#include <array>
#include <cstdint>
#include <functional>

namespace kivo::onekey {

inline constexpr int kStepCount = 10;

// Step numbers, as sigBegin(int) and the group titles number them.
enum Step {
    StepSystemInfo = 0,
    StepIntegrity,
    StepConnect,
    StepDownload,
    StepLogCollect,
    StepCrashCollect,
    StepBrowser,
    StepHost,
    StepHung,
    StepBigFileScan,
};

// What a step's result says: nothing wrong, something found, the step could not do its work, or
// it did not run (skipped, or the sequence stopped before it).
enum class StepResult { Ok, Finding, Failed, NotRun };
// "ok", "finding", "failed", "not-run".
const char* resultName(StepResult result);

// Short names of the steps for scripts and manifests ("sysinfo", "integrity", "connect",
// "download", "logs", "crash", "browser", "hosts", "hung", "bigfiles"); the title the tab shows
// ("System info", ... as translated in the QObject context).
const char* stepName(int step);
const char* stepTitle(int step);
// The step of a short name or of its number ("3"); -1 when there is none.
int stepIndex(const QString& nameOrNumber);

// One step of a run as it went.
struct StepRecord
{
    StepResult result = StepResult::NotRun;
    std::uint32_t startTick = 0;
    qint64 durationMs = 0;
    QString firstLine; // of the final text, else of the first line the step emitted
};

// The first line of a text that is not blank (lines end in CR LF or LF), trimmed.
QString firstLineOf(const QString& text);

struct StepHooks
{
    std::function<void(int step)> begin;             // sigBegin(step)
    std::function<QString(int step)> work;           // the step's final text; empty: none
    std::function<void(const QString& text)> result; // sig(text)
    std::function<void(int step)> done;              // the step's done flag, then sigFinish()
    std::function<bool()> stop;                      // the worker's thread is being shut down
};

// For each step in order: when its run flag is set, begin, clear the flag, work, and emit the final
// text; in every case mark it done. The final text comes before the step's end, so the pane holds
// the last step's line when the tab hands the pane to packing. A stop request ends the sequence
// before the next step.
void runSequence(std::array<bool, kStepCount>& runFlags, const StepHooks& hooks);

// The progress total: one eleventh per step end; the bar shows it truncated (9, 18, ..., 81), then
// 99 after the last step and 100 once packing has ended.
class Progress
{
public:
    void reset() { m_total = 0; }
    void stepEnded() { m_total += 100.0 / 11; }
    int value() const { return static_cast<int>(m_total); }
    double total() const { return m_total; }

private:
    double m_total = 0;
};

} // namespace kivo::onekey
