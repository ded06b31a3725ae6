// Holds of one setting nest: every holder gives back only what it changed,
// in whatever order the holds end, and each hold ends once.

#include "Settings/SettingHold.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/EndingThread.h"

namespace {

// One step of a case: hold `value` under name `who`, or end the hold `who`.
struct Step {
  enum Kind { Hold, End, Destroy } kind;
  int who;
  int value;     // Hold only
  int expected;  // the setting after the step
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

TEST(SettingHold, EachHolderGivesBackOnlyWhatItChanged) {
  const Case cases[] = {
      {"one hold", {{Step::Hold, 0, 0, 0}, {Step::End, 0, 0, 4}}},
      // The dongle's set-up phase holds the limit, a second dialog holds it
      // too, the set-up ends first: the limit stays held until the second
      // ends, then goes back to what it was before either.
      {"the outer hold ends first",
       {{Step::Hold, 0, 0, 0}, {Step::Hold, 1, 0, 0}, {Step::End, 0, 0, 0}, {Step::End, 1, 0, 4}}},
      {"the inner hold ends first",
       {{Step::Hold, 0, 0, 0}, {Step::Hold, 1, 0, 0}, {Step::End, 1, 0, 0}, {Step::End, 0, 0, 4}}},
      // Different values: the latest hold still in place decides.
      {"holds of different values",
       {{Step::Hold, 0, 7, 7}, {Step::Hold, 1, 9, 9}, {Step::End, 1, 0, 7}, {Step::End, 0, 0, 4}}},
      {"a hold below a later one ends",
       {{Step::Hold, 0, 7, 7}, {Step::Hold, 1, 9, 9}, {Step::End, 0, 0, 9}, {Step::End, 1, 0, 4}}},
      {"a hold ended twice",
       {{Step::Hold, 0, 0, 0}, {Step::Hold, 1, 2, 2}, {Step::End, 1, 0, 0}, {Step::End, 1, 0, 0},
        {Step::End, 0, 0, 4}}},
      {"a hold that goes without end()", {{Step::Hold, 0, 0, 0}, {Step::Destroy, 0, 0, 4}}},
      {"a setting held again after its holds ended",
       {{Step::Hold, 0, 0, 0}, {Step::End, 0, 0, 4}, {Step::Hold, 1, 1, 1}, {Step::End, 1, 0, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int setting = 4;
    std::unique_ptr<SettingHold> holds[2];
    int index = 0;
    for (const Step& step : c.steps) {
      SCOPED_TRACE(index++);
      switch (step.kind) {
        case Step::Hold: holds[step.who] = std::make_unique<SettingHold>(setting, step.value); break;
        case Step::End: holds[step.who]->end(); break;
        case Step::Destroy: holds[step.who].reset(); break;
      }
      EXPECT_EQ(setting, step.expected);
    }
    EXPECT_EQ(SettingHold::holdsOf(setting), 0);
  }
}

// A hold moved into another object (a vector growing) is still one hold.
TEST(SettingHold, AMovedHoldEndsOnce) {
  int setting = 3;
  std::vector<SettingHold> holds;
  holds.emplace_back(setting, 0);
  holds.emplace_back(setting, 1);
  holds.reserve(16);
  EXPECT_EQ(SettingHold::holdsOf(setting), 2);
  SettingHold moved = std::move(holds.front());
  EXPECT_FALSE(holds.front().active());
  holds.clear();
  EXPECT_EQ(setting, 0);
  EXPECT_EQ(SettingHold::holdsOf(setting), 1);
  moved = SettingHold(setting, 5);
  EXPECT_EQ(setting, 5);
  EXPECT_EQ(SettingHold::holdsOf(setting), 1);
  moved.end();
  EXPECT_EQ(setting, 3);
}

// Holders on several threads: whatever the interleaving, the value before
// the first hold comes back once the last has ended.
TEST(SettingHold, HoldersOnSeveralThreadsLeaveTheValueTheyFound) {
  int setting = 6;
  std::vector<std::unique_ptr<tessaly::test::EndingThread>> threads;
  for (int t = 0; t < 4; ++t) {
    threads.push_back(std::make_unique<tessaly::test::EndingThread>("holder " + std::to_string(t)));
    threads.back()->start([&setting] {
      for (int i = 0; i < 500; ++i) SettingHold hold(setting, 0);
    });
  }
  for (auto& t : threads) t->join();
  EXPECT_EQ(setting, 6);
  EXPECT_EQ(SettingHold::holdsOf(setting), 0);
}

}  // namespace
