// The point dispatch: the busy pipeline, refusals, the calibrating and
// testing states, silent pens, and touch input switched off.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PipelineTestSupport.h"
#include "Platform/DesktopInput.h"
#include "Platform/RecordingDesktopInput.h"
#include "Pub/Pipeline/HotkeyZones.h"
#include "Pub/PubSignals.h"
#include "Base/DebugLog.h"
#include "support/EndingThread.h"
#include "support/LogLines.h"
#include "support/TempAppRoot.h"

using namespace pipetest;
namespace p = tessaly::platform;
using tessaly::test::TempAppRoot;

namespace {

// What PUB_SS posts, caught on the posting thread.
class Posts {
 public:
  // Qt::DirectConnection runs each lambda inside the emit itself, on whichever thread emits, so a
  // post is recorded by the time the emitting call returns and no event loop has to run. That is
  // also why the containers are guarded by m_.
  Posts() {
    c_.push_back(QObject::connect(
        &PUB_SS, &PUBComClass::GetCalibratePoint, &PUB_SS,
        [this](int t, int x, int y) { add("cal " + std::to_string(t) + " " + std::to_string(x) + " " + std::to_string(y)); },
        Qt::DirectConnection));
    c_.push_back(QObject::connect(
        &PUB_SS, &PUBComClass::QuitCalibrate, &PUB_SS, [this](int comNo) { add("quit " + std::to_string(comNo)); },
        Qt::DirectConnection));
    c_.push_back(QObject::connect(
        &PUB_SS, &PUBComClass::GetTestPoint, &PUB_SS,
        [this](int comNo, int, TESTPOINTINFO i) {
          // Both containers change under one lock, so the lambda writes got_ directly: calling
          // add() here would lock m_, which is not recursive, a second time.
          std::lock_guard<std::mutex> lock(m_);
          tests_.push_back(i);
          got_.push_back("test " + std::to_string(comNo));
        },
        Qt::DirectConnection));
    c_.push_back(QObject::connect(
        &PUB_SS, &PUBComClass::RefreshMenu, &PUB_SS, [this] { add("menu"); }, Qt::DirectConnection));
  }
  // The lambdas capture this while PUB_SS lives on after the test, so each connection has to be
  // cut before the object goes.
  ~Posts() {
    for (auto& c : c_) QObject::disconnect(c);
  }
  // Hands over the posts and leaves got_ empty, so each call sees what came since the previous
  // one. tests() in contrast returns a copy and keeps accumulating.
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(m_);
    std::vector<std::string> out;
    out.swap(got_);
    return out;
  }
  std::vector<tagTestPointInfo> tests() {
    std::lock_guard<std::mutex> lock(m_);
    return tests_;
  }

 private:
  void add(std::string s) {
    std::lock_guard<std::mutex> lock(m_);
    got_.push_back(std::move(s));
  }
  std::mutex m_;
  std::vector<std::string> got_;
  std::vector<tagTestPointInfo> tests_;
  std::vector<QMetaObject::Connection> c_;
};

class PipelineDispatch : public ::testing::Test {
 protected:
  PipelineDispatch() {
    // installDesktopInput takes ownership; input_ is a borrowed pointer, usable only while this
    // backend stays installed.
    auto input = std::make_unique<p::RecordingDesktopInput>();
    input_ = input.get();
    p::installDesktopInput(std::move(input));
  }
  // Members are destroyed in reverse order, which would take posts_ first. Clearing boards_ here
  // lets the receive threads go while posts_, settings_ and root_ still exist.
  ~PipelineDispatch() override { boards_.clear(); }

  // The returned reference survives later calls, since boards_ holds pointers and growing it does
  // not move the ReceiveThread objects. It dangles after boards_.clear().
  ReceiveThread& board(int comNo, int boardType, int connectType = 0) {
    tagConnectInfo c = boardRecord(comNo, boardType);
    c.connectType = connectType;
    EXPECT_EQ(connectFromScanThread(c), 0);
    boards_.push_back(std::make_unique<ReceiveThread>(comNo));
    return *boards_.back();
  }
  // Counts over the whole log, so a test either relies on its fresh TempAppRoot or compares with a
  // count taken earlier. The flush comes first so that lines still buffered are in the file that
  // is read.
  int logCount(const char* text) const {
    FlushDebugFile();
    return tessaly::test::timesLogged(root_.readFile("log/debug_pub.txt"), text);
  }

  TempAppRoot root_{6};
  PipelineSettings settings_;
  p::RecordingDesktopInput* input_ = nullptr;
  std::vector<std::unique_ptr<ReceiveThread>> boards_;
  Posts posts_;
};

}  // namespace

