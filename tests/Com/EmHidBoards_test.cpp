// EM pen boards on HID and the two combined EM and IR boards: simulated
// firmwares behind the virtual HID backend, found by the real HID scan and
// served by their receive threads. Windows run on a clock the test moves.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "../Pub/PipelineTestSupport.h"
#include "Base/BoardTraits.h"
#include "Com/DeviceGlobals.h"
#include "Base/ThreadTable.h"
#include "Com/Family/NewEmIrHid/NewEmIrHid.h"
#include "Com/Hid/DeviceRequests.h"
#include "Com/Hid/HidScan.h"
#include "Com/Scan/Families.h"
#include "Platform/Pause.h"
#include "Platform/QXHid.h"
#include "Platform/VirtualHid.h"
#include "sim/EmHidSim.h"
#include "sim/ReceiveRounds.h"
#include "support/BoardClock.h"
#include "support/HidLayer.h"
#include "support/LogLines.h"
#include "support/TempAppRoot.h"
#include "support/Wait.h"
#include "TestPageView.h"

using namespace pipetest;
using tessaly::sim::EmHidSim;
using tessaly::test::TempAppRoot;
using tessaly::test::timesLogged;
using tessaly::test::waitUntil;
using Bytes = std::vector<std::uint8_t>;

namespace {

std::atomic<int> g_offset{0};
int offsetClock() {
  using namespace std::chrono;
  return 30000000 +
         static_cast<int>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() % 100000000) +
         g_offset.load();
}
void cappedSleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(std::min(std::max(ms, 0), 20))); }
using tessaly::test::statusOf;
void holdTheClock() {
  clockNow() = offsetClock();
  tessaly::setClockForTesting(testClock);
}
// The receive runs of board comNo have gone round on the clock's new value,
// still running.
void settle(int comNo = 601) {
  EXPECT_TRUE(tessaly::sim::ReceiveRounds::wentRound(comNo)) << "the thread did not go round";
}
// Moves the clock as a pass of board comNo's receive runs begins and lets
// that pass end: for a tick at which two timers fall due (the pen-down's lift
// and the last data's), which then act in the order the pass looks at them.
void advanceAtAPass(int ms, int comNo = 601) {
  EXPECT_TRUE(tessaly::sim::ReceiveRounds::moveClockAtAPass(comNo, [ms] { advance(ms); }))
      << "the thread did not go round";
}
// After the clock moved to a time at which board comNo ends: its receive
// runs go round on the new value (the pause bell rung until they have) until
// one ends its loop, and the board leaves the registry while the bell keeps
// ringing, so that no wait of its runs outlasts the test's patience.
bool endsOnTheMovedClock(int comNo = 601) {
  const bool ended = waitUntil([comNo] { return !tessaly::sim::ReceiveRounds::wentRound(comNo); });
  return ended && waitUntil([comNo] {
           tessaly::platform::wakePauses();
           return g_cPool.GetSeq(comNo) < 0;
         });
}

Bytes padded(Bytes b, std::size_t n) {
  b.resize(n, 0);
  return b;
}
int count(const std::vector<Bytes>& got, const Bytes& b) { return static_cast<int>(std::count(got.begin(), got.end(), b)); }

