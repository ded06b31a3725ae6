// The production page on the offscreen platform: detection and the family
// display, the subtype choice, reading enabled, and the serial-number rules,
// against the simulated whiteboard firmware behind the virtual HID backend.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

#include "ProductionTestSupport.h"

namespace {

using namespace prodtest;

// The family fixture: one or two entries per family the tests detect.
std::vector<Entry> familyEntries() {
  std::vector<Entry> v;
  Entry ir;
  ir.type = 0, ir.subtype = "IR-A", ir.serial = "ABCD1234EFGHIJKLMN", ir.expressKey = 3, ir.left = 2;
  ir.hotL[0] = 10, ir.hotL[1] = 100, ir.hotL[2] = 10, ir.hotL[3] = 900;
  ir.parmNum = 3;
  ir.extra = {{"penmode", "1"}, {"smoothness", "2"}, {"sensitivity", "3"}};
  v.push_back(ir);
  // Tests choose an entry by its index in the combo box, where index 0 is blank and the entries
  // follow in the order given here. EM-A must therefore stay ahead of EM-B.
  Entry em;
  em.type = 1, em.subtype = "EM-A", em.serial = "EMAB0001XXXXXX", em.expressKey = 4;
  em.parmNum = 3;
  em.extra = {{"P0", "7"}, {"P1", "8"}, {"P2", "9"}};
  v.push_back(em);
  Entry ei;
  ei.type = 7, ei.subtype = "EI-A", ei.expressKey = 3;
  ei.extra = {{"parmnum2", "3"}, {"P0", "4"}, {"P1", "5"}, {"P2", "6"}};
  v.push_back(ei);
  Entry ein;
  ein.type = 11, ein.subtype = "EIN-A", ein.expressKey = 4, ein.parmNum = 1;
  v.push_back(ein);
  Entry em2;
  // Although its type is 10, this entry is offered to boards detected as 1 or 12, as their second
  // choice after EM-A.
  em2.type = 10, em2.subtype = "EM-B", em2.expressKey = 4;
  v.push_back(em2);
  Entry cap;
  cap.type = 15, cap.subtype = "CAP-A", cap.expressKey = 3;
  v.push_back(cap);
  // The copy keeps type 15 and express key 3, so both entries are listed for a capacitive board
  // and differ only in name and left key count.
  Entry capZero = cap;
  capZero.subtype = "CAP-Z", capZero.left = 3;  // keys, but an all-zero rectangle
  v.push_back(capZero);
  Entry mir;
  // A board detected as type 0 does not list this entry; only a detected type 8 leads to it.
  mir.type = 8, mir.subtype = "MIR-A", mir.serial = "MIRS0000ABCDEFXY", mir.expressKey = 3;
  v.push_back(mir);
  return v;
}

// The row is found by its expresskey value, not by its section number: 3 gives key 0 the byte 1B,
// 4 gives it 2C. The entries above use no other express key, so each choice has a matching row.
const char* kKeyboard =
    "[1]\nexpresskey=3\n0=1B\n1=1C\n"
    "[2]\nexpresskey=4\n0=2C\n";

QStringList comboItems(QComboBox* combo) {
  QStringList items;
  for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
  return items;
}

class ProductionPageTest : public ProductionFixture {
 protected:
  // The page is left for the tests to open, so that one of them can still replace the board
  // information first, as the side-gain test does.
  void SetUp() override {
    ProductionFixture::SetUp();
    writeBoardInfo(familyEntries());
    writeKeyboard(kKeyboard);
  }
};

// A row without subtypes is checked only as far as the logged error, so its recordType, expressKey
// and line lists are never read; type 14 fills them with -1 and empty lists.
struct DetectCase {
  int type;
  int nameId;           // 0: the fixed names of types 11 and 15
  const char* fixedName;
  QStringList subtypes;  // after the blank first item
  int recordType;        // the record's board type once the first entry is chosen
  int expressKey;
  std::vector<const char*> shown;
  std::vector<const char*> notShown;
};

TEST_F(ProductionPageTest, DetectionShowsTheFamilyAndTheChoiceFillsTheRecords) {
  auto sim = plug(0);
  openPage();
  const DetectCase cases[] = {
      {0, 2, nullptr, {"IR-A"}, 0, 3, {"boardtype == 0", "SCRX1 == 4095", "penmode == 1", "sensitivity == 3"},
       {"stability"}},
      {1, 3, nullptr, {"EM-A", "EM-B"}, 1, 4, {"boardtype == 1", "P0 == 7", "P2 == 9"}, {"penmode"}},
      {7, 475, nullptr, {"EI-A"}, 7, 3, {"boardtype == 7", "parmnum2 == 3", "P1 == 5"}, {"SCRX0", "hotBY1"}},
      {11, 0, "新复合白板", {"EIN-A"}, 11, 4, {"boardtype == 11", "SCRX0 == 0", "maxpoints == 0"}, {"parmnum2"}},
      {12, 3, nullptr, {"EM-A", "EM-B"}, 12, 4, {"boardtype == 1"}, {}},
      {14, 460, nullptr, {}, -1, -1, {}, {}},
      {15, 0, "电容白板", {"CAP-A", "CAP-Z"}, 15, 3, {"boardtype == 15"}, {"parmnum2"}},
  };
  // One page and one simulated board serve all rows. Only the board's identity changes between
  // them, with no new plug-in, so whatever a row leaves behind is still there for the next one.
  for (const DetectCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type);
    IrHidWhiteboardSim::Identity id;
    id.boardType = c.type;
    sim->setIdentity(id);
    g_nBoardType = -1;  // a detected 11 would make the next detect probe nothing
    // The records are cleared so that a row can't pass on the values of the row before. Type 14
    // shows the need: it expects board type 0 right after type 12 has left 12 in the record.
    memset(&g_stBoardInfo, 0, sizeof g_stBoardInfo);
    memset(&g_stKeyInfo, 0, sizeof g_stKeyInfo);
    // The return value is not yet the outcome; the detected type and the widgets are read only
    // after finishBoardSteps.
    ASSERT_EQ(page_->SetBoardDetailInfo(), 0);
    ASSERT_TRUE(finishBoardSteps());
    EXPECT_EQ(g_nBoardType, c.type);
    EXPECT_EQ(page_->m_pBoardTypeEdit->text(), c.nameId != 0 ? GetLocalStr(c.nameId) : QString::fromUtf8(c.fixedName));
    EXPECT_EQ(comboItems(page_->m_pSubTypeCombo), QStringList{""} + c.subtypes);
    // The check box stays hidden until a subtype is chosen, even for type 0, which shows it
    // further down.
    EXPECT_FALSE(page_->m_pNeedSNCheck->isVisible());
    if (c.subtypes.isEmpty()) {
      EXPECT_EQ(g_stBoardInfo.boardtype, 0);
      EXPECT_NE(guiLog().find("SetSubTypeInfo: unknown board type"), std::string::npos);
      continue;
    }
    page_->m_pSubTypeCombo->setCurrentIndex(1);
    const QString text = page_->m_pDefaultInfoEdit->toPlainText();
    EXPECT_TRUE(text.startsWith("default param\n")) << text.toStdString();
    for (const char* line : c.shown) EXPECT_TRUE(text.contains(line)) << line;
    for (const char* line : c.notShown) EXPECT_FALSE(text.contains(line)) << line;
    EXPECT_STREQ(g_stBoardInfo.acSubType, c.subtypes[0].toLatin1().constData());
    // The record takes the detected type, not the entry's own: a board of type 12 that uses EM-A,
    // an entry of type 1, ends with 12.
    EXPECT_EQ(g_stBoardInfo.boardtype, c.recordType);
    EXPECT_EQ(g_stKeyInfo.expresskey, c.expressKey);
    // The key text is read as hexadecimal, so "0=1B" becomes 0x1B in the first byte of key 0.
    EXPECT_EQ(g_stKeyInfo.K0[0], c.expressKey == 3 ? 0x1B : 0x2C) << "the row whose express key matches";
    EXPECT_FALSE(page_->m_pSerialNumEdit->isReadOnly());
    EXPECT_EQ(page_->m_pNeedSNCheck->isVisible(), c.type == 0) << "only the serial-number-optional group";
  }
}

