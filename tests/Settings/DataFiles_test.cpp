// The data files of the configuration folder: hotkey solutions
// (UnifiedDevice.xml), frame hotkey layouts (ir_usb.dat), projector models
// (projector.dat) and multi-IR frame layouts (multi_ir.dat), including the
// shipped copies.

#include <gtest/gtest.h>

#include <QFile>
#include <QSet>
#include <cstring>

#include "Gui/GuiGlobals.h"
#include "Settings/SettingsGlobals.h"
#include "Settings/FrameHotkeyFile.h"
#include "Settings/HotkeySolutionFile.h"
#include "Settings/MultiIRFile.h"
#include "Settings/ProjectorFile.h"
#include "support/GuiTestSupport.h"
#include "support/TempAppRoot.h"
#include "support/TestLanguage.h"

using tessaly::test::ModalCloser;
using tessaly::test::TempAppRoot;

namespace {

// Each test feeds text to one of four configuration readers and checks what reaches the tables,
// the return value, the log or the warning dialogs. The text is a fixture, a shipped file or a
// string built in the test, written into the Config folder of a temporary application root. SetUp
// points g_szConfigPath at that folder before a reader runs, because three of the readers take no
// path. Solutions, frame layouts and multi-IR layouts land in global tables cleared before each
// test, while projector models go into a table the test owns.
QByteArray Fixture(const char* name) {
  QFile f(QString(TESSALY_SOURCE_DIR) + "/tests/Settings/fixtures/" + name);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
  return f.readAll();
}

// Reads from the source tree's Config folder, not the temporary root, so a test must write the
// bytes into root_ itself before a reader sees them. A failed open is a non-fatal failure: the
// test is marked failed but carries on with an empty array.
QByteArray Shipped(const char* name) {
  QFile f(QString(TESSALY_SOURCE_DIR) + "/Config/" + name);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
  return f.readAll();
}

// Isolates the process-wide state the readers share: the configuration path, three result tables
// and the warning counter. g_gui_nCurMulIRNum is not among them, so a test that depends on it sets
// it first.
class DataFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The path is copied before the next line overwrites the buffer, since TearDown has to put the
    // old text back for tests that run later in the same process.
    savedConfig_ = g_szConfigPath;
    snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", root_.configDir().toLocal8Bit().constData());
    language_.use("ENG");
    memset(g_strXMLInfo, 0, sizeof g_strXMLInfo);
    memset(g_strUSBHotkey, 0, sizeof g_strUSBHotkey);
    // These records are assigned a fresh value instead of being zeroed with memset, because
    // supportlist holds a Qt string list and overwriting the bytes of a live Qt object would
    // corrupt it.
    for (tagMulIRInfo& m : g_gui_st_MultiIRInfo) m = tagMulIRInfo{};
    // The faulty layout test expects this counter to be exactly 1 after one warning, which holds
    // only if it starts from 0.
    g_gui_nIrDatErrShowTimes = 0;
  }
  // gtest calls TearDown before the fixture's members are destroyed, so the path is restored while
  // root_ still exists.
  void TearDown() override { snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", savedConfig_.constData()); }

  // Replaces the file on each call but leaves g_strXMLInfo alone. A test that reads twice must
  // clear the table itself if leftovers from the first read could satisfy its checks.
  int ReadSolutions(const QByteArray& text) {
    root_.writeFile("Config/UnifiedDevice.xml", text);
    return GetXMLInfo((root_.configDir() + "/UnifiedDevice.xml").toLocal8Bit().constData());
  }
  // Returns the whole log, so after several reads in one test a matching line may come from any of
  // them.
  QByteArray Log() const { return root_.readFile("log/debug_gui.txt"); }

  TempAppRoot root_;
  QByteArray savedConfig_;
  tessaly::test::LanguageScope language_;
};

// ---- UnifiedDevice.xml ----