class EmHidBoards : public ::testing::Test {
 protected:
  void SetUp() override {
    g_offset = 0;
    tessaly::setClockForTesting(offsetClock);
    tessaly::setSleepForTesting(cappedSleep);
    g_com_nEMIRHIDBurnDoubleMod = 0;
    ASSERT_NO_FATAL_FAILURE(tessaly::test::openVirtualHidLayer(backend_));
    baseThreads_ = VOS_ThreadHandles();
  }
  void TearDown() override {
    if (HasFailure() && getenv("DUMP_LOG")) fprintf(stderr, "%s\n", log().right(15000).constData());
    tessaly::test::askEveryBoardToEnd();
    tessaly::setClockForTesting(offsetClock);
    // Answer windows of a board that stopped answering pass at once.
    waitUntil([] {
      g_offset += 500;
      return g_cPool.m_nTotalNum.load() == 0 && g_com_nNewEMIRMainThdStatus.load() != 2;
    });
    waitUntil([] { return g_com_nIRConnStatus.load() == 0 && g_com_nEMConnStatus.load() == 0; }, 5000);
    // A board's thread still runs for a moment after its slot was freed
    // (the disconnection's last steps read settings the fixture restores).
    std::vector<pthread_t> boardThreads;
    for (pthread_t t : VOS_ThreadHandles())
      if (std::find(baseThreads_.begin(), baseThreads_.end(), t) == baseThreads_.end()) boardThreads.push_back(t);
    EXPECT_TRUE(VOS_WaitThreadsLeft(boardThreads, 5000));
    g_com_nEMIRHIDBurnDoubleMod = 0;
    g_nSupportNewEMIR = 0;
    QXHID_Close();
    tessaly::platform::installHidBackend(nullptr);
    tessaly::setSleepForTesting(nullptr);
    tessaly::setClockForTesting(testClock);
  }
  std::shared_ptr<EmHidSim> plug(int boardType, std::uint8_t hardware = 35) {
    auto sim = std::make_shared<EmHidSim>(boardType, hardware);
    sims_.push_back(sim);
    ids_.push_back(tessaly::sim::plugIn(*backend_, sim));
    const int n = static_cast<int>(sims_.size());
    waitUntil([n] { return gHID_DeviceCount.load() == n; });
    return sim;
  }
  bool connect(int node, int comNo) {
    return HID_Scan(node) == 0 && waitUntil([comNo] { return statusOf(comNo) == 2; });
  }
  QByteArray log() const { return root_.readFile("log/debug_com.txt"); }
  // Pen frames on the newer board's EM side, gapMs apart on a held clock,
  // seen on the test page: nothing 79 ms after the last, a lift at 80 ms.
  void expectTheLiftEightyMillisecondsAfterTheLastOf(int frames, int gapMs) {
    auto ir = plug(BOARD_NEW_EMIR, 0x25);
    auto em = plug(BOARD_NEW_EMIR_EM, 0x25);
    ASSERT_TRUE(connect(0, 601));
    ASSERT_TRUE(waitUntil([] { return g_com_nNewEMIRSum.load() == 2; }));
    tessaly::test::TestPageView view(601);
    tessaly::test::testMode(601);
    holdTheClock();
    for (int i = 0; i < frames; ++i) {
      if (i > 0) advance(gapMs);
      view.clear();
      ASSERT_TRUE(em->pen(1000 + 200 * i, 1000, true));
      ASSERT_TRUE(waitUntil([&] { return !view.seen().empty(); }));
      settle();
    }
    view.clear();
    advance(79);
    settle();
    EXPECT_TRUE(view.seen().empty()) << "lifted before 80 ms after the last frame: "
                                     << ::testing::PrintToString(view.seen());
    advanceAtAPass(1);
    EXPECT_EQ(view.take(1), (std::vector<std::string>{"L"}));
  }

  TempAppRoot root_{8};
  PipelineSettings settings_;
  tessaly::sim::ReceiveRounds rounds_;
  tessaly::platform::VirtualHidBackend* backend_ = nullptr;
  std::vector<std::shared_ptr<EmHidSim>> sims_;
  std::vector<tessaly::platform::HidDeviceId> ids_;
  std::vector<pthread_t> baseThreads_;
};

TEST_F(EmHidBoards, WorkModesAtOpenByBoardType) {
  struct Case {
    int boardType;
    std::vector<int> modes;
  };
  const Case cases[] = {{BOARD_EM, {2, 0}}, {BOARD_PS, {0}}, {BOARD_EM2, {0}}};
  for (const Case& c : cases) {
    auto sim = plug(c.boardType);
    ASSERT_TRUE(connect(static_cast<int>(sims_.size()) - 1, 600 + static_cast<int>(sims_.size()))) << c.boardType;
    EXPECT_EQ(sim->workModes(), c.modes) << c.boardType;
    __atomic_store_n(&g_cPool.m_stConnectInfo[g_cPool.GetSeq(600 + static_cast<int>(sims_.size()))].nStatus, 1,
                     __ATOMIC_RELEASE);
    ASSERT_TRUE(waitUntil([] { return g_cPool.m_nTotalNum.load() == 0; }));
    // Leaving puts the board back in no-driver mode.
    ASSERT_FALSE(sim->workModes().empty());
    EXPECT_EQ(sim->workModes().back(), 2);
  }
}