TEST_F(PipelineDispatch, APointArrivingWhileThePipelineIsBusyIsDroppedWithoutALine) {
  ReceiveThread& b = board(3, 1);
  const int linesBefore = logCount("Pub_ProcessCursorData(seq=");
  {
    // The lock is held by the test thread and the point is sent from another one, because a thread
    // must not try to lock a std::mutex it already owns. The block ends before b.point below,
    // which would otherwise meet a busy pipeline too.
    std::lock_guard<std::mutex> busy(g_pipelineStateMutex);  // another point is being processed
    tessaly::test::runOnItsOwnThread("the other board's thread",
                                     [] { Pub_ProcessCursorData(3, 1, kContact, 20000, 20000, 500, 1, 0, 0); });
  }
  EXPECT_TRUE(input_->events().empty());
  EXPECT_EQ(logCount("Pub_ProcessCursorData(seq="), linesBefore);
  b.point(1, kContact, 20000, 20000, 500, 1);
  EXPECT_FALSE(input_->events().empty()) << "a free pipeline takes the point";
}

TEST_F(PipelineDispatch, UnregisteredPortsAndPenZeroAreRefusedWithTheirLines) {
  board(3, 0);
  Pub_ProcessCursorData(77, 1, kContact, 100, 100, 0, 0, 0, 0);
  EXPECT_EQ(logCount("Return 1"), 1);
  Pub_ProcessCursorData(3, 0, kContact, 100, 100, 0, 0, 0, 0);
  Pub_ProcessCursorData(3, -4, kContact, 100, 100, 0, 0, 0, 0);
  EXPECT_EQ(logCount("Return 2"), 2);
  EXPECT_TRUE(input_->events().empty());
}

TEST_F(PipelineDispatch, CalibrationTakesContactsOfTheFirstBoardAndQuitsOnTheFifthRightButton) {
  ReceiveThread& a = board(3, 0);
  ReceiveThread& b = board(4, 0);
  ASSERT_EQ(Pub_StartCalibrate(3), 0);
  ASSERT_EQ(Pub_StartCalibrate(4), 0);  // both boards calibrating; the first to touch owns it
  // Board 3 touches first and becomes the owner, so the contact from board 4 posts nothing and
  // logs "Return 6" instead. The up report of the owner is not a calibration point either and logs
  // "Return 5".
  a.point(1, kContact, 1000, 2000);
  b.point(1, kContact, 3000, 4000);
  EXPECT_EQ(posts_.take(), (std::vector<std::string>{"cal 0 1000 2000"}));
  EXPECT_EQ(logCount("Return 6"), 1);
  a.point(1, kUp, 1000, 2000);
  EXPECT_EQ(logCount("Return 5"), 1);

  for (int i = 0; i < 4; ++i) a.point(1, kSideButton, 1000, 2000);
  EXPECT_TRUE(posts_.take().empty()) << "four right-button points only log";
  // Points five and six of the run each post a quit, so the count is not reset by quitting. Only
  // the contact further down resets it, after which a single right-button point posts nothing.
  a.point(1, kSideButton, 1000, 2000);
  a.point(1, kSideButton, 1000, 2000);
  EXPECT_EQ(posts_.take(), (std::vector<std::string>{"quit 3", "quit 3"}));
  a.point(1, kContact, 1000, 2000);
  a.point(1, kSideButton, 1000, 2000);
  EXPECT_EQ(posts_.take(), (std::vector<std::string>{"cal 0 1000 2000"})) << "another point starts the count again";
  EXPECT_TRUE(input_->events().empty()) << "calibration points never reach the desktop";
  Pub_EndCalibrate(3);
  Pub_EndCalibrate(4);
  EXPECT_EQ(Pub_StartCalibrate(77), 1);
}

TEST_F(PipelineDispatch, EndOfAPsCalibrationSetsTheThresholdFromMoreThan100Points) {
  for (int points : {100, 101}) {
    SCOPED_TRACE(points);
    g_nThreshold = 555;
    ReceiveThread& b = board(3, 2);
    ASSERT_EQ(Pub_StartCalibrate(3), 0);
    // Even points carry 1100 and odd ones 900. With 101 points that is 51 and 50 of them, and the
    // mean 101100 / 101 is cut to 1000; with 100 points the threshold keeps its 555.
    for (int i = 0; i < points; ++i) b.point(1, kContact, 1000, 2000, i % 2 ? 900 : 1100);
    Pub_EndCalibrate(3);
    EXPECT_EQ(g_nThreshold, points > 100 ? (1100 * 51 + 900 * 50) / 101 : 555);
    // Ends the board so that the next round can register port 3 afresh.
    boards_.clear();
  }
}

