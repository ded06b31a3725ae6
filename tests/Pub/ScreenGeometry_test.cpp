#include "Pub/Output/ScreenGeometry.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QGuiApplication>
#include <QScreen>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Platform/DesktopInput.h"
#include "Platform/RecordingDesktopInput.h"
#include "Base/BoardTraits.h"
#include "Settings/SettingsGlobals.h"
#include "Pub/BoardConnection.h"
#include "Pub/ConnectPool.h"
#include "Pub/Pipeline/CalibrationMapping.h"
#include "Pub/Pipeline/PipelineState.h"
#include "PipelineTestSupport.h"
#include "support/ConnectLimit.h"
#include "support/ScreenLayouts.h"
#include "support/TempAppRoot.h"
#include "support/Xvfb.h"

using tessaly::ScreenLayout;
using tessaly::platform::RecordingDesktopInput;
using tessaly::test::TempAppRoot;
using tessaly::test::Xvfb;

namespace {

struct Rect {
  int w, h, x, y;
};

bool operator==(const Rect& a, const Rect& b) { return a.w == b.w && a.h == b.h && a.x == b.x && a.y == b.y; }

std::string show(const Rect& r) {
  return std::to_string(r.w) + "x" + std::to_string(r.h) + "@" + std::to_string(r.x) + "," + std::to_string(r.y);
}

// Boards registered in the global registry for one test, and the screen
// globals and remembered boards restored afterwards.
class ScreenBoards : public ::testing::Test {
 protected:
  // Several boards are connected at once.
  tessaly::test::ConnectLimitScope connectLimit_{MAX_CONNECT_NUM};
  void SetUp() override {
    memcpy(savedBoardScr_, g_stBoardScr, sizeof savedBoardScr_);
    memset(g_stBoardScr, 0, sizeof g_stBoardScr);
    saved_ = {g_nMainScreenX, g_nMainScreenY, g_nSubScreenX, g_nSubScreenY, g_nSubStartX, g_nSubStartY,
              g_nMainStartX, g_nMainStartY};
    // No screen read yet, as at the start.
    g_nMainScreenX = g_nMainScreenY = g_nMainStartX = g_nMainStartY = 0;
    g_nSubScreenX = g_nSubScreenY = g_nSubStartX = g_nSubStartY = 0;
    auto input = std::make_unique<RecordingDesktopInput>();
    input_ = input.get();
    tessaly::platform::installDesktopInput(std::move(input));
  }
  void TearDown() override {
    tessaly::platform::installDesktopInput(nullptr);
    for (int comNo : boards_) {
      while (g_cPool.GetSeq(comNo) >= 0) g_cPool.RemoveFromPool(comNo);
    }
    memcpy(g_stBoardScr, savedBoardScr_, sizeof savedBoardScr_);
    g_nMainScreenX = saved_[0];
    g_nMainScreenY = saved_[1];
    g_nSubScreenX = saved_[2];
    g_nSubScreenY = saved_[3];
    g_nSubStartX = saved_[4];
    g_nSubStartY = saved_[5];
    g_nMainStartX = saved_[6];
    g_nMainStartY = saved_[7];
  }

  int add(int comNo, const char* sn, Rect r) {
    tagConnectInfo c;
    memset(&c, 0, sizeof c);
    c.comNo = comNo;
    snprintf(c.SN, sizeof c.SN, "%s", sn);
    c.ActScreenX = r.w;
    c.ActScreenY = r.h;
    c.ActScreenStartX = r.x;
    c.ActScreenStartY = r.y;
    EXPECT_EQ(g_cPool.AddToPool(c, tagHotKeyInfo{}, tagFreqInfo{}), 0);
    boards_.push_back(comNo);
    return g_cPool.GetSeq(comNo);
  }

  static Rect rectOf(int comNo) {
    const int seq = g_cPool.GetSeq(comNo);
    if (seq < 0) return {-1, -1, -1, -1};
    const tagConnectInfo& c = g_cPool.m_stConnectInfo[seq];
    return {c.ActScreenX, c.ActScreenY, c.ActScreenStartX, c.ActScreenStartY};
  }

  static void remember(int entry, const char* sn, int position) {
    snprintf(g_stBoardScr[entry].SN, sizeof g_stBoardScr[entry].SN, "%s", sn);
    g_stBoardScr[entry].position = position;
  }

