// The screen-assignment dialog, the preset dialogs and the main window's
// calibration entries on the offscreen platform.

#include <QComboBox>
#include <QHBoxLayout>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QPointer>
#include <QTimer>

#include "Base/DebugLog.h"
#include "Com/AppControl.h"
#include "CalibrationTestSupport.h"
#include "Gui/Calibration/CalibrationPresets.h"
#include "Gui/Calibration/SetScreen.h"
#include "Gui/MainWindow.h"
#include "Pub/Output/ScreenGeometry.h"
#include "Pub/Pipeline/PipelineState.h"
#include "Pub/Pipeline/PointDispatch.h"
#include "Settings/SettingsGroups.h"
#include "Settings/SettingsCodec.h"
#include "Com/Hid/DeviceRequests.h"
#include "Com/Hid/FlashOperations.h"
#include "Com/Hid/FlashPackages.h"
#include "Pub/BoardConnection.h"

using caltest::CalibrationFixture;

namespace {

// Sets one remembered assignment by hand, so that a test decides what the dialog finds when it is
// built. The memset leaves no bytes of an earlier, longer serial behind the new terminator, and
// snprintf cuts a serial that does not fit but still terminates it. j is not checked, so it must
// be a valid index of g_stBoardScr.
void setEntry(int j, const char* sn, int position) {
  memset(g_stBoardScr[j].SN, 0, sizeof g_stBoardScr[j].SN);
  snprintf(g_stBoardScr[j].SN, sizeof g_stBoardScr[j].SN, "%s", sn);
  g_stBoardScr[j].position = position;
}

// The tests and the dialogs meet in globals: GUI_SS holds the current dialog and page,
// g_stBoardScr the remembered assignments, g_cPool the boards. Each test therefore starts with a
// new GUI_SS and a cleared window flag, and must set the globals that a dialog reads while it is
// built before it builds that dialog.
class CalibrationDialogsTest : public CalibrationFixture {
 protected:
  void SetUp() override {
    CalibrationFixture::SetUp();
    GUI_SS = new DizuDavidComm;
    g_gui_nWindowOpened = 0;
  }
  void TearDown() override {
    // Dialogs a test left open are hidden before anything is deleted. hide() sends no close event,
    // so their closing code does not run against state that is being taken down.
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (qobject_cast<QDialog*>(w) != nullptr && w != GUI_SS) w->hide();
    }
    // The dialog is reached through GUI_SS and so has to go first. Deleting a null pointer does
    // nothing, but a test that deletes its dialog itself must also clear this pointer, or the
    // dialog would be deleted twice here.
    delete GUI_SS->setScreen;
    delete GUI_SS;
    GUI_SS = nullptr;
    g_gui_nWindowOpened = 0;
    CalibrationFixture::TearDown();
  }
  // A screen dialog built on `screens` screens (the constructor reads the
  // desktop's count; the build takes the one set here).
  SetScreen* screenDialog(int screens) {
    auto* dialog = new SetScreen(nullptr);
    // Registering the dialog here makes TearDown delete it when the test does not.
    GUI_SS->setScreen = dialog;
    g_nScreenCount = screens;
    // The second screen lies directly to the right of the first: the main one spans x 0 to 1279,
    // the other starts at 1280 and is 1024 wide. With one screen, all values of the second are
    // zero.
    g_nMainScreenX = 1280;
    g_nMainScreenY = 1024;
    g_nSubScreenX = screens > 1 ? 1024 : 0;
    g_nSubScreenY = screens > 1 ? 768 : 0;
    g_nSubStartX = screens > 1 ? 1280 : 0;
    g_nSubStartY = 0;
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and so cannot be
    // used in a function that returns a pointer.
    EXPECT_EQ(dialog->OnInitDialog(), 1);
    return dialog;
  }
  static QString sn(int j) { return QString::fromLatin1(g_stBoardScr[j].SN); }
};

