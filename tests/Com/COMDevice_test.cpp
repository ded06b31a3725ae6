// The serial transport against a real pseudo-terminal: the device under test
// opens the slave side by its path from the port table, a peer plays the
// board on the master side.

#include "Com/Transport/COMDevice.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <optional>
#include <thread>
#include <vector>

#include "Base/DebugLog.h"
#include "Base/Runtime.h"
#include "Platform/Pause.h"
#include "Platform/SerialPorts.h"
#include "sim/HeldLine.h"
#include "support/EndingThread.h"
#include "support/LogLines.h"
#include "support/StallWatch.h"
#include "support/TempAppRoot.h"
#include "support/Wait.h"

namespace {

using Bytes = std::vector<unsigned char>;
using tessaly::test::timesLogged;

class PtyPeer {
 public:
  PtyPeer() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    const char* name = ptsname(master_);
    if (name) slavePath_ = name;
    // Keep the slave side alive between opens of the device under test.
    keepOpen_ = open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  }
  ~PtyPeer() {
    if (keepOpen_ >= 0) close(keepOpen_);
    if (master_ >= 0) close(master_);
  }
  bool ok() const { return master_ >= 0 && !slavePath_.empty() && keepOpen_ >= 0; }
  const std::string& slavePath() const { return slavePath_; }

  void write(const Bytes& data) const { ASSERT_EQ(::write(master_, data.data(), data.size()), (ssize_t)data.size()); }

  // Reads what the device wrote, up to n bytes, waiting at most timeoutMs.
  Bytes read(std::size_t n, int timeoutMs = 1000) const {
    Bytes out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.size() < n && std::chrono::steady_clock::now() < deadline) {
      pollfd pfd{master_, POLLIN, 0};
      if (poll(&pfd, 1, 20) <= 0) continue;
      unsigned char buf[256];
      const ssize_t got = ::read(master_, buf, std::min(sizeof buf, n - out.size()));
      if (got > 0) out.insert(out.end(), buf, buf + got);
    }
    return out;
  }

 private:
  int master_ = -1;
  int keepOpen_ = -1;
  std::string slavePath_;
};

// Waits until the line holds at least n unread bytes for the device's descriptor.
bool waitForInput(int fd, int n) {
  return tessaly::test::waitUntil(
      [fd, n] {
        int pending = 0;
        return ioctl(fd, FIONREAD, &pending) == 0 && pending >= n;
      },
      1000);
}

Bytes frame6(unsigned char a) { return {0x7E, 0x04, a, 0x02, 0x03, 0xCE}; }

Bytes repeatFrames(int count) {
  Bytes all;
  for (int i = 0; i < count; ++i) {
    const Bytes f = frame6(static_cast<unsigned char>(0x10 + i));
    all.insert(all.end(), f.begin(), f.end());
  }
  return all;
}

class COMDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer.ok());
    tessaly::platform::setSerialPortsForTesting({peer.slavePath()});
  }
  void TearDown() override {
    dev.CloseCom();
    tessaly::platform::resetSerialPortsForTesting();
  }

  // Opens port 0 of the table at 115200 8N1.
  void openPort() {
    char path[COM_PATH_BUFFER_SIZE];
    ASSERT_EQ(COM_GetComDevNameFromIndex(0, path), 0);
    ASSERT_GE(dev.OpenCom(path, 115200, 8, '1', 'N'), 0);
  }
  // The peer sends bytes and the device's line has them all.
  void feed(const Bytes& data) {
    const int before = dev.GetLeftBytes();
    (void)before;
    peer.write(data);
    ASSERT_TRUE(waitForInput(dev.m_nFd, static_cast<int>(data.size())));
  }

  tessaly::test::TempAppRoot root{8};
  PtyPeer peer;
  COMDevice dev;
};

