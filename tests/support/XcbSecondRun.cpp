/*
 * Starts this same executable again with a gtest filter and a temporarily changed environment,
 * which the child inherits and the scope's end restores here.
 */
#include "support/XcbSecondRun.h"

#include <unistd.h>

#include "support/ScopedEnvironment.h"

namespace tessaly::test {

std::unique_ptr<ScriptedProcess> startXcbSecondRun(const Xvfb& x, const std::string& test, const char* variable,
                                                   const std::string& value) {
  char self[4096] = {0};
  // readlink adds no terminator; the zeroed buffer and the byte held back supply it.
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return nullptr;
  // The second run inherits the environment as it is while it starts.
  const ScopedEnvironment environment({{"QT_QPA_PLATFORM", "xcb"},
                                       {"DISPLAY", QByteArray::fromStdString(x.display())},
                                       {variable, QByteArray::fromStdString(value)}});
  return std::make_unique<ScriptedProcess>(self, std::vector<std::string>{"--gtest_filter=" + test});
}

}  // namespace tessaly::test
