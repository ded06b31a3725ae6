/*
 * Tests of the board registry, a pool of eight slots that each hold a board's connection record,
 * hotkey layout, frequency words and calibration model. A typical test registers made-up boards
 * with AddToPool, changes them through the setters, then reads them back by slot number through
 * the getters, the public arrays or the debug log. SetCalInfo is the step that derives data: from
 * 17 measured points it builds the standard points, the slopes and the hotkey zones. Many results
 * also depend on process-wide settings and on the connect limit, so GlobalsGuard and
 * ConnectLimitScope have to be in place before the calls they affect. The later tests run these
 * paths on several threads and compare whole structures against reference copies taken beforehand.
 */
#include "Pub/ConnectPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <new>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Com/DeviceGlobals.h"
#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "Platform/Launcher.h"
#include "support/ConnectLimit.h"
#include "support/EndingThread.h"
#include "support/TempAppRoot.h"
#include "support/Wait.h"

using tessaly::test::ConnectLimitScope;
using tessaly::test::TempAppRoot;

namespace {

// Saves and restores the globals these tests change.
struct GlobalsGuard {
  // These initializers run before the constructor body, so they capture the old values before the
  // body overwrites the globals. Moving the saves below those assignments would save the test
  // defaults instead.
  tagForceKey forceKey = g_strForceKey;
  // enableMT is saved and restored, but the constructor gives g_nEnableMT no default, so a test
  // that depends on its value sets it itself.
  int dualMode = g_nDualMode, manufacture = g_nManufacture, oem = g_nSupportOEMSoftware, enableMT = g_nEnableMT;
  int extraPoints = g_nNeedExtraPoints, emir = g_nNewEMIRCurConnBrdType.load();
  GlobalsGuard() {
    // Flag 1 leaves a board's own hotkey layout in force, so the forced values behind it can stay
    // zero.
    g_strForceKey = tagForceKey{1, 0, 0, 0, 0, 0, 0, 0};
    g_nDualMode = 0;
    g_nManufacture = 1;
    g_nSupportOEMSoftware = 0;
    g_nNeedExtraPoints = 1;
    // With -1, neither side of a composite board counts as the current one; its description then
    // reads EMIR without brackets.
    g_nNewEMIRCurConnBrdType = -1;
  }
  // Restoring in the destructor also covers a test that a failed ASSERT leaves early.
  ~GlobalsGuard() {
    g_strForceKey = forceKey;
    g_nDualMode = dualMode;
    g_nManufacture = manufacture;
    g_nSupportOEMSoftware = oem;
    g_nEnableMT = enableMT;
    g_nNeedExtraPoints = extraPoints;
    g_nNewEMIRCurConnBrdType = emir;
  }
};

// The whole record is zeroed first, so a field a test doesn't name is 0, apart from
// FlashUsedTimes.
tagConnectInfo board(int comNo, int boardType = 0, int connectType = 0) {
  tagConnectInfo c;
  memset(&c, 0, sizeof c);
  c.comNo = comNo;
  c.boardType = boardType;
  c.connectType = connectType;
  c.FlashUsedTimes = -1;
  return c;
}

// Builds a layout with the given key counts per bar. Key type, key number, sizes and zone words
// stay zero until a test fills them in.
tagHotKeyInfo layout(int expressKey = 0, int left = 0, int right = 0, int level = 0) {
  tagHotKeyInfo h;
  memset(&h, 0, sizeof h);
  h.expressKey = expressKey;
  h.CheckKey = 1;
  h.nHasLeftKey = left;
  h.nHasRightKey = right;
  h.nHasLevelKey = level;
  return h;
}

// Fills the structure as 24 consecutive 32-bit words counting up from base, so each word is
// distinct and a shifted or partial copy shows. The structure must therefore be at least 24 such
// words long. With base 100 the first word, nFREQ_PENUP_MIN, is 100 and the third,
// nFREQ_PENDOWN_MIN, is 102.
tagFreqInfo freq(int base = 0) {
  tagFreqInfo f;
  int32_t* w = reinterpret_cast<int32_t*>(&f);
  for (int i = 0; i < 24; ++i) w[i] = base + i;
  return f;
}

// Walks GetValidSeq, which takes the rank among occupied slots and returns the slot number. The
// loop has no bound of its own: it relies on a negative result once the rank passes the last
// occupied slot.
std::vector<int> occupiedSlots(CConnectPool& pool) {
  std::vector<int> out;
  for (int n = 0;; ++n) {
    const int seq = pool.GetValidSeq(n);
    if (seq < 0) break;
    out.push_back(seq);
  }
  return out;
}

// A calibration whose targets sit 1/32 in from the edges of a board that
// grows right and down: the standard points land on the board's edges.
std::vector<tagPoint> squareCalibration(int shift = 0) {
  // Index 0 is the centre, 1 to 8 run clockwise from the top left corner, and 15 and 16 are the
  // quarter targets near the top edge. Indices 9 to 14, the hotkey bar targets, stay zero unless a
  // test sets them.
  std::vector<tagPoint> p(17, tagPoint{0, 0});
  // 2048 is 65536 / 32. A target lies 30720 from the centre, which is 15/16 of the half width
  // 32768, so stretching by 16/15 gives 32768 - 32768 = 0 for the low edge and 65536 for the high
  // one. The shift moves all points alike and leaves these distances unchanged.
  const int lo = 2048 + shift, mid = 32768 + shift, hi = 63488 + shift;
  p[0] = {mid, mid};
  p[1] = {lo, lo};
  p[2] = {mid, lo};
  p[3] = {hi, lo};
  p[4] = {hi, mid};
  p[5] = {hi, hi};
  p[6] = {mid, hi};
  p[7] = {lo, hi};
  p[8] = {lo, mid};
  p[15] = {16384 + shift, lo};
  p[16] = {49152 + shift, lo};
  return p;
}

bool samePoint(const tagPoint& a, const tagPoint& b) { return a.x == b.x && a.y == b.y; }

}  // namespace

TEST(ConnectPool, StartsEmpty) {
  CConnectPool pool;
  EXPECT_EQ(pool.m_nTotalNum.load(), 0);
  // A slot state of -1 means free; an occupied slot shows 1 in the log lines checked further down.
  for (int i = 0; i < MAX_CONNECT_NUM; ++i) EXPECT_EQ(pool.m_nSlotState[i].load(), -1);
  EXPECT_EQ(pool.GetFirstSeqNo(), -1);
  EXPECT_EQ(pool.GetValidSeq(0), -1);
  // GetSeq takes a port, not a slot. Port 0 must not be found in an empty pool, whatever the
  // unused records contain.
  EXPECT_EQ(pool.GetSeq(0), -1);
}

