// The receive ring and the framing readers of HIDDevice, fed the way the HID
// monitor thread feeds them (FillBuffer), without any device behind.

#include "Com/Transport/HIDDevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Base/Runtime.h"
#include "support/EndingThread.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void feed(HIDDevice& dev, const Bytes& bytes) { dev.FillBuffer(bytes.data(), static_cast<int>(bytes.size())); }

Bytes counting(int n, int from = 0) {
  Bytes b(n);
  for (int i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(from + i);
  return b;
}

// Frame 0x80, L, payload..., 0xCE with L - 1 = payload size.
Bytes frame(const Bytes& payload) {
  Bytes f = {0x80, static_cast<std::uint8_t>(payload.size() + 1)};
  f.insert(f.end(), payload.begin(), payload.end());
  f.push_back(0xCE);
  return f;
}

TEST(HIDDeviceRing, ReportEndingAtTheRingEndWrapsTheWriteIndexToZero) {
  auto dev = std::make_unique<HIDDevice>();
  Bytes out(64);
  for (int i = 0; i < HIDDevice::kRingSize / 64; ++i) {
    feed(*dev, counting(64, i));
    ASSERT_EQ(dev->ReadHID(out.data(), 64), 64);
    ASSERT_EQ(out, counting(64, i));
  }
  EXPECT_EQ(dev->m_nRingWrite.load(), 0);
  EXPECT_EQ(dev->m_nRingRead.load(), 0);

  const Bytes next = counting(10, 200);
  feed(*dev, next);
  EXPECT_EQ(dev->m_acRing[0], 200);
  EXPECT_EQ(dev->ReadHID(out.data(), 64), 10);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 10), next);
}

TEST(HIDDeviceRing, ReportsAcrossTheEndComeOutWhole) {
  auto dev = std::make_unique<HIDDevice>();
  Bytes out(100);
  feed(*dev, counting(2000));
  ASSERT_EQ(dev->ReadHID(out.data(), 100), 100);
  Bytes all(2000);
  ASSERT_EQ(dev->ReadHID(all.data(), 2000), 1900);
  // 100 bytes spanning offset 2048.
  feed(*dev, counting(100, 7));
  EXPECT_EQ(dev->m_nRingWrite.load(), 52);
  EXPECT_EQ(dev->ReadHID(out.data(), 100), 100);
  EXPECT_EQ(out, counting(100, 7));
}

TEST(HIDDeviceRing, EmptyReadsLeaveTheDestinationUntouched) {
  auto dev = std::make_unique<HIDDevice>();
  Bytes dst(32, 0xAA);
  EXPECT_EQ(dev->ReadHID(dst.data(), 32), 0);
  EXPECT_EQ(dev->QuickReadHID(dst.data(), 32), 0);
  EXPECT_EQ(dev->GetIRData(dst.data(), 32, 0), 0);
  EXPECT_EQ(dst, Bytes(32, 0xAA));
}

TEST(HIDDeviceRing, FullRingDropsTheNewReportAndKeepsTheUnreadBytes) {
  auto dev = std::make_unique<HIDDevice>();
  const Bytes first = counting(2000);
  const Bytes second = counting(47, 99);
  feed(*dev, first);
  feed(*dev, second);  // 2047 unread: the most the ring holds
  EXPECT_EQ(dev->GetDroppedReports(), 0);
  feed(*dev, {0x55});
  feed(*dev, counting(64));
  EXPECT_EQ(dev->GetDroppedReports(), 2);

  Bytes out(4096);
  ASSERT_EQ(dev->ReadHID(out.data(), 4096), 2047);
  Bytes expected = first;
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 2047), expected);

  // Room again: the next report is kept.
  feed(*dev, counting(64, 3));
  EXPECT_EQ(dev->ReadHID(out.data(), 4096), 64);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 64), counting(64, 3));
  EXPECT_EQ(dev->GetDroppedReports(), 2);
}

