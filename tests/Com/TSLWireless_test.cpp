// The RF dongle link against a simulated dongle on a pseudo-terminal: the
// probe of both module generations, silence, spoiled and unsolicited frames,
// a dongle known on another port, and the filing of node lists. Reply windows
// run on a clock ten times faster than real time, which stands still while a
// dongle has a request in hand; the quit's test holds the clock still.

#include "Com/Transport/TSLWireless.h"

#include <gtest/gtest.h>

#include <QFile>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Base/Runtime.h"
#include "Platform/SerialPorts.h"
#include "Com/Scan/DeviceScan.h"
#include "Pub/BoardConnection.h"
#include "Pub/ConnectPool.h"
#include "Pub/PubSignals.h"
#include "sim/DongleSim.h"
#include "support/ConnectLimit.h"
#include "support/TempAppRoot.h"
#include "support/EndingThread.h"
#include "support/Wait.h"

using tessaly::sim::DongleSim;
using tessaly::test::TempAppRoot;
using Bytes = DongleSim::Bytes;

namespace {

const Bytes kNewQuery = {0x7E, 0x03, 0x00, 0x01, 0xCE};
const Bytes kOldQuery = {0x7E, 0x04, 0x00, 0x00, 0x00, 0xCE};
const Bytes kNewBoundList = {0x7E, 0x04, 0x00, 0x03, 0x01, 0xCE};
const Bytes kOldList = {0x7E, 0x04, 0x00, 0x00, 0x01, 0xCE};
const char* const kNoPort = "/nonexistent/tty-none";

DongleSim::Node node(std::uint8_t id, std::int8_t slot, const std::string& name = "node") {
  DongleSim::Node n;
  n.ieee = {0xA0, id, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, id};
  n.slot = slot;
  n.name = name;
  n.attr = static_cast<std::uint8_t>(0x30 + id);
  return n;
}

// Registers a board in the registry as a scan would: 0 on success.
int registerBoard(int comNo, int connectType) {
  tagConnectInfo c;
  memset(&c, 0, sizeof c);
  c.comNo = comNo;
  c.connectType = connectType;
  tagHotKeyInfo h;
  memset(&h, 0, sizeof h);
  tagFreqInfo f;
  memset(&f, 0, sizeof f);
  return g_cPool.AddToPool(c, h, f);
}

void resetWireless() {
  g_cWireless.CloseCom();
  g_cWireless.ResetDongleFlag();
  g_cWireless.m_nComIndex = 0;
  g_cWireless.m_nProtocol = 0;
  g_cWireless.m_nTotalActNodes = 0;
  g_cWireless.m_nTotalUnactNodes = 0;
  memset(g_cWireless.m_acDongleIEEE, 0, sizeof g_cWireless.m_acDongleIEEE);
}

class WirelessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A reply window measures the dongle's silence, not how soon a loaded
    // machine schedules the simulator's thread.
    clock_.paceByEveryDongle();
    resetWireless();
    refreshes_ = 0;
    connection_ = QObject::connect(&PUB_SS, &PUBComClass::RefreshMenu, [this] { ++refreshes_; });
  }
  void TearDown() override {
    QObject::disconnect(connection_);
    // A test that failed between its quit and its end leaves no quit behind.
    g_cWireless.ResumeAfterQuitForTesting();
    tessaly::setSleepForTesting(nullptr);
    resetWireless();
    tessaly::platform::resetSerialPortsForTesting();
    for (int seq = 0; seq < MAX_CONNECT_NUM; ++seq)
      if (g_cPool.m_nSlotState[seq].load() != -1) g_cPool.RemoveFromPool(g_cPool.m_stConnectInfo[seq].comNo);
  }
  std::string pubLog() const {
    QFile f(root_.logDir() + "/debug_pub.txt");
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll().toStdString();
  }
  static std::vector<tagSubNode> actNodes() {
    std::vector<tagSubNode> nodes;
    tagSubNode n{};
    for (int i = 0; g_cWireless.GetActNodeByIndex(i, n); ++i) nodes.push_back(n);
    return nodes;
  }
  static std::vector<tagSubNode> unactNodes() {
    std::vector<tagSubNode> nodes;
    tagSubNode n{};
    for (int i = 0; g_cWireless.GetUnactNodeByIndex(i, n); ++i) nodes.push_back(n);
    return nodes;
  }

  TempAppRoot root_{8};
  tessaly::sim::FastClock clock_{10};
  int refreshes_ = 0;
  QMetaObject::Connection connection_;
};

