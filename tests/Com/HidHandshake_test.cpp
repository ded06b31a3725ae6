// The HID handshakes, the whiteboard answer's decoders and the work mode,
// byte for byte, against boards plugged into the virtual HID backend and
// reached through the real HID layer (monitor thread, node table, ring).

#include "Com/Hid/HidReports.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Base/DebugLog.h"
#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "Com/Family/IrHid/IrHidThread.h"
#include "Com/Transport/HIDDevice.h"
#include "Platform/HidMatching.h"
#include "Platform/QXHid.h"
#include "Platform/VirtualHid.h"
#include "sim/IrHidWhiteboardSim.h"
#include "sim/SimulatedDevice.h"
#include "support/HidLayer.h"
#include "support/TempAppRoot.h"
#include "support/Wait.h"

namespace {

using tessaly::platform::HidDeviceInfo;
using tessaly::platform::VirtualHidBackend;
using tessaly::sim::Bytes;
using tessaly::sim::IrHidWhiteboardSim;

// A board that answers each output report from a script: the n-th report
// gets the n-th entry (a list of input reports, possibly none); reports past
// the script get nothing.
class ScriptedBoard : public tessaly::sim::HidFirmware {
 public:
  HidDeviceInfo info() const override {
    HidDeviceInfo i;
    i.vendorId = tessaly::platform::kMakerUsbVendorId;
    i.productId = 0x0100;
    i.usagePage = 0xFF00;
    i.usage = 1;
    i.path = "scripted";
    return i;
  }
  void onOutputReport(std::uint8_t, const Bytes& report) override {
    std::vector<Bytes> replies;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      outputs_.push_back(report);
      if (!script_.empty()) {
        replies = script_.front();
        script_.pop_front();
      }
    }
    for (const Bytes& r : replies) sendInput(r);
  }
  void script(std::vector<std::vector<Bytes>> steps) {
    std::lock_guard<std::mutex> lock(mutex_);
    script_.assign(steps.begin(), steps.end());
  }
  std::vector<Bytes> outputs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return outputs_;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<std::vector<Bytes>> script_;
  std::vector<Bytes> outputs_;
};

// Time: the clock moves only by the runtime's sleeps, which also sleep a few
// real milliseconds so that the monitor thread delivers the board's answers.
std::atomic<int> g_fakeNow{5000000};
std::vector<int>& sleeps() {
  static std::vector<int> s;
  return s;
}
std::mutex g_sleepMutex;
int fakeClock() { return g_fakeNow.load(); }
// Real milliseconds a sleep takes at most; tests that only wait for a window
// to pass lower it.
std::atomic<int> g_realSleepCap{15};
void fakeSleep(int ms) {
  {
    std::lock_guard<std::mutex> lock(g_sleepMutex);
    sleeps().push_back(ms);
  }
  g_fakeNow += ms;
  std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, g_realSleepCap.load())));
}

using tessaly::test::waitUntil;

Bytes report(std::initializer_list<std::uint8_t> head, std::size_t len = 32) {
  Bytes r(len, 0);
  std::copy(head.begin(), head.end(), r.begin());
  return r;
}

// A whiteboard answer with every field distinct.
Bytes wbAnswer(std::uint8_t byte2) {
  Bytes a = report({0x02, 0x01, byte2, 0x35, 0x17, 0x31, 0x13, 0x20, 0x12, 0x07, 0x30, 0x11, 0x00, 0x00, 0x03, 0xA5,
                    0x00, 0x5A, 0x10, 0x11, 0x12, 0x13, 0x20, 0x21, 0x22, 0x23, 0x30, 0x31, 0x32, 0x33});
  return a;
}

class HidHandshake : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(tessaly::test::openVirtualHidLayer(backend_));
    {
      std::lock_guard<std::mutex> lock(g_sleepMutex);
      sleeps().clear();
    }
    tessaly::setClockForTesting(fakeClock);
    tessaly::setSleepForTesting(fakeSleep);
    g_realSleepCap = 15;
    savedPreCon_ = g_stPreConInfo;
  }
  void TearDown() override {
    dev_.reset();
    QXHID_Close();
    tessaly::platform::installHidBackend(nullptr);
    tessaly::setClockForTesting(nullptr);
    tessaly::setSleepForTesting(nullptr);
    g_stPreConInfo = savedPreCon_;
  }

  // Plugs a board in and opens node 0 on a fresh HIDDevice.
  void plugAndOpen(std::shared_ptr<tessaly::sim::HidFirmware> board) {
    board_ = board;
    tessaly::sim::plugIn(*backend_, board);
    ASSERT_TRUE(waitUntil([] { return gHID_DeviceCount.load() == 1; }));
    dev_ = std::make_unique<HIDDevice>();
    ASSERT_EQ(dev_->OpenHID("0"), 1);
  }

  std::string log() {
    FlushDebugFile();
    return root_.readFile("log/debug_com.txt").toStdString();
  }

  tessaly::test::TempAppRoot root_{8};
  VirtualHidBackend* backend_ = nullptr;
  std::shared_ptr<tessaly::sim::HidFirmware> board_;
  std::unique_ptr<HIDDevice> dev_;
  tagPreConInfo savedPreCon_{};
};