TEST_F(COMDeviceTest, OpenConfiguresTheLineRawWithTheGivenSpeed) {
  openPort();
  EXPECT_EQ(dev.IsOpenCom(), 1);
  EXPECT_STREQ(dev.m_szPortName, peer.slavePath().c_str());
  EXPECT_EQ(dev.m_nBaudrate, 115200);
  EXPECT_EQ(dev.m_nStartPos, 0);
  EXPECT_EQ(dev.m_nEndPos, 0);
  EXPECT_NE(fcntl(dev.m_nFd, F_GETFL) & O_NONBLOCK, 0);

  // The attributes as the line holds them, read on another descriptor of the same slave.
  const int other = open(peer.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(other, 0);
  termios tio{};
  ASSERT_EQ(tcgetattr(other, &tio), 0);
  close(other);
  EXPECT_EQ(cfgetospeed(&tio), B115200);
  EXPECT_EQ(cfgetispeed(&tio), B115200);
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(tio.c_cflag & PARENB, 0u);
  EXPECT_EQ(tio.c_cflag & CSTOPB, 0u);
  EXPECT_NE(tio.c_cflag & CREAD, 0u);
  EXPECT_NE(tio.c_cflag & CLOCAL, 0u);
  EXPECT_EQ(tio.c_oflag, 0u);
  EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(tio.c_iflag & (ICRNL | IXON), 0u);
  EXPECT_EQ(tio.c_cc[VMIN], 1);
  EXPECT_EQ(tio.c_cc[VTIME], 1);
}

TEST_F(COMDeviceTest, TwoStopBitsAndOtherSpeedsReachTheLine) {
  struct Case {
    int baud;
    char stop;
    speed_t expected;
  };
  for (const Case& c : {Case{19200, '2', B19200}, Case{57600, '1', B57600}, Case{4800, '2', B9600}}) {
    ASSERT_GE(dev.OpenCom(peer.slavePath().c_str(), c.baud, 8, c.stop, 'N'), 0);
    termios tio{};
    ASSERT_EQ(tcgetattr(dev.m_nFd, &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), c.expected) << c.baud;
    EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, c.stop == '2') << c.baud;
    EXPECT_EQ(dev.m_cStopBits, c.stop);
    dev.CloseCom();
  }
}

TEST(COMDeviceSettings, DataBitsParityAndStopBitsOnTheRecord) {
  // A pseudo-terminal forces 8 bits without parity, so these are checked on the record.
  COMDevice dev;
  struct Case {
    int bits;
    tcflag_t size;
  };
  for (const Case& c : {Case{5, CS5}, Case{6, CS6}, Case{7, CS7}, Case{8, CS8}, Case{9, CS8}, Case{0, CS8}}) {
    termios tio{};
    tio.c_cflag = CSIZE;  // every size bit set: they must be cleared first
    dev.SetDataBit(&tio, c.bits);
    EXPECT_EQ(tio.c_cflag & CSIZE, c.size) << c.bits;
  }
  termios tio{};
  dev.SetParityCheck(&tio, 'E');
  EXPECT_NE(tio.c_cflag & PARENB, 0u);
  EXPECT_EQ(tio.c_cflag & PARODD, 0u);
  dev.SetParityCheck(&tio, 'O');
  EXPECT_NE(tio.c_cflag & PARENB, 0u);
  EXPECT_NE(tio.c_cflag & PARODD, 0u);
  dev.SetParityCheck(&tio, 'N');
  EXPECT_EQ(tio.c_cflag & PARENB, 0u);
  dev.SetStopBit(&tio, '2');
  EXPECT_NE(tio.c_cflag & CSTOPB, 0u);
  dev.SetStopBit(&tio, '1');
  EXPECT_EQ(tio.c_cflag & CSTOPB, 0u);
}

TEST(COMDeviceSettings, BaudRateTable) {
  COMDevice dev;
  for (int kept : {0, 50, 75, 110, 134, 150, 200, 300, 600, 1200, 2400, 19200, 38400, 57600, 115200})
    EXPECT_EQ(dev.BAUDRATE(kept), kept);
  for (int other : {1800, 4800, 9600, 230400, -1, 1})
    EXPECT_EQ(dev.BAUDRATE(other), 9600) << other;
}

TEST_F(COMDeviceTest, OpenFailuresReturnMinusOne) {
  EXPECT_EQ(dev.OpenCom(nullptr, 115200, 8, '1', 'N'), -1);
  EXPECT_EQ(dev.OpenCom("/nonexistent/tty", 115200, 8, '1', 'N'), -1);
  EXPECT_EQ(dev.IsOpenCom(), 0);
  // Not a terminal: the attributes cannot be set, the descriptor is not kept.
  EXPECT_EQ(dev.OpenCom("/dev/null", 57600, 8, '1', 'N'), -1);
  EXPECT_EQ(dev.IsOpenCom(), 0);
  EXPECT_NE(root.readFile("log/debug_com.txt").indexOf("port /dev/null cannot set baudrate at 57600"), -1);
}

