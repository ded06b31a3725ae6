// A field of any window (combo box, slider, spin box, date or time edit)
// takes the mouse wheel only while the user has given it the focus. Over a
// field without that focus a turn leaves the value alone, gives the field no
// focus, and scrolls the page the field stands on; over a field the user
// focused (click, Tab, Shift+Tab, shortcut) it changes the value. Turns are
// delivered as the window system's are: spontaneous, to the window, which
// finds the widget under the point. Every window the tray opens is walked
// field by field, beside Qt's file dialog and a window of the field kinds the
// service does not use yet.

#include <gtest/gtest.h>

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDial>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <functional>
#include <memory>

#include "Base/BoardTraits.h"
#include "Com/Accessory/ApBox.h"
#include "Com/DeviceGlobals.h"
#include "Gui/Accessory/ApSettings.h"
#include "Gui/Accessory/CapSensitivity.h"
#include "Gui/Accessory/DongleSignalTest.h"
#include "Gui/Accessory/IrParamDialog.h"
#include "Gui/Accessory/LanParamDialog.h"
#include "Gui/Accessory/PktLossTestDlg.h"
#include "Gui/Accessory/Projector.h"
#include "Gui/Accessory/WirelessBinding.h"
#include "Gui/Calibration/CalibrationPresets.h"
#include "Gui/Calibration/SetScreen.h"
#include "Gui/Diagnose/RemoteDiagnose.h"
#include "Gui/Factory/Diagnose.h"
#include "Gui/Factory/SimulateHotkey.h"
#include "Pub/Output/ScreenGeometry.h"
#include "Gui/Factory/ProductionTestSupport.h"
#include "Gui/SettingsDialog/SettingsDialogFixture.h"
#include "sim/ApBoxSim.h"
#include "support/Wait.h"
#include "support/WheelTurn.h"

