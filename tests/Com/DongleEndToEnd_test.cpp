// A board behind the RF dongle, end to end: with the wireless scan switched
// on, the real scan pass finds a simulated dongle on a pseudo-terminal, reads
// its bound node, and hands the port to the dongle handshake; the dongle
// relays the node's frames to a simulated board (IR or EM) on a second
// pseudo-terminal and its answers back, as over the radio link. The board
// registers as the dongle's port index + 1, and its touch reaches the
// pipeline and the desktop. An IR board on a third line beside the dongle
// connects in the same pass under its own index.
//
// Time: the dongle's long windows (its node list waits 3000 ms for 300 bytes)
// run on a clock ten times faster than real time that stands still while the
// dongle, or the board behind it, has a request in hand; from the moment a
// board is connected it runs at real speed (its silence is measured on it).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "../Pub/PipelineTestSupport.h"
#include "Base/BoardTraits.h"
#include "Base/DebugLog.h"
#include "Settings/SettingsGlobals.h"
#include "Com/Scan/DeviceScan.h"
#include "Com/Scan/Families.h"
#include "Com/Transport/TSLWireless.h"
#include "Platform/DesktopInput.h"
#include "Platform/RecordingDesktopInput.h"
#include "Platform/SerialPorts.h"
#include "sim/DongleSim.h"
#include "sim/EmSerialSim.h"
#include "sim/IrSerialSim.h"
#include "support/BoardClock.h"
#include "support/LogLines.h"
#include "support/TempAppRoot.h"
#include "support/Wait.h"

using namespace pipetest;
using tessaly::sim::DongleSim;
using tessaly::sim::EmSerialSim;
using tessaly::sim::IrSerialSim;
using tessaly::sim::SerialBoardSim;
using tessaly::test::TempAppRoot;
using tessaly::test::waitUntil;
using Bytes = std::vector<std::uint8_t>;

namespace {

using tessaly::test::runningClock;
using tessaly::test::shortSleep;

using tessaly::test::statusOf;

void forgetDongle() {
  g_cWireless.CloseCom();
  g_cWireless.ResetDongleFlag();
  g_cWireless.m_nComIndex = 0;
  g_cWireless.m_nProtocol = 0;
  g_cWireless.m_nTotalActNodes = 0;
  g_cWireless.m_nTotalUnactNodes = 0;
}

struct BehindCase {
  const char* name;
  bool em;  // an EM pen board behind the node, else an IR board
};
void PrintTo(const BehindCase& c, std::ostream* os) { *os << c.name; }

class DongleEndToEnd : public ::testing::TestWithParam<BehindCase> {
 protected:
  void SetUp() override {
    tessaly::setSleepForTesting(shortSleep);
    auto recorder = std::make_unique<tessaly::platform::RecordingDesktopInput>();
    events_ = recorder.get();
    tessaly::platform::installDesktopInput(std::move(recorder));
    savedScan_ = g_stScanType;
    savedLimit_ = g_nTotalConnectNum;
    g_stScanType = tagScanType{0, 0, -1, 0, 0, 0};
    g_nTotalConnectNum = 4;
    g_nIsAPNFC = 0;
    g_nSupportTrel = 0;
    forgetDongle();
    DeviceScan_ClearFamilies();
    Families_RegisterScans();
  }
  void TearDown() override {
    tessaly::setClockForTesting(runningClock);
    tessaly::test::askEveryBoardToEnd();
    EXPECT_TRUE(waitUntil([] { return g_cPool.m_nTotalNum.load() == 0; }, 5000));
    forgetDongle();
    tessaly::platform::resetSerialPortsForTesting();
    DeviceScan_ClearFamilies();
    g_stScanType = savedScan_;
    g_nTotalConnectNum = savedLimit_;
    tessaly::setSleepForTesting(nullptr);
    tessaly::setClockForTesting(testClock);
    tessaly::platform::installDesktopInput(std::make_unique<tessaly::platform::RecordingDesktopInput>());
  }

  // A move near pixel (px, py) among the desktop events.
  bool movedNear(int px, int py) const {
    for (const std::string& s : describe(events_->events())) {
      int x = 0, y = 0;
      if (std::sscanf(s.c_str(), "M%d,%d", &x, &y) == 2 && std::abs(x - px) <= 2 && std::abs(y - py) <= 2)
        return true;
    }
    return false;
  }

