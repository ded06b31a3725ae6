// The touch-board receive thread on a connected simulated board: heartbeat
// answers, the pen-up 80 ms after the last touch-down, and the requests it
// serves between reads (calibration saves of both generations, also with two
// boards, sensitivity, IR gain, gain burn, no-driver calibration, sleep
// parameters, side gains), all on the test clock.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "Base/BoardTraits.h"
#include "Com/Family/Touch/FirstGenFlash.h"
#include "Com/Family/Touch/TouchBurns.h"
#include "Com/Family/Touch/TouchConnect.h"
#include "Com/Hid/DeviceRequests.h"
#include "Com/Hid/FlashPackages.h"
#include "Com/Hid/HidScan.h"
#include "Platform/Pause.h"
#include "TouchTestSupport.h"
#include "sim/MultiTouchSim.h"
#include "qtuio/OscTestReceiver.h"
#include "qtuio/QTuioServer.h"
#include "Com/DeviceGlobals.h"
#include "sim/ReceiveRounds.h"

namespace {

using namespace touchtest;

class TouchThread : public TouchFixture {
 protected:
  // Plugs and connects a board; its registry slot.
  int connect(int protocol, TouchBoardSim::Identity id = TouchBoardSim::Identity(), int boardType = 13) {
    auto sim = plug(protocol, boardType, true, id);
    const int node = nodeOf(sims_.size() - 1);
    EXPECT_EQ(HID_Scan(node), 0);
    const int comNo = 601 + node;
    EXPECT_TRUE(waitUntil([comNo] {
      const int seq = g_cPool.GetSeq(comNo);
      return seq >= 0 && statusOfSlot(seq) == 2;
    }));
    return g_cPool.GetSeq(comNo);
  }
  // A new calibration of the slot, and its save requested.
  void requestSave(int seq, int shift) {
    tagPoint pts[17] = {};
    const auto cal = TouchBoardSim::identityCalibration();
    for (int i = 0; i < 9; ++i) pts[i] = {cal[static_cast<std::size_t>(i)].first + shift, cal[static_cast<std::size_t>(i)].second + shift};
    ASSERT_EQ(g_cPool.SetCalInfo(seq, 17, pts), 0);
    __atomic_store_n(&g_cPool.m_stConnectInfo[seq].nCalSaveState, 1, __ATOMIC_RELEASE);
    tessaly::platform::wakePauses();
  }
  int saveState(int seq) { return __atomic_load_n(&g_cPool.m_stConnectInfo[seq].nCalSaveState, __ATOMIC_ACQUIRE); }
  static std::int32_t le32(const Bytes& b, std::size_t at) {
    return static_cast<std::int32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<unsigned>(b[at + 3]) << 24));
  }
  // The thread of the first board has gone round on the clock's new value.
  static bool wentRound(int comNo = 601) { return tessaly::sim::ReceiveRounds::wentRound(comNo); }
  tessaly::sim::ReceiveRounds rounds_;

  int countIn(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
};

TEST_F(TouchThread, HeartbeatsAreAnsweredWithA64ByteReport) {
  connect(2);
  auto sim = sims_[0];
  sim->clearReceived();
  sim->setHeartbeat(true, 10);
  ASSERT_TRUE(waitUntil([&] { return !sentWith(sim->received(), {0x02, 0x03, 0x00}).empty(); }));
  sim->setHeartbeat(false);
  const Bytes answer = sentWith(sim->received(), {0x02, 0x03, 0x00})[0];
  EXPECT_EQ(answer.size(), 64u);
  EXPECT_EQ(std::count(answer.begin(), answer.end(), 0), 62);  // 02 03 and zeros
  const std::string text = log();
  const auto at = text.find("Pub_PenLeftBoard");
  EXPECT_EQ(at, std::string::npos) << "a heartbeat is no touch: " << text.substr(at == std::string::npos ? 0 : (at > 600 ? at - 600 : 0), 800);
}

