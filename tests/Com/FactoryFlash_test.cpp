// Factory write and read sequences against the simulated whiteboard firmware
// behind the virtual HID backend. Time runs on the runtime's injectable
// clock: every pause moves it on and then waits (really) only until the
// board's answers have reached the service, so the 10 s acknowledgement
// windows and the 3 s settling pauses cost no real time.
//
// Expected package payloads are worked out here from the package map, never
// from the product's writers.

#include "Com/Hid/FactoryFlash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Base/DebugLog.h"
#include "Base/DeviceRecords.h"
#include "Base/Runtime.h"
#include "Com/Hid/FlashPackages.h"
#include "Com/Hid/FlashWriters.h"
#include "Com/Hid/HidScan.h"
#include "Com/Transport/HIDDevice.h"
#include "Platform/QXHid.h"
#include "sim/IrHidWhiteboardSim.h"
#include "sim/SettledHidBackend.h"
#include "sim/SimulatedFlash.h"
#include "support/TempAppRoot.h"
#include "support/Wait.h"

namespace {

using tessaly::sim::IrHidWhiteboardSim;
using tessaly::sim::SettledHidBackend;
using tessaly::sim::SimulatedFlash;
using tessaly::test::waitUntil;
using Bytes = std::vector<std::uint8_t>;

// The begin and end markers are packages too, and the flash logs them like the rest, so the
// expected lists below show where each stands among the data.
constexpr int Q = FLASH_PKG_BEGIN;
constexpr int P = FLASH_PKG_END;

// Moved on by settledSleep alone and not put back between tests, so a test measures differences
// and does not rely on the starting value.
std::atomic<int> g_now{7000000};
std::atomic<SettledHidBackend*> g_backend{nullptr};
std::mutex g_sleepMutex;
std::vector<int> g_sleeps;

int clockNow() { return g_now.load(); }
// Takes the place of the product's pauses: the clock moves on, the pause is noted, and then the
// backend settles. A pause of 100 takes the clock from 7000000 to 7000100; zero or less is noted
// without moving it. Settling happens outside the lock, which would otherwise keep another
// thread's pause waiting.
void settledSleep(int ms) {
  if (ms > 0) g_now += ms;
  {
    std::lock_guard<std::mutex> lock(g_sleepMutex);
    g_sleeps.push_back(ms);
  }
  if (SettledHidBackend* b = g_backend.load()) b->settle();
}
int sleepsOf(int ms) {
  std::lock_guard<std::mutex> lock(g_sleepMutex);
  return static_cast<int>(std::count(g_sleeps.begin(), g_sleeps.end(), ms));
}

// Low byte first: 4000 is 15 * 256 + 160 and gives 0xA0, 0x0F. Meant for values from 0 to 65535.
void putLE16(Bytes& p, int at, int v) {
  p[at] = static_cast<std::uint8_t>(v % 256);
  p[at + 1] = static_cast<std::uint8_t>(v / 256);
}
// The cast to unsigned makes the shift fill with zeros. 0x01020304 is laid down as 04 03 02 01.
void putLE32(Bytes& p, int at, int v) {
  for (int i = 0; i < 4; ++i) p[at + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i));
}
// A 32-byte report carries payload bytes 0..27 only.
Bytes carried(Bytes p, int reportLen) {
  // Of package 34, for example, 28 of the serial number's 30 bytes arrive, and bomno and the
  // counts behind it do not. A length other than 32 leaves the payload whole.
  if (reportLen == 32) std::fill(p.begin() + 28, p.end(), 0);
  return p;
}

// A board entry as the production page would hand it over.
tagBoardInfo entry(int type) {
  // Fields not set below stay zero: no special keys, no hotkeys counted at any side, and strings
  // with zeros behind them, so the payload builders can copy fixed lengths. The edges, gains and
  // parameters differ from one another, so that a swapped pair shows.
  tagBoardInfo b = {};
  std::strcpy(b.acSubType, "WB-78-TEST");
  b.boardtype = type;
  std::strcpy(b.serialnum, "SN2026121400001");
  std::strcpy(b.bomno, "BOM-4471-A");
  b.expresskey = 3;
  b.hardkeynum = 2;
  b.hotkeywidth = 40;
  b.hotkeyheight = 30;
  b.hotkeyinterval = 5;
  b.keytype = 1;
  b.SCRX0 = 100;
  b.SCRY0 = 200;
  b.SCRX1 = 4000;
  b.SCRY1 = 3000;
  b.parmnum = 4;
  b.parm[0] = 11;
  b.parm[1] = 22;
  b.parm[2] = 33;
  b.parm[3] = 44;
  b.supportges = 1;
  b.gesstartY = 300;
  b.gesendy = 600;
  b.bottomGain = 1;
  b.rightGain = 2;
  b.topGain = 3;
  b.leftGain = 4;
  return b;
}