TEST_F(PipelineDispatch, TestPagePointsCarryMainScreenPixelsOrZeroWhenNotMapped) {
  ReceiveThread& b = board(3, 0);
  Pub_StartTestMode(0);
  b.point(1, kContact, rawX(640), rawY(512));
  // An uncalibrated board: no pixel.
  tagPoint zero[CALIBRATE_POINT_NUM] = {};
  // SetCalInfo is addressed by the pool's sequence number, not by the port, hence the GetSeq
  // lookup.
  ASSERT_EQ(g_cPool.SetCalInfo(g_cPool.GetSeq(3), CALIBRATE_POINT_NUM, zero), 0);
  b.point(2, kContact, rawX(100), rawY(100));
  Pub_EndTestMode(0);
  const std::vector<tagTestPointInfo> t = posts_.tests();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].penID, 1);
  EXPECT_EQ(t[0].OrgX, rawX(640));
  EXPECT_EQ(t[0].pixX, 640);
  EXPECT_EQ(t[0].pixY, 512);
  EXPECT_EQ(t[0].penType, kContact);
  EXPECT_EQ(t[1].pixX, 0);
  EXPECT_EQ(t[1].pixY, 0);
  EXPECT_TRUE(input_->events().empty());
  EXPECT_EQ(g_cPool.m_stConnectInfo[g_cPool.GetSeq(3)].comStatus, 0);
}

TEST_F(PipelineDispatch, APenThatFallsSilentIsReleasedAfterItsBoardsTimeout) {
  struct Case {
    const char* what;
    int connectType;
    int silentMs;
    bool released;
  };
  const Case cases[] = {
      {"IR board, 120 ms", 0, 120, false},
      {"IR board, 121 ms", 0, 121, true},
      {"behind the dongle, 100 ms", 3, 100, false},
      {"behind the dongle, 101 ms", 3, 101, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReceiveThread& b = board(3, 0, c.connectType);
    const int seq = g_cPool.GetSeq(3);
    advance(10);
    b.point(1, kContact, 20000, 20000);
    b.point(2, kContact, 40000, 40000);
    advance(c.silentMs);
    // Silence is noticed when another point of the board arrives: both pens last reported at the
    // same clock time, and this point of pen 1 makes the dispatch look at pen 2. The limit itself
    // still counts as in time, so 120 ms keeps the pen and 121 ms releases it.
    b.point(1, kContact, 20000, 20000);  // pen 1 goes on, pen 2 said nothing
    EXPECT_EQ(g_nPenLeftBoard[seq][2], c.released ? 1 : 0);
    boards_.clear();
  }
}

TEST_F(PipelineDispatch, HoldingAHotkeyLongerThan3sWhileTouchIsOffTurnsTouchBackOn) {
  // A left hotkey bar of one key at raw x 1000..3000, y 10000..12000.
  tagHotKeyInfo h = noHotkeys();
  h.expressKey = 2;
  h.nHasLeftKey = 1;
  h.nLeftL = 1000, h.nLeftT = 10000, h.nLeftR = 3000, h.nLeftB = 12000;
  // Registered by hand because board() passes no hotkeys.
  ASSERT_EQ(connectFromScanThread(boardRecord(3, 0), h), 0);
  boards_.push_back(std::make_unique<ReceiveThread>(3));
  ReceiveThread& b = *boards_.back();

  // The first contact on the key starts the hold and the second, after the clock has moved,
  // measures it: 3000 ms does not arm the switch, 3001 ms does.
  for (int held : {3000, 3001}) {
    SCOPED_TRACE(held);
    g_nEnableTouch = 0;
    g_nSwitchFlag = 0;
    b.point(1, kContact, 2000, 11000);
    advance(held);
    b.point(1, kContact, 2000, 11000);
    EXPECT_EQ(g_nSwitchFlag, held > 3000 ? 1 : 0);
    b.point(1, kContact, 30000, 30000);  // off the key: the hold is over
    EXPECT_EQ(g_nSwitchFlag, 0);
  }
  // Armed, then all pens lifted: touch input comes back and the menu is rebuilt.
  g_nEnableTouch = 0;
  b.point(1, kContact, 2000, 11000);
  advance(3001);
  b.point(1, kContact, 2000, 11000);
  // Drops whatever was posted so far, so that the "menu" expected below can only come from the
  // release of all pens.
  posts_.take();
  b.allPensUp();
  EXPECT_EQ(g_nEnableTouch, 1);
  EXPECT_EQ(posts_.take(), (std::vector<std::string>{"menu"}));
  EXPECT_TRUE(input_->events().empty()) << "nothing reached the desktop while touch was off";
}
