// Connection of the touch-protocol boards through the real HID scan: the
// simulated board of either generation on the virtual HID backend, handed to
// its connect path by its touch protocol, read from its own flash,
// registered and served by its receive thread.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "Com/Family/Touch/FirstGenFlash.h"
#include "Com/Family/Touch/StdFlash.h"
#include "Com/Family/Touch/TouchConnect.h"
#include "Com/Hid/FlashPackages.h"
#include "Com/Hid/FlashReaders.h"
#include "Com/Hid/HidScan.h"
#include "Pub/BoardConnection.h"
#include "Pub/IrScan/IrDeviceState.h"
#include "TouchTestSupport.h"

namespace {

using namespace touchtest;

// Takes simulated boards through HID_Scan: the scan reads the board's flash, enters it in g_cPool
// and hands it to a receive thread, or leaves it unregistered with its device closed. A board's
// number is 601 plus its HID node, and its slot is looked up by that number. The receive thread
// works beside the test, so running() has to succeed before the slot is read. Looping tests take
// each board away before the next case and address the newest one as the last in sims_.
class TouchConnect : public TouchFixture {
 protected:
  int seqOf(int comNo) { return g_cPool.GetSeq(comNo); }
  bool running(int comNo) {
    // The slot is looked up again at each try and tested first, because a board not yet registered
    // has a negative slot that must not be used as an index.
    return waitUntil([&] { return seqOf(comNo) >= 0 && statusOfSlot(seqOf(comNo)) == 2; });
  }
  bool calibrated(int comNo) {
    tagCalMapInfo cal;
    // Both are needed: the slot must have calibration data and the data must be marked as usable.
    return g_cPool.GetCalInfo(seqOf(comNo), cal) == 0 && cal.IsCalibrateOK == 1;
  }
};

TEST_F(TouchConnect, StandardGenerationBoardIsRegisteredFromItsFlash) {
  auto sim = plug(2, 13);
  // Clears the side gains, so that the 7, 6 and 3 expected below can only have come from the
  // board's flash.
  g_cBaseInfo[0].SetGain(0, 0, 0, 0);
  ASSERT_EQ(HID_Scan(0), 0);
  ASSERT_TRUE(running(601));
  const tagConnectInfo& c = g_cPool.m_stConnectInfo[seqOf(601)];
  // The length is bounded because the serial number may fill its field without a terminator.
  EXPECT_EQ(std::string(c.SN, strnlen(c.SN, sizeof c.SN)), "20-A0001");
  EXPECT_EQ(c.subType, 20);
  EXPECT_EQ(c.FlashUsedTimes, 1);
  EXPECT_EQ(c.MaxPoints, 10);
  EXPECT_EQ(c.touchprotocol, 2);
  EXPECT_EQ(std::string(c.FirmwareName, strnlen(c.FirmwareName, 20)), "TouchModule-2015");
  EXPECT_TRUE(calibrated(601));
  tagBaseParam base;
  g_cBaseInfo[0].GetBaseParam(base);
  EXPECT_EQ(base.sideGain[0], 7);
  EXPECT_EQ(base.sideGain[1], 6);
  EXPECT_EQ(base.sideGain[2], 0);
  EXPECT_EQ(base.sideGain[3], 3);
  EXPECT_EQ(sim->workMode(), 3);
  EXPECT_NE(log().find("get latest burn protocol,2015"), std::string::npos);
}

TEST_F(TouchConnect, StandardGenerationRefusals) {
  struct Case {
    const char* name;
    // Changes the plugged board's flash or answers before the scan reads them.
    std::function<void(TouchBoardSim&)> prepare;
    int boardType;
    const char* logged;
  };
  const Case cases[] = {
      {"erased common area",
       [](TouchBoardSim& s) { s.setArea(s.identity().commAddr, Bytes(544, 0xFF)); }, 13, "uninit flash, need to burn"},
      {"type 13 without a firmware name",
       [](TouchBoardSim& s) {
         Bytes p = s.area(s.identity().privAddr);
         // Bytes 23 and 24 both FF mark a private area that holds no firmware name.
         p[23] = p[24] = 0xFF;
         s.setArea(s.identity().privAddr, p);
       },
       13, "FU_IRMULT_GetFirmwareName failed."},
      {"a common package that never comes", [](TouchBoardSim& s) { s.setSilentReads({4}); }, 13,
       "FU_GetCommCfgInfoFromFlash failed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sim = plug(2, c.boardType);
    c.prepare(*sim);
    EXPECT_EQ(HID_Scan(nodeOf(sims_.size() - 1)), 1);
    EXPECT_EQ(g_cPool.m_nTotalNum.load(), 0);
    EXPECT_EQ(QXHID_GetEntry(0).pOwner, nullptr) << "device left open";
    // The cases share one return code, so the logged text is what tells which step refused the
    // board.
    EXPECT_NE(log().find(c.logged), std::string::npos);
    unplugAt(sims_.size() - 1);
  }
  // Another type never reads the name: an unnamed type-2 board connects.
  auto sim = plug(2, 2);
  Bytes p = sim->area(sim->identity().privAddr);
  p[23] = p[24] = 0xFF;
  sim->setArea(sim->identity().privAddr, p);
  const int node = nodeOf(sims_.size() - 1);
  // The private area is the same as in the refused type 13 case, so the board type alone makes the
  // difference.
  EXPECT_EQ(HID_Scan(node), 0);
  EXPECT_TRUE(running(601 + node));
}

TEST_F(TouchConnect, FirstGenerationBoardsConnectAsTheirFlashAllows) {
  struct Case {
    const char* name;
    std::function<void(TouchBoardSim&)> prepare;
    int flashUsedTimes;
    bool calibrated;
  };
  // A wrong marker, a missing name or an empty calibration does not keep the board out. Only the
  // empty calibration shows in the registered record, as a board that is not calibrated.
  const Case cases[] = {
      {"configured", [](TouchBoardSim&) {}, 1, true},
      {"no marker", [](TouchBoardSim& s) { s.setFwPackage(2, 3, Bytes{'N', 'O'}); }, 1, true},
      {"no firmware name (special package 0 empty)", [](TouchBoardSim& s) { s.eraseFwPackage(3, 0); }, 1, true},
      {"empty calibration",
       [](TouchBoardSim& s) {
         // The 17 calibration points are spread over packages 10 and 11, so both are erased.
         s.eraseFwPackage(2, 10);
         s.eraseFwPackage(2, 11);
       },
       1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sim = plug(1, 13);
    c.prepare(*sim);
    const int node = nodeOf(sims_.size() - 1);
    ASSERT_EQ(HID_Scan(node), 0);
    ASSERT_TRUE(running(601 + node));
    const tagConnectInfo& info = g_cPool.m_stConnectInfo[seqOf(601 + node)];
    EXPECT_EQ(info.FlashUsedTimes, c.flashUsedTimes);
    EXPECT_EQ(info.touchprotocol, 1);
    EXPECT_EQ(info.MaxPoints, 10);
    EXPECT_EQ(calibrated(601 + node), c.calibrated);
    // Stopped while still plugged, then unplugged, so the next case does not share the pool with
    // this board.
    stopAllBoards();
    unplugAt(sims_.size() - 1);
  }
  EXPECT_NE(log().find("FW_GetFlashInfo get new burn protocol."), std::string::npos);
}

// A calibration package that never answers: the board is not started (not
// registered, never switched on), pass after pass; once it answers, the
// next pass starts it on its calibration.
TEST_F(TouchConnect, FirstGenerationBoardWhoseCalibrationIsNotReadIsNotStarted) {
  // The calibration needs both packages, so the silence of either one must be enough to hold the
  // board back.
  for (int package : {10, 11}) {
    SCOPED_TRACE("package " + std::to_string(package));
    auto sim = plug(1, 13);
    sim->setSilentReads({package});
    const int node = nodeOf(sims_.size() - 1);
    // The second pass shows that a failed first one leaves nothing behind that would let the board
    // in.
    for (int pass = 0; pass < 2; ++pass) {
      EXPECT_EQ(HID_Scan(node), 1);
      EXPECT_EQ(seqOf(601 + node), -1) << "a board whose calibration was not read was registered";
    }
    const auto sent = sim->outputsReceived();
    // The size is tested first so that shorter reports are not read past their end.
    EXPECT_TRUE(std::none_of(sent.begin(), sent.end(), [](const Bytes& r) { return r.size() >= 3 && r[0] == 0x02 && r[1] == 0x04; }))
        << "a board whose calibration was not read was switched";
    // An empty list makes the board answer again, without being plugged anew.
    sim->setSilentReads({});
    ASSERT_EQ(HID_Scan(node), 0);
    ASSERT_TRUE(running(601 + node));
    EXPECT_EQ(g_cPool.m_stConnectInfo[seqOf(601 + node)].FlashUsedTimes, 1);
    EXPECT_TRUE(calibrated(601 + node));
    stopAllBoards();
    unplugAt(sims_.size() - 1);
  }
  EXPECT_NE(log().find(kCalibrationNotReadLog), std::string::npos);
}

TEST_F(TouchConnect, FirstGenerationBoardWithUnreadableMarkerIsRefused) {
  auto sim = plug(1, 13);
  // Erased is not the same as wrong: a package 3 with other text still lets the board connect, an
  // erased one gives no state at all and ends the scan with 1.
  sim->eraseFwPackage(2, 3);
  EXPECT_EQ(HID_Scan(0), 1);
  EXPECT_EQ(g_cPool.m_nTotalNum.load(), 0);
  EXPECT_NE(log().find("FW_GetFlashState failed."), std::string::npos);
}

TEST_F(TouchConnect, AFullRegistryRefusesTheBoardWithoutAThread) {
  for (int protocol : {1, 2}) {
    SCOPED_TRACE(protocol);
    g_nTotalConnectNum = MAX_CONNECT_NUM + 1;  // the scan's own limit lets it through
    for (int i = 0; i < MAX_CONNECT_NUM; ++i) {
      tagConnectInfo c;
      std::memset(&c, 0, sizeof c);
      // Numbers from 700 keep the fillers apart from the scanned board, which gets 601 plus its
      // node.
      c.comNo = 700 + i;
      c.FlashUsedTimes = -1;
      std::snprintf(c.SN, sizeof c.SN, "FILL-%d", i);
      tagHotKeyInfo h;
      std::memset(&h, 0, sizeof h);
      tagFreqInfo f;
      std::memset(&f, 0, sizeof f);
      ASSERT_EQ(Pub_BoardConnected(c, h, f), 0);
    }
    auto sim = plug(protocol, 13);
    const int node = nodeOf(sims_.size() - 1);
    // The scan reports 0 although the registry refused the board, so the refusal has to be read
    // from the pool and the device entry.
    EXPECT_EQ(HID_Scan(node), 0);
    EXPECT_LT(g_cPool.GetSeq(601 + node), 0);
    EXPECT_EQ(QXHID_GetEntry(node).pOwner, nullptr) << "device left open";
    // That no thread starts cannot be waited for as an event; the pause gives a wrongly started
    // one time to set the work mode, which stays -1 here and is 3 on a served board.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(sim->workMode(), -1) << "a receive thread took the board";
    // Frees the slots again, since the second protocol fills the registry anew.
    for (int i = 0; i < MAX_CONNECT_NUM; ++i) Pub_BoardDisconnected(700 + i);
    unplugAt(sims_.size() - 1);
  }
}

TEST_F(TouchConnect, SetConnectInfoMapsTheRecordWithinItsWidths) {
  struct Case {
    const char* subType;
    const char* sn;
    int sub;
    const char* want;
  };
  // The serial number becomes the subtype up to its first blank, a dash and the board's own
  // number; the numeric subtype is the subtype's leading digits, or 0 when it starts with a
  // letter. In the last case the joined text ends after 30 characters, "20-" and 27 of the 32.
  const Case cases[] = {
      {"20 SP", "A0001", 20, "20-A0001"},
      {"3175XL", "B7", 3175, "3175XL-B7"},
      {"SP 20", "C", 0, "SP-C"},
      // A subtype that fills its 20 bytes has no terminator.
      {"20XXXXXXXXXXXXXXXXXX", "A1", 20, "20XXXXXXXXXXXXXXXXXX-A1"},
      {"20 SP", "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", 20, "20-ABCDEFGHIJKLMNOPQRSTUVWXYZ0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subType);
    tagCommBoardInfo comm;
    std::memset(&comm, 0, sizeof comm);
    std::memcpy(comm.SubType, c.subType, std::strlen(c.subType));
    // The bound keeps a long number inside its field, where it then has no terminator.
    std::memcpy(comm.SN, c.sn, std::min(std::strlen(c.sn), sizeof comm.SN));
    std::memset(comm.BomNo, 'B', sizeof comm.BomNo);  // fills its 16 bytes
    comm.RightHotkeyNum = 3;
    comm.HotkeyWidth = 40;
    tagConnectInfo info;
    // A non-zero fill makes overruns visible: BomNo takes 16 bytes without a terminator, and the
    // first byte of FirmwareName must still be 0x55 afterwards.
    std::memset(&info, 0x55, sizeof info);
    tagHotKeyInfo hot;
    std::memset(&hot, 0, sizeof hot);
    FU_SetConnectInfo(&comm, &info, &hot);
    EXPECT_EQ(info.subType, c.sub);
    EXPECT_EQ(std::string(info.SN, strnlen(info.SN, sizeof info.SN)), c.want);
    EXPECT_EQ(std::string(info.BomNo, sizeof info.BomNo), std::string(16, 'B'));
    EXPECT_EQ(info.FirmwareName[0], 0x55) << "ran past BomNo";
    EXPECT_EQ(hot.CheckKey, 1);
    EXPECT_EQ(hot.nHasRightKey, 3);
    EXPECT_EQ(hot.nWidth, 40);
  }
  tagCommBoardInfo none;
  std::memset(&none, 0, sizeof none);
  tagConnectInfo info;
  tagHotKeyInfo hot;
  std::memset(&hot, 0, sizeof hot);
  FU_SetConnectInfo(&none, &info, &hot);
  // Without any hotkeys in the record the key check is not switched on.
  EXPECT_EQ(hot.CheckKey, 0);
}

}  // namespace
