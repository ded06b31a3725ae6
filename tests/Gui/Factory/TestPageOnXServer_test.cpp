// The test page on a real X server, seen from outside. The platform of this
// program's application cannot change once made, so a second run of this
// program on the xcb platform (the child test below) plays the simulated IR
// whiteboard behind the virtual HID backend, opens the page and touches the
// board in test state. This run reads the X server's screen back and checks
// the page against the pure geometry of the page's rows and keys: the dotted
// grid, the three bars' keys, the cleared row boxes, the red dot of the
// touch and the calibration marks, each with its label beside it; the
// pointer stays put while the page is open. The page takes the keyboard by
// itself: C typed on the X server clears
// it, Escape ends test state, and the board's next touch moves the X pointer
// to its place on the board's own head.

#include <poll.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <ostream>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "Gui/Factory/HotKeyTest.h"
#include "Gui/Factory/TestPageRows.h"
#include "HidBoardFixture.h"
#include "Platform/DesktopInput.h"
#include "Pub/Output/ScreenGeometry.h"
#include "support/ScriptedProcess.h"
#include "support/XObserver.h"
#include "support/XScreen.h"
#include "support/XcbSecondRun.h"
#include "support/Xvfb.h"

// Xlib's macros clash with other headers: it comes last.
#include <X11/Xlib.h>

using tessaly::sim::IrHidWhiteboardSim;
using tessaly::test::kWaitMs;
using tessaly::test::ScriptedProcess;
using tessaly::test::waitUntil;
using tessaly::test::XObserver;
using tessaly::test::Xvfb;

namespace {

// Set for the second run: "main" or "sub", the head the board is remembered for.
constexpr char kChildVariable[] = "TESSALY_TEST_PAGE_ON_X";
// Every line of the second run meant for this run starts so (the test
// framework writes to the same output).
constexpr char kReply[] = "xpage ";

// The board's serial number begins with its subtype.
constexpr char kBoardSerialPrefix[] = "3175";

// ---------------------------------------------------------------------------
// The second run.

class TestPageXcbChild : public factorytest::HidBoardFixture<IrHidWhiteboardSim> {
 protected:
  std::shared_ptr<IrHidWhiteboardSim> make() override { return factorytest::calibratedWhiteboard(); }
  void SetUp() override {
    if (std::getenv(kChildVariable) == nullptr) GTEST_SKIP() << "runs only when started by the X server test";
    running_ = true;
    HidBoardFixture::SetUp();
  }
  void TearDown() override {
    if (!running_) return;
    if (GUI_SS != nullptr) {
      delete GUI_SS->hotKeyTest;
      GUI_SS->hotKeyTest = nullptr;
    }
    HidBoardFixture::TearDown();
  }

  static void reply(const QString& text) {
    std::printf("%s%s\n", kReply, text.toLocal8Bit().constData());
    std::fflush(stdout);
  }

  // One command line from the first run; the event loop runs while waiting.
  // Empty at the end of the input.
  static std::string nextCommand() {
    std::string line;
    for (;;) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      struct pollfd p = {0, POLLIN, 0};
      if (::poll(&p, 1, 5) <= 0) continue;
      char c = 0;
      if (::read(0, &c, 1) != 1) return line;
      if (c == '\n') return line;
      line.push_back(c);
    }
  }

  bool running_ = false;
};