TEST_F(DataFilesTest, SolutionFileInEitherLetterCase) {
  for (const char* name : {"unified_example.xml", "unified_lowercase.xml"}) {
    SCOPED_TRACE(name);
    // Without this the second file could pass on the rows left by the first, as both are expected
    // to give the same values.
    memset(g_strXMLInfo, 0, sizeof g_strXMLInfo);
    EXPECT_EQ(ReadSolutions(Fixture(name)), 1);
    // The solution id is repeated in all elements of the row, not just in those of buttons the
    // file defines.
    for (const tagXMLInfo& e : g_strXMLInfo[0]) EXPECT_EQ(e.solutionID, 5);
    const int types[3] = {0, 1, 2};
    const int functions[3] = {0, 2, 13};
    for (int b = 0; b < 3; ++b) {
      EXPECT_EQ(g_strXMLInfo[0][b].buttonCount, 3);
      EXPECT_EQ(g_strXMLInfo[0][b].keyType, types[b]);
      EXPECT_EQ(g_strXMLInfo[0][b].functionCode, functions[b]);
    }
    // The count is stored in as many leading elements as there are buttons: with 3 buttons,
    // elements 0 to 2 hold 3 and element 3 holds 0. Reading it from element 0 is therefore enough.
    EXPECT_EQ(g_strXMLInfo[0][3].buttonCount, 0);
    EXPECT_EQ(g_strXMLInfo[1][0].solutionID, 0);
  }
}

TEST_F(DataFilesTest, TwoSolutionsAndOddButtonLines) {
  EXPECT_EQ(ReadSolutions(Fixture("unified_two_solutions.xml")), 2);
  const auto& first = g_strXMLInfo[0];
  EXPECT_EQ(first[149].solutionID, 3);
  for (int b = 0; b < 4; ++b) EXPECT_EQ(first[b].buttonCount, 4) << b;
  EXPECT_EQ(first[4].buttonCount, 0);
  // TYPE before ID: the button number is read from the TYPE value, 0.
  EXPECT_EQ(first[0].keyType, 0);
  EXPECT_EQ(first[7].keyType, 0);
  EXPECT_EQ(first[1].keyType, 2);
  EXPECT_EQ(first[1].functionCode, 10);
  EXPECT_EQ(first[2].keyType, 3);
  const auto& second = g_strXMLInfo[1];
  EXPECT_EQ(second[0].solutionID, 104);
  // A button's id is its index in the row, whereas the count fills elements from 0 upwards. Key
  // type and function of button 105 sit at index 105, yet the count of 2 is found at indices 0 and
  // 1.
  EXPECT_EQ(second[105].keyType, 1);
  EXPECT_EQ(second[105].functionCode, 0);  // unknown function
  EXPECT_EQ(second[4].functionCode, 200);
  EXPECT_EQ(second[0].buttonCount, 2);
  EXPECT_EQ(second[2].buttonCount, 0);
}

TEST_F(DataFilesTest, SolutionFileEdgeCases) {
  // A return of 1 does not prove that a solution was read: this file gives 1 as well, and only the
  // solution id of 0 in the first row shows that it is empty.
  EXPECT_EQ(ReadSolutions(Fixture("unified_no_solutions.xml")), 1);
  EXPECT_EQ(g_strXMLInfo[0][0].solutionID, 0);

  // A second button before the expected FUNCTION line is skipped; a solution
  // ending while a function is expected stops the reading.
  EXPECT_EQ(ReadSolutions(Fixture("unified_function_expected.xml")), 1);
  EXPECT_EQ(g_strXMLInfo[0][0].keyType, 1);
  EXPECT_EQ(g_strXMLInfo[0][0].functionCode, 3);
  EXPECT_EQ(g_strXMLInfo[0][1].keyType, 0);
  EXPECT_EQ(g_strXMLInfo[0][2].keyType, 2);
  EXPECT_EQ(g_strXMLInfo[0][0].buttonCount, 2);
  EXPECT_EQ(g_strXMLInfo[1][0].solutionID, 0);

  // The two failures have different codes: -1 for a null path and 100 for a file that does not
  // exist. Since at most 40 solutions are kept, 100 cannot be mistaken for a count.
  EXPECT_EQ(GetXMLInfo(nullptr), -1);
  EXPECT_EQ(GetXMLInfo((root_.path() + "/none.xml").toLocal8Bit().constData()), 100);
}

