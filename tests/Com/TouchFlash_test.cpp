// The flash protocols of the touch-protocol boards, exchange by exchange:
// the standard generation's 80 FF reports and the first generation's 02 Ex
// reports against boards that answer on the writing thread (scripted replies
// or the touch board simulator), on virtual time, so a 10 s time-out costs
// nothing. Also the common record's layout and the pure package builders.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <vector>
#include <algorithm>
#include <string>

#include "Base/DebugLog.h"
#include "Com/Family/Touch/FirstGenFlash.h"
#include "Com/Family/Touch/StdFlash.h"
#include "Com/Family/Touch/TouchBurns.h"
#include "Com/Hid/FlashPackages.h"
#include "Com/Hid/HidReports.h"
#include "FlashTestSupport.h"
#include "sim/TouchBoardSim.h"

namespace {

using flashtest::Bytes;
using tessaly::sim::TouchBoardSim;

// Replies chosen by the test for each output report.
class ScriptedBoard : public flashtest::SyncBoard {
 public:
  // Left unset, the board records the report and stays silent, which the caller meets as a
  // time-out.
  std::function<void(const Bytes&, std::vector<Bytes>&)> answer;
  // Filled on the writing thread, so a test may read it without a lock as soon as the flash call
  // has returned.
  std::vector<Bytes> outputs;
  void onOutput(const Bytes& report, std::vector<Bytes>& replies) override {
    outputs.push_back(report);
    if (answer) answer(report, replies);
  }
};

// The touch board simulator answering on the writing thread.
class SimBoard : public flashtest::SyncBoard {
 public:
  // The simulator hands its reports to a callback, while SyncBoard wants them in a list. The
  // callback therefore appends to whatever list collecting_ points at during the current exchange.
  explicit SimBoard(std::shared_ptr<TouchBoardSim> s) : sim(std::move(s)) {
    sim->plug([this](const Bytes& r) {
      // A report sent outside an exchange has no list to go to and is dropped, yet still counts as
      // delivered.
      if (collecting_ != nullptr) collecting_->push_back(r);
      return true;
    });
  }
  // The callback holds this object's address and the simulator is shared with the fixture, so it
  // must let go of the callback before the object is gone.
  ~SimBoard() override { sim->unplug(); }
  void onOutput(const Bytes& report, std::vector<Bytes>& replies) override {
    // Set just for this call, because the list belongs to the caller; the simulator has to answer
    // before onOutputReport returns for its reply to be collected.
    collecting_ = &replies;
    sim->onOutputReport(0, report);
    collecting_ = nullptr;
  }
  std::shared_ptr<TouchBoardSim> sim;