  static Rect mainScreen() { return {g_nMainScreenX, g_nMainScreenY, g_nMainStartX, g_nMainStartY}; }
  static Rect subScreen() { return {g_nSubScreenX, g_nSubScreenY, g_nSubStartX, g_nSubStartY}; }

  std::vector<int> boards_;
  tagBoardScreen savedBoardScr_[2];
  std::vector<int> saved_;
  RecordingDesktopInput* input_ = nullptr;
};

ScreenLayout layout(int primary, std::vector<QRect> screens) {
  return tessaly::test::screenLayout(primary, std::move(screens));
}

#define EXPECT_RECT(actual, expected, what)                                                                    \
  do {                                                                                                         \
    const Rect a_ = (actual), e_ = (expected);                                                                 \
    EXPECT_TRUE(a_ == e_) << what << ": got " << show(a_) << ", expected " << show(e_);                        \
  } while (0)

}  // namespace

TEST_F(ScreenBoards, SetScreenParmWritesTheRectangleAndArmsTheRightClickTest) {
  TempAppRoot root(6);
  const int seq = add(631, "SN-A", {0, 0, 0, 0});
  g_nNeedCheckRightKey[seq] = 0;
  Pub_SetScreenParm(631, 1280, 1024, 1920, -24);
  EXPECT_RECT(rectOf(631), (Rect{1280, 1024, 1920, -24}), "rectangle");
  EXPECT_EQ(g_nNeedCheckRightKey[seq], 1);
  EXPECT_NE(root.readFile("log/debug_pub.txt")
                .indexOf(QString("Pub_SetScreenParm(seqNo=%1, comNo=631)(1280, 1024)(1920, -24)").arg(seq)),
            -1);

  // An unregistered port changes nothing.
  const int other = (seq + 1) % MAX_CONNECT_NUM;
  g_nNeedCheckRightKey[other] = 0;
  Pub_SetScreenParm(639, 1, 1, 1, 1);
  EXPECT_EQ(g_nNeedCheckRightKey[other], 0);
  EXPECT_RECT(rectOf(631), (Rect{1280, 1024, 1920, -24}), "others untouched");
}

TEST_F(ScreenBoards, OneScreenLeavesNoSubScreenAndPutsBoardsOnTheMainScreen) {
  // The remembered position 2 is not consulted without a sub screen.
  remember(0, "SN-B", 2);
  add(631, "SN-A", {800, 600, 0, 0});
  add(632, "SN-B-0001", {800, 600, 0, 0});
  g_nSubScreenX = 5;
  g_nSubStartX = 7;
  tessaly::applyScreenLayout(layout(0, {QRect(0, 0, 1920, 1080)}));
  EXPECT_RECT(mainScreen(), (Rect{1920, 1080, 0, 0}), "main");
  EXPECT_RECT(subScreen(), (Rect{0, 0, 0, 0}), "sub");
  EXPECT_RECT(rectOf(631), (Rect{1920, 1080, 0, 0}), "board A");
  EXPECT_RECT(rectOf(632), (Rect{1920, 1080, 0, 0}), "board B");
}

TEST_F(ScreenBoards, TwoScreensPlaceBoardsByOriginAndByRememberedSerialNumber) {
  remember(0, "SN-MAIN", 1);
  remember(1, "SN-SUB-00", 2);  // a prefix of the board's longer serial number
  add(631, "SN-PLAIN", {800, 600, 0, 0});         // on the main screen
  add(632, "SN-BYHAND", {800, 600, 1920, 0});     // put on the sub screen by hand
  add(633, "SN-MAIN-0042", {1280, 1024, 1920, 0});  // remembered on the main screen
  add(634, "SN-SUB-0042", {1920, 1080, 0, 0});    // remembered on the sub screen
  add(635, "SN-SU", {1920, 1080, 0, 0});          // shorter than the remembered prefix
  tessaly::applyScreenLayout(layout(0, {QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)}));
  EXPECT_RECT(mainScreen(), (Rect{1920, 1080, 0, 0}), "main");
  EXPECT_RECT(subScreen(), (Rect{1280, 1024, 1920, 0}), "sub");
  EXPECT_RECT(rectOf(631), (Rect{1920, 1080, 0, 0}), "origin (0, 0): main");
  EXPECT_RECT(rectOf(632), (Rect{1280, 1024, 1920, 0}), "other origin: sub");
  EXPECT_RECT(rectOf(633), (Rect{1920, 1080, 0, 0}), "position 1 moves it to the main screen");
  EXPECT_RECT(rectOf(634), (Rect{1280, 1024, 1920, 0}), "position 2 moves it to the sub screen");
  EXPECT_RECT(rectOf(635), (Rect{1920, 1080, 0, 0}), "no match");
}