TEST_F(DataFilesTest, MalformedButtonsAreRefusedNotStored) {
  EXPECT_EQ(ReadSolutions(Fixture("unified_malformed.xml")), 1);
  const auto& row = g_strXMLInfo[0];
  EXPECT_EQ(row[0].solutionID, 8);  // solution 0 and its buttons ignored
  EXPECT_EQ(row[0].buttonCount, 2);  // buttons 6 and 149 only
  // Two accepted buttons put the count in elements 0 and 1, although their ids are 6 and 149, so
  // element 2 must still be 0.
  EXPECT_EQ(row[2].buttonCount, 0);
  EXPECT_EQ(row[3].keyType, 0);      // TYPE value too long
  EXPECT_EQ(row[4].keyType, 0);      // TYPE value without closing quote
  EXPECT_EQ(row[6].keyType, 1);
  EXPECT_EQ(row[6].functionCode, 0); // CONTENT without closing quote
  EXPECT_EQ(row[149].keyType, 2);
  EXPECT_EQ(row[149].functionCode, 7);
  EXPECT_EQ(g_strXMLInfo[1][0].solutionID, 0);  // nothing beyond the row
  const QByteArray log = Log();
  // 150 and -1 are the nearest ids on either side of the valid range, so they catch a bound that
  // is off by one.
  EXPECT_TRUE(log.contains("button id 150 outside 0..149")) << log.constData();
  EXPECT_TRUE(log.contains("button id -1 outside 0..149"));
  EXPECT_TRUE(log.contains("longer than 19 characters"));
  EXPECT_TRUE(log.contains("without closing quote"));
}

// A button number given twice in a solution: the later line defines it
// whole, and a function of the earlier one is not kept.
TEST_F(DataFilesTest, AButtonDefinedAgainKeepsNoEarlierFunction) {
  // Three repeats are covered: button 17 loses its function because the later line has none,
  // button 4 goes from a known function to an unknown one, and button 6 gains one. For button 6
  // the result is type 1 and code 3, the values of SERVERONLY and COPY.
  const QByteArray text =
      "<SOLUTIONS>\n<SOLUTION ID=\"5\">\n"
      "<BUTTON ID=\"17\" TYPE=\"SERVERONLY\">\n<FUNCTION CONTENT=\"WINDOWONOFF\"/>\n</BUTTON>\n"
      "<BUTTON ID=\"17\" TYPE=\"APPONLY\">\n</BUTTON>\n"
      "<BUTTON ID=\"4\" TYPE=\"COMPOUND\">\n<FUNCTION CONTENT=\"CALIBRATE\"/>\n</BUTTON>\n"
      "<BUTTON ID=\"4\" TYPE=\"SERVERONLY\">\n<FUNCTION CONTENT=\"NOSUCHFUNCTION\"/>\n</BUTTON>\n"
      "<BUTTON ID=\"6\" TYPE=\"APPONLY\">\n</BUTTON>\n"
      "<BUTTON ID=\"6\" TYPE=\"SERVERONLY\">\n<FUNCTION CONTENT=\"COPY\"/>\n</BUTTON>\n"
      "</SOLUTION>\n</SOLUTIONS>\n";
  ASSERT_EQ(ReadSolutions(text), 1);
  const auto& row = g_strXMLInfo[0];
  EXPECT_EQ(row[17].keyType, 0);
  EXPECT_EQ(row[17].functionCode, 0);
  EXPECT_EQ(row[4].keyType, 1);
  EXPECT_EQ(row[4].functionCode, 0);  // unknown function, as for a button given once
  EXPECT_EQ(row[6].keyType, 1);
  EXPECT_EQ(row[6].functionCode, 3);
}

