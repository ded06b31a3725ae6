/*
 * Checks the base helpers for text trimming, the build date, the clock, sleeping and the system
 * name. Most tests feed in fixed input and compare the result. The clock test runs on real time,
 * while the injection test swaps in a fake clock and sleep that share two counters, and must put
 * the real ones back before it ends.
 */
#include "Base/Runtime.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <chrono>
#include <cstring>

TEST(Runtime, TrimRemovesControlBytesAndBlanksAtBothEnds) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"  word \n", "word"}, {"     ", ""}, {"", ""}, {"\t\r\nin the middle stays\t", "in the middle stays"},
      {"\xE4\xB8\xAD ", "\xE4\xB8\xAD"},  // bytes of 128 and above are text
      {"x", "x"},
  };
  for (const Case& c : cases) {
    // trim works in place, so each literal is first copied to a writable buffer; an input may have
    // at most 63 characters plus its terminator.
    char buf[64];
    strcpy(buf, c.in);
    trim(buf);
    EXPECT_STREQ(buf, c.out) << '"' << c.in << '"';
  }
}

TEST(Runtime, GetYMDSplitsTheCompilerDate) {
  int y = 0, m = 0, d = 0;
  // The day is also the return value, and the year comes back as two digits: 2015 gives 15.
  EXPECT_EQ(GetYMD("Jun  3 2015", y, m, d), 3);
  EXPECT_EQ(y, 15);
  EXPECT_EQ(m, 6);
  EXPECT_EQ(d, 3);
  EXPECT_EQ(GetYMD("Dec 14 2026", y, m, d), 14);
  EXPECT_EQ(y, 26);
  EXPECT_EQ(m, 12);
  // An unknown month leaves the month as it was.
  m = 99;
  GetYMD("Xyz 21 2030", y, m, d);
  EXPECT_EQ(m, 99);
  EXPECT_EQ(y, 30);
  EXPECT_EQ(d, 21);
}

TEST(Runtime, DriverVersionIsTheBuildDateAsYearMonthDay) {
  char text[50];
  Pub_GetDriverVersion(text);
  int y = -1, m = -1, d = -1;
  GetYMD(TESSALY_BUILD_DATE, y, m, d);
  char expected[50];
  snprintf(expected, sizeof expected, "%02d.%02d.%02d", y, m, d);
  EXPECT_STREQ(text, expected);
  EXPECT_TRUE(QRegularExpression(R"(^\d\d\.\d\d\.\d\d$)").match(text).hasMatch()) << text;
}

TEST(Runtime, ClockIsMonotonicAndMeasuresSleeps) {
  const int start = Pub_GetCurrentTimeClick();
  int previous = start;
  for (int i = 0; i < 1000; ++i) {
    const int now = Pub_GetCurrentTimeClick();
    ASSERT_GE(now, previous);
    previous = now;
  }
  MySleep(30);
  EXPECT_GE(Pub_GetCurrentTimeClick() - start, 30);
}

namespace {
int g_fakeNow = 0;
int g_slept = 0;
int fakeClock() { return g_fakeNow; }
// Sleeping moves the fake clock too, so code that sleeps and then reads the time sees it pass.
void fakeSleep(int ms) {
  g_slept += ms;
  g_fakeNow += ms;
}
}  // namespace

TEST(Runtime, InjectedClockAndSleepReplaceTheRealOnes) {
  g_fakeNow = 863999999;
  g_slept = 0;
  tessaly::setClockForTesting(fakeClock);
  tessaly::setSleepForTesting(fakeSleep);
  const auto realStart = std::chrono::steady_clock::now();
  MySleep(5000);
  EXPECT_EQ(g_slept, 5000);
  EXPECT_EQ(Pub_GetCurrentTimeClick(), 863999999 + 5000);
  EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(1));
  // Re-seeded from the clock: two draws in the same millisecond agree.
  EXPECT_EQ(Pub_GetRand(), Pub_GetRand());
  // The hooks outlive the test, so null restores the real clock and sleep; the last check then
  // reads a value below the fake one.
  tessaly::setClockForTesting(nullptr);
  tessaly::setSleepForTesting(nullptr);
  EXPECT_LT(Pub_GetCurrentTimeClick(), 863999999);
}

TEST(Runtime, OsNameComesFromTheSystem) {
  EXPECT_EQ(GetOSVersion(), 0);
  EXPECT_FALSE(g_strCurOsInfo.isEmpty());
  EXPECT_EQ(g_nIsMavericks, 0);
}