TEST(HidCmdLen, ByBoardType) {
  const int len64[] = {3, 7, 8, 10, 11, 12, 13, 15, 16, 40};
  const int len32[] = {-1, 0, 1, 2, 4, 5, 6, 9, 14};
  for (int t : len64) EXPECT_EQ(HID_GetCmdLen(t), 64) << t;
  for (int t : len32) EXPECT_EQ(HID_GetCmdLen(t), 32) << t;
}

TEST(HidLongReportMarker, CarriesTheMakersVendorId) {
  char want[40];
  std::snprintf(want, sizeof want, "#vid_%04X&pid_0100&mi_01", tessaly::platform::kMakerUsbVendorId);
  EXPECT_EQ(HID_LongReportMarker(), want);
}

TEST_F(HidHandshake, FirstHandshakeCases) {
  struct Case {
    const char* name;
    std::vector<Bytes> answers;  // all in answer to the one request
    int result;
    int type;  // expected *typeOut when result is 0
    const char* logText;
  };
  const Case cases[] = {
      {"accepted", {report({0x04, 0x01, 0x00, 0x00, 0x05, 0x00})}, 0, 5, "OK"},
      {"echo byte 5 wrong: read again", {report({0x04, 0x01, 0x00, 0x00, 0x05, 0x01})}, 1, 0, "read data wrong."},
      // 64-byte reports: each read takes exactly one of them.
      {"first wrong, second right",
       {report({0x04, 0x01, 0x00, 0x00, 0x05, 0x01}, 64), report({0x04, 0x01, 0x00, 0x00, 0x09, 0x00}, 64)}, 0, 9,
       "OK"},
      {"short answer stops before the echo byte", {Bytes{0x04, 0x01, 0x00, 0x00, 0x05}}, 1, 0, "read data wrong."},
      {"five wrong answers", std::vector<Bytes>(5, report({0x04, 0x02, 0x00, 0x00, 0x05, 0x00}, 64)), 1, 0,
       "read data wrong."},
      {"nothing at all", {}, 1, 0, "[HID_HandShake]read failed."},
  };
  auto board = std::make_shared<ScriptedBoard>();
  plugAndOpen(board);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    board->script({c.answers});
    std::uint8_t type = 0xEE;
    const int before = static_cast<int>(board->outputs().size());
    EXPECT_EQ(HID_HandShake(dev_.get(), &type, 1), c.result);
    if (c.result == 0) {
      EXPECT_EQ(type, c.type);
    }
    if (c.result != 0) {
      EXPECT_EQ(type, 0xEE) << "nothing written on failure";
    }
    const auto outs = board->outputs();
    ASSERT_EQ(static_cast<int>(outs.size()), before + 1) << "one request only";
    EXPECT_EQ(outs.back(), report({0x04, 0x01, 0x00}));
    EXPECT_NE(log().find(c.logText), std::string::npos);
    // Drain what a failed case left behind.
    std::uint8_t junk[256];
    while (dev_->ReadHID(junk, sizeof junk) > 0) {
    }
  }
  std::uint8_t t;
  EXPECT_EQ(HID_HandShake(nullptr, &t, 1), 1);
  EXPECT_EQ(HID_HandShake(dev_.get(), nullptr, 1), 1);
  EXPECT_EQ(HID_HandShake(dev_.get(), &t, 0), 1);
}