// The remembered assignments, restored while the dialog is built.
TEST_F(CalibrationDialogsTest, RestoresTheRememberedScreens) {
  struct Case {
    const char* name;
    int screens;
    const char* sn0;
    int pos0;
    const char* sn1;
    int pos1;
    int combo;            // the row's item
    bool subRectangle;    // the board's rectangle
    const char* after0;
    int afterPos0;
    const char* after1;
    int afterPos1;
  };
  // "X" and "Y" are serials of no connected board. In the third row B-1 is remembered on position
  // 2, but with one screen there is no second item, so the combo falls back to 0 and the entry is
  // rewritten to position 1. In the last row neither entry matches: entry 0 is overwritten with
  // B-1 at position 1, and entry 1 keeps Y.
  const Case cases[] = {
      {"match main", 2, "B-1", 1, "X", 2, 0, false, "B-1", 1, "X", 2},
      {"match sub on two screens", 2, "X", 1, "B-1", 2, 1, true, "X", 1, "B-1", 2},
      {"match sub on one screen", 1, "X", 1, "B-1", 2, 0, false, "X", 1, "B-1", 1},
      {"both empty", 2, "", 0, "", 0, 0, false, "B-1", 1, "B-1", 1},
      {"no match, none empty", 2, "X", 1, "Y", 2, 0, false, "B-1", 1, "Y", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same device number is used in each case and removed at the end of the loop body, so
    // every case is built with exactly one board.
    const int seq = addBoard(101, 0, {}, WIRE_COM, "B-1");
    setEntry(0, c.sn0, c.pos0);
    setEntry(1, c.sn1, c.pos1);
    SetScreen* dialog = screenDialog(c.screens);
    ASSERT_NE(dialog->m_pScreenCombo[seq], nullptr);
    EXPECT_EQ(dialog->m_pScreenCombo[seq]->count(), c.screens > 1 ? 2 : 1);
    EXPECT_EQ(dialog->m_pScreenCombo[seq]->currentIndex(), c.combo);
    const tagConnectInfo& b = g_cPool.m_stConnectInfo[seq];
    EXPECT_EQ(b.ActScreenStartX, c.subRectangle ? 1280 : 0);
    // The width tells the screens apart as well as the start does: 1024 from x 1280 for the second
    // screen, 1280 from x 0 for the main one.
    EXPECT_EQ(b.ActScreenX, c.subRectangle ? 1024 : 1280);
    EXPECT_EQ(sn(0), c.after0);
    EXPECT_EQ(g_stBoardScr[0].position, c.afterPos0);
    EXPECT_EQ(sn(1), c.after1);
    EXPECT_EQ(g_stBoardScr[1].position, c.afterPos1);
    // 650 x 500, widened only as far as the mode column's texts need.
    EXPECT_EQ(dialog->height(), 500);
    EXPECT_GE(dialog->width(), 650);
    EXPECT_LE(dialog->width(), 700);
    delete dialog;
    // Without this, TearDown or the next case would be left with a pointer to the deleted dialog.
    GUI_SS->setScreen = nullptr;
    g_cPool.RemoveFromPool(101);
  }
}

TEST_F(CalibrationDialogsTest, TwoNewBoardsTakeTheEntriesOfTheirRowsAndAThirdGetsNone) {
  setEntry(0, "X", 1);
  setEntry(1, "Y", 2);
  addBoard(101, 0, {}, WIRE_COM, "N-1");
  addBoard(102, 0, {}, WIRE_COM, "N-2");
  addBoard(103, 0, {}, WIRE_COM, "N-3");
  screenDialog(2);
  EXPECT_EQ(sn(0), "N-1");
  EXPECT_EQ(sn(1), "N-2");
  // Entry 1 held position 2 for Y. The new board takes over the entry but not its place, and
  // starts on position 1, the main screen.
  EXPECT_EQ(g_stBoardScr[1].position, 1);
}

TEST_F(CalibrationDialogsTest, PresetButtonsOnlyForBoardsWhoseCalibrationTheServiceKeeps) {
  const int kept = addBoard(101, 0);
  const int own = addBoard(601, 0, {}, WIRE_HID);
  // Set before the dialog is built, because the row's layout is decided during the build.
  g_cPool.m_stConnectInfo[kept].needSaveAndSet = 1;
  g_cPool.m_stConnectInfo[own].needSaveAndSet = 0;
  SetScreen* dialog = screenDialog(1);
  // The screen and Calibrate on the row's first line; the presets' buttons
  // on a line of their own, in the row only where the service keeps them.
  EXPECT_EQ(dialog->m_pRowHLayout[kept]->count(), 2);
  EXPECT_EQ(dialog->m_pRowHLayout[own]->count(), 2);
  EXPECT_EQ(dialog->m_pRowVLayout[kept]->count(), 3);
  EXPECT_EQ(dialog->m_pRowVLayout[own]->count(), 2);
  // The dialog is never shown here, so isVisible() would be false for every button. isHidden()
  // still tells which ones were hidden on purpose.
  for (QWidget* button : {dialog->m_pSaveCalBtn[kept], dialog->m_pSetCalBtn[kept]}) {
    EXPECT_FALSE(button->isHidden());
    // Item 2 is the row's third line, which the count of 3 above has established. indexOf() gives
    // -1 for a widget outside that layout, so 0 or more means the button really sits there.
    EXPECT_GE(dialog->m_pRowVLayout[kept]->itemAt(2)->layout()->indexOf(button), 0);
  }
  for (QWidget* button : {dialog->m_pSaveCalBtn[own], dialog->m_pSetCalBtn[own]}) EXPECT_TRUE(button->isHidden());
}

TEST_F(CalibrationDialogsTest, CustomerBoardsOfferOnlyTheNormalMode) {
  g_nManufacture = 22;
  SetScreen* dialog = screenDialog(1);
  EXPECT_TRUE(dialog->m_pNormalRadio->isChecked());
  // The radio that is not offered still has the dialog as its parent, so it is destroyed with the
  // dialog and cannot appear as a window of its own.
  EXPECT_EQ(dialog->m_pFake4Radio->parentWidget(), dialog);
  EXPECT_TRUE(dialog->m_pFake4Radio->isHidden());
  EXPECT_TRUE(dialog->m_pFakeRadio->isHidden());
}

// A combo change moves the board's rectangle at once and records it.
TEST_F(CalibrationDialogsTest, AComboChangeMovesTheRectangleAtOnce) {
  const int seq = addBoard(101, 0, {}, WIRE_COM, "B-1");
  setEntry(0, "B-1", 1);
  SetScreen* dialog = screenDialog(2);
  // The combo reports a change only when the index really differs. The entry's position 1 put it
  // on item 0, so this is a true change. The recorded position is the index plus one: item 1 is
  // stored as 2.
  dialog->m_pScreenCombo[seq]->setCurrentIndex(1);
  EXPECT_EQ(g_cPool.m_stConnectInfo[seq].ActScreenStartX, 1280);
  EXPECT_EQ(g_cPool.m_stConnectInfo[seq].ActScreenX, 1024);
  EXPECT_EQ(g_stBoardScr[0].position, 2);
  EXPECT_TRUE(g_gui_bIsSubScreen);
  EXPECT_EQ(g_gui_nSeqNo, seq);
  dialog->m_pScreenCombo[seq]->setCurrentIndex(0);
  EXPECT_EQ(g_stBoardScr[0].position, 1);
  EXPECT_EQ(g_cPool.m_stConnectInfo[seq].ActScreenStartX, 0);
}

// The calibrate button: the board in calibrate state and a frameless page on
// the row's screen, in the chosen mode; the dialog keeps its geometry.
TEST_F(CalibrationDialogsTest, CalibrateButtonOpensThePageOnTheRowsScreen) {
  const int seq = addBoard(101, 0, {}, WIRE_COM, "B-1");
  // Starts at 1 so that the 0 expected below proves the button cleared it.
  g_gui_nIsNoDriverCalMode = 1;
  SetScreen* dialog = screenDialog(1);
  dialog->show();
  // Taken after show(), so a later difference can only come from opening the page.
  const QRect before = dialog->geometry();
  dialog->m_pFake4Radio->setChecked(true);
  dialog->m_pCalibrateBtn[seq]->click();
  Calibrate* page = GUI_SS->calibrate;
  ASSERT_NE(page, nullptr);
  pages_.push_back(page);
  EXPECT_EQ(g_cPool.m_stConnectInfo[seq].comStatus, BOARD_STATUS_CALIBRATING);
  EXPECT_EQ(g_nFakeCalibrate, 2);
  EXPECT_EQ(g_gui_nIsNoDriverCalMode, 0);
  EXPECT_EQ(gui_seqNo, seq);
  EXPECT_TRUE(page->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(page->isVisible());
  EXPECT_EQ(page->pos(), QPoint(0, 0));
  EXPECT_EQ(gui_WidgetType, 1);
  EXPECT_EQ(dialog->geometry(), before);
  EXPECT_FALSE(dialog->windowState() & Qt::WindowFullScreen);
  // Esc reaches the page; the page's end leaves the board normal.
  page->close();
  EXPECT_EQ(g_cPool.m_stConnectInfo[seq].comStatus, BOARD_STATUS_NORMAL);
}

// A calibration started from the screen dialog: when the page ends (whichever
// way), the dialog is closed with the application's hiding and the
// one-dialog flag is clear, so the next tool dialog opens.
TEST_F(CalibrationDialogsTest, ThePagesEndClosesTheScreenDialogThatStartedIt) {
  const int seq = addBoard(101, 0, {}, WIRE_COM, "B-1");
  for (const bool escape : {true, false}) {
    SCOPED_TRACE(escape ? "Escape" : "closed from outside");
    // Opened through the application's own entry and not through screenDialog(), because the
    // one-dialog flag is part of what is tested and the helper does not go through that entry.
    GUI_SS->SetScreenDialog();
    // A QPointer turns null if the dialog is destroyed on the way, so the checks and the final
    // delete do not depend on who deletes it.
    QPointer<SetScreen> dialog = GUI_SS->setScreen;
    ASSERT_FALSE(dialog.isNull());
    ASSERT_TRUE(dialog->isVisible());
    ASSERT_EQ(g_gui_nWindowOpened.load(), 1);
    dialog->m_pCalibrateBtn[seq]->click();
    Calibrate* page = GUI_SS->calibrate;
    ASSERT_NE(page, nullptr);
    pages_.push_back(page);
    page->m_pFlashTimer->stop();  // the test repaints
    if (escape) {
      QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      QCoreApplication::sendEvent(page, &esc);
      // Escape need not end the page at once: each grab() makes it paint, and the events that
      // follow are processed, until it reports its end. The limit of 60 rounds keeps a page that
      // never ends from hanging the test, and the assertion after the branch then fails.
      for (int n = 0; n < 60 && !page->ended(); ++n) {
        page->grab();
        QCoreApplication::processEvents();
      }
    } else {
      page->close();
    }
    ASSERT_TRUE(page->ended());
    QCoreApplication::processEvents();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(g_gui_nWindowOpened.load(), 0);
    EXPECT_EQ(g_cPool.m_stConnectInfo[seq].comStatus, BOARD_STATUS_NORMAL);
    // Anything that shows the application now does not bring it back.
    QXAPP_Show();
    EXPECT_FALSE(dialog->isVisible());
    GUI_SS->SetScreenDialog();
    // The old dialog is kept alive until the end of the round. If it were deleted earlier, the new
    // one could get the same address and this comparison would fail by chance.
    EXPECT_NE(GUI_SS->setScreen, dialog.data()) << "the next request was refused";
    ASSERT_NE(GUI_SS->setScreen, nullptr);
    EXPECT_TRUE(GUI_SS->setScreen->isVisible());
    GUI_SS->setScreen->close();
    delete GUI_SS->setScreen;
    GUI_SS->setScreen = nullptr;
    // data() is null if the dialog has already been destroyed, and the delete then does nothing.
    delete dialog.data();
  }
}

TEST_F(CalibrationDialogsTest, TheScreenEntryFollowsTheOneDialogRuleAlsoForAPostedCalibrateRequest) {
  addBoard(101, 0);
  // Stands for another tool dialog being open. The request must then create nothing, while the
  // same request with the flag at 0 opens the dialog and sets the flag itself.
  g_gui_nWindowOpened = 1;
  GUI_SS->DoCalibrate(1);
  EXPECT_EQ(GUI_SS->setScreen, nullptr);
  g_gui_nWindowOpened = 0;
  GUI_SS->DoCalibrate(1);
  ASSERT_NE(GUI_SS->setScreen, nullptr);
  EXPECT_TRUE(GUI_SS->setScreen->isVisible());
  EXPECT_EQ(g_gui_nWindowOpened.load(), 1);
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QCoreApplication::sendEvent(GUI_SS->setScreen, &esc);
  // Closing by Escape has to release the flag, or no later tool dialog could open.
  EXPECT_EQ(g_gui_nWindowOpened.load(), 0);
}

// ---- the main window's calibration entries ----

TEST_F(CalibrationDialogsTest, NoDriverEntryCalibratesEveryBoardTogether) {
  g_nMainScreenX = 1280;
  g_nMainScreenY = 1024;
  const int a = addBoard(101, 0);
  const int gap = addBoard(102, 0);
  const int b = addBoard(601, 0, {}, WIRE_HID);
  // Leaves boards at 0 and 2 with a hole at 1, so the entry must go on past an empty place to
  // reach the second board.
  g_cPool.RemoveFromPool(102);
  ASSERT_EQ(a, 0);
  ASSERT_EQ(gap, 1);
  ASSERT_EQ(b, 2);
  GUI_SS->DealWithNoDriverCalibrate();
  Calibrate* page = GUI_SS->calibrate;
  ASSERT_NE(page, nullptr);
  pages_.push_back(page);
  EXPECT_EQ(g_cPool.m_stConnectInfo[a].comStatus, BOARD_STATUS_CALIBRATING);
  EXPECT_EQ(g_cPool.m_stConnectInfo[b].comStatus, BOARD_STATUS_CALIBRATING);
  // 2 is the sequence number of b, the later of the two boards.
  EXPECT_EQ(gui_seqNo, 2);
  EXPECT_EQ(g_nFakeCalibrate, 2);
  EXPECT_EQ(g_gui_nIsNoDriverCalMode, 1);
  EXPECT_EQ(page->m_nPaintCount, 1);

  // Four corners: the no-driver parameters are computed and their write
  // queued for the board's thread.
  g_com_nAutoCaliWriteStatus.store(0);
  // The points go round the rectangle, one corner after the other. The page reports the
  // calibration as complete once all four are in, and only then is SaveCalibrate() called.
  const tagPoint corners[4] = {{4000, 4000}, {60000, 4000}, {60000, 60000}, {4000, 60000}};
  for (const tagPoint& p : corners) page->Fake4GotoNextPoint(p.x, p.y);
  ASSERT_EQ(page->m_nCalibrateOK, 1);
  page->SaveCalibrate();
  EXPECT_EQ(page->m_nAutoCaliParamReady, 1);
  EXPECT_EQ(g_com_nAutoCaliWriteStatus.load(), 1);
  tagAutoCaliParamInfo expected{0, 0, 0, 0};
  // The expected values are computed from the page's own point buffer. The test thus proves that
  // the page and the global request carry the result of this calculation, not that the calculation
  // itself is right.
  CalcAutoCalibrateParams(page->m_Pointsbuf, expected);
  EXPECT_EQ(page->m_stAutoCaliParam.nkx, expected.nkx);
  EXPECT_EQ(page->m_stAutoCaliParam.nky, expected.nky);
  EXPECT_EQ(g_com_stAutoCaliInfo.xoffset, expected.xoffset);
  // Takes back the queued write, so that nothing stays pending for later code.
  g_com_nAutoCaliWriteStatus.store(0);

  // The page's end ends every board the entry switched.
  page->close();
  EXPECT_EQ(g_cPool.m_stConnectInfo[a].comStatus, BOARD_STATUS_NORMAL);
  EXPECT_EQ(g_cPool.m_stConnectInfo[b].comStatus, BOARD_STATUS_NORMAL);
}

TEST_F(CalibrationDialogsTest, NoDriverEntryWithoutBoardsOpensNoPage) {
  // No board was added, so the entry has nothing to switch: it must neither open a page nor leave
  // the no-driver mode set.
  GUI_SS->DealWithNoDriverCalibrate();
  EXPECT_EQ(GUI_SS->calibrate, nullptr);
  EXPECT_EQ(g_gui_nIsNoDriverCalMode, 0);
}

TEST_F(CalibrationDialogsTest, LeftAndRightPagesCoverTheirHalfOfTheMainScreen) {
  g_nDualMode = 3;
  addBoard(101, 0);
  // An even and an odd width. 1366 gives halves of 683. 1365 / 2 is rounded down to 682, so the
  // right page starts at 682 and is 682 wide.
  for (int width : {1366, 1365}) {
    for (int side : {1, 2}) {
      // Puts both loop values in one number: 13652 is width 1365, side 2.
      SCOPED_TRACE(width * 10 + side);
      g_nMainScreenX = width;
      g_nMainScreenY = 768;
      if (side == 1) {
        GUI_SS->DealWithLeftCalibrate();
      } else {
        GUI_SS->DealWithRightCalibrate();
      }
      Calibrate* page = GUI_SS->calibrate;
      ASSERT_NE(page, nullptr);
      pages_.push_back(page);
      EXPECT_EQ(g_gui_nBoardPositon, side);
      EXPECT_EQ(page->geometry(), QRect(side == 1 ? 0 : width / 2, 0, width / 2, 768));
      EXPECT_EQ(gui_seqNo, -1);  // found by its first point
      EXPECT_EQ(g_nFakeCalibrate, 0);
      page->close();
      // Cleared so that the assertion in the next round sees the page of that round and not this
      // one.
      GUI_SS->calibrate = nullptr;
    }
  }
  // The mode is a global, so it is put back for whatever runs next.
  g_nDualMode = 0;
}

// ---- presets ----

class PresetTest : public CalibrationDialogsTest {
 protected:
  // A serial board with a short serial whose calibration the service keeps,
  // calibrated with known points.
  int presetBoard(int boardType = 3) {
    const int seq = addBoard(101, boardType, {}, WIRE_COM, "S1");
    g_cPool.m_stConnectInfo[seq].needSaveAndSet = 1;
    tagPoint pts[CALIBRATE_POINT_NUM];
    pipetest::identityCalibration(pts);
    // The shift makes these points differ from a plain identity calibration, so a test can tell
    // that a file holds this board's points and not default ones.
    for (tagPoint& p : pts) p.x += 11;
    EXPECT_EQ(g_cPool.SetCalInfo(seq, CALIBRATE_POINT_NUM, pts), 0);
    // The preset dialogs are constructed directly in these tests, without a click in the screen
    // dialog, so the board they work on is chosen here.
    g_gui_nSeqNo = seq;
    return seq;
  }
};

TEST_F(PresetTest, SaveWritesTheNamedPresetAndAnEmptyNameIsRefused) {
  presetBoard();
  g_gui_nSetSaveCalWindowOpened = 1;
  SaveCalDlg dialog;
  EXPECT_TRUE(dialog.m_pClassRadio[0]->isChecked());
  dialog.m_pClassRadio[2]->setChecked(true);
  EXPECT_EQ(dialog.m_nClassIndex, 2);
  dialog.m_pNameEdit->setText("");
  // The refusal shows a message for five seconds and must leave no trace on disk. The same dialog
  // then saves under a real name, which also has to stop the message's timer.
  EXPECT_EQ(dialog.DealWithSave(), -1);
  EXPECT_TRUE(dialog.m_pStatusTimer->isActive());
  EXPECT_EQ(dialog.m_pStatusTimer->interval(), 5000);
  EXPECT_FALSE(QFile::exists(settingsFile()));

  dialog.m_pNameEdit->setText("Raum 3");
  EXPECT_EQ(dialog.DealWithSave(), 0);
  EXPECT_FALSE(dialog.m_pStatusTimer->isActive());
  EXPECT_EQ(dialog.m_pClassRadio[2]->text(), "Raum 3");
  EXPECT_STREQ(g_stBoardCalInfo[2].SN, "Raum 3");
  EXPECT_EQ(g_stBoardCalInfo[2].used, 1);
  dialog.m_pClassRadio[4]->setChecked(true);
  dialog.m_pNameEdit->setText(QString::fromUtf8("Salle \xc3\xa9t\xc3\xa9"));
  EXPECT_EQ(dialog.DealWithSave(), 0);
  {
    QSettings file(settingsFile(), QSettings::IniFormat);
    // The codec has to be set before the first value is read, or the accented name would not come
    // back as it was written.
    tessaly::settings::applyCodec(file, tessaly::settings::Codec::System);
    // Radios count from 0 and the file's groups from 1: radio 2 is stored as Class3, radio 4 as
    // Class5.
    EXPECT_EQ(file.value("Class3/name").toString(), "Raum 3");
    EXPECT_EQ(file.value("Class5/name").toString(), QString::fromUtf8("Salle \xc3\xa9t\xc3\xa9"));
    // The 11 is the shift from presetBoard(). Only x was shifted, so the y value below is the
    // plain one.
    EXPECT_EQ(file.value("Class3/px0").toInt(), 32768 + 11);
    EXPECT_EQ(file.value("Class3/py1").toInt(), 2048);
  }
  // Reloaded as start-up reads it: both offered, none checked.
  memset(g_stBoardCalInfo, 0, sizeof g_stBoardCalInfo);
  {
    QSettings file(settingsFile(), QSettings::IniFormat);
    tessaly::settings::applyCodec(file, tessaly::settings::Codec::System);
    ReadBoardClassField(file);
  }
  PubInit();
  SetCalDlg apply;
  int shown = 0;
  for (int k = 0; k < 8; ++k) {
    // Presets without a saved entry are hidden, so of the eight radios just the two saved above
    // remain.
    if (!apply.m_pClassRadio[k]->isHidden()) ++shown;
    EXPECT_FALSE(apply.m_pClassRadio[k]->isChecked());
  }
  EXPECT_EQ(shown, 2);
  EXPECT_FALSE(apply.m_pClassRadio[2]->isHidden());
  EXPECT_EQ(apply.m_pClassRadio[4]->text(), QString::fromUtf8("Salle \xc3\xa9t\xc3\xa9"));
  EXPECT_EQ(apply.DealWithSet(), -1);  // nothing chosen
}

// The button and the dialog that apply a preset say what they do, in the
// shipped texts of every language the file translates and of English.
TEST_F(PresetTest, TheApplyPresetButtonAndDialogSayWhatTheyDo) {
  const int seq = presetBoard();
  const struct {
    const char* language;
    QString words;
  } rows[] = {{"ENG", "Apply calibration preset"},
              {"FRE", QString::fromUtf8("Appliquer un calibrage enregistr\u00e9")},
              {"CHS", QString::fromUtf8("\u5e94\u7528\u6821\u51c6\u9884\u8bbe")},
              {"CHT", QString::fromUtf8("\u5957\u7528\u6821\u6b63\u9810\u8a2d")}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.language);
    // The language is switched before the dialogs are built, and both are built anew for each row,
    // so the texts checked are the ones set during the build.
    language_.use(row.language);
    SetScreen* dialog = screenDialog(1);
    EXPECT_EQ(dialog->m_pSetCalBtn[seq]->text(), row.words);
    SetCalDlg apply;
    EXPECT_EQ(apply.windowTitle(), row.words);
    delete dialog;
    GUI_SS->setScreen = nullptr;
  }
}

TEST_F(PresetTest, ApplyMovesTheMappingAndWritesTheBoardsSet) {
  struct Case {
    const char* name;
    int boardType;
    int dualMode;
    int mapType;
    int set;  // -1: no set, nothing written
  };
  // The set number depends on the board type and, for the second row, also on the dual mode and
  // the side: type 3 writes to PointInfo3, type 1 on the right in dual mode 1 to PointInfo5. Type
  // 4 has no set.
  const Case cases[] = {
      {"type 3", 3, 0, 0, 3},
      {"type 1, dual mode 1, right", 1, 1, 2, 5},
      {"type 4", 4, 0, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A file left by the case before would hide whether this case wrote one, which the row with
    // set -1 depends on.
    QFile::remove(settingsFile());
    const int seq = presetBoard(c.boardType);
    g_nDualMode = c.dualMode;
    g_cPool.m_stConnectInfo[seq].mapType = c.mapType;
    g_stBoardCalInfo[1].used = 1;
    // Each point gets its own values, so a mixed-up index shows: point 4 has x 3000 + 400 = 3400,
    // point 16 has x 3000 + 1600 = 4600, and point 0 has y 4000.
    for (int i = 0; i < CALIBRATE_POINT_NUM; ++i) g_stBoardCalInfo[1].points[i] = {3000 + 100 * i, 4000 + 50 * i};
    SetCalDlg dialog;
    dialog.m_pClassRadio[1]->setChecked(true);
    // The result is 0 even for the board without a set. The mapping in the pool moves in every
    // case, and only the status text and the file tell whether the points were also stored.
    EXPECT_EQ(dialog.DealWithSet(), 0);
    tagCalMapInfo cal;
    ASSERT_EQ(g_cPool.GetCalInfo(seq, cal), 0);
    EXPECT_EQ(cal.CalPoints[4].x, 3400);
    QSettings file(settingsFile(), QSettings::IniFormat);
    if (c.set >= 0) {
      EXPECT_EQ(file.value(QString("PointInfo%1/px16").arg(c.set)).toInt(), 3000 + 1600);
      EXPECT_EQ(file.value(QString("PointInfo%1/py0").arg(c.set)).toInt(), 4000);
      EXPECT_TRUE(dialog.m_pStatusLabel->text().contains(GetLocalStr(498)));
    } else {
      EXPECT_FALSE(QFile::exists(settingsFile()));
      EXPECT_FALSE(dialog.m_pStatusLabel->text().contains(GetLocalStr(498)));
      EXPECT_TRUE(dialog.m_pStatusLabel->text().contains(GetLocalStr(800)));
      // The log has to be flushed before it is read back, or the line could still be waiting in
      // memory.
      FlushDebugFile();
      EXPECT_TRUE(root_.readFile("log/debug_gui.txt").contains("GetCalibrateSeq error!!!"));
    }
    // The board and the mode are taken back so that the next case starts from the same state.
    g_nDualMode = 0;
    g_cPool.RemoveFromPool(101);
  }
}

// A settings file that cannot be written (here a folder stands in its
// place, which even root cannot write as a file): the error line, not 498.
TEST_F(PresetTest, AnUnwritableFileGivesTheErrorLine) {
  presetBoard();
  g_stBoardCalInfo[0].used = 1;
  ASSERT_TRUE(QDir().mkpath(settingsFile()));
  SetCalDlg dialog;
  dialog.m_pClassRadio[0]->setChecked(true);
  // Here too the return value is 0, because it does not report the failed write. The status label
  // is the place where the user learns of it.
  EXPECT_EQ(dialog.DealWithSet(), 0);
  EXPECT_TRUE(dialog.m_pStatusLabel->text().contains(GetLocalStr(800)));
  EXPECT_FALSE(dialog.m_pStatusLabel->text().contains(GetLocalStr(498)));
  // QFile::remove() does not delete folders, so the one standing in for the file is removed as a
  // directory.
  QDir(settingsFile()).removeRecursively();
}

TEST_F(PresetTest, EscShowsTheScreenDialogAgain) {
  presetBoard();
  SetScreen* screen = screenDialog(1);
  // Puts the screen dialog in the state it has while a preset dialog is in front, so that its
  // being visible later is the work of Escape.
  screen->hide();
  g_gui_nSetSaveCalWindowOpened = 1;
  SaveCalDlg dialog;
  dialog.show();
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  // sendEvent() delivers at once and does not take ownership of the event, so an event on the
  // stack is fine and can be sent again to the second dialog.
  QCoreApplication::sendEvent(&dialog, &esc);
  EXPECT_TRUE(screen->isVisible());
  EXPECT_EQ(g_gui_nSetSaveCalWindowOpened, 0);
  // Hidden and flagged again, because otherwise the checks for the second dialog would pass on
  // what the first one left behind.
  screen->hide();
  g_gui_nSetSaveCalWindowOpened = 1;
  SetCalDlg apply;
  apply.show();
  QCoreApplication::sendEvent(&apply, &esc);
  EXPECT_TRUE(screen->isVisible());
  EXPECT_EQ(g_gui_nSetSaveCalWindowOpened, 0);
}

}  // namespace
