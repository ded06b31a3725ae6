// HID board connection: the simulated IR whiteboard plugged into the virtual
// HID backend, reached through the real HID layer, identified by HID_Scan,
// configured from its flash, registered and served by its receive thread.

#include "Com/Hid/HidScan.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/HidLayer.h"
#include "support/ScanPasses.h"
#include "support/ScriptedProcess.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Base/DebugLog.h"
#include "Com/DeviceGlobals.h"
#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "Com/Family/IrHid/IrHidThread.h"
#include "Com/Hid/HidReports.h"
#include "Com/Scan/DeviceScan.h"
#include "Platform/QXHid.h"
#include "Platform/VirtualHid.h"
#include "Pub/ConnectPool.h"
#include "sim/IrHidWhiteboardSim.h"
#include "sim/SimulatedDevice.h"
#include "sim/SimulatedFlash.h"
#include "support/TempAppRoot.h"
#include "support/Wait.h"

namespace {

using tessaly::platform::VirtualHidBackend;
using tessaly::sim::IrHidWhiteboardSim;
using tessaly::sim::SimulatedFlash;
using Mode = IrHidWhiteboardSim::ReplyMode;

using tessaly::test::waitUntil;

// Waits of the protocol (60 ms answer waits, 250 ms before a work mode) are
// kept short: the simulated board answers at once, and 25 ms is ample for the
// monitor thread to deliver. The clock stays real.
void shortSleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 25))); }

int statusOf(int seq) { return __atomic_load_n(&g_cPool.m_stConnectInfo[seq].nStatus, __ATOMIC_ACQUIRE); }

// Asks every registered board's receive thread to stop and waits until all
// have unregistered. A thread still starting would overwrite the request
// with its running state, so each is first seen running.
bool stopAllBoards() {
  for (int seq = 0; seq < MAX_CONNECT_NUM; ++seq) {
    if (g_cPool.m_nSlotState[seq].load() == -1) continue;
    waitUntil([seq] { return g_cPool.m_nSlotState[seq].load() == -1 || statusOf(seq) == 2; });
    __atomic_store_n(&g_cPool.m_stConnectInfo[seq].nStatus, 1, __ATOMIC_RELEASE);
  }
  return waitUntil([] { return g_cPool.m_nTotalNum.load() == 0; }, 8000);
}

class HidScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedTotal_ = g_nTotalConnectNum;
    savedDual_ = g_nDualMode;
    savedPreCon_ = g_stPreConInfo;
    g_nTotalConnectNum = 8;
    tessaly::setSleepForTesting(shortSleep);
    ASSERT_NO_FATAL_FAILURE(tessaly::test::openVirtualHidLayer(backend_));
  }

  void TearDown() override {
    EXPECT_TRUE(stopAllBoards());
    QXHID_Close();
    tessaly::platform::installHidBackend(nullptr);
    tessaly::setSleepForTesting(nullptr);
    g_nTotalConnectNum = savedTotal_;
    g_nDualMode = savedDual_;
    g_stPreConInfo = savedPreCon_;
    g_nSupportNewEMIR = 0;
  }

  std::shared_ptr<IrHidWhiteboardSim> plug(SimulatedFlash::Contents flash = SimulatedFlash::Contents::Calibrated) {
    auto sim = std::make_shared<IrHidWhiteboardSim>(flash);
    const int before = gHID_DeviceCount.load();
    ids_.push_back(tessaly::sim::plugIn(*backend_, sim));
    EXPECT_TRUE(waitUntil([&] { return gHID_DeviceCount.load() == before + 1; }));
    sims_.push_back(sim);
    return sim;
  }

  std::string log() {
    FlushDebugFile();
    return root_.readFile("log/debug_com.txt").toStdString();
  }

  tessaly::test::TempAppRoot root_{8};
  VirtualHidBackend* backend_ = nullptr;
  std::vector<std::shared_ptr<IrHidWhiteboardSim>> sims_;
  std::vector<tessaly::platform::HidDeviceId> ids_;
  int savedTotal_ = 1;
  int savedDual_ = 0;
  tagPreConInfo savedPreCon_{};
};