// The four side-gain lines follow the record's order under display names
// that run opposite to the data file's keys: four different gains show it.
TEST_F(ProductionPageTest, SideGainLinesShowTheRecordsGainsUnderTheirDisplayNames) {
  Entry ir = familyEntries()[0];
  ir.extra.push_back({"bottomGain", "1"});
  ir.extra.push_back({"rightGain", "2"});
  ir.extra.push_back({"topGain", "5"});
  ir.extra.push_back({"leftGain", "6"});
  // This replaces the fixture's entries with IR-A alone, which keeps it at index 1.
  writeBoardInfo({ir});
  auto sim = plug(0);
  openPage();
  detectAndChoose(1);
  QStringList gains;
  for (const QString& line : page_->m_pDefaultInfoEdit->toPlainText().split('\n'))
    if (line.contains("Gain")) gains << line;
  // The file's bottomGain 1 appears as leftGain, rightGain 2 as topGain, topGain 5 as rightGain
  // and leftGain 6 as bottomGain. The list comparison checks the order of the lines as well as
  // their values.
  EXPECT_EQ(gains, (QStringList{"leftGain == 1", "topGain == 2", "rightGain == 5", "bottomGain == 6"}));
}

TEST_F(ProductionPageTest, CountsAndTheCapacitiveEntryWithAZeroRectangle) {
  plug(15);
  openPage();
  // CAP-A has the same zero rectangle as CAP-Z, but without keys on the bar that is no error.
  detectAndChoose(1);  // CAP-A: no keys
  EXPECT_EQ(status(), "");
  EXPECT_EQ(page_->m_pLeftKeyLabel->text(), GetLocalStr(452) + "0");
  page_->m_pSubTypeCombo->setCurrentIndex(2);  // CAP-Z: left keys, zero rectangle
  EXPECT_EQ(status(), err(490));
  // The label held CAP-A's "0" a moment ago, so the empty text proves that the refused choice
  // clears it.
  EXPECT_EQ(page_->m_pLeftKeyLabel->text(), "") << "the counts stay empty";
  EXPECT_EQ(g_stBoardInfo.nLeftHotkeyNum, 3) << "the entry is in the record all the same";
  EXPECT_NE(guiLog().find("have hotkey but IsHotkeyCoordValid() return false"), std::string::npos);
}

