// Boards entering and leaving the pointer layer: where a connecting board's
// calibration and screen come from, what the registry keeps, and what the
// GUI is told.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PipelineTestSupport.h"
#include "Platform/DesktopInput.h"
#include "Platform/RecordingDesktopInput.h"
#include "Pub/PubSignals.h"
#include "support/EndingThread.h"
#include "support/TempAppRoot.h"
#include "support/Wait.h"

using namespace pipetest;
namespace p = tessaly::platform;
using tessaly::test::TempAppRoot;

namespace {

// A calibration told apart by its centre target.
void markedCalibration(tagPoint (&pts)[CALIBRATE_POINT_NUM], int centre) {
  // Only the centre differs from the identity set, so reading CalPoints[0].x after a connection is
  // enough to tell which source was used.
  identityCalibration(pts);
  pts[0] = tagPoint{centre, centre};
}

class PipelineConnection : public ::testing::Test {
 protected:
  // The recorder stands in for the real desktop, so nothing these boards do reaches the actual
  // pointer.
  PipelineConnection() { p::installDesktopInput(std::make_unique<p::RecordingDesktopInput>()); }
  ~PipelineConnection() override {
    // The pool is global, so boards still registered would take up slots in the next test. The
    // remembered screens and positions are cleared for the same reason: a leftover serial could
    // place a later board on the wrong screen.
    for (int comNo : connected_) Pub_BoardDisconnected(comNo);
    memset(g_stBoardScr, 0, sizeof g_stBoardScr);
    memset(g_stBoardPos, 0, sizeof g_stBoardPos);
  }

  int connect(const tagConnectInfo& c, const tagHotKeyInfo& h = noHotkeys()) {
    const int r = connectFromScanThread(c, h);
    // Only accepted boards are noted for teardown. The refused ninth board is therefore not
    // disconnected there.
    if (r == 0) connected_.push_back(c.comNo);
    return r;
  }
  static tagCalMapInfo cal(int comNo) {
    tagCalMapInfo info{};
    // The pool is addressed by slot, so the port is first turned into one with GetSeq. The record
    // starts zeroed, which reads as not calibrated.
    EXPECT_EQ(g_cPool.GetCalInfo(g_cPool.GetSeq(comNo), info), 0);
    return info;
  }

  TempAppRoot root_{6};
  PipelineSettings settings_;
  std::vector<int> connected_;
};

}  // namespace