 private:
  std::vector<Bytes>* collecting_ = nullptr;
};

const std::uint8_t kArea[4] = {0x00, 0xF0, 0x01, 0x08};

// Searches on from one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
std::size_t countIn(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Takes the first n bytes of a report, which must have at least that many; used to compare headers
// without the padding.
Bytes echoOf(const Bytes& q, int n) { return Bytes(q.begin(), q.begin() + n); }

// Wires a scripted board to the rig's device. The board starts without an answer, so a test must
// set one or expect silence.
class StdExchange : public flashtest::FlashRig {
 protected:
  void SetUp() override {
    board = std::make_shared<ScriptedBoard>();
    start(board);
  }
  std::shared_ptr<ScriptedBoard> board;
};

struct ReadCase {
  const char* name;
  // The replies to an A0 request, built from it.
  std::function<std::vector<Bytes>(const Bytes&)> replies;
  int rc;
  // The starting value -7 stands for a status the call never stored.
  int status;
  bool copied;
};

TEST_F(StdExchange, ReadPackageAnswersAsTheTableSays) {
  // Builds a valid reply: the 13 request bytes echoed, the status in byte 13 and the 32 data
  // bytes, 0x40 to 0x5F, from byte 32.
  auto full = [](const Bytes& q, std::uint8_t status) {
    Bytes r(64, 0);
    std::copy(q.begin(), q.begin() + 13, r.begin());
    r[13] = status;
    for (int i = 0; i < 32; ++i) r[32 + i] = static_cast<std::uint8_t>(0x40 + i);
    return r;
  };
  const ReadCase cases[] = {
      {"status 0 copies bytes 32..63", [&](const Bytes& q) { return std::vector<Bytes>{full(q, 0)}; }, 0, 0, true},
      {"status 3 copies nothing", [&](const Bytes& q) { return std::vector<Bytes>{full(q, 3)}; }, 0, 3, false},
      {"a touch report in between is skipped",
       [&](const Bytes& q) {
         Bytes touch(64, 0);
         touch[0] = 0x01;
         touch[1] = 7;
         return std::vector<Bytes>{touch, full(q, 0)};
       },
       0, 0, true},
      // Only the 13 echoed bytes, no status byte: not a reply.
      {"a short read never matches", [&](const Bytes& q) { return std::vector<Bytes>{echoOf(q, 13)}; }, 1, -7, false},
      {"another package's reply is no reply",
       [&](const Bytes& q) {
         Bytes r = full(q, 0);
         // Byte 7 is the low byte of the package index, so the reply names package 4 instead of 5
         // and differs in nothing else.
         r[7] ^= 1;
         return std::vector<Bytes>{r};
       },
       1, -7, false},
      {"silence times out", [&](const Bytes&) { return std::vector<Bytes>{}; }, 1, -7, false},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    board->answer = [&](const Bytes& q, std::vector<Bytes>& out) { out = c.replies(q); };
    board->outputs.clear();
    std::uint8_t data[32];
    // A fill that occurs nowhere in the reply shows whether the buffer was written at all.
    std::memset(data, 0xEE, sizeof data);
    int status = -7;
    // The return code tells whether a reply came, the status what the board said in it: a refusal
    // with status 3 still returns 0, so callers have to look at both.
    EXPECT_EQ(FU_ReadFlash_Std(dev_.get(), kArea, 5, 32, 32, data, status), c.rc);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(data[0], c.copied ? 0x40 : 0xEE);
    EXPECT_EQ(data[31], c.copied ? 0x5F : 0xEE);
    ASSERT_EQ(board->outputs.size(), 1u);
    // The request holds the four address bytes as given, index 5 as four bytes with the low byte
    // first, then the two sizes of 32 (0x20).
    const Bytes want = {0x80, 0xFF, 0xA0, 0x00, 0xF0, 0x01, 0x08, 0x05, 0x00, 0x00, 0x00, 0x20, 0x20};
    EXPECT_EQ(echoOf(board->outputs[0], 13), want);
    EXPECT_EQ(board->outputs[0].size(), 64u);
    // The stray reports are read and dropped: nothing stays in the ring.
    std::uint8_t rest[64];
    EXPECT_EQ(dev_->ReadHID(rest, 64), 0);
  }
}

TEST_F(StdExchange, RefusedBeforeAnythingIsWritten) {
  std::uint8_t data[32];
  int status = 0;
  // Each call here has one unusable argument, a zero size or a missing address, and must return 1
  // without a report leaving.
  EXPECT_EQ(FU_ReadFlash_Std(dev_.get(), kArea, 0, 32, 0, data, status), 1);
  EXPECT_EQ(FU_ReadFlash_Std(dev_.get(), nullptr, 0, 32, 32, data, status), 1);
  EXPECT_EQ(FU_Burn(dev_.get(), 0, 32, 0, data, status), 1);
  EXPECT_EQ(FU_BurnStart(dev_.get(), 1, 32, kArea, 0, status), 1);
  EXPECT_EQ(FU_BurnEnd(dev_.get(), 1, 0, kArea, 544, status), 1);
  EXPECT_TRUE(board->outputs.empty());
}

TEST_F(StdExchange, BurnReportsCarryTheirFieldsByteForByte) {
  board->answer = [](const Bytes& q, std::vector<Bytes>& out) {
    Bytes r = q;
    // The status follows the echoed header, which is 9 bytes long in a package report (E0) and 13
    // in the start and end reports.
    r[q[2] == 0xE0 ? 9 : 13] = 0;
    out.push_back(r);
  };
  int status = -1;
  ASSERT_EQ(FU_BurnStart(dev_.get(), 1, 32, kArea, 544, status), 0);
  EXPECT_EQ(status, 0);
  std::uint8_t data[32];
  for (int i = 0; i < 32; ++i) data[i] = static_cast<std::uint8_t>(i + 1);
  // Index 258 is 0x0102 and needs two bytes, so a header that kept just the low one would show.
  ASSERT_EQ(FU_Burn(dev_.get(), 258, 32, 32, data, status), 0);
  ASSERT_EQ(FU_BurnEnd(dev_.get(), 1, 32, kArea, 544, status), 0);
  ASSERT_EQ(board->outputs.size(), 3u);
  // After the type 01 and the package size 0x20 come the area address and the length 544, which is
  // 0x0220 and so goes out as 20 02 00 00.
  const Bytes start = {0x80, 0xFF, 0xEE, 0x01, 0x20, 0x00, 0xF0, 0x01, 0x08, 0x20, 0x02, 0x00, 0x00};
  EXPECT_EQ(echoOf(board->outputs[0], 13), start);
  const Bytes pkg = {0x80, 0xFF, 0xE0, 0x02, 0x01, 0x00, 0x00, 0x20, 0x20};
  EXPECT_EQ(echoOf(board->outputs[1], 9), pkg);
  // The data starts at byte 32 of the report, not right behind the 9-byte header.
  EXPECT_EQ(Bytes(board->outputs[1].begin() + 32, board->outputs[1].end()), Bytes(data, data + 32));
  EXPECT_EQ(board->outputs[2][2], 0xEF);
}

// ---------------------------------------------------------------------------
// The common record.

TEST(CommBoardInfo, FieldsSitAtTheirFlashOffsetsBothWays) {
  tagCommBoardInfo c;
  std::memset(&c, 0, sizeof c);
  c.BoardType = 13;
  std::memcpy(c.SubType, "20 SP", 5);
  std::memset(c.SN, 'S', sizeof c.SN);  // fills its width
  std::memcpy(c.BomNo, "BOM", 3);
  c.ExpressKey = 0x11;
  c.BY1 = 0x7654321;
  c.CalPoints[0][0] = 1234;
  // The last of the 17 points: 16 points of 8 bytes and one coordinate of 4 after offset 176 give
  // offset 308.
  c.CalPoints[16][1] = -2;
  c.MaxPoints = 10;
  c.Mirroring = 1;
  // The last reserved byte lies at 487, directly before kx at 488, which pins the size of the
  // reserved block.
  c.reserved2[167] = 0xAB;
  // Four different bytes, so that a wrong byte order cannot go unnoticed.
  c.kx = 0x01020304;
  c.yoff = -1;
  c.nlport = 0x21;
  c.supportges = 0x28;
  c.gesstartY = 300;
  c.gesendy = 0x5000;
  c.sinport = 0x31;
  c.penreserve = 0x38;
  c.MagicNum = 0x5A5A;
  std::uint8_t b[FU_COMM_INFO_SIZE];
  FU_PackCommBoardInfo(c, b);
  auto le32 = [&](int at) {
    // The top byte is made unsigned before the shift, as a value of 0x80 or more shifted by 24
    // would not fit an int; -1 at offset 500 needs this.
    return static_cast<std::int32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<unsigned>(b[at + 3]) << 24));
  };
  EXPECT_EQ(le32(0), 13);
  EXPECT_EQ(std::memcmp(b + 4, "20 SP", 5), 0);
  EXPECT_EQ(b[24], 'S');
  // Bytes 24 and 55 are the first and last of the 32-byte serial number, which is stored without a
  // terminator.
  EXPECT_EQ(b[55], 'S');
  EXPECT_EQ(std::memcmp(b + 56, "BOM", 3), 0);
  EXPECT_EQ(le32(72), 0x11);
  EXPECT_EQ(le32(168), 0x7654321);
  EXPECT_EQ(le32(176), 1234);
  EXPECT_EQ(le32(308), -2);
  EXPECT_EQ(le32(312), 10);
  EXPECT_EQ(le32(316), 1);
  EXPECT_EQ(b[487], 0xAB);
  EXPECT_EQ(le32(488), 0x01020304);
  EXPECT_EQ(le32(500), -1);
  // The pin fields are single bytes, eight from 504 to 511 and eight from 520 to 527, around the
  // two 4-byte gesture limits at 512 and 516.
  EXPECT_EQ(b[504], 0x21);
  EXPECT_EQ(b[511], 0x28);
  EXPECT_EQ(le32(512), 300);
  EXPECT_EQ(le32(516), 0x5000);
  EXPECT_EQ(b[520], 0x31);
  EXPECT_EQ(b[527], 0x38);
  EXPECT_EQ(le32(528), 0x5A5A);
  tagCommBoardInfo back;
  FU_UnpackCommBoardInfo(b, back);
  std::uint8_t again[FU_COMM_INFO_SIZE];
  FU_PackCommBoardInfo(back, again);
  // The packed bytes are compared and not the structs, whose padding may differ.
  EXPECT_EQ(std::memcmp(b, again, sizeof b), 0);
  EXPECT_EQ(back.gesendy, 0x5000);
  EXPECT_EQ(back.CalPoints[16][1], -2);
}