namespace {

using tessaly::test::SettingsDialogTest;
using tessaly::test::turnWheelAt;
using tessaly::test::turnWheelOver;
using tessaly::test::waitUntil;

// The widgets whose value a wheel turn changes, as a user meets them. A
// scroll bar moves its page, and is not one.
bool isField(const QWidget* widget) {
  if (qobject_cast<const QScrollBar*>(widget) != nullptr) return false;
  return qobject_cast<const QComboBox*>(widget) != nullptr || qobject_cast<const QAbstractSlider*>(widget) != nullptr ||
         qobject_cast<const QAbstractSpinBox*>(widget) != nullptr;
}

QString valueOf(const QWidget* field) {
  if (auto* combo = qobject_cast<const QComboBox*>(field))
    return QString("%1 \"%2\"").arg(combo->currentIndex()).arg(combo->currentText());
  if (auto* slider = qobject_cast<const QAbstractSlider*>(field)) return QString::number(slider->value());
  if (auto* spin = qobject_cast<const QAbstractSpinBox*>(field)) return spin->text();
  return {};
}

QString describe(const QWidget* widget) {
  if (widget == nullptr) return "nothing";
  return QString("%1 %2").arg(widget->metaObject()->className(), widget->objectName());
}

bool holdsFocus(const QWidget* field) {
  const QWidget* focus = QApplication::focusWidget();
  return focus != nullptr && (focus == field || field->isAncestorOf(focus));
}

QScrollArea* enclosingArea(QWidget* field) {
  for (QWidget* w = field->parentWidget(); w != nullptr; w = w->parentWidget())
    if (auto* area = qobject_cast<QScrollArea*>(w)) return area;
  return nullptr;
}

void settle() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// Shows the window and makes it the active one, as a user's click would.
void showActive(QWidget* window) {
  window->show();
  // Through the platform, in order with what it has queued (a list that
  // closed gives its activation back).
  window->activateWindow();
  ASSERT_TRUE(waitUntil([window] { return window->isActiveWindow(); })) << describe(window).toStdString();
  settle();
}

bool shownWhole(QScrollArea* area, QWidget* field) {
  return area->viewport()->rect().contains(QRect(field->mapTo(area->viewport(), QPoint(0, 0)), field->size()));
}

// Brings the field into view: the pages of the stacks it is on shown, its
// page scrolled to it. False for a field of a group that is hidden.
bool bringIntoView(QWidget* window, QWidget* field) {
  for (QWidget *child = field, *w = field->parentWidget(); w != nullptr && child != window;
       child = w, w = w->parentWidget()) {
    if (auto* stack = qobject_cast<QStackedWidget*>(w)) stack->setCurrentWidget(child);
  }
  settle();
  if (!field->isVisibleTo(window)) return false;
  if (QScrollArea* area = enclosingArea(field)) {
    // A page that selects its group as it scrolls may move on by itself.
    for (int i = 0; i < 3 && !shownWhole(area, field); ++i) {
      area->ensureWidgetVisible(field);
      settle();
    }
  }
  return true;
}

bool underPointer(QWidget* field, QWidget* under) { return under == field || field->isAncestorOf(under); }

// A turn that changes the focused field's value: down, else up (a combo box
// at its last entry, a slider at its end).
bool focusedTurnChanges(QWidget* field) {
  for (int notches : {-1, 1}) {
    const QString before = valueOf(field);
    turnWheelOver(field, notches);
    if (valueOf(field) != before) return true;
  }
  return false;
}

// What a walk over one window found.
struct Walk {
  int fields = 0;          // shown and enabled, each checked
  QStringList skipped;     // shown but disabled
  QStringList single;      // combo boxes of one entry
  QStringList faults;
};

// Each shown field: turned down and up without focus (value, focus and the
// page's scrolling checked), then turned with the focus Tab gives it.
void checkField(QWidget* window, QWidget* field, Walk& walk) {
  const QString name = describe(field);
  if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
  const QString before = valueOf(field);
  QScrollArea* area = enclosingArea(field);
  bool scrolled = false;
  // The bar's moves: a page that selects its group as it scrolls may then
  // put the bar at that group, with its signals blocked.
  std::unique_ptr<QSignalSpy> moves;
  if (area != nullptr) moves = std::make_unique<QSignalSpy>(area->verticalScrollBar(), &QScrollBar::valueChanged);
  for (int notches : {-1, 1}) {
    bringIntoView(window, field);
    if (moves) moves->clear();
    QWidget* under = turnWheelOver(field, notches);
    if (!underPointer(field, under)) {
      walk.faults << name + ": " + describe(under) + " lies over its centre";
      return;
    }
    if (valueOf(field) != before) walk.faults << name + ": unfocused, went from " + before + " to " + valueOf(field);
    if (holdsFocus(field)) walk.faults << name + ": took the focus from the wheel";
    if (moves && !moves->isEmpty()) scrolled = true;
  }
  if (area != nullptr && area->verticalScrollBar()->maximum() > 0 && !scrolled)
    walk.faults << name + QString(": the page did not scroll under it (bar at %1 of %2)")
                              .arg(area->verticalScrollBar()->value())
                              .arg(area->verticalScrollBar()->maximum());
  bringIntoView(window, field);
  field->setFocus(Qt::TabFocusReason);
  if (!holdsFocus(field)) {
    walk.faults << name + ": Tab gives it no focus";
    return;
  }
  // A combo box of one entry has nothing to change to (Qt's file dialog
  // fills its folder list only when the list opens).
  auto* combo = qobject_cast<QComboBox*>(field);
  if (combo != nullptr && combo->count() < 2) {
    walk.single << name;
  } else if (!focusedTurnChanges(field)) {
    walk.faults << name + ": focused by Tab, the wheel changed nothing";
  }
  field->clearFocus();
}

Walk walkFields(QWidget* window) {
  Walk walk;
  showActive(window);
  for (QWidget* field : window->findChildren<QWidget*>()) {
    if (!isField(field) || !bringIntoView(window, field)) continue;
    if (!field->isEnabled()) {
      walk.skipped << describe(field);
      continue;
    }
    ++walk.fields;
    checkField(window, field, walk);
  }
  return walk;
}

// A window of the field kinds the service's windows do not use yet: a spin
// box, a number with decimals, a date and time and an editable combo box in a
// group on a scrolled page, and a dial and a slider beside the page.
QWidget* fieldsOfEveryKind() {
  auto* window = new QWidget;
  window->setObjectName("everyKind");
  auto* outer = new QVBoxLayout(window);
  auto* area = new QScrollArea(window);
  area->setWidgetResizable(true);
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  auto* group = new QGroupBox("numbers", content);
  auto* inGroup = new QVBoxLayout(group);
  auto* spin = new QSpinBox(group);
  spin->setRange(0, 100);
  spin->setValue(50);
  auto* decimals = new QDoubleSpinBox(group);
  decimals->setRange(0, 10);
  decimals->setValue(5);
  auto* when = new QDateTimeEdit(QDateTime(QDate(2024, 6, 15), QTime(12, 30)), group);
  auto* editable = new QComboBox(group);
  editable->setEditable(true);
  editable->addItems({"first", "second", "third"});
  editable->setCurrentIndex(1);
  for (QWidget* w : std::initializer_list<QWidget*>{spin, decimals, when, editable}) inGroup->addWidget(w);
  column->addSpacing(400);
  column->addWidget(group);
  column->addSpacing(400);
  area->setWidget(content);
  area->setFixedHeight(200);
  outer->addWidget(area);
  auto* dial = new QDial(window);
  dial->setRange(0, 10);
  dial->setValue(5);
  outer->addWidget(dial);
  auto* slider = new QSlider(Qt::Horizontal, window);
  slider->setRange(0, 10);
  slider->setValue(5);
  outer->addWidget(slider);
  window->resize(320, 400);
  return window;
}

// The service's state as a settings window, the screen dialog and the
// accessory dialogs show the most of themselves: a capacitive board in
// touch mode 1 in slot 0, on two screens, the access-point box a loopback
// one.
class FieldWheelTest : public SettingsDialogTest {
 protected:
  void SetUp() override {
    SettingsDialogTest::SetUp();
    QFile projectors(QString(TESSALY_SOURCE_DIR) + "/Config/projector.dat");
    ASSERT_TRUE(projectors.open(QIODevice::ReadOnly));
    root_.writeFile("Config/projector.dat", projectors.readAll());
    g_nMainScreenX = 1280;
    g_nMainScreenY = 1024;
    g_nSubScreenX = 1024;
    g_nSubScreenY = 768;
    g_nScreenCount = 2;
    tagConnectInfo board{};
    board.comNo = 601;
    board.boardType = BOARD_CAP;
    board.nTouchParam = 1;
    board.needSaveAndSet = 1;
    snprintf(board.SN, sizeof board.SN, "%s", "3175-SN12345");
    tagFreqInfo freq{};
    ASSERT_EQ(g_cPool.AddToPool(board, tagHotKeyInfo{}, freq), 0);
    savedBoxAddress_ = AP_BoxAddress();
    savedBoxPort_ = AP_BoxPort();
    AP_SetBoxEndpoint("127.0.0.1", box_.port());
    savedNfc_ = g_stNFCIDParm;
    savedSubScreen_ = g_gui_bIsSubScreen;
  }
  void TearDown() override {
    for (QWidget* window : windows_) delete window;
    while (g_cPool.GetSeq(601) >= 0) g_cPool.RemoveFromPool(601);
    AP_SetBoxEndpoint(savedBoxAddress_, savedBoxPort_);
    g_stNFCIDParm = savedNfc_;
    g_gui_bIsSubScreen = savedSubScreen_;
    g_nScreenCount = 1;
    SettingsDialogTest::TearDown();
  }
  QWidget* kept(QWidget* window) {
    windows_.push_back(window);
    return window;
  }
  // The settings window with every group of its pages shown, the access
  // point's NFC group among them.
  static void showEveryGroup() {
    SettingsDialogTest::showEveryGroup();
    g_nIsAPNFC = 1;
  }

