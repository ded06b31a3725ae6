// The factory's board information files read from small fixture files in a
// temporary configuration folder, with Qt's INI rules as they are.

#include "Gui/Factory/BoardInfoFiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QString>

#include "Base/DebugLog.h"
#include "Settings/SettingsGlobals.h"
#include "support/TempAppRoot.h"

namespace {

// The keys every entry needs (the rectangles only off type 7), then extras.
QByteArray group(int n, const QByteArray& type, const QByteArray& extra = "", bool rects = true) {
  QByteArray g = "[" + QByteArray::number(n) + "]\n";
  g += "subtype=WB78\nserialnum=SN0001\nbomno=BOM-1\nboardtype=" + type + "\n";
  g += "expresskey=3\nlefthotkeynum=2\nrighthotkeynum=1\nbottomhotkeynum=0\nhotkeywidth=40\n";
  g += "hotkeyheight=30\nhotkeyinterval=5\nhardkeynum=2\nkeytype=1\n";
  if (rects) {
    // With rects false these keys are absent, which makes a reading of any type that needs
    // rectangles fail at SCRX0, the case the tests below provoke.
    g += "SCRX0=1\nSCRY0=2\nSCRX1=4000\nSCRY1=3000\n";
    g += "hotLX0=0\nhotLY0=0\nhotLX1=0\nhotLY1=0\nhotRX0=0\nhotRY0=0\nhotRX1=0\nhotRY1=0\n";
    g += "hotBX0=0\nhotBY0=0\nhotBX1=0\nhotBY1=0\n";
  }
  g += "parmnum=15\n";
  // The extras come last, so they fall in this group's INI section. Text a caller appends after
  // the result lands there too, until the next "[n]" line.
  return g + extra;
}

// Sets the nine board tables, their counters, the hotkey table and its counters to zero. These are
// globals that outlive a test, and a reading appends at the current counters, so leftovers would
// shift every expected index and count.
void clearTables() {
  tagBoardInfo* tables[] = {g_stIRBoardInfo,  g_stEMBoardInfo,    g_stARBoardInfo,     g_stOTBoardInfo, g_stEIBoardInfo,
                            g_stMIRBoardInfo, g_stEINewBoardInfo, g_stNewMIRBoardInfo, g_stCapBoardInfo};
  // The loop variable is a pointer, so the byte length has to come from the entry size times the
  // table size; sizeof on the pointer would clear only a few bytes. It relies on every listed
  // table having BOARDINFO_TABLE_SIZE entries.
  for (tagBoardInfo* t : tables) std::memset(t, 0, sizeof(tagBoardInfo) * BOARDINFO_TABLE_SIZE);
  for (int* c : {&g_nCurIrNum, &g_nCurEmNum, &g_nCurArNum, &g_nCurOtNum, &g_nCurEiNum, &g_nCurMiNum, &g_nCurEiNewNum,
                 &g_nCurNewMiNum, &g_nCurCapNum})
    *c = 0;
  std::memset(g_stKeyBoardInfo, 0, sizeof g_stKeyBoardInfo);
  g_nTotalKeyNum = g_gui_nLeftKeyNum = g_gui_nRightKeyNum = g_gui_nBottomKeyNum = 0;
}

// Points the global configuration path at a temporary folder for one test and puts it back
// afterwards. logged() and mark() are public because the case checks are lambdas that reach the
// fixture through a plain BoardInfoFilesTest reference, which gives no access to protected
// members.
class BoardInfoFilesTest : public ::testing::Test {
 public:
  // A line logged since the last mark.
  bool logged(const std::string& line) { return log().find(line, mark_) != std::string::npos; }
  // Remembers the log's present length. logged() searches from there on, so a line written by an
  // earlier case cannot satisfy a later one.
  void mark() { mark_ = log().size(); }

