/*
 * Checks the conversion helpers by calling them directly: bytes to hex text, tick distance, bytes
 * to float, scaling to a logic range and the point transform. The hex text comes back as a pointer
 * into storage that later calls on the same thread reuse, so its tests cover stale text and two
 * threads formatting at once. The tick and transform tests depend on process-wide state, a
 * replaceable clock and a coefficient table, so their fixtures set it before each test and put it
 * back afterwards.
 */
#include "Com/Transport/ConvertHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "support/EndingThread.h"

namespace {

TEST(ConvertHexToStr, FormatsUpperCasePairsEachFollowedByABlank) {
  const unsigned char bytes[] = {0x7E, 0x04, 0xab, 0x00, 0xFF};
  const char* text = COM_ConvertHexToStr(bytes, sizeof bytes);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "7E 04 AB 00 FF ");
}

TEST(ConvertHexToStr, StopsAfterSixtyFiveBytes) {
  unsigned char bytes[100];
  for (int i = 0; i < 100; ++i) bytes[i] = static_cast<unsigned char>(i);
  const char* text = COM_ConvertHexToStr(bytes, sizeof bytes);
  ASSERT_NE(text, nullptr);
  // Each byte takes three characters, two digits and a blank, so 65 bytes give 195. The last group
  // starts at 64 * 3 = 192, and the value 64 is 40 in hex.
  EXPECT_EQ(strlen(text), 195u);
  EXPECT_EQ(std::string(text, 9), "00 01 02 ");
  EXPECT_EQ(std::string(text + 192), "40 ");  // byte 64 is the last one shown
}

TEST(ConvertHexToStr, NullDataOrZeroLengthGiveNull) {
  const unsigned char byte = 1;
  EXPECT_EQ(COM_ConvertHexToStr(nullptr, 4), nullptr);
  EXPECT_EQ(COM_ConvertHexToStr(&byte, 0), nullptr);
}

// The first call fills the text to its limit. The second must end its own text after six
// characters, or the comparison would run on into the old groups.
TEST(ConvertHexToStr, AShortTextLeavesNothingOfALongerOne) {
  unsigned char many[80];
  memset(many, 0x55, sizeof many);
  COM_ConvertHexToStr(many, sizeof many);
  const unsigned char two[] = {0x01, 0x02};
  EXPECT_STREQ(COM_ConvertHexToStr(two, 2), "01 02 ");
}

TEST(ConvertHexToStr, EachThreadSeesOnlyItsOwnText) {
  // Two threads format different bytes over and over; each checks that the
  // text it got back is still its own after the other thread has written.
  // A round counts as interleaved when the other thread finished a format
  // while this one held its text: the moment a shared buffer would be
  // overwritten. The threads go on until each has had that many such rounds,
  // however long a busy machine keeps one of them waiting.
  constexpr int kInterleavedRounds = 100;
  std::atomic<int> mismatches{0};
  std::atomic<bool> go{false};
  std::atomic<int> formats[2] = {{0}, {0}};
  std::atomic<int> interleaved[2] = {{0}, {0}};
  // The two workers differ in byte value and in length (195 against 60 characters), so a mix-up
  // shows in either check.
  auto worker = [&](int me, unsigned char value, unsigned len) {
    const int other = 1 - me;
    std::vector<unsigned char> data(len, value);
    char expected[8];
    snprintf(expected, sizeof expected, "%02X ", value);
    while (!go.load()) {
    }
    // The smaller count decides for both threads. If one left at its own hundredth round, the
    // other could gain no more interleaved rounds and would never finish.
    while (std::min(interleaved[0].load(), interleaved[1].load()) < kInterleavedRounds) {
      const char* text = COM_ConvertHexToStr(data.data(), len);
      formats[me].fetch_add(1);
      // Read only once this thread holds its text, so a rise at the second read was counted while
      // the text was held.
      const int theirsBefore = formats[other].load();
      std::this_thread::yield();
      const bool held = formats[other].load() != theirsBefore;
      // The length is checked first, which keeps the comparisons below inside the text.
      if (text == nullptr || strlen(text) != 3 * len) {
        ++mismatches;
      } else {
        for (unsigned k = 0; k < len; ++k) {
          if (memcmp(text + 3 * k, expected, 3) != 0) {
            ++mismatches;
            break;
          }
        }
      }
      if (held) interleaved[me].fetch_add(1);
    }
  };
  // Their end is bounded as long work: the threads end on the rounds counted,
  // the bound only catches a thread that never gets them.
  tessaly::test::EndingThread a("the first formatter", {}, tessaly::test::kLongWaitMs);
  tessaly::test::EndingThread b("the second formatter", {}, tessaly::test::kLongWaitMs);
  a.start([&] { worker(0, 0xAA, 65); });
  b.start([&] { worker(1, 0x11, 20); });
  go = true;
  a.join();
  b.join();
  EXPECT_EQ(mismatches.load(), 0);

  const unsigned char byte = 0x42;
  const char* mine = COM_ConvertHexToStr(&byte, 1);
  const char* theirs = nullptr;
  tessaly::test::runOnItsOwnThread("the other formatter", [&] { theirs = COM_ConvertHexToStr(&byte, 1); });
  // Only the addresses are compared. The other thread's text is not read, since storage owned by a
  // thread may end with it.
  EXPECT_NE(mine, theirs);
  EXPECT_STREQ(mine, "42 ");
}

int g_fakeNow = 0;
int fakeClock() { return g_fakeNow; }

class GetTimeInterval : public ::testing::Test {
 protected:
  void SetUp() override { tessaly::setClockForTesting(fakeClock); }
  void TearDown() override { tessaly::setClockForTesting(nullptr); }
};