  tessaly::sim::ApBoxSim box_;
  QString savedBoxAddress_;
  int savedBoxPort_ = 0;
  tagNFCIDParam savedNfc_{};
  bool savedSubScreen_ = false;
  std::vector<QWidget*> windows_;
};

struct WindowCase {
  const char* name;
  std::function<QWidget*()> make;
  int fields;            // shown and enabled in that state
  std::string oneEntry;  // combo boxes of one entry: only the turns without focus apply
};

TEST_F(FieldWheelTest, EveryFieldOfEveryWindowTakesTheWheelOnlyWithTheFocusTheUserGaveIt) {
  const WindowCase cases[] = {
      {"settings window, every group of its four pages shown",
       [] {
         showEveryGroup();
         return new SetConfigDetail(nullptr);
       },
       30, ""},
      {"screen assignment on two screens",
       [] {
         auto* dialog = new SetScreen(nullptr);
         g_nScreenCount = 2;  // the dialog's construction counted the test's one screen
         dialog->OnInitDialog();
         return dialog;
       },
       1, ""},
      {"IR parameters", [] { return new SetIRParam(); }, 3, ""},
      {"projector", [] { return new SetProjector(nullptr); }, 1, ""},
      {"capacitive sensitivity", [] { return new SetCapSensitivity(nullptr); }, 1, ""},
      {"access point, from the box", [] { return new SetAP(nullptr); }, 0, ""},
      {"LAN board", [] { return new SetLanParam(); }, 0, ""},
      {"wireless binding", [] { return new SetWirelessDlg(); }, 0, ""},
      {"dongle signal test", [] { return new DongleSignalTest(nullptr); }, 0, ""},
      {"packet loss test", [] { return new PktLossTestDlg(); }, 0, ""},
      {"apply a calibration preset", [] { return new SetCalDlg(); }, 0, ""},
      {"save a calibration preset", [] { return new SaveCalDlg(); }, 0, ""},
      {"hotkey simulation", [] { return new SimulateHotkey(nullptr); }, 0, ""},
      {"remote diagnosis", [] { return new RemoteDiagnose(nullptr); }, 0, ""},
      {"serial diagnosis form", [] { return new Diagnose(nullptr); }, 0, ""},
      {"file dialog of the settings window's browse buttons",
       [] {
         auto* dialog = new QFileDialog(nullptr, QString(), QDir::homePath());
         dialog->setOption(QFileDialog::DontUseNativeDialog);
         dialog->setNameFilters({"Programs (*)", "Scripts (*.sh)"});
         return dialog;
       },
       2, "QComboBox lookInCombo"},
      {"fields of kinds the service does not use yet", fieldsOfEveryKind, 6, ""},
  };
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(c.name);
    g_nIsAPNFC = 1;
    QWidget* window = kept(c.make());
    const Walk walk = walkFields(window);
    if (HasFatalFailure()) return;
    EXPECT_EQ(walk.fields, c.fields) << "disabled: " << walk.skipped.join(", ").toStdString();
    EXPECT_EQ(walk.single.join(", ").toStdString(), c.oneEntry);
    EXPECT_TRUE(walk.faults.isEmpty()) << "\n  " << walk.faults.join("\n  ").toStdString();
    window->hide();
  }
}

