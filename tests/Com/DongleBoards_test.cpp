// Boards behind the RF dongle and the dongle's packet-loss test: an IR or EM
// board answering behind a node on a pseudo-terminal, and a simulated dongle
// playing test packets.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "../Pub/PipelineTestSupport.h"
#include "Com/DeviceGlobals.h"
#include "Settings/SettingsGlobals.h"
#include "Com/Family/Dongle/DongleBoards.h"
#include "Com/Family/IrSerial/IrSerial.h"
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
using tessaly::test::TempAppRoot;
using tessaly::test::timesLogged;
using tessaly::test::waitUntil;
using Bytes = std::vector<std::uint8_t>;

namespace {

using tessaly::test::runningClock;
using tessaly::test::shortSleep;

using tessaly::test::statusOf;

// Runs the tests on a running clock with a replaced sleep, and hands the process back empty: first
// the packet-loss test ends, then the board count reaches zero, and the hooks are swapped back
// last, since threads still at work would otherwise change clocks halfway. The connect limit of 2
// leaves room beside the board a test connects.
class DongleBoards : public ::testing::Test {
 protected:
  void SetUp() override {
    tessaly::setClockForTesting(runningClock);
    tessaly::setSleepForTesting(shortSleep);
    g_nTotalConnectNum = 2;
    g_nIsAPNFC = 0;
  }
  void TearDown() override {
    DongleDataPkgTest_Stop();
    EXPECT_TRUE(waitUntil([] { return !DongleDataPkgTest_Running(); }));
    tessaly::test::askEveryBoardToEnd();
    EXPECT_TRUE(waitUntil([] { return g_cPool.m_nTotalNum.load() == 0; }, 5000));
    tessaly::setSleepForTesting(nullptr);
    tessaly::setClockForTesting(testClock);
  }
  QByteArray log() const { return root_.readFile("log/debug_com.txt"); }

