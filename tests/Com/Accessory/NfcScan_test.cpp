// The NFC module found by the real serial scan beside an EM board: handed to
// its thread once, the tag written through the request interface, its line
// no longer probed, and the thread ended when the board leaves.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "../../Pub/PipelineTestSupport.h"
#include "AccessoryTestSupport.h"
#include "Settings/SettingsGlobals.h"
#include "Com/Accessory/ApBox.h"
#include "Com/Accessory/NfcLink.h"
#include "Com/Family/EmSerial/EmSerial.h"
#include "Com/Scan/DeviceScan.h"
#include "Com/Scan/Families.h"
#include "Platform/SerialPorts.h"
#include "Pub/ConnectPool.h"
#include "sim/EmSerialSim.h"
#include "sim/NfcModuleSim.h"
#include "support/TempAppRoot.h"
#include "support/Wait.h"

using tessaly::sim::EmSerialSim;
using tessaly::sim::NfcModuleSim;
using tessaly::test::TempAppRoot;
using tessaly::test::waitUntil;

namespace {

// Limits each sleep to between 0 and 20 ms: a request for 500 ms sleeps 20, and a negative one
// sleeps 0.
void shortSleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(std::min(std::max(ms, 0), 20))); }

// Runs the real scan with the serial connection type switched on, and saves the settings that the
// scan and the module's thread share. Sleep and clock are replaced for the length of a test.
class NfcScan : public ::testing::Test {
 protected:
  void SetUp() override {
    tessaly::setSleepForTesting(shortSleep);
    // The module's thread waits for reports in windows of a running clock.
    tessaly::setClockForTesting(accessorytest::scaledClock);
    savedScan_ = g_stScanType;
    savedPre_ = g_stPreConInfo;
    savedTotal_ = g_nTotalConnectNum;
    savedAP_ = g_stAPParm;
    g_stScanType = tagScanType{0, 0, -1, 0, 0, 0};
    g_stScanType.COM = 1;
    g_stPreConInfo.conntype = -1;
    g_nIsAPNFC = 1;
    g_nSupportTrel = 0;
    // Kind 0 means that no module is known, which is the state from which a scan can hand one
    // over.
    std::memset(&g_stNFCIDParm, 0, sizeof g_stNFCIDParm);
    g_stNFCIDParm.nDevType = -1;
    // Registrations left by an earlier test are removed first, so that each family is registered
    // once.
    DeviceScan_ClearFamilies();
    Families_RegisterScans();
    NFCCOM_Install();
  }
  void TearDown() override {
    // Marks the board in each occupied slot as leaving. The store is atomic because the board's
    // own thread reads the status meanwhile.
    for (int seq = 0; seq < MAX_CONNECT_NUM; ++seq)
      if (g_cPool.m_nSlotState[seq].load() == 1)
        __atomic_store_n(&g_cPool.m_stConnectInfo[seq].nStatus, 1, __ATOMIC_RELEASE);
    // Both threads have to be gone before the steps below, which take away the ports, settings,
    // sleep and clock they use.
    waitUntil([] { return g_cPool.m_nTotalNum.load() == 0 && g_stNFCIDParm.nModuleKind == 0; });
    EMCOM_SetNfcModuleThread(nullptr);
    tessaly::platform::resetSerialPortsForTesting();
    DeviceScan_ClearFamilies();
    g_stScanType = savedScan_;
    g_stPreConInfo = savedPre_;
    g_nTotalConnectNum = savedTotal_;
    g_stAPParm = savedAP_;
    g_nIsAPNFC = 0;
    g_com_nSaveToNfc = -1;
    g_com_nSavePjtInfoStatus = -1;
    tessaly::setSleepForTesting(nullptr);
    tessaly::setClockForTesting(pipetest::testClock);
  }

  TempAppRoot root_{8};
  pipetest::PipelineSettings settings_;
  tagScanType savedScan_{};
  tagPreConInfo savedPre_{};
  tagAPParam savedAP_{};
  int savedTotal_ = 0;
};

TEST_F(NfcScan, TheModuleIsServedBesideABoardUntilTheBoardLeaves) {
  EmSerialSim board;
  NfcModuleSim module(NfcModuleSim::kWifiTagKind);
  tessaly::platform::setSerialPortsForTesting({board.slavePath(), module.slavePath()});
  DeviceScan_RunPass();
  ASSERT_TRUE(waitUntil([] { return g_cPool.m_nTotalNum.load() == 1; }));
  ASSERT_TRUE(waitUntil([] { return g_stNFCIDParm.nModuleKind == 1; }));
  EXPECT_EQ(std::string(g_stNFCIDParm.szDevPath), module.slavePath());
  // Taken once the module has been handed over. The later passes must leave this number unchanged,
  // since a probe on the line would mix with the thread's own traffic.
  const int identifications = module.identifications();
  EXPECT_GE(identifications, 1);

  {
    // The lock is held only within this block, so the thread can read the record once the request
    // is made.
    std::lock_guard<std::mutex> lock(AP_ParamLock());
    std::memset(&g_stAPParm, 0, sizeof g_stAPParm);
    std::strcpy(g_stAPParm.SSID, "home");
    std::strcpy(g_stAPParm.pwd, "pass");
    std::strcpy(g_stAPParm.localip, "192.168.100.5");
  }
  ASSERT_EQ(SetAPParamToNFC_Start(&g_stAPParm), 0);
  ASSERT_TRUE(waitUntil([] { return SetAPParamToNFC_Status() == 0; }));
  // Without 5 GHz fields the tag takes four frames: 101, 102, 103 and the end frame.
  ASSERT_EQ(module.frames().size(), 4u);
  EXPECT_EQ(module.frames().back(), (std::vector<std::uint8_t>{0x7E, 0x04, 0x00, 0x7A, 0x6F, 0xCE}));

  // Further passes leave the module's line to its thread.
  DeviceScan_RunPass();
  DeviceScan_RunPass();
  EXPECT_EQ(module.identifications(), identifications);
  EXPECT_EQ(g_stNFCIDParm.nModuleKind, 1);

  // The board leaves: the thread ends and forgets the module.
  const int seq = g_cPool.GetSeq(1);
  // A negative slot number must stop the test here, as it is used as an index next.
  ASSERT_GE(seq, 0);
  __atomic_store_n(&g_cPool.m_stConnectInfo[seq].nStatus, 1, __ATOMIC_RELEASE);
  ASSERT_TRUE(waitUntil([] { return g_cPool.m_nTotalNum.load() == 0; }));
  // The module's thread sees that the board has gone only after the count has dropped, so this is
  // a second wait.
  ASSERT_TRUE(waitUntil([] { return g_stNFCIDParm.nModuleKind == 0; }));
  EXPECT_EQ(SetAPParamToNFC_Status(), -1);
  EXPECT_TRUE(root_.readFile("log/debug_com.txt").contains("no connection now"));
}

}  // namespace