TEST_F(GetTimeInterval, IsTheDistanceToNowInEitherDirection) {
  g_fakeNow = 10000;
  EXPECT_EQ(COM_GetTimeInterval(10000 - 250), 250);
  EXPECT_EQ(COM_GetTimeInterval(10000), 0);
  EXPECT_EQ(COM_GetTimeInterval(10400), 400);  // a tick ahead of the clock
  g_fakeNow = 10250;
  EXPECT_EQ(COM_GetTimeInterval(10000), 250);
}

// A negative tick is not measured at all: -1 would otherwise be 5001 away, and 5000 - INT_MIN does
// not fit an int.
TEST_F(GetTimeInterval, NegativeTickGivesZero) {
  g_fakeNow = 5000;
  EXPECT_EQ(COM_GetTimeInterval(-1), 0);
  EXPECT_EQ(COM_GetTimeInterval(INT_MIN), 0);
}

// In IEEE 754 single precision 1.0f is 3F800000, stored here from its low byte up. A null pointer
// reads as 0.
TEST(ConvertUCharToFloat, ReadsLeastSignificantByteFirst) {
  const unsigned char one[] = {0x00, 0x00, 0x80, 0x3F};
  EXPECT_EQ(COM_ConvertUCharToFloat(one), 1.0f);
  const unsigned char minusTwo[] = {0x00, 0x00, 0x00, 0xC0};
  EXPECT_EQ(COM_ConvertUCharToFloat(minusTwo), -2.0f);
  const unsigned char pi[] = {0xDB, 0x0F, 0x49, 0x40};
  EXPECT_FLOAT_EQ(COM_ConvertUCharToFloat(pi), 3.14159265f);
  EXPECT_EQ(COM_ConvertUCharToFloat(nullptr), 0.0f);
}

struct LogicPosCase {
  float value;
  float size;
  int range;
  int expected;
};

TEST(ConvertToLogicPos, ScalesAndTruncatesTowardZero) {
  // The result is value / size * range cut to an int: -12.55 of 100 on 1000 is -125.5 and gives
  // -125. The row with 3 of 7 guards against a quotient rounded just below 3 being cut to 2.
  const LogicPosCase cases[] = {
      {12.5f, 0.0f, 1000, 0},        // no size: 0
      {12.5f, 100.0f, 1000, 125},
      {99.99f, 100.0f, 1000, 999},   // truncated, not rounded
      {-12.55f, 100.0f, 1000, -125}, // toward zero, not down
      {0.0f, 100.0f, 65535, 0},
      {100.0f, 100.0f, 65535, 65535},
      {3.0f, 7.0f, 7, 3},
      {1e30f, 1.0f, 1000, INT_MAX},  // beyond int: clamped
      {-1e30f, 1.0f, 1000, INT_MIN},
      {NAN, 1.0f, 1000, 0},
  };
  for (const LogicPosCase& c : cases) {
    EXPECT_EQ(COM_ConvertToLogicPos(c.value, c.size, c.range), c.expected)
        << "value " << c.value << " size " << c.size << " range " << c.range;
  }
}

class EM2IRPos : public ::testing::Test {
 protected:
  void SetUp() override { memcpy(m_saved, g_afEM2IRPosRate, sizeof m_saved); }
  void TearDown() override { memcpy(g_afEM2IRPosRate, m_saved, sizeof m_saved); }
  // Fills the table from index 0. At most eight values fit, and a shorter list leaves the rest as
  // they were.
  void setRates(std::initializer_list<float> rates) {
    int k = 0;
    for (float r : rates) g_afEM2IRPosRate[k++] = r;
  }
  float m_saved[8];
};

// Four coefficients serve each axis, in the order x, y, x * y and constant. The output starts at
// -1, which no point here uses, so an untouched result would show.
TEST_F(EM2IRPos, IdentityCoefficientsLeaveThePoint) {
  setRates({1, 0, 0, 0, 0, 1, 0, 0});
  for (tagPoint p : {tagPoint{0, 0}, tagPoint{1234, 5678}, tagPoint{65535, 65535}, tagPoint{-7, 3}}) {
    tagPoint out{-1, -1};
    EXPECT_EQ(COM_EM2IRPos(p.x, p.y, &out), 0);
    EXPECT_EQ(out.x, p.x);
    EXPECT_EQ(out.y, p.y);
  }
}

TEST_F(EM2IRPos, AppliesTheBuiltInCompositeTransform) {
  setRates({1.931526f, 0.014068f, -0.0f, -245.38925f, 0.003991f, -2.711368f, -0.0f, 32849.547f});
  tagPoint out{};
  ASSERT_EQ(COM_EM2IRPos(1000, 2000, &out), 0);
  // 1931.526 + 28.136 - 245.38925 = 1714.27; 3.991 - 5422.736 + 32849.547 = 27430.80
  EXPECT_EQ(out.x, 1714);
  // Rounding would give 27431 here.
  EXPECT_EQ(out.y, 27430);
}

TEST_F(EM2IRPos, ProductTermAndTruncationTowardZero) {
  setRates({0, 0, 0.5f, -0.75f, 0, 0, -0.5f, 0.25f});
  tagPoint out{};
  ASSERT_EQ(COM_EM2IRPos(3, -1, &out), 0);
  EXPECT_EQ(out.x, -2);  // 0.5 * 3 * -1 - 0.75 = -2.25
  EXPECT_EQ(out.y, 1);   // -0.5 * 3 * -1 + 0.25 = 1.75
}

TEST_F(EM2IRPos, NullOutputIsRefused) { EXPECT_EQ(COM_EM2IRPos(1, 2, nullptr), -1); }

}  // namespace