TEST_F(EmHidBoards, HeartbeatIsAnsweredPaddedToTheBoardsReports) {
  struct Case {
    int boardType;
    std::size_t len;
  };
  const Case cases[] = {{BOARD_EM, 32}, {BOARD_CCD, 64}};
  for (const Case& c : cases) {
    auto sim = plug(c.boardType);
    const int node = static_cast<int>(sims_.size()) - 1;
    ASSERT_TRUE(connect(node, 601 + node));
    sim->clearReceived();
    ASSERT_TRUE(sim->heartbeatFrame());
    const Bytes reply = padded({0x80, 0x04, 0x00, 0x7A, 0x52, 0xCE}, c.len);
    EXPECT_TRUE(waitUntil([&] { return count(sim->received(), reply) == 1; })) << c.boardType;
    __atomic_store_n(&g_cPool.m_stConnectInfo[g_cPool.GetSeq(601 + node)].nStatus, 1, __ATOMIC_RELEASE);
    ASSERT_TRUE(waitUntil([] { return g_cPool.m_nTotalNum.load() == 0; }));
  }
}

TEST_F(EmHidBoards, SilenceEndsItAfter8SecondsUnlessASaveIsPending) {
  auto sim = plug(BOARD_EM);
  ASSERT_TRUE(connect(0, 601));
  holdTheClock();
  // The board's heartbeat is data: the silence runs from it.
  ASSERT_TRUE(sim->heartbeatFrame());
  ASSERT_TRUE(waitUntil([&] { return timesLogged(log(), "[601]EMCOM_PressXYPos return(10)") == 1; }));
  settle();
  advance(100);
  // A frame marked 7Ah is no board frame: logged, nothing renewed.
  ASSERT_TRUE(sim->frame({0x80, 0x04, 0x00, 0x7A, 0x52, 0xCE}));
  ASSERT_TRUE(waitUntil([&] { return timesLogged(log(), "[601] Data type error(7A[FA])") == 1; }));
  settle();
  advance(7899);
  settle();
  EXPECT_EQ(statusOf(601), 2) << "ended at 7999 ms";
  advance(1);
  EXPECT_TRUE(endsOnTheMovedClock());
  EXPECT_GE(timesLogged(log(), "[601] End(0c67), long time no receive!!"), 1);
}

TEST_F(EmHidBoards, AFailedSaveReadsMinusOne) {
  auto sim = plug(BOARD_EM);
  ASSERT_TRUE(connect(0, 601));
  const int seq = g_cPool.GetSeq(601);
  sim->setReplyMode(tessaly::sim::IrHidWhiteboardSim::ReplyMode::Silent);
  __atomic_store_n(&g_cPool.m_stConnectInfo[seq].nCalSaveState, 1, __ATOMIC_RELEASE);
  // The board's answer windows pass at once.
  EXPECT_TRUE(waitUntil([seq] {
    g_offset += 500;
    return __atomic_load_n(&g_cPool.m_stConnectInfo[seq].nCalSaveState, __ATOMIC_ACQUIRE) == -1;
  }));
  EXPECT_EQ(statusOf(601), 2) << "a failed save ends nothing";
}

TEST_F(EmHidBoards, ABoardOfType10LeavesAfterItsSaveAndIsFoundAgain) {
  auto sim = plug(BOARD_EM2);
  ASSERT_TRUE(connect(0, 601));
  const int seq = g_cPool.GetSeq(601);
  const std::size_t writesBefore = sim->flash().writes().size();
  __atomic_store_n(&g_cPool.m_stConnectInfo[seq].nCalSaveState, 1, __ATOMIC_RELEASE);
  ASSERT_TRUE(waitUntil([] { return g_cPool.GetSeq(601) < 0; }));
  EXPECT_GT(sim->flash().writes().size(), writesBefore) << "the save reached the flash";
  EXPECT_GE(timesLogged(log(), "emir2, need to re-connect after saving calibration"), 1);
  EXPECT_TRUE(connect(0, 601)) << "the next pass finds it again";
}