TEST_F(ProductionPageTest, ReadingEnabledMakesAReadBackPage) {
  // Set before the page is opened, because the read button and the read-back field are already
  // expected on the new page; without the flag both pointers are null.
  g_nCanReadFlash = 1;
  plug(0);
  openPage();
  ASSERT_NE(page_->m_pBtnRead, nullptr);
  ASSERT_NE(page_->m_pReadInfoEdit, nullptr);
  EXPECT_TRUE(page_->m_pBtnRead->isEnabled());
  EXPECT_TRUE(page_->m_pReadInfoEdit->isReadOnly());
  for (QPushButton* b : {page_->m_pBtnWriteInfo, page_->m_pBtnCalibrate, page_->m_pBtnBurn}) {
    EXPECT_FALSE(b->isEnabled());
  }
  detectAndChoose(1);
  // For the same type 0 board and entry, the page without reading shows the box and lets the
  // number be typed.
  EXPECT_FALSE(page_->m_pNeedSNCheck->isVisible());
  EXPECT_TRUE(page_->m_pSerialNumEdit->isReadOnly());
}

TEST_F(ProductionPageTest, WithoutReadingThereIsNoReadButton) {
  plug(0);
  openPage();
  EXPECT_EQ(page_->m_pBtnRead, nullptr);
  EXPECT_EQ(page_->m_pReadInfoEdit, nullptr);
  EXPECT_TRUE(page_->m_pBtnDetect->isEnabled());
  EXPECT_TRUE(page_->m_pBtnQuit->isEnabled());
  for (QPushButton* b :
       {page_->m_pBtnWriteInfo, page_->m_pBtnCalibrate, page_->m_pBtnBurn, page_->m_pBtnMultiCalibrate}) {
    EXPECT_FALSE(b->isEnabled());
  }
}