  TempAppRoot root_{8};
  PipelineSettings settings_;
  tessaly::platform::RecordingDesktopInput* events_ = nullptr;
  tagScanType savedScan_{};
  int savedLimit_ = 0;
};

TEST_P(DongleEndToEnd, TheScanConnectsTheBoardBehindTheDongleAndItsTouchReachesTheDesktop) {
  DongleSim dongle(DongleSim::Generation::New);
  ASSERT_TRUE(dongle.ok());
  DongleSim::Node node;
  node.ieee = {1, 2, 3, 4, 5, 6, 7, 8};
  node.slot = 3;
  node.name = "Board";
  dongle.setNodes({node});

  std::shared_ptr<SerialBoardSim> behind;
  std::shared_ptr<IrSerialSim> irBehind;
  if (GetParam().em) {
    behind = std::make_shared<EmSerialSim>(EmSerialSim::Form::Em);
  } else {
    irBehind = std::make_shared<IrSerialSim>();
    irBehind->setNode(3);
    behind = irBehind;
  }
  ASSERT_TRUE(behind->ok());
  ASSERT_TRUE(dongle.relayTo(*behind));
  // The IR boards report "nothing touches" once started, as an idle board does.
  behind->setHeartbeat(true, 20);
  IrSerialSim beside;
  beside.setHeartbeat(true, 20);
  tessaly::platform::setSerialPortsForTesting({dongle.slavePath(), beside.slavePath()});
  g_stScanType.COM = 1;
  g_stScanType.wireless = 1;
  tessaly::sim::FastClock clock(10, &dongle);
  clock.realOnceABoardRuns([] { return g_cPool.m_nTotalNum.load() > 0; });
  DeviceScan_RunPass();
  // The pass walks every probe window of both lines; the clock stands still
  // while the dongle or the board behind it holds a frame, so on a busy
  // machine the pass takes many seconds of real time.
  ASSERT_TRUE(waitUntil([] { return statusOf(1) == 2 && statusOf(2) == 2; }, tessaly::test::kLongWaitMs))
      << "behind the dongle " << statusOf(1) << ", beside it " << statusOf(2);

  // Behind the dongle: its port index + 1, on the dongle's line at 115200.
  const int seqBehind = g_cPool.GetSeq(1);
  FlushDebugFile();
  ASSERT_GE(seqBehind, 0) << "the board behind the dongle ended:\n" << root_.readFile("log/debug_com.txt").toStdString();
  const tagConnectInfo& c = g_cPool.m_stConnectInfo[seqBehind];
  EXPECT_EQ(c.connectType, WIRE_WCOM);
  EXPECT_EQ(c.baudrate, 115200);
  EXPECT_EQ(std::string(c.sDeviceName), dongle.slavePath());
  EXPECT_EQ(g_cPool.m_stConnectInfo[g_cPool.GetSeq(2)].connectType, WIRE_COM);
  const auto frames = dongle.received();
  if (GetParam().em) {
    for (const Bytes& f : frames) EXPECT_NE(f.size() > 3 ? f[3] : 0, 0x7B) << "an IR command was tried";
  } else {
    const Bytes start = {0x7E, 0x07, 0x03, 0x7B, 0xFF, 0x16, 0x00, 0x00, 0xCE};
    EXPECT_NE(std::find(frames.begin(), frames.end(), start), frames.end()) << "no start for node 3";
  }

  // A touch behind the dongle moves the pointer to its pixel and presses.
  const int rawX = 20000, rawY = 30000;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(behind->pen(rawX, rawY, true));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Two up reports: an EM pen is released by the second.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(behind->pen(rawX, rawY, false));
  EXPECT_TRUE(waitUntil([&] { return count(describe(events_->events()), "R") >= 1; }))
      << ::testing::PrintToString(describe(events_->events()));
  EXPECT_TRUE(movedNear(static_cast<int>(rawX * 1280.0 / 65535), static_cast<int>(rawY * 1024.0 / 65535)))
      << ::testing::PrintToString(describe(events_->events()));
  EXPECT_GE(count(describe(events_->events()), "P"), 1);

  // Further passes leave both boards as they are: no second handshake on the
  // dongle's live line, and the board beside it stays.
  const std::size_t before = dongle.received().size();
  for (int pass = 0; pass < 2; ++pass) DeviceScan_RunPass();
  // The board's receive thread keeps answering its heartbeats on that line
  // (node frame 7Ah carrying 52h); anything else written there came from the scan.
  const auto after = dongle.received();
  std::vector<Bytes> fromScan;
  for (std::size_t i = before; i < after.size(); ++i) {
    const Bytes& f = after[i];
    const bool heartbeatAnswer = f.size() == 6 && f[3] == 0x7A && f[4] == 0x52;
    if (!heartbeatAnswer) fromScan.push_back(f);
  }
  EXPECT_TRUE(fromScan.empty()) << "the scan spoke to the dongle's live line: " << ::testing::PrintToString(fromScan);
  EXPECT_EQ(statusOf(1), 2);
  EXPECT_EQ(statusOf(2), 2);
  EXPECT_EQ(g_cPool.m_nTotalNum.load(), 2);
}

INSTANTIATE_TEST_SUITE_P(Boards, DongleEndToEnd, ::testing::Values(BehindCase{"IrBoard", false}, BehindCase{"EmBoard", true}),
                         [](const ::testing::TestParamInfo<BehindCase>& info) { return std::string(info.param.name); });

}  // namespace
