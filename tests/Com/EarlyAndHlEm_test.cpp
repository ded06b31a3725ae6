// The early EM boards (19200, reports XORed with the handshake's byte) and the
// HL EM boards (text requests, the host's heartbeat): decoders from their
// tables, and boards on pseudo-terminals found and served by their threads.

#include <gtest/gtest.h>


#include <atomic>
#include <chrono>
#include <cstdlib>
#include <vector>
#include <thread>

#include "../Pub/PipelineTestSupport.h"
#include "Base/BoardTraits.h"
#include "Settings/SettingsGlobals.h"
#include "Com/Family/EarlyEm/EarlyEm.h"
#include "Com/Family/HlEm/HlEm.h"
#include "Com/Family/ReceiveEngine.h"
#include "Com/Scan/DeviceScan.h"
#include "Com/Scan/Families.h"
#include "Platform/Pause.h"
#include "Platform/SerialPorts.h"
#include "sim/EmSerialSim.h"
#include "sim/ReceiveTrace.h"
#include "sim/SerialRounds.h"
#include "support/BoardClock.h"
#include "support/LogLines.h"
#include "support/TempAppRoot.h"
#include "support/Wait.h"

using namespace pipetest;
using tessaly::sim::EmSerialSim;
using tessaly::test::TempAppRoot;
using tessaly::test::timesLogged;
using tessaly::test::waitUntil;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Keeps the points a decoder hands over and drops tray reports. The table tests make a fresh one
// per report, so an empty list means that this report produced no point.
struct Recorder : DecodeSink {
  std::vector<DecodedPoint> points;
  void point(const DecodedPoint& p) override { points.push_back(p); }
  void penTray(int, int, int) override {}
};

TEST(EarlyEmDecode, ReportTable) {
  struct Case {
    Bytes report;
    int result, x, y;
  };
  // Each coordinate is two seven-bit halves, the low one first: 10h 01h is 16 + 1 * 128 = 144, 20h
  // 02h is 32 + 2 * 128 = 288, and 7Fh 7Fh reaches the top of the range at 127 + 127 * 128 =
  // 16383. A first byte of 8Fh yields 0 yet still delivers its point; 80h where a seven-bit half
  // belongs makes the whole report fail with -1.
  const Case cases[] = {{{0x83, 0x10, 0x01, 0x20, 0x02}, PEN_CONTACT, 144, 288},
                        {{0x81, 0x7F, 0x7F, 0x00, 0x00}, PEN_UP, 16383, 0},
                        {{0x85, 0x00, 0x00, 0x7F, 0x7F}, PEN_SIDE_BUTTON, 0, 16383},
                        {{0x87, 0x01, 0x00, 0x01, 0x00}, PEN_SIDE_BUTTON2, 1, 1},
                        {{0x8F, 0x01, 0x00, 0x01, 0x00}, 0, 1, 1},
                        {{0x83, 0x10, 0x01, 0x80, 0x02}, -1, 0, 0}};
  for (const Case& c : cases) {
    Recorder r;
    EXPECT_EQ(EarlyEm_Decode(3, c.report.data(), r), c.result);
    if (c.result < 0) {
      EXPECT_TRUE(r.points.empty());
      continue;
    }
    ASSERT_EQ(r.points.size(), 1u);
    EXPECT_EQ(r.points[0].x, c.x);
    EXPECT_EQ(r.points[0].y, c.y);
  }
  Recorder r;
  EXPECT_EQ(EarlyEm_Decode(-1, cases[0].report.data(), r), -1);
  EXPECT_EQ(EarlyEm_Decode(1, nullptr, r), -1);
}

TEST(EarlyEmDecode, TheRandomByteAvoidsTheWordsBytes) {
  // The request sends the word XORed with this byte between a leading FFh and a closing 00h. A
  // draw equal to a byte of the word would turn that byte into 00h, and one equal to its
  // complement into FFh, so both are excluded. The draw varies, hence the many rounds.
  for (int i = 0; i < 200; ++i) {
    const unsigned char r = EarlyEm_DrawRandom();
    EXPECT_NE(r, 0xFF);
    for (std::uint8_t w : EARLYEM_ID_WORD) {
      EXPECT_NE(r, w);
      // The cast matters: ~w is a negative int, which no unsigned char could equal.
      EXPECT_NE(r, static_cast<unsigned char>(~w));
    }
  }
}

