#pragma once
// A second run of this test program on the xcb platform of a test's own X
// server. The program's application is offscreen and its platform cannot
// change once made, so a test that needs real X windows runs one child test
// of its own program there and drives it line by line. The child test skips
// unless `variable` is set, which only the second run has.

#include <memory>
#include <string>

#include "support/ScriptedProcess.h"
#include "support/Xvfb.h"

namespace tessaly::test {

// The bound on a second run's first reply, a failure-detection bound: the
// new process loads this program, makes its application on the xcb platform
// (a connection to the X server, its fonts) and opens its windows, each
// waited for until exposed, before it says anything. On a machine at a load
// of 100 that took over a minute for seventeen windows; only a second run
// that hangs comes near this.
constexpr int kXcbSecondRunStartMs = 180000;

// Runs only the test `test` ("Suite.Name") of this program again, on x's
// display, with `variable` set to `value`; this run's environment stays as
// it was. Null when this program's path cannot be read.
std::unique_ptr<ScriptedProcess> startXcbSecondRun(const Xvfb& x, const std::string& test, const char* variable,
                                                   const std::string& value);

}  // namespace tessaly::test
