// The screen-assignment dialog and the preset dialogs in languages of long
// and of wide texts (English, German, Russian, Chinese): what they say, how
// their texts fit, where the screen dialog comes back, and its rows
// following boards that are plugged in and out.

#include <QAbstractTextDocumentLayout>
#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegion>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <cstdlib>
#include <memory>

#include "CalibrationTestSupport.h"
#include "Gui/Calibration/CalibrationPresets.h"
#include "Gui/Calibration/SetScreen.h"
#include "Gui/DialogKit/DialogHelpers.h"
#include "Gui/DialogKit/WindowPlacement.h"
#include "Gui/MainWindow.h"
#include "Pub/Output/ScreenGeometry.h"
#include "Pub/PubSignals.h"

using caltest::CalibrationFixture;

namespace {

const char* const kLanguages[] = {"ENG", "GER", "RUS", "CHS"};

// The lines a label's rich text takes at the label's width.
int linesOf(const QLabel* label) {
  QTextDocument document;
  document.setDefaultFont(label->font());
  document.setHtml(label->text());
  document.setTextWidth(label->contentsRect().width());
  document.size();  // lays the text out
  int lines = 0;
  for (QTextBlock b = document.begin(); b.isValid(); b = b.next()) lines += b.layout()->lineCount();
  return lines;
}

// With TESSALY_SCREENSHOT_DIR set, the window as it looks, for a person.
void shot(QWidget* w, const QString& name) {
  if (const char* dir = std::getenv("TESSALY_SCREENSHOT_DIR")) w->grab().save(QDir(dir).filePath(name + ".png"));
}

void settle(QWidget* w) {
  w->show();
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

class CalibrationWindowsTest : public CalibrationFixture {
 protected:
  void SetUp() override {
    CalibrationFixture::SetUp();
    GUI_SS = new DizuDavidComm;
    g_gui_nWindowOpened = 0;
    g_nScreenCount = 2;
    g_nMainScreenX = 1280;
    g_nMainScreenY = 800;
    g_nSubScreenX = 1024;
    g_nSubScreenY = 768;
    g_nSubStartX = 1280;
    g_nSubStartY = 0;
  }
  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (qobject_cast<QDialog*>(w) != nullptr) w->hide();
    }
    delete GUI_SS->setScreen;
    delete GUI_SS;
    GUI_SS = nullptr;
    g_gui_nWindowOpened = 0;
    g_gui_nSetSaveCalWindowOpened = 0;
    CalibrationFixture::TearDown();
  }
  int presetBoard(int comNo = 101) {
    const int seq = addBoard(comNo, 3, {}, WIRE_COM, "S1");
    g_cPool.m_stConnectInfo[seq].needSaveAndSet = 1;
    g_gui_nSeqNo = seq;
    return seq;
  }
  SetScreen* screenDialog() {
    auto* dialog = new SetScreen(nullptr);
    GUI_SS->setScreen = dialog;
    g_nScreenCount = 2;
    EXPECT_EQ(dialog->OnInitDialog(), 1);
    return dialog;
  }
};

// "No calibration preset has been saved yet" and the other status lines
// take at most two lines, whatever the language.
TEST_F(CalibrationWindowsTest, StatusLinesOfThePresetDialogsTakeAtMostTwoLines) {
  presetBoard();
  for (const char* language : kLanguages) {
    SCOPED_TRACE(language);
    language_.use(language);
    SetCalDlg apply;
    settle(&apply);
    ASSERT_TRUE(apply.m_pStatusLabel->text().contains(GetLocalStr(504)));
    shot(&apply, QString("apply-preset-") + language);
    EXPECT_GE(linesOf(apply.m_pStatusLabel), 1);
    EXPECT_LE(linesOf(apply.m_pStatusLabel), 2);
    for (int id : {498, 800}) {
      apply.m_pStatusLabel->setText(FormatOKString(GetLocalStr(id)));
      EXPECT_LE(linesOf(apply.m_pStatusLabel), 2) << id;
    }
    apply.hide();
    SaveCalDlg save;
    settle(&save);
    for (int id : {502, 479, 800}) {
      save.m_pStatusLabel->setText(FormatErrString(GetLocalStr(id)));
      EXPECT_LE(linesOf(save.m_pStatusLabel), 2) << id;
    }
    settle(&save);
    shot(&save, QString("save-preset-") + language);
    save.hide();
  }
}