// ---------------------------------------------------------------------------
// Standard generation against the simulator.

class StdSim : public flashtest::FlashRig {
 protected:
  // Builds a standard board with its default flash and points the area globals at it.
  void SetUp() override {
    TouchBoardSim::Identity id;
    id.touchProtocol = 2;
    sim = std::make_shared<TouchBoardSim>(id);
    sim->storeDefaults();
    start(std::make_shared<SimBoard>(sim));
    // The area readers take no address argument, so the globals must name this simulator's areas
    // before the first read.
    std::memcpy(g_acFwAppEraseAddr, id.appAddr, 4);
    std::memcpy(g_acFwCommCfgEraseAddr, id.commAddr, 4);
    std::memcpy(g_acFwSpcCfgEraseAddr, id.privAddr, 4);
  }
  std::shared_ptr<TouchBoardSim> sim;
};

TEST_F(StdSim, AreaReadersFirmwareNameAndSideGains) {
  tagCommBoardInfo c;
  ASSERT_EQ(FU_GetCommCfgInfoFromFlash(dev_.get(), &c), 0);
  EXPECT_EQ(c.BoardType, 13);
  EXPECT_STREQ(std::string(c.SubType, strnlen(c.SubType, 20)).c_str(), "20 SP");
  EXPECT_EQ(c.MaxPoints, 10);
  EXPECT_EQ(c.CalPoints[1][0], 2048);
  // Starts at -1 so that the third gain, which is 0, is also seen to be read.
  int gains[4] = {-1, -1, -1, -1};
  ASSERT_EQ(FU_IRMULT_GetSideGain(dev_.get(), gains), 0);
  EXPECT_EQ(gains[0], 7);
  EXPECT_EQ(gains[1], 6);
  EXPECT_EQ(gains[2], 0);
  EXPECT_EQ(gains[3], 3);
  tagConnectInfo info;
  std::memset(&info, 0, sizeof info);
  ASSERT_EQ(FU_IRMULT_GetFirmwareName(dev_.get(), info), 0);
  EXPECT_EQ(std::string(info.FirmwareName, strnlen(info.FirmwareName, 20)), "TouchModule-2015");
  // Bytes 23 and 24 both FF: never named.
  Bytes priv = sim->area(g_acFwSpcCfgEraseAddr);
  priv[23] = priv[24] = 0xFF;
  sim->setArea(g_acFwSpcCfgEraseAddr, priv);
  EXPECT_EQ(FU_IRMULT_GetFirmwareName(dev_.get(), info), -2);
  // A refused read leaves the package zeroed.
  sim->setReadStatus(1, 3);
  // The gains lie in private package 1. When the board refuses that package the call still returns
  // 0, and zeros are all the caller gets.
  ASSERT_EQ(FU_IRMULT_GetSideGain(dev_.get(), gains), 0);
  EXPECT_EQ(gains[0], 0);
  EXPECT_EQ(gains[3], 0);
  std::vector<std::uint8_t> whole(FU_PRIVATE_SIZE);
  // Lifts the refusal of package 1, since the whole private area is read next.
  sim->setReadStatus(1, 0);
  ASSERT_EQ(FU_GetPrivateCfgInfoFromFlash(dev_.get(), whole.data()), 0);
  // 100 * 7 + 3 is 703, which leaves 191 in a byte.
  EXPECT_EQ(whole[100], static_cast<std::uint8_t>(100 * 7 + 3));
  // An erased common area reads without error.
  sim->setArea(g_acFwCommCfgEraseAddr, Bytes(544, 0xFF));
  ASSERT_EQ(FU_GetCommCfgInfoFromFlash(dev_.get(), &c), 0);
  // An int of four FF bytes is -1; that value, and not the return code, tells the caller that the
  // area is erased.
  EXPECT_EQ(c.BoardType, -1);
}

