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

// Runs only the test `test` ("Suite.Name") of this program again, on x's
// display, with `variable` set to `value`; this run's environment stays as
// it was. Null when this program's path cannot be read.
std::unique_ptr<ScriptedProcess> startXcbSecondRun(const Xvfb& x, const std::string& test, const char* variable,
                                                   const std::string& value);

}  // namespace tessaly::test