// The save dialog names its task, and every place's radio says something:
// its preset's name, or its number and that it is empty.
TEST_F(CalibrationWindowsTest, TheSaveDialogNamesItsTaskAndEveryPlace) {
  presetBoard();
  snprintf(g_stBoardCalInfo[1].SN, sizeof g_stBoardCalInfo[1].SN, "%s", "Room 2");
  g_stBoardCalInfo[1].used = 1;
  g_stBoardCalInfo[4].used = 1;  // points without a name
  for (const char* language : kLanguages) {
    SCOPED_TRACE(language);
    language_.use(language);
    SaveCalDlg save;
    EXPECT_EQ(save.windowTitle(), GetLocalStr(840));
    EXPECT_NE(save.windowTitle(), GetLocalStr(478));
    EXPECT_EQ(save.m_pSaveBtn->text(), GetLocalStr(478));
    EXPECT_EQ(save.m_pClassRadio[1]->text(), "Room 2");
    EXPECT_EQ(save.m_pClassRadio[4]->text(), GetLocalStr(841).arg(5));
    for (int k : {0, 2, 3, 5, 6, 7}) {
      EXPECT_EQ(save.m_pClassRadio[k]->text(), GetLocalStr(841).arg(k + 1) + GetLocalStr(842)) << k;
    }
    // The name edit holds names only, never a caption.
    EXPECT_EQ(save.m_pNameEdit->text(), "");
  }
}

// A save renames the place's radio; the name field keeps room for a name of
// the allowed length.
TEST_F(CalibrationWindowsTest, TheNameFieldKeepsItsRoomAfterASave) {
  presetBoard();
  for (const char* language : kLanguages) {
    SCOPED_TRACE(language);
    language_.use(language);
    SaveCalDlg save;
    settle(&save);
    const int before = save.m_pNameEdit->width();
    const QString name = QString::fromUtf8("Aula Magna West Wing Room 214X");
    ASSERT_EQ(name.size(), 30);
    save.m_pNameEdit->setText(name);
    ASSERT_EQ(save.DealWithSave(), 0);
    settle(&save);
    EXPECT_GE(save.m_pNameEdit->width(), before);
    EXPECT_GE(save.m_pNameEdit->width(), save.m_pNameEdit->fontMetrics().horizontalAdvance(name) * 3 / 4);
    EXPECT_EQ(save.m_pClassRadio[0]->text(), name);
    save.hide();
  }
}