// A calibration saved by each EM board that keeps one lands in its flash byte
// for byte: package 64 the save count and points 0..4, 65 points 5..10, 66
// points 11..16, each point X then Y, high byte first, the rest of each
// package zero. The flash takes writes only inside a write transaction, as
// the firmware does.
TEST_F(EmHidBoards, ASavedCalibrationReachesTheFlashByteForByte) {
  struct Row {
    int boardType;
    std::uint8_t hardware;
  };
  const Row rows[] = {{BOARD_NEW_EMIR, 0x25}, {BOARD_EM, 35}, {BOARD_PS, 35}, {BOARD_EM2, 35}, {BOARD_EMIR, 0x29}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.boardType);
    const std::size_t first = sims_.size();
    auto saver = plug(row.boardType, row.hardware);
    // The newer board: its EM interface beside it (the first pair of nodes,
    // so that no earlier row's board passes for its other interface); the IR
    // side saves.
    if (row.boardType == BOARD_NEW_EMIR) plug(BOARD_NEW_EMIR_EM, row.hardware);
    saver->flash().setRequireTransaction(true);
    // A HID board's port number is 601 and its node's index.
    const int comNo = 601 + static_cast<int>(first);
    ASSERT_TRUE(connect(static_cast<int>(first), comNo));
    const int seq = g_cPool.GetSeq(comNo);
    tagPoint points[CALMAP_INPUT_POINT_NUM];
    for (int i = 0; i < CALMAP_INPUT_POINT_NUM; ++i)
      points[i] = tagPoint{1000 + 3001 * i + row.boardType, 64000 - 2999 * i - row.boardType};
    ASSERT_EQ(g_cPool.SetCalInfo(seq, CALMAP_INPUT_POINT_NUM, points), 0);
    const int saves = 9 + row.boardType;
    __atomic_store_n(&g_cPool.m_stConnectInfo[seq].FlashUsedTimes, saves, __ATOMIC_RELEASE);
    __atomic_store_n(&g_cPool.m_stConnectInfo[seq].nCalSaveState, 1, __ATOMIC_RELEASE);
    // Type 10 leaves right after its save.
    ASSERT_TRUE(waitUntil([&] {
      const int at = g_cPool.GetSeq(comNo);
      return at < 0 || __atomic_load_n(&g_cPool.m_stConnectInfo[at].nCalSaveState, __ATOMIC_ACQUIRE) != 1;
    }));
    if (g_cPool.GetSeq(comNo) >= 0) {
      EXPECT_EQ(__atomic_load_n(&g_cPool.m_stConnectInfo[seq].nCalSaveState, __ATOMIC_ACQUIRE), 0);
    }

    Bytes expected[3] = {Bytes(60, 0), Bytes(60, 0), Bytes(60, 0)};
    expected[0][0] = static_cast<std::uint8_t>(saves);
    for (int i = 0; i < CALMAP_INPUT_POINT_NUM; ++i) {
      Bytes& pkg = expected[i < 5 ? 0 : i < 11 ? 1 : 2];
      const std::size_t at = i < 5 ? 1 + 4 * i : i < 11 ? 4 * (i - 5) : 4 * (i - 11);
      pkg[at] = static_cast<std::uint8_t>(points[i].x >> 8);
      pkg[at + 1] = static_cast<std::uint8_t>(points[i].x & 0xFF);
      pkg[at + 2] = static_cast<std::uint8_t>(points[i].y >> 8);
      pkg[at + 3] = static_cast<std::uint8_t>(points[i].y & 0xFF);
    }
    for (int k = 0; k < 3; ++k) EXPECT_EQ(saver->flash().package(64 + k), expected[k]) << "package " << 64 + k;

    // Let go before the next row (whose board comes as the next node).
    const int at = g_cPool.GetSeq(comNo);
    if (at >= 0) __atomic_store_n(&g_cPool.m_stConnectInfo[at].nStatus, 1, __ATOMIC_RELEASE);
    ASSERT_TRUE(waitUntil([] { return g_cPool.m_nTotalNum.load() == 0 && g_com_nNewEMIRMainThdStatus.load() != 2; }));
  }
}