// The byte a start at wall second `seconds` draws: rand() seeded with those
// seconds, its low byte, drawn again while excluded.
unsigned char byteOfSecond(long long seconds) {
  std::srand(static_cast<unsigned>(seconds));
  for (;;) {
    const unsigned char r = static_cast<unsigned char>(std::rand() & 0xFF);
    // The exclusions have to match those of EarlyEm_DrawRandom: a byte more or less skipped here
    // would move the expected value on to a different rand() result.
    bool excluded = r == 0xFF || r == static_cast<unsigned char>(~'T');
    for (std::uint8_t w : EARLYEM_ID_WORD) excluded = excluded || r == w || r == static_cast<unsigned char>(~w);
    if (!excluded) return r;
  }
}

// The hook is a plain function and cannot capture, so the second lives in a global; it is atomic
// because a test moves it while board threads are running.
std::atomic<long long> g_wallSecond{1765800000};
long long fixedWallSecond() { return g_wallSecond.load(); }
int frozenClock() { return 2000; }

TEST(EarlyEmDecode, TheRandomByteIsSeededWithTheWallClocksSeconds) {
  // Each start's first probe comes two seconds after the service started, on
  // the same monotonic reading; only the wall clock tells the starts apart.
  tessaly::setClockForTesting(frozenClock);
  tessaly::setEarlyEmSecondsForTesting(fixedWallSecond);
  const long long seconds[] = {1765800000, 1765800001, 1765803600, 1893456000};
  std::vector<unsigned char> drawn;
  for (long long s : seconds) {
    g_wallSecond = s;
    drawn.push_back(EarlyEm_DrawRandom());
    EXPECT_EQ(drawn.back(), byteOfSecond(s)) << "at second " << s;
  }
  EXPECT_NE(drawn[0], drawn[1]) << "two starts a second apart drew the same byte";
  // There is no fixture here to restore the hooks. The checks above are EXPECTs, which do not
  // leave the test early, so these lines are reached even after a failed check.
  tessaly::setEarlyEmSecondsForTesting(nullptr);
  tessaly::setClockForTesting(testClock);
}

TEST(HlEmDecode, PacketTable) {
  struct Case {
    Bytes packet;
    int result, pen, x, y;
  };
  // The first byte names the pen, F1h for 1 and F2h for 2; status and coordinates follow as in the
  // early boards' reports. F3h or status 87h gives 0 and no point, and the packet starting with
  // 57h returns 10 without one. A pen of 0 in a row means that no point is expected.
  const Case cases[] = {{{0xF2, 0x83, 0x10, 0x01, 0x20, 0x02}, PEN_CONTACT, 2, 144, 288},
                        {{0xF1, 0x81, 0x00, 0x00, 0x00, 0x00}, PEN_UP, 1, 0, 0},
                        {{0xF1, 0x85, 0x01, 0x00, 0x02, 0x00}, PEN_SIDE_BUTTON, 1, 1, 2},
                        {{0xF1, 0x87, 0x01, 0x00, 0x02, 0x00}, 0, 0, 0, 0},
                        {{0xF3, 0x83, 0x01, 0x00, 0x02, 0x00}, 0, 0, 0, 0},
                        {{0x57, 0x61, 0x26, 0x6C, 0x24, 0x00}, 10, 0, 0, 0}};
  for (const Case& c : cases) {
    Recorder r;
    EXPECT_EQ(HlEm_Decode(1, c.packet.data(), r), c.result);
    if (c.pen == 0) {
      EXPECT_TRUE(r.points.empty());
      continue;
    }
    ASSERT_EQ(r.points.size(), 1u);
    EXPECT_EQ(r.points[0].penID, c.pen);
    EXPECT_EQ(r.points[0].x, c.x);
    EXPECT_EQ(r.points[0].y, c.y);
  }
}

int offsetClock() {
  using namespace std::chrono;
  // Real milliseconds folded into 30000000 to 129999999, which fits an int. The remainder is taken
  // on the wide count before the cast, since the full count need not fit.
  return 30000000 +
         static_cast<int>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() % 100000000);
}
bool threadWentRound(const EmSerialSim& sim) { return tessaly::sim::threadWentRound(1, sim); }
using tessaly::test::statusOf;