TEST_F(HidScanTest, IrWhiteboardIsIdentifiedConfiguredRegisteredAndServed) {
  auto sim = plug();
  ASSERT_EQ(HID_Scan(0), 0);

  const int seq = g_cPool.GetSeq(601);
  ASSERT_GE(seq, 0);
  const tagConnectInfo& c = g_cPool.m_stConnectInfo[seq];
  EXPECT_EQ(c.comNo, 601);
  EXPECT_EQ(c.boardType, 0);
  EXPECT_EQ(c.connectType, WIRE_HID);
  EXPECT_EQ(c.baudrate, 0);
  EXPECT_STREQ(c.sDeviceName, "0");
  EXPECT_EQ(c.CalibratePoints, 50);
  EXPECT_EQ(c.CalibrateOffset, 500);
  EXPECT_EQ(c.CalibrateJump, 1200);
  EXPECT_EQ(static_cast<unsigned>(c.nFirmwareDate), 0x20120730u);
  EXPECT_EQ(c.nHandshakeByte, 0x15);
  EXPECT_EQ(c.nTouchParam, 0x17);
  // From the flash: subtype text "3175 IR", serial "SN12345", BOM "BOM-0042",
  // first private byte 10, the saved calibration and its save count.
  EXPECT_EQ(c.subType, 3175);
  EXPECT_STREQ(c.SN, "3175-SN12345");
  EXPECT_EQ(std::string(c.BomNo, strnlen(c.BomNo, sizeof c.BomNo)), "BOM-0042");
  EXPECT_EQ(c.MaxPoints, 10);
  EXPECT_EQ(c.FlashUsedTimes, SimulatedFlash::kDefaultSaveCount);

  tagHotKeyInfo h;
  ASSERT_EQ(g_cPool.GetHotkeyInfo(seq, h), 0);
  EXPECT_EQ(h.expressKey, 104);
  EXPECT_EQ(h.CheckKey, 1);
  EXPECT_EQ(h.nHasLeftKey, 13);
  EXPECT_EQ(h.nHasRightKey, 13);
  EXPECT_EQ(h.nHasLevelKey, 11);
  EXPECT_EQ(h.nWidth, 67);
  EXPECT_EQ(h.nHeight, 82);
  EXPECT_EQ(h.nInterval, 3);

  tagCalMapInfo cal;
  ASSERT_EQ(g_cPool.GetCalInfo(seq, cal), 0);
  EXPECT_EQ(cal.IsCalibrateOK, 1);
  const auto pts = SimulatedFlash::defaultCalibrationPoints();
  for (int i = 0; i < 17; ++i) {
    EXPECT_EQ(cal.CalPoints[i].x, pts[i].first) << i;
    EXPECT_EQ(cal.CalPoints[i].y, pts[i].second) << i;
  }

  // Description code: an IR board on HID.
  char drv[BOARDINFO_VERSION_LEN], fw[BOARDINFO_FIRMWARE_LEN], code[BOARDINFO_CODE_LEN], serial[BOARDINFO_SERIAL_LEN];
  ASSERT_EQ(g_cPool.GetBoardInfo(seq, drv, fw, code, serial), 0);
  EXPECT_EQ(std::string(code).rfind("IR-HID-D-", 0), 0u) << code;
  EXPECT_STREQ(fw, "35.17.31.13.20.12.07.30");

  // The flash was read package by package as the IR type needs it.
  const std::vector<int> wanted = {32, 33, 34, 35, 36, 48, 49, 50, 64, 65, 66};
  EXPECT_EQ(sim->flash().reads(), wanted);

  // The receive thread runs: driver mode, and the registry record says so.
  EXPECT_TRUE(waitUntil([&] { return sim->workMode() == 3; }));
  EXPECT_TRUE(waitUntil([&] { return statusOf(seq) == 2; }));
  EXPECT_NE(g_cPool.m_stConnectInfo[seq].hThread, 0);
  EXPECT_NE(log().find("thread create success."), std::string::npos);
}