TEST_F(WirelessTest, NewModuleAnswersAndItsBoundNodesAreRead) {
  DongleSim sim(DongleSim::Generation::New);
  ASSERT_TRUE(sim.ok());
  sim.setNodes({node(1, 3, "Left board"), node(2, 0), node(3, static_cast<std::int8_t>(0x85), "Right")});
  tessaly::platform::setSerialPortsForTesting({kNoPort, sim.slavePath()});

  int port = -7, slot = -7;
  EXPECT_EQ(g_cWireless.IfDongleExist(port, slot), 0);
  EXPECT_EQ(port, -7);

  EXPECT_EQ(g_cWireless.CheckIfSupportRF(1), 1);
  EXPECT_EQ(sim.received(), (std::vector<Bytes>{kNewQuery, kNewBoundList}));
  EXPECT_EQ(g_cWireless.GetDongleType(), 1);
  const DongleSim::Ieee own = sim.ownIeee();
  EXPECT_EQ(memcmp(g_cWireless.m_acDongleIEEE, own.data(), 8), 0);
  EXPECT_EQ(g_cWireless.m_nFd, -1);  // closed again
  EXPECT_EQ(refreshes_, 1);

  ASSERT_EQ(g_cWireless.IfDongleExist(port, slot), 1);
  EXPECT_EQ(port, 1);
  EXPECT_EQ(slot, 3);
  const auto bound = actNodes();
  ASSERT_EQ(bound.size(), 2u);
  EXPECT_EQ(bound[0].nSlot, 3);
  EXPECT_STREQ(bound[0].acName, "Left board");
  EXPECT_EQ(bound[0].cAttr, 0x31);
  EXPECT_EQ(bound[0].acIEEE[1], 1);
  EXPECT_EQ(bound[1].nSlot, -123);
  EXPECT_TRUE(unactNodes().empty());
  EXPECT_NE(pubLog().find("  Found New RF-Module!!"), std::string::npos);
}

TEST_F(WirelessTest, OldModuleAnswersAfterTheNewQueryIsSilent) {
  DongleSim sim(DongleSim::Generation::Old);
  ASSERT_TRUE(sim.ok());
  const DongleSim::Ieee own = sim.ownIeee();
  auto boundHere = node(1, 2, "ours");
  boundHere.bound = true;
  boundHere.boundTo = own;
  auto boundElsewhere = node(2, 4, "theirs");
  boundElsewhere.bound = true;
  boundElsewhere.boundTo = {9, 9, 9, 9, 9, 9, 9, 9};
  auto free = node(3, 5, "free");
  free.boundTo = own;  // our address but not bound
  sim.setNodes({boundHere, boundElsewhere, free});
  tessaly::platform::setSerialPortsForTesting({sim.slavePath()});

  const int start = Pub_GetCurrentTimeClick();
  EXPECT_EQ(g_cWireless.CheckIfSupportRF(0), 1);
  EXPECT_GE(Pub_GetCurrentTimeClick() - start, 1000 + 3000);  // the silent query and the whole list window
  EXPECT_EQ(sim.received(), (std::vector<Bytes>{kNewQuery, kOldQuery, kOldList}));
  EXPECT_EQ(g_cWireless.GetDongleType(), 0);
  EXPECT_EQ(memcmp(g_cWireless.m_acDongleIEEE, own.data(), 8), 0);

  const auto bound = actNodes();
  ASSERT_EQ(bound.size(), 1u);
  EXPECT_EQ(bound[0].nSlot, 2);
  EXPECT_STREQ(bound[0].acName, "ours");
  const auto unbound = unactNodes();
  ASSERT_EQ(unbound.size(), 2u);
  EXPECT_STREQ(unbound[0].acName, "theirs");
  EXPECT_EQ(unbound[0].nSlot, 0);
  EXPECT_STREQ(unbound[1].acName, "free");
  int port = -1, slot = -1;
  ASSERT_EQ(g_cWireless.IfDongleExist(port, slot), 1);
  EXPECT_EQ(slot, 2);
  EXPECT_NE(pubLog().find("  Found Old RF-Module!!"), std::string::npos);
}