// Connects simulated boards on offsetClock, which runs; tests about timing switch to testClock,
// which stands still between calls of advance(). The scan settings changed here are saved and put
// back, and the clock hooks return to their usual state after the boards have been asked to end
// and waited for.
class SerialEmFamilies : public ::testing::Test {
 protected:
  void SetUp() override {
    tessaly::setClockForTesting(offsetClock);
    tessaly::setEarlyEmSecondsForTesting(fixedWallSecond);
    savedScan_ = g_stScanType;
    savedPre_ = g_stPreConInfo;
    g_stScanType = tagScanType{0, 0, -1, 0, 0, 0};
    g_stPreConInfo.conntype = -1;
    g_nIsAPNFC = 0;
    DeviceScan_ClearFamilies();
    Families_RegisterScans();
  }
  void TearDown() override {
    g_nSupportTrel = 0;
    for (int seq = 0; seq < MAX_CONNECT_NUM; ++seq)
      if (g_cPool.m_nSlotState[seq].load() == 1)
        __atomic_store_n(&g_cPool.m_stConnectInfo[seq].nStatus, 1, __ATOMIC_RELEASE);
    // A test may leave the standing testClock behind, so the ending threads get a running one
    // before the wait.
    tessaly::setClockForTesting(offsetClock);
    waitUntil([] { return g_cPool.m_nTotalNum.load() == 0; }, 5000);
    tessaly::platform::resetSerialPortsForTesting();
    g_stScanType = savedScan_;
    g_stPreConInfo = savedPre_;
    DeviceScan_ClearFamilies();
    tessaly::setEarlyEmSecondsForTesting(nullptr);
    tessaly::setClockForTesting(testClock);
  }
  QByteArray log() const { return root_.readFile("log/debug_com.txt"); }
  TempAppRoot root_{8};
  PipelineSettings settings_;
  tagScanType savedScan_{};
  tagPreConInfo savedPre_{};
  tessaly::sim::SerialRounds rounds_;
  tessaly::sim::ReceiveTrace trace_;
};

TEST_F(SerialEmFamilies, TwoEarlyBoardsThroughTheScanEachDecodedWithItsOwnByte) {
  g_nTotalConnectNum = 2;
  g_nSupportTrel = 1;
  EmSerialSim a(EmSerialSim::Form::Early), b(EmSerialSim::Form::Early);
  EmSerialSim::Identity id;
  id.modelName = kEarlyEmModels[0];
  a.setIdentity(id);
  id.modelName = kEarlyEmModels[2];
  b.setIdentity(id);
  // Through the scan step, one board per pass, a wall second apart: each
  // draws its own byte (the seed is the wall clock's seconds).
  tessaly::platform::setSerialPortsForTesting({a.slavePath()});
  g_stScanType.COM = 1;
  DeviceScan_RunPass();
  ASSERT_TRUE(waitUntil([] { return statusOf(1) == 2; }));
  // Two different seconds can still draw the same low byte, and equal bytes would not show that
  // each board is decoded with its own. In that case board 2 is ended and connected again a second
  // later until the bytes differ; its index has to be free before the next pass.
  do {
    ++g_wallSecond;
    b.clearReceived();
    tessaly::platform::setSerialPortsForTesting({a.slavePath(), b.slavePath()});
    DeviceScan_RunPass();
    ASSERT_TRUE(waitUntil([] { return statusOf(2) == 2; }));
    if (b.lastRandom() != a.lastRandom()) break;
    __atomic_store_n(&g_cPool.m_stConnectInfo[g_cPool.GetSeq(2)].nStatus, 1, __ATOMIC_RELEASE);
    ASSERT_TRUE(waitUntil([] { return g_cPool.GetSeq(2) < 0; }));
  } while (true);
  EXPECT_EQ(g_cPool.m_stConnectInfo[g_cPool.GetSeq(1)].subType, 0x312);
  EXPECT_EQ(g_cPool.m_stConnectInfo[g_cPool.GetSeq(2)].subType, 0x112);
  EXPECT_EQ(g_cPool.m_stConnectInfo[g_cPool.GetSeq(1)].baudrate, 19200);
  // The handshake request, byte for byte.
  const auto got = a.received();
  ASSERT_FALSE(got.empty());
  const std::uint8_t R = got[0][1];
  Bytes request = {0xFF, R};
  for (std::uint8_t w : EmSerialSim::kEarlyIdWord) request.push_back(w ^ R);
  request.push_back(0x00);
  EXPECT_EQ(got[0], request);
  EXPECT_EQ(g_com_ucRand.load(), b.lastRandom()) << "the global holds the last byte drawn";
  // Each board's report, scrambled with its own byte, decodes.
  ASSERT_TRUE(a.sendEarlyReport({0x83, 0x10, 0x01, 0x20, 0x02}));
  ASSERT_TRUE(b.sendEarlyReport({0x83, 0x10, 0x01, 0x20, 0x02}));
  EXPECT_TRUE(waitUntil([&] {
    return timesLogged(log(), "[1]EMCOM_PressXYPos return(1)") == 1 && timesLogged(log(), "[2]EMCOM_PressXYPos return(1)") == 1;
  }));
  EXPECT_EQ(timesLogged(log(), "Data type error"), 0);
}