// The lift runs from the last touch-down: a later report that is no touch
// (the pen lifted) leaves that tick as it is, so the lift comes 80 ms after
// the touch-down, however late the other report came.
TEST_F(TouchThread, OnePenUpEightyMillisecondsAfterTheLastTouchDown) {
  connect(2);
  auto sim = sims_[0];
  ASSERT_TRUE(sim->touch(20000, 20000, true));
  ASSERT_TRUE(waitUntil([&] { return countIn(log(), "IRStdModuleHID_PressXYPos return(1)") == 1; }));
  ASSERT_TRUE(wentRound());
  const int touchDown = virtualClock();
  advance(50);
  ASSERT_TRUE(sim->touch(20000, 20000, false));
  ASSERT_TRUE(waitUntil([&] { return countIn(log(), "IRStdModuleHID_PressXYPos return(") == 2; }));
  ASSERT_TRUE(wentRound());
  // (The lift's own handling may take a pause of the clock.)
  ASSERT_LE(virtualClock(), touchDown + 79);
  advance(touchDown + 79 - virtualClock());
  ASSERT_TRUE(wentRound());
  EXPECT_EQ(countIn(log(), "Pub_PenLeftBoard,"), 0) << "lifted before 80 ms";
  advance(1);
  ASSERT_TRUE(waitUntil([&] { return countIn(log(), "Pub_PenLeftBoard,") >= 1; }, 3000));
  advance(500);
  ASSERT_TRUE(wentRound());
  EXPECT_EQ(countIn(log(), "Pub_PenLeftBoard,"), 1);
}

TEST_F(TouchThread, StandardGenerationSaveBurnsThisBoardsOwnRecordAtItsOwnAddress) {
  TouchBoardSim::Identity a;
  const int seqA = connect(2, a);
  TouchBoardSim::Identity b;
  b.commAddr[3] = 0x09;
  b.privAddr[3] = 0x09;
  b.appAddr[3] = 0x09;
  // The second board differs in its serial number.
  auto simB = std::make_shared<TouchBoardSim>(b);
  simB->storeDefaults();
  Bytes commB = simB->area(b.commAddr);
  std::memcpy(&commB[24], "B0002", 5);
  simB->setArea(b.commAddr, commB);
  plugIn(simB);
  const int nodeB = nodeOf(1);
  ASSERT_EQ(HID_Scan(nodeB), 0);
  ASSERT_TRUE(waitUntil([&] { return g_cPool.GetSeq(601 + nodeB) >= 0 && statusOfSlot(g_cPool.GetSeq(601 + nodeB)) == 2; }));
  auto simA = sims_[0];
  const Bytes before = simA->area(a.commAddr);
  simA->clearReceived();
  requestSave(seqA, 10);
  ASSERT_TRUE(waitUntil([&] { return saveState(seqA) != 1; }, 8000));
  EXPECT_EQ(saveState(seqA), 0);
  const Bytes after = simA->area(a.commAddr);
  ASSERT_EQ(after.size(), 544u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&after[24]), 5), "A0001");
  EXPECT_EQ(le32(after, 176 + 8), 2048 + 10);  // point 1, x
  EXPECT_EQ(le32(after, 176 + 12), 2048 + 10);
  // Everything but the points is this board's record as read.
  for (std::size_t i = 0; i < 532; ++i) {
    if (i >= 176 && i < 312) continue;
    ASSERT_EQ(after[i], before[i]) << "byte " << i;
  }
  const auto received = simA->received();
  EXPECT_EQ(sentWith(received, {0x80, 0xFF, 0xE0}).size(), 17u);
  const auto start = sentWith(received, {0x80, 0xFF, 0xEE});
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(Bytes(start[0].begin() + 5, start[0].begin() + 13), (Bytes{0x00, 0xF0, 0x01, 0x08, 0x20, 0x02, 0, 0}));
  EXPECT_EQ(simB->area(b.commAddr), commB) << "the other board was written";
}

