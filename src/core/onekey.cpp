/*
 * Maps the ten diagnose steps to names and titles and drives their order. kNames and kTitles are
 * indexed by the Step numbers; lookups range-check the index and return an empty string when it is
 * out of range. runSequence calls the caller's hooks for every step in order.
 */
#include "core/onekey.h"

#include <QStringList>

namespace kivo::onekey {

namespace {

// The order must follow the Step enum: index 3 is "download" because StepDownload is 3.
const char* const kNames[kStepCount] = {"sysinfo", "integrity", "connect", "download", "logs",
                                        "crash",   "browser",   "hosts",   "hung",     "bigfiles"};
// The group titles of the Diagnose tab.
const char* const kTitles[kStepCount] = {
    "System info",  "Integrity check", "Connect check", "Download check", "LogCollect",
    "CrashCollect", "Default browser", "Default host",  "Hung detect",    "BigFileScan"};

} // namespace

const char* resultName(StepResult result)
{
    switch (result) {
    case StepResult::Ok:
        return "ok";
    case StepResult::Finding:
        return "finding";
    case StepResult::Failed:
        return "failed";
    case StepResult::NotRun:
        break;
    }
    return "not-run";
}

const char* stepName(int step)
{
    return step >= 0 && step < kStepCount ? kNames[step] : "";
}

const char* stepTitle(int step)
{
    return step >= 0 && step < kStepCount ? kTitles[step] : "";
}

int stepIndex(const QString& nameOrNumber)
{
    bool isNumber = false;
    // A number never falls through to the name search: "3" gives 3, while "12" gives -1 even if a
    // name matched it.
    const int number = nameOrNumber.toInt(&isNumber);
    if (isNumber)
        return number >= 0 && number < kStepCount ? number : -1;
    for (int step = 0; step < kStepCount; ++step) {
        if (nameOrNumber == QLatin1String(kNames[step]))
            return step;
    }
    return -1;
}

QString firstLineOf(const QString& text)
{
    // Only LF splits lines; trimmed() removes a CR left at the end, so "\r\n \r\nDisk ok\r\n"
    // gives "Disk ok".
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            return trimmed;
    }
    return {};
}

void runSequence(std::array<bool, kStepCount>& runFlags, const StepHooks& hooks)
{
    for (int step = 0; step < kStepCount; ++step) {
        // stop is optional; it is checked before every step, so a running step always reaches its
        // end.
        if (hooks.stop && hooks.stop())
            return;
        if (runFlags[static_cast<std::size_t>(step)]) {
            hooks.begin(step);
            // The flag is cleared before the work, so after a stop a step that had begun is not
            // run again.
            runFlags[static_cast<std::size_t>(step)] = false;
            const QString text = hooks.work(step);
            if (!text.isEmpty())
                hooks.result(text);
        }
        // Skipped steps are marked done too, so all ten ends reach the progress total.
        hooks.done(step);
    }
}

} // namespace kivo::onekey