// errorLine picks between the err and ok forms of the message; it has no effect when statusId is 0
// or 463, which are compared in their own way.
struct SerialCase {
  const char* typed;
  int statusId;  // 0: empty status line; 463: plain text with "14"
  bool errorLine;
  bool burn;
};

TEST_F(ProductionPageTest, SerialNumberRulesOnAnIrBoard) {
  plug(0);
  openPage();
  detectAndChoose(1);  // default serial number ABCD1234EFGHIJKLMN
  // The second row also differs from the default number in its first character, yet 480 is
  // expected: blanks at the ends are checked before the comparison. The third row has 14
  // characters only with its blank, so the length is taken untrimmed. The accepted rows keep the
  // default's first eight characters and differ only after them.
  const SerialCase cases[] = {
      {"ABCD1234EFGHI", 463, false, false},   // 13 characters
      {" BCD1234EFGHIJ", 480, true, false},   // leading blank
      {"ABCD1234EFGHI ", 480, true, false},   // trailing blank
      {"abcd1234EFGHIJ", 464, true, false},   // case counts
      {"ABCD1234 FGHIJ", 0, false, true},     // a blank inside passes
      {"ABCD1234WXYZ12", 0, false, true},
  };
  for (const SerialCase& c : cases) {
    SCOPED_TRACE(c.typed);
    // Emptying the field first makes each case start from the same state instead of from the
    // previous number.
    page_->m_pSerialNumEdit->setText("");
    page_->m_pSerialNumEdit->setText(QString::fromLatin1(c.typed));
    if (c.statusId == 463) {
      EXPECT_EQ(status(), GetLocalStr(463) + "14");
      EXPECT_EQ(page_->m_pStatusLabel->textFormat(), Qt::PlainText);
    } else if (c.statusId != 0) {
      EXPECT_EQ(status(), c.errorLine ? err(c.statusId) : ok(c.statusId));
    } else {
      EXPECT_EQ(status(), "");
    }
    EXPECT_EQ(page_->m_pBtnBurn->isEnabled(), c.burn);
  }
  // The typed bytes went over the start of the default number; its tail stays.
  EXPECT_STREQ(g_stBoardInfo.serialnum, "ABCD1234WXYZ12KLMN");
  EXPECT_FALSE(page_->m_pBtnWriteInfo->isEnabled()) << "an IR board burns at once";
}

TEST_F(ProductionPageTest, AnEmBoardWithAValidNumberGoesToTheInformationWrite) {
  plug(1);
  openPage();
  detectAndChoose(1);
  page_->m_pSerialNumEdit->setText("EMAB0001QWERTY");
  EXPECT_EQ(status(), "");
  // The reverse of the IR board: a valid number opens the information write, and burn stays closed
  // at this stage.
  EXPECT_TRUE(page_->m_pBtnWriteInfo->isEnabled());
  EXPECT_FALSE(page_->m_pBtnBurn->isEnabled());
  EXPECT_TRUE(page_->m_bHotkeyByCalibration) << "no usable bar rectangles";
}