TEST_F(HidHandshake, WhiteboardAnswerDecodedByBoardType) {
  auto board = std::make_shared<ScriptedBoard>();
  plugAndOpen(board);
  g_nIRHIDReadXCount = 0;
  g_nIRHIDReadYCount = 0;

  struct Case {
    std::uint8_t byte2;
    int boardType;
    bool tubeRead;
    int subType;
    int hwType;  // firmwareType[1]
  };
  // IR (type 0): subtype from the low nibbles of 3..6, then the tube counts.
  // Type 3 and 9: version only (hardware type = byte 4). Others (EM-like,
  // also type -1): layout code of byte 14 (3 -> 312h), hardware type byte 11.
  const Case cases[] = {
      {1, 0, true, 0x3175, 0x17}, {4, 3, false, 0, 0x17}, {10, 9, false, 0, 0x17},
      {2, 1, false, 0x312, 0x11}, {0, -1, false, 0x312, 0x11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.boardType);
    std::vector<std::vector<Bytes>> script = {{wbAnswer(c.byte2)}};
    if (c.tubeRead) script.push_back({report({0x03, 0x07, 0x28, 0x00, 0x1E, 0x00})});
    board->script(script);
    const auto before = board->outputs().size();
    tagConnectInfo info;
    std::memset(&info, 0, sizeof info);
    std::uint8_t type = 0xEE;
    ASSERT_EQ(HID_WB_HandShake(dev_.get(), &info, &type, 32), 0);
    const auto outs = board->outputs();
    ASSERT_EQ(outs.size(), before + (c.tubeRead ? 2 : 1));
    EXPECT_EQ(outs[before], report({0x02, 0x01, 0x00}));
    if (c.tubeRead) {
      EXPECT_EQ(outs[before + 1], report({0x03, 0x07}));
      EXPECT_EQ(g_nIRHIDReadXCount.load(), 40);
      EXPECT_EQ(g_nIRHIDReadYCount.load(), 30);
    }
    EXPECT_EQ(type, static_cast<std::uint8_t>(c.boardType));
    EXPECT_EQ(info.boardType, c.boardType);
    EXPECT_EQ(g_stPreConInfo.boardType, c.boardType);
    EXPECT_EQ(static_cast<unsigned>(info.nFirmwareDate), 0x20120730u);
    EXPECT_EQ(info.nHandshakeByte, 0xA5);
    EXPECT_EQ(info.touchprotocol, 0);
    EXPECT_EQ(info.nTouchParam, 0x5A);
    EXPECT_EQ(info.subType, c.subType);
    EXPECT_EQ(info.firmwareType[1], c.hwType);
    const std::uint8_t version[8] = {0x35, 0x17, 0x31, 0x13, 0x20, 0x12, 0x07, 0x30};
    EXPECT_EQ(0, std::memcmp(info.firmwareVersion, version, 8));
    const std::uint8_t app[4] = {0x10, 0x11, 0x12, 0x13}, comm[4] = {0x20, 0x21, 0x22, 0x23},
                       spc[4] = {0x30, 0x31, 0x32, 0x33};
    EXPECT_EQ(0, std::memcmp(g_acFwAppEraseAddr, app, 4));
    EXPECT_EQ(0, std::memcmp(g_acFwCommCfgEraseAddr, comm, 4));
    EXPECT_EQ(0, std::memcmp(g_acFwSpcCfgEraseAddr, spc, 4));
  }
}

TEST_F(HidHandshake, MalformedWhiteboardAnswersAreRejected) {
  auto board = std::make_shared<ScriptedBoard>();
  plugAndOpen(board);
  Bytes echoWrong = wbAnswer(1);
  echoWrong[12] = 0x01;
  Bytes truncated = wbAnswer(1);
  truncated.resize(20);  // stops before the flash addresses
  Bytes other = wbAnswer(1);
  other[1] = 0x02;
  struct Case {
    const char* name;
    Bytes answer;
  };
  const Case cases[] = {{"echo byte 12 not zero", echoWrong}, {"cut short", truncated}, {"another report", other}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::memset(g_acFwAppEraseAddr, 0x77, 4);
    // One bad answer, then silence.
    board->script({{c.answer}});
    tagConnectInfo info;
    std::memset(&info, 0, sizeof info);
    info.boardType = 42;
    std::uint8_t type = 0xEE;
    EXPECT_EQ(HID_WB_HandShake(dev_.get(), &info, &type, 32), 1);
    EXPECT_EQ(info.boardType, 42) << "nothing decoded";
    EXPECT_EQ(g_acFwAppEraseAddr[0], 0x77) << "no address stored";
    const std::string text = log();
    EXPECT_NE(text.find("get data wrong."), std::string::npos);
    EXPECT_NE(text.find("wb handshake failed"), std::string::npos);
  }
}

