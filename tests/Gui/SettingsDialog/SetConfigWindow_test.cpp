// The settings window's frame and its navigation between tree and pages.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>
#include <algorithm>
#include <iterator>
#include <memory>

#include <QCheckBox>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QGroupBox>
#include <QLayout>
#include <QLineEdit>
#include <QMap>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTreeWidget>

#include "KeyboardWalk.h"
#include "SettingsDialogFixture.h"
#include "Gui/DialogKit/WindowPlacement.h"
#include "../DialogKit/WindowsOnScreens.h"
#include "support/LangFiles.h"
#include "support/ScriptedProcess.h"
#include "support/Wait.h"
#include "support/XcbSecondRun.h"
#include "support/XObserver.h"
#include "support/XScreen.h"
#include "support/Xvfb.h"

// Last: its macros (None, Bool, ...) would clash with the headers above.
#include <X11/Xlib.h>

using tessaly::test::nameOf;
using tessaly::test::placeOnPage;
using tessaly::test::ScriptedProcess;
using tessaly::test::SettingsDialogTest;
using tessaly::test::XObserver;
using tessaly::test::Xvfb;

namespace {

class SetConfigWindowTest : public SettingsDialogTest {};

// Texts shorter than any room: the window keeps the form's size.
void ShortTexts(const tessaly::test::TempAppRoot& root) {
  root.writeFile("Config/lang.dat", tessaly::test::langWithEveryText(tessaly::test::shippedLang(), "x"));
}

// The languages of lang.dat, and last "" for English with every text made
// shorter than any room: the texts then ask for no more room than the form has.
std::vector<QString> languagesAndShortTexts() {
  std::vector<QString> out(std::begin(tessaly::test::kLanguageCodes), std::end(tessaly::test::kLanguageCodes));
  out.push_back(QString());
  return out;
}

// Sets the case's language; the short texts' case writes its lang.dat.
void useCase(tessaly::test::LanguageScope& scope, const tessaly::test::TempAppRoot& root, const QString& language) {
  if (language.isEmpty()) {
    ShortTexts(root);
    scope.use("ENG");
  } else {
    scope.use(language);
  }
}

// In each language the window opens at what its layout asks, never smaller
// than the form's 800 x 507 (exactly that when the texts ask no more), and
// grows no larger; it may shrink to a size an 800 x 600 screen holds, title
// bar included.
TEST_F(SetConfigWindowTest, FrameSizeFlagsTitleAndTwoReachablePages) {
  for (const QString& language : languagesAndShortTexts()) {
    SCOPED_TRACE(language.toStdString());
    useCase(language_, root_, language);
    SetConfigDetail* win = open();
    const QSize size = win->size();
    EXPECT_EQ(win->maximumSize(), size);
    EXPECT_LE(win->minimumWidth(), 760);
    EXPECT_LE(win->minimumHeight(), 507);
    EXPECT_GE(size.width(), 800);
    EXPECT_EQ(size.height(), 507);
    if (language.isEmpty()) {
      EXPECT_EQ(size, QSize(800, 507));
    }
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

bool Highlighted(const QGroupBox* box) { return box->styleSheet().contains("2px solid #009fef"); }

TEST_F(SetConfigWindowTest, FreshWindowShowsGeneralPageFramedAtTheTop) {
  open();
  auto* tree = w<QTreeWidget>("treeWidget");
  EXPECT_EQ(tree->currentItem(), tree->topLevelItem(0)->child(0));
  EXPECT_EQ(w<QStackedWidget>("stackedWidget")->currentIndex(), 0);
  EXPECT_EQ(w<QScrollArea>("scrollArea")->verticalScrollBar()->value(), 0);
  int highlighted = 0;
  for (QGroupBox* box : w<QStackedWidget>("stackedWidget")->findChildren<QGroupBox*>()) {
    if (Highlighted(box)) {
      ++highlighted;
      EXPECT_EQ(box->objectName(), "testGroupBox");
    } else {
      EXPECT_TRUE(box->styleSheet().contains("1px solid gray")) << box->objectName().toStdString();
    }
  }
  EXPECT_EQ(highlighted, 1);
}

// The board states that hide or show groups of the two pages a user reaches,
// in languages whose groups are taller or shorter.
struct GroupState {
  const char* name;
  int manufacture;  // 10 shows the customised hotkey group
  int slot0Type;    // an IR multi-touch board with a board connected shows the advanced group
  int total;
  int showMTMenu;
  int tuioHide;
};
const GroupState kGroupStates[] = {
    {"fewest groups", 1, 0, 0, 0, 0},
    {"hotkey group, other board", 10, 2, 1, 0, 0},
    {"advanced group, no hotkey group", 1, 8, 1, 1, 1},
    {"every group", 10, 13, 1, 1, 1},
};
const char* const kNavigationLanguages[] = {"ENG", "RUS", "FRE", "CHS"};

class SetConfigNavigationTest : public SettingsDialogTest {
 protected:
  SetConfigDetail* openIn(const GroupState& state, const char* language) {
    language_.use(language);
    g_nManufacture = state.manufacture;
    g_cPool.m_stConnectInfo[0].boardType = state.slot0Type;
    g_cPool.m_nTotalNum = state.total;
    g_nShowMTMenu = state.showMTMenu;
    g_nUseSocketWithAPP = 0;
    g_gui_nTuioHide = state.tuioHide;
    SetConfigDetail* win = open();
    QCoreApplication::processEvents();
    return win;
  }
  // Runs check(tree, page) on both pages of the window opened in each
  // navigation language and group state.
  template <class Check>
  void forEachOpenedPage(Check check) {
    for (const char* language : kNavigationLanguages) {
      for (const GroupState& state : kGroupStates) {
        SCOPED_TRACE(testing::Message() << language << ", " << state.name);
        openIn(state, language);
        auto* tree = w<QTreeWidget>("treeWidget");
        for (int page = 0; page < 2; ++page) check(tree, page);
      }
    }
  }
  void TearDown() override {
    g_gui_nTuioHide = tuioHide_;
    SettingsDialogTest::TearDown();
  }
  QScrollArea* area(int page) { return w<QScrollArea>(page == 0 ? "scrollArea" : "scrollArea_2"); }
  // The shown groups of a reachable page, with their child numbers.
  QList<QPair<int, QGroupBox*>> shownGroups(int page) {
    QList<QPair<int, QGroupBox*>> out;
    int child = 0;
    for (QObject* object : area(page)->widget()->children()) {
      auto* box = qobject_cast<QGroupBox*>(object);
      if (box == nullptr) continue;
      if (!box->isHidden()) out << qMakePair(child, box);
      ++child;
    }
    return out;
  }
  // Where a group's top stands when it is at the top of its page: where the
  // page's first group stands unscrolled.
  int topPlace(int page) { return area(page)->widget()->layout()->contentsMargins().top(); }
  int tuioHide_ = g_gui_nTuioHide;
};

// Each tree item shows its page with its group framed at the top of the
// visible area, where the page's first group stands unscrolled; a group too
// near the foot of its page to come that far shows whole with the page
// scrolled to its end. A page's own item does so with its first group and
// stays current, open.
TEST_F(SetConfigNavigationTest, ChoosingATreeItemBringsItsGroupToTheTop) {
  forEachOpenedPage([&](QTreeWidget* tree, int page) {
    QTreeWidgetItem* top = tree->topLevelItem(page);
    const auto groups = shownGroups(page);
    ASSERT_FALSE(groups.isEmpty());
    QList<QPair<QTreeWidgetItem*, QGroupBox*>> choices{qMakePair(top, groups.first().second)};
    for (const auto& group : groups) choices << qMakePair(top->child(group.first), group.second);
    for (const auto& [item, box] : choices) {
      SCOPED_TRACE(item->text(0).toStdString());
      EXPECT_FALSE(item->isHidden());
      tree->setCurrentItem(item);
      EXPECT_EQ(tree->currentItem(), item);
      EXPECT_EQ(w<QStackedWidget>("stackedWidget")->currentIndex(), page);
      EXPECT_TRUE(Highlighted(box));
      if (item == top) {
        EXPECT_TRUE(top->isExpanded());
      }
      QScrollBar* bar = area(page)->verticalScrollBar();
      const QRect shown = QRect(box->mapTo(area(page)->viewport(), QPoint(0, 0)), box->size());
      if (bar->value() < bar->maximum()) {
        EXPECT_EQ(shown.top(), topPlace(page));
      } else {
        EXPECT_GE(shown.top(), topPlace(page));
        EXPECT_TRUE(area(page)->viewport()->rect().contains(shown)) << "at the page's end";
      }
    }
  });
}

// Scrolling a page makes the tree item of the group at the top current: the
// group brought to the top, the middle of each group, the end of the page
// (its last group) and the start (its first); a hidden group never.
TEST_F(SetConfigNavigationTest, ScrollingSelectsTheGroupAtTheTop) {
  forEachOpenedPage([&](QTreeWidget* tree, int page) {
    QTreeWidgetItem* top = tree->topLevelItem(page);
    tree->setCurrentItem(top);
    QScrollBar* bar = area(page)->verticalScrollBar();
    const auto groups = shownGroups(page);
    bar->setValue(bar->maximum());  // away from the first group's place, where the page starts
    for (int i = 0; i < groups.size(); ++i) {
      const int child = groups[i].first;
      QGroupBox* box = groups[i].second;
      const int atTop = box->y() - topPlace(page);
      if (atTop > bar->maximum()) continue;  // comes no farther than the page's end
      for (const int value : {atTop, atTop + box->height() / 2}) {
        bar->setValue(value);
        EXPECT_EQ(tree->currentItem(), top->child(child))
            << "value " << value << " with " << box->title().toStdString() << " at the top";
      }
    }
    bar->setValue(bar->maximum());
    EXPECT_EQ(tree->currentItem(), top->child(groups.last().first)) << "the page's end";
    bar->setValue(0);
    EXPECT_EQ(tree->currentItem(), top->child(groups.first().first)) << "the page's start";
  });
}

// The first scroll value that brings another group near the top moves the
// bar on until that group stands at the top; a tree choice leaves the
// scroll's last selection as it was, so scrolling within that group's range
// again selects nothing.
TEST_F(SetConfigNavigationTest, ScrollIntoAnotherGroupBringsItToTheTop) {
  openIn(kGroupStates[0], "ENG");
  auto* tree = w<QTreeWidget>("treeWidget");
  QTreeWidgetItem* general = tree->topLevelItem(0);
  QScrollBar* bar = area(0)->verticalScrollBar();
  const int touchAtTop = w<QGroupBox>("spacialGroupBox")->y() - topPlace(0);
  bar->setValue(4);
  EXPECT_EQ(bar->value(), 4);
  EXPECT_EQ(tree->currentItem(), general->child(0));
  bar->setValue(touchAtTop - 10);
  EXPECT_EQ(bar->value(), touchAtTop);
  EXPECT_EQ(tree->currentItem(), general->child(1));
  tree->setCurrentItem(general->child(5));
  bar->setValue(touchAtTop + 5);
  EXPECT_EQ(tree->currentItem(), general->child(5));
  const int algorithmAtTop = w<QGroupBox>("algParmGroupBox")->y() - topPlace(0);
  bar->setValue(algorithmAtTop);
  EXPECT_EQ(tree->currentItem(), general->child(2));
  EXPECT_EQ(bar->value(), algorithmAtTop);
}

// Framing a group, thick or thin, leaves its rows where they are: the
// highlighted frame takes the room of the plain frame and its padding.
TEST_F(SetConfigNavigationTest, FramingAGroupMovesNoneOfItsRows) {
  openIn(kGroupStates[3], "ENG");
  auto* tree = w<QTreeWidget>("treeWidget");
  for (int page = 0; page < 2; ++page) {
    for (const auto& [child, box] : shownGroups(page)) {
      SCOPED_TRACE(box->objectName().toStdString());
      // Another group framed, this one plain.
      tree->setCurrentItem(tree->topLevelItem(page)->child(child == 0 ? shownGroups(page).last().first : 0));
      QCoreApplication::processEvents();
      ASSERT_FALSE(Highlighted(box));
      QMap<QWidget*, QRect> plain;
      for (QWidget* row : box->findChildren<QWidget*>()) plain.insert(row, QRect(row->mapTo(box, QPoint(0, 0)), row->size()));
      tree->setCurrentItem(tree->topLevelItem(page)->child(child));
      QCoreApplication::processEvents();
      ASSERT_TRUE(Highlighted(box));
      for (auto it = plain.cbegin(); it != plain.cend(); ++it) {
        const QPoint framed = it.key()->mapTo(box, QPoint(0, 0));
        EXPECT_EQ(QRect(framed, it.key()->size()), it.value())
            << it.key()->objectName().toStdString() << " at (" << it.value().x() << ", " << it.value().y()
            << ") plain, at (" << framed.x() << ", " << framed.y() << ") framed";
      }
    }
  }
}

// Opened by the placement that start-up installs, on the offscreen
// platform's one screen of 800 x 600: the window (at least 800 wide as it
// opens) shrinks to the screen, whole inside it, in every language; its
// buttons and scroll bars whole and inside, the page it shows scrolls
// across to what the narrower window hides, and a window that is given its
// whole size back shows the page without that scroll bar.
TEST_F(SetConfigWindowTest, OnAn800By600ScreenTheWindowShrinksAndEveryButtonIsWhole) {
  const std::unique_ptr<QObject> follower(InstallWindowsFollowScreens(*qApp));
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  ASSERT_EQ(screen, QRect(0, 0, 800, 600));
  for (const QString& language : languagesAndShortTexts()) {
    SCOPED_TRACE(language.toStdString());
    useCase(language_, root_, language);
    SetConfigDetail* win = open();
    const QSize designed = win->maximumSize();
    QCoreApplication::processEvents();
    EXPECT_TRUE(screen.contains(win->frameGeometry()))
        << win->frameGeometry().x() << ", " << win->frameGeometry().y() << ", " << win->frameGeometry().width();
    EXPECT_EQ(tessaly::test::CutControls(win, screen).join(", ").toStdString(), "");
    for (const char* name : {"okBtn", "cancelBtn", "applyBtn", "defaultBtn"}) {
      auto* button = w<QPushButton>(name);
      EXPECT_TRUE(button->isVisible()) << name;
      EXPECT_GE(button->width(), button->minimumSizeHint().width()) << name;
    }
    // The tree's entries are whole: it keeps its width.
    auto* tree = w<QTreeWidget>("treeWidget");
    EXPECT_EQ(tree->width(), tree->minimumWidth());
    for (QScrollArea* area : win->findChildren<QScrollArea*>()) {
      if (!area->isVisible()) continue;
      const bool narrower = area->viewport()->width() < area->widget()->minimumSizeHint().width();
      EXPECT_EQ(area->horizontalScrollBar()->isVisible(), narrower);
      if (!narrower) continue;
      // Every group reachable: scrolled to its end, the widest row shows.
      area->horizontalScrollBar()->setValue(area->horizontalScrollBar()->maximum());
      EXPECT_GE(area->horizontalScrollBar()->maximum() + area->viewport()->width(), area->widget()->width());
    }
    if (designed.width() > screen.width()) {
      EXPECT_LT(win->width(), designed.width());
    }
  }
}

// Puts back, beside the settings globals, what the fixture's showEveryGroup
// changes.
class EveryGroupShownScope {
 public:
  EveryGroupShownScope() = default;
  EveryGroupShownScope(const EveryGroupShownScope&) = delete;
  EveryGroupShownScope& operator=(const EveryGroupShownScope&) = delete;
  ~EveryGroupShownScope() {
    g_stNFCIDParm = nfc_;
    g_gui_nTuioHide = tuioHide_;
  }

 private:
  decltype(g_stNFCIDParm) nfc_ = g_stNFCIDParm;
  int tuioHide_ = g_gui_nTuioHide;
};

// At 800 x 600, in every language, with no board and with every group
// shown: the window gone through from the keyboard alone (KeyboardWalk.h)
// opens each page it chooses at its start across with no caption cut at its
// start, every text whole, shows each control Tab gives the focus whole with
// its caption, the page as near its start across and moved as little down
// as that needs, and each stop Tab makes shows the focus.
TEST_F(SetConfigWindowTest, OnAn800By600ScreenTheKeyboardShowsEachPageFromItsStartAndEachControlWithItsCaption) {
  const std::unique_ptr<QObject> follower(InstallWindowsFollowScreens(*qApp));
  ASSERT_EQ(QGuiApplication::primaryScreen()->availableGeometry(), QRect(0, 0, 800, 600));
  const EveryGroupShownScope everyGroup;
  for (const bool every : {false, true}) {
    if (every) showEveryGroup();
    for (const char* language : tessaly::test::kLanguageCodes) {
      SCOPED_TRACE(testing::Message() << language << (every ? ", every group shown" : ", no board"));
      language_.use(language);
      SetConfigDetail* win = open();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(win));
      QCoreApplication::processEvents();
      const QStringList faults = tessaly::test::walkSettingsByKeyboard(win, [](Qt::Key key) {
        QWidget* target = QApplication::focusWidget();
        QTest::keyClick(target != nullptr ? target : QApplication::activeWindow(), key);
      });
      EXPECT_TRUE(faults.isEmpty()) << faults.size() << " faults:\n" << faults.join('\n').toStdString();
    }
  }
}

// Runs the layout requests that a resize posts, down to the last group.
void SettleLayouts() {
  for (int round = 0; round < 8; ++round) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents();
  }
}

// Where each named widget of the page in `area` stands on it.
QMap<QString, QRect> PlacesOnPage(QScrollArea* area) {
  QMap<QString, QRect> places;
  for (QWidget* widget : area->widget()->findChildren<QWidget*>())
    if (!widget->objectName().isEmpty() && widget->isVisibleTo(area))
      places[widget->objectName()] = QRect(widget->mapTo(area->widget(), QPoint(0, 0)), widget->size());
  return places;
}

// The rows follow the window's width, in every language, with no board and
// with every group shown. At its own size the window lays every group out
// as the form does, each caption beside the field it names. Made as narrow
// as an 800 x 600 screen makes it, each caption and its field fit the page's
// view together, the page at its start across (over the field where side by
// side they would not), and in a language of long texts some caption does
// stand over its field. Made as wide as before, every widget of the page
// stands where it stood: side by side again. With TESSALY_SCREENSHOT_DIR
// naming a folder, the window at the narrow size with each page is kept
// there as settings-<language>-<state>-page<n>.png, and the whole page as
// ...-whole.png, for a person to look at.
TEST_F(SetConfigWindowTest, RowsStandCaptionOverFieldOnlyWhileTheViewIsTooNarrowForThemSideBySide) {
  const EveryGroupShownScope everyGroup;
  for (const bool every : {false, true}) {
    if (every) showEveryGroup();
    for (const char* language : tessaly::test::kLanguageCodes) {
      SCOPED_TRACE(testing::Message() << language << (every ? ", every group shown" : ", no board"));
      language_.use(language);
      SetConfigDetail* win = open();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(win));
      SettleLayouts();
      const QSize wide = win->size();
      const QSize narrow = wide.boundedTo(QSize(800, 600)).expandedTo(win->minimumSize());
      auto* tree = w<QTreeWidget>("treeWidget");
      auto* stack = w<QStackedWidget>("stackedWidget");
      int stacked = 0;
      for (int page = 0; page < tree->topLevelItemCount(); ++page) {
        if (tree->topLevelItem(page)->isHidden()) continue;
        tree->setCurrentItem(tree->topLevelItem(page));
        SettleLayouts();
        auto* area = stack->widget(page)->findChild<QScrollArea*>();
        QList<QLabel*> captions;
        for (QLabel* label : area->widget()->findChildren<QLabel*>())
          if (label->buddy() != nullptr && label->isVisibleTo(area) && label->buddy()->isVisibleTo(area))
            captions << label;
        const auto beside = [area](QLabel* caption) {
          const QRect label = placeOnPage(area, caption);
          const QRect field = placeOnPage(area, caption->buddy());
          return label.top() <= field.center().y() && field.center().y() <= label.bottom();
        };
        const QMap<QString, QRect> atItsOwnSize = PlacesOnPage(area);
        win->resize(narrow);
        SettleLayouts();
        const QScrollBar* across = area->horizontalScrollBar();
        EXPECT_EQ(across->value(), across->minimum()) << nameOf(area).toStdString();
        for (QLabel* caption : captions) {
          const QRect both = placeOnPage(area, caption) | placeOnPage(area, caption->buddy());
          EXPECT_LE(both.right() - across->value(), area->viewport()->width() - 1)
              << nameOf(caption).toStdString() << " with " << nameOf(caption->buddy()).toStdString();
          if (!beside(caption)) ++stacked;
        }
        if (const char* folder = std::getenv("TESSALY_SCREENSHOT_DIR")) {
          const QString name = QString("%1/settings-%2-%3-page%4")
                                   .arg(QString::fromLocal8Bit(folder), language, every ? "every" : "noboard")
                                   .arg(page);
          win->grab().save(name + ".png");
          area->widget()->grab().save(name + "-whole.png");
        }
        win->resize(wide);
        SettleLayouts();
        EXPECT_EQ(PlacesOnPage(area), atItsOwnSize) << nameOf(area).toStdString();
      }
      if (std::string(language) == "GER" || std::string(language) == "FRE") {
        EXPECT_GT(stacked, 0);
      }
    }
  }
}

