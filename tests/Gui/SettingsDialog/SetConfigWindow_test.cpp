// The settings window's frame and its navigation between tree and pages.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include <QCheckBox>
#include <QDesktopWidget>
#include <QGroupBox>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTreeWidget>

#include "SettingsDialogFixture.h"
#include "support/ScriptedProcess.h"
#include "support/XObserver.h"
#include "support/Xvfb.h"

// Last: its macros (None, Bool, ...) would clash with the headers above.
#include <X11/Xlib.h>

using tessaly::test::ScriptedProcess;
using tessaly::test::SettingsDialogTest;
using tessaly::test::XObserver;
using tessaly::test::Xvfb;

namespace {

class SetConfigWindowTest : public SettingsDialogTest {};

TEST_F(SetConfigWindowTest, FrameSizeFlagsTitleAndTwoReachablePages) {
  SetConfigDetail* win = open();
  EXPECT_EQ(win->size(), QSize(800, 507));
  EXPECT_EQ(win->minimumSize(), QSize(800, 507));
  EXPECT_EQ(win->maximumSize(), QSize(800, 507));
  EXPECT_EQ(win->windowFlags() & (Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint),
            Qt::WindowCloseButtonHint);
  EXPECT_EQ(win->windowTitle(), GetLocalStr(652));
  EXPECT_FALSE(win->windowIcon().isNull());
  EXPECT_FALSE(win->isModal());
  auto* tree = w<QTreeWidget>("treeWidget");
  ASSERT_EQ(tree->topLevelItemCount(), 4);
  EXPECT_FALSE(tree->topLevelItem(0)->isHidden());
  EXPECT_FALSE(tree->topLevelItem(1)->isHidden());
  EXPECT_TRUE(tree->topLevelItem(2)->isHidden());
  EXPECT_TRUE(tree->topLevelItem(3)->isHidden());
  EXPECT_EQ(tree->topLevelItem(0)->text(0), GetLocalStr(615));
  EXPECT_EQ(tree->topLevelItem(1)->text(0), GetLocalStr(616));
  const int children[] = {9, 11, 3, 6};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(tree->topLevelItem(i)->childCount(), children[i]);
  EXPECT_EQ(w<QStackedWidget>("stackedWidget")->findChildren<QGroupBox*>().size(), 29);
  EXPECT_FALSE(w<QWidget>("linearTestCheckBox")->isVisibleTo(win));
  EXPECT_FALSE(w<QWidget>("lampCheckBox")->isVisibleTo(win));
  // The scan's dongle choice is a word in the user's language, not a code.
  EXPECT_EQ(w<QCheckBox>("wirelessBox")->text(), GetLocalStr(824));
}

TEST_F(SetConfigWindowTest, PositiveIntegerValidatorOnSevenEdits) {
  open();
  struct Case {
    const char* typed;
    const char* stays;
  };
  const Case cases[] = {{"007", "007"}, {"0", "0"}, {"-5", "5"}, {"1.5", "15"}, {"a1b", "1"}};
  for (const char* name : {"forceScanLineEdit", "heightLineEdit", "widthEdit", "spaceLineEdit", "noOpDoTimeEdit",
                           "doScanEdit", "stDeSanTimeEdit"}) {
    auto* edit = w<QLineEdit>(name);
    ASSERT_NE(edit->validator(), nullptr) << name;
    for (const Case& c : cases) {
      edit->clear();
      QTest::keyClicks(edit, c.typed);
      EXPECT_EQ(edit->text(), c.stays) << name << " typed " << c.typed;
    }
  }
}

TEST_F(SetConfigWindowTest, FreshWindowShowsGeneralPageFramedAtTheTop) {
  open();
  auto* tree = w<QTreeWidget>("treeWidget");
  EXPECT_EQ(tree->currentItem(), tree->topLevelItem(0)->child(0));
  EXPECT_EQ(w<QStackedWidget>("stackedWidget")->currentIndex(), 0);
  EXPECT_EQ(w<QScrollArea>("scrollArea")->verticalScrollBar()->value(), 0);
  int highlighted = 0;
  for (QGroupBox* box : w<QStackedWidget>("stackedWidget")->findChildren<QGroupBox*>()) {
    if (box->styleSheet().contains("2px solid #009fef")) {
      ++highlighted;
      EXPECT_EQ(box->objectName(), "testGroupBox");
    } else {
      EXPECT_EQ(box->styleSheet(), "QGroupBox{border: 1px solid gray;}") << box->objectName().toStdString();
    }
  }
  EXPECT_EQ(highlighted, 1);
}

// Tree choices: the page shown, the framed box and the bar's value.
TEST_F(SetConfigWindowTest, ChoosingATreeItemShowsItsPageAtItsOffset) {
  struct Case {
    int slot0Type;
    int showMTMenu;
    int useSocket;
    int page;
    int child;  // -1 the top item
    const char* box;
    int barValue;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 3, "keyParamGroupBox", 255},     {0, 0, 0, 1, -1, "useParamGroupBox", 0},
      {0, 0, 0, 1, 2, "netBoardGroupBox", 240},     {0, 0, 0, 0, 1, "spacialGroupBox", 105},
      {0, 0, 0, 1, 9, "scanSettingGroupBox", 781},  {0, 1, 0, 1, 9, "scanSettingGroupBox", 936},
      {0, 1, 1, 1, 9, "scanSettingGroupBox", 781},  {8, 0, 0, 0, 7, "shortcutKeyGroupBox", 731},
      {13, 0, 0, 0, 7, "shortcutKeyGroupBox", 731}, {2, 0, 0, 0, 7, "shortcutKeyGroupBox", 590},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "page " << c.page << " child " << c.child << " type " << c.slot0Type);
    g_cPool.m_stConnectInfo[0].boardType = c.slot0Type;
    g_nShowMTMenu = c.showMTMenu;
    g_nUseSocketWithAPP = c.useSocket;
    g_nManufacture = 10;  // the shortcut group shown
    open();
    auto* tree = w<QTreeWidget>("treeWidget");
    QTreeWidgetItem* top = tree->topLevelItem(c.page);
    tree->setCurrentItem(c.child < 0 ? top : top->child(c.child));
    EXPECT_EQ(w<QStackedWidget>("stackedWidget")->currentIndex(), c.page);
    auto* area = w<QScrollArea>(c.page == 0 ? "scrollArea" : "scrollArea_2");
    EXPECT_EQ(area->verticalScrollBar()->value(), qMin(c.barValue, area->verticalScrollBar()->maximum()));
    EXPECT_TRUE(w<QGroupBox>(c.box)->styleSheet().contains("2px solid #009fef"));
    if (c.child < 0) {
      EXPECT_TRUE(top->isExpanded());
      EXPECT_EQ(tree->currentItem(), top);
    }
  }
}