 protected:
  void SetUp() override {
    // The old path must be saved before the next line overwrites it. The copy takes
    // TESSALY_PATH_LEN bytes, so g_szConfigPath must be at least that long.
    std::memcpy(savedConfig_, g_szConfigPath, sizeof savedConfig_);
    std::snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", root_.configDir().toLocal8Bit().constData());
    clearTables();
  }
  void TearDown() override {
    std::memcpy(g_szConfigPath, savedConfig_, sizeof savedConfig_);
    clearTables();
  }
  void boardinfo(const QByteArray& text) { root_.writeFile("Config/boardinfo.dat", text); }
  void keyboard(const QByteArray& text) { root_.writeFile("Config/keyboard.dat", text); }
  std::string path(const char* file) { return (root_.configDir() + "/" + file).toStdString(); }
  std::string log() {
    // Flushed first, so that lines still waiting to be written are in the file when it is read.
    FlushDebugFile();
    return root_.readFile("log/debug_gui.txt").toStdString();
  }
  tessaly::test::TempAppRoot root_{8};
  char savedConfig_[TESSALY_PATH_LEN];
  std::size_t mark_ = 0;
};

struct ReaderCase {
  const char* name;
  QByteArray file;
  // What GetConfigBoardInfo() must return: -1 is the ordinary end, at the first group number
  // without a board type, and -2 means a group lacked a key it needs.
  int result;
  std::function<void(BoardInfoFilesTest&)> check;
};

TEST_F(BoardInfoFilesTest, BoardInformationReaderCases) {
  // Computed here and captured by value, because path() is protected and a check could not call it
  // through its fixture reference.
  const std::string datPath = path("boardinfo.dat");
  const std::vector<ReaderCase> cases = {
      {"types 0, 15, 0, then a gap",
       group(1, "0") + group(2, "15") + group(3, "0") + group(5, "15"), -1,
       [](BoardInfoFilesTest& t) {
         // Entries are packed by type, not by group number: groups 1 and 3 fill IR slots 0 and 1,
         // while group 2 takes Cap slot 0.
         EXPECT_EQ(g_nCurIrNum, 2);
         EXPECT_EQ(g_nCurCapNum, 1) << "group 5 is never read";
         EXPECT_TRUE(t.logged("no 4/nBoardType item in boardinfo.dat"));
         EXPECT_STREQ(g_stIRBoardInfo[1].acSubType, "WB78");
         EXPECT_EQ(g_stCapBoardInfo[0].boardtype, 15);
       }},
      {"type 5 belongs to no table", group(1, "5") + group(2, "0"), -1,
       [](BoardInfoFilesTest&) { EXPECT_EQ(g_nCurIrNum, 1); }},
      {"an empty board type reads as 0", group(1, ""), -1, [](BoardInfoFilesTest&) { EXPECT_EQ(g_nCurIrNum, 1); }},
      {"type 0 without SCRX0",
       group(1, "0", "", false) + "SCRY0=1\n" + group(2, "0"), -2,
       [datPath](BoardInfoFilesTest& t) {
         // The failed entry is not counted, and the valid group 2 behind it is not reached, or the
         // count would be 1.
         EXPECT_EQ(g_nCurIrNum, 0);
         EXPECT_TRUE(t.logged("1/SCRX0 not found in " + datPath));
         EXPECT_TRUE(t.logged("Error:GetBoardCommonInfo() while nBoardType = 0"));
         EXPECT_FALSE(t.logged("no 3/nBoardType")) << "no later group is read";
       }},
      {"type 7 needs no rectangles, its EM bytes go to parm2",
       group(1, "7", "parmnum2=3\nP0=7\nP1=8\nP2=9\nmaxpoints=6\nidMoveCharg=12\n", false), -1,
       [](BoardInfoFilesTest&) {
         ASSERT_EQ(g_nCurEiNum, 1);
         const tagBoardInfo& b = g_stEIBoardInfo[0];
         // For this type P0 to P2 fill parm2, while the named keys fill parm: maxpoints goes to
         // index 0 and idMoveCharg to index 10.
         EXPECT_EQ(b.parm2[0], 7);
         EXPECT_EQ(b.parm2[2], 9);
         EXPECT_EQ(b.parm[0], 6);
         EXPECT_EQ(b.parm[10], 12);
         EXPECT_EQ(b.parmnum2, 3);
       }},
      {"type 10 in the EM table; its failure names type 1",
       group(1, "10", "P0=1\nP1=2\nP2=3\n") + group(2, "10", "", false), -2,
       [](BoardInfoFilesTest& t) {
         // The first group has its rectangles and is kept; the second has none and ends the
         // reading with -2, leaving the count at 1.
         ASSERT_EQ(g_nCurEmNum, 1);
         EXPECT_EQ(g_stEMBoardInfo[0].parm[0], 1);
         EXPECT_EQ(g_stEMBoardInfo[0].parm[2], 3);
         EXPECT_TRUE(t.logged("Error:GetBoardCommonInfo() while nBoardType = 1"));
       }},
      {"IR bytes: voltages, a wrapped byte, a comment, a missing key",
       group(1, "0",
             "penmode=25 / note\nsmoothness=300\nsensitivity=-4\nvoltageadjust=3.3\nX0=abc\n"
             "FX=0x10\nCXY=9\n"),
       -1,
       [](BoardInfoFilesTest& t) {
         ASSERT_EQ(g_nCurIrNum, 1) << "malformed bytes do not fail the entry";
         const std::uint8_t* p = g_stIRBoardInfo[0].parm;
         EXPECT_EQ(p[0], 25);
         // The value is cut to one byte: 300 - 256 = 44. A negative number such as -4 is refused
         // instead and leaves 0.
         EXPECT_EQ(p[1], 44);
         EXPECT_EQ(p[2], 0);
         // Both voltage figures fit 51 counts a volt: 3.3 * 51 = 168.3, cut to 168, and a missing
         // key read as -1 gives -51, which wraps to 256 - 51 = 205.
         EXPECT_EQ(p[6], 168) << "3.3 V";
         EXPECT_EQ(p[7], 205) << "a missing voltage";
         EXPECT_EQ(p[8], 0);
         EXPECT_EQ(p[12], 0) << "the byte reader is decimal";
         EXPECT_EQ(p[14], 9);
         EXPECT_TRUE(t.logged("(Num:1)(sensitivity)   -4 toUShort() error"));
         EXPECT_TRUE(t.logged("(Num:1)(X0)   abc toUShort() error"));
         // The -1 in this line is what a missing key reads as; the unsigned conversion then
         // refuses it like any negative number.
         EXPECT_TRUE(t.logged("(Num:1)(stability)   -1 toUShort() error"));
       }},
      {"a voltage that is no number leaves its byte",
       group(1, "0", "voltageadjust=high\n"), -1,
       [](BoardInfoFilesTest& t) {
         // Text that is no number leaves 0 and is logged, unlike a missing voltage, which ends as
         // 205 in the case above.
         EXPECT_EQ(g_stIRBoardInfo[0].parm[6], 0);
         EXPECT_TRUE(t.logged("(voltageadjust) szValue.toFloat() error"));
       }},
      {"special keys, hexadecimal with or without 0x",
       group(1, "0", "specialkey=1\nleftk0=1B\nleftk1=0x1B\nleftk2=zz\nbottomk2=ff\n"), -1,
       [](BoardInfoFilesTest& t) {
         const tagBoardInfo& b = g_stIRBoardInfo[0];
         EXPECT_EQ(b.specialkey, 1);
         EXPECT_EQ(b.leftk0, 0x1B);
         EXPECT_EQ(b.leftk1, 0x1B);
         EXPECT_EQ(b.leftk2, 0);
         EXPECT_EQ(b.bottomk2, 0xFF);
         EXPECT_TRUE(t.logged("(Num:1)(leftk2)  zz toUShort() error"));
       }},
      {"texts: a slash cuts, missing reads -1, overlong is cut to the field",
       "[1]\nsubtype=ABCDEFGHIJKLMNOPQRSTUVWXYZ\nbomno=BOM/2026\nboardtype=0\nexpresskey=1\nlefthotkeynum=0\n"
       "righthotkeynum=0\nbottomhotkeynum=0\nhotkeywidth=0\nhotkeyheight=0\nhotkeyinterval=0\nhardkeynum=0\n"
       "keytype=0\nSCRX0=0\nSCRY0=0\nSCRX1=0\nSCRY1=0\nhotLX0=0\nhotLY0=0\nhotLX1=0\nhotLY1=0\nhotRX0=0\n"
       "hotRY0=0\nhotRX1=0\nhotRY1=0\nhotBX0=0\nhotBY0=0\nhotBX1=0\nhotBY1=0\n",
       -1,
       [](BoardInfoFilesTest& t) {
         const tagBoardInfo& b = g_stIRBoardInfo[0];
         EXPECT_STREQ(b.acSubType, "ABCDEFGHIJKLMNOPQRS") << "19 characters and the terminator";
         EXPECT_STREQ(b.bomno, "BOM");
         EXPECT_STREQ(b.serialnum, "-1");
         // Neither missing number fails the entry, but they end differently: parmnum becomes 0,
         // whereas leftGain keeps the -1.
         EXPECT_EQ(b.parmnum, 0);
         EXPECT_EQ(b.leftGain, -1);
         EXPECT_TRUE(t.logged("1/parmnum not found in"));
         EXPECT_TRUE(t.logged("(Num:1)(subtype) text of 26 bytes cut to 19"));
       }},
      {"Qt INI: a comma makes a list that reads as empty text; ';' starts a comment",
       group(1, "0", "penmode=4;five\nsmoothness=1,2\n").replace("subtype=WB78", "subtype=WB,78"), -1,
       [](BoardInfoFilesTest&) {
         const tagBoardInfo& b = g_stIRBoardInfo[0];
         // QSettings turns an unquoted comma value into a string list, and a list of two items
         // converts to an empty string. The same happens to "1,2" below, which therefore gives 0.
         EXPECT_STREQ(b.acSubType, "");
         EXPECT_EQ(b.parm[0], 4);
         EXPECT_EQ(b.parm[1], 0);
       }},
  };
  for (const ReaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Needed before each case because a reading appends; the mark that follows does the same for
    // the log.
    clearTables();
    mark();
    boardinfo(c.file);
    EXPECT_EQ(GetConfigBoardInfo(), c.result);
    c.check(*this);
  }
}

TEST_F(BoardInfoFilesTest, ASecondReadingAppendsAndAFullTableEndsIt) {
  boardinfo(group(1, "0") + group(2, "15") + group(3, "8") + group(4, "16"));
  EXPECT_EQ(GetConfigBoardInfo(), -1);
  EXPECT_EQ(GetConfigBoardInfo(), -1);
  EXPECT_EQ(g_nCurIrNum, 2);
  EXPECT_EQ(g_nCurCapNum, 2);
  // Types 8 and 16 share this table, so each of the two readings adds two entries.
  EXPECT_EQ(g_nCurMiNum, 4);

  // Only the counter is set to full. Group 3 is the first to need this table, so groups 1 and 2
  // are still added before the reading stops, taking both of their counts from 2 to 3.
  g_nCurMiNum = BOARDINFO_TABLE_SIZE;
  EXPECT_EQ(GetConfigBoardInfo(), -3);
  EXPECT_TRUE(logged("   Too much MultiIR Item in boardinfo"));
  EXPECT_EQ(g_nCurIrNum, 3);
  EXPECT_EQ(g_nCurCapNum, 3) << "groups before the full one are read";
  // Now group 2 meets the full table first, so the reading ends before it gets to the MultiIR
  // groups.
  g_nCurCapNum = BOARDINFO_TABLE_SIZE;
  EXPECT_EQ(GetConfigBoardInfo(), -3);
  EXPECT_TRUE(logged("  Too much Cap Items in boardinfo"));
}

// A reading takes every key from one parse: the file as it stood when the
// reading began, whatever is written meanwhile; closed, keys are read afresh.
TEST_F(BoardInfoFilesTest, AReadingTakesEveryKeyFromTheFileAsItWasWhenItBegan) {
  const std::string board = path("boardinfo.dat");
  const std::string keys = path("keyboard.dat");
  boardinfo("[1]\nboardtype=3\nsubtype=A1\n");
  keyboard("[1]\nexpresskey=4\n");
  {
    // The object holds the parse for as long as it lives. Both files are rewritten after it is
    // made, so each expectation below shows whether a value came from the parse or from the disk.
    const BoardFileReading reading(board.c_str());
    boardinfo("[1]\nboardtype=15\nsubtype=B22\n[2]\nboardtype=8\n");
    keyboard("[1]\nexpresskey=17\n");
    EXPECT_EQ(GetBoardInfoCfgValue(1, "boardtype", board.c_str()), 3);
    EXPECT_STREQ(GetBoardInfoCfgString(1, "subtype", board.c_str()), "A1");
    EXPECT_EQ(GetBoardInfoCfgValue(2, "boardtype", board.c_str()), -1);
    EXPECT_EQ(GetKeyBoardInfoValue(1, "expresskey", keys.c_str()), 17) << "another file is read as it is";
    {
      const BoardFileReading again(board.c_str());
      EXPECT_EQ(GetBoardInfoCfgValue(1, "boardtype", board.c_str()), 3) << "a nested reading adds nothing";
    }
    // The inner reading has ended here, and its end must not drop the outer one's parse: the disk
    // already says 15.
    EXPECT_EQ(GetBoardInfoCfgValue(1, "boardtype", board.c_str()), 3);
  }
  EXPECT_EQ(GetBoardInfoCfgValue(1, "boardtype", board.c_str()), 15);
  EXPECT_EQ(GetBoardInfoCfgValue(2, "boardtype", board.c_str()), 8);
}

TEST_F(BoardInfoFilesTest, MissingFilesLeaveTheTablesAlone) {
  // Nonzero marks in a counter and a row, so that a reader that cleared its tables before finding
  // the file missing would be noticed.
  g_nCurIrNum = 1;
  g_stKeyBoardInfo[3].expresskey = 42;
  EXPECT_EQ(GetConfigBoardInfo(), -3);
  EXPECT_TRUE(logged("File:" + path("boardinfo.dat") + " not exists"));
  EXPECT_EQ(GetKeyBoardInfo(), -1);
  EXPECT_EQ(g_nCurIrNum, 1);
  EXPECT_EQ(g_stKeyBoardInfo[3].expresskey, 42);
  EXPECT_EQ(GetBoardInfoCfgString(1, "subtype", nullptr), nullptr);
  EXPECT_EQ(GetBoardInfoCfgString(1, "subtype", "/nonexistent/x.dat"), nullptr);
  EXPECT_TRUE(logged("file: /nonexistent/x.dat not exists"));
  unsigned char b = 7;
  EXPECT_EQ(GetBoardInfoCfgChar(1, "penmode", b, "/nonexistent/x.dat"), -1);
  EXPECT_EQ(GetBoardCommonInfo(1, nullptr, "x", false), -1);
  EXPECT_TRUE(logged("pstBoardInfo == NULL"));
  EXPECT_EQ(GetCapUniqueCfgInfo(1, nullptr, "x"), -1);
  EXPECT_TRUE(logged(" input invalid"));
}

TEST_F(BoardInfoFilesTest, ValuesAreBoundedToTheirBuffers) {
  const QByteArray longValue(150, 'x');
  boardinfo("[1]\nnote=" + longValue + "\n" + group(2, "0", "extranum=9000\nP0=1\nP8035=200\nnlport=67\n"));
  const char* text = GetBoardInfoCfgString(1, "note", path("boardinfo.dat").c_str());
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::strlen(text), 99u);
  EXPECT_TRUE(logged("(Num:1)(note) value of 150 bytes cut to 99"));