// The window on a real X server, seen by another client. The platform of this
// program's application is offscreen and cannot change, so the window is
// shown by a second run of this program on the xcb platform (the test below);
// it prints the window's id and keeps it open until its input ends.
constexpr char kXcbChildVariable[] = "TESSALY_TEST_SETTINGS_ON_X";

// Keys typed through the X server into the window, as a keyboard types
// them: each press returns once the application has had its release.
tessaly::test::PressKey XServerKeys(QWidget* window) {
  static Display* const display = XOpenDisplay(nullptr);
  auto* releases = new tessaly::test::KeyReleaseCount(qApp);
  return [window, releases](Qt::Key key) {
    const char* name = key == Qt::Key_Tab ? "Tab" : key == Qt::Key_Home ? "Home" : key == Qt::Key_Down ? "Down" : "";
    const int before = releases->count;
    ASSERT_TRUE(tessaly::test::typeKeyInto(display, window->winId(), name)) << name;
    EXPECT_TRUE(tessaly::test::waitUntil([&] {
      QCoreApplication::processEvents();
      return releases->count > before;
    })) << "the window never had the key " << name;
  };
}

TEST_F(SetConfigWindowTest, ShownForTheXServerTestInASecondRun) {
  if (std::getenv(kXcbChildVariable) == nullptr) GTEST_SKIP() << "runs only when started by the X server test";
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  // The variable names the language; "1" keeps English.
  const QString language = QString::fromLocal8Bit(std::getenv(kXcbChildVariable));
  if (language != "1") language_.use(language);
  InstallWindowsFollowScreens(*qApp);
  SetConfigDetail* win = open();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(win));
  std::printf("window %lu\n", static_cast<unsigned long>(win->winId()));
  QCoreApplication::processEvents();
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  QStringList cut = tessaly::test::CutControls(win, screen);
  if (!screen.contains(win->frameGeometry())) cut << "the window";
  std::printf("cut:%s\n", cut.isEmpty() ? "" : (" " + cut.join(", ")).toLocal8Bit().constData());
  std::fflush(stdout);
  // "walk": the window gone through by keys the X server delivers
  // (KeyboardWalk.h); the reply lists the faults.
  for (std::string line; std::getline(std::cin, line);) {
    if (line != "walk") continue;
    const QStringList faults = tessaly::test::walkSettingsByKeyboard(win, XServerKeys(win));
    std::printf("walk:%s\n", faults.isEmpty() ? "" : (" " + faults.join(" | ")).toLocal8Bit().constData());
    std::fflush(stdout);
  }
}

