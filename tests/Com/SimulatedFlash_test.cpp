// The simulated flash keeps its packages closed outside a write transaction,
// as a board does: the sequences that the flash tests run through it then
// fail when they write before configuration mode or without the begin marker.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim/SimulatedFlash.h"

using tessaly::sim::SimulatedFlash;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A step: 'M' n sets work mode n; 'W' n writes package n. The expected
// acknowledgement byte 4 of a write: 0 accepted, 1 refused.
struct Step {
  char what;
  int n;
  int ack;
};

int write(SimulatedFlash& flash, int number) {
  Bytes report(64, 0);
  report[0] = 0x02;
  report[1] = 0xF0;
  report[2] = static_cast<std::uint8_t>(number);
  report[4] = 0xAB;
  std::vector<Bytes> replies;
  EXPECT_TRUE(flash.handle(report.data(), report.size(), replies));
  EXPECT_EQ(replies.size(), 1u);
  return replies.empty() ? -1 : replies[0][4];
}

TEST(SimulatedFlashTest, PackagesAreTakenOnlyInsideAWriteTransaction) {
  const int Q = 0x51, P = 0x50;
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"whole transaction", {{'M', 1, 0}, {'W', Q, 0}, {'W', 36, 0}, {'W', 33, 0}, {'W', P, 0}}},
      {"no configuration mode", {{'W', Q, 1}, {'W', 36, 1}, {'W', P, 1}}},
      {"driver mode", {{'M', 3, 0}, {'W', Q, 1}, {'W', 36, 1}}},
      {"no begin marker", {{'M', 1, 0}, {'W', 36, 1}, {'W', P, 0}}},
      {"after the end marker", {{'M', 1, 0}, {'W', Q, 0}, {'W', P, 0}, {'W', 36, 1}}},
      {"configuration mode left", {{'M', 1, 0}, {'W', Q, 0}, {'M', 2, 0}, {'W', 36, 1}}},
      {"configuration mode entered anew", {{'M', 1, 0}, {'W', Q, 0}, {'M', 2, 0}, {'M', 1, 0}, {'W', 36, 1}}},
      {"work mode 1 repeated keeps it open", {{'M', 1, 0}, {'W', Q, 0}, {'W', 36, 0}, {'M', 1, 0}, {'W', 37, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedFlash flash(SimulatedFlash::Contents::Uncalibrated, 0);
    flash.setRequireTransaction(true);
    for (const Step& s : c.steps) {
      if (s.what == 'M') {
        flash.setWorkMode(s.n);
        continue;
      }
      EXPECT_EQ(write(flash, s.n), s.ack) << "package " << s.n;
    }
  }
  // Without the requirement a single package is taken, as the writers' unit
  // tests write it.
  SimulatedFlash open(SimulatedFlash::Contents::Uncalibrated, 0);
  EXPECT_EQ(write(open, 36), 0);
  EXPECT_EQ(open.package(36)[0], 0xAB);
}

}  // namespace
