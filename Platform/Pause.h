#pragma once
// Long pauses of service threads (the scan's pause between passes) that a
// stop request ends at once rather than after the whole pause.

#include <functional>

namespace tessaly::platform {

// Sleeps up to ms milliseconds; returns early, true, once stopRequested()
// holds. The predicate is looked at when the pause begins and whenever
// wakePauses() is called, which the stop request does after setting its flag.
bool pauseUnlessStopped(int ms, const std::function<bool()>& stopRequested);
// Makes every pause look at its predicate now.
void wakePauses();

// Tests replace the pause (nullptr restores the real one), as they replace
// the runtime's clock and sleep.
using PauseFunction = bool (*)(int ms, const std::function<bool()>& stopRequested);
void setPauseForTesting(PauseFunction pause);

}  // namespace tessaly::platform