TEST(SetConfigOnXServer, FrameStandsInTheMiddleOfA1024By768Desktop) {
  Xvfb x("1024x768x24");
  ASSERT_TRUE(x.ok()) << x.error();
  const auto second = tessaly::test::startXcbSecondRun(x, "SetConfigWindowTest.ShownForTheXServerTestInASecondRun",
                                                       kXcbChildVariable, "1");
  ASSERT_TRUE(second != nullptr && second->started());
  ScriptedProcess& child = *second;
  unsigned long id = 0;
  for (int i = 0; i < 50 && id == 0; ++i)
    std::sscanf(child.readLine(tessaly::test::kXcbSecondRunStartMs).c_str(), "window %lu", &id);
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
  // Centred at its size as it opens: (1024 - 800) / 2, (768 - 507) / 2.
  EXPECT_EQ(rootX, 112);
  EXPECT_EQ(rootY, 130);
  EXPECT_EQ(attrs.width, 800);
  EXPECT_EQ(attrs.height, 507);
  EXPECT_EQ(attrs.map_state, IsViewable);
}

// On a real X server of 800 x 600, in every language: the window opens
// inside the screen, shrunk to it, with every button and scroll bar whole
// and on the screen, as another client reads the screen; gone through by
// keys the server delivers, it passes the keyboard walk (KeyboardWalk.h). With
// TESSALY_SCREENSHOT_DIR naming a folder, the screen is kept there as
// settings-<language>.png for a person to look at.
class SetConfigOn800By600 : public ::testing::TestWithParam<const char*> {};