TEST_F(TouchThread, FailedStandardSaveLeavesMinusOne) {
  const int seq = connect(2);
  sims_[0]->setSilentCommands({0xEE});
  requestSave(seq, 5);
  // The unanswered write waits out its whole time-out, 30 ms of real time per
  // poll: several seconds, more on a busy machine.
  ASSERT_TRUE(waitUntil([&] { return saveState(seq) != 1; }, tessaly::test::kLongWaitMs));
  EXPECT_EQ(saveState(seq), -1);
  EXPECT_EQ(statusOfSlot(seq), 2) << "a failed write ends nothing";
}

TEST_F(TouchThread, FirstGenerationSaveWritesCalibrationPackages) {
  const int seq = connect(1);
  requestSave(seq, 3);
  ASSERT_TRUE(waitUntil([&] { return saveState(seq) != 1; }, 8000));
  EXPECT_EQ(saveState(seq), 0);
  const Bytes p10 = sims_[0]->fwPackage(2, 10);
  EXPECT_EQ(p10[4] | (p10[5] << 8), 2048 + 3);
}

// Sensitivity and side gains are process-wide requests: while one thread, of
// any family, holds a kind's guard, every other thread passes the request
// over, so a capacitive frame and a touch-protocol board connected together
// never both carry it out.
TEST_F(TouchThread, AProcessWideRequestIsCarriedOutByOneBoardOnly) {
  const int touchSeq = connect(1);
  ASSERT_GE(touchSeq, 0);
  auto touch = sims_[0];
  auto cap = std::make_shared<tessaly::sim::MultiTouchSim>(BOARD_CAP, 0x20100101);
  const int devices = gHID_DeviceCount.load();
  const tessaly::platform::HidDeviceId capId = tessaly::sim::plugIn(*backend_, cap);
  ASSERT_TRUE(waitUntil([&] { return gHID_DeviceCount.load() == devices + 1; }));
  int capNode = -1;
  for (int n = 0; n < kHidMaxDevices; ++n)
    if (QXHID_GetEntry(n).hDevice == capId) capNode = n;
  ASSERT_GE(capNode, 0);
  ASSERT_EQ(HID_Scan(capNode), 0);
  ASSERT_TRUE(waitUntil([&] {
    const int seq = g_cPool.GetSeq(601 + capNode);
    return seq >= 0 && statusOfSlot(seq) == 2;
  }));

  // Each thread has gone round (two passes begun): each has passed its
  // requests at least once since the request was filed.
  const int touchComNo = g_cPool.m_stConnectInfo[touchSeq].comNo;
  auto bothThreadsPassedTheirRequests = [&] { return wentRound(touchComNo) && wentRound(601 + capNode); };
  auto capWrites = [&] {
    const std::vector<int> w = cap->flash().writes();
    return std::count(w.begin(), w.end(), 161);
  };
  auto touchWrites = [&] { return sentWith(touch->received(), {0x02, 0xE1, 0x01, 0x00, 0x01}).size(); };

  // Side gains first: a touch board that takes a sensitivity write may
  // restart.
  int saved[8];
  std::memcpy(saved, g_com_anBulkSideGains, sizeof saved);
  touch->clearReceived();
  cap->clearReceived();
  int gains[8] = {3, 4, 5, 6, 7, 8, 9, 10};
  {
    DeviceRequestTake held(DeviceRequestKind::SideGains);
    ASSERT_TRUE(held);
    ASSERT_EQ(IRMULTHID_BulkSendIncrCmdStart(gains), 0);
    tessaly::platform::wakePauses();
    EXPECT_TRUE(bothThreadsPassedTheirRequests());
    EXPECT_EQ(IRMULTHID_BulkSetIncr_Status(), 1) << "carried out while another thread held it";
  }
  std::memcpy(g_com_anBulkSideGains, saved, sizeof saved);
  g_com_nBulkSendIncrCmd.store(0);

  touch->clearReceived();
  cap->clearReceived();
  {
    DeviceRequestTake held(DeviceRequestKind::CapSensitivity);
    ASSERT_TRUE(held);
    ASSERT_EQ(CAPHIDAdjustLMD_Start(2, 77), 0);
    tessaly::platform::wakePauses();
    const bool passed = bothThreadsPassedTheirRequests();
    EXPECT_EQ(CAPHIDAdjustLMD_Status(), 2) << "carried out while another thread held it";
    EXPECT_EQ(capWrites(), 0);
    EXPECT_EQ(touchWrites(), 0u);
    ASSERT_TRUE(passed);
  }
  tessaly::platform::wakePauses();
  ASSERT_TRUE(waitUntil([] { return CAPHIDAdjustLMD_Status() == 0; }, 8000));
  EXPECT_EQ(capWrites() + static_cast<long>(touchWrites()), 1) << "one request, one board";

  tessaly::sim::unplug(*backend_, capId, *cap);
}