// Ids beyond int are refused: cut to int, 4294967296 would be button 0 and
// 4294967303 button 7, and a solution id would wrap into another solution's.
TEST_F(DataFilesTest, IdsBeyondTheIntegerRangeAreRefusedNotWrapped) {
  // 4294967301 is 2^32 + 5, which cut to int would be 5, the id of the valid solution that
  // follows. The refused solution takes its button 1 with it, so that button must not show up in
  // the count of solution 5.
  EXPECT_EQ(ReadSolutions("<Solutions>\n"
                          "<Solution ID=\"4294967301\">\n"
                          "<Button ID=\"1\" Type=\"APPONLY\"/>\n"
                          "</Solution>\n"
                          "<Solution ID=\"5\">\n"
                          "<Button ID=\"4294967296\" Type=\"APPONLY\"/>\n"
                          "<Button ID=\"4294967303\" Type=\"SERVERONLY\"/>\n"
                          "<Function Content=\"ENTER\"/>\n"
                          "<Button ID=\"-99999999999999999\" Type=\"APPONLY\"/>\n"
                          "<Button ID=\"3\" Type=\"APPONLY\"/>\n"
                          "</Solution>\n"
                          "</Solutions>\n"),
            1);
  const auto& row = g_strXMLInfo[0];
  EXPECT_EQ(row[0].solutionID, 5);
  EXPECT_EQ(row[0].buttonCount, 1);  // button 3 only
  // APPONLY is stored as 0 too, so for button 0 the refusal shows in the count of 1 and in the
  // log, not in this value.
  EXPECT_EQ(row[0].keyType, 0);
  EXPECT_EQ(row[7].keyType, 0);
  // The FUNCTION line after the refused button 4294967303 must be dropped with it, not attached to
  // button 7 or to another button.
  EXPECT_EQ(row[7].functionCode, 0);
  EXPECT_EQ(row[3].keyType, 0);
  const QByteArray log = Log();
  EXPECT_TRUE(log.contains("solution id 4294967301 beyond the integer range")) << log.constData();
  EXPECT_TRUE(log.contains("button id 4294967296 beyond the integer range"));
  EXPECT_TRUE(log.contains("button id -99999999999999999 beyond the integer range"));
}

TEST_F(DataFilesTest, MoreThanFortySolutionsKeepTheFirstForty) {
  QByteArray text = "<SOLUTIONS>\n";
  for (int s = 1; s <= 45; ++s) {
    text += QString("<SOLUTION ID=\"%1\">\n<BUTTON ID=\"0\" TYPE=\"APPONLY\">\n").arg(s).toLatin1();
    // Solution 40 alone gets a second button. If solutions 41 to 45, with one button each, were
    // written over the last row, its count would fall from 2 to 1 and its id would change.
    if (s == 40) text += "<BUTTON ID=\"1\" TYPE=\"APPONLY\">\n";
    text += "</SOLUTION>\n";
  }
  EXPECT_EQ(ReadSolutions(text), 40);
  EXPECT_EQ(g_strXMLInfo[39][0].solutionID, 40);
  EXPECT_EQ(g_strXMLInfo[39][0].buttonCount, 2);
  EXPECT_TRUE(Log().contains("more than 40 solutions, solution 41 and later refused"));
}

TEST_F(DataFilesTest, ButtonCountStaysWithinTheRow) {
  QByteArray text = "<SOLUTIONS>\n<SOLUTION ID=\"2\">\n";
  // The ids run from 0 to 149 and then from 0 to 49 again. Counting lines would give 200, and
  // storing that count in 200 leading elements would run 50 elements into the next row, which is
  // why row 1 is checked as well.
  for (int i = 0; i < 200; ++i) text += QString("<BUTTON ID=\"%1\" TYPE=\"APPONLY\"/>\n").arg(i % 150).toLatin1();
  text += "</SOLUTION>\n";
  EXPECT_EQ(ReadSolutions(text), 1);
  EXPECT_EQ(g_strXMLInfo[0][0].buttonCount, 150);
  EXPECT_EQ(g_strXMLInfo[0][149].buttonCount, 150);
  EXPECT_EQ(g_strXMLInfo[1][0].buttonCount, 0);
}