TEST_F(HidScanTest, FlashStatesGiveTheirRecords) {
  struct Case {
    const char* name;
    SimulatedFlash::Contents contents;
    bool oldProtocol;
    const char* sn;
    int flashUsed;
    int height;  // hotkey height
    int calibrateFlag;
    int hardwareInfo;
  };
  // Old protocol: built-in IR defaults by subtype 3175h with 40 x 30 tubes
  // (82 x 40 / 30 = 109); erased flash: SN "none"; uncalibrated: no
  // calibration, the save count of the zero package.
  const Case cases[] = {
      {"old protocol", SimulatedFlash::Contents::Calibrated, true, "3175-", -1, 109, 1, 256},
      {"erased flash", SimulatedFlash::Contents::Erased, false, "none", -1, 0, 0, 0},
      {"uncalibrated", SimulatedFlash::Contents::Uncalibrated, false, "3175-SN12345", 0, 82, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sim = plug(c.contents);
    sim->flash().setOldProtocol(c.oldProtocol);
    const int node = gHID_DeviceCount.load() - 1;
    ASSERT_EQ(HID_Scan(node), 0);
    const int seq = g_cPool.GetSeq(601 + node);
    ASSERT_GE(seq, 0);
    const tagConnectInfo& r = g_cPool.m_stConnectInfo[seq];
    EXPECT_STREQ(r.SN, c.sn);
    EXPECT_EQ(r.FlashUsedTimes, c.flashUsed);
    EXPECT_EQ(r.calibrateFlag, c.calibrateFlag);
    EXPECT_EQ(r.nHardwareInfo, c.hardwareInfo);
    tagHotKeyInfo h;
    ASSERT_EQ(g_cPool.GetHotkeyInfo(seq, h), 0);
    EXPECT_EQ(h.nHeight, c.height);
    tagCalMapInfo cal;
    ASSERT_EQ(g_cPool.GetCalInfo(seq, cal), 0);
    EXPECT_EQ(cal.IsCalibrateOK, 0);
  }
}

// Boards that fail identification are not registered, and the scan step goes
// on to the next node, where a good board is connected.
TEST_F(HidScanTest, BoardsThatAnswerBadlyAreSkippedAndTheScanGoesOn) {
  struct Case {
    const char* name;
    Mode mode;
    bool silentFlash;
    const char* logText;
  };
  const Case cases[] = {
      {"silent", Mode::Silent, false, "hid handshake failed."},
      {"garbage", Mode::Garbage, false, "hid handshake failed."},
      {"whiteboard answer cut short", Mode::Truncated, false, "hid wb handshake failed."},
      {"flash read unanswered", Mode::Normal, true, "HID_GetFlashState failed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto bad = plug();
    bad->setReplyMode(c.mode);
    if (c.silentFlash) bad->flash().setSilentPackages({32});
    auto good = plug();

    DeviceScan_ClearFamilies();
    HID_RegisterScan();
    HIDDEV_Scan();

    EXPECT_EQ(g_cPool.GetSeq(601), -1) << "the bad board on node 0 is not registered";
    const int seq = g_cPool.GetSeq(602);
    ASSERT_GE(seq, 0) << "the good board on node 1 is";
    EXPECT_EQ(g_cPool.m_nTotalNum.load(), 1);
    EXPECT_EQ(g_stPreConInfo.port, 1);
    EXPECT_EQ(g_stPreConInfo.conntype, WIRE_HID);
    EXPECT_NE(log().find(c.logText), std::string::npos);
    EXPECT_EQ(QXHID_GetEntry(0).pOwner, nullptr) << "the bad board's device was closed";

    // Unplug both and wait until the good board's thread has let go.
    ASSERT_TRUE(stopAllBoards());
    for (std::size_t i = 0; i < sims_.size(); ++i) tessaly::sim::unplug(*backend_, ids_[i], *sims_[i]);
    ASSERT_TRUE(waitUntil([] { return gHID_DeviceCount.load() == 0; }));
    sims_.clear();
    ids_.clear();
  }
  DeviceScan_ClearFamilies();
}

// A board whose answer names a type no family serves (type byte 0) is
// recognised from the whiteboard answer and left alone: nothing registered,
// no global changed, its flash not touched.
TEST_F(HidScanTest, BoardsOfNoServedTypeAreLoggedAndLeftUnconnected) {
  struct Case {
    int boardType;
    int touchProtocol;
  };
  // Every named type has a family; touch-protocol boards are served whatever
  // their type (TouchConnect_test).
  const Case cases[] = {{-1, 0}, {-1, 3}};
  auto sim = plug();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.boardType << " protocol " << c.touchProtocol);
    IrHidWhiteboardSim::Identity id;
    id.boardType = c.boardType;
    id.touchProtocol = c.touchProtocol;
    sim->setIdentity(id);
    sim->flash().clearLog();

    g_stPreConInfo.boardType = 77;
    g_nTotalConnectNum = 8;
    g_nDualMode = 5;
    g_nSupportNewEMIR = 3;
    g_nIRHIDReadXCount = 123;
    std::memset(g_acFwAppEraseAddr, 0x66, 4);

    EXPECT_EQ(HID_Scan(0), 1);
    EXPECT_EQ(g_cPool.m_nTotalNum.load(), 0);
    EXPECT_EQ(g_stPreConInfo.boardType, 77);
    EXPECT_EQ(g_nTotalConnectNum, 8);
    EXPECT_EQ(g_nDualMode, 5);
    EXPECT_EQ(g_nSupportNewEMIR.load(), 3);
    EXPECT_EQ(g_nIRHIDReadXCount.load(), 123);
    EXPECT_EQ(g_acFwAppEraseAddr[0], 0x66);
    EXPECT_TRUE(sim->flash().reads().empty());
    EXPECT_EQ(QXHID_GetEntry(0).pOwner, nullptr);
    char want[120];
    std::snprintf(want, sizeof want, "board type [%d] touch protocol [%d] on node (0) is not supported", c.boardType,
                  c.touchProtocol);
    EXPECT_NE(log().find(want), std::string::npos);
  }
  g_nSupportNewEMIR = 0;
}