// Type 7: one interface, EM frames and IR reports in one stream.
TEST_F(EmHidBoards, TheCombinedBoardSplitsItsReportsAndAnswersBothHeartbeatsInTheEmForm) {
  auto sim = plug(BOARD_EMIR, 0x29);
  ASSERT_TRUE(connect(0, 601));
  EXPECT_EQ(sim->workModes(), std::vector<int>{0});
  sim->clearReceived();
  ASSERT_TRUE(sim->pen(1000, 1000, true));
  ASSERT_TRUE(waitUntil([&] { return timesLogged(log(), "[601]EMCOM_PressXYPos return(1)") == 1; }));
  ASSERT_TRUE(sim->frame({0x01, 0x07, 0x00, 0x10, 0x20, 0x30, 0x40}));
  ASSERT_TRUE(waitUntil([&] { return timesLogged(log(), "[601]IRMULTHID_PressXYPos return(") == 1; }));
  ASSERT_TRUE(sim->frame({0x02, 0x03}));
  const Bytes reply = padded({0x80, 0x04, 0x00, 0x7A, 0x52, 0xCE}, 64);
  EXPECT_TRUE(waitUntil([&] { return count(sim->received(), reply) == 1; }));
}

TEST_F(EmHidBoards, TheDoublePenSwitchIsRetriedUntilTheBoardTakesIt) {
  auto sim = plug(BOARD_EMIR, 0x29);
  ASSERT_TRUE(connect(0, 601));
  sim->setReplyMode(tessaly::sim::IrHidWhiteboardSim::ReplyMode::Silent);
  const int readsBefore = timesLogged(log(), "[601]Get data(");
  EMIRHID_ChangeToDoubleMod();
  ASSERT_TRUE(waitUntil([&] {
    g_offset += 500;  // each refused attempt waits out its answer window
    return timesLogged(log(), "[601]set to double work mode T0=6 failed") >= 2;
  }));
  EXPECT_EQ(timesLogged(log(), "[601]Get data("), readsBefore) << "a report was read between refused attempts";
  EXPECT_EQ(g_com_nEMIRHIDBurnDoubleMod.load(), 1);
  sim->setReplyMode(tessaly::sim::IrHidWhiteboardSim::ReplyMode::Normal);
  ASSERT_TRUE(waitUntil([] {
    g_offset += 100;  // an attempt begun while refused waits out its window
    return g_com_nEMIRHIDBurnDoubleMod.load() == 0;
  }));
  EXPECT_EQ(timesLogged(log(), "[601]set to double mode OK"), 1);
  const auto modes = sim->workModes();
  EXPECT_EQ(std::count(modes.begin(), modes.end(), 6), 1) << "taken once";
}

TEST_F(EmHidBoards, TheCombinedBoardEndsAfter6SecondsOfSilence) {
  auto sim = plug(BOARD_EMIR, 0x29);
  ASSERT_TRUE(connect(0, 601));
  holdTheClock();
  // The board's heartbeat is data: the silence runs from it.
  ASSERT_TRUE(sim->frame({0x02, 0x03}));
  const Bytes reply = padded({0x80, 0x04, 0x00, 0x7A, 0x52, 0xCE}, 64);
  ASSERT_TRUE(waitUntil([&] { return count(sim->received(), reply) == 1; }));
  settle();
  advance(5999);
  settle();
  EXPECT_EQ(statusOf(601), 2);
  advance(1);
  EXPECT_TRUE(endsOnTheMovedClock());
}

