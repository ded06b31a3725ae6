// The NFC module link against NfcModuleSim on a pseudo-terminal: the tag
// frames byte for byte, the echo check and its failures, the report walk,
// and the thread with its request states. Echo windows pass on a scaled
// clock.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "AccessoryTestSupport.h"
#include "Settings/SettingsGlobals.h"
#include "Com/Accessory/ApBox.h"
#include "Com/Accessory/NfcLink.h"
#include "Com/Transport/COMDevice.h"
#include "Pub/ConnectPool.h"
#include "sim/ApBoxSim.h"
#include "sim/NfcModuleSim.h"
#include "support/CoreApplication.h"
#include "support/EndingThread.h"
#include "support/TempAppRoot.h"
#include "support/Wait.h"

using namespace accessorytest;
using tessaly::sim::ApBoxSim;
using tessaly::sim::NfcModuleSim;
using tessaly::test::TempAppRoot;
using tessaly::test::waitUntil;

namespace {

// Builds the expected frame independently of the code under test. The length, low byte first, is
// the data size plus 4, so the whole frame is two bytes longer than the length says: 34 bytes of
// data give 26 00 and 40 bytes in all, and no data gives 04 00 and 6 bytes.
Bytes frame(std::uint8_t command, const Bytes& data) {
  const int L = static_cast<int>(data.size()) + 4;
  return concat({{0x7E, static_cast<std::uint8_t>(L & 0xFF), static_cast<std::uint8_t>(L >> 8), 0x7A, command},
                 data,
                 {0xCE}});
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Reads byte 4, the command, of each frame without checking the size, so a frame shorter than five
// bytes must not reach it.
std::vector<int> commandsOf(const std::vector<Bytes>& frames) {
  std::vector<int> c;
  for (const Bytes& f : frames) c.push_back(f[4]);
  return c;
}

// The length is taken from the data as given while the copy stops at the end of the record's
// array. Unused bytes stay zero, which lets two models be compared as whole structs.
tagNFCProjectorRecord rec(const Bytes& data) {
  tagNFCProjectorRecord r{};
  r.len = static_cast<std::uint8_t>(data.size());
  std::memcpy(r.data, data.data(), std::min<size_t>(data.size(), sizeof r.data));
  return r;
}

// Trusts the record's own length, so it is only for records whose length lies within their array.
Bytes dataOf(const tagNFCProjectorRecord& r) { return Bytes(r.data, r.data + r.len); }

// The record lengths run from 0 to 31, the longest that is accepted, so both ends of the range go
// over the line whenever this model is written.
tagNFCProjectorParam model() {
  tagNFCProjectorParam m{};
  std::snprintf(m.name, sizeof m.name, "Generic 9600 8N1");
  m.serial = rec({0x00, 0x08, 0x01, 0x80, 0x25, 0x00});
  m.powerOff = rec({0x02, 0x50, 0x4F, 0x46, 0x03});
  m.powerOn = rec({0x02, 0x50, 0x4F, 0x4E, 0x03});
  m.rgbInput = rec({0x0A});
  m.hdmInput = rec({0x0B, 0x0C});
  m.standbyNormal = rec({});  // a record of length 0 goes out as 6 bytes
  m.standbySaving = rec(Bytes(31, 0x33));
  m.ecoNormal = rec({0x44});
  m.ecoEco = rec({0x55, 0x56});
  return m;
}

// The order is that of the command numbers, 145 to 153 (0x91 to 0x99) and then the end frame 111,
// with power on ahead of power off. Comparing against this list checks order and contents
// together.
std::vector<Bytes> projectorFrames(const tagNFCProjectorParam& m) {
  return {frame(0x91, dataOf(m.serial)),        frame(0x92, dataOf(m.powerOn)),
          frame(0x93, dataOf(m.powerOff)),      frame(0x94, dataOf(m.rgbInput)),
          frame(0x95, dataOf(m.hdmInput)),      frame(0x96, dataOf(m.standbyNormal)),
          frame(0x97, dataOf(m.standbySaving)), frame(0x98, dataOf(m.ecoNormal)),
          frame(0x99, dataOf(m.ecoEco)),        frame(0x6F, {})};
}

// Takes the parameter lock itself, so a caller must not already hold it. The address is fixed at
// 14 characters, which leaves the ndef text as the only part that varies the size of the third
// frame.
void fillAP(const char* ssid, const char* pwd, const char* ssid5, const char* pwd5, const char* ndef = "tag-text") {
  std::lock_guard<std::mutex> lock(AP_ParamLock());
  // The zeroing supplies the terminators: strncpy writes none when a name has the full 32
  // characters, and the 33rd byte must already be 0.
  std::memset(&g_stAPParm, 0, sizeof g_stAPParm);
  std::snprintf(g_stAPParm.localip, sizeof g_stAPParm.localip, "192.168.100.23");
  std::snprintf(g_stAPParm.ndef, sizeof g_stAPParm.ndef, "%s", ndef);
  // A 32-character field fills its 33 bytes' first 32 with no terminator room used.
  std::strncpy(g_stAPParm.SSID, ssid, 32);
  std::strncpy(g_stAPParm.pwd, pwd, 32);
  std::strncpy(g_stAPParm.SSID_5G, ssid5, 32);
  std::strncpy(g_stAPParm.pwd_5G, pwd5, 32);
}

// Opens a serial device on the simulator's end of a pseudo-terminal for each test. The parameter
// records and request states are globals shared by the whole test program, so they are saved
// before and put back after.
class NfcLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tessaly::test::ensureCoreApplication();
    savedAP_ = g_stAPParm;
    savedId_ = g_stNFCIDParm;
    ASSERT_TRUE(module_.ok());
    ASSERT_GE(dev_.OpenCom(module_.slavePath().c_str(), 115200, 8, '1', 'N'), 0);
  }
  void TearDown() override {
    dev_.CloseCom();
    g_stAPParm = savedAP_;
    g_stNFCIDParm = savedId_;
    // -1 is the state without any request. Left at another value, it would show up in the next
    // test that reads the state before asking for something.
    g_com_nSaveToNfc = -1;
    g_com_nSavePjtInfoStatus = -1;
  }
  QByteArray log() const { return root_.readFile("log/debug_com.txt"); }

