#pragma once
// The machine-wide lock on the fixed ports that the locked tests bind (the
// local TCP service's 9000, the TUIO default 3333). CTest's resource lock
// makes the locked tests of one run take turns; two runs on one machine (CI
// beside a developer's run) know nothing of each other's, so the test process
// itself takes an flock on one fixed file for as long as it lives.

#include <string>

namespace tessaly::test {

// The file whose lock stands for the fixed ports.
std::string fixedPortsLockPath();

// Takes the lock for the rest of the process, waiting at most timeoutMs
// while another process holds it; says once on stderr what it waits for (the
// ports, and the holder's process and command line). True once held (at
// once when this process holds it already); on false, error says why.
bool holdFixedPorts(int timeoutMs, std::string& error);

// True when this process holds the lock: only then may it bind a fixed port
// or run a service that shares the machine's network.
bool fixedPortsHeld();

}  // namespace tessaly::test