// The common record's burn logs, after the geometry factors, the two pin-map
// lines and then the package count, and writes the packed record.
TEST_F(StdSim, GeneralConfigBurnLogsThePinMapsBeforeThePackageCount) {
  tagCommBoardInfo c;
  std::memset(&c, 0, sizeof c);
  c.BoardType = 13;
  // The fields get different values, so two of them swapped in a log line would not pass.
  c.kx = 11, c.ky = 12, c.xoff = -13, c.yoff = 14;
  c.nlport = 1, c.nlpin = 2, c.i2ctype = 3, c.sclport = 4, c.sclpin = 5, c.sdaport = 6, c.sdapin = 7;
  c.supportges = 8, c.gesstartY = 900, c.gesendy = 1000;
  c.sinport = 21, c.sinpin = 22, c.ackport = 23, c.ackpin = 24, c.ledport = 25, c.ledpin = 26;
  c.supportpen = 27, c.penreserve = 28;
  ASSERT_EQ(FU_WriteGeneralConfigToDevice(dev_.get(), c, g_acFwCommCfgEraseAddr), 0);
  // The log has to be written out before the test reads its file.
  FlushDebugFile();
  std::vector<std::string> lines;
  std::istringstream log(comLog());
  for (std::string line; std::getline(log, line);) {
    if (line.find("FU_WriteGeneralConfigToDevice") != std::string::npos) lines.push_back(line);
  }
  const std::vector<std::string> expected = {
      "      kx:11,ky:12,xoff:-13,yoff:14",
      "      nl(1c:2c)type(3c)scl(4c:5c)sda(6c:7c)support(8c)start(900)end(1000)",
      "      sin(21c:22c)ack(23c:24c)led(25c:26c)support(27c)reserve(28c)",
      "  GeneralConfig TotalPkgNum:17",
  };
  // Looks for the first expected line and stops at the end of the list if there is none; the
  // assertion after it then prints the log instead of letting the loop read past the lines.
  std::size_t at = 0;
  while (at < lines.size() && lines[at].find(expected[0]) == std::string::npos) ++at;
  ASSERT_LE(at + expected.size(), lines.size()) << comLog();
  for (std::size_t k = 0; k < expected.size(); ++k) {
    const std::string& line = lines[at + k];
    // Compares just the end of the line, as what stands before the text is not under test; the
    // minimum keeps substr within a line shorter than expected.
    EXPECT_EQ(line.substr(line.size() - std::min(line.size(), expected[k].size())), expected[k]);
  }
  std::uint8_t packed[FU_COMM_INFO_SIZE];
  FU_PackCommBoardInfo(c, packed);
  const Bytes area = sim->area(g_acFwCommCfgEraseAddr);
  // Checked first because the comparison below reads that many bytes of the area.
  ASSERT_GE(area.size(), sizeof packed);
  EXPECT_TRUE(std::equal(packed, packed + sizeof packed, area.begin()));
}