  // Declared ahead of the module and the port, so it is destroyed after both and the log folder
  // outlives them.
  TempAppRoot root_{8};
  NfcModuleSim module_;
  COMDevice dev_;
  tagAPParam savedAP_{};
  tagNFCIDParam savedId_{};
};

// The two 5 GHz frames are left out separately: an empty name drops 104 and an empty password
// drops 105, while 101 to 103 and the end frame go out in each case.
TEST_F(NfcLinkTest, WifiTagFramesByteForByte) {
  struct Case {
    const char* name;
    std::string ssid, pwd, ssid5, pwd5;
    std::vector<int> commands;
  };
  // Fills the name's 32 bytes completely, the case in which no padding is added.
  const std::string name32(32, 'S');
  const Case cases[] = {
      {"no 5 GHz fields", "home", "pass-24", "", "", {101, 102, 103, 111}},
      {"5 GHz password only", "home", "pass-24", "", "pass-5", {101, 102, 103, 105, 111}},
      {"all fields, a 32-character name", name32, "pass-24", "home-5", "pass-5", {101, 102, 103, 104, 105, 111}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fillAP(c.ssid.c_str(), c.pwd.c_str(), c.ssid5.c_str(), c.pwd5.c_str());
    module_.clearFrames();
    ASSERT_EQ(NFCCOM_SaveAPInfo(&dev_), 0);
    const std::vector<Bytes> frames = module_.frames();
    ASSERT_EQ(commandsOf(frames), c.commands);
    // Lists a frame for every command, including those a case leaves out. An entry is looked at
    // only when its command was really sent.
    const Bytes expected[] = {
        frame(101, concat({text("0:"), padded(c.ssid, 32)})),
        frame(102, concat({text("1:"), padded(c.pwd, 32)})),
        frame(103, concat({text("2:"), padded("192.168.100.23tag-text", 42)})),
        frame(104, concat({text("7:"), padded(c.ssid5, 32)})),
        frame(105, concat({text("8:"), padded(c.pwd5, 32)})),
        frame(111, {}),
    };
    for (const Bytes& f : frames) {
      SCOPED_TRACE(f[4]);
      // Commands 101 to 105 map to entries 0 to 4, and the end frame 111 maps to entry 5.
      EXPECT_EQ(f, expected[f[4] == 111 ? 5 : f[4] - 101]);
    }
    // Fixed sizes guard against an error shared by the code and the helper: 2 + 32 data bytes plus
    // 6 make 40, and 2 + 42 plus 6 make 50.
    EXPECT_EQ(frames[0].size(), 40u);
    EXPECT_EQ(frames[2].size(), 50u);
    EXPECT_EQ(frames.back(), (Bytes{0x7E, 0x04, 0x00, 0x7A, 0x6F, 0xCE}));
  }
  EXPECT_TRUE(log().contains("  Save to AP info to NFC OK"));
}

TEST_F(NfcLinkTest, ProjectorTagFramesByteForByte) {
  const tagNFCProjectorParam m = model();
  ASSERT_EQ(NFCCOM_SaveProjectorInfo(&dev_, &m), 0);
  EXPECT_EQ(module_.frames(), projectorFrames(m));
  // The sixth frame carries the record of length 0. It is spelled out so that this check does not
  // depend on the frame helper.
  EXPECT_EQ(module_.frames()[5], (Bytes{0x7E, 0x04, 0x00, 0x7A, 0x96, 0xCE}));
  EXPECT_TRUE(log().contains("  Save Projector info to NFC OK"));
}

// A module that does not confirm a command fails the sequence before its
// end frame, for both tags.
TEST_F(NfcLinkTest, UnconfirmedCommandsFailTheSequenceBeforeItsEnd) {
  // The result tells the failures apart: 2 when the echo is missing or wrong on both tries, 1 when
  // the module refuses the command. A refused command is absent from the recorded frames, so
  // refusing from 103 leaves 101 and 102. Projector commands start at 145, which is 0x91.
  struct Case {
    const char* name;
    NfcModuleSim::Mode mode;
    int refuseFrom;
    bool projector;
    int result;
    std::vector<int> commands;
  };
  const Case cases[] = {
      {"silent", NfcModuleSim::Mode::Silent, 0, false, 2, {101, 101}},
      {"wrong echo", NfcModuleSim::Mode::WrongEcho, 0, false, 2, {101, 101}},
      {"refusing from 103", NfcModuleSim::Mode::Refusing, 103, false, 1, {101, 102}},
      {"echo on the second try", NfcModuleSim::Mode::SecondTry, 0, false, 0,
       {101, 101, 102, 102, 103, 103, 111, 111}},
      {"projector, silent", NfcModuleSim::Mode::Silent, 0, true, 2, {145, 145}},
      {"projector, wrong echo", NfcModuleSim::Mode::WrongEcho, 0, true, 2, {145, 145}},
      {"projector, refusing from 147", NfcModuleSim::Mode::Refusing, 147, true, 1, {145, 146}},
  };
  // Each case has a module of its own while the clock lives through all of them, so the clock's
  // question goes through this pointer. It is atomic because the asking may happen on another
  // thread.
  std::atomic<const NfcModuleSim*> current{nullptr};
  ScaledClock fast(10, [&current] {
    const NfcModuleSim* m = current.load();
    return m != nullptr && m->holdsRequest();
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new module and port for each case, so bytes or a late echo from one case cannot reach the
    // next. The fixture's own pair stays idle here.
    NfcModuleSim module;
    current = &module;
    COMDevice dev;
    ASSERT_GE(dev.OpenCom(module.slavePath().c_str(), 115200, 8, '1', 'N'), 0);
    module.setMode(c.mode, c.refuseFrom);
    fillAP("home", "pass", "", "");
    const tagNFCProjectorParam m = model();
    EXPECT_EQ(c.projector ? NFCCOM_SaveProjectorInfo(&dev, &m) : NFCCOM_SaveAPInfo(&dev), c.result);
    EXPECT_EQ(commandsOf(module.frames()), c.commands);
    dev.CloseCom();
    // Cleared while the module still exists. It is destroyed at the end of this pass, and the
    // clock would otherwise ask an object that is gone.
    current = nullptr;
  }
}

TEST_F(NfcLinkTest, OversizedContentsAreRefusedBeforeAnyFrame) {
  // The text has 35 characters; with the 14 of the address that makes 49, over the 42 the frame
  // has room for.
  fillAP("home", "pass", "", "", "this-ndef-text-makes-it-too-long-29");
  EXPECT_EQ(NFCCOM_SaveAPInfo(&dev_), 3);
  // 14 + 28 = 42 bytes still fit.
  fillAP("home", "pass", "", "", "ndef-text-of-28-characters-x");
  EXPECT_EQ(NFCCOM_SaveAPInfo(&dev_), 0);
  // The frames were not cleared after the refused call, so finding just one sequence here also
  // shows that the refusal wrote nothing.
  EXPECT_EQ(commandsOf(module_.frames()), (std::vector<int>{101, 102, 103, 111}));
  module_.clearFrames();

  tagNFCProjectorParam m = model();
  // The last record is the one made too long. With no frame recorded afterwards, this shows that
  // all records are checked before the first is written.
  m.ecoEco.len = 32;
  EXPECT_EQ(NFCCOM_SaveProjectorInfo(&dev_, &m), 3);
  EXPECT_TRUE(log().contains("record 153 has length 32, more than 31; not written"));

  // 124 bytes is the most a single write takes: the length becomes 128 and the frame 130 bytes.
  // One byte more is refused.
  const Bytes big(125, 1);
  EXPECT_EQ(NFCCOM_Write(&dev_, 0x90, big.data(), 125), -1);
  EXPECT_EQ(NFCCOM_Write(&dev_, 0x90, big.data(), -1), -1);
  // A null pointer is refused even when the length says there is nothing to read.
  EXPECT_EQ(NFCCOM_Write(&dev_, 0x90, nullptr, 0), -1);
  EXPECT_EQ(NFCCOM_Write(nullptr, 0x90, big.data(), 0), -1);
  EXPECT_TRUE(module_.frames().empty());
  EXPECT_EQ(NFCCOM_Write(&dev_, 0x90, big.data(), 124), 0);
  ASSERT_EQ(module_.frames().size(), 1u);
  EXPECT_EQ(module_.frames()[0].size(), 130u);
  // 128 no longer fits a signed byte, so this also catches a length that was handled as one.
  EXPECT_EQ(module_.frames()[0][1], 128);
  // A number outside the tag's commands gives 1, while a missing device gives -1.
  EXPECT_EQ(NFCCOM_WriteAP(&dev_, 106), 1);
  EXPECT_EQ(NFCCOM_WriteAP(nullptr, 101), -1);
  EXPECT_EQ(NFCCOM_SaveAPInfo(nullptr), -1);
  EXPECT_EQ(NFCCOM_SaveProjectorInfo(&dev_, nullptr), -1);
}

// Commands 102 (66) and 105 (69) carry the passwords, and their log lines stop after the five
// header bytes. The name frame 101 (65) is still logged with its data, so the shortening applies
// to the password frames and not to all writes.
TEST_F(NfcLinkTest, PasswordFramesAreLoggedUpToTheirHeader) {
  fillAP("home", "secret-24", "home-5", "secret-5g");
  ASSERT_EQ(NFCCOM_SaveAPInfo(&dev_), 0);
  const QByteArray text = log();
  EXPECT_TRUE(text.contains("write (7E 26 00 7A 66 ) OK"));
  EXPECT_TRUE(text.contains("write (7E 26 00 7A 69 ) OK"));
  EXPECT_TRUE(text.contains(("write (7E 26 00 7A 65 30 3A " + hexOf("home")).c_str()));
  for (const std::string secret : {"secret-24", "secret-5g"}) {
    EXPECT_FALSE(text.contains(secret.c_str()));
    // The log writes frames in hex, so the plain text search alone would miss a password.
    // Searching for its first four characters also finds one that was logged only in part.
    EXPECT_FALSE(text.contains(hexOf(secret.substr(0, 4)).c_str()));
  }
}

// Calls the walk directly, with no device or thread. A record takes two bytes more than its length
// byte says: a device type of length 5 spans 7 bytes, a card of length 0x24 spans 38, and the two
// together make a 45-byte chunk.
TEST(NfcReports, ChunksAreWalkedRecordByRecord) {
  auto devType = [](std::uint8_t t) { return Bytes{0x7E, 0x05, 0x00, 0xFA, 0x60, t, 0xCE}; };
  auto card = [](const std::string& id) {
    return concat({{0x7E, 0x24, 0x00, 0xFA, 0x61}, padded(id, 32), {0xCE}});
  };
  // The result only says whether the chunk could be walked: 1 even when nothing in it was usable,
  // and -1 for one too short to hold a record. What was taken from it shows in the device type and
  // the card id.
  struct Case {
    const char* name;
    Bytes chunk;
    int devTypeBefore;
    int result;
    int devType;
    std::string cardId;
  };
  // Its first 20 bytes, used below, announce 38, so the record runs past the end of the chunk and
  // must leave the card id alone.
  const Bytes cut = card("CARD-0006");
  // As the module sent it: device type 255 (7E 05 .. 60 FF), then card "0"
  // with stray bytes after its terminator.
  const Bytes reportedType255 = {0x7E, 0x05, 0x01, 0x00, 0x60, 0xFF, 0xFF, 0x7E, 0x24, 0x01, 0x00, 0x61,
                                 0x30, 0x00, 0x05, 0xCA, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0F,
                                 0x7A, 0x7E, 0x70, 0x01, 0x00, 0x03, 0xFE, 0xFE, 0xFE, 0x00, 0x00, 0xFF,
                                 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x51, 0x51};
  // Device type 1 is the one under which a card is ignored; with 2, 3 or 255 it is kept. A card id
  // is cut to 31 characters to leave room for its terminator.
  const Case cases[] = {
      {"device type then card", concat({devType(2), card("CARD-0001")}), -1, 1, 2, "CARD-0001"},
      {"card while the device type is 1", concat({devType(1), card("CARD-0002")}), -1, 1, 1, "before"},
      // The type in effect when the walk meets the card decides, not the one
      // recorded before the chunk.
      {"type 1 before, the chunk reports 255 then a card", reportedType255, 1, 1, 255, "0"},
      {"type 2 before, the chunk reports 1 then a card", concat({devType(1), card("CARD-0007")}), 2, 1, 1, "before"},
      {"type 1 before, a card then type 2", concat({card("CARD-0008"), devType(2)}), 1, 1, 2, "before"},
      {"card alone", card("CARD-0003"), 3, 1, 3, "CARD-0003"},
      {"32 characters: 31 kept", card(std::string(32, 'Z')), 3, 1, 3, std::string(31, 'Z')},
      {"unknown record skipped by its length", concat({Bytes{0x7E, 0x03, 0x00, 0xFA, 0x70}, card("CARD-0004")}), 3,
       1, 3, "CARD-0004"},
      {"device type after a card", concat({card("CARD-0005"), devType(4)}), 3, 1, 4, "CARD-0005"},
      {"length byte past the end", Bytes{0x7E, 0xFF, 0x00, 0xFA, 0x61, 1, 2, 3}, 3, 1, 3, "before"},
      {"cut card record", Bytes(cut.begin(), cut.begin() + 20), 3, 1, 3, "before"},
      {"zeros", Bytes(45, 0), 3, 1, 3, "before"},
      {"four bytes", Bytes{0x7E, 0x05, 0x00, 0xFA}, 3, -1, 3, "before"},
  };
  // There is no fixture here to restore the record. The checks that follow are EXPECTs, so the
  // restore at the end is reached even if one of them fails.
  const tagNFCIDParam saved = g_stNFCIDParm;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_stNFCIDParm.nDevType = c.devTypeBefore;
    // A text that is in none of the chunks, so a card id that was left alone can be told from one
    // that was written.
    std::snprintf(g_stNFCIDParm.szCardId, sizeof g_stNFCIDParm.szCardId, "before");
    EXPECT_EQ(NFCCOM_ProcessData(nullptr, c.chunk.data(), static_cast<int>(c.chunk.size())), c.result);
    EXPECT_EQ(g_stNFCIDParm.nDevType, c.devType);
    EXPECT_EQ(std::string(g_stNFCIDParm.szCardId), c.cardId);
  }
  EXPECT_EQ(NFCCOM_ProcessData(nullptr, nullptr, 45), -1);
  g_stNFCIDParm = saved;
}

// The thread, run as the scan starts it, while a board is registered.
class NfcThreadTest : public NfcLinkTest {
 protected:
  // The base class opens the port to the module, but here the thread opens it from the recorded
  // path, so it is closed again first. The kind and the path are filled in as a scan would leave
  // them.
  void SetUp() override {
    NfcLinkTest::SetUp();
    dev_.CloseCom();
    savedBoards_ = g_cPool.m_nTotalNum.load();
    g_stNFCIDParm.nModuleKind = 1;
    std::snprintf(g_stNFCIDParm.szDevPath, sizeof g_stNFCIDParm.szDevPath, "%s", module_.slavePath().c_str());
  }
  void TearDown() override {
    // The count has to reach zero before the join, because the thread runs for as long as a board
    // is registered. The base class restores the globals only after the thread has stopped using
    // them.
    g_cPool.m_nTotalNum = 0;
    if (thread_.joinable()) thread_.join();
    g_cPool.m_nTotalNum = savedBoards_;
    NfcLinkTest::TearDown();
  }
  // Sets the board count before starting the thread, since a thread that finds no board ends at
  // once. The result is written by the thread and may be read only after a join.
  void start(int boards = 1) {
    g_cPool.m_nTotalNum = boards;
    thread_.start([this] { result_ = NFCCOM_ProcThread(nullptr); });
  }
  void endThread() {
    g_cPool.m_nTotalNum = 0;
    thread_.join();
  }
  // Ended by the registry's emptiness.
  tessaly::test::EndingThread thread_{"the NFC module's thread"};
  // Starts at a value the thread is not expected to return, so a result that was never stored
  // cannot pass for nullptr or 1.
  void* result_ = reinterpret_cast<void*>(-1);
  int savedBoards_ = 0;
};

TEST_F(NfcThreadTest, RequestsGoFromPendingToDoneAndReportsAreTaken) {
  start();
  fillAP("home", "pass", "", "");
  EXPECT_EQ(SetAPParamToNFC_Status(), -1);
  EXPECT_EQ(SetAPParamToNFC_Start(&g_stAPParm), 0);
  // The request returns before the tag is written. The state stays 1 until the thread has sent the
  // end frame and got it confirmed, and then becomes 0.
  EXPECT_EQ(SetAPParamToNFC_Status(), 1);
  ASSERT_TRUE(waitUntil([] { return SetAPParamToNFC_Status() == 0; }));
  EXPECT_EQ(commandsOf(module_.frames()), (std::vector<int>{101, 102, 103, 111}));

  module_.clearFrames();
  tagNFCProjectorParam m = model();
  EXPECT_EQ(SetProjectorParamToNFC_Start(&m), 0);
  // The request took its own copy: a change now does not reach the tag.
  std::memset(&m, 0, sizeof m);
  ASSERT_TRUE(waitUntil([] { return SetProjectorParamToNFC_Status() == 0; }));
  // The expected frames come from a fresh model, as the local one has been zeroed.
  EXPECT_EQ(module_.frames(), projectorFrames(model()));

  // Removes any earlier device type, since type 1 would make the card be ignored and an old 2
  // would hide a report that never arrived.
  g_stNFCIDParm.nDevType = -1;
  module_.sendDeviceType(2);
  module_.sendCardId("CARD-7788");
  // The card is sent after the device type, so once it has arrived the type has been taken too and
  // needs no wait of its own.
  ASSERT_TRUE(waitUntil([] { return std::string(g_stNFCIDParm.szCardId) == "CARD-7788"; }));
  EXPECT_EQ(g_stNFCIDParm.nDevType, 2);

  // Bytes that start no report are dropped 45 at a time.
  Bytes stray(45, 0x11);
  // Only the first byte looks like a report. The others are 11, the value that the log line names
  // beside FA.
  stray[0] = 0x7E;
  module_.sendRaw(stray);
  ASSERT_TRUE(waitUntil([&] { return log().contains("[0]Data type error(11:FA)"); }));

  endThread();
  EXPECT_EQ(result_, nullptr);
  EXPECT_EQ(g_stNFCIDParm.nModuleKind, 0);
  // A finished request does not outlive the thread: the state goes from 0 back to -1.
  EXPECT_EQ(SetAPParamToNFC_Status(), -1);
  EXPECT_EQ(SetProjectorParamToNFC_Status(), -1);
  EXPECT_TRUE(log().contains("no connection now"));
}

// A request made while the thread writes an earlier one is not answered by
// that write: it stays pending and the tag is written again, with what the
// record holds now.
TEST_F(NfcThreadTest, ARequestMadeDuringAWriteIsCarriedOutAfterIt) {
  start();
  fillAP("first", "pass", "", "");
  // Lets only the first 101 make the second request. The second write sends a 101 as well, and
  // without this flag each write would ask for another.
  std::atomic<bool> again{false};
  module_.setOnFrame([&](const Bytes& frame) {
    if (frame.size() > 4 && frame[4] == 101 && !again.exchange(true)) {
      // Takes the parameter lock while the thread is in the middle of its write, so that write
      // must not keep the lock while it waits for the module.
      fillAP("second", "pass", "", "");
      EXPECT_EQ(SetAPParamToNFC_Start(&g_stAPParm), 0);
    }
  });
  ASSERT_EQ(SetAPParamToNFC_Start(&g_stAPParm), 0);
  // The end of the first write must not set the state to 0 over the newer request, or this wait
  // would end with only four frames sent.
  ASSERT_TRUE(waitUntil([] { return SetAPParamToNFC_Status() == 0; }));
  // The callback refers to a local variable of this test, so it is removed before that variable
  // goes away.
  module_.setOnFrame(nullptr);
  EXPECT_EQ(commandsOf(module_.frames()), (std::vector<int>{101, 102, 103, 111, 101, 102, 103, 111}));
  const std::string ssid = "second";
  bool carried = false;
  // Starts at 4 to skip the first write's frames, which carry the earlier name.
  for (std::size_t i = 4; i < module_.frames().size(); ++i) {
    // A copy, so that both ends of the search belong to the same vector.
    const Bytes f = module_.frames()[i];
    carried = carried || std::search(f.begin(), f.end(), ssid.begin(), ssid.end()) != f.end();
  }
  EXPECT_TRUE(carried) << "the second write carried the record as it was at the second request";
  endThread();
}

TEST_F(NfcThreadTest, FailedTagsAndEndsLeaveNoRequestPending) {
  // A silent module: the request fails and the tag gets no end frame.
  ScaledClock fast(20, [this] { return module_.holdsRequest(); });
  module_.setMode(NfcModuleSim::Mode::Silent);
  start();
  fillAP("home", "pass", "", "");
  SetAPParamToNFC_Start(&g_stAPParm);
  ASSERT_TRUE(waitUntil([] { return SetAPParamToNFC_Status() == 2; }));
  // The first command is tried twice and then given up, so neither the later commands nor the end
  // frame follow.
  EXPECT_EQ(commandsOf(module_.frames()), (std::vector<int>{101, 101}));

  // A request still pending when the last board leaves fails.
  g_cPool.m_nTotalNum = 0;
  // Set directly rather than through the request function, to have a request pending just as the
  // thread is about to end.
  g_com_nSavePjtInfoStatus = 1;
  thread_.join();
  EXPECT_EQ(SetProjectorParamToNFC_Status(), 2);
  // This request had already been answered with 2, so the thread's end returns it to -1. Only the
  // one still pending is turned into a failure.
  EXPECT_EQ(SetAPParamToNFC_Status(), -1);
  EXPECT_EQ(g_stNFCIDParm.nModuleKind, 0);

  // No module: the request fails at once, the model is still copied.
  tagNFCProjectorParam m = model();
  // With no module recorded there is no thread to answer, so the request function sets the state
  // to 2 itself and returns 1. A null model gives -1.
  EXPECT_EQ(SetProjectorParamToNFC_Start(&m), 1);
  EXPECT_EQ(SetProjectorParamToNFC_Status(), 2);
  EXPECT_EQ(std::memcmp(&g_com_stProjectorInfo, &m, sizeof m), 0);
  EXPECT_EQ(SetAPParamToNFC_Start(&g_stAPParm), 1);
  EXPECT_EQ(SetAPParamToNFC_Status(), 2);
  EXPECT_EQ(SetProjectorParamToNFC_Start(nullptr), -1);

  // A port that does not open: pending requests fail, the module is
  // forgotten so that a later scan pass finds it again.
  g_stNFCIDParm.nModuleKind = 2;
  std::snprintf(g_stNFCIDParm.szDevPath, sizeof g_stNFCIDParm.szDevPath, "/dev/pts/nonexistent-nfc");
  // Both requests are marked as pending before the thread starts, so that its failure to open the
  // port has to answer both.
  g_com_nSaveToNfc = 1;
  g_com_nSavePjtInfoStatus = 1;
  start();
  thread_.join();
  // 1 stands for a port that did not open; an end because no board is left returns nullptr.
  EXPECT_EQ(result_, reinterpret_cast<void*>(1));
  EXPECT_EQ(SetAPParamToNFC_Status(), 2);
  EXPECT_EQ(SetProjectorParamToNFC_Status(), 2);
  EXPECT_EQ(g_stNFCIDParm.nModuleKind, 0);
  EXPECT_TRUE(log().contains("[0]open (/dev/pts/nonexistent-nfc) failed"));
}

TEST_F(NfcThreadTest, WithNoBoardTheThreadEndsAtOnceAndDropsTheBoxConnection) {
  // Disconnects queued by the threads of earlier tests land first.
  QCoreApplication::processEvents();
  ApBoxSim box;
  char addr[17];
  // The fixture does not save the box address and port, so the test keeps copies and puts them
  // back at its end.
  std::memcpy(addr, g_szApBoxAddr, sizeof addr);
  const int port = g_nApBoxPort;
  AP_SetBoxEndpoint("127.0.0.1", box.port());
  ASSERT_EQ(AP_Connect("127.0.0.1"), 0);
  // Without waiting for the connection, the later check that it is gone could pass before it was
  // ever made.
  ASSERT_TRUE(waitUntil([&] { return box.clientConnected(); }));

  // Even with no board the thread opens the port first, as the log line shows, and only then finds
  // that it has to end.
  start(0);
  thread_.join();
  EXPECT_EQ(result_, nullptr);
  EXPECT_EQ(g_stNFCIDParm.nModuleKind, 0);
  EXPECT_TRUE(log().contains("[0]OpenCom(" + QByteArray(module_.slavePath().c_str()) + ") OK."));
  // The socket's own thread carries out the disconnect.
  EXPECT_TRUE(waitUntil([&] { return !box.clientConnected(); }));
  std::memcpy(g_szApBoxAddr, addr, sizeof addr);
  g_nApBoxPort = port;
}

}  // namespace