TEST_F(TestPageXcbChild, ShowsThePageForTheXServerTestInASecondRun) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  tessaly::platform::installDesktopInput(tessaly::platform::createXTestDesktopInput("", 400));
  // The heads as the X server has them, and the board on its remembered head.
  const bool onSub = std::string(std::getenv(kChildVariable)) == "sub";
  memset(g_stBoardScr, 0, sizeof g_stBoardScr);
  snprintf(g_stBoardScr[0].SN, sizeof g_stBoardScr[0].SN, "%s", kBoardSerialPrefix);
  g_stBoardScr[0].position = onSub ? 2 : 1;
  Pub_FreshScreenInfo();

  tagTestPointInfo last{};
  int lastType = -1;
  QObject::connect(&PUB_SS, &PUBComClass::GetTestPoint, GUI_SS, [&](int, int boardType, TESTPOINTINFO info) {
    last = info;
    lastType = boardType;
  });
  gui_seqNo = seq_;
  GUI_SS->HotKeytest();
  HotKeyTest* page = GUI_SS->hotKeyTest;
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(page));
  const tagConnectInfo& c = g_cPool.m_stConnectInfo[seq_];
  const tagHotKeyInfo& h = g_cPool.m_stHotKeyInfo[seq_];
  reply(QString::asprintf("page %lu main %d %d board %d %d %d %d keys %d %d %d calibrated %d",
                          static_cast<unsigned long>(page->winId()), g_nMainScreenX, g_nMainScreenY, c.ActScreenX,
                          c.ActScreenY, c.ActScreenStartX, c.ActScreenStartY, h.nHasLeftKey, h.nHasRightKey,
                          h.nHasLevelKey, page->m_nCalibrated));

  for (std::string line = nextCommand(); !line.empty(); line = nextCommand()) {
    int x = 0, y = 0;
    if (std::sscanf(line.c_str(), "draw %d %d", &x, &y) == 2) {
      // Touches until the page has drawn one; the reply gives what it got.
      lastType = -1;
      const bool drawn = waitUntil([&] {
        board_->touch(static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y), true);
        QCoreApplication::processEvents();
        return lastType >= 0 && page->lastPoint().dot;
      });
      page->repaint();
      const testpage::RowPlaces& rows = page->rowPlaces();
      // The boxes of the point's status row and first data row, as painted.
      QRect status, data;
      const testpage::PointView& view = page->lastPoint();
      for (const HotKeyTest::Painted& p : page->painted()) {
        if (p.what == "status") status = p.box;
        if (view.rows.size() > 1 && p.what == QString("row %1").arg(view.rows[1].y)) data = p.box;
      }
      reply(QString::asprintf("point %d type %d pen %d %d pixel %d %d hotkey %d rows %d %d %d boxes %d %d %d %d %d %d",
                              drawn ? 1 : 0, lastType, last.penID, last.penType, last.pixX, last.pixY, last.inHotkey,
                              rows.status, rows.pen1, rows.pitch, status.top(), status.bottom(), status.right(),
                              data.top(), data.bottom(), data.right()));
    } else if (std::sscanf(line.c_str(), "touch %d %d", &x, &y) == 2) {
      board_->touch(static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y), true);
      reply("ok");
    } else if (line == "up") {
      board_->release();
      reply("ok");
    } else if (line == "labels") {
      // The calibration points' labels as the page placed them.
      QString text = "labels";
      for (const HotKeyTest::Painted& p : page->painted()) {
        if (!p.what.startsWith("label ")) continue;
        text += QString::asprintf(" %d %d %d %d %d", p.what.mid(6).toInt(), p.box.x(), p.box.y(), p.box.width(),
                                  p.box.height());
      }
      reply(text);
    } else if (line == "state") {
      reply(QString::asprintf("state widget %d status %d visible %d", gui_WidgetType, g_cPool.m_stConnectInfo[seq_].comStatus,
                              page->isVisible() ? 1 : 0));
    } else {
      reply("unknown " + QString::fromStdString(line));
    }
  }
}

// ---------------------------------------------------------------------------
// This run: the X server, the second run, and what the screen shows.

struct Layout {
  const char* name;
  std::vector<std::string> screens;  // the X server's heads, the primary first
  const char* boardHead;             // "main" or "sub"
};
void PrintTo(const Layout& layout, std::ostream* os) { *os << layout.name; }

class TestPageOnXServer : public ::testing::TestWithParam<Layout> {
 protected:
  // The second run's reply that starts with `head`, the head included; the
  // lines it wrote before it, empty ones too, are passed over. When none
  // came (the time ran out, or the second run's output ended) the test
  // fails, saying what it waited for, and the reply is empty.
  std::string awaitReply(ScriptedProcess& child, const std::string& head, int timeoutMs = 15000) {
    const auto reply = child.awaitLineStartingWith(std::string(kReply) + head, timeoutMs, &childOutput_);
    if (!reply) {
      ADD_FAILURE() << "no reply \"" << head << "\" from the second run within " << timeoutMs << " ms; it wrote:\n"
                    << childOutput_;
      return {};
    }
    return head + *reply;
  }
  // Sends a command; its reply may come after other output of the second run.
  std::string ask(ScriptedProcess& child, const std::string& command, const std::string& head) {
    if (!child.send(command)) {
      ADD_FAILURE() << "the second run took no command \"" << command << "\"";
      return {};
    }
    return awaitReply(child, head);
  }