// The common packages' payloads for an entry, from the package map.
Bytes pkg32() {
  Bytes p(60, 0);
  std::memcpy(p.data(), "TSLHID", 6);
  return p;
}
Bytes pkg33(const tagBoardInfo& b) {
  Bytes p(60, 0);
  for (int i = 0; i < 12; ++i) p[i] = static_cast<std::uint8_t>(b.acSubType[i]);
  for (int i = 0; i < 15; ++i) p[12 + i] = static_cast<std::uint8_t>(b.bomno[i]);
  return p;
}
// Fills the 60 bytes exactly: the serial number at 0..29, bomno at 30..47, then three 32-bit
// counts at 48, 52 and 56.
Bytes pkg34(const tagBoardInfo& b) {
  Bytes p(60, 0);
  for (int i = 0; i < 30; ++i) p[i] = static_cast<std::uint8_t>(b.serialnum[i]);
  for (int i = 0; i < 18; ++i) p[30 + i] = static_cast<std::uint8_t>(b.bomno[i]);
  putLE32(p, 48, b.expresskey);
  putLE32(p, 52, b.nLeftHotkeyNum);
  putLE32(p, 56, b.nRightHotkeyNum);
  return p;
}
Bytes pkg35(const tagBoardInfo& b) {
  return Bytes{static_cast<std::uint8_t>(b.expresskey), static_cast<std::uint8_t>(b.nLeftHotkeyNum),
               static_cast<std::uint8_t>(b.nRightHotkeyNum), static_cast<std::uint8_t>(b.nBottomHotkeyNum),
               static_cast<std::uint8_t>(b.hardkeynum), static_cast<std::uint8_t>(b.hotkeywidth),
               static_cast<std::uint8_t>(b.hotkeyheight), static_cast<std::uint8_t>(b.hotkeyinterval)};
}
// The count sits at byte 26, so a longer row of parameters would run into it. Here 11, 22, 33, 44
// lie at 0..3 and the count 4 at 26. The gesture edges start at byte 32, 300 as 0x2C, 0x01, and so
// do not fit into a 32-byte report.
Bytes pkg36(const tagBoardInfo& b) {  // parmnum below 26 in these entries
  Bytes p(60, 0);
  for (int i = 0; i < b.parmnum; ++i) p[i] = b.parm[i];
  p[26] = static_cast<std::uint8_t>(b.parmnum);
  p[31] = static_cast<std::uint8_t>(b.supportges);
  putLE16(p, 32, b.gesstartY);
  putLE16(p, 34, b.gesendy);
  return p;
}
Bytes pkg49(const tagBoardInfo& b) {
  Bytes p(60, 0);
  putLE16(p, 0, b.SCRX0);
  putLE16(p, 2, b.SCRY0);
  putLE16(p, 4, b.SCRX1);
  putLE16(p, 6, b.SCRY1);
  return p;
}
Bytes padded(Bytes p) {
  p.resize(60, 0);
  return p;
}

enum class Seq { Full, Easy, Hotkeys };
const char* seqName(Seq s) { return s == Seq::Full ? "Full" : s == Seq::Easy ? "Easy" : "Hotkeys"; }

// A test plugs a simulated whiteboard, lets detect set g_nHidDevIndex, runs a write sequence and
// then reads the packages the board's flash accepted, the work modes it took and the log. The HID
// service notices boards in its own time, so a plug or unplug is followed by a wait for the device
// count. The clock, the sleep and the backend are process-wide and go in and out with each test.
class FactoryFlashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedIndex_ = g_nHidDevIndex;
    g_nHidDevIndex = -1;
    {
      std::lock_guard<std::mutex> lock(g_sleepMutex);
      g_sleeps.clear();
    }
    tessaly::setClockForTesting(clockNow);
    tessaly::setSleepForTesting(settledSleep);
    auto backend = std::make_unique<SettledHidBackend>();
    backend_ = backend.get();
    // The move below gives the backend's ownership away; backend_ and g_backend merely point at it
    // and are good until TearDown takes the backend out.
    g_backend = backend_;
    tessaly::platform::installHidBackend(std::move(backend));
    QXHID_Open();
    ASSERT_TRUE(waitUntil([] { return gHID_ManagerRef.load() != nullptr; }));
  }
  void TearDown() override {
    // The service is closed first, then settledSleep loses its pointer, and the backend goes after
    // that: a later pause must not reach a backend that is gone.
    QXHID_Close();
    g_backend = nullptr;
    tessaly::platform::installHidBackend(nullptr);
    tessaly::setClockForTesting(nullptr);
    tessaly::setSleepForTesting(nullptr);
    g_nHidDevIndex = savedIndex_;
  }

  // The simulated whiteboard's flash takes packages inside a write
  // transaction only; the boards whose sequences write before the begin
  // marker (or without one) are given an open flash.
  std::shared_ptr<IrHidWhiteboardSim> plug(int type, bool transactional = true) {
    auto sim = std::make_shared<IrHidWhiteboardSim>(SimulatedFlash::Contents::Calibrated);
    sim->flash().setRequireTransaction(transactional);
    IrHidWhiteboardSim::Identity id;
    id.boardType = type;
    sim->setIdentity(id);
    // The count is taken before plugging and waited for afterwards, because a sequence started
    // earlier could miss the board. ids_ and sims_ grow together, so ids_.back() belongs to the
    // board plugged last.
    const int before = gHID_DeviceCount.load();
    ids_.push_back(backend_->plug(sim));
    EXPECT_TRUE(waitUntil([&] { return gHID_DeviceCount.load() == before + 1; }));
    sims_.push_back(sim);
    return sim;
  }
  // Detects as the production page does first; the board's flash log starts
  // after it.
  void detect(IrHidWhiteboardSim& sim, int type) {
    int found = -1;
    ASSERT_EQ(DetectHidDevice_Start(&found), 0);
    ASSERT_EQ(found, type);
    sim.flash().clearLog();
    sim.clearReceived();
  }
  bool nodeClosed(int node) { return QXHID_GetEntry(node).pOwner == nullptr; }
  std::string log() {
    FlushDebugFile();
    return root_.readFile("log/debug_com.txt").toStdString();
  }
  static std::vector<int> numbers(const std::vector<std::pair<int, Bytes>>& writes) {
    std::vector<int> out;
    for (const auto& w : writes) out.push_back(w.first);
    return out;
  }

  tessaly::test::TempAppRoot root_{8};
  SettledHidBackend* backend_ = nullptr;
  std::vector<std::shared_ptr<IrHidWhiteboardSim>> sims_;
  std::vector<tessaly::platform::HidDeviceId> ids_;
  int savedIndex_ = -1;
};

