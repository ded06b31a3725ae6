#pragma once
// A skip for what a machine may not give a test: the right to mount or a
// network namespace (root), the fixed-port lock that ctest holds, an X server
// or Qt's translations (packages ./dev installs). CI runs the suite as root
// through ./dev test, so there every such test must run: its skip is a
// failure there.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace tessaly::test {

// True in a CI run: CI set, and not to "", "0" or "false".
inline bool runByCi() {
  const char* ci = std::getenv("CI");
  if (ci == nullptr) return false;
  const std::string value = ci;
  return !value.empty() && value != "0" && value != "false";
}

}  // namespace tessaly::test

// Skips the test with message (a stream expression, as after GTEST_SKIP()),
// or fails it with that message in a CI run. For a test body or SetUp.
#define TESSALY_SKIP_OUTSIDE_CI(message)                                              \
  do {                                                                                \
    if (::tessaly::test::runByCi()) FAIL() << "CI must run this test: " << message; \
    GTEST_SKIP() << message;                                                          \
  } while (false)
