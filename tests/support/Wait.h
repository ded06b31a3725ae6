#pragma once
// The one wait of the tests: polls a condition until it holds or the time is
// up. On the thread of a running QCoreApplication it also delivers that
// thread's Qt events between polls, so queued signals and sockets progress
// while a test waits for their effect.

#include <functional>

namespace tessaly::test {

// Ample for anything the code under test does at once; a wait that is meant
// to run out passes its own, shorter time.
constexpr int kWaitMs = 5000;
// For work of many exchanges with a simulated board (a flash save): each of
// its pauses can stretch several times over on a loaded machine.
constexpr int kLongWaitMs = 30000;

// True as soon as condition() holds, false when timeoutMs passed without it.
// stepMs is the pause between polls: raise it for conditions that are costly
// to evaluate (another process, a file read).
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = kWaitMs, int stepMs = 2);

}  // namespace tessaly::test