// ---- the sequences, one table ----

struct SeqCase {
  const char* name;
  Seq seq;
  int type;
  bool transactional;  // the board's flash takes packages after 'Q' only
  void (*edit)(tagBoardInfo&, tagKeyBoardInfo&);
  std::vector<int> refused;  // packages the board refuses
  int result;
  // A refused package is missing here, so the list shows both the order and the point where a
  // sequence stopped.
  std::vector<int> accepted;  // package numbers the flash took, in order
  std::vector<int> modes;     // work modes the board took
  int settlePauses;           // 3000 ms pauses
  const char* line;           // a log line that must be there
};

void noEdit(tagBoardInfo&, tagKeyBoardInfo&) {}
void emptySerial(tagBoardInfo& b, tagKeyBoardInfo&) { b.serialnum[0] = '\0'; }
// For a type-0 board a serial number with text in it, even a plain 0, selects the write of the
// number alone; an empty one selects the configuration without package 34.
void serialZero(tagBoardInfo& b, tagKeyBoardInfo&) { std::strcpy(b.serialnum, "0"); }
// With specialkey set, the left and the bottom bar are written as one package 48 each. Both pairs
// of bottom edges are reversed: 3000 before 200 and 3100 before 3050.
void twoBars(tagBoardInfo& b, tagKeyBoardInfo& k) {
  b.specialkey = 1;
  b.hotLX0 = 10, b.hotLY0 = 20, b.hotLX1 = 90, b.hotLY1 = 2900;
  b.hotBX0 = 3000, b.hotBY0 = 3100, b.hotBX1 = 200, b.hotBY1 = 3050;  // X edges reversed
  // The key table must not be looked at.
  k.nTotalKeyNum = 2;
  k.nSeqNo[0] = 1;
  k.nSeqNo[1] = 2;
}
// The key stands in slot 3 with sequence number 1, so it has to be found through nSeqNo and not by
// taking the first slot. Its X edges are reversed too, 50 before 10.
void oneKey(tagBoardInfo& b, tagKeyBoardInfo& k) {
  b.nLeftHotkeyNum = 1;
  k.nTotalKeyNum = 1;
  k.nSeqNo[3] = 1;
  k.X0[3] = 50, k.Y0[3] = 60, k.X1[3] = 10, k.Y1[3] = 90;
  k.K0[3] = 0x1B;
}