TEST_F(WirelessTest, SilenceGivesZeroAfterBothWindows) {
  DongleSim sim(DongleSim::Generation::Silent);
  ASSERT_TRUE(sim.ok());
  tessaly::platform::setSerialPortsForTesting({sim.slavePath()});
  const int start = Pub_GetCurrentTimeClick();
  EXPECT_EQ(g_cWireless.CheckIfSupportRF(0), 0);
  EXPECT_GE(Pub_GetCurrentTimeClick() - start, 2000);
  EXPECT_EQ(sim.received(), (std::vector<Bytes>{kNewQuery, kOldQuery}));
  EXPECT_EQ(refreshes_, 0);
  EXPECT_EQ(g_cWireless.m_nFd, -1);
  int port = -7, slot = -7;
  EXPECT_EQ(g_cWireless.IfDongleExist(port, slot), 0);
  EXPECT_EQ(slot, -7);
}

TEST_F(WirelessTest, SpoiledIdentificationIsNoAnswer) {
  DongleSim sim(DongleSim::Generation::New);
  ASSERT_TRUE(sim.ok());
  sim.setSpoilIdentification(true);
  tessaly::platform::setSerialPortsForTesting({sim.slavePath()});
  EXPECT_EQ(g_cWireless.CheckIfSupportRF(0), 0);
  // 13 bytes came, but not closed by CE: the old query follows on the same port.
  EXPECT_EQ(sim.received(), (std::vector<Bytes>{kNewQuery, kOldQuery}));
}

TEST_F(WirelessTest, UnsolicitedFramesAndGarbageAheadOfTheReplyAreDropped) {
  DongleSim sim(DongleSim::Generation::New);
  ASSERT_TRUE(sim.ok());
  Bytes status(21, 0x11);
  status[0] = 0x7E;
  status[1] = 0x13;
  status[2] = 0x00;
  status[3] = 0xFB;
  status[4] = 0xFF;
  status[20] = 0xCE;
  Bytes prefix = {0x55, 0x00};
  prefix.insert(prefix.end(), status.begin(), status.end());
  for (const Bytes& b : {Bytes{0x7E, 0x04, 0x00, 0x10, 0x52, 0xCE}, Bytes{0x7E, 0x04, 0x01, 0x00, 0x33, 0xCE}})
    prefix.insert(prefix.end(), b.begin(), b.end());
  sim.setPrefix(prefix);
  sim.setNodes({node(1, 6)});
  tessaly::platform::setSerialPortsForTesting({sim.slavePath()});
  EXPECT_EQ(g_cWireless.CheckIfSupportRF(0), 1);
  int port = -1, slot = -1;
  ASSERT_EQ(g_cWireless.IfDongleExist(port, slot), 1);
  EXPECT_EQ(slot, 6);
}

// A board behind the dongle may send its heartbeat right behind the
// identification, in the same read: the identification is still the reply,
// for either module.
TEST_F(WirelessTest, AFrameRightBehindTheIdentificationLeavesItWhole) {
  for (const DongleSim::Generation generation : {DongleSim::Generation::New, DongleSim::Generation::Old}) {
    SCOPED_TRACE(generation == DongleSim::Generation::New ? "new module" : "old module");
    DongleSim sim(generation);
    ASSERT_TRUE(sim.ok());
    sim.setIdentificationTrailer({0x7E, 0x04, 0x5A, 0xFA, 0x52, 0xCE});
    sim.setNodes({node(1, 6)});
    tessaly::platform::setSerialPortsForTesting({sim.slavePath()});
    EXPECT_EQ(g_cWireless.CheckIfSupportRF(0), 1);
    EXPECT_EQ(g_cWireless.GetDongleType(), generation == DongleSim::Generation::New ? 1 : 0);
    resetWireless();
  }
}

