/*
 * Checks that board functions and pen positions turn into the right desktop events. A fixture
 * registers one board in g_cPool and installs recording backends. A test calls a simulate
 * function, then drains the recorded events with take() and compares them, along with the shared
 * globals for the last position, the held button and the pen state. Because those globals and the
 * pool outlive a test, the fixture sets them before each one and puts them back afterwards. The
 * final test swaps the recorder for the XTest backend and watches a real X server from a second
 * client.
 */
#include "Pub/Output/DesktopEvents.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Gui/GuiGlobals.h"
#include "Settings/SettingsGlobals.h"
#include "Platform/DesktopInput.h"
#include "Platform/KeyMap.h"
#include "Platform/Launcher.h"
#include "Platform/RecordingDesktopInput.h"
#include "Pub/ConnectPool.h"
#include "Pub/Output/LocalTcpService.h"
#include "Pub/Pipeline/PipelineState.h"
#include "Pub/PubSignals.h"
#include "support/TempAppRoot.h"
#include "support/XObserver.h"
#include "support/Xvfb.h"

// Xlib's macros clash with other headers: it comes last.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace p = tessaly::platform;
using p::DesktopEvent;
using p::MouseButton;
using tessaly::test::TempAppRoot;

namespace {

constexpr int kComNo = 601;
constexpr int kPen = 4;     // the working pen's pen id
constexpr int kMTPen = 7;   // and its multi-touch id

// Builds a record with the board's number and its screen rectangle. The memset leaves the fields
// not named here at zero, so a test's outcome depends only on the rectangle it passes.
tagConnectInfo boardOn(int comNo, int width, int height, int startX, int startY) {
  tagConnectInfo c;
  memset(&c, 0, sizeof c);
  c.comNo = comNo;
  c.ActScreenX = width;
  c.ActScreenY = height;
  c.ActScreenStartX = startX;
  c.ActScreenStartY = startY;
  c.FlashUsedTimes = -1;
  return c;
}

// One registered board with a working pen, the recording backends installed
// and the globals these tests touch restored afterwards.
class DesktopEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto input = std::make_unique<p::RecordingDesktopInput>();
    // The raw pointer is taken before the move because the installed backend is owned elsewhere
    // from then on. input_ only observes it and must not be used once another backend has been
    // installed.
    input_ = input.get();
    p::installDesktopInput(std::move(input));
    auto launcher = std::make_unique<p::RecordingLauncher>();
    launcher_ = launcher.get();
    p::installLauncher(std::move(launcher));

    tagHotKeyInfo h;
    memset(&h, 0, sizeof h);
    tagFreqInfo f;
    memset(&f, 0, sizeof f);
    ASSERT_EQ(g_cPool.AddToPool(boardOn(kComNo, 1920, 1080, 0, 0), h, f), 0);
    // The pool's index for this board, not its number, selects the row in the per-board arrays. It
    // is kept in seq_ so that TearDown can still reach that row after the board has left the pool.
    seq_ = g_cPool.GetSeq(kComNo);
    ASSERT_GE(seq_, 0);
    // Links the two ids: the working pen is named by its multi-touch id 7, and this row maps slot
    // 4 to 7. A press therefore has to find slot 4, which is where the press test looks for the
    // changed state.
    g_nMTPenID[seq_][kPen] = kMTPen;
    g_nWorkPenID = kMTPen;
    // 3 is the state a slot holds again after a release, so each test starts with no pen pressed.
    for (int& s : g_nPenState[seq_]) s = 3;
    mouseLeftButtonDown = false;
    g_nLeftDown = 0;
    g_nPreX = g_nPreY = 0;
  }

  void TearDown() override {
    g_cPool.RemoveFromPool(kComNo);
    g_nMTPenID[seq_][kPen] = 0;
    g_nWorkPenID = 0;
    for (int& s : g_nPenState[seq_]) s = 3;
    mouseLeftButtonDown = false;
    g_nLeftDown = 0;
    g_gui_nWindowOpened = savedWindowOpened_;
    g_nAppRunning = savedAppRunning_;
    memcpy(g_szAppPath, savedAppPath_, sizeof g_szAppPath);
    g_nHowToStartApp = savedHowToStart_;
    g_nSupportOEMSoftware = savedOem_;
  }

  // Declared first, so it is constructed before the saved values below are read and destroyed
  // after TearDown has written them back.
  TempAppRoot root_;
  p::RecordingDesktopInput* input_ = nullptr;
  p::RecordingLauncher* launcher_ = nullptr;
  int seq_ = -1;
  // These initialisers run at construction, before SetUp and the test body, and so capture the
  // globals before a test changes them.
  int savedWindowOpened_ = g_gui_nWindowOpened;
  int savedAppRunning_ = g_nAppRunning;
  int savedHowToStart_ = g_nHowToStartApp;
  int savedOem_ = g_nSupportOEMSoftware;
  char savedAppPath_[TESSALY_PATH_LEN] = {};

 public:
  // An array member cannot be initialised from another array, so the path is copied in the
  // constructor body.
  DesktopEventsTest() { memcpy(savedAppPath_, g_szAppPath, sizeof savedAppPath_); }
};