// Types 11 and 12: two interfaces of one device.
TEST_F(EmHidBoards, TheNewerCombinedBoardServesBothSidesAndRefusesASecond) {
  auto ir = plug(BOARD_NEW_EMIR, 0x25);
  auto em = plug(BOARD_NEW_EMIR_EM, 0x25);
  ASSERT_EQ(QXHID_OtherInterfaceOf(0), 1);
  ASSERT_TRUE(connect(0, 601));
  EXPECT_EQ(NEWEMIR_GetDevName(0), "0");
  EXPECT_EQ(NEWEMIR_GetDevName(1), "1");
  ASSERT_TRUE(waitUntil([] { return g_com_nNewEMIRSum.load() == 2; }));
  EXPECT_EQ(g_com_nIRConnStatus.load(), 1);
  EXPECT_EQ(g_com_nEMConnStatus.load(), 1);
  ASSERT_FALSE(ir->workModes().empty());
  ASSERT_FALSE(em->workModes().empty());
  EXPECT_EQ(ir->workModes().back(), 3);
  EXPECT_EQ(em->workModes().back(), 0);
  // The EM side decodes; the IR side's heartbeat is answered in its own form.
  ASSERT_TRUE(em->pen(1000, 1000, true));
  EXPECT_TRUE(waitUntil([&] { return timesLogged(log(), "[601]EMCOM_PressXYPos return(1)") == 1; }));
  ASSERT_TRUE(ir->frame({0x02, 0x03}));
  EXPECT_TRUE(waitUntil([&] { return count(ir->heartbeatAnswers(), padded({0x02, 0x03, 0x00}, 64)) == 1; }));
  // A second such board is refused, while the scan is open to none.
  EXPECT_EQ(HID_Scan(1), 1);
  EXPECT_GE(timesLogged(log(), "only one emir is allowed"), 1);
  // A stop: each side goes to no-driver mode and the board leaves.
  __atomic_store_n(&g_cPool.m_stConnectInfo[g_cPool.GetSeq(601)].nStatus, 1, __ATOMIC_RELEASE);
  ASSERT_TRUE(waitUntil([] { return g_cPool.GetSeq(601) < 0; }));
  ASSERT_FALSE(ir->workModes().empty());
  ASSERT_FALSE(em->workModes().empty());
  EXPECT_EQ(ir->workModes().back(), 2);
  EXPECT_EQ(em->workModes().back(), 2);
  EXPECT_EQ(g_com_nNewEMIRSum.load(), 0);
  EXPECT_EQ(g_nNewEMIRCurConnBrdType.load(), -1);
}

// The newer combined board lifts its pen 80 ms after its last pen frame, on a
// clock that stands still unless the test moves it; seen on the test page.
TEST_F(EmHidBoards, TheNewerCombinedBoardLiftsItsPenEightyMillisecondsAfterItsLastFrame) {
  expectTheLiftEightyMillisecondsAfterTheLastOf(1, 0);
}

// A later pen frame moves the lift: 80 ms after the last one, not the first.
TEST_F(EmHidBoards, TheNewerCombinedBoardLiftsEightyMillisecondsAfterItsLastPenFrame) {
  expectTheLiftEightyMillisecondsAfterTheLastOf(2, 50);
}

// An interface unplugged: its side ends at once, on a clock that stands
// still (no silence), and the board stays with the other side.
TEST_F(EmHidBoards, AnUnpluggedInterfaceOfTheNewerBoardEndsItsSideAtOnce) {
  auto ir = plug(BOARD_NEW_EMIR, 0x25);
  auto em = plug(BOARD_NEW_EMIR_EM, 0x25);
  ASSERT_TRUE(connect(0, 601));
  ASSERT_TRUE(waitUntil([] { return g_com_nNewEMIRSum.load() == 2; }));
  holdTheClock();
  tessaly::sim::unplug(*backend_, ids_[0], *ir);
  ASSERT_TRUE(waitUntil([] { return g_com_nIRConnStatus.load() == 0; })) << "the IR side outlived its interface";
  EXPECT_TRUE(waitUntil([] { return g_com_nNewEMIRSum.load() == 1 && g_nNewEMIRCurConnBrdType.load() == 1; }));
  EXPECT_EQ(statusOf(601), 2);
  EXPECT_EQ(g_com_nEMConnStatus.load(), 1);
  EXPECT_STREQ(g_cPool.m_stConnectInfo[g_cPool.GetSeq(601)].sDeviceName, "1") << "the registry names the EM side";
  EXPECT_EQ(timesLogged(log(), "[601]ir long time no data"), 0);
  // The EM side still draws.
  ASSERT_TRUE(em->pen(1000, 1000, true));
  EXPECT_TRUE(waitUntil([&] { return timesLogged(log(), "[601]EMCOM_PressXYPos return(1)") == 1; }));
}