  // What the second run wrote besides its replies, for a failure's message.
  std::string childOutput_;
};

QSize sizeOf(const std::string& screen) {
  int w = 0, h = 0, d = 0;
  std::sscanf(screen.c_str(), "%dx%dx%d", &w, &h, &d);
  return {w, h};
}

bool isBlack(QRgb p) { return qRed(p) == 0 && qGreen(p) == 0 && qBlue(p) == 0; }

// Columns (or rows) of `area` in which at least `least` pixels are black,
// not counting the pixels on the crossing lines `across`.
std::set<int> blackLines(const QImage& screen, const QRect& area, bool columns, int least, const std::set<int>& across) {
  std::set<int> found;
  const int outer = columns ? area.width() : area.height();
  const int inner = columns ? area.height() : area.width();
  for (int a = 0; a < outer; ++a) {
    int black = 0;
    for (int b = 0; b < inner; ++b) {
      const int x = area.x() + (columns ? a : b), y = area.y() + (columns ? b : a);
      if (across.count(columns ? y : x) != 0) continue;
      if (isBlack(screen.pixel(x, y))) ++black;
    }
    if (black >= least) found.insert(columns ? area.x() + a : area.y() + a);
  }
  return found;
}

// A red pixel within `radius` of p.
bool redNear(const QImage& screen, QPoint p, int radius) {
  for (int dy = -radius; dy <= radius; ++dy)
    for (int dx = -radius; dx <= radius; ++dx) {
      const QPoint q = p + QPoint(dx, dy);
      if (screen.rect().contains(q) && QColor(screen.pixel(q)) == QColor(255, 0, 0)) return true;
    }
  return false;
}

// A raw board coordinate on a head of `size` pixels, with the stored
// calibration of the simulated board (raw and calibrated units agree).
int pixelOf(int raw, int size) { return static_cast<int>(static_cast<long long>(raw) * size / 65535); }

// A window that is gone is an answer here, not a reason to end the program.
int ignoreXErrors(Display*, XErrorEvent*) { return 0; }

const QColor kPlum(221, 160, 221);
const QColor kBoxGrey(128, 128, 128);
const QColor kLabel(255, 255, 200);