// Taking the vector by value lets the tests pass a braced key list or a table entry alike. The
// order of the keys matters in the comparison.
DesktopEvent chord(std::vector<p::KeySym> keys) { return DesktopEvent::chord(std::move(keys)); }

}  // namespace

// Functions 10, 11 and 13 are missing from the table because they act through a signal or the
// launcher; each has its own test below.
TEST_F(DesktopEventsTest, EveryHotkeyFunctionPostsItsChord) {
  struct Case {
    int function;
    std::vector<p::KeySym> keys;  // empty: nothing is posted
  };
  // The command key of the tables is Control here, Delete is BackSpace.
  const Case cases[] = {
      {0, {XK_Control_L, XK_z}},  {1, {XK_Page_Down}},         {2, {XK_Page_Up}},
      {3, {XK_Control_L, XK_c}},  {4, {XK_Control_L, XK_x}},   {5, {XK_Control_L, XK_v}},
      {6, {XK_Return}},           {7, {XK_Tab}},               {8, {XK_Escape}},
      {9, {XK_BackSpace}},        {12, {XK_Control_L, XK_y}},  {18, {XK_Control_L, XK_F3}},
      {40, {XK_Control_L, XK_p}}, {41, {XK_Control_L, XK_a}},  {14, {}},
      {15, {}},                   {16, {}},                    {17, {}},
      {30, {}},                   {31, {}},                    {32, {}},
      {-1, {}},                   {200, {}},
  };
  g_gui_nWindowOpened = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    SimulateKeyPress(kComNo, c.function);
    // take() also empties the recording, so each pass sees only the events of its own call.
    const std::vector<DesktopEvent> got = input_->take();
    if (c.keys.empty()) {
      EXPECT_TRUE(got.empty());
    } else {
      // An ASSERT rather than an EXPECT: with an empty result, got[0] below would read past the
      // end.
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0], chord(c.keys));
    }
  }
  // The functions without a chord must not start a program or a browser instead.
  EXPECT_TRUE(launcher_->requests().empty());
}

// The close-window function never types into the focused window (it may be
// the user's application): it asks the GUI to close the service's dialog.
TEST_F(DesktopEventsTest, TheCloseFunctionPostsToTheGuiAndSendsNoKeys) {
  int posted = 0;
  // The lambda holds a reference to the local counter and the connection has no receiver object to
  // end it, so it must be disconnected before the test returns.
  const QMetaObject::Connection c = QObject::connect(&PUB_SS, &PUBComClass::SignalDeviceEvent, [&posted](int code, int, int) {
    if (code == DEVICE_EVENT_CLOSE_SERVICE_DIALOG) ++posted;
  });
  // Run with the window flag both clear and set: the request is posted once either way.
  for (int opened : {0, 1}) {
    SCOPED_TRACE(opened);
    g_gui_nWindowOpened = opened;
    posted = 0;
    SimulateKeyPress(kComNo, 10);
    EXPECT_TRUE(input_->take().empty()) << "no key chord";
    EXPECT_EQ(posted, 1);
  }
  QObject::disconnect(c);
}