TEST_F(ProductionPageTest, AnEntryWithoutDefaultNumberAcceptsNone) {
  plug(1);
  openPage();
  detectAndChoose(2);  // EM-B: serial number "-"
  // The text has the full 14 characters, no blanks, and begins with the default "-", so neither
  // the length nor a blank explains the refusal.
  page_->m_pSerialNumEdit->setText("-XXXXXXXQWERTY");
  EXPECT_EQ(status(), err(464));
  EXPECT_FALSE(page_->m_pBtnWriteInfo->isEnabled());
}

TEST_F(ProductionPageTest, UncheckingTheBoxSetsTheNumberAsideAndCheckingComparesWithIt) {
  plug(8);
  openPage();
  detectAndChoose(1);  // MIR-A, default MIRS0000ABCDEFXY
  ASSERT_TRUE(page_->m_pNeedSNCheck->isVisible());
  ASSERT_TRUE(page_->m_pNeedSNCheck->isChecked());

  // Unchecking moves the default number out of the record into m_szSavedSN and leaves the record's
  // number empty, so burn needs no typed number.
  page_->m_pNeedSNCheck->setChecked(false);
  EXPECT_EQ(page_->m_pSerialNumEdit->text(), "");
  EXPECT_TRUE(page_->m_pSerialNumEdit->isReadOnly());
  EXPECT_TRUE(page_->m_pBtnBurn->isEnabled()) << "no bar has keys";
  EXPECT_TRUE(page_->m_bSNSaved);
  EXPECT_STREQ(page_->m_szSavedSN, "MIRS0000ABCDEFXY");
  EXPECT_EQ(g_stBoardInfo.serialnum[0], '\0');

  // Checking the box again closes burn until a valid number has been typed.
  page_->m_pNeedSNCheck->setChecked(true);
  EXPECT_FALSE(page_->m_pSerialNumEdit->isReadOnly());
  EXPECT_FALSE(page_->m_pBtnBurn->isEnabled());
  EXPECT_FALSE(page_->m_pBtnWriteInfo->isEnabled());

  // The record's number is empty by now, so the comparison relies on the saved copy. A refusal
  // must leave that copy in place, or the correct number typed next could not be matched.
  page_->m_pSerialNumEdit->setText("XIRS0000QQQQQQ");
  EXPECT_EQ(status(), err(464));
  page_->m_pSerialNumEdit->setText("MIRS0000QQQQQQ");
  EXPECT_EQ(status(), "");
  EXPECT_TRUE(page_->m_pBtnBurn->isEnabled());
  // An accepted number goes into the record and ends the use of the saved copy.
  EXPECT_FALSE(page_->m_bSNSaved);
  EXPECT_EQ(std::string(g_stBoardInfo.serialnum, 14), "MIRS0000QQQQQQ");
}

TEST_F(ProductionPageTest, TheOpenPageHoldsFlashModeAndThePointerUntilItCloses) {
  plug(0);
  // The flash mode is a global of the whole process, so a value left behind by an earlier test
  // would stop this one here.
  ASSERT_EQ(g_nFlashMode.load(), 0);
  openPage();
  EXPECT_EQ(g_nFlashMode.load(), 1);
  // The global holds the page through its ProductionPageCalls base, so the page is cast to that
  // type before the addresses are compared.
  EXPECT_EQ(Factory_ProductionPage(), static_cast<ProductionPageCalls*>(page_));
  EXPECT_EQ(g_gui_nWindowOpened.load(), 1);
  // Closing must give back the flash mode, the page pointer and the window count before it
  // returns, since the checks follow without any wait.
  page_->close();
  EXPECT_EQ(g_nFlashMode.load(), 0);
  EXPECT_EQ(Factory_ProductionPage(), nullptr);
  EXPECT_EQ(g_gui_nWindowOpened.load(), 0);
  EXPECT_NE(guiLog().find("closeEvent, BurnBoardInfoPage"), std::string::npos);
}

}  // namespace