const std::vector<int> kCommonWithSn = {32, 33, 34, 35, 36, 49};
std::vector<int> cat(std::initializer_list<std::vector<int>> parts) {
  std::vector<int> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
const std::vector<int> kCali = {64, 65, 66};

// Where the begin marker stands depends on the type: in these rows a full write puts it first for
// types 0 and 13, behind the packages for 1 and 3, and sends none for 2. A flash that insists on a
// transaction would refuse packages sent outside one, so such rows clear transactional. A refused
// 64 drops 65 and 66 as well but leaves the result 0, while a refused 48 or 51 ends the sequence
// with 30, without the end marker and without work mode 2.
TEST_F(FactoryFlashTest, SequencesWriteTheirPackagesInTheirOrder) {
  const std::vector<SeqCase> cases = {
      {"full type 3: begin marker after the packages", Seq::Full, 3, false, noEdit, {}, 0,
       cat({kCommonWithSn, kCali, {Q, P}}), {1, 2}, 0, "close (/dev/tslwb-hid0) OK."},
      {"full type 2: no begin marker", Seq::Full, 2, false, noEdit, {}, 0, cat({kCommonWithSn, kCali, {P}}), {1, 2}, 0,
       "HID_SetCommonFlashInfo OK"},
      {"full type 1: begin marker after the packages", Seq::Full, 1, false, noEdit, {}, 0,
       cat({kCommonWithSn, kCali, {Q, P}}), {1, 2}, 0, "set initial calibrate info to flash success"},
      {"full type 0: begin first, no serial package", Seq::Full, 0, true, noEdit, {}, 0,
       cat({{Q, 32, 33, 35, 36, 49}, kCali, {P}}), {1, 2}, 0, "hid device end OK."},
      {"full type 13: begin first, side gains last", Seq::Full, 13, true, noEdit, {}, 0,
       cat({{Q}, kCommonWithSn, kCali, {68, P}}), {1, 2}, 0, "set increment info OK."},
      {"full type 3: a refused initial calibration keeps 0", Seq::Full, 3, false, noEdit, {64}, 0,
       cat({kCommonWithSn, {Q, P}}), {1, 2}, 0, "set initial calibrate info to flash failed"},
      {"easy type 0, serial \"0\": serial number alone", Seq::Easy, 0, true, serialZero, {}, 0, {Q, 34, P}, {1, 2}, 1,
       "set sn info OK."},
      {"easy type 0, no serial: the configuration, no hotkeys", Seq::Easy, 0, true, emptySerial, {}, 0,
       {Q, 32, 33, 35, 36, 49, P}, {1, 2}, 1, "hid device start write OK."},
      {"easy type 5 without bar keys: no hotkey package", Seq::Easy, 5, true, noEdit, {}, 0, cat({{Q}, kCommonWithSn, {P}}),
       {1, 2}, 0, "HID_SetCommonFlashInfo OK"},
      {"easy type 1 special keys: the two bars", Seq::Easy, 1, true, twoBars, {}, 0, cat({{Q}, kCommonWithSn, {48, 48, P}}),
       {1, 2}, 0, "set hotkey info OK."},
      {"easy type 1 one key", Seq::Easy, 1, true, oneKey, {}, 0, cat({{Q}, kCommonWithSn, {48, P}}), {1, 2}, 0,
       "set hotkey info OK."},
      {"easy type 11: empty table clears, position rates", Seq::Easy, 11, true, noEdit, {}, 0,
       cat({{Q}, kCommonWithSn, {48, 51, P}}), {1, 2}, 0, "set emir position rate info OK."},
      {"easy type 13: side gains", Seq::Easy, 13, true, noEdit, {}, 0, cat({{Q}, kCommonWithSn, {48, 68, P}}), {1, 2}, 0,
       "set increment info OK."},
      {"easy type 1: refused hotkey", Seq::Easy, 1, true, oneKey, {48}, 30, cat({{Q}, kCommonWithSn}), {1}, 0,
       "set hotkey info failed."},
      {"hotkeys type 0: inside a begin marker", Seq::Hotkeys, 0, true, oneKey, {}, 0, {Q, 48, P}, {1, 2}, 0,
       "set hotkey info OK."},
      {"hotkeys type 7: position rates in two groups", Seq::Hotkeys, 7, true, oneKey, {}, 0, {Q, 48, 51, 51, P}, {1, 2}, 0,
       "set emir position rate info OK."},
      {"hotkeys type 8: configuration mode again instead", Seq::Hotkeys, 8, false, oneKey, {}, 0, {48, P}, {1, 1, 2}, 0,
       "set hotkey info OK."},
      {"hotkeys type 11: refused position rates", Seq::Hotkeys, 11, true, oneKey, {51}, 30, {Q, 48}, {1}, 0,
       "set emir position rate info failed."},
  };
  for (const SeqCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto sim = plug(c.type, c.transactional);
    sim->flash().setRefusedPackages(c.refused);
    detect(*sim, c.type);
    tagBoardInfo info = entry(c.type);
    tagKeyBoardInfo keys = {};
    c.edit(info, keys);
    // The list of pauses runs on over all rows, so the difference is what belongs to this one.
    const int pausesBefore = sleepsOf(3000);
    int rc = -99;
    switch (c.seq) {
      case Seq::Full: rc = WriteHidFlashInfo_Start(&info); break;
      case Seq::Easy: rc = WriteHidEasyFlashInfo_Start(&info, &keys); break;
      case Seq::Hotkeys: rc = WriteHotkeyToHidFlash_Start(&keys, &info); break;
    }
    EXPECT_EQ(rc, c.result) << seqName(c.seq);
    EXPECT_EQ(numbers(sim->flash().acceptedWrites()), c.accepted);
    EXPECT_EQ(sim->workModes(), c.modes);
    EXPECT_EQ(sleepsOf(3000) - pausesBefore, c.settlePauses);
    EXPECT_TRUE(nodeClosed(0)) << "the device is closed both ways";
    EXPECT_NE(log().find(c.line), std::string::npos) << c.line;
    // The board must be gone before the next row: plug counts up from the devices present, and
    // nodeClosed(0) needs the next board to become node 0 again.
    tessaly::sim::unplug(*backend_, ids_.back(), *sim);
    ASSERT_TRUE(waitUntil([] { return gHID_DeviceCount.load() == 0; }));
  }
}

// Package 68 holds 7 - gain for the bottom, right, top and left sides, in
// that order; four different gains show a swapped pair.
TEST_F(FactoryFlashTest, TypeThirteenSequencesWriteTheSideGainsInSideOrder) {
  for (Seq seq : {Seq::Full, Seq::Easy}) {
    SCOPED_TRACE(seqName(seq));
    auto sim = plug(13);
    detect(*sim, 13);
    tagBoardInfo info = entry(13);
    info.bottomGain = 0, info.rightGain = 2, info.topGain = 5, info.leftGain = 7;
    tagKeyBoardInfo keys = {};
    ASSERT_EQ(seq == Seq::Full ? WriteHidFlashInfo_Start(&info) : WriteHidEasyFlashInfo_Start(&info, &keys), 0);
    const auto writes = sim->flash().acceptedWrites();
    const auto it = std::find_if(writes.begin(), writes.end(), [](const auto& w) { return w.first == 68; });
    ASSERT_NE(it, writes.end());
    // 7 - 0 = 7 for the bottom, 7 - 2 = 5 for the right, 7 - 5 = 2 for the top and 7 - 7 = 0 for
    // the left side.
    EXPECT_EQ(it->second, padded({7, 5, 2, 0}));
    tessaly::sim::unplug(*backend_, ids_.back(), *sim);
    ASSERT_TRUE(waitUntil([] { return gHID_DeviceCount.load() == 0; }));
  }
}

TEST_F(FactoryFlashTest, FullWriteOfTypeOneCarriesTheEntryByteForByte) {
  // An open flash, because the full write for type 1 sends its packages before the begin marker.
  auto sim = plug(1, false);
  detect(*sim, 1);
  tagBoardInfo info = entry(1);
  ASSERT_EQ(WriteHidFlashInfo_Start(&info), 0);
  const auto writes = sim->flash().acceptedWrites();
  ASSERT_EQ(numbers(writes), cat({kCommonWithSn, kCali, {Q, P}}));
  const std::vector<Bytes> want = {pkg32(), pkg33(info), pkg34(info), padded(pkg35(info)), pkg36(info), pkg49(info)};
  // The accepted numbers have been checked against the expected order, so index i is the same
  // package in both lists; the three calibration packages follow at 6 to 8.
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(writes[i].first);
    EXPECT_EQ(writes[i].second, carried(want[i], 32));
  }
  // The initial calibration: save count 10, 17 points (0, 0).
  EXPECT_EQ(writes[6].second, padded({10}));
  EXPECT_EQ(writes[7].second, padded({}));
  EXPECT_EQ(writes[8].second, padded({}));
  EXPECT_EQ(sim->workModes(), (std::vector<int>{1, 2}));
  EXPECT_EQ(sleepsOf(100), 1) << "one 100 ms pause after configuration mode";
}