TEST_F(DesktopEventsTest, StartAppFunctionStartsTheClientOnlyWhenNoneIsConnected) {
  strcpy(g_szAppPath, "/opt/board-notes/bin/notes");
  g_nHowToStartApp = 1;
  g_nSupportOEMSoftware = 0;
  // With a client marked as running, the call must leave the launcher untouched. The same call
  // after the flag is cleared gives exactly one request, which shows that the flag alone decides.
  g_nAppRunning = 1;
  SimulateKeyPress(kComNo, 13);
  EXPECT_TRUE(launcher_->requests().empty());
  g_nAppRunning = 0;
  SimulateKeyPress(kComNo, 13);
  ASSERT_EQ(launcher_->requests().size(), 1u);
  EXPECT_EQ(launcher_->requests()[0].kind, p::RecordingLauncher::Request::Kind::StartProgram);
  EXPECT_TRUE(input_->take().empty());
}

TEST_F(DesktopEventsTest, CalibrateFunctionPostsTheRequestForTheBoard) {
  std::vector<int> got;
  // Serves as the connection's context: its destruction ends the connection. It is declared after
  // the vector the lambda writes to, so it is destroyed first.
  QObject receiver;
  QObject::connect(&PUB_SS, &PUBComClass::DoCalibrate, &receiver, [&](int comNo) { got.push_back(comNo); });
  SimulateKeyPress(kComNo, 11);
  EXPECT_EQ(got, std::vector<int>{kComNo});
  EXPECT_TRUE(input_->take().empty());
}

TEST(DesktopEventsKeys, KeyKindsGiveTheirKeyCodes) {
  struct Case {
    int type;
    int code;
  };
  const Case cases[] = {
      {0, 0x3B},  {1, 0x3B},  {2, 0x3B},  {3, 0x38},  {4, 0x38},  {5, 0x38},  {6, 0x37},
      {7, 0x37},  {8, 0x3A},  {9, 0x37},  {10, 0x3A}, {11, 0x3A}, {12, 0x30}, {13, 0x35},
      {14, 0x74}, {15, 0x79}, {16, 0x7A}, {17, 0x78}, {18, 0x63}, {19, 0x76}, {20, 0x6D},
      {21, 0},    {-1, 0},
  };
  // The last two table rows lie outside the known kinds and must give 0 rather than a code.
  for (const Case& c : cases) {
    EXPECT_EQ(Pub_GetKeyCode(static_cast<en_keytype_t>(c.type)), c.code) << c.type;
  }
}

// The return value is 1 for a chord that was posted. Ids 11 and 14 are left out because they post
// no keys; the next test covers them.
TEST_F(DesktopEventsTest, SecondMacroTablePostsItsChords) {
  struct Case {
    int id;
    std::vector<p::KeySym> keys;
  };
  const Case cases[] = {
      {0, {XK_Escape}},
      {1, {XK_Control_L, XK_Alt_L, XK_Shift_L, XK_F1}},
      {2, {XK_Control_L, XK_Alt_L, XK_Shift_L, XK_F2}},
      {3, {XK_Control_L, XK_Alt_L, XK_Shift_L, XK_F3}},
      {4, {XK_Control_L, XK_Alt_L, XK_Shift_L, XK_F4}},
      {5, {XK_Control_L, XK_z}},
      {6, {XK_Control_L, XK_y}},
      {7, {XK_Alt_L}},
      {8, {XK_Control_L, XK_p}},
      {9, {XK_Page_Up}},
      {10, {XK_Page_Down}},
      {12, {XK_Alt_L, XK_Tab}},
      {13, {XK_Control_L, XK_Alt_L, XK_Shift_L, XK_F10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(PellumoSimulateKeyPress(c.id), 1);
    const std::vector<DesktopEvent> got = input_->take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], chord(c.keys));
  }
  // Values on either side of the table, the first one past its end being 15, return 0 and must
  // leave no events behind.
  for (int id : {-1, 15, 1000}) {
    EXPECT_EQ(PellumoSimulateKeyPress(id), 0) << id;
  }
  EXPECT_TRUE(input_->take().empty());
  EXPECT_TRUE(launcher_->requests().empty());

  // A chord the backend could not post is not reported as sent.
  input_->setResult(1);
  EXPECT_EQ(PellumoSimulateKeyPress(0), 0);
  input_->setResult(0);
}