TEST_F(ScreenBoards, AnEmptyRememberedSerialNumberMatchesEveryBoard) {
  remember(0, "", 2);
  remember(1, "SN-A", 1);  // never reached: the first entry matches
  add(631, "SN-A", {1920, 1080, 0, 0});
  tessaly::applyScreenLayout(layout(1, {QRect(-1280, 0, 1280, 1024), QRect(0, 0, 1920, 1080)}));
  EXPECT_RECT(subScreen(), (Rect{1280, 1024, -1280, 0}), "sub left of the main screen");
  EXPECT_RECT(rectOf(631), (Rect{1280, 1024, -1280, 0}), "board");
}

TEST_F(ScreenBoards, EntriesNeverAssignedRememberNoBoard) {
  // Both entries as the default settings leave them: no serial number,
  // position 0. Matching them would move every board to the sub screen.
  add(631, "SN-A", {1920, 1080, 0, 0});
  add(632, "", {1920, 1080, 0, 0});
  tessaly::applyScreenLayout(layout(0, {QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)}));
  EXPECT_RECT(rectOf(631), (Rect{1920, 1080, 0, 0}), "board with a serial number");
  EXPECT_RECT(rectOf(632), (Rect{1920, 1080, 0, 0}), "board without one");
}

TEST_F(ScreenBoards, ABoardOfARemovedSubScreenGoesToTheMainScreen) {
  const int seq = add(632, "SN-BYHAND", {0, 0, 0, 0});
  tessaly::applyScreenLayout(layout(0, {QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)}));
  Pub_SetScreenParm(632, g_nSubScreenX, g_nSubScreenY, g_nSubStartX, g_nSubStartY);
  EXPECT_RECT(rectOf(632), (Rect{1280, 1024, 1920, 0}), "on the sub screen");

  g_nNeedCheckRightKey[seq] = 0;
  tessaly::applyScreenLayout(layout(0, {QRect(0, 0, 1920, 1080)}));
  EXPECT_RECT(subScreen(), (Rect{0, 0, 0, 0}), "sub gone");
  // Not an empty rectangle at (0, 0): the main screen at once.
  EXPECT_RECT(rectOf(632), (Rect{1920, 1080, 0, 0}), "after the sub screen went");
  EXPECT_EQ(g_nNeedCheckRightKey[seq], 1);
}