TEST_F(COMDeviceTest, WriteReachesThePeer) {
  openPort();
  const Bytes data = {0x7E, 0x04, 0x01, 0x02, 0x03, 0xCE, 0x00, 0xFF};
  EXPECT_EQ(dev.WriteCom(data.data(), static_cast<int>(data.size())), 8);
  EXPECT_EQ(peer.read(8), data);
  EXPECT_NE(root.readFile("log/debug_com.txt").indexOf("write port 8 byte(0x7E 04 01 02 03 CE 00 FF ).") , -1);
}

std::atomic<int> g_clockOffset{0};
// The real clock, moved on by the test.
int movedClock() {
  using namespace std::chrono;
  return static_cast<int>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() % 100000000) +
         g_clockOffset.load();
}

// A line whose board reads nothing and holds its flow control holds a write
// its time-out (2 s at this speed); at the quit only a last word waits for
// it, no longer than until the last words are due, and the dropped bytes are
// logged once, with the cause.
TEST_F(COMDeviceTest, AFullLineHoldsAWriteAtTheQuitOnlyUntilTheLastWordsAreDue) {
  openPort();
  ASSERT_TRUE(tessaly::sim::fillAndHoldLine(dev.m_nFd)) << "the line did not fill";
  struct Case {
    const char* what;
    bool lastWord;       // written inside a LastWordsScope
    int usedOfTheDueMs;  // how much of the last words' time has gone at the write
    int heldMs;          // how long the write waits for the line
    const char* cause;
  };
  const Case cases[] = {
      {"a last word, the quit just begun", true, 0, tessaly::platform::kLastWordsDueMs,
       "dropped: the quit's last words were due"},
      {"a last word, the last words already due", true, tessaly::platform::kLastWordsDueMs, 0,
       "dropped: the quit's last words were due"},
      {"no last word, the quit just begun", false, 0, 0,
       "dropped: the quit began, and it is no last word to the board"},
  };
  const unsigned char stop = 0x15;
  tessaly::setClockForTesting(movedClock);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_clockOffset = 0;
    // The last words are due from the quit's first call, not from the write:
    // what the write held is measured from there.
    const auto quitBegan = std::chrono::steady_clock::now();
    tessaly::platform::stopExchangesForQuit();
    g_clockOffset += c.usedOfTheDueMs;
    FlushDebugFile();
    const QByteArray logBefore = root.readFile("log/debug_com.txt");
    const int droppedBefore = timesLogged(logBefore, "write of 1 byte(s) (15) dropped");
    tessaly::test::StallWatch watch;
    const auto start = std::chrono::steady_clock::now();
    {
      std::optional<tessaly::platform::LastWordsScope> scope;
      if (c.lastWord) scope.emplace();
      EXPECT_EQ(dev.WriteCom(&stop, 1), 0);
    }
    const auto end = std::chrono::steady_clock::now();
    const auto msBetween = [](auto from, auto to) {
      return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
    };
    tessaly::platform::allowExchangesAfterQuitForTesting();
    EXPECT_GE(msBetween(quitBegan, end), c.heldMs - 60) << "the write was given up before its last words were due";
    EXPECT_LT(msBetween(start, end), watch.boundMs(c.heldMs + 200)) << "the write held the quit";
    FlushDebugFile();  // a repeated line is only counted until then
    const QByteArray log = root.readFile("log/debug_com.txt");
    EXPECT_EQ(timesLogged(log, "write of 1 byte(s) (15) dropped") - droppedBefore, 1);
    // The drop is all the write said: no line tells it as written.
    EXPECT_EQ(tessaly::test::textsLoggedBy(log.mid(logBefore.size()), "WriteCom"),
              std::vector<std::string>{peer.slavePath() + ": write of 1 byte(s) (15) " + c.cause});
    // The line was emptied for the close; fill it again.
    ASSERT_TRUE(tessaly::sim::fillAndHoldLine(dev.m_nFd)) << "the line did not fill";
  }
  tessaly::setClockForTesting(nullptr);
}

TEST_F(COMDeviceTest, WriteOnAClosedPortWritesNothing) {
  const unsigned char b = 0x55;
  EXPECT_EQ(dev.WriteCom(&b, 1), 0);
}

