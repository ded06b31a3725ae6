#pragma once
// The languages and small projector screens that the layout tests of the
// full-screen pages walk: every language column of lang.dat, on 1024 x 768
// and 1280 x 800.

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "support/TestLanguage.h"

namespace tessaly::test {

struct ScreenSize {
  int width, height;
};

// The language columns of lang.dat.
inline const auto& kLayoutLanguages = kLanguageCodes;
inline const ScreenSize kLayoutScreens[] = {{1024, 768}, {1280, 800}};

using LanguageAndScreen = std::tuple<const char*, ScreenSize>;

inline auto layoutCases() {
  return ::testing::Combine(::testing::ValuesIn(kLayoutLanguages), ::testing::ValuesIn(kLayoutScreens));
}

// "GER_1024x768"
inline std::string layoutCaseName(const ::testing::TestParamInfo<LanguageAndScreen>& info) {
  const ScreenSize size = std::get<1>(info.param);
  return std::string(std::get<0>(info.param)) + "_" + std::to_string(size.width) + "x" + std::to_string(size.height);
}

}  // namespace tessaly::test