// The main screen is the primary one wherever the desktop lists it, the sub
// screen the first other screen; further screens are not used. A desktop
// that names no primary (or one it does not list) has its first screen as
// the main screen. Each case starts from two heads, one board on each.
TEST_F(ScreenBoards, TheMainScreenIsThePrimaryWhereverItIsListed) {
  add(631, "SN-A", {0, 0, 0, 0});
  add(632, "SN-B", {0, 0, 1, 0});
  struct Case {
    const char* what;
    int primary;
    Rect main, sub;
  };
  const std::vector<QRect> four = {QRect(0, 0, 1024, 768), QRect(1024, 0, 800, 600), QRect(1824, 0, 1920, 1080),
                                   QRect(3744, 0, 1280, 1024)};
  const Case cases[] = {
      {"primary first: the second is the sub screen", 0, {1024, 768, 0, 0}, {800, 600, 1024, 0}},
      {"primary second: the first is the sub screen", 1, {800, 600, 1024, 0}, {1024, 768, 0, 0}},
      {"primary third: the first is the sub screen", 2, {1920, 1080, 1824, 0}, {1024, 768, 0, 0}},
      {"primary fourth: the first is the sub screen", 3, {1280, 1024, 3744, 0}, {1024, 768, 0, 0}},
      {"no primary named: the first is the main screen", -1, {1024, 768, 0, 0}, {800, 600, 1024, 0}},
      {"a primary not listed: the first is the main screen", 4, {1024, 768, 0, 0}, {800, 600, 1024, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tessaly::applyScreenLayout(layout(0, {QRect(0, 0, 1600, 900), QRect(1600, 0, 640, 480)}));
    Pub_SetMainScreenParm(631);
    Pub_SetScreenParm(632, 640, 480, 1600, 0);
    tessaly::applyScreenLayout(layout(c.primary, four));
    EXPECT_RECT(mainScreen(), c.main, "main");
    EXPECT_RECT(subScreen(), c.sub, "sub");
    EXPECT_RECT(rectOf(631), c.main, "board on the main screen");
    EXPECT_RECT(rectOf(632), c.sub, "board on the sub screen");
  }
}

// On X11 the primary output is often not at (0, 0): the main screen is the
// primary one with its own origin, the sub screen the other, and boards are
// placed on each by origin and by remembered serial number.
TEST_F(ScreenBoards, ThePrimaryScreenIsTheMainScreenWhereverItsOriginLies) {
  remember(0, "SN-MAIN", 1);
  remember(1, "SN-SUB", 2);
  add(631, "SN-NEW", {0, 0, 0, 0});              // on the main screen before any was read
  add(632, "SN-MAIN-0001", {800, 600, 0, 0});    // remembered on the main screen
  add(633, "SN-SUB-0001", {800, 600, 1280, 0});  // remembered on the sub screen
  tessaly::applyScreenLayout(layout(1, {QRect(0, 0, 1280, 1024), QRect(1280, 0, 1920, 1080)}));
  EXPECT_RECT((Rect{g_nMainScreenX, g_nMainScreenY, g_nMainStartX, g_nMainStartY}), (Rect{1920, 1080, 1280, 0}),
              "main: the primary screen with its origin");
  EXPECT_RECT(subScreen(), (Rect{1280, 1024, 0, 0}), "sub: the other screen at (0, 0)");
  EXPECT_RECT(rectOf(631), (Rect{1920, 1080, 1280, 0}), "a board on the main screen stays there, at its new origin");
  EXPECT_RECT(rectOf(632), (Rect{1920, 1080, 1280, 0}), "remembered main: the primary's size at its origin");
  EXPECT_RECT(rectOf(633), (Rect{1280, 1024, 0, 0}), "remembered sub");

  // A board that connects now starts on the main screen, at its origin.
  TempAppRoot root(6);
  tagConnectInfo late;
  memset(&late, 0, sizeof late);
  late.comNo = 634;
  late.FlashUsedTimes = -1;
  snprintf(late.SN, sizeof late.SN, "%s", "SN-LATE");
  ASSERT_EQ(Pub_BoardConnected(late, tagHotKeyInfo{}, tagFreqInfo{}), 0);
  boards_.push_back(634);
  EXPECT_RECT(rectOf(634), (Rect{1920, 1080, 1280, 0}), "new board");

  // The sub screen goes: every board is on the main screen, at its origin.
  tessaly::applyScreenLayout(layout(0, {QRect(1280, 0, 1920, 1080)}));
  for (int comNo : {631, 632, 633, 634}) EXPECT_RECT(rectOf(comNo), (Rect{1920, 1080, 1280, 0}), comNo);
}

// A holder that asks to follow the screens more than once (a page opened
// twice) is called once per change, and one that is gone is called no more.
TEST_F(ScreenBoards, AHolderFollowsEachChangeOnceHoweverOftenItAsks) {
  struct Holder : QObject {
    int calls = 0;
    void follow() { ++calls; }
  };
  auto holder = std::make_unique<Holder>();
  tessaly::applyScreenLayout(layout(0, {QRect(0, 0, 1280, 1024)}));
  for (int i = 0; i < 3; ++i) tessaly::followScreenGeometry(holder.get(), &Holder::follow);
  tessaly::applyScreenLayout(layout(0, {QRect(0, 0, 1920, 1200)}));
  EXPECT_EQ(holder->calls, 1);
  tessaly::applyScreenLayout(layout(0, {QRect(0, 0, 1920, 1200), QRect(1920, 0, 1024, 768)}));
  EXPECT_EQ(holder->calls, 2);
  holder.reset();
  tessaly::applyScreenLayout(layout(0, {QRect(0, 0, 1280, 1024)}));
}

// ---- the screens changing under the boards ----

namespace {

// The desktop as it changes under running boards, one layout after another.
// The primary screen comes first, as the window system lists it.
struct Step {
  const char* what;
  std::vector<QRect> screens;
};

QRect mainOf(const Step& s) { return s.screens.front(); }
QRect subOf(const Step& s) { return s.screens.size() > 1 ? s.screens[1] : QRect(); }
Rect rectFrom(const QRect& r) { return {r.width(), r.height(), r.x(), r.y()}; }

// One head growing, shrinking, back and turned; a head left of the primary
// (whose origin then moves with it) added, resized and removed; the primary
// moved; a head right of the primary added and removed; the primary changing
// to the other head.
const std::vector<Step> kSteps = {
    {"one head", {QRect(0, 0, 1280, 1024)}},
    {"grown", {QRect(0, 0, 1920, 1200)}},
    {"shrunk", {QRect(0, 0, 1024, 768)}},
    {"back", {QRect(0, 0, 1280, 1024)}},
    {"width and height swapped", {QRect(0, 0, 1024, 1280)}},
    {"a head added left of the primary", {QRect(1024, 0, 1280, 1024), QRect(0, 0, 1024, 768)}},
    {"the left head grown", {QRect(1920, 0, 1280, 1024), QRect(0, 0, 1920, 1200)}},
    {"the left head shrunk", {QRect(800, 0, 1280, 1024), QRect(0, 0, 800, 600)}},
    {"the primary moved down", {QRect(800, 240, 1280, 1024), QRect(0, 0, 800, 600)}},
    {"the left head removed", {QRect(0, 0, 1280, 1024)}},
    {"a head added right of the primary", {QRect(0, 0, 1280, 1024), QRect(1280, 0, 1920, 1080)}},
    {"the primary grown beside the right head", {QRect(0, 0, 1600, 1200), QRect(1600, 0, 1920, 1080)}},
    {"the head right of the primary removed", {QRect(0, 0, 1600, 1200)}},
    {"two heads again", {QRect(0, 0, 1280, 1024), QRect(1280, 0, 1920, 1080)}},
    {"the primary changed to the other head", {QRect(1280, 0, 1920, 1080), QRect(0, 0, 1280, 1024)}},
};

}  // namespace

// Boards placed every way keep their screen through every change: a board on
// the main screen stays on the primary head wherever its origin moves (where a
// fresh start puts it), one put on the sub screen by hand stays on the other
// head until that goes, remembered ones go where their entry says while there
// is a sub screen. The desktop input is handed each new desktop, and the
// other holders are told of each change once.
TEST_F(ScreenBoards, EveryBoardKeepsItsScreenThroughEveryChangeOfTheScreens) {
  TempAppRoot root(6);
  remember(0, "SN-RMAIN", 1);
  remember(1, "SN-RSUB", 2);
  int told = 0;
  const QMetaObject::Connection c = QObject::connect(&tessaly::screenGeometryChanges(),
                                                      &tessaly::ScreenGeometryChanges::changed, [&] { ++told; });
  tessaly::applyScreenLayout(layout(0, kSteps.front().screens));
  for (auto [comNo, sn] : {std::make_pair(631, "SN-MAIN"), std::make_pair(632, "SN-BYHAND"),
                           std::make_pair(633, "SN-RMAIN-1"), std::make_pair(634, "SN-RSUB-1")}) {
    tagConnectInfo board;
    memset(&board, 0, sizeof board);
    board.comNo = comNo;
    board.FlashUsedTimes = -1;
    snprintf(board.SN, sizeof board.SN, "%s", sn);
    ASSERT_EQ(Pub_BoardConnected(board, tagHotKeyInfo{}, tagFreqInfo{}), 0);
    boards_.push_back(comNo);
  }
  bool byHandPlaced = false;
  for (size_t i = 1; i < kSteps.size(); ++i) {
    const Step& step = kSteps[i];
    SCOPED_TRACE(step.what);
    const int toldBefore = told;
    tessaly::applyScreenLayout(layout(0, step.screens));
    EXPECT_EQ(told, toldBefore + 1) << "the other holders are told once";
    // The board put on the sub screen by hand as soon as there is one.
    if (!byHandPlaced && step.screens.size() > 1) {
      Pub_SetScreenParm(632, g_nSubScreenX, g_nSubScreenY, g_nSubStartX, g_nSubStartY);
      byHandPlaced = true;
    }
    const bool two = step.screens.size() > 1;
    const Rect main = rectFrom(mainOf(step)), sub = rectFrom(subOf(step));
    EXPECT_RECT(mainScreen(), main, "main screen");
    EXPECT_RECT(rectOf(631), main, "board on the main screen");
    EXPECT_RECT(rectOf(632), two && byHandPlaced ? sub : main, "board put on the sub screen by hand");
    EXPECT_RECT(rectOf(633), main, "board remembered on the main screen");
    EXPECT_RECT(rectOf(634), two ? sub : main, "board remembered on the sub screen");
    QRect desktop;
    for (const QRect& r : step.screens) desktop |= r;
    EXPECT_EQ(input_->desktop(), (std::vector<int>{desktop.x(), desktop.y(), desktop.width(), desktop.height()}))
        << "the desktop input's bounds";
    // The board put on the sub screen by hand leaves it with the last sub
    // screen, and stays on the main screen when another comes.
    if (!two) byHandPlaced = false;
  }
  // The same screens again: nothing changed, nobody is told.
  const int toldBefore = told;
  tessaly::applyScreenLayout(layout(0, kSteps.back().screens));
  EXPECT_EQ(told, toldBefore);
  QObject::disconnect(c);
}

namespace {

// A board of each kind the desktop serves, touched through the whole pipeline
// with the recording desktop input.
class ScreensUnderTouches : public ::testing::Test {
 protected:
  ScreensUnderTouches() {
    auto input = std::make_unique<RecordingDesktopInput>();
    input_ = input.get();
    tessaly::platform::installDesktopInput(std::move(input));
    memcpy(savedBoardScr_, g_stBoardScr, sizeof savedBoardScr_);
    memset(g_stBoardScr, 0, sizeof g_stBoardScr);
  }
  ~ScreensUnderTouches() override {
    board_.reset();
    memcpy(g_stBoardScr, savedBoardScr_, sizeof savedBoardScr_);
    tessaly::platform::installDesktopInput(nullptr);
  }

  TempAppRoot root_{6};
  pipetest::PipelineSettings settings_;
  RecordingDesktopInput* input_ = nullptr;
  std::unique_ptr<pipetest::ReceiveThread> board_;
  tagBoardScreen savedBoardScr_[2];
};

}  // namespace

// A touch at the board's far corner and at its centre lands, after every
// change of the screens, where a fresh start at those screens puts it: on the
// primary head's new rectangle, never on the rectangle the board started
// with. For a board calibrated from its flash (as the HID connection hands it
// over), one calibrated from the settings' calibration set, and a multi-touch
// frame's contacts.
TEST_F(ScreensUnderTouches, ATouchLandsWhereAFreshStartPutsItAfterEveryChangeOfTheScreens) {
  enum class Kind { Flash, Settings, MultiTouch };
  struct Row {
    const char* name;
    Kind kind;
    int comNo, boardType;
  };
  const Row rows[] = {{"IR board calibrated from its flash", Kind::Flash, 601, BOARD_IR},
                      {"serial IR board calibrated from the settings", Kind::Settings, 206, BOARD_IR},
                      {"multi-touch frame", Kind::MultiTouch, 602, BOARD_IR_MULTI}};
  tagPoint flashPoints[CALIBRATE_POINT_NUM];
  pipetest::identityCalibration(flashPoints);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    tessaly::applyScreenLayout(layout(0, kSteps.front().screens));
    tagConnectInfo c = pipetest::boardRecord(row.comNo, row.boardType);
    if (row.kind != Kind::Settings) {
      c.connectType = WIRE_HID;
      c.FlashUsedTimes = 3;  // the board keeps its calibration in its flash
    }
    ASSERT_EQ(pipetest::connectFromScanThread(c), 0);
    const int seq = g_cPool.GetSeq(row.comNo);
    ASSERT_GE(seq, 0);
    if (row.kind != Kind::Settings) {
      // The HID connection hands over the calibration read from the flash.
      ASSERT_EQ(g_cPool.SetCalInfo(seq, CALIBRATE_POINT_NUM, flashPoints), 0);
    }
    EXPECT_EQ(g_cPool.m_stConnectInfo[seq].needSaveAndSet, row.kind == Kind::Settings ? 1 : 0);
    board_ = std::make_unique<pipetest::ReceiveThread>(row.comNo);

    for (const Step& step : kSteps) {
      SCOPED_TRACE(step.what);
      tessaly::applyScreenLayout(layout(0, step.screens));
      const QRect main = mainOf(step);
      for (auto [x, y] : {std::make_pair(63788, 63288), std::make_pair(32768, 32768)}) {
        tagPoint mapped{0, 0};
        Pub_PureMap(row.comNo, tagPoint{x, y}, mapped);
        const int expectedX = main.x() + static_cast<int>(mapped.x / 65535.0 * main.width());
        const int expectedY = main.y() + static_cast<int>(mapped.y / 65535.0 * main.height());
        input_->clear();
        for (int i = 0; i < 3; ++i) {
          pipetest::advance(10);
          board_->point(1, pipetest::kContact, x, y);
        }
        pipetest::advance(10);
        board_->point(1, pipetest::kUp, x, y);
        board_->allPensUp();
        pipetest::advance(1000);
        const auto events = input_->take();
        const tessaly::platform::DesktopEvent* move = nullptr;
        for (const auto& e : events)
          if (e.kind == tessaly::platform::DesktopEvent::Kind::Move) move = &e;
        ASSERT_NE(move, nullptr) << "the touch moved no pointer";
        EXPECT_EQ(move->x, expectedX) << x;
        EXPECT_EQ(move->y, expectedY) << y;
      }
    }
    board_.reset();
  }
}

// ---- a real desktop of two screens ----

TEST_F(ScreenBoards, TwoRealScreensOfAnXServer) {
  if (QCoreApplication::instance() != nullptr) {
    // The platform of a running application cannot change; ctest runs every
    // test in a process of its own, where this one creates the application.
    GTEST_SKIP() << "another test's Qt application runs in this process";
  }
  TempAppRoot root(6);
  Xvfb x({"1024x768x24", "800x600x24"}, true);
  ASSERT_TRUE(x.ok()) << x.error();
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  const QByteArray display = qgetenv("DISPLAY");
  qputenv("QT_QPA_PLATFORM", "xcb");
  qputenv("DISPLAY", QByteArray::fromStdString(x.display()));
  {
    static int argc = 1;
    static char name[] = "test_pub";
    static char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    ASSERT_EQ(QGuiApplication::screens().size(), 2) << "the X server's two heads";
    ASSERT_EQ(QGuiApplication::primaryScreen(), QGuiApplication::screens().at(0));

    add(631, "SN-A", {0, 0, 0, 0});
    add(632, "SN-B", {640, 480, 1024, 0});  // left on a sub screen beside the main one
    add(633, "SN-C", {640, 480, 1024, 0});
    remember(0, "SN-C", 1);
    Pub_FreshScreenInfo();

    EXPECT_RECT(mainScreen(), (Rect{1024, 768, 0, 0}), "main: the primary head");
    // Xvfb puts every head at (0, 0).
    EXPECT_RECT(subScreen(), (Rect{800, 600, 0, 0}), "sub: the other head");
    EXPECT_RECT(rectOf(631), (Rect{1024, 768, 0, 0}), "board on the main screen");
    EXPECT_RECT(rectOf(632), (Rect{800, 600, 0, 0}), "board off the main screen takes the sub screen");
    EXPECT_RECT(rectOf(633), (Rect{1024, 768, 0, 0}), "remembered on the main screen");
    const QByteArray log = root.readFile("log/debug_pub.txt");
    EXPECT_NE(log.indexOf("screen sum[2], primary[0], sumX[1024], sumY[768]"), -1) << log.constData();
    EXPECT_NE(log.indexOf("screen[1], resolution[800*600]"), -1);
    EXPECT_NE(log.indexOf("Screen(1024, 768) (800, 600 -- 0, 0)"), -1);
  }
  qputenv("QT_QPA_PLATFORM", platform);
  if (display.isNull()) {
    qunsetenv("DISPLAY");
  } else {
    qputenv("DISPLAY", display);
  }
}