TEST_F(FactoryFlashTest, SpecialKeysWriteTheBarRectanglesWithTheirCodes) {
  auto sim = plug(1);
  detect(*sim, 1);
  tagBoardInfo info = entry(1);
  tagKeyBoardInfo keys = {};
  twoBars(info, keys);
  info.leftk0 = 0x1B, info.leftk1 = 0x2C, info.leftk2 = 0x3D;
  info.bottomk0 = 0x41;
  ASSERT_EQ(WriteHidEasyFlashInfo_Start(&info, &keys), 0);
  std::vector<Bytes> bars;
  for (const auto& w : sim->flash().acceptedWrites())
    if (w.first == 48) bars.push_back(w.second);
  ASSERT_EQ(bars.size(), 2u);
  Bytes left(60, 0);
  // Byte 0 tells the bar, 0 for left and 1 for bottom; the four edges take bytes 1 to 8 and the
  // key codes bytes 9 to 11.
  left[0] = 0;
  putLE16(left, 1, 10), putLE16(left, 3, 20), putLE16(left, 5, 90), putLE16(left, 7, 2900);
  left[9] = 0x1B, left[10] = 0x2C, left[11] = 0x3D, left[12] = 2;
  Bytes bottom(60, 0);
  bottom[0] = 1;
  // The smaller edge goes first: twoBars gave 3000 to 200 and 3100 to 3050, and the board gets
  // 200, 3050, 3000, 3100.
  putLE16(bottom, 1, 200), putLE16(bottom, 3, 3050), putLE16(bottom, 5, 3000), putLE16(bottom, 7, 3100);
  bottom[9] = 0x41, bottom[12] = 2;
  EXPECT_EQ(bars[0], carried(left, 32));
  EXPECT_EQ(bars[1], carried(bottom, 32));
}