TEST_F(StdSim, AnAreaReadStopsAtTheFirstFailedPackageAndLeavesTheRecord) {
  sim->setSilentReads({9});
  tagCommBoardInfo c;
  std::memset(&c, 0x33, sizeof c);
  EXPECT_EQ(FU_GetCommCfgInfoFromFlash(dev_.get(), &c), 1);
  // Packages 0 to 8 had arrived and the board type is in the first, yet the record keeps its fill
  // of 0x33: it is unpacked after the last package only.
  EXPECT_EQ(c.BoardType, 0x33333333);
}

TEST_F(StdSim, GainRewriteChangesOnlyBytes44To47) {
  const Bytes before = sim->area(g_acFwSpcCfgEraseAddr);
  // Eight gains go in but the first four are used, one byte each: 0x104 is stored as 4, and the 9s
  // must not show up behind byte 47.
  const int gains[8] = {1, 2, 3, 0x104, 9, 9, 9, 9};
  ASSERT_EQ(FU_BurnGainToFlash(dev_.get(), gains), 0);
  const Bytes after = sim->area(g_acFwSpcCfgEraseAddr);
  // Equal sizes let the loop below index both copies with one counter.
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (i >= 44 && i <= 47) continue;
    ASSERT_EQ(after[i], before[i]) << "byte " << i;
  }
  EXPECT_EQ(after[44], 1);
  EXPECT_EQ(after[45], 2);
  EXPECT_EQ(after[46], 3);
  EXPECT_EQ(after[47], 4);
}

// One call of the merge function: which package is read, where the new bytes go and how the board
// answers, followed by the expected return code and replaced range.
struct OrganizeCase {
  const char* name;
  int pkgIndex;
  int byteIndex;
  Bytes newData;  // empty: a null pointer
  int len;
  int readStatus;  // what the board answers the package read with; -1 silence
  int rc;
  // Bytes of the package as read that the new data replaces: [from, to).
  int from;
  int to;
};

TEST_F(StdSim, OrganizeDataPutsNewBytesIntoThePackageAsRead) {
  // Each byte is different, so data copied to or from a wrong offset shows.
  const Bytes fresh = {0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8};
  const Bytes whole(32, 0xC3);
  // Positions outside 0 to 31 copy nothing, and data running over the end is cut: 8 bytes at index
  // 29 replace bytes 29, 30 and 31 with D1, D2 and D3. A read that is refused or not answered
  // gives 1, so that no half-known package gets burned.
  const OrganizeCase cases[] = {
      {"the whole package", 2, 0, whole, 32, 0, 0, 0, 32},
      {"four bytes in the middle", 1, 5, fresh, 4, 0, 0, 5, 9},
      {"the last byte", 3, 31, fresh, 1, 0, 0, 31, 32},
      {"new data past the end is cut at byte 31", 4, 29, fresh, 8, 0, 0, 29, 32},
      {"no new data: the package as read", 6, 0, {}, 4, 0, 0, 0, 0},
      {"nothing to copy", 6, 3, fresh, 0, 0, 0, 0, 0},
      {"an index before the package copies nothing", 6, -1, fresh, 4, 0, 0, 0, 0},
      {"an index past the package copies nothing", 6, 32, fresh, 4, 0, 0, 0, 0},
      {"a read the board refuses is no package to burn", 2, 0, fresh, 4, 3, 1, 0, 0},
      {"a silent board", 2, 0, fresh, 4, -1, 1, 0, 0},
  };
  const Bytes area = sim->area(g_acFwSpcCfgEraseAddr);
  for (const OrganizeCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.readStatus < 0)
      sim->setSilentReads({c.pkgIndex});
    else
      sim->setReadStatus(c.pkgIndex, c.readStatus);
    FlushDebugFile();
    // Errors of earlier cases may already be in the log, so the difference counts and not the
    // total.
    const std::size_t errorsBefore = countIn(comLog(), "  read data error");
    // Eight bytes longer than a package, so that a write past byte 31 lands in the buffer and is
    // seen.
    std::uint8_t pkg[40];
    std::memset(pkg, 0xEE, sizeof pkg);
    EXPECT_EQ(FU_OrganizeDataByByteIndexOfPkg(dev_.get(), g_acFwSpcCfgEraseAddr, c.pkgIndex, c.byteIndex,
                                              c.newData.empty() ? nullptr : c.newData.data(), c.len, pkg),
              c.rc);
    FlushDebugFile();
    EXPECT_EQ(countIn(comLog(), "  read data error"), errorsBefore + (c.rc != 0 ? 1 : 0));
    Bytes want(pkg, pkg + 40);
    if (c.rc == 0) {
      // The expected package starts as the 32 stored bytes at index * 32, and the new bytes are
      // then laid over them.
      std::copy(area.begin() + c.pkgIndex * 32, area.begin() + c.pkgIndex * 32 + 32, want.begin());
      for (int i = c.from; i < c.to; ++i) want[i] = c.newData[i - c.from];
    } else {
      // Only the first four bytes are cleared before the read.
      want.assign(40, 0xEE);
      std::fill(want.begin(), want.begin() + 4, 0);
    }
    for (int i = 32; i < 40; ++i) want[i] = 0xEE;  // nothing past the package
    EXPECT_EQ(Bytes(pkg, pkg + 40), want);
    // Both kinds of fault are taken back, as the next case may use the same package.
    sim->setSilentReads({});
    sim->setReadStatus(c.pkgIndex, 0);
  }
  // No device: nothing touched, nothing asked.
  std::uint8_t pkg[32];
  // Without a device not even the first four bytes are cleared, unlike after a failed read.
  std::memset(pkg, 0xEE, sizeof pkg);
  sim->clearReceived();
  EXPECT_EQ(FU_OrganizeDataByByteIndexOfPkg(nullptr, g_acFwSpcCfgEraseAddr, 1, 0, fresh.data(), 4, pkg), 1);
  EXPECT_EQ(Bytes(pkg, pkg + 32), Bytes(32, 0xEE));
  EXPECT_TRUE(sim->received().empty());
}

