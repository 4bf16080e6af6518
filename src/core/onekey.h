#pragma once
// The one-key diagnose: its ten steps run in order on one worker, and the progress the tab shows.
#include <QString>

#include <array>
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

private:
    double m_total = 0;
};

} // namespace kivo::onekey