TEST_F(FactoryFlashTest, SerialOnlyWriteCarriesTheTypedNumberWithTheKeptTail) {
  auto sim = plug(0);
  detect(*sim, 0);
  tagBoardInfo info = entry(0);
  // The typed number goes over the start of the default's serial number.
  char kept[30];
  std::memcpy(kept, info.serialnum, 30);
  // 14 characters without a terminator, so the old text goes on behind them: the default
  // SN2026121400001 has a 1 at index 14, and the board gets ABCD12345678901.
  std::memcpy(info.serialnum, "ABCD1234567890", 14);
  // Refused before the board takes anything: the packages and work modes checked below are those
  // of the second call alone.
  ASSERT_EQ(WriteHidEasyFlashInfo_Start(&info, nullptr), 1) << "a null key table is refused";
  tagKeyBoardInfo keys = {};
  ASSERT_EQ(WriteHidEasyFlashInfo_Start(&info, &keys), 0);
  const auto writes = sim->flash().acceptedWrites();
  ASSERT_EQ(numbers(writes), (std::vector<int>{Q, 34, P}));
  Bytes want(60, 0);
  for (int i = 0; i < 14; ++i) want[i] = static_cast<std::uint8_t>("ABCD1234567890"[i]);
  for (int i = 14; i < 30; ++i) want[i] = static_cast<std::uint8_t>(kept[i]);  // the default's tail
  ASSERT_EQ(want[14], '1');
  for (int i = 0; i < 18; ++i) want[30 + i] = static_cast<std::uint8_t>(info.bomno[i]);
  putLE32(want, 48, info.expresskey);
  EXPECT_EQ(writes[1].second, carried(want, 32));
  EXPECT_EQ(sim->workModes(), (std::vector<int>{1, 2}));
  EXPECT_EQ(sleepsOf(3000), 1);
  EXPECT_NE(log().find("HID_SetIROnlySnFlashInfo"), std::string::npos);
}

// A type-7 entry whose EM count runs past the record: 48 bytes from parm2
// (its 32, specialkey, the nine key codes and the record's tail padding).
TEST_F(FactoryFlashTest, TypeSevenEmParametersStopAtTheRecordsEnd) {
  auto sim = plug(7);
  detect(*sim, 7);
  tagBoardInfo info = entry(7);
  for (int i = 0; i < 32; ++i) info.parm2[i] = static_cast<std::uint8_t>(0xA0 + i);
  // Asks for 60 bytes where the record has 48 left from parm2 on: its 32, 4 for specialkey, 9 key
  // codes and 3 of padding. The rest of the package stays zero.
  info.parmnum2 = 60;
  info.specialkey = 0x01020304;
  // The first and the last of the nine codes, found again at bytes 36 and 44.
  info.leftk0 = 0x51, info.bottomk2 = 0x59;
  ASSERT_EQ(WriteHidFlashInfo_Start(&info), 0);
  const auto writes = sim->flash().acceptedWrites();
  const auto it53 = std::find_if(writes.begin(), writes.end(), [](const auto& w) { return w.first == 53; });
  ASSERT_NE(it53, writes.end());
  Bytes want(60, 0);
  for (int i = 0; i < 32; ++i) want[i] = static_cast<std::uint8_t>(0xA0 + i);
  putLE32(want, 32, 0x01020304);
  want[36] = 0x51;
  want[44] = 0x59;
  EXPECT_EQ(it53->second, want);
  EXPECT_EQ(numbers(writes), cat({{Q, 32, 33, 34, 35, 52, 53, 49}, kCali, {P}}));
}

// ---- refusals on type 1: the sequence stops at the refused step ----

struct RefusalCase {
  const char* name;
  int refusedPackage;  // -1: none
  int refusedMode;     // -1: none
  int result;
  std::vector<int> accepted;
  const char* line;
};

// One board serves all cases, so each ends with a complete write. A refusal ends the sequence at
// that step, except for package 32, which is passed over with the result still OK. A refused begin
// marker stops a write whose data packages were all accepted already, because type 1 sends it
// behind them.
TEST_F(FactoryFlashTest, ARefusedStepStopsTheWriteAndARetryCompletes) {
  const std::vector<int> all = cat({kCommonWithSn, kCali, {Q, P}});
  const std::vector<RefusalCase> cases = {
      {"33", 33, -1, ERR_HID_SUBTYPE, {32}, "HID_SetCommonFlashInfo failed with (21)"},
      {"34", 34, -1, ERR_HID_SN, {32, 33}, "HID_SetCommonFlashInfo failed with (22)"},
      {"36", 36, -1, ERR_HID_PRIVATE, {32, 33, 34, 35}, "HID_SetCommonFlashInfo failed with (24)"},
      {"49", 49, -1, ERR_HID_DISPLAY, {32, 33, 34, 35, 36}, "HID_SetCommonFlashInfo failed with (31)"},
      {"Q", Q, -1, ERR_HID_BEGIN, cat({kCommonWithSn, kCali}), "can not start flash to write."},
      {"P", P, -1, ERR_HID_END, cat({kCommonWithSn, kCali, {Q}}), "hid device end failed."},
      {"work mode 1", -1, 1, ERR_HID_OPEN, {}, "set work mode (1) failed."},
      {"32 passed over", 32, -1, OK_HID_FLASH, cat({{33, 34, 35, 36, 49}, kCali, {Q, P}}), "close (/dev/tslwb-hid0) OK."},
  };
  auto sim = plug(1, false);
  detect(*sim, 1);
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    sim->flash().clearLog();
    sim->clearReceived();
    sim->flash().setRefusedPackages(c.refusedPackage >= 0 ? std::vector<int>{c.refusedPackage} : std::vector<int>{});
    sim->setRefusedWorkModes(c.refusedMode >= 0 ? std::vector<int>{c.refusedMode} : std::vector<int>{});
    tagBoardInfo info = entry(1);
    // Test time, moved on by the pauses taken during the write: a difference of at least 10000
    // means that the missing acknowledgement was waited for to the end.
    const int before = g_now.load();
    EXPECT_EQ(WriteHidFlashInfo_Start(&info), c.result);
    EXPECT_EQ(numbers(sim->flash().acceptedWrites()), c.accepted) << "exactly the packages before the failure";
    const std::vector<int> modes = sim->workModes();
    if (c.result != OK_HID_FLASH) {
      EXPECT_EQ(std::count(modes.begin(), modes.end(), 2), 0) << "no work mode 2 after a failure";
      EXPECT_GE(g_now.load() - before, 10000) << "a refusal costs the 10 s window";
    }
    EXPECT_TRUE(nodeClosed(0));
    EXPECT_NE(log().find(c.line), std::string::npos) << c.line;

    // The same board, accepting again: the whole transaction runs anew.
    sim->flash().setRefusedPackages({});
    sim->setRefusedWorkModes({});
    // Cleared so that the list below holds the retry alone: a full run from package 32 on, not a
    // continuation at the refused step.
    sim->flash().clearLog();
    EXPECT_EQ(WriteHidFlashInfo_Start(&info), OK_HID_FLASH);
    EXPECT_EQ(numbers(sim->flash().acceptedWrites()), all);
  }
}