TEST_F(DataFilesTest, ShippedSolutionsCoverTheSolutionsInUse) {
  const int count = ReadSolutions(Shipped("UnifiedDevice.xml"));
  QSet<int> ids;
  for (int r = 0; r < count; ++r) {
    const auto& row = g_strXMLInfo[r];
    ids.insert(row[0].solutionID);
    EXPECT_GT(row[0].buttonCount, 0) << row[0].solutionID;
    for (const tagXMLInfo& e : row) {
      EXPECT_NE(e.keyType, 3) << "solution " << row[0].solutionID;
    }
  }
  // Further ids are allowed. This check also supports the loop below, which finds solutions by id
  // and would silently check nothing for one that is absent.
  for (int id : {2, 3, 4, 6, 9, 13, 14, 17, 18, 104}) EXPECT_TRUE(ids.contains(id)) << id;
  // A frame of solution 3 has 25 keys a bar; solution 104 numbers its bottom
  // keys from 100.
  for (int r = 0; r < count; ++r) {
    const auto& row = g_strXMLInfo[r];
    if (row[0].solutionID == 3) {
      EXPECT_EQ(row[0].buttonCount, 25);
      EXPECT_EQ(row[24].functionCode, 13);
    }
    if (row[0].solutionID == 104) {
      EXPECT_EQ(row[100].keyType, 2);
      EXPECT_EQ(row[100].functionCode, 13);
      EXPECT_EQ(row[101].functionCode, 2);
    }
    if (row[0].solutionID == 2) {
      EXPECT_EQ(row[11].functionCode, 11);  // calibrate
    }
  }
}

// ---- ir_usb.dat ----

TEST_F(DataFilesTest, FrameLayoutsAreReadByGroup) {
  root_.writeFile("Config/ir_usb.dat", Fixture("irusb_three.dat"));
  // Created before the read so that it is in place if a warning dialog opens; the count of 0 below
  // then shows that none did.
  ModalCloser closer;
  // 0 is no sign of failure here: the three groups before the untyped one are stored. The reader
  // returns 1 when all 100 places are filled.
  EXPECT_EQ(ReadIRUSBDat(), 0);  // group 4 has no type
  EXPECT_EQ(closer.count(), 0);
  const tagUSBHotkey& a = g_strUSBHotkey[0];
  EXPECT_EQ(a.type, 1);
  EXPECT_EQ(a.hotkey.expressKey, 2);
  EXPECT_EQ(a.hotkey.nHasLeftKey, 12);
  EXPECT_EQ(a.hotkey.nHasRightKey, 12);
  EXPECT_EQ(a.hotkey.nHasLevelKey, 0);
  EXPECT_EQ(a.hotkey.nWidth, 60);
  EXPECT_EQ(a.hotkey.nHeight, 60);
  EXPECT_EQ(a.hotkey.nInterval, 10);
  const tagUSBHotkey& b = g_strUSBHotkey[1];
  // Types are read as hexadecimal, whereas the sizes and counts below are decimal.
  EXPECT_EQ(b.type, 0x1A);
  EXPECT_EQ(b.hotkey.expressKey, 104);    // the note after "/" is dropped
  // -99 marks a key that is present but has no value, which keeps it apart from a real count of 0.
  EXPECT_EQ(b.hotkey.nHasRightKey, -99);  // empty count, no warning
  EXPECT_EQ(b.hotkey.nHasLevelKey, 16);
  EXPECT_EQ(b.hotkey.nWidth, 50);
  EXPECT_EQ(b.hotkey.nHeight, 40);
  EXPECT_EQ(b.hotkey.nInterval, 5);
  EXPECT_EQ(g_strUSBHotkey[2].type, 0xFF);
  EXPECT_EQ(g_strUSBHotkey[3].type, 0);
  EXPECT_EQ(g_strUSBHotkey[3].hotkey.expressKey, 0);
  EXPECT_EQ(a.hotkey.CheckKey, 0);
  EXPECT_EQ(a.hotkey.nKeyNum, 0);
}