// Two pens with status (kind 41h): pen 1 at (1000, 1000) and pen 2 at
// (1200, 1200), each 7 (touching), 2 (in range) or 0 (not seen).
Bytes twoPens(std::uint8_t pen1, std::uint8_t pen2) {
  return {0x80, 0x0F, 0x00, 0xFA, 0x41, 0xE8, 0x03, 0xE8, 0x03, pen1, 0xB0, 0x04, 0xB0, 0x04, pen2, 0x00, 0xCE};
}

// A frame whose last pen is in range (result 3) lifts every pen of a board of
// type 3 at once, pen 1 still touching; other EM boards leave the lift to the
// pen-left timer, 80 ms after the last pen-down.
TEST_F(EmHidBoards, AnInRangeResultLiftsEveryPenAtOnceOnlyOnBoardType3) {
  struct Row {
    int boardType;
    bool atOnce;
  };
  const Row rows[] = {{BOARD_CCD, true}, {BOARD_EM, false}, {BOARD_PS, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.boardType);
    auto sim = plug(row.boardType);
    const int node = static_cast<int>(sims_.size()) - 1;
    const int comNo = 601 + node;
    ASSERT_TRUE(connect(node, comNo));
    tessaly::test::TestPageView view(comNo);
    tessaly::test::testMode(comNo);
    holdTheClock();
    ASSERT_TRUE(sim->frame(twoPens(7, 0)));
    EXPECT_EQ(view.take(1), (std::vector<std::string>{"P1 1000,1000"}));
    ASSERT_TRUE(sim->frame(twoPens(7, 2)));
    if (row.atOnce) {
      // Pen 1 touching and pen 2 in range are both let go.
      EXPECT_EQ(view.take(4), (std::vector<std::string>{"P1 1000,1000", "P3 1200,1200", "L", "L"}));
      EXPECT_GE(timesLogged(log(), "Pub_PenLeftBoard55555"), 1);
    } else {
      EXPECT_EQ(view.take(2), (std::vector<std::string>{"P1 1000,1000", "P3 1200,1200"}));
      settle(comNo);
      advance(79);
      settle(comNo);
      EXPECT_TRUE(view.seen().empty()) << "lifted before the timer: " << ::testing::PrintToString(view.seen());
      advanceAtAPass(1, comNo);
      EXPECT_EQ(view.take(2), (std::vector<std::string>{"L", "L"}));
    }
    __atomic_store_n(&g_cPool.m_stConnectInfo[g_cPool.GetSeq(comNo)].nStatus, 1, __ATOMIC_RELEASE);
    ASSERT_TRUE(waitUntil([] { return g_cPool.m_nTotalNum.load() == 0; }));
    tessaly::setClockForTesting(offsetClock);
  }
}