TEST_F(HidScanTest, FullRegistryAndMissingNodeFailWithoutTouchingTheBoard) {
  auto sim = plug();
  g_nTotalConnectNum = 0;
  EXPECT_EQ(HID_Scan(0), 1);
  EXPECT_TRUE(sim->received().empty());
  EXPECT_NE(log().find("reach max connect num [0]"), std::string::npos);

  g_nTotalConnectNum = 8;
  EXPECT_EQ(HID_Scan(5), 1);
  EXPECT_NE(log().find("Open (5) failed."), std::string::npos);
}

TEST_F(HidScanTest, FactoryDetectAndConnectAgreeOnTheNode) {
  int type = 11;
  g_nHidDevIndex = -1;
  EXPECT_EQ(DetectHidDevice_Start(&type), 0);
  EXPECT_EQ(g_nHidDevIndex, 0);

  g_nHidDevIndex = -1;
  EXPECT_EQ(ConnectHidDevice_Start(), 1);
  type = -1;
  EXPECT_EQ(DetectHidDevice_Start(&type), 1) << "no board at all";

  plug()->setReplyMode(Mode::Silent);  // node 0 does not answer
  plug();                             // node 1 does
  EXPECT_EQ(DetectHidDevice_Start(&type), 0);
  EXPECT_EQ(type, 0);
  EXPECT_EQ(g_nHidDevIndex, 1);
  EXPECT_EQ(ConnectHidDevice_Start(), 0);
  EXPECT_GE(g_cPool.GetSeq(602), 0);
}

// The command-line whiteboard serves the bridge from another process; the
// service side runs the bridged backend, the real HID layer and HID_Scan.
class WhiteboardProcess : public tessaly::test::ScriptedProcess {
 public:
  WhiteboardProcess(const std::string& socketPath, bool calibrated)
      : ScriptedProcess(std::string(TESSALY_BIN_DIR) + "/tessaly-whiteboard",
                        calibrated ? std::vector<std::string>{socketPath, "--calibrated"}
                                   : std::vector<std::string>{socketPath}) {}
};

TEST(HidScanAcrossProcesses, CommandLineWhiteboardIsConnectedThroughTheBridge) {
  tessaly::test::TempAppRoot root{8};
  const int savedTotal = g_nTotalConnectNum;
  g_nTotalConnectNum = 8;
  // Real sleeps: the answers come from another process, which may be slow to
  // run on a loaded machine.
  const std::string socketPath = root.path().toStdString() + "/wb.sock";
  {
    // Closes the monitor on every way out of the block, failed assertions too.
    struct MonitorGuard {
      ~MonitorGuard() {
        QXHID_Close();
        tessaly::platform::installHidBackend(nullptr);
      }
    } monitorGuard;
    WhiteboardProcess board(socketPath, true);
    ASSERT_TRUE(board.started());
    ASSERT_EQ(board.readLine(), "listening " + socketPath);
    tessaly::platform::installHidBackend(tessaly::platform::createBridgedHidBackend(socketPath));
    QXHID_Open();
    ASSERT_EQ(board.readLine(), "attached");
    ASSERT_TRUE(waitUntil([] { return gHID_DeviceCount.load() == 1; }));
    EXPECT_EQ(board.command("touch 1 2"), "ok touch") << "reports before the service listens are harmless";
    EXPECT_EQ(board.command("bogus"), "fail bogus: unknown command");

    // The board has 60 ms to answer each request: passes until one takes it.
    ASSERT_TRUE(tessaly::test::scanUntilConnected([] { return HID_Scan(0); }));
    const int seq = g_cPool.GetSeq(601);
    ASSERT_GE(seq, 0);
    EXPECT_EQ(g_cPool.m_stConnectInfo[seq].boardType, 0);
    EXPECT_EQ(g_cPool.m_stConnectInfo[seq].FlashUsedTimes, SimulatedFlash::kDefaultSaveCount);
    tagCalMapInfo cal;
    ASSERT_EQ(g_cPool.GetCalInfo(seq, cal), 0);
    EXPECT_EQ(cal.IsCalibrateOK, 1);
    EXPECT_EQ(board.command("ready 5000"), "ok ready");
    EXPECT_EQ(board.command("touch 30000 20000"), "ok touch");
    EXPECT_EQ(board.command("wait 20"), "ok wait");
    EXPECT_EQ(board.command("up"), "ok up");
    EXPECT_TRUE(stopAllBoards());
    EXPECT_EQ(board.command("quit"), "ok quit");
  }
  g_nTotalConnectNum = savedTotal;
}