TEST_F(HidHandshake, WorkModeEchoAndReportLength) {
  auto board = std::make_shared<ScriptedBoard>();
  plugAndOpen(board);
  // Echoed: 32-byte request for a node name, 64 bytes with the long marker.
  board->script({{report({0x02, 0x04, 0x03})}});
  EXPECT_EQ(HID_WB_SetWorkMode(dev_.get(), "0", 3), 0);
  EXPECT_EQ(board->outputs().back(), report({0x02, 0x04, 0x03}));

  const std::string longName = "0" + HID_LongReportMarker();
  board->script({{report({0x02, 0x04, 0xAA}, 64)}});
  EXPECT_EQ(HID_WB_SetWorkMode(dev_.get(), longName.c_str(), 0xAA), 0);
  EXPECT_EQ(board->outputs().back(), report({0x02, 0x04, 0xAA}, 64));

  EXPECT_EQ(HID_WB_SetWorkMode(nullptr, "0", 3), 1);
  EXPECT_EQ(HID_WB_SetWorkMode(dev_.get(), nullptr, 3), 1);
  EXPECT_NE(log().find("input parameter invalid."), std::string::npos);
}

TEST_F(HidHandshake, WorkModeWrongEchoTimesOutAfterTenSeconds) {
  struct Case {
    std::uint8_t mode;
    int pause;  // the wait between reads
  };
  const Case cases[] = {{2, 60}, {0, 250}};
  auto board = std::make_shared<ScriptedBoard>();
  plugAndOpen(board);
  g_realSleepCap = 1;  // only the window has to pass
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    // Another mode echoed: read, rejected, read again until the window ends.
    board->script({{report({0x02, 0x04, 0x01})}});
    {
      std::lock_guard<std::mutex> lock(g_sleepMutex);
      sleeps().clear();
    }
    const int start = fakeClock();
    EXPECT_EQ(HID_WB_SetWorkMode(dev_.get(), "0", c.mode), 1);
    const int elapsed = fakeClock() - start;
    EXPECT_GE(elapsed, 250 + 9999);
    EXPECT_LE(elapsed, 250 + 9999 + c.pause);
    std::lock_guard<std::mutex> lock(g_sleepMutex);
    ASSERT_GE(sleeps().size(), 2u);
    EXPECT_EQ(sleeps()[0], 250) << "the wait before the write";
    for (std::size_t i = 1; i < sleeps().size(); ++i) EXPECT_EQ(sleeps()[i], c.pause);
  }
}

// The simulated whiteboard answers every request byte for byte as the
// protocol gives it.
TEST(IrHidWhiteboardSimReplies, ByteForByte) {
  IrHidWhiteboardSim sim;
  IrHidWhiteboardSim::Identity id;
  id.boardType = 0;
  id.firstHandshakeType = 0x07;
  id.tubesX = 0x0134;
  id.tubesY = 0x00F0;
  sim.setIdentity(id);
  struct Case {
    Bytes request;
    Bytes reply;  // empty: none
  };
  Bytes wb = report({0x02, 0x01, 0x01, 0x35, 0x17, 0x31, 0x13, 0x20, 0x12, 0x07, 0x30, 0x00, 0x00, 0x00, 0x00, 0x15,
                     0x00, 0x17, 0x00, 0x40, 0x00, 0x00, 0x00, 0xF0, 0x01, 0x00, 0x00, 0xF8, 0x01, 0x00});
  const Case cases[] = {
      {report({0x04, 0x01, 0x00}), report({0x04, 0x01, 0x00, 0x00, 0x07, 0x00})},
      {report({0x02, 0x01, 0x00}), wb},
      {report({0x03, 0x07}), report({0x03, 0x07, 0x34, 0x01, 0xF0, 0x00})},
      {report({0x02, 0x04, 0x03}), report({0x02, 0x04, 0x03})},
      {report({0x02, 0x03, 0x00}), report({0x02, 0x03, 0x00})},
      {report({0x02, 0x03, 0x01}), {}},
      {report({0x03, 0x0D, 0x01}), report({0x03, 0x0D, 0x01})},
      {report({0x09, 0x09}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.request[0]) * 256 + c.request[1]);
    EXPECT_EQ(sim.replyTo(c.request), c.reply);
  }
  // A 64-byte board type answers in 64-byte reports.
  id.boardType = 13;
  sim.setIdentity(id);
  EXPECT_EQ(sim.replyTo(report({0x02, 0x04, 0x01})).size(), 64u);
  // Silent: nothing; garbage: same length, unrecognisable.
  sim.setReplyMode(IrHidWhiteboardSim::ReplyMode::Silent);
  EXPECT_TRUE(sim.replyTo(report({0x04, 0x01, 0x00})).empty());
  sim.setReplyMode(IrHidWhiteboardSim::ReplyMode::Garbage);
  const Bytes g = sim.replyTo(report({0x02, 0x01, 0x00}));
  ASSERT_EQ(g.size(), 64u);
  EXPECT_NE(g[0], 0x02);
}