TEST_F(DataFilesTest, FaultyFrameLayoutsTakeDefaultsAndWarnOnce) {
  // Switches away from the ENG set in SetUp, and the matching texts are written to lang.dat,
  // before the read that needs them for its warning.
  language_.use("FRE");
  root_.writeFile("Config/lang.dat",
                  "[STRID_988]\nLANG_FRE=\"Erreur de configuration : fichier %1 !\"\n"
                  "[STRID_671]\nLANG_FRE=\"Tessaly\"\n");
  root_.writeFile("Config/ir_usb.dat", Fixture("irusb_faulty.dat"));
  ModalCloser closer;
  EXPECT_EQ(ReadIRUSBDat(), 0);
  // Fatal on purpose, since texts[0] and titles[0] below do not exist if no dialog was shown.
  ASSERT_EQ(closer.count(), 1);
  // The file's name goes into the one sentence, the language's own punctuation around it.
  EXPECT_EQ(closer.texts[0], "Erreur de configuration : fichier ir_usb.dat !");
  EXPECT_EQ(closer.titles[0], "Tessaly");
  EXPECT_EQ(g_gui_nIrDatErrShowTimes, 1);
  // Each faulty value falls back on its own default: 60 for width and height, 0 for expresskey, 10
  // for interval. All four faults are logged, but they share a single dialog.
  EXPECT_EQ(g_strUSBHotkey[0].hotkey.nWidth, 60);
  EXPECT_EQ(g_strUSBHotkey[1].hotkey.nHeight, 60);
  EXPECT_EQ(g_strUSBHotkey[2].hotkey.expressKey, 0);
  EXPECT_EQ(g_strUSBHotkey[2].hotkey.nHasLeftKey, -99);  // a list reads as empty
  EXPECT_EQ(g_strUSBHotkey[2].hotkey.nInterval, 10);
  const QByteArray log = Log();
  for (const char* line : {"Get 1/width error!!", "Get 2/height error!!", "Get 3/expresskey error!!",
                           "Get 3/interval error!!", "no 4/type in ir_usb.dat"}) {
    EXPECT_TRUE(log.contains(line)) << line;
  }
}

TEST_F(DataFilesTest, HundredFrameLayoutsAndMissingFile) {
  // A missing file returns 0, just like a file with fewer than 100 layouts, so the log line is
  // what tells them apart.
  EXPECT_EQ(ReadIRUSBDat(), 0);
  EXPECT_TRUE(Log().contains("ir_usb.dat not exists"));
  QByteArray text;
  for (int n = 1; n <= 101; ++n) {
    text += QString("[%1]\ntype=%2\nexpresskey=2\nlefthotkeynum=1\nrighthotkeynum=1\nlevelhotkeynum=1\n"
                    "width=1\nheight=1\ninterval=1\n")
                .arg(n)
                .arg(n, 0, 16)
                .toLatin1();
  }
  root_.writeFile("Config/ir_usb.dat", text);
  // Group n carries type n in hexadecimal, so group 100 is written as type=64 and must come back
  // as 100 at index 99. Group 101 has no place left in the table.
  EXPECT_EQ(ReadIRUSBDat(), 1);
  EXPECT_EQ(g_strUSBHotkey[99].type, 100);
}

TEST_F(DataFilesTest, ShippedFrameLayoutsNameShippedSolutions) {
  root_.writeFile("Config/ir_usb.dat", Shipped("ir_usb.dat"));
  ModalCloser closer;
  ReadIRUSBDat();
  EXPECT_EQ(closer.count(), 0);
  ReadSolutions(Shipped("UnifiedDevice.xml"));
  QSet<int> solutions;
  for (const auto& row : g_strXMLInfo) solutions.insert(row[0].solutionID);
  int layouts = 0;
  for (const tagUSBHotkey& entry : g_strUSBHotkey) {
    // A type of 0 marks the end of the used entries, so the layouts must be stored without gaps.
    if (entry.type == 0) break;
    ++layouts;
    EXPECT_TRUE(solutions.contains(entry.hotkey.expressKey)) << entry.hotkey.expressKey;
    // An empty count would fail here even beside real keys: 12 + 12 - 99 is -75.
    EXPECT_GT(entry.hotkey.nHasLeftKey + entry.hotkey.nHasRightKey + entry.hotkey.nHasLevelKey, 0);
  }
  EXPECT_GE(layouts, 5);
}