TEST_F(SerialEmFamilies, AnEarlyBoardAnsweringNoModelIsRefused) {
  EmSerialSim sim(EmSerialSim::Form::Early);
  sim.setMode(EmSerialSim::Mode::Garbage);
  // The call returns 0 once connected, 1 when the handshake fails and -1 for a negative first
  // argument.
  EXPECT_EQ(EMCOM_TrelScan(0, sim.slavePath().c_str(), 0), 1);
  EXPECT_GE(timesLogged(log(), "trel handshake failed"), 1);
  EXPECT_EQ(EMCOM_TrelScan(-1, sim.slavePath().c_str(), 0), -1);
}

TEST_F(SerialEmFamilies, AnEarlyPenTakenAwayWhilePressedIsReleased) {
  EmSerialSim sim(EmSerialSim::Form::Early);
  EmSerialSim::Identity id;
  id.modelName = kEarlyEmModels[0];
  sim.setIdentity(id);
  ASSERT_EQ(EMCOM_TrelScan(0, sim.slavePath().c_str(), 0), 0);
  ASSERT_TRUE(waitUntil([] { return statusOf(1) == 2; }));
  // The test clock takes over from the current reading, so the running thread sees no jump; from
  // here time passes through advance().
  clockNow() = offsetClock();
  tessaly::setClockForTesting(testClock);
  // Tip-down reports, then nothing: no in-range report follows.
  ASSERT_TRUE(sim.sendEarlyReport({0x83, 0x10, 0x01, 0x20, 0x02}));
  ASSERT_TRUE(waitUntil([&] { return timesLogged(log(), "[1]EMCOM_PressXYPos return(1)") == 1; }));
  ASSERT_TRUE(threadWentRound(sim));  // the report's tick is taken after its line
  // Each read waits up to 100 ms for its five bytes; after it, the pen is up.
  // The 40 ms pen timer is due before, but it is looked at only between reads.
  advance(99);
  ASSERT_TRUE(threadWentRound(sim));
  EXPECT_EQ(timesLogged(log(), "Pub_PenLeftBoard, "), 0);
  advance(1);
  EXPECT_TRUE(waitUntil([&] { return timesLogged(log(), "Pub_PenLeftBoard, ") == 1; }));
  EXPECT_EQ(timesLogged(log(), "Pub_PenLeftBoard, preTime:"), 1) << "lifted by the read window's end";
  // The heartbeat keeps the connection and arms nothing.
  ASSERT_TRUE(sim.heartbeatFrame());
  EXPECT_TRUE(waitUntil([&] { return timesLogged(log(), "get heart beat") == 1; }));
}