TEST_F(WirelessTest, KnownDongleWithABoardBehindItKeepsOtherPortsUnprobed) {
  DongleSim dongle(DongleSim::Generation::New), other(DongleSim::Generation::New);
  ASSERT_TRUE(dongle.ok() && other.ok());
  dongle.setNodes({node(1, 1)});
  tessaly::platform::setSerialPortsForTesting(
      {kNoPort, kNoPort, kNoPort, dongle.slavePath(), kNoPort, other.slavePath()});
  ASSERT_EQ(g_cWireless.CheckIfSupportRF(3), 1);

  // A board behind the dongle registers as the dongle's port index + 1.
  ASSERT_EQ(registerBoard(4, 3), 0);
  dongle.clearReceived();

  EXPECT_EQ(g_cWireless.CheckIfSupportRF(5), 0);
  EXPECT_TRUE(other.received().empty());
  EXPECT_TRUE(dongle.received().empty());
  int port = -1, slot = -1;
  ASSERT_EQ(g_cWireless.IfDongleExist(port, slot), 1);
  EXPECT_EQ(port, 3);
}

// The disconnect observer that ComInit installs: a board leaving on the line
// beside the dongle leaves the radio line alone, the board behind the dongle
// (its port index + 1) leaving makes the dongle's port be probed again, and
// an unplugged dongle is forgotten with a refresh of the tray menu.
TEST_F(WirelessTest, TheDisconnectObserverProbesTheDongleOnlyWhenItsBoardLeaves) {
  ComInit();
  auto dongle = std::make_unique<DongleSim>(DongleSim::Generation::New);
  ASSERT_TRUE(dongle->ok());
  dongle->setNodes({node(1, 1)});
  tessaly::platform::setSerialPortsForTesting({kNoPort, kNoPort, kNoPort, dongle->slavePath()});
  ASSERT_EQ(g_cWireless.CheckIfSupportRF(3), 1);
  const tessaly::test::ConnectLimitScope twoBoards(2);
  ASSERT_EQ(registerBoard(3, 0), 0);  // a serial board on the line at index 2
  ASSERT_EQ(registerBoard(4, 3), 0);  // the board behind the dongle at index 3
  dongle->clearReceived();
  const int refreshesBefore = refreshes_;
  int port = -1, slot = -1;

  ASSERT_EQ(Pub_BoardDisconnected(3), 0);
  EXPECT_TRUE(dongle->received().empty()) << "the neighbour's leaving wrote onto the radio line";
  ASSERT_EQ(g_cWireless.IfDongleExist(port, slot), 1);
  EXPECT_EQ(port, 3);
  EXPECT_EQ(refreshes_, refreshesBefore);

  ASSERT_EQ(Pub_BoardDisconnected(4), 0);
  ASSERT_FALSE(dongle->received().empty()) << "the dongle's port was not probed again";
  EXPECT_EQ(dongle->received().front(), kNewQuery);
  ASSERT_EQ(g_cWireless.IfDongleExist(port, slot), 1) << "a dongle that answers stays known";
  EXPECT_EQ(port, 3);

  // Unplugged: its board leaves, the port no longer opens, the dongle is
  // forgotten and the tray menu rebuilt.
  dongle.reset();
  tessaly::platform::setSerialPortsForTesting({kNoPort, kNoPort, kNoPort, kNoPort});
  ASSERT_EQ(registerBoard(4, 3), 0);
  const int refreshesBeforeUnplug = refreshes_;
  ASSERT_EQ(Pub_BoardDisconnected(4), 0);
  EXPECT_EQ(g_cWireless.IfDongleExist(port, slot), 0);
  EXPECT_GT(refreshes_, refreshesBeforeUnplug);
  Pub_SetDisconnectObserver(nullptr);
}