  TempAppRoot root_{8};
  PipelineSettings settings_;
};

TEST_F(DongleBoards, TheIrBoardBehindNodeThreeRegistersAsPortIndexPlusOne) {
  IrSerialSim board;
  board.setNode(3);
  IrSerialSim::Identity id;
  id.digits = "4203";
  board.setIdentity(id);
  Dongle_HandShake(0, board.slavePath().c_str(), 0, 3);
  ASSERT_TRUE(waitUntil([] { return statusOf(1) == 2; }));
  const auto frames = board.framesIn();
  // The second byte counts what follows it, the closing CEh included: 07h for 03 7B FF 16 00 00
  // CE. The third byte is the node, 3 here as passed to the handshake. The shorter frame checked
  // below counts its 04h in the same way.
  const Bytes start = {0x7E, 0x07, 0x03, 0x7B, 0xFF, 0x16, 0x00, 0x00, 0xCE};
  EXPECT_NE(std::find(frames.begin(), frames.end(), start), frames.end());
  EXPECT_NE(std::find(frames.begin(), frames.end(), Bytes{0x7E, 0x04, 0x03, 0x7B, 0x15, 0xCE}), frames.end());
  const tagConnectInfo& c = g_cPool.m_stConnectInfo[g_cPool.GetSeq(1)];
  EXPECT_EQ(c.connectType, WIRE_WCOM);
  EXPECT_EQ(c.baudrate, 115200);
  EXPECT_STREQ(c.SN, "");
  // Reports behind the dongle: 13 bytes, the report from the fifth on.
  board.sendRaw(board.wrap(IrSerialSim::report8(0, 40, 50)));
  EXPECT_TRUE(waitUntil([&] { return timesLogged(log(), "[1]IRCOM_Data PenDown (dx=04000,dy=05000)") == 1; }));
  // No second handshake on the live line while the board is registered.
  const std::size_t before = board.framesIn().size();
  Dongle_HandShake(0, board.slavePath().c_str(), 0, 3);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(board.framesIn().size(), before);
  EXPECT_EQ(g_cPool.m_nTotalNum.load(), 1);
  // Its stop commands at the end go to every node (FFh).
  __atomic_store_n(&g_cPool.m_stConnectInfo[g_cPool.GetSeq(1)].nStatus, 1, __ATOMIC_RELEASE);
  ASSERT_TRUE(waitUntil([] { return g_cPool.GetSeq(1) < 0; }, 5000));
  const auto after = board.framesIn();
  EXPECT_EQ(std::count(after.begin(), after.end(), Bytes{0x7E, 0x04, 0xFF, 0x7B, 0x15, 0xCE}), 2);
}

TEST_F(DongleBoards, AnEmBoardBehindTheDongleIsTakenByTheEmProbe) {
  EmSerialSim board;
  Dongle_HandShake(0, board.slavePath().c_str(), 0, 3);
  ASSERT_TRUE(waitUntil([] { return statusOf(1) == 2; }));
  EXPECT_EQ(g_cPool.m_stConnectInfo[g_cPool.GetSeq(1)].connectType, WIRE_WCOM);
  // The fourth byte is the command. Frames of three bytes or fewer count as 0 and pass, which also
  // keeps the index in range.
  for (const auto& f : board.received()) EXPECT_NE(f.size() > 3 ? f[3] : 0, 0x7B) << "an IR command was tried";
}

TEST_F(DongleBoards, BadArgumentsDoNothing) {
  IrSerialSim board;
  board.setNode(3);
  const char* path = board.slavePath().c_str();
  // Each call spoils one argument and keeps the other three valid, so each bad value has to be
  // refused by itself.
  Dongle_HandShake(-1, path, 0, 3);
  Dongle_HandShake(0, nullptr, 0, 3);
  Dongle_HandShake(0, path, -1, 3);
  Dongle_HandShake(0, path, 0, -1);
  // A frame sent by mistake needs time to arrive before an empty list means anything.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(board.framesIn().empty());
}

class PacketLoss : public DongleBoards {
 protected:
  void SetUp() override {
    DongleBoards::SetUp();
    // The start call takes a packet count and no device, so the port is named through this global.
    // snprintf cuts a path that is too long and still terminates it.
    std::snprintf(g_com_acDevName, sizeof g_com_acDevName, "%s", dongle_.slavePath().c_str());
  }
  // Starts a test of n and waits for its thread to end by itself.
  void runTest(int n, const std::vector<Bytes>& play) {
    dongle_.setTestPlay(play);
    ASSERT_EQ(DongleDataPkgTest_Start(n), 0);
    ASSERT_TRUE(waitUntil([] { return !DongleDataPkgTest_Running(); }));
  }
  DongleSim dongle_{DongleSim::Generation::New};
};

Bytes join(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST_F(PacketLoss, CountsAndRequest) {
  EXPECT_EQ(DongleDataPkgTest_Start(0), 1);
  EXPECT_FALSE(DongleDataPkgTest_Running());
  struct Case {
    const char* name;
    std::vector<Bytes> play;
    int real, need;
  };
  Bytes split = DongleSim::testPacket(2, 4);
  // Cut after seven bytes, so neither piece is a whole packet and the receiver has to join them.
  const Bytes head(split.begin(), split.begin() + 7), tail(split.begin() + 7, split.end());
  Bytes wrong = DongleSim::testPacket(1, 4);
  // Byte 13 holds the packet count; 5 contradicts the 4 asked for, so packet 1 goes uncounted.
  wrong[13] = 5;
  // Distinct packet numbers with the right count are tallied: 0 1 1 3 gives 3 of 4, as the
  // repeated 1 counts once; with packet 1 spoilt, 0 and 3 remain and give 2; the two pieces of
  // packet 2 complete 0 1 2 3 and give 4; stray bytes, a lone 7Eh among them, leave 0 and 3 and
  // give 2.
  const Case cases[] = {
      {"0 1 1 3", {DongleSim::testPacket(0, 4), DongleSim::testPacket(1, 4), DongleSim::testPacket(1, 4),
                   DongleSim::testPacket(3, 4)}, 3, 4},
      {"a wrong count byte", {DongleSim::testPacket(0, 4), wrong, DongleSim::testPacket(3, 4)}, 2, 4},
      {"a split packet", {DongleSim::testPacket(0, 4), DongleSim::testPacket(1, 4), head, tail,
                          DongleSim::testPacket(3, 4)}, 4, 4},
      {"garbage between", {{0x00, 0x7E, 0x01}, DongleSim::testPacket(0, 4), {0x7E}, join({DongleSim::testPacket(3, 4)})},
       2, 4},
  };
  for (const Case& c : cases) {
    // Emptied for each case, so that the first frame found afterwards is this run's request, whose
    // fifth byte is the count of 4.
    dongle_.clearReceived();
    runTest(4, c.play);
    int real = -1, need = -1;
    DongleDataPkgTest_Status(real, need);
    EXPECT_EQ(real, c.real) << c.name;
    EXPECT_EQ(need, c.need) << c.name;
    EXPECT_EQ(g_com_nTotalPkgNum.load(), 0) << c.name;
    ASSERT_FALSE(dongle_.received().empty());
    EXPECT_EQ(dongle_.received()[0], (Bytes{0x7E, 0x04, 0x00, 0x21, 0x04, 0xCE})) << c.name;
  }
}

TEST_F(PacketLoss, ASilentDongleRunsUntilStop) {
  dongle_.setTestPlay({});
  ASSERT_EQ(DongleDataPkgTest_Start(9), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(DongleDataPkgTest_Running());
  DongleDataPkgTest_Stop();
  ASSERT_TRUE(waitUntil([] { return !DongleDataPkgTest_Running(); }, 1000));
  // The result outlives the thread: none of the 9 requested packets arrived. Starting at -1 shows
  // that the status call writes both values.
  int real = -1, need = -1;
  DongleDataPkgTest_Status(real, need);
  EXPECT_EQ(real, 0);
  EXPECT_EQ(need, 9);
}

}  // namespace