TEST_F(DesktopEventsTest, BrowserAndSettingsEntriesOfTheSecondTablePostNoKeys) {
  int triggered = 0;
  QObject receiver;
  QObject::connect(&PUB_SS, &PUBComClass::SignalTriggered, &receiver, [&] { ++triggered; });

  // The browser opens, yet the result is 0, because the return value reports posted chords and not
  // whether something was done.
  EXPECT_EQ(PellumoSimulateKeyPress(11), 0);
  const auto requests = launcher_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].kind, p::RecordingLauncher::Request::Kind::OpenBrowser);

  EXPECT_EQ(PellumoSimulateKeyPress(14), 0);
  EXPECT_EQ(triggered, 1);
  EXPECT_TRUE(input_->take().empty());
}

TEST_F(DesktopEventsTest, FirstMacroTableSendsModifiersAndTheDigit) {
  const p::KeySym digits[] = {XK_0, XK_1, XK_2, XK_3, XK_4, XK_5, XK_6, XK_7, XK_8, XK_9};
  for (int id = 0; id <= 9; ++id) {
    OstrabelSimulateKeyPress(id);
    const std::vector<DesktopEvent> got = input_->take();
    ASSERT_EQ(got.size(), 1u) << id;
    // Control and Command are one key here: it is pressed once.
    EXPECT_EQ(got[0], chord({XK_Control_L, XK_Shift_L, digits[id]})) << id;
  }
  // 10 and -1 are the nearest ids outside the ten digits, where a missing range check would index
  // past the table.
  OstrabelSimulateKeyPress(10);
  OstrabelSimulateKeyPress(-1);
  EXPECT_TRUE(input_->take().empty());
}

// A pixel is origin + coordinate * size / 65535, with the fraction dropped. For the last row,
// 32767 * 1024 / 65535 is 511.99, and adding 1920 gives 2431.99, so x is 2431; y is 100 + 383.99,
// so 483. Rounding to nearest would give 2432 and 484.
TEST_F(DesktopEventsTest, BoardPointsBecomePixelsOfTheBoardsScreen) {
  struct Case {
    int width, height, startX, startY;
    int absX, absY;
    int px, py;
  };
  const Case cases[] = {
      {1920, 1080, 0, 0, 0, 0, 0, 0},
      // 65535 / 65535 = 1: one past the rectangle's last column and row.
      {1920, 1080, 0, 0, 65535, 65535, 1920, 1080},
      {1920, 1080, 0, 0, 32768, 16384, 960, 270},
      {1280, 1024, -1280, 0, 65535, 0, 0, 0},
      {1280, 1024, -1280, 0, 0, 65535, -1280, 1024},
      {1024, 768, 1920, 100, 32767, 32767, 2431, 483},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.absX);
    // Replacing the whole record moves the board to another screen without registering it again.
    // The new record must carry the same board number.
    g_cPool.m_stConnectInfo[seq_] = boardOn(kComNo, c.width, c.height, c.startX, c.startY);
    SimulateMouseMove(kComNo, c.absX, c.absY);
    // The globals must match the posted move, since later calls that pass no position of their own
    // start from them.
    EXPECT_EQ(g_nPreX, c.px);
    EXPECT_EQ(g_nPreY, c.py);
    const std::vector<DesktopEvent> got = input_->take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], DesktopEvent::move(c.px, c.py));
  }
}

TEST_F(DesktopEventsTest, ExtremeScreenRectanglesStayWithinTheIntegerRange) {
  // At full scale x would be twice the largest int and y twice the smallest, so both results must
  // be held at the limits instead of wrapping round. The smallest int is written as a subtraction
  // because 2147483648 itself does not fit an int.
  g_cPool.m_stConnectInfo[seq_] = boardOn(kComNo, 2147483647, -2147483647 - 1, 2147483647, -2147483647 - 1);
  SimulateMouseMove(kComNo, 65535, 65535);
  EXPECT_EQ(g_nPreX, 2147483647);
  EXPECT_EQ(g_nPreY, -2147483647 - 1);
}