TEST_F(WirelessTest, AKnownDongleThatFellSilentIsProbedFirstThenForgotten) {
  DongleSim dongle(DongleSim::Generation::New), other(DongleSim::Generation::New, {1, 1, 1, 1, 2, 2, 2, 2});
  ASSERT_TRUE(dongle.ok() && other.ok());
  tessaly::platform::setSerialPortsForTesting(
      {kNoPort, kNoPort, kNoPort, dongle.slavePath(), kNoPort, other.slavePath()});
  ASSERT_EQ(g_cWireless.CheckIfSupportRF(3), 1);
  ASSERT_EQ(refreshes_, 1);
  dongle.clearReceived();
  dongle.setGeneration(DongleSim::Generation::Silent);

  EXPECT_EQ(g_cWireless.CheckIfSupportRF(5), 1);
  EXPECT_EQ(dongle.received(), (std::vector<Bytes>{kNewQuery, kOldQuery}));
  EXPECT_EQ(other.received().front(), kNewQuery);
  EXPECT_EQ(refreshes_, 3);  // the lost dongle, then the one found
  int port = -1, slot = -1;
  ASSERT_EQ(g_cWireless.IfDongleExist(port, slot), 1);
  EXPECT_EQ(port, 5);
  EXPECT_EQ(slot, -1);  // no node bound
  EXPECT_EQ(g_cWireless.m_acDongleIEEE[4], 2);
}

TEST_F(WirelessTest, ADonglePortThatNoLongerOpensIsForgottenWithARefresh) {
  {
    DongleSim dongle(DongleSim::Generation::New);
    ASSERT_TRUE(dongle.ok());
    tessaly::platform::setSerialPortsForTesting({dongle.slavePath()});
    ASSERT_EQ(g_cWireless.CheckIfSupportRF(0), 1);
  }
  tessaly::platform::setSerialPortsForTesting({kNoPort});
  refreshes_ = 0;
  EXPECT_EQ(g_cWireless.CheckIfSupportRF(0), 0);
  EXPECT_EQ(refreshes_, 1);
  int port = -1, slot = -1;
  EXPECT_EQ(g_cWireless.IfDongleExist(port, slot), 0);

  // A port index without any path does not open either.
  tessaly::platform::setSerialPortsForTesting({});
  EXPECT_EQ(g_cWireless.OpenCom(0), 1);
  EXPECT_EQ(g_cWireless.m_nFd, -1);
}

TEST_F(WirelessTest, ExchangeWithoutAWaitSendsAndReadsNothing) {
  DongleSim sim(DongleSim::Generation::New);
  ASSERT_TRUE(sim.ok());
  tessaly::platform::setSerialPortsForTesting({sim.slavePath()});
  ASSERT_EQ(g_cWireless.OpenCom(0), 0);
  for (int timeout : {0, 1000}) {
    memcpy(g_cWireless.m_acSendBuf, kNewQuery.data(), kNewQuery.size());
    g_cWireless.m_nSendLen = static_cast<int>(kNewQuery.size());
    g_cWireless.m_nRecvLen = timeout == 0 ? 13 : 0;  // a time-out of 0, or nothing awaited
    g_cWireless.SendAndRecv(timeout);
    EXPECT_EQ(g_cWireless.m_nRecvLen, timeout == 0 ? 13 : 0);
  }
  for (int i = 0; i < 200 && sim.received().size() < 2; ++i) MySleep(5);
  EXPECT_EQ(sim.received(), (std::vector<Bytes>{kNewQuery, kNewQuery}));

  // Nothing is sent for a node-list kind that does not exist.
  sim.clearReceived();
  g_cWireless.m_nProtocol = 1;
  g_cWireless.RefreshAllNodes(3);
  MySleep(20);
  EXPECT_TRUE(sim.received().empty());
  g_cWireless.CloseCom();

  // On a closed port the exchange forgets the dongle and receives nothing.
  g_cWireless.m_nIsRFSupported = 1;
  g_cWireless.m_nRecvLen = 13;
  g_cWireless.SendAndRecv(1000);
  EXPECT_EQ(g_cWireless.m_nRecvLen, 0);
  EXPECT_EQ(g_cWireless.m_nIsRFSupported.load(), 0);
}

// ---- filing node lists ----