// The combined board arms its pen-left timer and renews the pen-down tick on
// an EM tip-down or in-range frame and on an IR touch or lift report alike:
// the timer's line comes 80 ms after the report under test, not one
// millisecond sooner. A pen held in range only is let go by that timer. (The
// rover result 8 arms it too, but neither decoder of this board reports it.)
TEST_F(EmHidBoards, TheCombinedBoardsPenLeftTimerRunsFromEveryPenReport) {
  const Bytes irTouch{0x01, 0x07, 0x00, 0x10, 0x27, 0x20, 0x4E};
  const Bytes irLifted{0x01, 0x04, 0x00, 0x10, 0x27, 0x20, 0x4E};
  struct Row {
    const char* name;
    Bytes before;  // sent 50 ms before the report under test (none: empty)
    Bytes report;
    int result;
    bool em;
    bool pageLift;  // the test page sees the pen let go at the timer
  };
  const Row rows[] = {
      // The composite pipeline shows IR contacts from a board's second report
      // on, and a lift report lets its contact go at once: the page sees no
      // IR pen at these timers.
      {"IR touch", {}, irTouch, 1, false, false},
      {"IR lifted after a touch", irTouch, irLifted, 3, false, false},
      {"EM tip down", {}, {0x80, 0x0B, 0x00, 0xFA, 0x11, 0xE8, 0x03, 0xE8, 0x03, 0xF0, 0x55, 0x00, 0xCE}, 1, true, true},
      // A pen held in range only: nothing but this timer lets it go.
      {"EM in range", {}, {0x80, 0x0B, 0x00, 0xFA, 0x11, 0xE8, 0x03, 0xE8, 0x03, 0xC0, 0x5D, 0x00, 0xCE}, 3, true, true},
  };

  auto sim = plug(BOARD_EMIR, 0x29);
  ASSERT_TRUE(connect(0, 601));
  tessaly::test::TestPageView view(601);
  tessaly::test::testMode(601);
  holdTheClock();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const char* decoder = row.em ? "[601]EMCOM_PressXYPos return(" : "[601]IRMULTHID_PressXYPos return(";
    if (!row.before.empty()) {
      const int n = timesLogged(log(), "[601]IRMULTHID_PressXYPos return(");
      ASSERT_TRUE(sim->frame(row.before));
      ASSERT_TRUE(waitUntil([&] { return timesLogged(log(), "[601]IRMULTHID_PressXYPos return(") == n + 1; }));
      settle();
      advance(50);
    }
    const std::string result = std::string(decoder) + std::to_string(row.result) + ")";
    const int reports = timesLogged(log(), result.c_str());
    ASSERT_TRUE(sim->frame(row.report));
    ASSERT_TRUE(waitUntil([&] { return timesLogged(log(), result.c_str()) == reports + 1; }))
        << "not result " << row.result;
    settle();
    view.clear();
    const int timers = timesLogged(log(), "Pub_PenLeftBoard, ");
    const int afterPenDown = timesLogged(log(), "Pub_PenLeftBoard, activetime[");
    advance(79);
    settle();
    EXPECT_EQ(timesLogged(log(), "Pub_PenLeftBoard, "), timers) << "the timer ran from an earlier report";
    EXPECT_TRUE(view.seen().empty()) << ::testing::PrintToString(view.seen());
    advanceAtAPass(1);
    EXPECT_EQ(timesLogged(log(), "Pub_PenLeftBoard, activetime["), afterPenDown + 1) << "no lift 80 ms after the report";
    EXPECT_EQ(timesLogged(log(), "Pub_PenLeftBoard, "), timers + 1);
    EXPECT_EQ(view.seen(), row.pageLift ? std::vector<std::string>{"L"} : std::vector<std::string>{});
    advance(500);
    settle();
  }
}

TEST_F(EmHidBoards, WithoutItsOtherInterfaceTheNewerBoardServesOneSide) {
  auto ir = plug(BOARD_NEW_EMIR, 0x25);
  ASSERT_EQ(QXHID_OtherInterfaceOf(0), -1);
  ASSERT_TRUE(connect(0, 601));
  EXPECT_EQ(NEWEMIR_GetDevName(1), "") << "no other interface: the key stays missing";
  ASSERT_TRUE(waitUntil([] { return g_com_nNewEMIRSum.load() == 1 && g_nNewEMIRCurConnBrdType.load() == 0; }));
  EXPECT_EQ(g_com_nEMConnStatus.load(), 0);
  EXPECT_GE(timesLogged(log(), "[601]Open second hid(em) failed."), 1);
  // Another such board, while this one is served with one side: refused
  // right after its handshake, before anything global changes.
  auto second = plug(BOARD_NEW_EMIR_EM, 0x25);
  second->setProductId(0x0200);
  const int logged = timesLogged(log(), "only one emir is allowed");
  g_nDualMode = 7;
  EXPECT_EQ(HID_Scan(1), 1);
  EXPECT_EQ(timesLogged(log(), "only one emir is allowed"), logged + 1);
  EXPECT_EQ(g_cPool.m_nTotalNum.load(), 1);
  EXPECT_EQ(g_nDualMode, 7);
  EXPECT_TRUE(second->flash().reads().empty());
  // The IR side runs its loop once its interface took the driver mode (its
  // answer read): its silence runs from the clock as it is then.
  ASSERT_TRUE(waitUntil([&] { return !ir->workModes().empty() && ir->workModes().back() == 3; }));
  ASSERT_TRUE(tessaly::sim::ReceiveRounds::looping(601, "NEWEMIR_IRThreadFn")) << "the IR side never began its loop";
  settle();
  // Silent for 6 s: the side ends, then the board.
  holdTheClock();
  advance(6000);
  EXPECT_TRUE(endsOnTheMovedClock());
  EXPECT_GE(timesLogged(log(), "em+ir disconnected"), 1);
}

}  // namespace