TEST_F(COMDeviceTest, ReadComHandsOutWhatHasCome) {
  openPort();
  unsigned char dst[8];
  EXPECT_EQ(dev.ReadCom(dst, 8), -1);
  feed({1, 2, 3, 4, 5});
  EXPECT_EQ(dev.ReadCom(dst, 8), 5);
  EXPECT_EQ(Bytes(dst, dst + 5), (Bytes{1, 2, 3, 4, 5}));
  EXPECT_EQ(dev.ReadCom(dst, 8), -1);
  feed({9, 8, 7});
  EXPECT_EQ(dev.ReadCom(dst, 2), 2);
  EXPECT_EQ(dev.ReadCom(dst, 1), 1);
  EXPECT_EQ(dst[0], 7);
}

TEST_F(COMDeviceTest, TimedReadReturnsBytesArrivingDuringTheWait) {
  openPort();
  tessaly::test::EndingThread board("the board");
  board.start([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    peer.write({0xA1, 0xA2, 0xA3});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    peer.write({0xA4});
  });
  unsigned char dst[4];
  EXPECT_EQ(dev.GetIRData(dst, 4, 2000), 4);
  board.join();
  EXPECT_EQ(Bytes(dst, dst + 4), (Bytes{0xA1, 0xA2, 0xA3, 0xA4}));
}

TEST_F(COMDeviceTest, TimedReadTimesOutAndKeepsTheBytes) {
  openPort();
  feed({0x11, 0x22});
  unsigned char dst[4];
  const int start = Pub_GetCurrentTimeClick();
  EXPECT_EQ(dev.GetIRData(dst, 4, 60), -1);
  EXPECT_GE(Pub_GetCurrentTimeClick() - start, 60);
  EXPECT_EQ(dev.GetIRData(dst, 4, 0), -1);
  EXPECT_EQ(dev.ReadCom(dst, 2), 2);
  EXPECT_EQ(Bytes(dst, dst + 2), (Bytes{0x11, 0x22}));
}

// A clock that moves 10 ms per reading, and a sleep that only counts.
std::atomic<int> g_fakeNow{0};
std::atomic<int> g_fakeSleeps{0};
int fakeClock() { return g_fakeNow.fetch_add(10); }
void fakeSleep(int) { ++g_fakeSleeps; }

TEST_F(COMDeviceTest, TimedReadOnAClosedPortTimesOut) {
  unsigned char dst[4];
  EXPECT_EQ(dev.GetIRData(dst, 4, 20), -1);
  tessaly::setClockForTesting(&fakeClock);
  tessaly::setSleepForTesting(&fakeSleep);
  g_fakeSleeps = 0;
  const int result = dev.GetData(dst, 4, 0x7E, 1);
  tessaly::setClockForTesting(nullptr);
  tessaly::setSleepForTesting(nullptr);
  EXPECT_EQ(result, -1);
  // Polled every 10 ms over the second: about 100 pauses (the clock is read twice per poll).
  EXPECT_GE(g_fakeSleeps.load(), 45);
  EXPECT_LE(g_fakeSleeps.load(), 101);
}

TEST_F(COMDeviceTest, GetDataSkipsTheHeartbeatBeforeTheReply) {
  openPort();
  const Bytes reply = {0x7E, 0x0B, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0xCE};
  Bytes line = {0x33, 0x7E, 0x04, 0x00, 0x00, 0x52, 0xCE};  // a stray byte, then the heartbeat
  line.insert(line.end(), reply.begin(), reply.end());
  peer.write(line);
  unsigned char dst[13];
  EXPECT_EQ(dev.GetData(dst, 13, 0x7E, 3), 13);
  EXPECT_EQ(Bytes(dst, dst + 13), reply);
}

