// Built into every program of locked tests. Before its first test the
// program takes the machine-wide lock on the fixed ports, so that a second
// run of the suite on the machine waits for it instead of finding the ports
// taken. Under ctest, TESSALY_FIXED_PORTS_LOCK=0 marks a test that runs beside
// the others (its service has a network of its own) and takes nothing; a
// program run by hand sees no variable and takes the lock.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "support/FixedPortsLock.h"

namespace {

// Longer than a whole run's locked tests hold the ports one after another
// on a busy machine, shorter than CTest's time-out of a test.
constexpr int kFixedPortsWaitMs = 600 * 1000;

class FixedPortsHeld : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* lock = std::getenv("TESSALY_FIXED_PORTS_LOCK");
    if (lock != nullptr && std::strcmp(lock, "0") == 0) return;
    std::string error;
    if (!tessaly::test::holdFixedPorts(kFixedPortsWaitMs, error)) FAIL() << error;
  }
};

[[maybe_unused]] ::testing::Environment* const registered = ::testing::AddGlobalTestEnvironment(new FixedPortsHeld);

}  // namespace