// The whole first contact with the simulated whiteboard: both handshakes,
// the tube counts and the driver mode.
TEST_F(HidHandshake, SimulatedWhiteboardPassesBothHandshakes) {
  auto sim = std::make_shared<IrHidWhiteboardSim>();
  plugAndOpen(sim);
  std::uint8_t type = 0xEE;
  ASSERT_EQ(HID_HandShake(dev_.get(), &type, 1), 0);
  EXPECT_EQ(type, 0);
  tagConnectInfo info;
  std::memset(&info, 0, sizeof info);
  ASSERT_EQ(HID_WB_HandShake(dev_.get(), &info, &type, 32), 0);
  EXPECT_EQ(info.boardType, 0);
  EXPECT_EQ(info.subType, 0x3175);
  EXPECT_EQ(g_nIRHIDReadXCount.load(), 40);
  EXPECT_EQ(g_nIRHIDReadYCount.load(), 30);
  EXPECT_EQ(HID_WB_SetWorkMode(dev_.get(), "0", 3), 0);
  EXPECT_EQ(sim->workMode(), 3);
}

// What the simulated whiteboard reports on its own: pens, the pen tray and,
// when switched on and in driver mode only, its heartbeat.
TEST_F(HidHandshake, SimulatedWhiteboardReports) {
  auto sim = std::make_shared<IrHidWhiteboardSim>();
  plugAndOpen(sim);
  auto next = [&] {
    Bytes r(32, 0xEE);
    waitUntil([&] { return dev_->GetIRData(r.data(), 32, 0) == 32; }, 2000);
    return r;
  };
  ASSERT_TRUE(sim->touch(0x1234, 0x5678));
  EXPECT_EQ(next(), report({0x01, 0x07, 0x00, 0x34, 0x12, 0x78, 0x56}));
  ASSERT_TRUE(sim->release());
  EXPECT_EQ(next(), report({0x01, 0x02, 0x00, 0x34, 0x12, 0x78, 0x56}));
  ASSERT_TRUE(sim->penTray(5));
  EXPECT_EQ(next(), report({0x03, 0x0E, 0x05}));

  // Heartbeats only in driver mode.
  sim->setHeartbeat(true, 5);
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  Bytes none(32);
  EXPECT_EQ(dev_->GetIRData(none.data(), 32, 0), 0) << "no heartbeat before driver mode";
  ASSERT_EQ(HID_WB_SetWorkMode(dev_.get(), "0", 3), 0);
  EXPECT_EQ(next(), report({0x02, 0x03, 0x01}));
  EXPECT_EQ(next(), report({0x02, 0x03, 0x01}));
  sim->setHeartbeat(false);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Drain the beats sent so far, from the framing buffer and the ring.
  std::uint8_t junk[2048];
  while (dev_->GetIRData(junk, 32, 0) == 32 || dev_->ReadHID(junk, sizeof junk) > 0) {
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  EXPECT_EQ(dev_->GetIRData(none.data(), 32, 0), 0) << "switched off";
}

TEST_F(HidHandshake, DeviceDetect) {
  int type = -7;
  EXPECT_EQ(HID_DeviceDetect(0, &type), 1) << "no device on node 0";
  EXPECT_NE(log().find("open hid failed."), std::string::npos);

  auto sim = std::make_shared<IrHidWhiteboardSim>();
  tessaly::sim::plugIn(*backend_, sim);
  ASSERT_TRUE(waitUntil([] { return gHID_DeviceCount.load() == 1; }));
  EXPECT_EQ(HID_DeviceDetect(0, &type), 0);
  EXPECT_EQ(type, 0);
  EXPECT_EQ(QXHID_GetEntry(0).pOwner, nullptr) << "closed again";

  sim->setReplyMode(IrHidWhiteboardSim::ReplyMode::Silent);
  EXPECT_EQ(HID_DeviceDetect(0, &type), 2);
  sim->setReplyMode(IrHidWhiteboardSim::ReplyMode::Truncated);
  EXPECT_EQ(HID_DeviceDetect(0, &type), 3);
  EXPECT_NE(log().find("hid whiteboard handshake failed."), std::string::npos);
}

}  // namespace