TEST_F(DesktopEventsTest, PressReleaseAndTheirHeldFlags) {
  // Flag 1 means the coordinates given are used: 32768 * 1920 / 65535 is 960.01 and 32768 * 1080 /
  // 65535 is 540.01. The move comes before the press so that the button goes down at the right
  // place.
  SimulateMouseDown(1, kComNo, 32768, 32768);
  EXPECT_EQ(input_->take(),
            (std::vector<DesktopEvent>{DesktopEvent::move(960, 540), DesktopEvent::press(MouseButton::Left, 1)}));
  EXPECT_TRUE(mouseLeftButtonDown);
  EXPECT_EQ(g_nLeftDown, 1);
  EXPECT_EQ(g_nPenState[seq_][kPen], 1);

  // While the button is held a move is a drag (the server sees the button).
  SimulateMouseMove(kComNo, 0, 0);
  EXPECT_EQ(input_->take(), std::vector<DesktopEvent>{DesktopEvent::move(0, 0)});
  EXPECT_TRUE(mouseLeftButtonDown);

  // Any flag but 1 reuses the last position.
  SimulateMouseUp(0, kComNo, 65535, 65535);
  EXPECT_EQ(input_->take(),
            (std::vector<DesktopEvent>{DesktopEvent::move(0, 0), DesktopEvent::release(MouseButton::Left, 1)}));
  EXPECT_FALSE(mouseLeftButtonDown);
  EXPECT_EQ(g_nLeftDown, 0);
  EXPECT_EQ(g_nPenState[seq_][kPen], 3);
  // Still 0 from the drag: the 65535 passed with flag 0 was ignored, and would otherwise have left
  // 1920 here.
  EXPECT_EQ(g_nPreX, 0);
}