TEST_F(TouchThread, SensitivityIrGainAndGainBurnRequests) {
  const int seq = connect(1);
  (void)seq;
  auto sim = sims_[0];
  sim->clearReceived();
  g_com_nCapSetLMDValue.store(33);
  g_com_nCapSetLMDStatus.store(2);
  tessaly::platform::wakePauses();
  ASSERT_TRUE(waitUntil([] { return g_com_nCapSetLMDStatus.load() == 0; }, 8000));
  EXPECT_EQ(sim->fwPackage(3, 0)[1], 33);
  const auto e1 = sentWith(sim->received(), {0x02, 0xE1, 0x01, 0x00, 0x01});
  EXPECT_EQ(e1.size(), 1u);
  // IR gain: written, then refused on an empty special package.
  ASSERT_EQ(FW_IRAdjustGain_Start(6), 0);
  ASSERT_TRUE(waitUntil([] { return g_com_nIrSetGainStatus.load() != 1; }, 8000));
  EXPECT_EQ(g_com_nIrSetGainStatus.load(), 0);
  EXPECT_EQ(g_nIRGainValue.load(), 6);
  EXPECT_EQ(sim->fwPackage(3, 0)[44], 6);
  sim->eraseFwPackage(3, 0);
  ASSERT_EQ(FW_IRAdjustGain_Start(2), 0);
  ASSERT_TRUE(waitUntil([] { return g_com_nIrSetGainStatus.load() != 1; }, 8000));
  EXPECT_EQ(g_com_nIrSetGainStatus.load(), 2);
  EXPECT_EQ(g_nIRGainValue.load(), 6);
  EXPECT_EQ(FW_IRAdjustGain_Start(8), -1);
}

TEST_F(TouchThread, GainBurnRewritesOnlyTheGainBytes) {
  connect(2);
  auto sim = sims_[0];
  const Bytes before = sim->area(sim->identity().privAddr);
  const int gains[8] = {4, 4, 5, 5, 0, 0, 0, 0};
  FU_BurnGain_Start(gains);
  ASSERT_TRUE(waitUntil([] { return g_com_nBurnGainStatus.load() != 1; }, 15000));
  EXPECT_EQ(g_com_nBurnGainStatus.load(), 0);
  Bytes after = sim->area(sim->identity().privAddr);
  EXPECT_EQ(Bytes(after.begin() + 44, after.begin() + 48), (Bytes{4, 4, 5, 5}));
  std::copy(before.begin() + 44, before.begin() + 48, after.begin() + 44);
  EXPECT_EQ(after, before);
}