Bytes newRecord(std::uint8_t id, std::uint8_t slot, const char* name) {
  Bytes r(32, 0);
  r[0] = 0x7E;
  r[1] = 0x1E;
  r[3] = 0x06;
  for (int i = 0; i < 8; ++i) r[5 + i] = static_cast<std::uint8_t>(id + i);
  r[13] = slot;
  for (std::size_t i = 0; i < 16 && name[i]; ++i) r[14 + i] = static_cast<std::uint8_t>(name[i]);
  r[30] = 0x77;
  r[31] = 0xCE;
  return r;
}

void setReply(const Bytes& bytes) {
  memcpy(g_cWireless.m_acRecvBuf, bytes.data(), bytes.size());
  g_cWireless.m_nRecvLen = static_cast<int>(bytes.size());
}

TEST_F(WirelessTest, NodeRecordsAreFiledByTableWithoutDuplicatesOrOverflow) {
  g_cWireless.m_nProtocol = 1;
  Bytes reply = {0x01, 0x02};  // garbage before the first record
  for (const Bytes& r : {newRecord(0x10, 0, "idle"), newRecord(0x20, 0x85, "far"), newRecord(0x10, 0, "again"),
                         newRecord(0x30, 2, "ABCDEFGHIJKLMNOP")})
    reply.insert(reply.end(), r.begin(), r.end());
  Bytes broken = newRecord(0x40, 1, "broken");
  broken[31] = 0x00;  // wrong closing byte: skipped byte by byte
  reply.insert(reply.end(), broken.begin(), broken.end());
  setReply(reply);
  g_cWireless.ProcessRetMsg();

  const auto unbound = unactNodes();
  ASSERT_EQ(unbound.size(), 1u);
  EXPECT_EQ(unbound[0].nSlot, 0);
  EXPECT_STREQ(unbound[0].acName, "idle");
  const auto bound = actNodes();
  ASSERT_EQ(bound.size(), 2u);
  EXPECT_EQ(bound[0].nSlot, -123);
  EXPECT_EQ(bound[1].nSlot, 2);
  EXPECT_STREQ(bound[1].acName, "ABCDEFGHIJKLMNOP");  // 16 bytes, terminated
  EXPECT_EQ(bound[1].cAttr, 0x77);

  const std::string log = pubLog();
  EXPECT_NE(log.find("  Invalid Header(0)(01)"), std::string::npos);
  EXPECT_NE(log.find("  AddUnactNode, Dup IEEE(0)"), std::string::npos);
  EXPECT_NE(log.find("  Invalid Ender(161)(00)"), std::string::npos);

  // More bound nodes than the table holds: the rest is dropped.
  g_cWireless.m_nTotalActNodes = 0;
  reply.clear();
  for (std::uint8_t i = 0; i < 8; ++i) {
    const Bytes r = newRecord(static_cast<std::uint8_t>(0x50 + 10 * i), static_cast<std::uint8_t>(i + 1), "n");
    reply.insert(reply.end(), r.begin(), r.end());
  }
  setReply(reply);
  g_cWireless.ProcessRetMsg();
  EXPECT_EQ(g_cWireless.GetTotalActNodes(), TSLWireless::kMaxActNodes);
  EXPECT_EQ(actNodes().back().nSlot, 5);
}

TEST_F(WirelessTest, ARecordAnnouncedBeyondTheReplyIsNotRead) {
  g_cWireless.m_nProtocol = 1;
  // A stale record behind the reply must not be taken for the reply's own.
  const Bytes stale = newRecord(0x60, 4, "stale");
  memcpy(g_cWireless.m_acRecvBuf, stale.data(), stale.size());
  g_cWireless.m_nRecvLen = 25;
  g_cWireless.ProcessRetMsg();
  EXPECT_EQ(g_cWireless.GetTotalActNodes(), 0);
  EXPECT_EQ(g_cWireless.GetTotalUnactNodes(), 0);
}