TEST_P(SetConfigOn800By600, TheWindowAndEveryButtonLieInsideTheScreen) {
  Xvfb x("800x600x24");
  ASSERT_TRUE(x.ok()) << x.error();
  const auto second = tessaly::test::startXcbSecondRun(x, "SetConfigWindowTest.ShownForTheXServerTestInASecondRun",
                                                       kXcbChildVariable, GetParam());
  ASSERT_TRUE(second != nullptr && second->started());
  unsigned long id = 0;
  for (int i = 0; i < 50 && id == 0; ++i)
    std::sscanf(second->readLine(tessaly::test::kXcbSecondRunStartMs).c_str(), "window %lu", &id);
  ASSERT_NE(id, 0u) << "the second run showed no window";
  std::string cut;
  for (int i = 0; i < 50 && cut.rfind("cut", 0) != 0; ++i) cut = second->readLine(30000);
  EXPECT_EQ(cut, "cut:") << "controls cut or off the screen";
  std::string walk = second->command("walk", 60000);
  for (int i = 0; i < 50 && walk.rfind("walk:", 0) != 0; ++i) walk = second->readLine(60000);
  EXPECT_EQ(walk, "walk:") << "gone through from the keyboard";

  XObserver observer(x.display(), XObserver::Events{});
  ASSERT_TRUE(observer.ok());
  Display* d = observer.display();
  XWindowAttributes attrs{};
  ASSERT_NE(XGetWindowAttributes(d, id, &attrs), 0);
  int rootX = -1, rootY = -1;
  Window under = 0;
  ASSERT_TRUE(XTranslateCoordinates(d, id, DefaultRootWindow(d), 0, 0, &rootX, &rootY, &under));
  const QRect frame(rootX, rootY, attrs.width, attrs.height);
  EXPECT_TRUE(QRect(0, 0, 800, 600).contains(frame))
      << frame.x() << ", " << frame.y() << ", " << frame.width() << " x " << frame.height();
  if (const char* folder = std::getenv("TESSALY_SCREENSHOT_DIR")) {
    tessaly::test::grabScreen(d, QRect(0, 0, 800, 600))
        .save(QString("%1/settings-%2.png").arg(QString::fromLocal8Bit(folder), GetParam()));
  }
}

INSTANTIATE_TEST_SUITE_P(Languages, SetConfigOn800By600, ::testing::ValuesIn(tessaly::test::kLanguageCodes),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