TEST_F(FactoryFlashTest, SecondWorkModeRefusedFailsAfterTheEndMarker) {
  auto sim = plug(0);
  detect(*sim, 0);
  sim->setRefusedWorkModes({2});
  tagBoardInfo info = entry(0);
  // By the time mode 2 is refused the end marker has been accepted, so the number is in the flash
  // although the call reports an error, the same ERR_HID_OPEN that a refused mode 1 gives.
  EXPECT_EQ(HID_SetIROnlySnFlashInfo(&info), ERR_HID_OPEN);
  EXPECT_EQ(numbers(sim->flash().acceptedWrites()), (std::vector<int>{Q, 34, P}));
  EXPECT_NE(log().find("set work mode (2) failed."), std::string::npos);
  EXPECT_TRUE(nodeClosed(0));
  sim->flash().clearLog();
  sim->flash().setRefusedPackages({34});
  sim->setRefusedWorkModes({});
  EXPECT_EQ(HID_SetIROnlySnFlashInfo(&info), ERR_HID_SN);
  EXPECT_NE(log().find("set sn info failed"), std::string::npos);
  // A refused number leaves the transaction without its end marker.
  EXPECT_EQ(numbers(sim->flash().acceptedWrites()), (std::vector<int>{Q}));
}

// ---- which board a sequence reaches ----

TEST_F(FactoryFlashTest, EverySequenceWritesToTheDetectedNodeOnly) {
  auto silent = plug(1, false);
  silent->setReplyMode(IrHidWhiteboardSim::ReplyMode::Silent);  // node 0 does not answer the detect
  auto board = plug(1, false);
  int found = -1;
  ASSERT_EQ(DetectHidDevice_Start(&found), 0);
  ASSERT_EQ(g_nHidDevIndex, 1);
  // From here on node 0 would answer, so its empty log shows that nothing was sent to it, not that
  // it kept silent.
  silent->setReplyMode(IrHidWhiteboardSim::ReplyMode::Normal);
  silent->clearReceived();
  silent->flash().clearLog();
  tagBoardInfo info = entry(1);
  tagKeyBoardInfo keys = {};
  oneKey(info, keys);
  EXPECT_EQ(WriteHidFlashInfo_Start(&info), 0);
  EXPECT_EQ(WriteHidEasyFlashInfo_Start(&info, &keys), 0);
  EXPECT_EQ(WriteHotkeyToHidFlash_Start(&keys, &info), 0);
  info.boardtype = 0;
  EXPECT_EQ(HID_SetIROnlySnFlashInfo(&info), 0);
  EXPECT_TRUE(silent->received().empty()) << "nothing reached the other board";
  EXPECT_TRUE(silent->flash().writes().empty());
  // Four sequences in a row: 1, 2 for the full write, 1, 2 for the easy one, 1, 1, 2 for the
  // hotkeys, where type 1 takes the configuration mode twice, and 1, 2 for the serial number.
  EXPECT_EQ(board->workModes(), (std::vector<int>{1, 2, 1, 2, 1, 1, 2, 1, 2}));
  EXPECT_NE(log().find("open (/dev/tslwb-hid1) success."), std::string::npos);
  EXPECT_TRUE(nodeClosed(0));
  EXPECT_TRUE(nodeClosed(1));
}