TEST_P(TestPageOnXServer, PageGridBarsRowsAndDotsOnTheScreenThenThePointerOnTheBoardsHead) {
  const Layout& layout = GetParam();
  Xvfb x(layout.screens, layout.screens.size() > 1);
  ASSERT_TRUE(x.ok()) << x.error();
  XObserver observer(x.display(), XObserver::Events{});  // a connection, no window
  ASSERT_TRUE(observer.ok());
  Display* d = observer.display();
  XErrorHandler previousHandler = XSetErrorHandler(ignoreXErrors);
  struct RestoreHandler {
    XErrorHandler h;
    ~RestoreHandler() { XSetErrorHandler(h); }
  } restore{previousHandler};
  // The pointer waits in a corner no touch of this test reaches.
  const QPoint rest(5, 5);
  ASSERT_TRUE(tessaly::test::movePointerTo(d, rest.x(), rest.y()));

  const std::unique_ptr<ScriptedProcess> secondRun = tessaly::test::startXcbSecondRun(
      x, "TestPageXcbChild.ShowsThePageForTheXServerTestInASecondRun", kChildVariable, layout.boardHead);
  ASSERT_TRUE(secondRun && secondRun->started());
  ScriptedProcess& child = *secondRun;

  const std::string opened = awaitReply(child, "page ", tessaly::test::kXcbSecondRunStartMs);
  unsigned long window = 0;
  int W = 0, H = 0, boardW = 0, boardH = 0, boardX = -1, boardY = -1, left = 0, right = 0, level = 0, calibrated = 0;
  ASSERT_EQ(std::sscanf(opened.c_str(), "page %lu main %d %d board %d %d %d %d keys %d %d %d calibrated %d", &window,
                        &W, &H, &boardW, &boardH, &boardX, &boardY, &left, &right, &level, &calibrated),
            11)
      << "the second run showed no page; it wrote:\n" << childOutput_;

  // The heads: the primary is the main screen; the board is on the head it
  // was remembered for. Xvfb puts every head at (0, 0).
  const QSize mainSize = sizeOf(layout.screens.front());
  const QSize head = sizeOf(std::string(layout.boardHead) == "sub" ? layout.screens.back() : layout.screens.front());
  ASSERT_EQ(QSize(W, H), mainSize);
  ASSERT_EQ(QRect(boardX, boardY, boardW, boardH), QRect(QPoint(0, 0), head));
  ASSERT_EQ(calibrated, 1);
  ASSERT_TRUE(left > 0 && right > 0 && level > 0) << "the board has keys on three bars";

  // The page covers the desktop: at (0, 0), as large as the largest head.
  QSize desktop;
  for (const std::string& s : layout.screens) desktop = desktop.expandedTo(sizeOf(s));
  XWindowAttributes attrs{};
  ASSERT_NE(XGetWindowAttributes(d, window, &attrs), 0);
  EXPECT_EQ(attrs.map_state, IsViewable);
  int rootX = -1, rootY = -1;
  Window under = 0;
  ASSERT_TRUE(XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &rootX, &rootY, &under));
  EXPECT_EQ(QRect(rootX, rootY, attrs.width, attrs.height), QRect(QPoint(0, 0), desktop));

  auto grab = [&](const char* stage, const std::function<bool(const QImage&)>& drawn) {
    // The second run paints in its own time: read until the page is there.
    QImage screen;
    const bool seen = waitUntil(
        [&] {
          screen = tessaly::test::grabScreen(d, QRect(QPoint(0, 0), desktop));
          return !screen.isNull() && drawn(screen);
        },
        kWaitMs, 20);
    if (!screen.isNull()) screen.save(QString("testpage-on-x-%1-%2.png").arg(layout.name, stage));
    return seen ? screen : QImage();
  };
  const QColor white(Qt::white);

  // ---- the backdrop: grid, bars, calibration marks ----
  const int sideH = testpage::SideKeyHeight(H, left, right);
  const int levelW = testpage::LevelKeyWidth(W, level);
  ASSERT_GT(sideH, 4);
  ASSERT_GT(levelW, 4);
  const QRect firstLeftKey(4, H / 8, 30, sideH);
  const QImage backdrop =
      grab("backdrop", [&](const QImage& s) { return QColor(s.pixel(firstLeftKey.center())) == kPlum; });
  ASSERT_FALSE(backdrop.isNull()) << "the page's backdrop never reached the screen";
  auto colour = [&](QPoint p) { return QColor(backdrop.pixel(p)); };

  // The dotted grid: exactly the columns floor(i * W / 32) and the rows
  // floor(i * H / 32), i = 1..31, have black dots along them (where no bar
  // covers them); off the crossing lines no other pixel is black.
  std::set<int> gridX, gridY;
  for (int i = 1; i <= 31; ++i) {
    gridX.insert(static_cast<int>(i * (W / 32.0)));
    gridY.insert(static_cast<int>(i * (H / 32.0)));
  }
  const QRect mainRect(0, 0, W, H);
  EXPECT_EQ(blackLines(backdrop, mainRect, true, 20, gridY), gridX);
  EXPECT_EQ(blackLines(backdrop, mainRect, false, 20, gridX), gridY);
  EXPECT_EQ(blackLines(backdrop, mainRect, true, 1, gridY), gridX) << "a black pixel off the grid";

  // The bars: every key filled plum inside a white frame, the gaps between
  // the keys not filled. The calibration marks and their labels may cover
  // part of a key, so a key is read along the side they do not reach (the
  // screen's edge for the side bars, the top for the bottom bar) and across
  // its middle.
  struct Bar {
    const char* name;
    int count;
    QRect first;     // the first key
    bool down;       // the keys follow each other downwards, else rightwards
    int side;        // the side read: -1 left or top, 1 right
  };
  const std::vector<Bar> bars = {
      {"left", left, firstLeftKey, true, -1},
      {"right", right, QRect(boardW - 35, boardH / 8, 30, sideH), true, 1},
      {"level", level, QRect(boardW / 8, boardH - 50, levelW, 30), false, -1},
  };
  auto stepOf = [](const Bar& bar) {
    return bar.down ? QPoint(0, bar.first.height() + 4) : QPoint(bar.first.width() + 4, 0);
  };
  // The side keys take their height from the main screen, the right and
  // bottom bars their place from the board's head: on a smaller head the
  // right bar runs into the bottom bar. Past a bar's last key, the other
  // bars' keys are not looked at.
  auto onAnotherBar = [&](const Bar& self, QPoint p) {
    for (const Bar& other : bars) {
      if (&other == &self) continue;
      for (int k = 0; k < other.count; ++k)
        if (other.first.translated(stepOf(other) * k).adjusted(0, 0, 1, 1).contains(p)) return true;
    }
    return false;
  };
  for (const Bar& bar : bars) {
    SCOPED_TRACE(bar.name);
    const QPoint step = stepOf(bar);
    for (int k = 0; k < bar.count; ++k) {
      SCOPED_TRACE("key " + std::to_string(k));
      // QPainter frames a w x h rectangle over w + 1 x h + 1 pixels.
      const QRect key = bar.first.translated(step * k);
      const int x0 = key.x(), y0 = key.y(), x1 = key.x() + key.width(), y1 = key.y() + key.height();
      // The frame on the side read, one pixel in from it, and one out.
      const int frame = bar.down ? (bar.side < 0 ? x0 : x1) : y0;
      const int inward = bar.side < 0 ? 1 : -1;
      auto at = [&](int across, int t) { return bar.down ? QPoint(across, t) : QPoint(t, across); };
      const int from = bar.down ? y0 : x0, to = bar.down ? y1 : x1;
      EXPECT_EQ(colour(at(frame + inward, from)), white) << "frame at the key's start";
      for (int t = from + 1; t < to; ++t) ASSERT_EQ(colour(at(frame + inward, t)), kPlum) << "inside at " << t;
      EXPECT_EQ(colour(at(frame + inward, to)), white) << "frame at the key's end";
      const int gapEnd = k + 1 < bar.count ? to + 4 : to + 6;
      for (int t = to + 1; t < gapEnd; ++t) {
        if (onAnotherBar(bar, at(frame + inward, t))) continue;
        EXPECT_NE(colour(at(frame + inward, t)), kPlum) << "past the key at " << t;
        EXPECT_NE(colour(at(frame + inward, t)), white) << "past the key at " << t;
      }
      const int mid = bar.down ? key.center().y() : key.center().x();
      EXPECT_EQ(colour(at(frame, mid)), white) << "frame across the middle";
      EXPECT_NE(colour(at(frame - inward, mid)), white) << "outside the frame";
      EXPECT_NE(colour(at(frame - inward, mid)), kPlum) << "outside the frame";
    }
  }

  // The calibration marks: the stored calibration's nine points, each a
  // 5-pixel mark on the board's head.
  const int lo = 2048, mid = 32768, hi = 63488;
  for (int cx : {lo, mid, hi})
    for (int cy : {lo, mid, hi}) {
      const QPoint mark(boardX + pixelOf(cx, boardW), boardY + pixelOf(cy, boardH));
      int found = 0;
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) found += colour(mark + QPoint(dx, dy)) == kLabel ? 1 : 0;
      EXPECT_GE(found, 16) << "no calibration mark at " << mark.x() << ", " << mark.y();
    }

  // Each mark's label: its words on the screen inside the box the page gave
  // it, beside its own mark, nearer it than any other mark.
  {
    const std::string reply = ask(child, "labels", "labels");
    std::istringstream in(reply.substr(std::string("labels").size()));
    std::map<int, QRect> labels;
    int i = 0, lx = 0, ly = 0, lw = 0, lh = 0;
    while (in >> i >> lx >> ly >> lw >> lh) labels[i] = QRect(lx, ly, lw, lh);
    ASSERT_EQ(labels.size(), 9u) << reply;
    const int raw[3] = {lo, mid, hi};
    // The stored calibration's points by index: centre, the corners and edges
    // clockwise from the top left.
    const int order[9][2] = {{1, 1}, {0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}};
    std::map<int, QPoint> marks;
    for (int k = 0; k < 9; ++k) {
      marks[k] = QPoint(boardX + pixelOf(raw[order[k][0]], boardW), boardY + pixelOf(raw[order[k][1]], boardH));
    }
    auto distance = [](QPoint p, const QRect& box) {
      const int dx = std::max({box.left() - p.x(), 0, p.x() - box.right()});
      const int dy = std::max({box.top() - p.y(), 0, p.y() - box.bottom()});
      return std::hypot(dx, dy);
    };
    for (const auto& [k, box] : labels) {
      SCOPED_TRACE("label of point " + std::to_string(k));
      ASSERT_EQ(marks.count(k), 1u);
      int words = 0;
      for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) words += colour(QPoint(x, y)) == kLabel ? 1 : 0;
      EXPECT_GE(words, 40) << "no words in the label's box";
      const double own = distance(marks[k], box);
      EXPECT_LE(own, 100) << "far from its mark";
      for (const auto& [other, mark] : marks) {
        if (other != k) {
          EXPECT_LT(own, distance(mark, box)) << "as near the mark of point " << other;
        }
      }
    }
  }

  // ---- a touch in test state, away from the bars and the text block ----
  const int rawX = 12000, rawY = 52000;
  const std::string drawn = ask(child, "draw " + std::to_string(rawX) + " " + std::to_string(rawY), "point ");
  int ok = 0, type = -1, penID = -1, penType = -1, pixX = -1, pixY = -1, inHotkey = -1;
  testpage::RowPlaces rows;
  int boxes[2][3] = {};  // top, bottom, right of the status row's box and the data row's
  ASSERT_EQ(std::sscanf(drawn.c_str(),
                        "point %d type %d pen %d %d pixel %d %d hotkey %d rows %d %d %d boxes %d %d %d %d %d %d", &ok,
                        &type, &penID, &penType, &pixX, &pixY, &inHotkey, &rows.status, &rows.pen1, &rows.pitch,
                        &boxes[0][0], &boxes[0][1], &boxes[0][2], &boxes[1][0], &boxes[1][1], &boxes[1][2]),
            16)
      << drawn;
  ASSERT_EQ(ok, 1) << "the page never drew the touch; the second run wrote:\n" << childOutput_;
  // Test points come in main-screen pixels, whichever head the board is on.
  const QPoint dot(pixelOf(rawX, W), pixelOf(rawY, H));
  EXPECT_LE((QPoint(pixX, pixY) - dot).manhattanLength(), 2) << pixX << ", " << pixY;
  const QImage touched = grab("touch", [&](const QImage& s) { return redNear(s, QPoint(pixX, pixY), 1); });
  ASSERT_FALSE(touched.isNull()) << "no red dot on the screen at " << pixX << ", " << pixY;
  EXPECT_TRUE(redNear(touched, dot, 2)) << "the dot is not where the board's calibration puts the touch";

  // The rows of the touch: each cleared in a grey box framed in white, at
  // least as wide as the row's clear width unless the right bar comes first,
  // its baseline where the rows' geometry puts it, inside the box.
  tagTestPointInfo info{};
  info.penID = penID;
  info.penType = penType;
  info.inHotkey = inHotkey;
  const int textX = W * 3 / 8;
  const testpage::PointView view = testpage::FormatTestPoint(0, type, info, rawX, rawY, 0, rows);
  ASSERT_GE(view.rows.size(), 2u) << "a status row and a data row";
  auto shown = [&](QPoint p) { return QColor(touched.pixel(p)); };
  // The right bar's keys start 35 pixels inside the board's screen.
  const int rightBarLeft = right != 0 ? boardW - 35 : W;
  for (size_t i = 0; i < 2; ++i) {
    const testpage::Row& row = view.rows[i];
    SCOPED_TRACE(row.text.toStdString());
    const int top = boxes[i][0], bottom = boxes[i][1], rightEdge = boxes[i][2];
    EXPECT_LT(top, row.y);
    EXPECT_GT(bottom, row.y);
    EXPECT_GE(rightEdge, std::min(textX + row.clearWidth, rightBarLeft - 5));
    EXPECT_LT(rightEdge, rightBarLeft) << "the box runs onto the right bar";
    for (int y = top; y <= bottom; ++y) EXPECT_EQ(shown({rightEdge, y}), white) << y;
    EXPECT_NE(shown({rightEdge, top - 1}), white) << "the box's top";
    // The text ends before the box does: its last inner column is mostly grey.
    int grey = 0;
    for (int y = top + 1; y < bottom; ++y) grey += shown({rightEdge - 1, y}) == kBoxGrey ? 1 : 0;
    EXPECT_GE(grey, (bottom - top - 1) / 2);
    EXPECT_NE(shown({rightEdge + 2, (top + bottom) / 2}), kBoxGrey) << "the box ends at its width";
  }

  // Test state: the touch left the pointer alone.
  int px = -1, py = -1;
  ASSERT_TRUE(observer.pointer(px, py));
  EXPECT_EQ(QPoint(px, py), rest) << "the touch moved the pointer while the page was open";

  // The page takes the keyboard itself (no window manager gives it).
  EXPECT_TRUE(waitUntil(
      [&] {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(d, &focus, &revert);
        return focus == window;
      },
      kWaitMs, 20))
      << "the page never took the input focus";
  // C typed on the X server clears the page back to its backdrop.
  ASSERT_TRUE(tessaly::test::typeKeyInto(d, 0, "c"));
  const testpage::Row& dataRow = view.rows.back();
  const QImage cleared = grab("cleared", [&](const QImage& s) {
    return !redNear(s, QPoint(pixX, pixY), 1) && QColor(s.pixel(textX + dataRow.clearWidth, dataRow.y)) != white;
  });
  EXPECT_FALSE(cleared.isNull()) << "C did not clear the touch's dot and rows";
  ASSERT_EQ(ask(child, "up", "ok"), "ok");

  // Escape typed on the X server closes the page and ends test state.
  ASSERT_TRUE(tessaly::test::typeKeyInto(d, 0, "Escape"));
  EXPECT_TRUE(waitUntil(
      [&] {
        XWindowAttributes a{};
        return XGetWindowAttributes(d, window, &a) == 0 || a.map_state != IsViewable;
      },
      kWaitMs, 20))
      << "the page is still shown";
  EXPECT_EQ(ask(child, "state", "state "),
            "state widget -1 status " + std::to_string(BOARD_STATUS_NORMAL) + " visible 0");

  // The next touch lands on the board's own head, where its calibration puts it.
  const int landX = 40000, landY = 40000;
  bool moved = false;
  QElapsedTimer t;
  t.start();
  while (!moved && t.elapsed() < kWaitMs) {
    ask(child, "touch " + std::to_string(landX) + " " + std::to_string(landY), "ok");
    moved = waitUntil([&] { return observer.pointer(px, py) && QPoint(px, py) != rest; }, 50, 5);
  }
  ASSERT_TRUE(moved) << "after Escape the board's touch did not move the pointer";
  // The pointer may still be on its way: read it once it settles.
  waitUntil(
      [&] {
        const QPoint before(px, py);
        QTest::qSleep(30);
        return observer.pointer(px, py) && QPoint(px, py) == before;
      },
      kWaitMs, 0);
  const QPoint expected(boardX + pixelOf(landX, boardW), boardY + pixelOf(landY, boardH));
  EXPECT_LE((QPoint(px, py) - expected).manhattanLength(), 3)
      << "pointer at " << px << ", " << py << ", expected " << expected.x() << ", " << expected.y();
  EXPECT_TRUE(QRect(boardX, boardY, boardW, boardH).contains(QPoint(px, py)));
  ask(child, "up", "ok");
}

INSTANTIATE_TEST_SUITE_P(
    Heads, TestPageOnXServer,
    ::testing::Values(Layout{"OneScreen", {"1000x750x24"}, "main"},
                      Layout{"TwoHeadsBoardOnMain", {"1000x750x24", "800x600x24"}, "main"},
                      Layout{"TwoHeadsBoardOnSub", {"1000x750x24", "800x600x24"}, "sub"}),
    [](const ::testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

}  // namespace