TEST_F(TouchThread, PackageProtocolRequestsAndSideGains) {
  connect(2);
  auto sim = sims_[0];
  g_com_stAutoCaliInfo = tagAutoCaliParamInfo{4194, 4000, 5, 1023};
  g_com_nAutoCaliWriteStatus.store(1);
  tessaly::platform::wakePauses();
  ASSERT_TRUE(waitUntil([] { return g_com_nAutoCaliWriteStatus.load() != 1; }, 8000));
  EXPECT_EQ(g_com_nAutoCaliWriteStatus.load(), 0);
  const Bytes p38 = sim->packageFlash().package(38);
  EXPECT_EQ(Bytes(p38.begin(), p38.begin() + 8), (Bytes{0x62, 0x10, 5, 0, 0xA0, 0x0F, 0xFF, 0x03}));

  const int parms[3] = {300, 600, 1200};
  HIDSleepParmWrite_Start(parms);
  tessaly::platform::wakePauses();
  ASSERT_TRUE(waitUntil([] { return g_com_nSleepParmFlashStatus.load() != 1; }, 8000));
  EXPECT_EQ(g_com_nSleepParmFlashStatus.load(), 0);
  const Bytes p37 = sim->packageFlash().package(37);
  EXPECT_EQ(Bytes(p37.begin(), p37.begin() + 6), (Bytes{0x2C, 0x01, 0x58, 0x02, 0xB0, 0x04}));

  // A refused package is waited for until the writer's 10 s time-out.
  sim->packageFlash().setRefusedPackages({38});
  g_com_nAutoCaliWriteStatus.store(1);
  tessaly::platform::wakePauses();
  ASSERT_TRUE(waitUntil([] { return g_com_nAutoCaliWriteStatus.load() != 1; }, 20000));
  EXPECT_EQ(g_com_nAutoCaliWriteStatus.load(), -1);

  int gains[8] = {1, 2, 3, 4, 0x0102, 5, 6, 7};
  sim->clearReceived();
  IRMULTHID_BulkSendIncrCmdStart(gains);
  tessaly::platform::wakePauses();
  ASSERT_TRUE(waitUntil([] { return g_com_nBulkSendIncrCmd.load() != 1; }, 8000));
  EXPECT_EQ(g_com_nBulkSendIncrCmd.load(), 0);
  const auto sent = sentWith(sim->received(), {0x05, 0x07});
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Bytes(sent[0].begin(), sent[0].begin() + 14),
            (Bytes{0x05, 0x07, 1, 2, 3, 4, 0x02, 0x01, 5, 0, 6, 0, 7, 0}));
}

TEST_F(TouchThread, WithTuioOnFramesReachALoopbackClientOneSessionPerFinger) {
  const tagTUIOParam saved = g_stTUIOParam;
  OscTestReceiver rx;
  ASSERT_TRUE(rx.isBound());
  g_stTUIOParam.enabletuio = 1;
  g_com_clsTuioServer.startServer("127.0.0.1", rx.port());
  OscDatagram d;
  ASSERT_TRUE(rx.receive(d));  // the new target's empty bundles
  ASSERT_TRUE(rx.receive(d));
  connect(2);
  auto sim = sims_[0];
  for (int n : {4, 10}) {
    SCOPED_TRACE(n);
    std::vector<TouchBoardSim::Contact> frame;
    for (int i = 0; i < n; ++i)
      frame.push_back({i, true, static_cast<std::uint16_t>(4000 + 5000 * i), static_cast<std::uint16_t>(30000)});
    ASSERT_TRUE(sim->touchFrame(frame));
    OscDatagram got;
    bool seen = false;
    // Frames of the board's own, until one carries this many fingers.
    for (int tries = 0; tries < 5 && !seen; ++tries) {
      if (!rx.receive(got)) break;
      const auto ids = got.alive();
      if (static_cast<int>(ids.size()) == n) {
        seen = true;
        std::vector<int32_t> sorted = ids;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_TRUE(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end()) << "one session per finger";
      }
    }
    EXPECT_TRUE(seen) << "no frame of " << n << " fingers";
  }
  g_com_clsTuioServer.stopServer();
  g_stTUIOParam = saved;
}

}  // namespace
