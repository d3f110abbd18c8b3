#pragma once
// Waiting out another program's brief hold on a file. Virus scanners open a
// file the moment it is released or written, and a starting program holds
// its executable for a moment; either makes an open or a rename fail as if
// the game were running. A step that fails so is tried again for a few
// seconds, at short and growing intervals, before the run gives up.
//
// The clock is the caller's, so that the tests can let time pass.

#include <cstdint>
#include <functional>

class TWaitClock {
public:
    virtual ~TWaitClock() = default;
    // A monotonic count of milliseconds.
    virtual std::uint64_t Milliseconds() = 0;
    // Returns after about milliseconds.
    virtual void Pause(unsigned milliseconds) = 0;
};

// How a step on a file that other programs may have open went.
enum class TFileStep { Done, InUse };

// How long another program's hold is waited out, and the first and the
// longest pause between two tries.
inline constexpr unsigned InUseWaitMilliseconds = 5000;
inline constexpr unsigned FirstPauseMilliseconds = 10;
inline constexpr unsigned LongestPauseMilliseconds = 250;

// Calls step until it returns Done, and again after a pause each time it
// returns InUse, until InUseWaitMilliseconds have passed since the first
// call. True once step is done, false when the file stayed in use. What step
// throws passes through at once.
bool RetryWhileInUse(TWaitClock& clock, const std::function<TFileStep()>& step);