// ---------------------------------------------------------------------------
// First generation.

class FwExchange : public StdExchange {};

TEST_F(FwExchange, ReadMatchesOnTypeNotOnPackageIndex) {
  struct Case {
    const char* name;
    std::function<Bytes(const Bytes&)> reply;
    int rc;
  };
  // A reply carries the type in byte 5 and the index in bytes 6 and 7, one place further than the
  // request does, and its 50 data bytes from byte 8.
  auto reply = [](const Bytes& q, std::uint8_t type, std::uint8_t lo, std::uint8_t hi) {
    Bytes r(64, 0);
    r[0] = 0x02;
    r[1] = q[1];
    r[2] = 0x08;
    r[5] = type;
    r[6] = lo;
    r[7] = hi;
    for (int i = 0; i < 50; ++i) r[8 + i] = static_cast<std::uint8_t>(i + 1);
    return r;
  };
  // A reply with another index is accepted as long as the type fits, so the reader relies on one
  // request being answered at a time. An index of FF FF means an empty package and gives -2, while
  // a reply of another type is passed over until the time-out gives 1.
  const Case cases[] = {
      {"the asked package", [&](const Bytes& q) { return reply(q, q[4], q[5], q[6]); }, 0},
      {"another package of the same type", [&](const Bytes& q) { return reply(q, q[4], 9, 0); }, 0},
      {"FF FF: never written", [&](const Bytes& q) { return reply(q, q[4], 0xFF, 0xFF); }, -2},
      {"another type", [&](const Bytes& q) { return reply(q, 3, q[5], q[6]); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    board->answer = [&](const Bytes& q, std::vector<Bytes>& out) { out.push_back(c.reply(q)); };
    board->outputs.clear();
    std::uint8_t data[50];
    std::memset(data, 0xEE, sizeof data);
    EXPECT_EQ(FW_HID_DataRead(dev_.get(), 0xE3, 0x0104, 2, data, 64, 2), c.rc);
    EXPECT_EQ(data[0], c.rc == 0 ? 1 : 0xEE);
    EXPECT_EQ(data[49], c.rc == 0 ? 50 : 0xEE);
    ASSERT_EQ(board->outputs.size(), 1u);
    // Type 2 is followed by index 0x0104 with its low byte first, 04 01.
    const Bytes want = {0x02, 0xE3, 0x01, 0x00, 0x02, 0x04, 0x01};
    EXPECT_EQ(echoOf(board->outputs[0], 7), want);
  }
}

// Puts a first-generation board with default flash behind the rig's device; the tests address its
// packages by type and index, such as (2, 3).
class FwSim : public flashtest::FlashRig {
 protected:
  void SetUp() override {
    TouchBoardSim::Identity id;
    id.touchProtocol = 1;
    sim = std::make_shared<TouchBoardSim>(id);
    sim->storeDefaults();
    start(std::make_shared<SimBoard>(sim));
  }
  std::shared_ptr<TouchBoardSim> sim;
};

TEST_F(FwSim, ReadersFillTheRecordGainsAndCalibration) {
  EXPECT_EQ(FW_GetFlashState(dev_.get()), 7);
  tagBoardInfo board;
  std::memset(&board, 0, sizeof board);
  board.boardtype = 13;
  ASSERT_EQ(FW_GetFlashInfo(dev_.get(), &board), 0);
  EXPECT_STREQ(board.acSubType, "20 SP");
  EXPECT_STREQ(board.serialnum, "SN000000000001");
  EXPECT_EQ(board.maxpoints, 10);
  // Stored 7, 6, 0, 3: gains 0, 1, 7, 4.
  EXPECT_EQ(g_com_anBulkSideGains[0], 0);
  EXPECT_EQ(g_com_anBulkSideGains[1], 1);
  EXPECT_EQ(g_com_anBulkSideGains[2], 7);
  EXPECT_EQ(g_com_anBulkSideGains[3], 4);
  EXPECT_EQ(g_nIRGainValue.load(), 5);
  tagConnectInfo info;
  std::memset(&info, 0, sizeof info);
  tagPoint points[17] = {};
  ASSERT_EQ(FW_SetConnCaliInfo(dev_.get(), &info, points), 0);
  EXPECT_EQ(points[1].x, 2048);
  EXPECT_EQ(points[5].y, 63488);
  // Marker missing: 4; package 3 empty: 1.
  sim->setFwPackage(2, 3, Bytes{'X'});
  EXPECT_EQ(FW_GetFlashState(dev_.get()), 4);
  // Erased and overwritten packages give different states, which lets the caller refuse the one
  // and accept the other.
  sim->eraseFwPackage(2, 3);
  EXPECT_EQ(FW_GetFlashState(dev_.get()), 1);
  // A serial number package that starts with FF reads back empty.
  sim->setFwPackage(2, 6, Bytes(50, 0xFF));
  std::memset(&board, 0, sizeof board);
  ASSERT_EQ(FW_GetFlashInfo(dev_.get(), &board), 0);
  EXPECT_STREQ(board.serialnum, "");
}

TEST_F(FwSim, CalibrationPointsAreWrittenLowByteFirstAndCommitted) {
  tagPoint points[17] = {};
  points[0] = {1234, 567};
  points[16] = {65535, 1};
  ASSERT_EQ(FW_SetFlashCalibrateInfo(dev_.get(), points), 0);
  const Bytes p10 = sim->fwPackage(2, 10);
  ASSERT_EQ(p10.size(), 50u);
  // Each point takes four bytes, x before y: 1234 is 0x04D2 and 567 is 0x0237.
  EXPECT_EQ(Bytes(p10.begin(), p10.begin() + 4), (Bytes{0xD2, 0x04, 0x37, 0x02}));
  const Bytes p11 = sim->fwPackage(2, 11);
  // Package 10 holds the points 0 to 11 and package 11 the rest, so point 16 starts at byte (16 -
  // 12) * 4 = 16.
  EXPECT_EQ(Bytes(p11.begin() + 16, p11.begin() + 20), (Bytes{0xFF, 0xFF, 0x01, 0x00}));
  const auto upgrade = flashtest::Bytes{0x02, 0xE2, 0x01, 0x00, 0x02, 0x02, 0x00};
  bool sawUpgrade = false;
  // Looks through all reports received, since the place of the E2 command among them is not what
  // is tested.
  for (const Bytes& b : sim->received())
    if (std::equal(upgrade.begin(), upgrade.end(), b.begin())) sawUpgrade = true;
  EXPECT_TRUE(sawUpgrade);
}

TEST_F(FwSim, SingleByteWritesKeepTheRestOfSpecialPackageZero) {
  // The flash takes whole packages, so changing one byte means reading the 50, replacing it and
  // writing all back; this copy shows whether the others survived.
  const Bytes before = sim->fwPackage(3, 0);
  ASSERT_EQ(FW_WriteFlashIRGain(dev_.get(), 0, 6), 0);
  Bytes after = sim->fwPackage(3, 0);
  EXPECT_EQ(after[44], 6);
  // With the one changed byte put back the whole package must equal the old one.
  after[44] = before[44];
  EXPECT_EQ(after, before);
  // This selector is refused with -1, while 2 in the next call writes byte 1 of the package.
  EXPECT_EQ(FW_WriteFlashCapLMD(dev_.get(), 0, 1, 9), -1);
  ASSERT_EQ(FW_WriteFlashCapLMD(dev_.get(), 0, 2, 33), 0);
  EXPECT_EQ(sim->fwPackage(3, 0)[1], 33);
  // An empty special package: 1, and no upgrade command is sent.
  sim->eraseFwPackage(3, 0);
  // The writes above have sent E2 commands of their own, which must not be taken for one sent
  // here.
  sim->clearReceived();
  // Without the old contents there is nothing to merge into, so the call stops after the read and
  // leaves the board in its normal state.
  EXPECT_EQ(FW_WriteFlashIRGain(dev_.get(), 0, 2), 1);
  for (const Bytes& b : sim->received()) EXPECT_NE(b[1], 0xE2);
}

TEST(FwPackages, HotkeyPackagesHoldThreeKeysWithOrderedEdges) {
  static tagBoardInfo info;
  static tagKeyBoardInfo keys;
  std::memset(&info, 0, sizeof info);
  std::memset(&keys, 0, sizeof keys);
  info.boardtype = 7;
  keys.nTotalKeyNum = 4;
  // Used slots with gaps between them: the packages must hold the keys close together, three in
  // package 14 and the fourth in 15.
  const int keySlots[] = {2, 5, 6, 9};
  for (int k = 0; k < 4; ++k) {
    const int s = keySlots[k];
    keys.nSeqNo[s] = k + 1;
    // 300 is 0x012C, so as the larger edge it appears as 44, 1 behind the 100.
    keys.X0[s] = 300 + k;
    keys.X1[s] = 100;  // swapped: smaller first when written
    keys.Y0[s] = 50;
    keys.Y1[s] = 0x1234;
    keys.K0[s] = static_cast<std::uint8_t>(0x10 + k);
  }
  QList<uchar> p14, p15;
  FW_SetHotkeyInfo(14, p14, info, keys);
  FW_SetHotkeyInfo(15, p15, info, keys);
  ASSERT_EQ(p14.size(), 50);
  ASSERT_EQ(p15.size(), 50);
  // One entry has 13 bytes: the position, the smaller x and y, the larger x and y with low bytes
  // first, the key code 0x10, two zeros and the total of 4 keys.
  const uchar first[13] = {0, 100, 0, 50, 0, 44, 1, 0x34, 0x12, 0x10, 0, 0, 4};
  for (int i = 0; i < 13; ++i) EXPECT_EQ(p14[i], first[i]) << i;
  // Entries follow each other every 13 bytes, so the third starts at 26 and its key code is at 35.
  EXPECT_EQ(p14[26], 2);     // the third key at position 2
  EXPECT_EQ(p14[26 + 9], 0x12);
  EXPECT_EQ(p15[0], 0);      // the fourth key at position 0 of package 15
  EXPECT_EQ(p15[9], 0x13);
  // A second entry would start here with position 1; the 0 shows that nothing follows the fourth
  // key.
  EXPECT_EQ(p15[13], 0);
  // Type 7 without keys: all zero; type 8 walks the slots all the same.
  keys.nTotalKeyNum = 0;
  QList<uchar> none, walked;
  FW_SetHotkeyInfo(14, none, info, keys);
  for (uchar b : none) EXPECT_EQ(b, 0);
  // The key total is still 0, so for this type the sequence numbers left in the slots must be what
  // brings the first key in.
  info.boardtype = 8;
  FW_SetHotkeyInfo(14, walked, info, keys);
  EXPECT_EQ(walked[9], 0x10);
}

TEST_F(FwSim, ConfigurationPackagesOfTheGeneralArea) {
  static tagBoardInfo info;
  static tagKeyBoardInfo keys;
  std::memset(&info, 0, sizeof info);
  std::memset(&keys, 0, sizeof keys);
  // 15 characters of which the package keeps 12, so the three Y must not appear.
  std::memcpy(info.acSubType, "20 SPXXXXXXXYYY", 15);
  std::memcpy(info.serialnum, "SN000000000002", 14);
  info.SCRX0 = 0x1234;
  info.extranum = 80;  // more than package 16 holds
  for (int i = 0; i < 80; ++i) info.extraparm[i] = static_cast<std::uint8_t>(i + 1);
  // The order matters: the upgrade command opens the area, the packages fill it and the write
  // command commits them.
  ASSERT_EQ(FW_Write_UpgradeCmd(dev_.get(), 2, 17, 64), 0);
  // A package that is not sent returns 0 as well, so the loop can run through all 17 without
  // knowing which are skipped.
  for (int i = 0; i < 17; ++i) ASSERT_EQ(FW_WriteConfigByPkg(dev_.get(), i, 2, info, keys), 0) << i;
  ASSERT_EQ(FW_FlashWriteCmd(dev_.get(), 64), 0);
  // Packages 0, 1, 2, 9, 10, 11 and 13 are not sent.
  int sent = 0;
  for (const Bytes& b : sim->received()) {
    if (b[1] != 0xE4) continue;
    ++sent;
    const int pkg = b[5];
    EXPECT_TRUE(pkg != 0 && pkg != 1 && pkg != 2 && pkg != 9 && pkg != 10 && pkg != 11 && pkg != 13) << pkg;
    if (pkg == 16) {
      // The data starts at byte 7 of the 64-byte report, which leaves room for 57; byte i holds i
      // + 1, so the last one is 57.
      EXPECT_EQ(b[63], 57);  // 57 bytes of 80, the rest cut
    }
  }
  // 17 packages less the 7 that are skipped.
  EXPECT_EQ(sent, 10);
  EXPECT_EQ(sim->fwPackage(2, 4), [] {
    Bytes b(50, 0);
    std::memcpy(b.data(), "20 SPXXXXXXX", 12);
    return b;
  }());
  EXPECT_EQ(sim->fwPackage(2, 8)[0], 0x34);
  EXPECT_EQ(sim->fwPackage(2, 8)[1], 0x12);
  // The fifteenth byte compared is the zero behind the 14 characters.
  EXPECT_EQ(std::memcmp(sim->fwPackage(2, 6).data(), "SN000000000002", 15), 0);
}

}  // namespace