// Hidden while a preset dialog is open, the screen dialog comes back at the
// place it left, by the placement that start-up installs, whatever moved it
// while it was hidden; a place the screens no longer hold (they shrank while
// it was hidden: here, a place past the edge of the one screen) is not kept,
// the dialog comes back inside them as far as its size allows.
TEST_F(CalibrationWindowsTest, TheScreenDialogComesBackWhereItWasWhileTheScreensStillHoldIt) {
  const std::unique_ptr<QObject> follower(InstallWindowsFollowScreens(*qApp));
  const int seq = presetBoard();
  // Six boards' rows, each with its presets' buttons: taller than the 800 x
  // 600 screen.
  for (int comNo = 102; comNo <= 106; ++comNo) presetBoard(comNo);
  g_gui_nSeqNo = seq;
  SetScreen* dialog = screenDialog();
  settle(dialog);
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  // Larger than the screen, it opens shrunk inside it: its close button
  // whole, its rows scrolling.
  const QRect openedAt = dialog->frameGeometry();
  EXPECT_TRUE(screen.contains(openedAt))
      << openedAt.x() << ", " << openedAt.y() << ", " << openedAt.width() << " x " << openedAt.height();
  EXPECT_TRUE(dialog->width() < dialog->maximumWidth() || dialog->height() < dialog->maximumHeight())
      << "the case needs a dialog larger than the screen";
  const QRect close(dialog->m_pCloseBtn->mapToGlobal(QPoint(0, 0)), dialog->m_pCloseBtn->size());
  EXPECT_TRUE(screen.contains(close));
  EXPECT_EQ(dialog->m_pCloseBtn->visibleRegion(), QRegion(dialog->m_pCloseBtn->rect()));
  const QPoint opened = openedAt.topLeft();
  const QSize least = dialog->minimumSize() + (dialog->frameGeometry().size() - dialog->size());
  struct Case {
    const char* name;
    QPoint left;  // where the dialog stands when it is hidden
  };
  const Case cases[] = {
      {"where it opened: back there", opened},
      {"past the right edge, as after a shrink", QPoint(screen.right() - 100, screen.top() + 10)},
      {"past the bottom edge", QPoint(screen.left(), screen.bottom() - 50)},
      {"left of and above the screen", QPoint(screen.left() - 300, screen.top() - 20)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (QPushButton* button : {dialog->m_pSaveCalBtn[seq], dialog->m_pSetCalBtn[seq]}) {
      dialog->move(c.left);
      QCoreApplication::processEvents();
      const QRect left = dialog->frameGeometry();
      button->click();
      QCoreApplication::processEvents();
      EXPECT_FALSE(dialog->isVisible());
      // Anything may move a hidden window (a window system places it anew).
      dialog->move(screen.topLeft() + QPoint(3, 7));
      QWidget* preset = QApplication::activeModalWidget();
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if ((qobject_cast<SaveCalDlg*>(w) || qobject_cast<SetCalDlg*>(w)) && w->isVisible()) preset = w;
      }
      ASSERT_NE(preset, nullptr);
      preset->close();
      QCoreApplication::processEvents();
      EXPECT_TRUE(dialog->isVisible());
      EXPECT_EQ(dialog->frameGeometry(), FitFrameInto(left, least, screen));
      if (c.left == opened) {
        EXPECT_EQ(dialog->frameGeometry(), left);
      }
      delete preset;
    }
  }
}

// The screens' items: the localised name with the size in it, written as
// every language writes a size.
TEST_F(CalibrationWindowsTest, TheScreenItemsAreLocalisedAndSingleSpaced) {
  const int seq = presetBoard();
  for (const char* language : kLanguages) {
    SCOPED_TRACE(language);
    language_.use(language);
    SetScreen* dialog = screenDialog();
    QComboBox* combo = dialog->m_pScreenCombo[seq];
    ASSERT_NE(combo, nullptr);
    settle(dialog);
    shot(dialog, QString("screen-dialog-") + language);
    ASSERT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->itemText(0), GetLocalStr(843).arg(QString::fromUtf8("1280\u00A0×\u00A0800")));
    EXPECT_EQ(combo->itemText(1), GetLocalStr(844).arg(QString::fromUtf8("1024\u00A0×\u00A0768")));
    for (int i = 0; i < 2; ++i) EXPECT_FALSE(combo->itemText(i).contains("  ") || combo->itemText(i).contains('%'));
    delete dialog;
    GUI_SS->setScreen = nullptr;
  }
}

// A board unplugged loses its row (its calibrate button would start
// nothing); one plugged in gets its row.
TEST_F(CalibrationWindowsTest, TheRowsFollowBoardsPluggedInAndOut) {
  const int first = presetBoard(101);
  SetScreen* dialog = screenDialog();
  settle(dialog);
  ASSERT_NE(dialog->m_pCalibrateBtn[first], nullptr);
  const int second = addBoard(102, 0, {}, WIRE_COM, "S2");
  PUB_SS.PostConnected(102);
  ASSERT_NE(dialog->m_pCalibrateBtn[second], nullptr);
  EXPECT_TRUE(dialog->m_pCalibrateBtn[second]->isVisible());
  EXPECT_EQ(dialog->m_mapCalibrateBtn.size(), 2);

  g_cPool.RemoveFromPool(101);
  PUB_SS.PostDisonnected(101);
  EXPECT_EQ(dialog->m_pCalibrateBtn[first], nullptr);
  EXPECT_EQ(dialog->m_mapCalibrateBtn.size(), 1);
  EXPECT_EQ(dialog->m_mapCalibrateBtn.value(dialog->m_pCalibrateBtn[second], -1), second);
  EXPECT_EQ(dialog->findChildren<QPushButton*>().size(), 1 + 3);  // close, and the row's three
  EXPECT_EQ(dialog->height(), 500);
}

}  // namespace
