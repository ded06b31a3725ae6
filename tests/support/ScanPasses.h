#pragma once
// Scan passes over a simulated board until one connects it.

#include <functional>

#include "support/Wait.h"

namespace tessaly::test {

// A scan pass gives a board the time a real one takes to answer each
// request; a simulated board on a loaded machine (another thread or process)
// may miss it, and the next pass asks again, as the service's own scan does.
// True once a pass connected its board (returned 0), false when none did
// within kLongWaitMs.
inline bool scanUntilConnected(const std::function<int()>& pass) {
  return waitUntil([&pass] { return pass() == 0; }, kLongWaitMs, 20);
}

}  // namespace tessaly::test