  // Starts all zero, so the nonzero defaults checked below must come from the call, and a 0 in
  // parm means nothing was stored there.
  tagBoardInfo b = {};
  ASSERT_EQ(GetBoardCommonInfo(2, &b, path("boardinfo.dat").c_str(), true), 0);
  // The count asked for, 9000, is lowered to the size of the array, so it can serve as a bound for
  // extraparm.
  EXPECT_EQ(b.extranum, static_cast<int>(sizeof b.extraparm));
  EXPECT_EQ(b.extraparm[0], 1);
  EXPECT_EQ(b.extraparm[8035], 200);
  // The port is given as a character code: 67 is 'C'.
  EXPECT_EQ(b.nlport, 'C');
  EXPECT_EQ(b.sclport, 'B') << "extended defaults";
  EXPECT_EQ(b.nodriverkx, 4096);
  EXPECT_EQ(b.penreserve, 255);
  EXPECT_EQ(b.parm[0], 0) << "the extended block does not run into the parameters";
}

TEST_F(BoardInfoFilesTest, HotkeyTableRowsNumberTheirPresentKeys) {
  keyboard(
      "[1]\nexpresskey=3\n0=1B 2C 3D\n5=10\n60=11 12\n7=-1\n8=-1/x\n9=1  5\n"
      "[3]\nexpresskey=abc\n100=7\n");
  EXPECT_EQ(GetKeyBoardInfo(), 0);
  const tagKeyBoardInfo& r = g_stKeyBoardInfo[0];
  EXPECT_EQ(r.expresskey, 3);
  // nSeqNo is indexed by key slot and holds the key's rank among those present, in slot order and
  // not file order: slots 0, 5, 8, 9 and 60 get 1 to 5, and 0 means absent.
  EXPECT_EQ(r.nSeqNo[0], 1);
  EXPECT_EQ(r.nSeqNo[5], 2);
  EXPECT_EQ(r.nSeqNo[8], 3) << "\"-1\" with a comment counts";
  EXPECT_EQ(r.nSeqNo[9], 4);
  EXPECT_EQ(r.nSeqNo[60], 5);
  EXPECT_EQ(r.nSeqNo[7], 0) << "exactly \"-1\" is absent";
  EXPECT_EQ(r.nTotalKeyNum, 5);
  EXPECT_EQ(r.nLeftKeyNum, 4);
  EXPECT_EQ(r.nRightKeyNum, 1);
  EXPECT_EQ(r.nBottomKeyNum, 0);
  // Up to three hexadecimal codes, separated by blanks, go to K0, K1 and K3 in that order; a
  // single code fills K0 only.
  EXPECT_EQ(r.K0[0], 0x1B);
  EXPECT_EQ(r.K1[0], 0x2C);
  EXPECT_EQ(r.K3[0], 0x3D);
  EXPECT_EQ(r.K0[5], 0x10);
  EXPECT_EQ(r.K0[60], 0x11);
  EXPECT_EQ(r.K1[60], 0x12);
  EXPECT_EQ(r.K0[8], 0);
  EXPECT_EQ(r.K1[9], 0) << "two blanks leave an empty code";
  EXPECT_EQ(r.K3[9], 0x05);

  EXPECT_EQ(g_stKeyBoardInfo[1].expresskey, -1) << "a missing group";
  EXPECT_EQ(g_stKeyBoardInfo[1].nTotalKeyNum, 0);
  EXPECT_EQ(g_stKeyBoardInfo[2].expresskey, 0) << "not a number";
  EXPECT_EQ(g_stKeyBoardInfo[2].nBottomKeyNum, 1);
  // The row of group 3 has one bottom key, but the global counters are set anew for each row, and
  // the last row has no keys.
  EXPECT_EQ(g_gui_nBottomKeyNum, 0) << "the counters keep the last row's";

  printKeyBoardInfo();
  const std::string text = log();
  EXPECT_NE(text.find("g_stKeyBoardInfo[0].nExpressKey == 3"), std::string::npos);
  EXPECT_NE(text.find("g_stKeyBoardInfo[0].K3[0] == 3D"), std::string::npos);
  EXPECT_NE(text.find("g_stKeyBoardInfo[0].nSeqNo[60] == 5"), std::string::npos);
  // The final slot of the final row, showing that the dump runs through the whole table.
  EXPECT_NE(text.find("g_stKeyBoardInfo[49].nSeqNo[149] == 0"), std::string::npos);

  tagKeyBoardInfo row = {};
  // Slots run from 0 to 149, so 150 is the first one that must be refused.
  EXPECT_EQ(GetKeyBoardInfoUChar(1, 150, &row, path("keyboard.dat").c_str()), -1) << "no slot 150";
  EXPECT_EQ(GetKeyBoardInfoUChar(1, 0, nullptr, path("keyboard.dat").c_str()), -1);
}

}  // namespace