TEST_F(COMDeviceTest, FramedReadCases) {
  struct Case {
    const char* name;
    Bytes line;
    Bytes expected;  // empty: -1
  };
  const Case cases[] = {
      {"plain frame", {0x7E, 0x04, 0x01, 0x02, 0x03, 0xCE}, {0x7E, 0x04, 0x01, 0x02, 0x03, 0xCE}},
      {"bad end byte, next frame taken",
       {0x7E, 0x04, 0x01, 0x02, 0x03, 0x00, 0x7E, 0x02, 0x09, 0xCE},
       {0x7E, 0x02, 0x09, 0xCE}},
      {"length 18 never returned",
       {0x7E, 0x12, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 0xCE, 0x7E, 0x03, 0x05, 0x06, 0xCE},
       {0x7E, 0x03, 0x05, 0x06, 0xCE}},
      {"largest frame", {0x7E, 0x11, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0xCE},
       {0x7E, 0x11, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0xCE}},
      {"junk only", {0x01, 0x02, 0xCE}, {}},
      {"length 0 frame", {0x7E, 0x00, 0xCE}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    COMDevice d;
    ASSERT_GE(d.OpenCom(peer.slavePath().c_str(), 115200, 8, '1', 'N'), 0);
    peer.write(c.line);
    ASSERT_TRUE(waitForInput(d.m_nFd, static_cast<int>(c.line.size())));
    unsigned char dst[COMDevice::kLargestFrame];
    int left = -5;
    const int got = d.GetOnePack1(dst, left);
    if (c.expected.empty()) {
      EXPECT_EQ(got, -1);
    } else {
      ASSERT_EQ(got, static_cast<int>(c.expected.size()));
      EXPECT_EQ(Bytes(dst, dst + got), c.expected);
      EXPECT_EQ(left, d.GetLeftBytes());
    }
    d.CloseCom();
  }
}

TEST_F(COMDeviceTest, SplitFrameIsReturnedWholeByTheSecondCall) {
  openPort();
  unsigned char dst[COMDevice::kLargestFrame];
  int left = 0;
  feed({0x7E, 0x05, 0x01});
  EXPECT_EQ(dev.GetOnePack1(dst, left), -1);
  EXPECT_EQ(dev.GetLeftBytes(), 3);  // the partial frame stays at the front
  feed({0x02, 0x03, 0x04, 0xCE});
  ASSERT_EQ(dev.GetOnePack1(dst, left), 7);
  EXPECT_EQ(Bytes(dst, dst + 7), (Bytes{0x7E, 0x05, 0x01, 0x02, 0x03, 0x04, 0xCE}));
  // A lone 7Eh without its length byte stays too.
  feed({0x7E});
  EXPECT_EQ(dev.GetOnePack1(dst, left), -1);
  EXPECT_EQ(dev.GetLeftBytes(), 1);
}

// A reader the machine made late finds frames piled up: each is handed out
// in order, every one of them, and the backlog (more than 50 bytes behind
// the frame) is only flagged.
TEST_F(COMDeviceTest, ABacklogIsFlaggedAndEveryFrameHandedOutInOrder) {
  for (int frames : {10, 9, 6, 40}) {
    SCOPED_TRACE(frames);
    COMDevice d;
    ASSERT_GE(d.OpenCom(peer.slavePath().c_str(), 115200, 8, '1', 'N'), 0);
    const Bytes line = repeatFrames(frames);
    peer.write(line);
    ASSERT_TRUE(waitForInput(d.m_nFd, static_cast<int>(line.size())));
    for (int i = 0; i < frames; ++i) {
      unsigned char dst[COMDevice::kLargestFrame];
      int flag = -1;
      ASSERT_EQ(d.GetOnePack(dst, flag), 6) << i;
      EXPECT_EQ(dst[2], static_cast<std::uint8_t>(0x10 + i)) << i;
      EXPECT_EQ(flag, (frames - 1 - i) * 6 > 50 ? 3 : 0) << i;
      EXPECT_EQ(d.GetLeftBytes(), (frames - 1 - i) * 6) << i;
    }
    d.CloseCom();
  }
}

TEST_F(COMDeviceTest, HLPackets) {
  openPort();
  feed({0x00, 0x57, 1, 2, 3, 4, 0x33, 0xF1, 1, 2, 3, 4, 5, 0xF2, 9, 9});
  unsigned char dst[6];
  int left = 0;
  ASSERT_EQ(dev.GetHLOnePack1(dst, left), 5);
  EXPECT_EQ(Bytes(dst, dst + 5), (Bytes{0x57, 1, 2, 3, 4}));
  int flag = -1;
  ASSERT_EQ(dev.GetHLOnePack(dst, flag), 6);
  EXPECT_EQ(Bytes(dst, dst + 6), (Bytes{0xF1, 1, 2, 3, 4, 5}));
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(dev.GetHLOnePack1(dst, left), -1);  // F2h with 2 of its 6 bytes
  EXPECT_EQ(dev.GetLeftBytes(), 3);
}

TEST_F(COMDeviceTest, JunkBeyondTheBufferSizeNeverBlocksTheReader) {
  // More junk than the buffer holds, in reads of 1500 bytes: positions that
  // stayed at the end would leave no room and the frame would never be read.
  openPort();
  unsigned char dst[COMDevice::kLargestFrame];
  int left = 0;
  const Bytes junk(1500, 0x55);
  for (int i = 0; i < 3; ++i) {
    feed(junk);
    EXPECT_EQ(dev.GetOnePack1(dst, left), -1);
  }
  feed({0x7E, 0x03, 0x01, 0x02, 0xCE});
  EXPECT_EQ(dev.GetOnePack1(dst, left), 5);
  EXPECT_LE(dev.m_nEndPos, COMDevice::kRecvBufSize);
}

TEST_F(COMDeviceTest, LongStreamThroughTimedReadsLosesNothing) {
  openPort();
  Bytes stream(5000);
  for (std::size_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<unsigned char>(i * 7);
  // Ends by itself once it has written the stream.
  tessaly::test::EndingThread board("the board's stream");
  board.start([this, &stream] {
    for (std::size_t off = 0; off < stream.size(); off += 500) {
      peer.write(Bytes(stream.begin() + off, stream.begin() + off + 500));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  Bytes got;
  unsigned char dst[700];
  while (got.size() < 4900) {
    const int n = dev.GetIRData(dst, 700, 2000);
    ASSERT_EQ(n, 700);
    got.insert(got.end(), dst, dst + n);
    ASSERT_GE(dev.m_nStartPos, 0);
    ASSERT_LE(dev.m_nStartPos, dev.m_nEndPos);
    ASSERT_LE(dev.m_nEndPos, COMDevice::kRecvBufSize);
  }
  board.join();
  EXPECT_EQ(got, Bytes(stream.begin(), stream.begin() + 4900));
}

TEST_F(COMDeviceTest, CloseRestoresDefaultsAndKeepsThePath) {
  ASSERT_GE(dev.OpenCom(peer.slavePath().c_str(), 19200, 7, '2', 'E'), 0);
  EXPECT_EQ(dev.CloseCom(), 1);
  EXPECT_EQ(dev.m_nFd, -1);
  EXPECT_EQ(dev.IsOpenCom(), 0);
  EXPECT_EQ(dev.m_nBaudrate, 57600);
  EXPECT_EQ(dev.m_nDataBits, 8);
  EXPECT_EQ(dev.m_cStopBits, '1');
  EXPECT_EQ(dev.m_cParity, 'N');
  EXPECT_STREQ(dev.m_szPortName, peer.slavePath().c_str());
  EXPECT_EQ(dev.CloseCom(), 1);
  EXPECT_EQ(dev.m_nFd, -1);
}

int openDescriptorCount() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir)) ++count;
    closedir(dir);
  }
  return count;
}

TEST_F(COMDeviceTest, ReopeningClosesTheFirstDescriptor) {
  ASSERT_GE(dev.OpenCom(peer.slavePath().c_str(), 115200, 8, '1', 'N'), 0);
  const int before = openDescriptorCount();
  ASSERT_GE(dev.OpenCom(peer.slavePath().c_str(), 57600, 8, '1', 'N'), 0);
  EXPECT_EQ(openDescriptorCount(), before);
  EXPECT_EQ(dev.m_nBaudrate, 57600);
}

TEST_F(COMDeviceTest, PortNamesComeFromTheTable) {
  char path[COM_PATH_BUFFER_SIZE];
  memset(path, 0xAA, sizeof path);
  EXPECT_EQ(COM_GetComDevNameFromIndex(0, path), 0);
  EXPECT_EQ(std::string(path), peer.slavePath());
  for (std::size_t i = peer.slavePath().size(); i < sizeof path; ++i) ASSERT_EQ(path[i], 0) << i;

  memset(path, 0xAA, sizeof path);
  EXPECT_EQ(COM_GetComDevNameFromIndex(17, path), 17);  // beyond the table: empty, skipped by the scan
  EXPECT_EQ(path[0], 0);
  EXPECT_EQ(path[255], 0);
  EXPECT_EQ(COM_GetComDevNameFromIndex(-1, path), -1);
  EXPECT_EQ(COM_GetComDevNameFromIndex(0, nullptr), -1);

  EXPECT_EQ(COM_GetCOMNameFromPortIndex(0, path), 0);
  EXPECT_EQ(std::string(path), peer.slavePath());
  EXPECT_EQ(COM_GetCOMNameFromPortIndex(-3, path), -1);
  EXPECT_EQ(COM_GetCOMNameFromPortIndex(0, nullptr), -1);

  // A path that does not fit the caller's buffer is not cut into another name.
  tessaly::platform::setSerialPortsForTesting({std::string(300, 'x')});
  EXPECT_EQ(COM_GetComDevNameFromIndex(0, path), 0);
  EXPECT_EQ(path[0], 0);
}

}  // namespace