// ---------------------------------------------------------------------------
// Identification setters.

TEST(HidSetters, IrHotkeyGeometryBySubType) {
  struct Case {
    int subType, x, y;
    std::vector<int> v;
  };
  const Case cases[] = {
      {0x3175, 40, 30, {104, 1, 0, 13, 13, 13, 11, 109, 67, 0}},
      {0x3282, 30, 40, {2, 1, 0, 12, 12, 12, 0, 61, 67, 0}},
      {0x3285, 40, 30, {3, 1, 0, 25, 25, 25, 0, 9, 7, 0}},
      {0x3296, 99, 7, {2, 1, 0, 12, 12, 0, 0, 50, 30, 0}},
      {0x3298, 40, 30, {4, 1, 0, 23, 25, 0, 0, 9, 7, 0}},
      {0x3300, 40, 30, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subType);
    g_nIRHIDReadXCount = c.x;
    g_nIRHIDReadYCount = c.y;
    tagConnectInfo info{};
    info.subType = c.subType;
    tagHotKeyInfo h;
    std::memset(&h, 0x33, sizeof h);
    IRHID_SetHotkeyInfo(&info, &h);
    const int32_t* w = &h.expressKey;
    EXPECT_EQ(std::vector<int>(w, w + 10), c.v);
    for (int i = 10; i < 25; ++i) EXPECT_EQ(w[i], 0);
  }
  // Y count 0: the count read failed, the record stays as it was.
  g_nIRHIDReadYCount = 0;
  tagConnectInfo info{};
  info.subType = 0x3175;
  tagHotKeyInfo h{};
  IRHID_SetHotkeyInfo(&info, &h);
  EXPECT_EQ(h.expressKey, 0);
  EXPECT_EQ(h.nHeight, 0);
}

TEST(HidSetters, ConnectInfoFromUnterminatedFlashTexts) {
  tagBoardInfo board;
  std::memset(&board, 0, sizeof board);
  std::memset(board.acSubType, '7', sizeof board.acSubType);  // no blank, no terminator
  std::memset(board.serialnum, 'S', sizeof board.serialnum);
  std::memset(board.bomno, 'B', sizeof board.bomno);
  board.expresskey = 5;
  board.nBottomHotkeyNum = 4;
  board.hotkeywidth = 11;
  board.hotkeyheight = 12;
  board.hotkeyinterval = 13;
  tagConnectInfo info;
  std::memset(&info, 0x44, sizeof info);
  tagHotKeyInfo h{};
  HID_SetConnectInfo(&board, &info, &h);
  // 20 subtype characters, "-", then serial characters up to 29 in all.
  EXPECT_EQ(strnlen(info.SN, sizeof info.SN), 29u);
  EXPECT_EQ(std::string(info.SN), std::string(20, '7') + "-" + std::string(8, 'S'));
  EXPECT_EQ(std::string(info.BomNo, sizeof info.BomNo), std::string(16, 'B'));
  EXPECT_EQ(info.subType, 777777777);  // the leading number, without overflow
  EXPECT_EQ(h.CheckKey, 1);
  EXPECT_EQ(h.expressKey, 5);
  EXPECT_EQ(h.nHasLevelKey, 4);
  EXPECT_EQ(h.nWidth, 11);
  EXPECT_EQ(h.nHeight, 12);
  EXPECT_EQ(h.nInterval, 13);

  // A subtype with a blank: only its first word goes into SN.
  std::memset(&board, 0, sizeof board);
  std::snprintf(board.acSubType, sizeof board.acSubType, "3296 WB");
  std::snprintf(board.serialnum, sizeof board.serialnum, "A1");
  std::snprintf(board.bomno, sizeof board.bomno, "BOM");
  HID_SetConnectInfo(&board, &info, &h);
  EXPECT_STREQ(info.SN, "3296-A1");
  EXPECT_EQ(info.subType, 3296);
  EXPECT_EQ(std::string(info.BomNo), "BOM");
}

