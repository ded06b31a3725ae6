#pragma once
// Environment variables set for a scope and put back after it (unset again
// where they were unset), also when a test ends early.

#include <QByteArray>
#include <map>
#include <tuple>
#include <vector>

namespace tessaly::test {

class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(const std::map<const char*, QByteArray>& values) {
    for (const auto& [name, value] : values) {
      saved_.emplace_back(name, qgetenv(name), qEnvironmentVariableIsSet(name));
      qputenv(name, value);
    }
  }
  ~ScopedEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (std::get<2>(*it))
        qputenv(std::get<0>(*it), std::get<1>(*it));
      else
        qunsetenv(std::get<0>(*it));
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::vector<std::tuple<const char*, QByteArray, bool>> saved_;
};

}  // namespace tessaly::test