TEST_F(SerialEmFamilies, HlBoardsAtTheirTwoSpeeds) {
  EmSerialSim sim(EmSerialSim::Form::Hl);
  EXPECT_EQ(HLEMCOM_Scan(0, sim.slavePath().c_str(), 0, 115200), 1);
  EXPECT_GE(timesLogged(log(), "input baudrate invalid (115200)"), 1);
  for (int baud : {19200, 57600}) {
    sim.clearReceived();
    clockNow() = offsetClock();
    tessaly::setClockForTesting(testClock);
    ASSERT_EQ(HLEMCOM_Scan(0, sim.slavePath().c_str(), 0, baud), 0) << baud;
    ASSERT_TRUE(waitUntil([] { return statusOf(1) == 2; }));
    const tagConnectInfo& c = g_cPool.m_stConnectInfo[g_cPool.GetSeq(1)];
    EXPECT_EQ(c.baudrate, baud);
    EXPECT_EQ(c.subType, 0xE6);
    EXPECT_EQ(c.CalibrateOffset, 500);
    const auto got = sim.received();
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(Bytes(got[0].begin(), got[0].begin() + 7), (Bytes{'A', 'T', 'R', 'F', 'H', '\r', '\n'}));
    EXPECT_EQ(got[1][0], 'V');
    EXPECT_EQ(got[2][0], 'M');
    EXPECT_GE(timesLogged(log(), "double pen"), 1);
    // The host's heartbeat once more than 1500 ms of the test clock passed,
    // which stands still from before the thread took its start time.
    sim.clearReceived();
    // The interval must be exceeded, and it starts anew at each beat: at 1500 ms nothing is sent,
    // at 1501 the first beat goes out, at 3001 exactly 1500 have passed since and nothing is
    // added, at 3002 the second follows.
    for (const auto& [ms, beats] : {std::pair<int, std::size_t>{1500, 0u}, {1, 1u}, {1500, 1u}, {1, 2u}}) {
      advance(ms);
      ASSERT_TRUE(threadWentRound(sim));
      // What the thread wrote may still be on its way through the line.
      waitUntil([&] { return sim.received().size() >= beats; });
      ASSERT_EQ(sim.received().size(), beats) << baud;
    }
    const auto hb = sim.received();
    EXPECT_EQ(hb[0], [] { Bytes c(32, 0); c[0] = 'C'; return c; }());
    // The log keeps the lines of the earlier speed, so the end is recognised by one more such line
    // and not by a fixed total: at the second speed the count goes from 1 to 2.
    const int ends = timesLogged(log(), "[1]End(00e6)");
    __atomic_store_n(&g_cPool.m_stConnectInfo[g_cPool.GetSeq(1)].nStatus, 1, __ATOMIC_RELEASE);
    ASSERT_TRUE(waitUntil([] { return g_cPool.m_nTotalNum.load() == 0; }));
    // The end: 200 ms, the board out of the registry, the last line.
    ASSERT_TRUE(waitUntil([&] { return timesLogged(log(), "[1]End(00e6)") == ends + 1; }));
    const std::vector<std::string> steps = {"[1] status changed, thread exit(00e6)", "pause 200", "disconnected 1",
                                            "[1]End(00e6)"};
    const std::vector<std::string> seen = tessaly::sim::ReceiveTrace::stepsFrom(log(), steps[0], steps);
    // Steps of the earlier speed may come first, so the last four are compared; the size is
    // asserted because stepping back four from a shorter list would leave its bounds.
    ASSERT_GE(seen.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(seen.end() - 4, seen.end()), steps);
    tessaly::setClockForTesting(offsetClock);
  }
}

}  // namespace

namespace {

TEST_F(SerialEmFamilies, AnHlPenTakenAwayWhilePressedIsReleased) {
  EmSerialSim sim(EmSerialSim::Form::Hl);
  ASSERT_EQ(HLEMCOM_Scan(0, sim.slavePath().c_str(), 0, 57600), 0);
  ASSERT_TRUE(waitUntil([] { return statusOf(1) == 2; }));
  clockNow() = offsetClock();
  tessaly::setClockForTesting(testClock);
  ASSERT_TRUE(sim.pen(144, 288, true));
  ASSERT_TRUE(waitUntil([&] { return timesLogged(log(), "[1]HLEMCOM_PressXYPos return(1)") == 1; }));
  ASSERT_TRUE(threadWentRound(sim));  // the report's tick is taken after its line
  // An HL pen is released after 80 ms without a report: 79 leave it down, one more lifts it. The
  // clock was stopped before the report was sent, so these steps are the whole wait.
  advance(79);
  ASSERT_TRUE(threadWentRound(sim));
  EXPECT_EQ(timesLogged(log(), "Pub_PenLeftBoard, preTime:"), 0);
  advance(1);
  EXPECT_TRUE(waitUntil([&] { return timesLogged(log(), "Pub_PenLeftBoard, preTime:") == 1; }));
}

}  // namespace