// ---- projector.dat ----

TEST_F(DataFilesTest, ProjectorModels) {
  tagNFCProjectorParam table[kProjectorModelsMax];
  // The 0xEE filling makes untouched bytes recognisable, so the checks below can tell a value the
  // reader stored from one it left alone.
  memset(table, 0xEE, sizeof table);
  int count = -1;
  EXPECT_EQ(ReadProjectorDat(table, count), -1);  // no file
  EXPECT_EQ(count, -1);

  root_.writeFile("Config/projector.dat", Fixture("projector_two.dat"));
  // -1 is returned even though two models were read correctly, so the number of usable models has
  // to be taken from count. With no file at all, count keeps the value the caller gave it.
  EXPECT_EQ(ReadProjectorDat(table, count), -1);  // fewer than 32 models
  EXPECT_EQ(count, 2);
  const tagNFCProjectorParam& a = table[0];
  EXPECT_STREQ(a.name, "Projector One");
  EXPECT_EQ(a.serial.len, 6);
  const uint8_t serialA[6] = {0x00, 0x08, 0x01, 0x80, 0x25, 0x00};
  EXPECT_EQ(memcmp(a.serial.data, serialA, 6), 0);
  EXPECT_EQ(a.serial.data[6], 0xEE);  // not written
  EXPECT_EQ(a.powerOff.len, 1);
  EXPECT_EQ(a.powerOff.data[0], 0x0D);
  EXPECT_EQ(a.powerOn.len, 3);
  const uint8_t on[3] = {0x2A, 0x0D, 0x0A};
  EXPECT_EQ(memcmp(a.powerOn.data, on, 3), 0);
  EXPECT_EQ(a.rgbInput.len, 8);
  EXPECT_EQ(a.rgbInput.data[0], 0x2A);
  EXPECT_EQ(a.rgbInput.data[7], 0x0D);
  EXPECT_EQ(a.hdmInput.len, 0);  // one value without a comma is no list
  EXPECT_EQ(a.ecoEco.len, 0);
  const uint8_t serialB[6] = {0x02, 0x07, 0x02, 0x00, 0xC2, 0x01};
  EXPECT_STREQ(table[1].name, "Second");
  EXPECT_EQ(memcmp(table[1].serial.data, serialB, 6), 0);
  EXPECT_TRUE(Log().contains("no 3/Name in projector.dat"));
}

TEST_F(DataFilesTest, ProjectorFieldsNeverOverflow) {
  tagNFCProjectorParam table[kProjectorModelsMax];
  memset(table, 0xEE, sizeof table);
  int count = -1;
  root_.writeFile("Config/projector.dat", Fixture("projector_faulty.dat"));
  EXPECT_EQ(ReadProjectorDat(table, count), -1);
  // count leaves out the third model although part of it is already in table[2], so entries at or
  // beyond count may be half filled.
  EXPECT_EQ(count, 2);
  // The name is cut to 63 characters plus the terminating null.
  EXPECT_EQ(strlen(table[1].name), 63u);
  // A command keeps at most 31 bytes, so index 30 is the last one written.
  EXPECT_EQ(table[1].powerOn.len, 31);
  EXPECT_EQ(table[1].powerOn.data[30], 0x1F);
  EXPECT_EQ(table[1].powerOff.len, 0);
  // Group 3 stops at StopBit: name, length and the first two bytes are in.
  EXPECT_STREQ(table[2].name, "Third");
  EXPECT_EQ(table[2].serial.len, 6);
  // The length is already 6 while only two bytes have been stored; the third still shows the
  // filling.
  EXPECT_EQ(table[2].serial.data[0], 3);
  EXPECT_EQ(table[2].serial.data[1], 7);
  EXPECT_EQ(table[2].serial.data[2], 0xEE);
  EXPECT_TRUE(Log().contains("no 3/StopBit in projector.dat"));
}

