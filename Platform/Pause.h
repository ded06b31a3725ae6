#pragma once
// Long pauses of service threads (the scan's pause between passes) that a
// stop request ends at once rather than after the whole pause.

#include <functional>

namespace tessaly::platform {

// Sleeps up to ms milliseconds; returns early, true, once stopRequested()
// holds. The predicate is looked at when the pause begins and whenever
// wakePauses() is called, which the stop request does after setting its flag.
bool pauseUnlessStopped(int ms, const std::function<bool()>& stopRequested);
// Makes every pause, and every listener's wait, look at its requests now.
// Whoever leaves a request for a sleeping service thread (a stop, a
// calibration save, a pen mode) calls it after storing the request.
void wakePauses();

// A thread that sleeps on a wait of its own (a receive thread waiting for its
// device) listens to the same bell. pauseBellRung runs on the ringing thread
// and must only store and notify.
class PauseListener {
 public:
  virtual void pauseBellRung() = 0;

 protected:
  ~PauseListener() = default;
};
// A listener is never called after its removal has returned.
void addPauseListener(PauseListener* listener);
void removePauseListener(PauseListener* listener);

// Tests replace the pause (nullptr restores the real one), as they replace
// the runtime's clock and sleep.
using PauseFunction = bool (*)(int ms, const std::function<bool()>& stopRequested);
void setPauseForTesting(PauseFunction pause);

}  // namespace tessaly::platform