// The production page, a factory tool: its board's sub-type is an editable
// combo box, filled once the page has found the board.
class ProductionPageWheelTest : public prodtest::ProductionFixture {};

TEST_F(ProductionPageWheelTest, TheSubTypeChoiceTakesTheWheelOnlyWithTheFocusTheUserGaveIt) {
  prodtest::Entry ir;
  ir.type = 0, ir.subtype = "IR-A", ir.serial = "ABCD1234", ir.expressKey = 3, ir.left = 3;
  prodtest::Entry other = ir;
  other.subtype = "IR-B";
  writeBoardInfo({ir, other});
  writeKeyboard("[1]\nexpresskey=3\n0=1B\n");
  plug(0);
  BurnBoardInfo* page = openPage();
  detectAndChoose(1);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(page->m_pSubTypeCombo->isEditable());
  const Walk walk = walkFields(page);
  EXPECT_EQ(walk.fields, 1) << "disabled: " << walk.skipped.join(", ").toStdString();
  EXPECT_TRUE(walk.single.isEmpty());
  EXPECT_TRUE(walk.faults.isEmpty()) << "\n  " << walk.faults.join("\n  ").toStdString();
}

// ---- whose focus counts ----

// A window whose first tab stop is the field, named by a label with a
// shortcut (Alt+V), and a button to hold the focus elsewhere.
struct FocusWindow {
  std::unique_ptr<QWidget> window;
  QWidget* field = nullptr;
  QPushButton* other = nullptr;
};