// ---- multi_ir.dat ----

TEST_F(DataFilesTest, MultiIRLayouts) {
  // A non-zero start value makes it visible that a missing file leaves the count alone, as the
  // return value is 0 with or without a file.
  g_gui_nCurMulIRNum = 7;
  EXPECT_EQ(ReadMultiIRDat(), 0);  // no file: count unchanged
  EXPECT_EQ(g_gui_nCurMulIRNum, 7);

  root_.writeFile("Config/multi_ir.dat", Fixture("multi_ir_three.dat"));
  // Both fields are preset to non-zero values because a missing key is handled differently for
  // each: mirroring goes from 5 to 0, while totalsendnum keeps its 7.
  g_gui_st_MultiIRInfo[1].mirroring = 5;
  g_gui_st_MultiIRInfo[1].totalsendnum = 7;
  EXPECT_EQ(ReadMultiIRDat(), 0);
  EXPECT_EQ(g_gui_nCurMulIRNum, 3);
  const tagMulIRInfo& a = g_gui_st_MultiIRInfo[0];
  EXPECT_STREQ(a.subtype, "MIR-65");
  // An empty entry between two separators is kept, so positions in the list match those in the
  // file.
  EXPECT_EQ(a.supportlist, QStringList({"A", "", "B"}));
  EXPECT_EQ(a.totalrecvnum, 2);
  EXPECT_EQ(a.sendnum, 4);
  EXPECT_EQ(a.mirroring, 1);
  EXPECT_EQ(a.rightend, 19);
  EXPECT_EQ(a.leftend, 39);
  EXPECT_EQ(a.bottompcbend[1], 9);
  EXPECT_EQ(a.rightpcbstart[0], 10);
  EXPECT_EQ(a.idnum[0], 10);
  EXPECT_EQ(a.idnum[1], 20);
  const tagMulIRInfo& b = g_gui_st_MultiIRInfo[1];
  EXPECT_EQ(b.mirroring, 0);       // missing: 0
  EXPECT_EQ(b.totalsendnum, 7);    // missing: unchanged
  EXPECT_EQ(b.sendnum, 7);
  EXPECT_EQ(b.bottomstart, 12);    // note dropped
  EXPECT_EQ(b.bottomend, -99);     // empty
  EXPECT_EQ(b.rightstart, 0);      // not a number
  EXPECT_EQ(b.idnum[0], 1);
  EXPECT_TRUE(Log().contains("no 4/subtype in multi_ir.dat"));
}

TEST_F(DataFilesTest, MultiIRCountsAreBoundedByTheRecord) {
  root_.writeFile("Config/multi_ir.dat", Fixture("multi_ir_limits.dat"));
  EXPECT_EQ(ReadMultiIRDat(), 0);
  const tagMulIRInfo& m = g_gui_st_MultiIRInfo[0];
  // The subtype holds at most these 19 characters.
  EXPECT_STREQ(m.subtype, "ABCDEFGHIJKLMNOPQRS");
  // The file asks for 200 receivers, but reading stops at 90, so index 89 is the last id stored.
  EXPECT_EQ(m.idnum[89], 3);
  EXPECT_EQ(m.bottompcbstart[9], 7);
  EXPECT_EQ(m.bottompcbend[9], 8);
  // The bottom count of 20 is held to 10, leaving index 9 as the last board entry. The following
  // record must stay as SetUp left it, which would show a write past the end of this one.
  EXPECT_EQ(g_gui_st_MultiIRInfo[1].bottompcbstart[0], 0);
  const QByteArray log = Log();
  EXPECT_TRUE(log.contains("totalrecvnum 200 exceeds 90"));
  EXPECT_TRUE(log.contains("bottom 20 exceeds 10"));
}

}  // namespace