// An operation that reuses the last position (a pen lifted, a tap, a right
// click at the end of a hold) after the board's screen rectangle changed
// (the screens were re-read between the point and the lift) lands where that
// board point lies on the new rectangle, never on a pixel of the old one.
TEST_F(DesktopEventsTest, ALastPositionReusedAfterTheScreensChangedIsMappedOnTheNewScreens) {
  struct Rectangle {
    int width, height, startX, startY;
  };
  struct Case {
    const char* what;
    Rectangle before, after;
    int absX, absY;
    // A plain function pointer is enough because the lambdas in the table capture nothing; the
    // board number is passed in.
    void (*operation)(int comNo);
    std::vector<DesktopEvent> expected;
  };
  // In the first case 63487 / 65535 is about 0.96875, which is 991 of 1024 columns and 1239 of
  // 1280 rows after the turn, where the old pixel was (1239, 991). In the third, -1280 + 195.31 is
  // -1084.69 and becomes -1084: the origin is added before the fraction is dropped, and dropping
  // goes towards zero. Cutting 195.31 first would give -1085.
  const Case cases[] = {
      {"release after the screen turned", {1280, 1024, 0, 0}, {1024, 1280, 0, 0}, 63487, 63487,
       [](int comNo) { SimulateMouseUp(0, comNo, 0, 0); },
       {DesktopEvent::move(991, 1239), DesktopEvent::release(MouseButton::Left, 1)}},
      {"tap after the origin moved right", {1920, 1080, 1280, 0}, {1920, 1080, 1600, 0}, 50000, 20000,
       [](int comNo) {
         // Both halves of the tap pass flag 0, so each maps the remembered board point again, and
         // both must reach the same pixel: 1600 + 1464.87 gives 3064.
         SimulateMouseDown(0, comNo, 0, 0);
         SimulateMouseUp(0, comNo, 0, 0);
       },
       {DesktopEvent::move(3064, 329), DesktopEvent::press(MouseButton::Left, 1), DesktopEvent::move(3064, 329),
        DesktopEvent::release(MouseButton::Left, 1)}},
      {"right click after the board went to a screen left of the main one", {1920, 1080, 0, 0},
       {1280, 1024, -1280, 0}, 10000, 40000, [](int comNo) { SimulateMouseRight(0, comNo, 0, 0); },
       {DesktopEvent::move(-1084, 625), DesktopEvent::press(MouseButton::Right, 1),
        DesktopEvent::release(MouseButton::Right, 1)}},
      {"release with the rectangle unchanged", {1280, 1024, 0, 0}, {1280, 1024, 0, 0}, 63487, 63487,
       [](int comNo) { SimulateMouseUp(0, comNo, 0, 0); },
       {DesktopEvent::move(1239, 991), DesktopEvent::release(MouseButton::Left, 1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_cPool.m_stConnectInfo[seq_] = boardOn(kComNo, c.before.width, c.before.height, c.before.startX, c.before.startY);
    SimulateMouseMove(kComNo, c.absX, c.absY);
    // Discards the move made on the old rectangle, leaving only what the operation itself posts.
    input_->clear();
    g_cPool.m_stConnectInfo[seq_] = boardOn(kComNo, c.after.width, c.after.height, c.after.startX, c.after.startY);
    c.operation(kComNo);
    EXPECT_EQ(input_->take(), c.expected);
  }
}

TEST_F(DesktopEventsTest, DoubleAndRightClicksPostPairsAndEndTheHold) {
  SimulateMouseDown(1, kComNo, 0, 65535);
  input_->clear();
  // Starts with the button held by the press above. The pair carries click count 2, and afterwards
  // the hold is over although no separate release was sent.
  SimulateMouseDClick(1, kComNo, 0, 65535);
  EXPECT_EQ(input_->take(), (std::vector<DesktopEvent>{DesktopEvent::move(0, 1080),
                                                       DesktopEvent::press(MouseButton::Left, 2),
                                                       DesktopEvent::release(MouseButton::Left, 2)}));
  EXPECT_FALSE(mouseLeftButtonDown);
  EXPECT_EQ(g_nLeftDown, 0);

  SimulateMouseDown(1, kComNo, 0, 0);
  input_->clear();
  // A right click also ends a left hold: the flags are cleared, while the recorded events contain
  // only the right button's pair and no left release.
  SimulateMouseRight(1, kComNo, 65535, 0);
  EXPECT_EQ(input_->take(), (std::vector<DesktopEvent>{DesktopEvent::move(1920, 0),
                                                       DesktopEvent::press(MouseButton::Right, 1),
                                                       DesktopEvent::release(MouseButton::Right, 1)}));
  EXPECT_FALSE(mouseLeftButtonDown);
  EXPECT_EQ(g_nLeftDown, 0);

  // Wheel steps keep their sign and size and post no move. The middle button functions below post
  // nothing.
  SimulateMouseWheel(-3);
  SimulateMouseWheel(2);
  EXPECT_EQ(input_->take(), (std::vector<DesktopEvent>{DesktopEvent::wheel(-3), DesktopEvent::wheel(2)}));
  SimulateMiddleClick(1);
  SimulateMiddleUp(1);
  EXPECT_TRUE(input_->take().empty());
}

TEST_F(DesktopEventsTest, NoPressWithoutAWorkingPenAndNothingForAnUnknownBoard) {
  // No slot matches the working pen now, so the press must be dropped whole: no move, no held flag
  // and no change to a pen state.
  g_nWorkPenID = 0;
  g_nPenState[seq_][0] = 3;
  SimulateMouseDown(1, kComNo, 100, 100);
  EXPECT_TRUE(input_->take().empty());
  EXPECT_FALSE(mouseLeftButtonDown);
  for (int s : g_nPenState[seq_]) EXPECT_EQ(s, 3);

  // The working pen is put back so that the unregistered board number is the only reason left for
  // the calls below to do nothing.
  g_nWorkPenID = kMTPen;
  const int before = g_nPreX;
  SimulateMouseMove(kComNo + 1, 65535, 65535);
  SimulateMouseDown(1, kComNo + 1, 65535, 65535);
  SimulateMouseUp(1, kComNo + 1, 65535, 65535);
  SimulateMouseDClick(1, kComNo + 1, 65535, 65535);
  SimulateMouseRight(1, kComNo + 1, 65535, 65535);
  EXPECT_TRUE(input_->take().empty());
  EXPECT_EQ(g_nPreX, before);
}

TEST_F(DesktopEventsTest, AButtonTheBackendCouldNotPostLeavesTheHeldFlagsAlone) {
  // A non-zero result makes the recorder act as a backend that fails to post.
  input_->setResult(1);
  SimulateMouseDown(1, kComNo, 100, 100);
  EXPECT_FALSE(mouseLeftButtonDown);
  EXPECT_EQ(g_nLeftDown, 0);
  input_->setResult(0);

  SimulateMouseDown(1, kComNo, 100, 100);
  ASSERT_TRUE(mouseLeftButtonDown);
  input_->setResult(1);
  SimulateMouseUp(1, kComNo, 100, 100);
  // The release was not posted, so the button counts as still down and the flag has to stay set
  // for a later attempt.
  EXPECT_TRUE(mouseLeftButtonDown);
  // A double click ends the hold whether or not it was posted.
  SimulateMouseDClick(1, kComNo, 100, 100);
  EXPECT_FALSE(mouseLeftButtonDown);
  input_->setResult(0);
}

// The whole path once: pipeline functions, the XTest backend, a real X server
// and another client that receives what was posted.
TEST_F(DesktopEventsTest, AChordAndAClickReachAnotherXClient) {
  tessaly::test::Xvfb xvfb("1280x1024x24");
  ASSERT_TRUE(xvfb.ok()) << xvfb.error();
  // Connected before anything is posted, since an X client does not receive events sent before it
  // was listening.
  tessaly::test::XObserver observer(xvfb.display());
  ASSERT_TRUE(observer.ok());
  p::installDesktopInput(p::createXTestDesktopInput(xvfb.display()));
  // The board's rectangle is set to the size of the virtual screen, so computed pixels are also
  // root window coordinates.
  g_cPool.m_stConnectInfo[seq_] = boardOn(kComNo, 1280, 1024, 0, 0);

  SimulateKeyPress(kComNo, 3);  // COPY
  // Two keys give four events. The order checked below is nested: Control goes down first and
  // comes up last, so that c is both pressed and released while Control is held.
  const std::vector<tessaly::test::XSeen> keys = observer.collect(4);
  ASSERT_EQ(keys.size(), 4u);
  EXPECT_EQ(keys[0].type, KeyPress);
  EXPECT_EQ(keys[0].detail, static_cast<unsigned long>(XK_Control_L));
  EXPECT_EQ(keys[1].type, KeyPress);
  EXPECT_EQ(keys[1].detail, static_cast<unsigned long>(XK_c));
  EXPECT_EQ(keys[2].type, KeyRelease);
  EXPECT_EQ(keys[2].detail, static_cast<unsigned long>(XK_c));
  EXPECT_EQ(keys[3].type, KeyRelease);
  EXPECT_EQ(keys[3].detail, static_cast<unsigned long>(XK_Control_L));

  // (16384, 49152) of the board is pixel (320, 768) of its screen.
  SimulateMouseDown(1, kComNo, 16384, 49152);
  // Flag 1 with the same point keeps press and release on one pixel, so the other client sees a
  // click and not a drag.
  SimulateMouseUp(1, kComNo, 16384, 49152);
  const std::vector<tessaly::test::XSeen> clicks = observer.collect(2);
  ASSERT_EQ(clicks.size(), 2u);
  EXPECT_EQ(clicks[0].type, ButtonPress);
  EXPECT_EQ(clicks[0].detail, 1u);
  EXPECT_EQ(clicks[0].x, 320);
  EXPECT_EQ(clicks[0].y, 768);
  EXPECT_EQ(clicks[1].type, ButtonRelease);
  EXPECT_EQ(clicks[1].detail, 1u);
  EXPECT_EQ(clicks[1].x, 320);
  EXPECT_EQ(clicks[1].y, 768);

  // Back to a backend that posts nothing before the server goes away.
  p::installDesktopInput(std::make_unique<p::RecordingDesktopInput>());
}