FocusWindow focusWindow(const std::function<QWidget*()>& makeField) {
  FocusWindow w;
  w.window = std::make_unique<QWidget>();
  auto* column = new QVBoxLayout(w.window.get());
  auto* label = new QLabel("&Value", w.window.get());
  w.field = makeField();
  w.field->setParent(w.window.get());
  label->setBuddy(w.field);
  w.other = new QPushButton("Other", w.window.get());
  column->addWidget(label);
  column->addWidget(w.field);
  column->addWidget(w.other);
  return w;
}

struct FieldKind {
  const char* name;
  std::function<QWidget*()> make;
};

const FieldKind kFieldKinds[] = {
    {"combo box",
     [] {
       auto* c = new QComboBox;
       c->addItems({"first", "second", "third"});
       c->setCurrentIndex(1);
       return c;
     }},
    {"editable combo box",
     [] {
       auto* c = new QComboBox;
       c->setEditable(true);
       c->addItems({"first", "second", "third"});
       c->setCurrentIndex(1);
       return c;
     }},
    {"slider",
     [] {
       auto* s = new QSlider(Qt::Horizontal);
       s->setRange(0, 100);
       s->setValue(50);
       return s;
     }},
    {"spin box",
     [] {
       auto* s = new QSpinBox;
       s->setRange(0, 100);
       s->setValue(50);
       return s;
     }},
};

struct FocusCase {
  const char* name;
  // Gives (or leaves) the focus; the window is shown and active, the field
  // holding the focus the window gave its first tab stop.
  std::function<void(FocusWindow&)> focus;
  bool takesTheWheel;
};

void tabTo(FocusWindow& w) {
  w.other->setFocus(Qt::OtherFocusReason);
  w.field->setFocus(Qt::TabFocusReason);
}

const FocusCase kFocusCases[] = {
    {"Tab", tabTo, true},
    {"Shift+Tab",
     [](FocusWindow& w) {
       w.other->setFocus(Qt::OtherFocusReason);
       w.field->setFocus(Qt::BacktabFocusReason);
     },
     true},
    {"a click",
     [](FocusWindow& w) {
       w.other->setFocus(Qt::OtherFocusReason);
       QTest::mouseClick(w.field, Qt::LeftButton);
       // A combo box's list opened with the click: closed again, its window
       // active again (the offscreen platform activated the list).
       if (auto* combo = qobject_cast<QComboBox*>(w.field)) combo->hidePopup();
       showActive(w.window.get());
     },
     true},
    {"its label's shortcut",
     [](FocusWindow& w) {
       w.other->setFocus(Qt::OtherFocusReason);
       QTest::keyClick(w.window.get(), Qt::Key_V, Qt::AltModifier);
     },
     true},
    {"Tab, then the window left for another and came back",
     [](FocusWindow& w) {
       tabTo(w);
       QWidget elsewhere;
       showActive(&elsewhere);
       showActive(w.window.get());
     },
     true},
    {"none: the window's first tab stop as the window opened", [](FocusWindow&) {}, false},
    {"none: the program's own setFocus",
     [](FocusWindow& w) {
       w.other->setFocus(Qt::OtherFocusReason);
       w.field->setFocus(Qt::OtherFocusReason);
     },
     false},
    {"none: Tab, then Tab on to the next widget",
     [](FocusWindow& w) {
       tabTo(w);
       w.other->setFocus(Qt::TabFocusReason);
     },
     false},
};

TEST(FieldWheelFocus, OnlyTheFocusTheUserGaveLetsTheFieldTakeTheWheel) {
  tessaly::test::ensureApplication();
  for (const FieldKind& kind : kFieldKinds) {
    for (const FocusCase& c : kFocusCases) {
      SCOPED_TRACE(std::string(kind.name) + ", focus by " + c.name);
      FocusWindow w = focusWindow(kind.make);
      showActive(w.window.get());
      if (HasFatalFailure()) return;
      ASSERT_TRUE(holdsFocus(w.field)) << "the window gave its first tab stop no focus";
      c.focus(w);
      const QString before = valueOf(w.field);
      const bool changed = focusedTurnChanges(w.field);
      EXPECT_EQ(changed, c.takesTheWheel) << before.toStdString() << " -> " << valueOf(w.field).toStdString();
    }
  }
}

// ---- the two windows where the wheel changed settings ----