TEST(HIDDeviceFraming, GetIRDataWaitsForAWholeReport) {
  auto dev = std::make_unique<HIDDevice>();
  Bytes dst(32, 0xAA);
  feed(*dev, counting(20));
  EXPECT_EQ(dev->GetIRData(dst.data(), 32, 0), 0);
  EXPECT_EQ(dst, Bytes(32, 0xAA));
  feed(*dev, counting(32, 20));
  EXPECT_EQ(dev->GetIRData(dst.data(), 32, 0), 32);
  EXPECT_EQ(dst, counting(32));
  // The remaining 20 bytes of the second report wait for the next one.
  EXPECT_EQ(dev->GetIRData(dst.data(), 32, 0), 0);
  feed(*dev, counting(12, 52));
  EXPECT_EQ(dev->GetIRData(dst.data(), 32, 0), 32);
  EXPECT_EQ(dst, counting(32, 32));
}

// Each step feeds a report (if any) and then takes one frame with GetOnePack1:
// an empty expectation means -1.
TEST(HIDDeviceFraming, FrameScannerCases) {
  struct Step {
    Bytes feed;
    Bytes expect;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  Bytes longest = {0x80, 17};
  for (int i = 0; i < 16; ++i) longest.push_back(static_cast<std::uint8_t>(i));
  longest.push_back(0xCE);
  Bytes tooLong = {0x80, 18};
  for (int i = 0; i < 17; ++i) tooLong.push_back(0x11);
  tooLong.push_back(0xCE);

  const Case cases[] = {
      {"noise before a frame", {{{0x11, 0x22, 0x80, 0x03, 0xAA, 0xBB, 0xCE}, {0x80, 0x03, 0xAA, 0xBB, 0xCE}}, {{}, {}}}},
      {"wrong tail is no frame, scanning goes on",
       {{{0x80, 0x03, 0xAA, 0xBB, 0xCC, 0x80, 0x02, 0x01, 0xCE}, {0x80, 0x02, 0x01, 0xCE}}}},
      {"wrong tail alone", {{{0x80, 0x03, 0xAA, 0xBB, 0xCC}, {}}}},
      {"length beyond 19 bytes is skipped", {{{0x80, 0x20, 0x80, 0x03, 0x01, 0x02, 0xCE}, {0x80, 0x03, 0x01, 0x02, 0xCE}}}},
      {"incomplete frame completed later",
       {{{0x80, 0x05, 0x01, 0x02}, {}}, {{0x03, 0x04, 0xCE}, {0x80, 0x05, 0x01, 0x02, 0x03, 0x04, 0xCE}}}},
      {"head without length byte", {{{0x80}, {}}, {{0x02, 0x55, 0xCE}, {0x80, 0x02, 0x55, 0xCE}}}},
      {"largest frame, 19 bytes", {{longest, longest}}},
      {"20-byte frame is skipped", {{tooLong, {}}}},
      {"two frames in one report", {{{0x80, 0x02, 0x07, 0xCE, 0x80, 0x02, 0x08, 0xCE}, {0x80, 0x02, 0x07, 0xCE}},
                                    {{}, {0x80, 0x02, 0x08, 0xCE}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto dev = std::make_unique<HIDDevice>();
    int stepNo = 0;
    for (const Step& step : c.steps) {
      SCOPED_TRACE(stepNo++);
      if (!step.feed.empty()) feed(*dev, step.feed);
      Bytes dst(19, 0);
      int rest = -7;
      const int n = dev->GetOnePack1(dst.data(), rest);
      if (step.expect.empty()) {
        EXPECT_EQ(n, -1);
      } else {
        ASSERT_EQ(n, static_cast<int>(step.expect.size()));
        EXPECT_EQ(Bytes(dst.begin(), dst.begin() + n), step.expect);
        EXPECT_EQ(rest, dev->m_nEndPos - dev->m_nStartPos);
      }
    }
  }
}

// A reader the machine made late finds frames piled up: each is handed out
// in order, every one of them, and the backlog (more than 64 bytes behind
// the frame) is only flagged.
TEST(HIDDeviceFraming, ABacklogIsFlaggedAndEveryFrameHandedOutInOrder) {
  auto dev = std::make_unique<HIDDevice>();
  Bytes all;
  for (int i = 0; i < 11; ++i) {
    const Bytes f = frame({static_cast<std::uint8_t>(i), 0, 0, 0});  // 7 bytes each
    all.insert(all.end(), f.begin(), f.end());
  }
  feed(*dev, all);
  Bytes dst(19);
  for (int i = 0; i < 11; ++i) {
    int speedFlag = -1;
    ASSERT_EQ(dev->GetOnePack(dst.data(), speedFlag), 7) << i;
    EXPECT_EQ(dst[2], i);
    // 70 bytes behind the first frame, 63 behind the second.
    EXPECT_EQ(speedFlag, i == 0 ? 3 : 0) << i;
  }
  int speedFlag = -1;
  EXPECT_EQ(dev->GetOnePack(dst.data(), speedFlag), -1);
}

TEST(HIDDeviceFraming, AFrameBeforeABacklogOfNoiseIsHandedOut) {
  auto dev = std::make_unique<HIDDevice>();
  Bytes all = frame({1, 2, 3, 4, 5});
  all.insert(all.end(), 66, 0x00);  // noise keeps more than 64 bytes behind
  feed(*dev, all);
  Bytes dst(19);
  int speedFlag = 0;
  ASSERT_EQ(dev->GetOnePack(dst.data(), speedFlag), 8);
  EXPECT_EQ(dst[2], 1);
  EXPECT_EQ(speedFlag, 3);
  EXPECT_EQ(dev->GetOnePack(dst.data(), speedFlag), -1);
}

// The readers append at most what fits: a 3000-byte read accumulates in four
// steps (900, 900, 900, then 300) instead of writing a fourth 900 past the
// end. m_acParseBuf is the object's last member, so an overrun would be a
// heap-buffer-overflow under the address sanitizer; without one, the byte
// check below catches the damage.
TEST(HIDDeviceFraming, FixedReadsNeverWritePastTheFramingBuffer) {
  auto dev = std::make_unique<HIDDevice>();
  Bytes dst(HIDDevice::kParseBufSize);
  Bytes sent;
  int result = 0;
  for (int round = 0; round < 10 && result == 0; ++round) {
    const Bytes chunk = counting(1000, round * 1000 % 251);
    feed(*dev, chunk);
    sent.insert(sent.end(), chunk.begin(), chunk.end());
    result = dev->GetIRData(dst.data(), HIDDevice::kParseBufSize, 0);
    ASSERT_LE(dev->m_nEndPos, HIDDevice::kParseBufSize);
  }
  ASSERT_EQ(result, HIDDevice::kParseBufSize);
  EXPECT_EQ(dst, Bytes(sent.begin(), sent.begin() + HIDDevice::kParseBufSize));
  Bytes tooBig(HIDDevice::kParseBufSize + 1);
  EXPECT_EQ(dev->GetIRData(tooBig.data(), HIDDevice::kParseBufSize + 1, 0), 0);
}

TEST(HIDDeviceFraming, FrameReaderKeepsReadingAfterMuchNoise) {
  auto dev = std::make_unique<HIDDevice>();
  Bytes dst(19);
  int rest = 0;
  // 100 x 64 bytes of noise, taken by the frame reader as it arrives.
  for (int i = 0; i < 100; ++i) {
    feed(*dev, Bytes(64, 0x00));
    EXPECT_EQ(dev->GetOnePack1(dst.data(), rest), -1);
    ASSERT_LE(dev->m_nEndPos, HIDDevice::kParseBufSize);
  }
  const Bytes f = frame({9, 8, 7});
  feed(*dev, f);
  ASSERT_EQ(dev->GetOnePack1(dst.data(), rest), static_cast<int>(f.size()));
  EXPECT_EQ(Bytes(dst.begin(), dst.begin() + f.size()), f);
}

int g_fakeNow = 0;
// A report that "arrives" when the reader has paused this many times.
HIDDevice* g_lateTarget = nullptr;
Bytes g_lateReport;
int g_lateAfterSleeps = 0;

int fakeClock() { return g_fakeNow; }
void fakeSleep(int ms) {
  g_fakeNow += ms;
  if (g_lateTarget != nullptr && --g_lateAfterSleeps == 0) {
    feed(*g_lateTarget, g_lateReport);
    g_lateTarget = nullptr;
  }
}

class HIDDeviceGetData : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fakeNow = 1000;
    g_lateTarget = nullptr;
    tessaly::setClockForTesting(fakeClock);
    tessaly::setSleepForTesting(fakeSleep);
  }
  void TearDown() override {
    tessaly::setClockForTesting(nullptr);
    tessaly::setSleepForTesting(nullptr);
  }
};

TEST_F(HIDDeviceGetData, ZeroSecondsFailsAtOnceAndLeavesTheBytes) {
  auto dev = std::make_unique<HIDDevice>();
  feed(*dev, counting(10));
  Bytes dst(4, 0xAA);
  EXPECT_EQ(dev->GetData(dst.data(), 4, 0x7E, 0), -1);
  EXPECT_EQ(dst, Bytes(4, 0xAA));
  EXPECT_EQ(g_fakeNow, 1000);
  Bytes out(16);
  EXPECT_EQ(dev->ReadHID(out.data(), 16), 10);
}

TEST_F(HIDDeviceGetData, WaitsUpToItsWindowThenFails) {
  auto dev = std::make_unique<HIDDevice>();
  feed(*dev, {0x80, 1, 2});
  Bytes dst(6, 0xAA);
  EXPECT_EQ(dev->GetData(dst.data(), 6, 0x7E, 2), -1);
  EXPECT_GE(g_fakeNow - 1000, 2000);
  EXPECT_LT(g_fakeNow - 1000, 2020);
  EXPECT_EQ(dst, Bytes(6, 0xAA));
}

TEST_F(HIDDeviceGetData, DropsStatusFramesBeforeTheAnswer) {
  auto dev = std::make_unique<HIDDevice>();
  // Noise, two 6-byte status frames (..52 CE and ..00 .. CE), then the answer.
  feed(*dev, {0x01, 0x02, 0x80, 0x01, 0x02, 0x03, 0x52, 0xCE, 0x80, 0x01, 0x02, 0x00, 0x09, 0xCE, 0x80, 0x11, 0x22,
              0x33, 0x44, 0x55});
  Bytes dst(6);
  EXPECT_EQ(dev->GetData(dst.data(), 6, 0x7E, 1), 6);
  EXPECT_EQ(dst, (Bytes{0x80, 0x11, 0x22, 0x33, 0x44, 0x55}));
  EXPECT_EQ(g_fakeNow, 1000);
}

TEST_F(HIDDeviceGetData, CompletesWhenTheRestArrivesWhileWaiting) {
  auto dev = std::make_unique<HIDDevice>();
  feed(*dev, {0x80, 0x31});
  // The rest of the answer arrives during the third 10 ms pause.
  g_lateTarget = dev.get();
  g_lateReport = {0x32, 0x33, 0x34, 0x35};
  g_lateAfterSleeps = 3;
  Bytes dst(6);
  EXPECT_EQ(dev->GetData(dst.data(), 6, 0x7E, 1), 6);
  EXPECT_EQ(dst, (Bytes{0x80, 0x31, 0x32, 0x33, 0x34, 0x35}));
  EXPECT_EQ(g_fakeNow - 1000, 30);
}

}  // namespace

namespace {

// Reports of 32 bytes whose first byte names them and whose halves differ.
Bytes report32(std::uint8_t tag) {
  Bytes r(32, 0);
  r[0] = tag;
  r[1] = 0xA1;
  r[16] = tag;
  r[17] = 0xB2;
  return r;
}

// The calling thread's sleeps so far (voluntary context switches: each a
// wait that slept, however short).
long ownSleeps() {
  std::ifstream status("/proc/thread-self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
  return -1;
}

long long msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// With the board's report length named, a report of any other length never
// enters the ring: the 16-byte pieces stay on report boundaries.
TEST(HIDDeviceReports, OddLengthReportsAreDroppedAndCounted) {
  struct Case {
    int reportLength;
    std::vector<Bytes> reports;
    std::vector<std::uint8_t> pieces;  // first byte of each 16-byte piece read
    int odd;
  };
  const Bytes one{0x55}, long33(33, 0x55), long64(64, 0x66);
  const Case cases[] = {
      {32, {report32(1), one, report32(2), long33, report32(3), long64}, {1, 1, 2, 2, 3, 3}, 3},
      // No length named (the handshakes): every report is taken as it comes.
      {0, {report32(1), report32(2)}, {1, 1, 2, 2}, 0},
      {64, {long64, report32(1)}, {0x66, 0x66, 0x66, 0x66}, 1},
  };
  for (const Case& c : cases) {
    auto dev = std::make_unique<HIDDevice>();
    dev->SetReportLength(c.reportLength);
    for (const Bytes& r : c.reports) feed(*dev, r);
    std::vector<std::uint8_t> pieces;
    Bytes piece(16);
    while (dev->GetIRData(piece.data(), 16, 0) == 16) pieces.push_back(piece[0]);
    EXPECT_EQ(pieces, c.pieces) << "report length " << c.reportLength;
    EXPECT_EQ(dev->GetOddReports(), c.odd) << "report length " << c.reportLength;
    EXPECT_EQ(dev->GetDroppedReports(), 0);
  }
}

TEST(HIDDeviceWait, ReturnsAtOnceWithDataOrAPassedDeadline) {
  auto dev = std::make_unique<HIDDevice>();
  const int now = Pub_GetCurrentTimeClick();
  const long sleeps = ownSleeps();
  EXPECT_FALSE(dev->WaitForData(now - 5));
  EXPECT_FALSE(dev->WaitForData(now));
  feed(*dev, report32(1));
  EXPECT_TRUE(dev->WaitForData(now + 10000));
  EXPECT_EQ(ownSleeps(), sleeps) << "a wait with nothing to wait for slept";
}

// A report handed over by another thread ends the wait long before its
// deadline; with nothing coming, a wait ends at the deadline, and never
// lasts longer than the longest wait.
TEST(HIDDeviceWait, AReportFromTheMonitorThreadWakesTheOwner) {
  auto dev = std::make_unique<HIDDevice>();
  dev->m_nDevIndex = 0;  // as if open
  // Taken before the producer starts, so a busy machine cannot make its
  // 20 ms look shorter.
  auto start = std::chrono::steady_clock::now();
  tessaly::test::EndingThread producer("the producer");
  producer.start([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    feed(*dev, report32(7));
  });
  // Far away: only the report can end this wait early.
  const int deadline = Pub_GetCurrentTimeClick() + 60000;
  const bool woke = dev->WaitForData(deadline);
  const long long waited = msSince(start);
  producer.join();
  EXPECT_TRUE(woke);
  EXPECT_GE(waited, 15);
  EXPECT_LT(Pub_GetCurrentTimeClick(), deadline) << "the report did not end the wait";

  Bytes piece(16);
  ASSERT_EQ(dev->GetIRData(piece.data(), 16, 0), 16);
  ASSERT_EQ(dev->GetIRData(piece.data(), 16, 0), 16);
  start = std::chrono::steady_clock::now();
  EXPECT_FALSE(dev->WaitForData(Pub_GetCurrentTimeClick() + 30));
  EXPECT_GE(msSince(start), 25);
  // The real clock never jumps and every request rings: a quiet wait lasts
  // until its deadline, past the cap a test's clock has.
  start = std::chrono::steady_clock::now();
  EXPECT_FALSE(dev->WaitForData(Pub_GetCurrentTimeClick() + HIDDevice::kMaxWaitMs + 500));
  EXPECT_GE(msSince(start), HIDDevice::kMaxWaitMs + 450);
}

std::atomic<int> g_jumpingClock{1000};
int jumpingClock() { return g_jumpingClock.load(); }

// A test's clock jumps without a ring: while it stands in, a wait ends within
// the cap, so the jump is seen.
TEST(HIDDeviceWait, AJumpOfATestsClockIsSeenWithinTheCap) {
  auto dev = std::make_unique<HIDDevice>();
  dev->m_nDevIndex = 0;
  tessaly::setClockForTesting(jumpingClock);
  tessaly::test::EndingThread jumper("the clock's jump");
  jumper.start([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    g_jumpingClock += 120000;
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(dev->WaitForData(jumpingClock() + 60000));
  const long long took = msSince(start);
  jumper.join();
  tessaly::setClockForTesting(nullptr);
  EXPECT_GE(took, HIDDevice::kMaxWaitMs - 50);
  EXPECT_LT(took, 10 * HIDDevice::kMaxWaitMs) << "the jump was not seen";
}

// A request announced for the service threads (a stop) ends the wait at once;
// one announced before the wait ends the next wait.
TEST(HIDDeviceWait, AnAnnouncedRequestEndsTheWait) {
  auto dev = std::make_unique<HIDDevice>();
  dev->m_nDevIndex = 0;
  auto start = std::chrono::steady_clock::now();
  tessaly::test::EndingThread requester("the requester");
  requester.start([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    tessaly::platform::wakePauses();
  });
  int deadline = Pub_GetCurrentTimeClick() + 60000;
  EXPECT_FALSE(dev->WaitForData(deadline));
  requester.join();
  EXPECT_GE(msSince(start), 15);
  EXPECT_LT(Pub_GetCurrentTimeClick(), deadline) << "the request did not end the wait";

  tessaly::platform::wakePauses();
  deadline = Pub_GetCurrentTimeClick() + 60000;
  EXPECT_FALSE(dev->WaitForData(deadline));
  EXPECT_LT(Pub_GetCurrentTimeClick(), deadline) << "the request made before did not end the wait";
}

TEST(HIDDeviceWait, ALostDeviceEndsTheWait) {
  auto dev = std::make_unique<HIDDevice>();
  dev->m_nDevIndex = 0;
  tessaly::test::EndingThread monitor("the monitor");
  monitor.start([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    dev->hidDeviceLost();
  });
  const int deadline = Pub_GetCurrentTimeClick() + 60000;
  EXPECT_FALSE(dev->WaitForData(deadline));
  EXPECT_LT(Pub_GetCurrentTimeClick(), deadline) << "the loss did not end the wait";
  monitor.join();
  EXPECT_EQ(dev->IsOpenHID(), 0);
}

// A device that went (or was closed) leaves its owner running until the next
// timer finds the board gone: its waits still sleep until their deadline, on
// the bell alone, rather than return at once and spin the thread until then.
TEST(HIDDeviceWait, AClosedDeviceSleepsOnItsBellUntilTheDeadline) {
  auto dev = std::make_unique<HIDDevice>();
  dev->m_nDevIndex = 0;
  dev->hidDeviceLost();
  EXPECT_FALSE(dev->WaitForData(Pub_GetCurrentTimeClick() + 60000)) << "the loss's own ring";
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(dev->WaitForData(Pub_GetCurrentTimeClick() + 200));
  EXPECT_GE(msSince(start), 150) << "a closed device's wait returned at once";

  tessaly::test::EndingThread requester("the requester");
  requester.start([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    tessaly::platform::wakePauses();
  });
  const int deadline = Pub_GetCurrentTimeClick() + 60000;
  EXPECT_FALSE(dev->WaitForData(deadline));
  requester.join();
  EXPECT_LT(Pub_GetCurrentTimeClick(), deadline) << "a stop did not end a closed device's wait";
}