// The quit: once it has begun, the board behind the dongle leaving probes the
// dongle no more (the process may end inside any frame written now), and the
// dongle stays known without a rebuild of the tray menu.
TEST_F(WirelessTest, AtTheQuitTheBoardBehindTheDongleLeavesWithoutAProbe) {
  ComInit();
  DongleSim dongle(DongleSim::Generation::New);
  ASSERT_TRUE(dongle.ok());
  dongle.setNodes({node(1, 1)});
  dongle.setReplyDelay(8);
  tessaly::platform::setSerialPortsForTesting({kNoPort, kNoPort, kNoPort, dongle.slavePath()});
  ASSERT_EQ(g_cWireless.CheckIfSupportRF(3), 1);
  ASSERT_EQ(registerBoard(4, 3), 0);
  dongle.clearReceived();
  const int refreshesBefore = refreshes_;

  g_cWireless.EndForQuit();
  ASSERT_EQ(Pub_BoardDisconnected(4), 0);
  EXPECT_TRUE(dongle.received().empty()) << "a probe after the quit began: "
                                         << ::testing::PrintToString(dongle.received());
  EXPECT_EQ(g_cWireless.OpenCom(3), 1) << "the port opened again during the quit";
  int port = -1, slot = -1;
  EXPECT_EQ(g_cWireless.IfDongleExist(port, slot), 1);
  EXPECT_EQ(refreshes_, refreshesBefore);
  Pub_SetDisconnectObserver(nullptr);
  g_cWireless.ResumeAfterQuitForTesting();
}

// A pause inside the probe's frame write: the second byte's pause holds the
// writer until the quit has begun.
std::atomic<int> g_bytePauses{0};
std::atomic<bool> g_insideFrame{false};
void holdInsideFrame(int ms) {
  if (++g_bytePauses == 2) {
    g_insideFrame = true;
    tessaly::test::waitUntil([] { return g_cWireless.Quitting(); });
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A clock that stands still until the test moves it.
std::atomic<int> g_heldClockMs{0};
int heldClock() { return g_heldClockMs.load(); }

// The quit begins while a probe writes its query byte by byte: the query goes
// out whole before the line closes, no further query follows, and the probe
// does not wait out its 1000 ms reply window. The clock stands still, so the
// window never ends: only the quit ends the probe's wait.
TEST_F(WirelessTest, TheQuitLetsTheFrameBeingWrittenEndBeforeTheLineCloses) {
  DongleSim dongle(DongleSim::Generation::Silent);
  ASSERT_TRUE(dongle.ok());
  tessaly::platform::setSerialPortsForTesting({dongle.slavePath()});
  g_heldClockMs = 40000000;
  tessaly::setClockForTesting(heldClock);
  g_bytePauses = 0;
  g_insideFrame = false;
  tessaly::setSleepForTesting(holdInsideFrame);
  std::atomic<int> found{-1};
  // Unheld, the probe ends at the quit once the clock has passed its window.
  const auto endTheProbe = [] {
    g_cWireless.EndForQuit();
    g_heldClockMs += 2000;
  };
  tessaly::test::EndingThread probe("the probe", endTheProbe);
  probe.start([&] { found = g_cWireless.CheckIfSupportRF(0); });
  ASSERT_TRUE(tessaly::test::waitUntil([] { return g_insideFrame.load(); }));
  std::atomic<bool> quitEnded{false};
  tessaly::test::EndingThread quit("the quit", [] { g_heldClockMs += 2000; });
  quit.start([&] {
    g_cWireless.EndForQuit();
    quitEnded = true;
  });
  const bool endedOnAHeldClock = tessaly::test::waitUntil([&] { return quitEnded.load(); });
  // A probe waiting out its window holds the quit until the clock has moved past it.
  if (!endedOnAHeldClock) g_heldClockMs += 2000;
  quit.join();
  probe.join();
  tessaly::setSleepForTesting(nullptr);
  EXPECT_TRUE(endedOnAHeldClock) << "the probe waited out its reply window at the quit";
  EXPECT_EQ(g_cWireless.m_nFd, -1);
  EXPECT_EQ(found.load(), 0);
  ASSERT_TRUE(tessaly::test::waitUntil([&] { return !dongle.holdsRequest(); }));
  EXPECT_EQ(dongle.received(), (std::vector<Bytes>{kNewQuery}));
  EXPECT_TRUE(dongle.unfinished().empty()) << "cut frame on the line: " << ::testing::PrintToString(dongle.unfinished());
  g_cWireless.ResumeAfterQuitForTesting();
}

}  // namespace
