#pragma once
// What a board under test shows on the test page, as the receive threads'
// points reach it: "P<type> <x>,<y>" a point at board position x, y;
// "T<slot>,<code>" a pen-tray event; "L" every pen up (seen when a pen was
// down). The signals are taken directly: the receive threads emit them and a
// test thread has no event loop.

#include <gtest/gtest.h>

#include <QObject>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "Base/BoardTraits.h"
#include "Pub/ConnectPool.h"
#include "Pub/Pipeline/PointDispatch.h"
#include "Pub/PubSignals.h"
#include "support/Wait.h"

namespace tessaly::test {

// Puts board comNo in test state: its points go to the test page.
inline void testMode(int comNo) {
  g_cPool.m_stConnectInfo[g_cPool.GetSeq(comNo)].comStatus = BOARD_STATUS_TESTING;
}

class TestPageView {
 public:
  explicit TestPageView(int comNo) : comNo_(comNo) {
    // Direct: the receive threads emit, the test thread has no event loop.
    QObject::connect(
        &PUB_SS, &PUBComClass::GetTestPoint, &receiver_,
        [this](int comNo, int, TESTPOINTINFO i) {
          if (comNo != comNo_) return;
          char text[64];
          if (i.penType == PEN_TRAY)
            std::snprintf(text, sizeof text, "T%d,%d", i.parm1, i.parm2);
          else
            std::snprintf(text, sizeof text, "P%d %d,%d", i.penType, i.OrgX, i.OrgY);
          add(text);
        },
        Qt::DirectConnection);
    QObject::connect(
        &PUB_SS, &PUBComClass::PenLeftBoard, &receiver_,
        [this](int comNo) {
          if (comNo == comNo_) add("L");
        },
        Qt::DirectConnection);
  }
  std::vector<std::string> seen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    seen_.clear();
  }
  // Waits until at least n events were seen and takes all seen so far.
  std::vector<std::string> take(std::size_t n) {
    EXPECT_TRUE(waitUntil([&] { return seen().size() >= n; })) << ::testing::PrintToString(seen());
    const auto got = seen();
    clear();
    return got;
  }

 private:
  void add(const std::string& s) {
    std::lock_guard<std::mutex> lock(mutex_);
    seen_.push_back(s);
  }
  const int comNo_;
  QObject receiver_;
  mutable std::mutex mutex_;
  std::vector<std::string> seen_;
};

}  // namespace tessaly::test