TEST(HidSetters, HardwareInfoAndSerialPrefix) {
  struct Case {
    int boardType, subType;
    const char* previous;  // nullptr: 30 bytes without a terminator
    const char* sn;
    int flag, hw;
  };
  const Case cases[] = {
      {0, 0x3175, "ABCDEFGHIJKL", "3175-ABCDEFGHI", 1, 256},
      {0, 0x3290, "", "3290-", 0, 0},
      {0, 0x3299, nullptr, "3299-ZZZZZZZZZ", 1, 256},
      {9, 0x12, "x", "12-x", 7, 7},  // not IR: flags untouched
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sn);
    tagConnectInfo info{};
    info.boardType = c.boardType;
    info.subType = c.subType;
    info.calibrateFlag = 7;
    info.nHardwareInfo = 7;
    if (c.previous == nullptr) {
      std::memset(info.SN, 'Z', sizeof info.SN);
    } else {
      std::snprintf(info.SN, sizeof info.SN, "%s", c.previous);
    }
    HID_SetHardwareInfo(&info);
    EXPECT_STREQ(info.SN, c.sn);
    EXPECT_EQ(info.calibrateFlag, c.flag);
    EXPECT_EQ(info.nHardwareInfo, c.hw);
  }
}

TEST(HidSetters, FrequencyBandsOnlyForEmTypes) {
  const int withBands[] = {1, 7, 10, 11, 12};
  const int without[] = {0, 2, 8, 9, 13, 15};
  for (int t : withBands) {
    tagConnectInfo info{};
    info.boardType = t;
    info.firmwareType[1] = 17;
    tagFreqInfo f{};
    HID_SetFreqInfo(&info, &f);
    if (t == 7) {
      // The combined board's hardware type becomes 29h (41): its own bands.
      EXPECT_EQ(info.firmwareType[1], 0x29);
      EXPECT_EQ(info.nEMFrequency, 3600000);
      EXPECT_EQ(f.nFREQ_PAIBIL_MIN, 21176);
    } else {
      EXPECT_EQ(info.nEMFrequency, 1890000) << t;
      EXPECT_EQ(f.nFREQ_PAIBIL_MIN, 11117) << t;
    }
  }
  for (int t : without) {
    tagConnectInfo info{};
    info.boardType = t;
    info.firmwareType[1] = 17;
    tagFreqInfo f{};
    HID_SetFreqInfo(&info, &f);
    EXPECT_EQ(info.nEMFrequency, 0) << t;
    EXPECT_EQ(f.nFREQ_PENUP_MIN, 0) << t;
  }
}

TEST(HidSetters, NewEmIrConfigAndCommInfo) {
  const int total = g_nTotalConnectNum, dual = g_nDualMode;
  EXPECT_EQ(HID_SetNewEMIRConnConfig(11, nullptr), 1);
  EXPECT_EQ(g_nTotalConnectNum, total);
  EXPECT_EQ(HID_SetNewEMIRConnConfig(11, "0"), 0);
  EXPECT_EQ(g_nSupportNewEMIR.load(), 1);
  EXPECT_EQ(g_nTotalConnectNum, 2);
  EXPECT_EQ(g_nDualMode, 0);
  g_nSupportNewEMIR = 0;
  g_nTotalConnectNum = total;
  g_nDualMode = dual;

  tagConnectInfo info;
  std::memset(&info, 0x55, sizeof info);
  HID_SetConnectCommInfo(info, 3);
  EXPECT_EQ(info.comNo, 604);
  EXPECT_EQ(info.connectType, 2);
  EXPECT_EQ(info.baudrate, 0);
  EXPECT_EQ(info.hDevice, 1);
  EXPECT_EQ(info.nStatus, 0);
}

}  // namespace
