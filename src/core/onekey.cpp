#include "core/onekey.h"

namespace kivo::onekey {

void runSequence(std::array<bool, kStepCount>& runFlags, const StepHooks& hooks)
{
    for (int step = 0; step < kStepCount; ++step) {
        if (hooks.stop && hooks.stop())
            return;
        if (runFlags[static_cast<std::size_t>(step)]) {
            hooks.begin(step);
            runFlags[static_cast<std::size_t>(step)] = false;
            const QString text = hooks.work(step);
            if (!text.isEmpty())
                hooks.result(text);
        }
        hooks.done(step);
    }
}

} // namespace kivo::onekey