// Scroll values: the tree item that becomes current, and the bar after it.
TEST_F(SetConfigWindowTest, ScrollingSelectsTheGroupAtTheTop) {
  struct Step {
    int page;
    int value;
    int child;  // expected current child; -1 unchanged from before
  };
  struct Case {
    const char* name;
    int manufacture;
    int slot0Type;
    int total;
    int showMTMenu;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"first range keeps child 0", 1, 0, 0, 0, {{0, 4, 0}, {0, 75, 0}}},
      {"76 moves to child 1", 1, 0, 0, 0, {{0, 76, 1}}},
      {"(0,6) and (0,7) hidden: above 540 is 8", 1, 0, 0, 0, {{0, 541, 8}}},
      {"(0,6) hidden, (0,7) shown, other board: 620 is 7", 10, 2, 1, 0, {{0, 541, 7}, {0, 621, 8}}},
      {"(0,6) shown: up to 681 is 6", 1, 8, 1, 0, {{0, 600, 6}, {0, 682, 8}}},
      {"(0,6) shown, (0,7) shown, type 8: up to 762 is 7", 10, 8, 1, 0, {{0, 700, 7}, {0, 763, 8}}},
      {"special without MT: 743..848 is 9", 1, 0, 0, 0, {{1, 743, 9}, {1, 849, 10}}},
      {"special with MT: 886 is 8, 998 is 9", 1, 0, 0, 1, {{1, 886, 8}, {1, 998, 9}, {1, 1052, 10}}},
      {"special above 1052 selects nothing", 1, 0, 0, 1, {{1, 400, 3}, {1, 1053, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_nManufacture = c.manufacture;
    g_cPool.m_stConnectInfo[0].boardType = c.slot0Type;
    g_cPool.m_nTotalNum = c.total;
    g_nShowMTMenu = c.showMTMenu;
    open();
    auto* tree = w<QTreeWidget>("treeWidget");
    for (const Step& s : c.steps) {
      QScrollBar* bar = w<QScrollArea>(s.page == 0 ? "scrollArea" : "scrollArea_2")->verticalScrollBar();
      bar->setMaximum(2000);  // as far as the rules reach, whatever the page's height
      // The scroll handler runs on the page's bar only; choose the page first.
      if (w<QStackedWidget>("stackedWidget")->currentIndex() != s.page) tree->setCurrentItem(tree->topLevelItem(s.page));
      bar->setValue(s.value);
      EXPECT_EQ(tree->currentItem(), tree->topLevelItem(s.page)->child(s.child)) << "value " << s.value;
    }
  }
}

TEST_F(SetConfigWindowTest, ScrollIntoAnotherChildMovesTheBarToItsOffset) {
  open();
  QScrollBar* bar = w<QScrollArea>("scrollArea")->verticalScrollBar();
  bar->setMaximum(2000);
  bar->setValue(72);
  EXPECT_EQ(bar->value(), 72);
  bar->setValue(84);
  EXPECT_EQ(bar->value(), 105);
  auto* tree = w<QTreeWidget>("treeWidget");
  EXPECT_EQ(tree->currentItem(), tree->topLevelItem(0)->child(1));
  // A tree choice leaves the flags: scrolling back into child 1's range after
  // choosing (0,5) selects nothing.
  tree->setCurrentItem(tree->topLevelItem(0)->child(5));
  bar->setValue(100);
  EXPECT_EQ(tree->currentItem(), tree->topLevelItem(0)->child(5));
  bar->setValue(200);
  EXPECT_EQ(tree->currentItem(), tree->topLevelItem(0)->child(2));
  EXPECT_EQ(bar->value(), 180);
}

TEST_F(SetConfigWindowTest, WindowStandsInTheMiddleOfTheDesktop) {
  SetConfigDetail* win = open();
  const QRect desk = QApplication::desktop()->geometry();
  EXPECT_EQ(win->pos(), QPoint((desk.width() - 800) / 2, (desk.height() - 506) / 2));
}

// The window on a real X server, seen by another client. The platform of this
// program's application is offscreen and cannot change, so the window is
// shown by a second run of this program on the xcb platform (the test below);
// it prints the window's id and keeps it open until its input ends.
constexpr char kXcbChildVariable[] = "TESSALY_TEST_SETTINGS_ON_X";

TEST_F(SetConfigWindowTest, ShownForTheXServerTestInASecondRun) {
  if (std::getenv(kXcbChildVariable) == nullptr) GTEST_SKIP() << "runs only when started by the X server test";
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  SetConfigDetail* win = open();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(win));
  std::printf("window %lu\n", static_cast<unsigned long>(win->winId()));
  std::fflush(stdout);
  for (std::string line; std::getline(std::cin, line);) {
  }
}

TEST(SetConfigOnXServer, FrameStandsInTheMiddleOfA1024By768Desktop) {
  Xvfb x("1024x768x24");
  ASSERT_TRUE(x.ok()) << x.error();
  char self[4096] = {0};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  // The second run inherits this environment; it is put back at once.
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM"), display = qgetenv("DISPLAY");
  qputenv("QT_QPA_PLATFORM", "xcb");
  qputenv("DISPLAY", QByteArray::fromStdString(x.display()));
  qputenv(kXcbChildVariable, "1");
  ScriptedProcess child(self, {"--gtest_filter=SetConfigWindowTest.ShownForTheXServerTestInASecondRun"});
  qunsetenv(kXcbChildVariable);
  qputenv("QT_QPA_PLATFORM", platform);
  if (display.isNull()) {
    qunsetenv("DISPLAY");
  } else {
    qputenv("DISPLAY", display);
  }
  ASSERT_TRUE(child.started());
  unsigned long id = 0;
  for (int i = 0; i < 50 && id == 0; ++i) std::sscanf(child.readLine().c_str(), "window %lu", &id);
  ASSERT_NE(id, 0u) << "the second run showed no window";

  XObserver observer(x.display(), XObserver::Events{});  // a connection, no window
  ASSERT_TRUE(observer.ok());
  Display* d = observer.display();
  XWindowAttributes attrs{};
  ASSERT_NE(XGetWindowAttributes(d, id, &attrs), 0);
  // No window manager: the window is the root's own child, its own frame.
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  ASSERT_NE(XQueryTree(d, id, &root, &parent, &children, &count), 0);
  if (children != nullptr) XFree(children);
  EXPECT_EQ(parent, root);
  int rootX = -1, rootY = -1;
  Window under = 0;
  ASSERT_TRUE(XTranslateCoordinates(d, id, root, 0, 0, &rootX, &rootY, &under));
  // Centred while it still had the form's height of 506: (768 - 506) / 2.
  EXPECT_EQ(rootX, 112);
  EXPECT_EQ(rootY, 131);
  EXPECT_EQ(attrs.width, 800);
  EXPECT_EQ(attrs.height, 507);
  EXPECT_EQ(attrs.map_state, IsViewable);
}

}  // namespace