TEST_F(PipelineConnection, CalibrationComesFromTheSerialTableTheStoredSetOrTheBoardsFlash) {
  markedCalibration(g_pCalibratePoints[0], 30000);
  snprintf(g_stAutoCalInfo[3].SN, sizeof g_stAutoCalInfo[3].SN, "%s", "SERIAL-0123456X");
  g_stAutoCalInfo[3].used = 1;
  // A seq of -1 marks the entry as bound to no slot. The loop below expects it to hold the board's
  // slot while connected and to return to -1 afterwards.
  g_stAutoCalInfo[3].seq = -1;
  markedCalibration(g_stAutoCalInfo[3].points, 31000);
  struct Case {
    const char* what;
    int comNo, boardType, flashUsed;
    const char* sn;
    int needSaveAndSet;
    int centre;  // 0: not calibrated
  };
  // The first two serials have 15 characters and differ only in the last one, so the length alone
  // must not select the entry. The fourth case carries the stored serial on a HID port with a
  // flash calibration and must still ignore the entry. The expected needSaveAndSet is 1 exactly
  // where the common set with centre 30000 is taken.
  const Case cases[] = {
      {"15-character serial with a stored entry", 3, 0, -1, "SERIAL-0123456X", 0, 31000},
      {"same length, another serial: no entry, no set", 3, 0, -1, "SERIAL-0123456Y", 0, 0},
      {"short serial takes the board type's set", 3, 0, -1, "SHORT-01", 1, 30000},
      {"HID board with a flash calibration", 601, 0, 3, "SERIAL-0123456X", 0, 0},
      {"HID board of type 12 takes the set", 601, 12, 3, "SHORT-01", 1, 30000},
      {"HID board without flash calibration", 601, 0, -1, "SHORT-01", 1, 30000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tagConnectInfo info = boardRecord(c.comNo, c.boardType, c.sn);
    // The flash count has to be in the record before it connects, because the choice of
    // calibration is made during the connection.
    info.FlashUsedTimes = c.flashUsed;
    ASSERT_EQ(connect(info), 0);
    const int seq = g_cPool.GetSeq(c.comNo);
    EXPECT_EQ(g_cPool.m_stConnectInfo[seq].needSaveAndSet, c.needSaveAndSet);
    const tagCalMapInfo m = cal(c.comNo);
    EXPECT_EQ(m.IsCalibrateOK, c.centre != 0 ? 1 : 0);
    if (c.centre != 0) {
      EXPECT_EQ(m.CalPoints[0].x, c.centre);
    }
    EXPECT_EQ(g_stAutoCalInfo[3].seq, c.centre == 31000 ? seq : -1) << "the entry is bound to the slot";
    // Ports 3 and 601 are reused by later cases, so the board must leave before the next round.
    // Clearing the list then keeps the fixture from disconnecting it a second time.
    Pub_BoardDisconnected(c.comNo);
    connected_.clear();
    EXPECT_EQ(g_stAutoCalInfo[3].seq, -1) << "unbound when the board leaves";
  }
}

TEST_F(PipelineConnection, ScreenComesFromTheRememberedSerialNumbers) {
  // The second screen is 1024 x 768 and begins at x 1280, right where the 1280 pixels of the main
  // screen end.
  g_nSubScreenX = 1024;
  g_nSubScreenY = 768;
  g_nSubStartX = 1280;
  g_nSubStartY = 0;
  snprintf(g_stBoardScr[1].SN, sizeof g_stBoardScr[1].SN, "%s", "SUB-BOARD-");  // the first 10 characters
  g_stBoardScr[1].position = 2;
  // The first serial begins with the ten remembered characters and gets the second screen. The
  // other matches no entry and falls back to the main screen, 1280 wide from x 0.
  ASSERT_EQ(connect(boardRecord(3, 0, "SUB-BOARD-000123")), 0);
  ASSERT_EQ(connect(boardRecord(4, 0, "MAIN-BOARD-0001")), 0);
  const tagConnectInfo& sub = g_cPool.m_stConnectInfo[g_cPool.GetSeq(3)];
  EXPECT_EQ(sub.ActScreenX, 1024);
  EXPECT_EQ(sub.ActScreenY, 768);
  EXPECT_EQ(sub.ActScreenStartX, 1280);
  const tagConnectInfo& main = g_cPool.m_stConnectInfo[g_cPool.GetSeq(4)];
  EXPECT_EQ(main.ActScreenX, 1280);
  EXPECT_EQ(main.ActScreenStartX, 0);

  // Dual mode 3: the remembered position becomes the board's map type, on the
  // main screen.
  for (int comNo : connected_) Pub_BoardDisconnected(comNo);
  connected_.clear();
  // The second screen stays configured from the first half, so a start of 0 and a width of 1280
  // below show that this mode ignores it. Two positions are remembered, and the map type 2 proves
  // that the matching entry was used and not simply the first.
  g_nDualMode = 3;
  snprintf(g_stBoardPos[0].SN, sizeof g_stBoardPos[0].SN, "%s", "LEFT-BOARD");
  g_stBoardPos[0].position = 1;
  snprintf(g_stBoardPos[1].SN, sizeof g_stBoardPos[1].SN, "%s", "RIGHT-BOARD");
  g_stBoardPos[1].position = 2;
  ASSERT_EQ(connect(boardRecord(3, 0, "RIGHT-BOARD-77")), 0);
  const tagConnectInfo& right = g_cPool.m_stConnectInfo[g_cPool.GetSeq(3)];
  EXPECT_EQ(right.mapType, 2);
  EXPECT_EQ(right.ActScreenStartX, 0);
  EXPECT_EQ(right.ActScreenX, 1280);
}

TEST_F(PipelineConnection, RecordsAreNormalisedAndASerialFillingItsFieldIsReadBounded) {
  tagConnectInfo info = boardRecord(3, 0);
  memset(info.SN, ' ', sizeof info.SN);  // 30 characters, no terminator
  // Two spaces remain in front of the 24 characters and four behind them, so trimming must work at
  // both ends.
  memcpy(info.SN + 2, "FULL-FIELD-SERIAL-NUMBER", 24);
  info.nNewCalibrate = 1;
  tagHotKeyInfo h = noHotkeys();
  // Connecting must rewrite these inputs: CheckKey goes in as 1 and is stored as 0, with nKeyType
  // 1 in the hotkey record and nCheckPPT 1 in the connection record.
  h.expressKey = 16;
  h.CheckKey = 1;
  ASSERT_EQ(connect(info, h), 0);
  const int seq = g_cPool.GetSeq(3);
  const tagConnectInfo& c = g_cPool.m_stConnectInfo[seq];
  // The length is bounded by the field, so the check itself cannot run past a serial stored
  // without a terminator.
  EXPECT_EQ(std::string(c.SN, strnlen(c.SN, sizeof c.SN)), "FULL-FIELD-SERIAL-NUMBER");
  EXPECT_EQ(c.nNewCalibrate, 0);
  EXPECT_EQ(c.nCheckPPT, 1);
  EXPECT_EQ(g_cPool.m_stHotKeyInfo[seq].CheckKey, 0);
  EXPECT_EQ(g_cPool.m_stHotKeyInfo[seq].nKeyType, 1);
}

TEST_F(PipelineConnection, ANinthBoardIsRefusedAndTheGuiHearsOfEveryArrivalAndDeparture) {
  int argc = 1;
  char name[] = "pipeline";
  char* argv[] = {name, nullptr};
  std::unique_ptr<QCoreApplication> app;
  // Qt allows one application object per process, so one is created only if the test runner has
  // none. The arguments are declared before it because it keeps referring to them while it lives.
  if (QCoreApplication::instance() == nullptr) app = std::make_unique<QCoreApplication>(argc, argv);
  QObject receiver;
  std::vector<std::string> heard;
  // With receiver as context, a signal emitted on another thread is queued to this one. The list
  // is thus changed only here and needs no lock, but queued entries appear only once this thread
  // processes its events.
  QObject::connect(&PUB_SS, &PUBComClass::BoardConnected, &receiver,
                   [&](int comNo) { heard.push_back("+" + std::to_string(comNo)); });
  QObject::connect(&PUB_SS, &PUBComClass::BoardDisconnectd, &receiver,
                   [&](int comNo) { heard.push_back("-" + std::to_string(comNo)); });

  // The eight slots are filled by ports 10 to 17. Port 99 is then refused and must not be left
  // half registered, hence the GetSeq check after it.
  for (int i = 0; i < MAX_CONNECT_NUM; ++i) ASSERT_EQ(connect(boardRecord(10 + i, 0)), 0);
  EXPECT_EQ(connect(boardRecord(99, 0)), -1);
  EXPECT_EQ(g_cPool.GetSeq(99), -1);
  // Departures come from the boards' receive threads.
  int unknown = 0, known = -2;
  // The results start at 0 and -2, values that fail the checks below, so a lambda that did not run
  // would be noticed.
  tessaly::test::runOnItsOwnThread("the receive thread", [&] {
    unknown = Pub_BoardDisconnected(99);
    known = Pub_BoardDisconnected(12);
  });
  EXPECT_EQ(unknown, -1);
  ASSERT_EQ(known, 0);
  // Port 12 was the third to connect, index 2, and has already left, so it is taken off the
  // teardown list.
  connected_.erase(connected_.begin() + 2);

  // Nine messages are expected, eight arrivals and one departure. The departure was sent from
  // another thread, so it may still be on its way when that thread has ended.
  tessaly::test::waitUntil([&] { return heard.size() >= 9; });
  ASSERT_EQ(heard.size(), 9u);
  for (int i = 0; i < MAX_CONNECT_NUM; ++i) EXPECT_EQ(heard[i], "+" + std::to_string(10 + i));
  EXPECT_EQ(heard[8], "-12") << "an unregistered port tells the GUI nothing";
}

TEST_F(PipelineConnection, StartOfThePointerLayerForbidsFlashWritesAndClearsTheDoubleClickWindow) {
  // The values are set to something other than the expected result first, so the checks show that
  // PubInit changed them.
  g_nCanWriteFlash = 1;
  g_DclickTime = 300;
  g_DclickOffset = 2;
  // An entry holding a point but marked unused and bound to slot 5 must come out used and unbound.
  g_stBoardCalInfo[2].points[4].x = 100;
  g_stBoardCalInfo[2].used = 0;
  g_stBoardCalInfo[2].seq = 5;
  PubInit();
  EXPECT_EQ(g_nCanWriteFlash, 0);
  EXPECT_EQ(g_DclickTime, 0);
  EXPECT_EQ(g_DclickOffset, 0);
  EXPECT_EQ(g_stBoardCalInfo[2].used, 1);
  EXPECT_EQ(g_stBoardCalInfo[2].seq, -1);
  // The fixture does not reset this table, so the test clears its own entry.
  memset(&g_stBoardCalInfo[2], 0, sizeof g_stBoardCalInfo[2]);
}

// A point holding the pipeline mutex finds its slot without the pool's lock,
// which holds only while no slot is freed meanwhile: every removal from the
// pool, whoever makes it and whatever it holds, frees the slot with the
// pipeline mutex held by the removing thread. A port that is not registered
// frees nothing.
namespace {
// One freed slot, with whether the thread freeing it held the pipeline mutex at that moment.
struct Removal {
  int seq;
  bool pipelineHeld;
};
// Removals run on other threads in some cases, so the record is guarded by a mutex of its own.
std::mutex g_removalsMutex;
std::vector<Removal> g_removals;
void witnessRemoval(int seq) {
  std::lock_guard<std::mutex> lock(g_removalsMutex);
  // The pool calls this on the removing thread, which is what makes heldByThisThread answer for
  // the right one.
  g_removals.push_back({seq, PipelineLock::heldByThisThread()});
}
}  // namespace

TEST_F(PipelineConnection, EveryRemovalFromThePoolHoldsThePipelineMutex) {
  struct Case {
    const char* what;
    std::function<void(int comNo)> remove;
    bool registered;
  };
  const Case cases[] = {
      {"a board leaving on its receive thread",
       [](int comNo) {
         tessaly::test::runOnItsOwnThread("the receive thread", [comNo] { Pub_BoardDisconnected(comNo); });
       },
       true},
      {"a removal from a thread holding nothing",
       [](int comNo) {
         tessaly::test::runOnItsOwnThread("a thread holding nothing", [comNo] { g_cPool.RemoveFromPool(comNo); });
       },
       true},
      {"a removal under the caller's own hold",
       [](int comNo) {
         // The caller already holds the pipeline mutex here, so RemoveFromPool must cope with that
         // and not block on its own thread.
         PipelineLock lock(PipelineLock::Wait);
         g_cPool.RemoveFromPool(comNo);
       },
       true},
      {"a port that is not registered", [](int) { g_cPool.RemoveFromPool(650); }, false},
  };
  CConnectPool::SetRemovalWitnessForTesting(witnessRemoval);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      // The inner scope releases this lock before the removal starts. The witness takes the same
      // mutex, and holding it across the call would deadlock.
      std::lock_guard<std::mutex> lock(g_removalsMutex);
      g_removals.clear();
    }
    ASSERT_EQ(connectFromScanThread(boardRecord(640, 0)), 0);
    // The slot has to be read now, because after a removal the port no longer leads to one.
    const int seq = g_cPool.GetSeq(640);
    c.remove(640);
    std::vector<Removal> seen;
    {
      std::lock_guard<std::mutex> lock(g_removalsMutex);
      seen = g_removals;
    }
    if (c.registered) {
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].seq, seq);
      EXPECT_TRUE(seen[0].pipelineHeld) << "the slot was freed without the pipeline mutex";
      EXPECT_LT(g_cPool.GetSeq(640), 0);
      // A hold taken for the removal must not outlast it on this thread.
      EXPECT_FALSE(PipelineLock::heldByThisThread());
    } else {
      EXPECT_TRUE(seen.empty());
      // Removing port 650 must leave the board on port 640 in its slot. It is then removed
      // explicitly, since it was connected without the fixture's list.
      EXPECT_EQ(g_cPool.GetSeq(640), seq);
      g_cPool.RemoveFromPool(640);
    }
  }
  // The witness is global to the pool, so it is taken out again before other tests remove boards.
  CConnectPool::SetRemovalWitnessForTesting(nullptr);
}