TEST(ConnectPool, RegistersLooksUpAndFreesByPortAndSlot) {
  // Three boards are held at once here, so the limit is raised to the full pool size instead of
  // relying on the setting in force.
  ConnectLimitScope limit(MAX_CONNECT_NUM);
  TempAppRoot root(6);
  CConnectPool pool;
  ASSERT_EQ(pool.AddToPool(board(601, 8, 2), layout(5), freq(100)), 0);
  ASSERT_EQ(pool.AddToPool(board(602), layout(), freq()), 0);
  ASSERT_EQ(pool.AddToPool(board(3), layout(), freq()), 0);
  EXPECT_EQ(pool.m_nTotalNum.load(), 3);
  EXPECT_EQ(occupiedSlots(pool), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(pool.GetSeq(601), 0);
  EXPECT_EQ(pool.GetSeq(602), 1);
  EXPECT_EQ(pool.GetSeq(3), 2);
  EXPECT_EQ(pool.m_stConnectInfo[0].boardType, 8);
  EXPECT_EQ(pool.m_stHotKeyInfo[0].expressKey, 5);
  // The third word of freq(100), which shows that the frequency block was stored in order.
  EXPECT_EQ(pool.m_stFreqInfo[0].nFREQ_PENDOWN_MIN, 102);
  EXPECT_NE(root.readFile("log/debug_pub.txt")
                .indexOf("AddToPool OK, (seq=2, comNo=3) OK, m_nTotalNum=3, Slot(1, 1, 1, -1, -1, -1, -1, -1)"),
            -1);

  // The board of slot 1 leaves: its record stays, but the port is gone.
  ASSERT_EQ(pool.RemoveFromPool(602), 0);
  EXPECT_EQ(pool.m_stConnectInfo[1].comNo, 602);
  // Since the old record still carries port 602, the lookup has to check the slot state as well as
  // the port number.
  EXPECT_EQ(pool.GetSeq(602), -1);
  // Rank 1 means the second occupied slot. With slots 0 and 2 taken that is slot 2; once slot 1 is
  // filled again below, the same call returns 1.
  EXPECT_EQ(pool.GetValidSeq(1), 2);
  EXPECT_EQ(pool.m_nTotalNum.load(), 2);
  EXPECT_NE(root.readFile("log/debug_pub.txt")
                .indexOf("RemoveFromPool(seq=1, comNo=602) OK, m_nTotalNum=2, Slot(1, -1, 1, -1, -1, -1, -1, -1)"),
            -1);

  // The next board takes the freed slot.
  ASSERT_EQ(pool.AddToPool(board(101), layout(), freq()), 0);
  EXPECT_EQ(pool.GetSeq(101), 1);
  EXPECT_EQ(pool.GetValidSeq(1), 1);
  EXPECT_EQ(pool.GetFirstSeqNo(), 0);

  // Removing an unknown port is reported with -1 and leaves the count alone, so a stray removal
  // can't make it drift.
  EXPECT_EQ(pool.RemoveFromPool(999), -1);
  EXPECT_EQ(pool.m_nTotalNum.load(), 3);
  EXPECT_NE(root.readFile("log/debug_pub.txt").indexOf("RemoveFromPool(comNo=999)...."), -1);

  ASSERT_EQ(pool.RemoveFromPool(601), 0);
  EXPECT_EQ(pool.GetFirstSeqNo(), 1);
}

TEST(ConnectPool, ANinthBoardIsRefusedAndChangesNothing) {
  ConnectLimitScope limit(MAX_CONNECT_NUM + 1);  // the settings allow more than the pool holds
  TempAppRoot root(6);
  CConnectPool pool;
  for (int i = 0; i < MAX_CONNECT_NUM; ++i) ASSERT_EQ(pool.AddToPool(board(601 + i), layout(), freq()), 0);
  // The log only grows, so its size at this point marks where the text of the refused call starts.
  const QByteArray logBefore = root.readFile("log/debug_pub.txt");
  tagConnectInfo before[MAX_CONNECT_NUM];
  memcpy(before, pool.m_stConnectInfo, sizeof before);

  // The refused board carries its own layout and frequency values, so it differs from the boards
  // already held in more than its port.
  EXPECT_EQ(pool.AddToPool(board(700), layout(9), freq(5)), -1);
  EXPECT_EQ(pool.m_nTotalNum.load(), MAX_CONNECT_NUM);
  EXPECT_EQ(memcmp(before, pool.m_stConnectInfo, sizeof before), 0);
  EXPECT_EQ(pool.GetSeq(700), -1);
  // Refused with one line that says why and names the board.
  EXPECT_EQ(root.readFile("log/debug_pub.txt").mid(logBefore.size()).count('\n'), 1);
  EXPECT_TRUE(root.readFile("log/debug_pub.txt")
                  .mid(logBefore.size())
                  .contains("reach max connect num [8] (m_nTotalNum=8), board (comNo=700) not added"));

  // A slot freed again is taken by the next board.
  ASSERT_EQ(pool.RemoveFromPool(605), 0);
  EXPECT_EQ(pool.AddToPool(board(700), layout(), freq()), 0);
  EXPECT_EQ(pool.GetSeq(700), 4);
}

// The pool admits a board only while it holds fewer boards than the connect
// limit allows at that moment (the limit as set, never more than the 8
// slots): a limit lowered after a board's handshake began, as a tool dialog
// holds it at 0, keeps that board out. Each row: the limit, the boards the
// pool holds, whether one more is admitted.
TEST(ConnectPool, AdmissionFollowsTheConnectLimitAtThatMoment) {
  struct Row {
    int limit;
    int held;
    bool admitted;
  };
  // The rows cover both sides of each edge. A limit of 0 or below admits nothing, and limits of 9
  // and 100 still stop at eight boards, because the pool size caps them.
  const Row rows[] = {
      {0, 0, false}, {1, 0, true},  {1, 1, false}, {2, 1, true},  {3, 3, false}, {-1, 0, false},
      {8, 7, true},  {8, 8, false}, {9, 8, false}, {100, 7, true}, {100, 8, false},
  };
  TempAppRoot root(6);
  int comNo = 320;
  for (const Row& row : rows) {
    ++comNo;  // each row's board is named apart in the log
    SCOPED_TRACE("limit " + std::to_string(row.limit) + ", boards held " + std::to_string(row.held));
    CConnectPool pool;
    {
      // The boards already held are registered under the full limit, so the row's own limit
      // decides only about the one board under test.
      ConnectLimitScope roomy(MAX_CONNECT_NUM);
      for (int i = 0; i < row.held; ++i) ASSERT_EQ(pool.AddToPool(board(601 + i), layout(), freq()), 0);
    }
    ConnectLimitScope limit(row.limit);
    const QByteArray logBefore = root.readFile("log/debug_pub.txt");
    const int added = pool.AddToPool(board(comNo), layout(), freq());
    const QByteArray logged = root.readFile("log/debug_pub.txt").mid(logBefore.size());
    if (row.admitted) {
      EXPECT_EQ(added, 0);
      EXPECT_EQ(pool.m_nTotalNum.load(), row.held + 1);
      // The held boards fill the slots from 0 upwards, so the next one lands in the slot whose
      // number equals the count held before.
      EXPECT_EQ(pool.GetSeq(comNo), row.held);
      EXPECT_TRUE(logged.contains("AddToPool OK, (seq=" + QByteArray::number(row.held) + ", comNo=" + QByteArray::number(comNo) + ")"));
    } else {
      EXPECT_EQ(added, -1);
      EXPECT_EQ(pool.m_nTotalNum.load(), row.held);
      EXPECT_EQ(pool.GetSeq(comNo), -1);
      // The log names the limit that was applied, not the one set: 100 is shown as 8, while -1 is
      // shown as it is.
      const int shown = row.limit < MAX_CONNECT_NUM ? row.limit : MAX_CONNECT_NUM;
      EXPECT_TRUE(logged.contains("reach max connect num [" + QByteArray::number(shown) +
                                  "] (m_nTotalNum=" + QByteArray::number(row.held) +
                                  "), board (comNo=" + QByteArray::number(comNo) + ") not added"))
          << logged.constData();
      EXPECT_FALSE(logged.contains("AddToPool OK"));
    }
  }
}

// The pool does not reject a port it already holds. Lookup and removal both act on the lowest
// matching slot, so two boards on port 7 need two removals, and after the first one the lookup
// finds slot 1.
TEST(ConnectPool, ARepeatedPortIsFoundInItsLowerSlot) {
  ConnectLimitScope limit(MAX_CONNECT_NUM);
  CConnectPool pool;
  ASSERT_EQ(pool.AddToPool(board(7, 1), layout(), freq()), 0);
  ASSERT_EQ(pool.AddToPool(board(7, 2), layout(), freq()), 0);
  EXPECT_EQ(pool.GetSeq(7), 0);
  ASSERT_EQ(pool.RemoveFromPool(7), 0);
  EXPECT_EQ(pool.GetSeq(7), 1);
  EXPECT_EQ(pool.m_nTotalNum.load(), 1);
}

TEST(ConnectPool, SlotAccessorsRefuseBadOrFreeSlotsWithoutWriting) {
  ConnectLimitScope limit(MAX_CONNECT_NUM);
  CConnectPool pool;
  ASSERT_EQ(pool.AddToPool(board(1), layout(3), freq(10)), 0);
  ASSERT_EQ(pool.AddToPool(board(2), layout(), freq()), 0);
  ASSERT_EQ(pool.RemoveFromPool(2), 0);  // slot 1 free again

  struct Case {
    int seq;
    int result;
  };
  // Slot 1 was used and freed, slot 7 was never used, and 8 is the first number past the end. Slot
  // 0 is the one row expected to succeed.
  const Case cases[] = {{-1, -1}, {INT_MIN, -1}, {1, -1}, {7, -1}, {8, -1}, {100, -1}, {0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seq);
    tagHotKeyInfo h = layout(77);
    tagFreqInfo f = freq(500);
    tagCalMapInfo m;
    // A non-zero fill pattern makes any write by a refused call visible, which a zeroed structure
    // would hide. The values 77 and 500 do the same job for the other two.
    memset(&m, 0x5A, sizeof m);
    const tagCalMapInfo untouched = m;
    EXPECT_EQ(pool.GetHotkeyInfo(c.seq, h), c.result);
    EXPECT_EQ(pool.GetFreqInfo(c.seq, f), c.result);
    EXPECT_EQ(pool.GetCalInfo(c.seq, m), c.result);
    EXPECT_EQ(h.expressKey, c.result == 0 ? 3 : 77);
    EXPECT_EQ(f.nFREQ_PENUP_MIN, c.result == 0 ? 10 : 500);
    if (c.result == 0) {
      EXPECT_EQ(m.IsCalibrateOK, 0);
    } else {
      EXPECT_EQ(memcmp(&m, &untouched, sizeof m), 0);
    }
    // The setters run after the getters, so slot 0 is still read as 3 and 10 before 42 and 900
    // replace them. The checks below the loop read those new values.
    EXPECT_EQ(pool.SetHotkeyInfo(c.seq, layout(42)), c.result);
    EXPECT_EQ(pool.SetFreqInfo(c.seq, freq(900)), c.result);
    // A centre of 0, 0 marks a board as not calibrated. On an occupied slot that is still a
    // successful call, so the expected result is 0 there as well.
    tagPoint pts[17] = {};
    EXPECT_EQ(pool.SetCalInfo(c.seq, 17, pts), c.result);
    char a[BOARDINFO_VERSION_LEN], b[BOARDINFO_FIRMWARE_LEN], d[BOARDINFO_CODE_LEN], s[BOARDINFO_SERIAL_LEN];
    a[0] = b[0] = d[0] = s[0] = '#';
    EXPECT_EQ(pool.GetBoardInfo(c.seq, a, b, d, s), c.result);
    if (c.result != 0) {
      EXPECT_TRUE(a[0] == '#' && b[0] == '#' && d[0] == '#' && s[0] == '#');
    }
  }
  tagHotKeyInfo h;
  tagFreqInfo f;
  ASSERT_EQ(pool.GetHotkeyInfo(0, h), 0);
  ASSERT_EQ(pool.GetFreqInfo(0, f), 0);
  EXPECT_EQ(h.expressKey, 42);
  EXPECT_EQ(f.nFREQ_PENUP_MIN, 900);
  EXPECT_EQ(pool.m_stHotKeyInfo[1].expressKey, 0);  // the free slot was not written
}

TEST(ConnectPool, CalibrationSetOfABoard) {
  GlobalsGuard guard;
  struct Case {
    int boardType, dualMode, mapType, set;
  };
  // Type 1 is the one whose set varies here: dual mode 1 with map type 1 gives set 4, dual modes 1
  // and 2 with map type 2 give set 5, and the other combinations listed fall back to set 1. A
  // result of -1 means the type has no calibration set, which the dual mode does not change for
  // type 10.
  const Case cases[] = {
      {0, 0, 0, 0},  {7, 0, 0, 0},  {8, 0, 0, 0},  {11, 0, 0, 0}, {12, 0, 0, 0}, {15, 0, 0, 0},
      {1, 0, 2, 1},  {1, 1, 1, 4},  {1, 1, 2, 5},  {1, 2, 2, 5},  {1, 2, 0, 1},  {1, 3, 2, 1},
      {2, 0, 0, 2},  {3, 0, 0, 3},  {9, 0, 0, 3},  {14, 0, 0, 3}, {4, 0, 0, -1}, {5, 0, 0, -1},
      {6, 0, 0, -1}, {10, 1, 1, -1}, {13, 0, 0, -1}, {16, 0, 0, -1}, {-1, 0, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.boardType << " dual " << c.dualMode << " map " << c.mapType);
    g_nDualMode = c.dualMode;
    tagConnectInfo info = board(1, c.boardType);
    info.mapType = c.mapType;
    EXPECT_EQ(GetCalibrateSeq(info), c.set);
  }
}

TEST(ConnectPool, ForcedHotkeyLayout) {
  GlobalsGuard guard;
  // Each word differs from the forced values below, so the result shows for each word which layout
  // it came from. Every row works on a fresh copy of it.
  const tagHotKeyInfo own = [] {
    tagHotKeyInfo h = layout(5, 3, 4, 10);
    h.nKeyType = 2;
    h.nKeyNum = 24;
    h.nHeight = 100, h.nWidth = 80, h.nInterval = 20;
    return h;
  }();
  struct Case {
    const char* name;
    int flag, manufacture, oem, boardType;
    std::vector<int> expected;  // the ten layout words
    int enableMT;
  };
  // CheckKey and nKeyNum survive in all rows. Forcing replaces the bars and sizes and sets the key
  // type to 0, while switching hotkeys off zeroes the express key, bars and sizes but keeps the
  // key type. In the row that combines customer 10 with hotkeys off the key type is 0 too, which
  // fits the customer layout being applied before the zeroing.
  const Case cases[] = {
      {"own layout", 1, 1, 0, 0, {5, 1, 2, 24, 3, 4, 10, 100, 80, 20}, 0},
      {"flag 2 keeps it", 2, 1, 0, 0, {5, 1, 2, 24, 3, 4, 10, 100, 80, 20}, 0},
      {"hotkeys off", 0, 1, 0, 0, {0, 1, 2, 24, 0, 0, 0, 0, 0, 0}, 0},
      {"forced", 3, 1, 0, 0, {11, 1, 0, 24, 1, 2, 6, 50, 60, 7}, 0},
      {"customer 10 OEM", 1, 10, 1, 0, {9, 1, 0, 24, 0, 0, 13, 100, 80, 20}, 0},
      {"customer 10 OEM, MT board", 1, 10, 1, 8, {5, 1, 2, 24, 3, 4, 10, 100, 80, 20}, 1},
      {"customer 10 OEM, MT board 13", 1, 10, 1, 13, {5, 1, 2, 24, 3, 4, 10, 100, 80, 20}, 1},
      {"customer 10 OEM, hotkeys off", 0, 10, 1, 0, {0, 1, 0, 24, 0, 0, 0, 0, 0, 0}, 0},
      {"customer 10 OEM, forced wins", 3, 10, 1, 0, {11, 1, 0, 24, 1, 2, 6, 50, 60, 7}, 0},
      {"customer 10 without OEM", 1, 10, 0, 0, {5, 1, 2, 24, 3, 4, 10, 100, 80, 20}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // After the flag come the express key 11, the left, right and level key counts 1, 2 and 6,
    // then height 50, width 60 and interval 7.
    g_strForceKey = tagForceKey{c.flag, 11, 1, 2, 6, 50, 60, 7};
    g_nManufacture = c.manufacture;
    g_nSupportOEMSoftware = c.oem;
    // The call raises this flag for board types 8 and 13, so without the reset one such row would
    // leave a 1 for the rows after it.
    g_nEnableMT = 0;
    tagHotKeyInfo h = own;
    SetForceHotkeyInfo(&h, c.boardType);
    const std::vector<int> got{h.expressKey, h.CheckKey,    h.nKeyType, h.nKeyNum, h.nHasLeftKey,
                               h.nHasRightKey, h.nHasLevelKey, h.nHeight,  h.nWidth,  h.nInterval};
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(g_nEnableMT, c.enableMT);
  }
  SetForceHotkeyInfo(nullptr, 0);  // nothing to apply to
}

TEST(ConnectPool, DescriptionOfABoard) {
  GlobalsGuard guard;
  struct Case {
    const char* name;
    int hotkeyFlag, boardType, connectType, baudrate, maxPoints, firmwareType1, emir;
    tagHotKeyInfo hotkey;
    const char* code;
  };
  tagHotKeyInfo numbered = layout(5);
  numbered.nKeyType = 1;
  numbered.nKeyNum = 24;
  // The code is board type, connection, a touch class letter and the keys, with two trailing
  // spaces. In 0L10V303 the level bar has 10 keys, the digit after V tells which side bars exist
  // (1 left, 2 right, 3 both) and 03 is their key count. Key type 1 switches to the form K0024,
  // with the key number in four digits. Flag 2 puts an X in place of the leading 0.
  const Case cases[] = {
      {"IR HID with side and bottom bars", 1, 0, 2, 0, 0, 0, -1, layout(5, 3, 3, 10), "IR-HID-D-0L10V303  "},
      {"hotkeys off", 0, 0, 2, 0, 0, 0, -1, layout(5, 3, 3, 10), "IR-HID-D-00000  "},
      {"keys by number", 1, 0, 0, 0, 0, 0, -1, numbered, "IR-COM-S-K0024  "},
      {"no bars", 1, 2, 7, 0, 0, 0, -1, layout(5), "AR-LAN-S-0L00V000  "},
      {"left bar only", 1, 3, 1, 0, 0, 0, -1, layout(5, 4, 0, 0), "CCD-USB-D-0L00V104  "},
      {"second zone test", 2, 4, 3, 0, 0, 0, -1, layout(5, 0, 2, 7), "WB-WCOM-S-XL07V202  "},
      {"EM with a dual touch class", 1, 1, 0, 0, 0, 37, -1, layout(), "EM-COM-D-0L00V000  "},
      {"EM single", 1, 10, 0, 0, 0, 16, -1, layout(), "EM-COM-S-0L00V000  "},
      {"composite, IR side", 1, 11, 2, 0, 0, 0, 0, layout(), "(EM)IR-HID-D-0L00V000  "},
      {"composite, EM side", 1, 7, 2, 0, 0, 0, 1, layout(), "EM(IR)-HID-D-0L00V000  "},
      {"composite, none", 1, 11, 2, 0, 0, 0, -1, layout(), "EMIR-HID-D-0L00V000  "},
      {"multi-touch IRT", 1, 8, 2, 254, 10, 0, -1, layout(), "IRT10-HID-M-0L00V000  "},
      {"multi-touch", 1, 13, 2, 0, 6, 0, -1, layout(), "IR6-HID-M-0L00V000  "},
      {"type 5", 1, 5, 4, 0, 0, 0, -1, layout(), "IRSCR-WHID-S-0L00V000  "},
      {"type 6", 1, 6, 5, 0, 0, 0, -1, layout(), "EMSCR-XXX-S-0L00V000  "},
      {"type 9", 1, 9, 0, 0, 0, 0, -1, layout(), "LXCCD-COM-D-0L00V000  "},
      {"type 12", 1, 12, 2, 0, 0, 0, -1, layout(), "EM(IR)-HID-D-0L00V000  "},
      {"type 14", 1, 14, 0, 0, 0, 0, -1, layout(), "LXCCD-COM-M-0L00V000  "},
      {"type 15", 1, 15, 2, 0, 0, 0, -1, layout(), "CAP-HID-M-0L00V000  "},
      {"unknown type", 1, 99, 9, 0, 0, 0, -1, layout(), "XX-XXX-S-0L00V000  "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_strForceKey.hotkeyFlag = c.hotkeyFlag;
    // For types 7 and 11 this picks the side shown as current: 0 gives (EM)IR, 1 gives EM(IR) and
    // -1 gives EMIR.
    g_nNewEMIRCurConnBrdType = c.emir;
    // A new pool per row keeps the row's board in slot 0, so a connect limit of 1 is enough for
    // the whole table.
    CConnectPool pool;
    tagConnectInfo info = board(601, c.boardType, c.connectType);
    info.baudrate = c.baudrate;
    info.MaxPoints = c.maxPoints;
    info.firmwareType[1] = static_cast<uint8_t>(c.firmwareType1);
    ASSERT_EQ(pool.AddToPool(info, c.hotkey, freq()), 0);
    char version[BOARDINFO_VERSION_LEN], firmware[BOARDINFO_FIRMWARE_LEN], code[BOARDINFO_CODE_LEN],
        serial[BOARDINFO_SERIAL_LEN];
    ASSERT_EQ(pool.GetBoardInfo(0, version, firmware, code, serial), 0);
    EXPECT_STREQ(code, c.code);
  }
}

TEST(ConnectPool, DescriptionTextsStayInsideTheirBuffers) {
  GlobalsGuard guard;
  CConnectPool pool;
  tagConnectInfo info = board(601, 8, 2);
  // INT_MIN is the longest a 32-bit number can print, 11 characters with the sign. The extreme key
  // counts below stretch the rest of the code text in the same way.
  info.MaxPoints = INT_MIN;
  info.baudrate = 254;
  // With no terminator inside the field, the copy has to be bounded by the field size. A plain
  // string copy would run on into the fields behind it.
  memset(info.SN, 'S', sizeof info.SN);        // all 30 characters, no terminator
  memset(info.BomNo, 'B', sizeof info.BomNo);  // all 16 characters, no terminator
  const uint8_t fw[8] = {0x01, 0xAB, 0x00, 0xFF, 0x10, 0x20, 0x7F, 0x80};
  memcpy(info.firmwareVersion, fw, 8);
  tagHotKeyInfo h = layout(5, INT_MAX, INT_MIN, INT_MAX);
  ASSERT_EQ(pool.AddToPool(info, h, freq()), 0);

  // Each buffer exactly as large as its BOARDINFO_*_LEN, followed by a guard area.
  char version[BOARDINFO_VERSION_LEN + 8], firmware[BOARDINFO_FIRMWARE_LEN + 8], code[BOARDINFO_CODE_LEN + 8],
      serial[BOARDINFO_SERIAL_LEN + 8];
  memset(version, '#', sizeof version);
  memset(firmware, '#', sizeof firmware);
  memset(code, '#', sizeof code);
  memset(serial, '#', sizeof serial);
  ASSERT_EQ(pool.GetBoardInfo(0, version, firmware, code, serial), 0);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(version[BOARDINFO_VERSION_LEN + i], '#');
    EXPECT_EQ(firmware[BOARDINFO_FIRMWARE_LEN + i], '#');
    EXPECT_EQ(code[BOARDINFO_CODE_LEN + i], '#');
    EXPECT_EQ(serial[BOARDINFO_SERIAL_LEN + i], '#');
  }
  EXPECT_STREQ(firmware, "01.AB.00.FF.10.20.7F.80");
  // 30 characters, a dash and 16 more make 47, plus the terminator.
  EXPECT_EQ(std::string(serial), std::string(30, 'S') + "-" + std::string(16, 'B'));
  char expectedVersion[32];
  Pub_GetDriverVersion(expectedVersion);
  EXPECT_STREQ(version, expectedVersion);
  // Calling rfind with position 0 tests for a prefix. Only the start is fixed here, because the
  // tail depends on how the oversized key counts fit into the buffer.
  EXPECT_EQ(std::string(code).rfind("IRT-2147483648-HID-M-", 0), 0u) << code;
  // A length below the buffer size shows that the text is terminated inside its buffer.
  EXPECT_LT(strlen(code), static_cast<size_t>(BOARDINFO_CODE_LEN));
}

TEST(ConnectPool, DescriptionUnderTheForcedLayoutWritesItIntoTheSlot) {
  GlobalsGuard guard;
  // Flag 3 forces express key 12, no left bar, 5 keys on the right and 8 on the level bar, with
  // height 40, width 30 and interval 4.
  g_strForceKey = tagForceKey{3, 12, 0, 5, 8, 40, 30, 4};
  CConnectPool pool;
  tagHotKeyInfo own = layout(5, 3, 3, 10);
  // On its own this key type would give the code K0024. Forcing sets it to 0, so the bar form
  // appears instead.
  own.nKeyType = 1;
  own.nKeyNum = 24;
  ASSERT_EQ(pool.AddToPool(board(601, 0, 2), own, freq()), 0);
  char v[BOARDINFO_VERSION_LEN], f[BOARDINFO_FIRMWARE_LEN], code[BOARDINFO_CODE_LEN], s[BOARDINFO_SERIAL_LEN];
  ASSERT_EQ(pool.GetBoardInfo(0, v, f, code, s), 0);
  // L08 is the level bar with 8 keys. V205 means a right bar only, with 5 keys.
  EXPECT_STREQ(code, "IR-HID-D-0L08V205  ");
  tagHotKeyInfo h;
  ASSERT_EQ(pool.GetHotkeyInfo(0, h), 0);
  EXPECT_EQ(h.expressKey, 12);
  EXPECT_EQ(h.nKeyType, 0);
  // The forced layout has no key number, so the board's own 24 stays.
  EXPECT_EQ(h.nKeyNum, 24);
  EXPECT_EQ(h.nHasRightKey, 5);
  EXPECT_EQ(h.nInterval, 4);
}

TEST(ConnectPool, StopAllAsksEveryReceiveThreadToStopAndWaits) {
  // Static, so that the lambda below can use it without a capture.
  static std::atomic<int> slept{0};
  // The replacement sleep only adds up the requested milliseconds, so the test sees the full wait
  // without spending that time.
  tessaly::setSleepForTesting([](int ms) { slept += ms; });
  CConnectPool pool;
  ASSERT_EQ(pool.AddToPool(board(601), layout(), freq()), 0);
  pool.m_stConnectInfo[0].nStatus = 2;
  pool.CloseAllConnect();
  tessaly::setSleepForTesting(nullptr);
  // The stop request is written to all eight records, the free slots included, and replaces the
  // status 2 set above.
  for (int i = 0; i < MAX_CONNECT_NUM; ++i) EXPECT_EQ(pool.m_stConnectInfo[i].nStatus, 1) << i;
  EXPECT_EQ(slept.load(), 2500);
  EXPECT_EQ(pool.m_nTotalNum.load(), 1);  // the threads unregister themselves
}

TEST(ConnectPool, ConnectedBoardsByClass) {
  ConnectLimitScope limit(MAX_CONNECT_NUM);
  TempAppRoot quiet(0);
  // Counted against what the registry already holds.
  int before[6];
  const int kinds[6] = {0, 1, 2, 3, 4, -1};
  for (int i = 0; i < 6; ++i) before[i] = Pub_GetConnectNum(kinds[i]);
  // This test uses the process-wide g_cPool, which may already hold boards. Seven more have to fit
  // into eight slots, so at most one may be there beforehand.
  ASSERT_LE(before[0], 1) << "registry too full for this test";
  // The ports sit around the class borders. The expected counts fit 3, 101 and 299 in kind 1, 300
  // and 599 in kind 2, and 601 and 602 in kind 3. Kind 0 counts them all, and kinds 4 and -1 count
  // none.
  const int ports[] = {3, 299, 101, 300, 599, 601, 602};
  for (int p : ports) ASSERT_EQ(g_cPool.AddToPool(board(p), layout(), freq()), 0);
  const int added[6] = {7, 3, 2, 2, 0, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Pub_GetConnectNum(kinds[i]) - before[i], added[i]) << "kind " << kinds[i];
  // The registry outlives this test, so every board added has to leave again or later tests would
  // see it.
  for (int p : ports) ASSERT_EQ(g_cPool.RemoveFromPool(p), 0);
  EXPECT_EQ(Pub_GetConnectNum(0), before[0]);
}

TEST(ConnectPoolCalibration, RefusesBadArguments) {
  CConnectPool pool;
  ASSERT_EQ(pool.AddToPool(board(1), layout(), freq()), 0);
  std::vector<tagPoint> p = squareCalibration();
  // The count must be exactly 17; one fewer and one more are both refused. The last refusal is for
  // slot 1, which is free.
  EXPECT_EQ(pool.SetCalInfo(0, 16, p.data()), -1);
  EXPECT_EQ(pool.SetCalInfo(0, 18, p.data()), -1);
  EXPECT_EQ(pool.SetCalInfo(0, 17, nullptr), -1);
  EXPECT_EQ(pool.SetCalInfo(1, 17, p.data()), -1);
  tagCalMapInfo m;
  ASSERT_EQ(pool.GetCalInfo(0, m), 0);
  // A refused call leaves the model as registration made it, with the flag and the points at zero.
  EXPECT_EQ(m.IsCalibrateOK, 0);
  EXPECT_EQ(m.CalPoints[0].x, 0);
}

TEST(ConnectPoolCalibration, BuildsTheStandardPointsOnTheScreenEdges) {
  GlobalsGuard guard;
  CConnectPool pool;
  ASSERT_EQ(pool.AddToPool(board(1, 0), layout(), freq()), 0);
  std::vector<tagPoint> p = squareCalibration();
  ASSERT_EQ(pool.SetCalInfo(0, 17, p.data()), 0);
  tagCalMapInfo m;
  ASSERT_EQ(pool.GetCalInfo(0, m), 0);
  EXPECT_EQ(m.IsCalibrateOK, 1);
  // Both flags are 1 when coordinates grow from left to right and from top to bottom, and 0 for
  // the mirrored board below.
  EXPECT_EQ(m.nRLFlag, 1);
  EXPECT_EQ(m.nUDFlag, 1);
  const tagPoint expected[9] = {{32768, 32768}, {0, 0},         {32768, 0},     {65536, 0},    {65536, 32768},
                                {65536, 65536}, {32768, 65536}, {0, 65536},     {0, 32768}};
  for (int i = 0; i < 9; ++i) EXPECT_TRUE(samePoint(m.StdPoints[i], expected[i])) << "standard point " << i;
  for (int i = 0; i < 17; ++i) EXPECT_TRUE(samePoint(m.CalPoints[i], p[i])) << i;
  // The model has room for 20 measured points but a call supplies 17, so the last three remain
  // zero.
  for (int i = 17; i < 20; ++i) EXPECT_TRUE(samePoint(m.CalPoints[i], tagPoint{0, 0})) << i;
  EXPECT_DOUBLE_EQ(m.R1, 0.0);
  EXPECT_DOUBLE_EQ(m.R4, 0.0);
  // Not a type-3 board: the quarter points are not built.
  for (int i = 9; i < 13; ++i) EXPECT_TRUE(samePoint(m.StdPoints[i], tagPoint{0, 0})) << i;

  // A board mounted the other way round: x and y fall towards the centre.
  std::vector<tagPoint> mirrored = p;
  // The centre becomes 32767 and the first corner 63487. Stretching 30720 to 32768 puts the
  // corners at 32767 + 32768 = 65535 and 32767 - 32768 = -1, so standard points are not clamped to
  // the coordinate range.
  for (tagPoint& q : mirrored) q = {65535 - q.x, 65535 - q.y};
  ASSERT_EQ(pool.SetCalInfo(0, 17, mirrored.data()), 0);
  ASSERT_EQ(pool.GetCalInfo(0, m), 0);
  EXPECT_EQ(m.nRLFlag, 0);
  EXPECT_EQ(m.nUDFlag, 0);
  EXPECT_TRUE(samePoint(m.StdPoints[1], tagPoint{65535, 65535}));
  EXPECT_TRUE(samePoint(m.StdPoints[5], tagPoint{-1, -1}));

  // Slanted cross lines: the edge middles follow the slopes.
  std::vector<tagPoint> slanted = p;
  slanted[2] = {33768, 2048};  // top middle 1000 right of the centre
  ASSERT_EQ(pool.SetCalInfo(0, 17, slanted.data()), 0);
  ASSERT_EQ(pool.GetCalInfo(0, m), 0);
  // R1 is the x change per y change from the centre to the top middle target: 33768 - 32768 over
  // 2048 - 32768. Going up the full half height of 32768 then moves the edge point about 1066.67
  // to the right, which is cut to 1066.
  EXPECT_DOUBLE_EQ(m.R1, 1000.0 / -30720.0);
  EXPECT_TRUE(samePoint(m.StdPoints[2], tagPoint{32768 + 1066, 0}));  // trunc(1000/30720 * 32768)
}

TEST(ConnectPoolCalibration, TypeThreeBoardsGetTheQuarterPoints) {
  GlobalsGuard guard;
  CConnectPool pool;
  ASSERT_EQ(pool.AddToPool(board(1, 3), layout(), freq()), 0);
  std::vector<tagPoint> p = squareCalibration();
  ASSERT_EQ(pool.SetCalInfo(0, 17, p.data()), 0);
  tagCalMapInfo m;
  ASSERT_EQ(pool.GetCalInfo(0, m), 0);
  // The quarter targets at x 16384 and 49152 each give two points, one on the top edge and one on
  // the horizontal centre line.
  EXPECT_TRUE(samePoint(m.StdPoints[9], tagPoint{16384, 0}));
  EXPECT_TRUE(samePoint(m.StdPoints[10], tagPoint{16384, 32768}));
  EXPECT_TRUE(samePoint(m.StdPoints[11], tagPoint{49152, 0}));
  EXPECT_TRUE(samePoint(m.StdPoints[12], tagPoint{49152, 32768}));

  // Without the extra targets they keep what they held.
  g_nNeedExtraPoints = 0;
  std::vector<tagPoint> shifted = squareCalibration(100);
  ASSERT_EQ(pool.SetCalInfo(0, 17, shifted.data()), 0);
  ASSERT_EQ(pool.GetCalInfo(0, m), 0);
  EXPECT_TRUE(samePoint(m.StdPoints[0], tagPoint{32868, 32868}));
  // A rebuild would have moved this x to 16484, as the shift of 100 moved the centre from 32768 to
  // 32868.
  EXPECT_TRUE(samePoint(m.StdPoints[9], tagPoint{16384, 0}));
}

TEST(ConnectPoolCalibration, ASetMarkingAnUncalibratedBoardOnlyClearsTheFlag) {
  ConnectLimitScope limit(MAX_CONNECT_NUM);
  CConnectPool pool;
  ASSERT_EQ(pool.AddToPool(board(1), layout(), freq()), 0);
  std::vector<tagPoint> p = squareCalibration();
  ASSERT_EQ(pool.SetCalInfo(0, 17, p.data()), 0);
  tagCalMapInfo before;
  ASSERT_EQ(pool.GetCalInfo(0, before), 0);
  // Either of these two centres marks the set as not calibrated. The call still returns 0, because
  // clearing the flag is a valid request.
  for (const tagPoint centre : {tagPoint{0, 0}, tagPoint{65535, 65535}}) {
    // The other points are shifted by 7, so a single one written into the model would show up in
    // the comparison.
    std::vector<tagPoint> q = squareCalibration(7);
    q[0] = centre;
    EXPECT_EQ(pool.SetCalInfo(0, 17, q.data()), 0);
    tagCalMapInfo m;
    ASSERT_EQ(pool.GetCalInfo(0, m), 0);
    EXPECT_EQ(m.IsCalibrateOK, 0);
    // The flag is put back by hand so that memcmp can cover the whole structure and still find
    // every other difference.
    m.IsCalibrateOK = 1;
    EXPECT_EQ(memcmp(&m, &before, sizeof m), 0) << "only the flag changes";
  }
  // A new board in the slot starts with a zeroed model.
  ASSERT_EQ(pool.RemoveFromPool(1), 0);
  ASSERT_EQ(pool.AddToPool(board(2), layout(), freq()), 0);
  tagCalMapInfo fresh, zero;
  memset(&zero, 0, sizeof zero);
  ASSERT_EQ(pool.GetCalInfo(0, fresh), 0);
  EXPECT_EQ(memcmp(&fresh, &zero, sizeof zero), 0);
}

TEST(ConnectPoolCalibration, HotkeyZonesFromTheBarTargets) {
  GlobalsGuard guard;
  CConnectPool pool;
  tagHotKeyInfo h = layout(5, 5, 1, 0);
  h.nHeight = 100, h.nWidth = 80, h.nInterval = 20;
  h.nLevelL = h.nLevelT = h.nLevelR = h.nLevelB = 77;  // a bar without keys keeps its words
  h.nRightL = 55;
  ASSERT_EQ(pool.AddToPool(board(1), h, freq()), 0);
  std::vector<tagPoint> p = squareCalibration();
  // Points 9 and 10 are the centres of the first and last key on the left bar; 11 and 12 do the
  // same for the right bar, where the single key makes them equal.
  p[9] = {1000, 10000};
  p[10] = {1400, 30000};
  p[11] = {64000, 20000};
  p[12] = {64000, 20000};

  g_strForceKey.hotkeyFlag = 0;  // hotkeys off: no zones
  ASSERT_EQ(pool.SetCalInfo(0, 17, p.data()), 0);
  tagHotKeyInfo got;
  ASSERT_EQ(pool.GetHotkeyInfo(0, got), 0);
  EXPECT_EQ(got.nLeftL, 0);
  // With hotkeys off the zone words are left alone: 55 is still the value registered above.
  EXPECT_EQ(got.nRightL, 55);

  g_strForceKey.hotkeyFlag = 1;
  ASSERT_EQ(pool.SetCalInfo(0, 17, p.data()), 0);
  ASSERT_EQ(pool.GetHotkeyInfo(0, got), 0);
  // rate = 20000 / 4 / 120
  EXPECT_EQ(got.nLeftHeight, 4166);
  // 20000 units over the 4 steps between 5 keys is 5000 per step, and a step is 100 + 20 = 120
  // layout units, so one unit is about 41.67. That gives 4166 for the height, 3333 for the width
  // and 833 for the interval, each cut to a whole number.
  EXPECT_EQ(got.nLeftWidth, 3333);
  EXPECT_EQ(got.nLeftInterval, 833);
  // The target is the centre of the first key, so its top edge lies half a key height, 4166 / 2 =
  // 2083, above it.
  EXPECT_EQ(got.nLeftT, 10000 - 2083);
  EXPECT_EQ(got.nLeftB, 10000 - 2083 + 4166);
  // Half the width, 1666, is more than the target's x of 1000, so the edge comes out at -666 and
  // is kept negative.
  EXPECT_EQ(got.nLeftL, 1000 - 1666);
  EXPECT_EQ(got.nLeftR, 1000 - 1666 + 3333);
  // The last key sits 400 further right than the first; spread over 4 steps this shifts each key
  // by 100.
  EXPECT_EQ(got.nLeftOff, 100);
  // One key on the right bar: no pitch, so no zone (and no division by zero).
  EXPECT_EQ(got.nRightL, -1);
  EXPECT_EQ(got.nRightR, -1);
  EXPECT_EQ(got.nRightHeight, 0);
  EXPECT_EQ(got.nLevelL, 77);
  EXPECT_EQ(got.nLevelB, 77);
}

TEST(ConnectPoolCalibration, DegeneratePointsFromAFlashDoNotBreakTheBuild) {
  GlobalsGuard guard;
  CConnectPool pool;
  // Three keys on every bar make the zone calculation run for all of them, and board type 3 adds
  // the quarter points, so each division in the build meets these inputs.
  tagHotKeyInfo h = layout(5, 3, 3, 3);
  h.nHeight = 0, h.nWidth = INT_MAX, h.nInterval = 0;  // zero pitch
  ASSERT_EQ(pool.AddToPool(board(1, 3), h, freq()), 0);
  struct Case {
    const char* name;
    std::vector<tagPoint> points;
  };
  // With all targets on the centre, every distance is 0, and so is any slope or key pitch that
  // would be divided by it.
  std::vector<tagPoint> same(17, tagPoint{5, 5});
  std::vector<tagPoint> extreme(17, tagPoint{INT_MAX, INT_MIN});
  // The distance between INT_MIN and INT_MAX does not fit into 32 bits, so differences of these
  // points would overflow in plain int arithmetic.
  extreme[0] = {INT_MIN, INT_MAX};
  // These are the first targets of the three bars. Their y values lie at the opposite end of the
  // range from those of the last targets.
  extreme[9] = extreme[11] = extreme[13] = {INT_MAX, INT_MAX};
  for (const Case& c : {Case{"all points equal", same}, Case{"extreme values", extreme}}) {
    SCOPED_TRACE(c.name);
    std::vector<tagPoint> p = c.points;
    // The test asks that the build completes and marks the board calibrated; it sets no
    // expectation for the resulting numbers.
    EXPECT_EQ(pool.SetCalInfo(0, 17, p.data()), 0);
    tagCalMapInfo m;
    ASSERT_EQ(pool.GetCalInfo(0, m), 0);
    EXPECT_EQ(m.IsCalibrateOK, 1);
  }
}

// Device threads read the model while the GUI thread rebuilds it: every copy a
// reader takes must be one whole model, never a mix of two.
TEST(ConnectPoolCalibration, ReadersSeeOneWholeModelWhileItIsRebuilt) {
  GlobalsGuard guard;
  TempAppRoot quiet(0);
  CConnectPool pool;
  tagHotKeyInfo h = layout(5, 4, 4, 4);
  h.nHeight = 100, h.nWidth = 80, h.nInterval = 20;
  ASSERT_EQ(pool.AddToPool(board(1), h, freq()), 0);

  std::vector<tagPoint> setA = squareCalibration(0), setB = squareCalibration(900);
  // The bar targets are placed relative to each set's own centre, so the left bar zones of A and B
  // differ as well and can tell the two apart.
  for (auto* s : {&setA, &setB}) {
    (*s)[9] = {(*s)[0].x - 30000, 9000};
    (*s)[10] = {(*s)[0].x - 29000, 29000};
    (*s)[11] = {(*s)[0].x + 30000, 9000};
    (*s)[12] = {(*s)[0].x + 29000, 29000};
    (*s)[13] = {9000, (*s)[0].y + 30000};
    (*s)[14] = {29000, (*s)[0].y + 31000};
  }
  setB[2].x += 500;  // B also has other slopes
  tagCalMapInfo modelA, modelB;
  tagHotKeyInfo zonesA, zonesB;
  // The reference copies are taken before any thread starts, while nothing else can change the
  // slot.
  ASSERT_EQ(pool.SetCalInfo(0, 17, setA.data()), 0);
  ASSERT_EQ(pool.GetCalInfo(0, modelA), 0);
  ASSERT_EQ(pool.GetHotkeyInfo(0, zonesA), 0);
  ASSERT_EQ(pool.SetCalInfo(0, 17, setB.data()), 0);
  ASSERT_EQ(pool.GetCalInfo(0, modelB), 0);
  ASSERT_EQ(pool.GetHotkeyInfo(0, zonesB), 0);
  ASSERT_NE(memcmp(&modelA, &modelB, sizeof modelA), 0);

  std::atomic<bool> stop{false};
  std::atomic<long> reads{0}, torn{0}, rebuilds{0};
  // The loops of the writer and the readers have no other end than this flag.
  const auto stopAll = [&] { stop = true; };
  tessaly::test::EndingThread writer("the writer", stopAll);
  writer.start([&] {
    while (!stop) {
      pool.SetCalInfo(0, 17, setA.data());
      pool.SetCalInfo(0, 17, setB.data());
      rebuilds += 2;
    }
  });
  std::vector<std::unique_ptr<tessaly::test::EndingThread>> readers;
  for (int r = 0; r < 2; ++r) {
    readers.push_back(std::make_unique<tessaly::test::EndingThread>("reader " + std::to_string(r), stopAll));
    readers.back()->start([&] {
      while (!stop) {
        tagCalMapInfo m;
        tagHotKeyInfo z;
        pool.GetCalInfo(0, m);
        pool.GetHotkeyInfo(0, z);
        // The centre tells which set a copy claims to be, and the rest must then match that set
        // byte for byte. A mix of both fails whichever one the centre names.
        const bool isA = m.CalPoints[0].x == setA[0].x;
        if (memcmp(&m, isA ? &modelA : &modelB, sizeof m) != 0) ++torn;
        // The zones are identified on their own, because a rebuild may happen between the two
        // calls. Model A followed by zones B is a valid pair of reads.
        const bool zA = z.nLeftL == zonesA.nLeftL;
        if (memcmp(&z, zA ? &zonesA : &zonesB, sizeof z) != 0) ++torn;
        // The pipeline's way: this thread's copy, taken again when it changed.
        const tagCalMapInfo* v = pool.CalInfoView(0);
        const bool vA = v->CalPoints[0].x == setA[0].x;
        if (memcmp(v, vA ? &modelA : &modelB, sizeof *v) != 0) ++torn;
        ++reads;
      }
    });
  }
  // Many copies taken across many rebuilds, however long a loaded machine
  // takes to reach them.
  const bool enough = tessaly::test::waitUntil([&] { return reads > 1000 && rebuilds > 1000; }, tessaly::test::kLongWaitMs);
  // The flag must be set before the joins, which would otherwise wait for loops that never finish.
  // The torn count is final only once all threads are done.
  stop = true;
  writer.join();
  for (auto& t : readers) t->join();
  EXPECT_TRUE(enough) << reads.load() << " copies over " << rebuilds.load() << " rebuilds";
  EXPECT_EQ(torn.load(), 0) << "of " << reads.load() << " copies";
}

// The pipeline reads the model through a copy of its own thread, taken again
// only when the model changed: every change must reach that copy.
TEST(ConnectPoolCalibration, AThreadsCopyFollowsEveryChangeOfTheModel) {
  ConnectLimitScope limit(MAX_CONNECT_NUM);
  GlobalsGuard guard;
  TempAppRoot quiet(0);
  const std::vector<tagPoint> first = squareCalibration(0), second = squareCalibration(900);
  std::vector<tagPoint> cleared = first;
  // A centre of 0, 0 turns the set into a request to clear the calibrated flag.
  cleared[0] = {0, 0};
  CConnectPool pool;
  EXPECT_EQ(pool.CalInfoView(0), nullptr) << "free slot";

  struct Step {
    const char* what;
    std::function<void()> change;
  };
  // The steps build on each other and depend on their order: each starts from the slot as the one
  // before left it. The first adds the board that the calibrations need, and the last frees and
  // refills the same slot.
  const Step steps[] = {
      {"registered", [&] { ASSERT_EQ(pool.AddToPool(board(1), layout(), freq()), 0); }},
      {"calibrated", [&] { ASSERT_EQ(pool.SetCalInfo(0, 17, const_cast<tagPoint*>(first.data())), 0); }},
      {"calibrated again", [&] { ASSERT_EQ(pool.SetCalInfo(0, 17, const_cast<tagPoint*>(second.data())), 0); }},
      {"marked not calibrated", [&] { ASSERT_EQ(pool.SetCalInfo(0, 17, cleared.data()), 0); }},
      {"calibrated once more", [&] { ASSERT_EQ(pool.SetCalInfo(0, 17, const_cast<tagPoint*>(first.data())), 0); }},
      {"registered anew", [&] {
         ASSERT_EQ(pool.RemoveFromPool(1), 0);
         EXPECT_EQ(pool.CalInfoView(0), nullptr) << "free slot";
         ASSERT_EQ(pool.AddToPool(board(2), layout(), freq()), 0);
       }},
  };
  // Starting at 0 also requires the first stamp to differ from 0.
  unsigned lastStamp = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    tagCalMapInfo model;
    ASSERT_EQ(pool.GetCalInfo(0, model), 0);
    unsigned stamp = 0;
    const tagCalMapInfo* view = pool.CalInfoView(0, &stamp);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(memcmp(view, &model, sizeof model), 0) << "the copy is not the model";
    // Stamps are compared with the previous step only. Even a change that brings back earlier
    // content, as calibrating with the first set once more does, has to give a new stamp, or a
    // thread would keep its outdated copy.
    EXPECT_NE(stamp, lastStamp) << "a changed model kept its stamp";
    lastStamp = stamp;
    unsigned again = 0;
    // With no change in between, the same pointer and stamp come back, so a caller can tell from
    // the stamp alone that its copy is current.
    EXPECT_EQ(pool.CalInfoView(0, &again), view);
    EXPECT_EQ(again, stamp) << "an unchanged model changed its stamp";
  }
}

// Pools come and go where earlier ones were (test pools on the stack): a
// thread's copy of an earlier pool's model must never pass for a later one's
// that went through the same number of changes.
TEST(ConnectPoolCalibration, APoolMadeWhereAnEarlierOneWasShowsItsOwnModel) {
  GlobalsGuard guard;
  TempAppRoot quiet(0);
  // One static, suitably aligned block makes both pools live at the same address, which a stack or
  // heap object would not guarantee.
  alignas(CConnectPool) static unsigned char place[sizeof(CConnectPool)];
  // Each pass makes the same two changes, one registration and one calibration. A thread's copy
  // recognised only by pool address, slot and change count would show the first centre, 32768,
  // where the second pool has 33668.
  for (int shift : {0, 900}) {
    SCOPED_TRACE("calibration shifted by " + std::to_string(shift));
    CConnectPool* pool = new (place) CConnectPool;
    std::vector<tagPoint> points = squareCalibration(shift);
    ASSERT_EQ(pool->AddToPool(board(1), layout(), freq()), 0);
    ASSERT_EQ(pool->SetCalInfo(0, 17, points.data()), 0);
    tagCalMapInfo model;
    ASSERT_EQ(pool->GetCalInfo(0, model), 0);
    const tagCalMapInfo* view = pool->CalInfoView(0);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(memcmp(view, &model, sizeof model), 0) << "the copy is not this pool's model";
    // An object made with placement new needs its destructor called by hand, here before the next
    // pass builds a pool in the same place.
    pool->~CConnectPool();
  }
}

// Boards come and go on several threads while others look them up.
TEST(ConnectPool, ConcurrentRegistrationKeepsTheCountExact) {
  // Each of the four threads holds at most one board at a time, so at most four of the eight slots
  // are in use and no registration should be refused.
  ConnectLimitScope limit(MAX_CONNECT_NUM);
  TempAppRoot quiet(0);
  CConnectPool pool;
  std::atomic<long> wrong{0};
  // Many rounds each: their end is bounded as long work.
  std::vector<std::unique_ptr<tessaly::test::EndingThread>> threads;
  for (int t = 0; t < 4; ++t) {
    threads.push_back(std::make_unique<tessaly::test::EndingThread>("board thread " + std::to_string(t), nullptr,
                                                                    tessaly::test::kLongWaitMs));
    // t is captured by value, because the loop variable moves on while the thread is already
    // running.
    threads.back()->start([&, t] {
      for (int i = 0; i < 2000; ++i) {
        const int comNo = 1000 + t;
        if (pool.AddToPool(board(comNo), layout(), freq()) != 0) ++wrong;
        const int seq = pool.GetSeq(comNo);
        // Each port belongs to one thread, which alone adds and removes it. Between its own two
        // calls the slot can't be given to another board, so the record must still show this port.
        if (seq < 0 || pool.m_stConnectInfo[seq].comNo != comNo) ++wrong;
        if (pool.RemoveFromPool(comNo) != 0) ++wrong;
      }
    });
  }
  for (auto& t : threads) t->join();
  EXPECT_EQ(wrong.load(), 0);
  // Every round pairs one add with one remove, so a lost update of the counter would leave it off
  // zero after the 8000 rounds.
  EXPECT_EQ(pool.m_nTotalNum.load(), 0);
  for (int i = 0; i < MAX_CONNECT_NUM; ++i) EXPECT_EQ(pool.m_nSlotState[i].load(), -1);
}

// A board arriving may start the client application when the settings say so
// (start on connection, no client yet); leaving starts nothing.
TEST(ConnectPoolClientStart, EveryArrivingBoardMayStartTheClientApplication) {
  ConnectLimitScope limit(MAX_CONNECT_NUM);
  GlobalsGuard guard;
  char savedPath[sizeof g_szAppPath];
  memcpy(savedPath, g_szAppPath, sizeof savedPath);
  const int savedHowTo = g_nHowToStartApp;
  auto recorder = std::make_unique<tessaly::platform::RecordingLauncher>();
  // Ownership of the recorder moves into installLauncher on the next line, so this plain pointer
  // is kept to read the requests. It must not be used after another launcher is installed at the
  // end.
  auto* launcher = recorder.get();
  tessaly::platform::installLauncher(std::move(recorder));
  // The space in the path checks that it arrives as one target and is not split into a program and
  // an argument.
  snprintf(g_szAppPath, sizeof g_szAppPath, "%s", "/opt/board app/run");
  g_nHowToStartApp = 3;

  CConnectPool pool;
  ASSERT_EQ(pool.AddToPool(board(601), layout(), freq()), 0);
  ASSERT_EQ(pool.AddToPool(board(602), layout(), freq()), 0);
  // One request per arriving board: the second board asks again although the first already did.
  EXPECT_EQ(launcher->requests().size(), 2u);
  ASSERT_EQ(pool.RemoveFromPool(601), 0);
  ASSERT_EQ(pool.RemoveFromPool(602), 0);
  EXPECT_EQ(launcher->requests().size(), 2u);
  ASSERT_FALSE(launcher->requests().empty());
  EXPECT_EQ(launcher->requests()[0].target, QString("/opt/board app/run"));

  // Mode 0 turns the start on connection off, so the third board leaves the number of requests at
  // two.
  g_nHowToStartApp = 0;
  ASSERT_EQ(pool.AddToPool(board(603), layout(), freq()), 0);
  EXPECT_EQ(launcher->requests().size(), 2u);

  // The launcher, the start mode and the path are not covered by GlobalsGuard, so the test puts
  // all three back itself.
  tessaly::platform::installLauncher(tessaly::platform::createLinuxLauncher());
  g_nHowToStartApp = savedHowTo;
  memcpy(g_szAppPath, savedPath, sizeof savedPath);
}
