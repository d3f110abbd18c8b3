#include "app/update/InUseWait.h"

#include <algorithm>

bool RetryWhileInUse(TWaitClock& clock, const std::function<TFileStep()>& step) {
    const std::uint64_t start = clock.Milliseconds();
    unsigned pause = FirstPauseMilliseconds;
    while (step() == TFileStep::InUse) {
        const std::uint64_t waited = clock.Milliseconds() - start;
        if (waited >= InUseWaitMilliseconds) return false;
        // The last pause ends at the deadline, where one more try is made.
        clock.Pause(static_cast<unsigned>(std::min<std::uint64_t>(pause, InUseWaitMilliseconds - waited)));
        pause = std::min(pause * 2, LongestPauseMilliseconds);
    }
    return true;
}