// With the pointer resting on the page (in each column where fields stand),
// the wheel turns the page down to its end and back up; the fields that pass
// under the pointer keep their values, and the settings file Apply writes is
// the one it wrote before.
TEST_F(FieldWheelTest, APointerRestingOnASettingsPageScrollsItAndChangesNoSetting) {
  writeSettings({{"AP/showmenu", 1}, {"COMMON/slowsmoothLMD", 10}});
  SetConfigDetail* window = open();
  showActive(window);
  QPushButton* apply = w<QPushButton>("applyBtn");
  apply->click();
  const QByteArray saved = fileBytes();
  QMap<QWidget*, QString> values;
  for (QWidget* field : window->findChildren<QWidget*>())
    if (isField(field)) values.insert(field, valueOf(field));
  ASSERT_EQ(values.size(), 30);
  auto* tree = w<QTreeWidget>("treeWidget");
  int passed = 0;  // fields that came under the pointer
  for (int page = 0; page < 2; ++page) {
    tree->setCurrentItem(tree->topLevelItem(page));
    settle();
    auto* area = qobject_cast<QScrollArea*>(w<QStackedWidget>("stackedWidget")->currentWidget()->findChild<QScrollArea*>());
    ASSERT_NE(area, nullptr);
    QScrollBar* bar = area->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    // One column through each place across the page where fields stand.
    QSet<int> columns;
    for (QWidget* field : area->widget()->findChildren<QWidget*>())
      if (isField(field) && field->isVisibleTo(area)) columns.insert(field->mapTo(area->viewport(), field->rect().center()).x() / 40 * 40 + 20);
    ASSERT_FALSE(columns.isEmpty());
    for (int x : columns) {
      const QPoint at = area->viewport()->mapTo(window, QPoint(x, area->viewport()->height() / 2));
      for (int notches : {-1, 1}) {
        // Until the bar stands at the end the turns go toward.
        const int end = notches < 0 ? bar->maximum() : bar->minimum();
        for (int turn = 0; turn < 1000 && bar->value() != end; ++turn) {
          if (isField(turnWheelAt(window, at, notches)) || isField(window->childAt(at)->parentWidget())) ++passed;
        }
        EXPECT_EQ(bar->value(), end) << "page " << page << " at x " << x;
      }
    }
  }
  EXPECT_GT(passed, 0) << "no field came under the pointer";
  for (auto it = values.cbegin(); it != values.cend(); ++it)
    EXPECT_EQ(valueOf(it.key()).toStdString(), it.value().toStdString()) << describe(it.key()).toStdString();
  apply->click();
  EXPECT_EQ(fileBytes(), saved);
  EXPECT_EQ(QSettings(settingsPath(), QSettings::IniFormat).value("AP/showmenu").toInt(), 1);
}

// Three notches over the screen choice of a board remembered on the main
// screen leave it there; once the user has tabbed to the choice, one notch
// moves the board to the sub screen.
TEST_F(FieldWheelTest, TheScreenChoiceMovesABoardOnlyWhenTheUserFocusedIt) {
  memset(g_stBoardScr, 0, sizeof g_stBoardScr);
  snprintf(g_stBoardScr[0].SN, sizeof g_stBoardScr[0].SN, "%s", "3175-SN12345");
  g_stBoardScr[0].position = 1;
  g_gui_bIsSubScreen = false;
  auto* dialog = new SetScreen(nullptr);
  kept(dialog);
  g_nScreenCount = 2;
  ASSERT_EQ(dialog->OnInitDialog(), 1);
  showActive(dialog);
  auto* choice = dialog->findChild<QComboBox*>();
  ASSERT_NE(choice, nullptr);
  ASSERT_EQ(choice->count(), 2);
  ASSERT_EQ(choice->currentIndex(), 0);
  for (int turn = 0; turn < 3; ++turn) ASSERT_TRUE(underPointer(choice, turnWheelOver(choice, -1)));
  EXPECT_EQ(choice->currentIndex(), 0);
  EXPECT_EQ(g_stBoardScr[0].position, 1);
  EXPECT_FALSE(g_gui_bIsSubScreen);
  choice->setFocus(Qt::TabFocusReason);
  turnWheelOver(choice, -1);
  EXPECT_EQ(choice->currentIndex(), 1);
  EXPECT_EQ(g_stBoardScr[0].position, 2);
}

}  // namespace