TEST_F(FactoryFlashTest, NothingIsWrittenBeforeADetection) {
  auto sim = plug(1);
  tagBoardInfo info = entry(1);
  tagKeyBoardInfo keys = {};
  // The hotkey sequence reports the index -1 and returns its own code; the other two try to open
  // node -1 and fail there.
  EXPECT_EQ(WriteHotkeyToHidFlash_Start(&keys, &info), ERR_HID_HOTKEY);
  EXPECT_NE(log().find("get hid index [-1] error"), std::string::npos);
  EXPECT_EQ(WriteHidFlashInfo_Start(&info), ERR_HID_OPEN);
  EXPECT_EQ(WriteHidEasyFlashInfo_Start(&info, &keys), ERR_HID_OPEN);
  EXPECT_NE(log().find("open (/dev/tslwb-hid-1) failed."), std::string::npos);
  EXPECT_TRUE(sim->received().empty());
  EXPECT_EQ(WriteHotkeyToHidFlash_Start(nullptr, &info), ERR_HID_HOTKEY);
  EXPECT_EQ(WriteHidFlashInfo_Start(nullptr), 1);
  EXPECT_EQ(HID_SetFlashInfo(nullptr), 1);
  EXPECT_NE(log().find("get input parameter invalid."), std::string::npos);
}

// ---- read-back ----

TEST_F(FactoryFlashTest, ReadBackDetectsReadsAndClosesBothWays) {
  EXPECT_EQ(ReadHidFlashInfo_Start(nullptr, nullptr), 1);
  tagBoardInfo info = {};
  tagKeyBoardInfo keys = {};
  EXPECT_EQ(ReadHidFlashInfo_Start(&info, &keys), 1);
  EXPECT_NE(log().find("detect hid device failed."), std::string::npos);

  auto sim = plug(1, false);
  tagBoardInfo written = entry(1);
  // Set by hand in place of a detection, because the write needs an index; the read-back below
  // detects for itself.
  g_nHidDevIndex = 0;
  ASSERT_EQ(WriteHidFlashInfo_Start(&written), 0);
  info = {};
  EXPECT_EQ(ReadHidFlashInfo_Start(&info, &keys), 0);
  EXPECT_EQ(info.boardtype, 1);
  EXPECT_STREQ(info.acSubType, "WB-78-TEST");
  EXPECT_EQ(info.SCRX1, 4000);
  EXPECT_TRUE(nodeClosed(0));
  EXPECT_NE(log().find("open hid device(/dev/tslwb-hid0) success."), std::string::npos);
  EXPECT_NE(log().find("get flash info success."), std::string::npos);

  // A package that gets no answer fails the whole read, and the device has to be closed on that
  // way too.
  sim->flash().setSilentPackages({33});
  EXPECT_EQ(ReadHidFlashInfo_Start(&info, &keys), 1);
  EXPECT_NE(log().find("get flash info failed."), std::string::npos);
  EXPECT_TRUE(nodeClosed(0));
}

// ---- the side-gain write on an open device ----

TEST_F(FactoryFlashTest, SideGainWriteLeavesTheBoardInTestMode) {
  auto sim = plug(13);
  HIDDevice dev;
  ASSERT_EQ(dev.OpenHID("0"), 1);
  // Set by hand, since no detection ran for this device. 64 bytes take the whole 60-byte payload,
  // where 32 would end it at byte 27.
  dev.SetReportLength(64);
  // The function takes the gains from these globals and not from an entry; they are put back at
  // the end because they outlive the test.
  const int saved[4] = {g_com_anBulkSideGains[0], g_com_anBulkSideGains[1], g_com_anBulkSideGains[2],
                        g_com_anBulkSideGains[3]};
  g_com_anBulkSideGains[0] = 1, g_com_anBulkSideGains[1] = 2, g_com_anBulkSideGains[2] = 3,
  g_com_anBulkSideGains[3] = 4;
  EXPECT_EQ(HID_SetIncrInfoToFlash(nullptr, "x"), -1);
  // The device stays open after the call and is used again below; opening and closing are the
  // caller's part.
  EXPECT_EQ(HID_SetIncrInfoToFlash(&dev, "/dev/tslwb-hid0"), 0);
  auto writes = sim->flash().acceptedWrites();
  ASSERT_EQ(numbers(writes), (std::vector<int>{Q, 68, P}));
  EXPECT_EQ(writes[1].second, padded({6, 5, 4, 3}));
  // 170 is the test mode; the write sequences above end with 2 instead.
  EXPECT_EQ(sim->workModes(), (std::vector<int>{1, 170}));
  EXPECT_NE(log().find("set work mode to test OK"), std::string::npos);

  // A refused marker is logged and passed over (on a board whose flash takes
  // packages outside a transaction); a refused test mode fails.
  sim->flash().setRequireTransaction(false);
  sim->flash().clearLog();
  sim->flash().setRefusedPackages({Q});
  sim->setRefusedWorkModes({170});
  // The -1 comes from the refused mode 170: packages 68 and P were still accepted after the
  // refused begin marker.
  EXPECT_EQ(HID_SetIncrInfoToFlash(&dev, "/dev/tslwb-hid0"), -1);
  EXPECT_EQ(numbers(sim->flash().acceptedWrites()), (std::vector<int>{68, P}));
  EXPECT_NE(log().find("set work mode (170) failed"), std::string::npos);
  sim->setRefusedWorkModes({1});
  EXPECT_EQ(HID_SetIncrInfoToFlash(&dev, "/dev/tslwb-hid0"), -1);
  dev.CloseHID();
  for (int i = 0; i < 4; ++i) g_com_anBulkSideGains[i] = saved[i];
}

}  // namespace
