// Where the service's windows stand when the screens change: the frame rule
// on its own, then real windows (the settings window in every language, the
// about box, tool dialogs, a message box) against desktops that change under
// them, given as data so that several heads can come, go and move.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "Gui/DialogKit/WindowPlacement.h"
#include "Pub/Output/ScreenGeometry.h"
#include "support/Wait.h"
#include "WindowsOnScreens.h"

namespace {

using tessaly::test::CutControls;

// Serves the failure messages and also comparisons: where two rectangles are compared as text, a
// mismatch prints both in this form. QRect(184, 166, 840, 531) gives "184, 166, 840 x 531", so
// equal text means equal place and size.
std::string Text(const QRect& r) {
  return std::to_string(r.x()) + ", " + std::to_string(r.y()) + ", " + std::to_string(r.width()) + " x " +
         std::to_string(r.height());
}

// ---- the frame rule ----

struct FitCase {
  const char* name;
  QRect frame;
  // The size below which the frame may not shrink. Where it equals the frame's size the window
  // counts as fixed and can only be moved; where it is smaller, a side too long for the area may
  // give way down to it.
  QSize least;
  QRect area;
  QRect expected;
};

// Each axis is settled on its own: a side longer than the area shrinks towards its least, then the
// frame moves just far enough to lie inside. The settings window spans 221 + 840 = 1061 on a
// screen 1024 wide, so x becomes 1024 - 840 = 184, while y stays 166 because 166 + 531 fits in
// 768. On 800 x 600 the fixed width cannot fit and starts at x 0, yet the height still fits and y
// becomes 600 - 531 = 69.
TEST(FitFrameInto, EveryFrameEndsInsideItsAreaMovedNoFurtherThanNeeded) {
  const FitCase cases[] = {
      {"inside: stays", {100, 100, 400, 300}, {400, 300}, {0, 0, 1024, 768}, {100, 100, 400, 300}},
      {"touching every edge: stays", {0, 0, 1024, 768}, {200, 100}, {0, 0, 1024, 768}, {0, 0, 1024, 768}},
      {"the settings window past the right edge of 1024 x 768 (title bar of 24 px)",
       {221, 166, 840, 531}, {840, 531}, {0, 0, 1024, 768}, {184, 166, 840, 531}},
      {"past the bottom edge", {100, 600, 400, 300}, {400, 300}, {0, 0, 1024, 768}, {100, 468, 400, 300}},
      {"past both edges", {900, 700, 400, 300}, {400, 300}, {0, 0, 1024, 768}, {624, 468, 400, 300}},
      {"left of and above the area", {-50, -30, 400, 300}, {400, 300}, {0, 0, 1024, 768}, {0, 0, 400, 300}},
      {"on a head right of the primary, past its right edge",
       {2700, 100, 400, 300}, {400, 300}, {1920, 0, 1024, 768}, {2544, 100, 400, 300}},
      {"on a head left of the primary (negative x), past its bottom",
       {-900, 500, 840, 531}, {840, 531}, {-1024, 0, 1024, 768}, {-900, 237, 840, 531}},
      {"below a panel of 32 px: the title bar comes out from under it",
       {100, 10, 400, 300}, {400, 300}, {0, 32, 1024, 736}, {100, 32, 400, 300}},
      {"larger than the area, free to shrink: shrunk to the area",
       {100, 50, 1000, 700}, {420, 266}, {0, 0, 800, 600}, {0, 0, 800, 600}},
      {"wider only: shrunk across, kept down", {100, 50, 1000, 300}, {420, 266}, {0, 0, 800, 600},
       {0, 50, 800, 300}},
      {"larger than the area and fixed: at its top left edge",
       {221, 166, 840, 531}, {840, 531}, {0, 0, 800, 600}, {0, 69, 840, 531}},
      {"shrinks to its least, no further, from the area's top left",
       {300, 300, 1000, 900}, {900, 700}, {0, 0, 800, 600}, {0, 0, 900, 700}},
      {"a portrait head narrower than the window", {0, 200, 840, 531}, {840, 531}, {0, 0, 768, 1024},
       {0, 200, 840, 531}},
  };
  for (const FitCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FitFrameInto(c.frame, c.least, c.area), c.expected) << Text(FitFrameInto(c.frame, c.least, c.area));
  }
}

TEST(AreaOf, TheAreaHoldingMostOfTheFrameElseTheNearest) {
  // The second head begins at the column after the primary's last, 1279, and is taller, so the
  // space below y 799 and left of x 1280 belongs to neither. A frame 400 wide at x 1000 has 280
  // columns on the primary; at x 1100 it has only 180 there and 220 on the second head, which then
  // wins. The frame at 200, 900 touches no head, and the primary is nearest, 100 px above it.
  const std::vector<QRect> heads = {{0, 0, 1280, 800}, {1280, 0, 1920, 1080}};
  struct Case {
    const char* name;
    QRect frame;
    int expected;
  } cases[] = {
      {"wholly on the primary", {100, 100, 400, 300}, 0},
      {"wholly on the second head", {1500, 100, 400, 300}, 1},
      {"mostly on the primary", {1000, 100, 400, 300}, 0},
      {"mostly on the second head", {1100, 100, 400, 300}, 1},
      {"below the primary, beside nothing: the nearest head", {200, 900, 400, 150}, 0},
      {"far right of everything", {4000, 100, 400, 300}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AreaOf(c.frame, heads), c.expected);
  }
  // With no areas there is no valid index, so the answer is -1. A caller that uses the result as
  // an index, as the desktop change test below does, must pass a list that is not empty.
  EXPECT_EQ(AreaOf({0, 0, 10, 10}, {}), -1);
}

using WindowsOnTwoHeadsTest = tessaly::test::ServiceWindowsTest;

// ---- opening on one head ----

TEST(OpeningArea, TheParentsHeadElseThePointersElseThePrimary) {
  const std::vector<QRect> heads = {{0, 0, 1280, 800}, {1280, 0, 1920, 1080}};
  // Builds one case's anchor; std::nullopt stands for a parent or pointer that is not there, which
  // makes the choice fall through to the next source. The primary is an index into the case's
  // areas, not a rectangle.
  const auto anchor = [](std::optional<QRect> parent, std::optional<QPoint> pointer, int primary) {
    OpeningAnchor a;
    a.parentFrame = parent;
    a.pointer = pointer;
    a.primary = primary;
    return a;
  };
  // The cases set the sources against each other to pin their order. A parent mostly on the first
  // head wins over a pointer and a primary that both name the second. A pointer at y 10, above a
  // free area that starts at y 32, lies in no area, and the choice goes to the primary, not to the
  // area nearest the pointer.
  struct Case {
    const char* name;
    std::vector<QRect> areas;
    OpeningAnchor anchor;
    int expected;
  } cases[] = {
      {"the parent on the second head, the pointer on the first", heads,
       anchor(QRect(1500, 100, 400, 300), QPoint(100, 100), 0), 1},
      {"the parent across the seam, mostly on the first", heads, anchor(QRect(1000, 100, 400, 300), QPoint(2000, 5), 1),
       0},
      {"no parent: the pointer's head", heads, anchor(std::nullopt, QPoint(2000, 500), 0), 1},
      {"the pointer on the seam's first pixel of the second head", heads, anchor(std::nullopt, QPoint(1280, 0), 0), 1},
      {"the pointer on a panel outside every free area: the primary", {{0, 32, 1280, 768}, {1280, 0, 1920, 1080}},
       anchor(std::nullopt, QPoint(100, 10), 1), 1},
      {"no pointer: the primary", heads, anchor(std::nullopt, std::nullopt, 1), 1},
      {"a primary index past the list: the first", heads, anchor(std::nullopt, std::nullopt, 5), 0},
      {"one head", {{0, 0, 800, 600}}, anchor(std::nullopt, QPoint(4000, 4000), 0), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OpeningArea(c.areas, c.anchor), c.expected);
  }
  EXPECT_EQ(OpeningArea({}, OpeningAnchor{}), -1);
}

// Fitting decides the size, and the centring uses that fitted size. 400 x 300 on 1024 x 768 leaves
// 624 and 468 to spare, so it stands at 312, 234; on another head that head's origin is added, as
// in 1280 + 760 = 2040. The 886 wide window shrinks to 800, and its spare height of 600 - 531 = 69
// is halved and rounded down to 34. A fixed side longer than the area starts at the area's edge
// instead of hanging out on both sides.
TEST(OpeningFrame, CentredInItsAreaAndFittedIntoIt) {
  struct Case {
    const char* name;
    QSize frame, least;
    QRect area, expected;
  } cases[] = {
      {"fits: centred", {400, 300}, {400, 300}, {0, 0, 1024, 768}, {312, 234, 400, 300}},
      {"on the second head: centred on it, not on the desktop", {400, 300}, {400, 300}, {1280, 0, 1920, 1080},
       {2040, 390, 400, 300}},
      {"on a head left of the primary", {400, 300}, {400, 300}, {-1024, 0, 1024, 768}, {-712, 234, 400, 300}},
      {"below a panel", {400, 300}, {400, 300}, {0, 32, 1024, 736}, {312, 250, 400, 300}},
      {"the settings window at 886 x 531 on 800 x 600, free to shrink to 700", {886, 531}, {700, 300},
       {0, 0, 800, 600}, {0, 34, 800, 531}},
      {"larger than the area and fixed: from its top left edge", {886, 700}, {886, 700}, {0, 0, 800, 600},
       {0, 0, 886, 700}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Text(OpeningFrame(c.frame, c.least, c.area)), Text(c.expected));
  }
}

// Two heads: every dialog opens inside the one head it belongs to, whole, in
// every language of the settings window, never across the seam.
TEST_F(WindowsOnTwoHeadsTest, EveryDialogOpensInsideOneHeadOfTwo) {
  openWindows();
  QCoreApplication::processEvents();
  struct Desktop {
    const char* name;
    std::vector<QRect> heads;
    OpeningAnchor anchor;
    int expected;
  };
  // This anchor serves two desktops: x 1290 is just past a seam at 1280 and well past one at 1024,
  // so the second head is expected in both.
  OpeningAnchor pointerRight;
  pointerRight.pointer = QPoint(1290, 400);
  OpeningAnchor pointerLeft;
  pointerLeft.pointer = QPoint(-5, 700);
  OpeningAnchor primarySecond;
  primarySecond.primary = 1;
  const Desktop desktops[] = {
      {"two 1280 x 800 side by side, pointer just right of the seam", {{0, 0, 1280, 800}, {1280, 0, 1280, 800}},
       pointerRight, 1},
      {"1024 x 768 left of a 1920 x 1080 primary, pointer on the left head",
       {{-1024, 0, 1024, 768}, {0, 0, 1920, 1080}}, pointerLeft, 0},
      {"no pointer: on the primary, the second of a stacked pair", {{0, 0, 1280, 1024}, {0, 1024, 1280, 1024}},
       primarySecond, 1},
      {"two 1024 x 768 heads: the settings window's width fits neither half of the desktop's centre",
       {{0, 0, 1024, 768}, {1024, 0, 1024, 768}}, pointerRight, 1},
  };
  for (const Desktop& desktop : desktops) {
    SCOPED_TRACE(desktop.name);
    const QRect head = desktop.heads[static_cast<size_t>(desktop.expected)];
    // The same windows go through all the desktops in turn, so each placement starts from wherever
    // the desktop before left the window. The result must depend on the heads and the anchor, not
    // on that earlier place.
    for (auto& [name, window] : windows_) {
      SCOPED_TRACE(name);
      PlaceOnOpening(window.get(), desktop.heads, desktop.anchor);
      const QRect frame = window->frameGeometry();
      EXPECT_TRUE(head.contains(frame)) << Text(frame) << " on " << Text(head);
      // Centred on its head.
      EXPECT_LE(std::abs(frame.center().x() - head.center().x()), 1) << Text(frame);
      // One pixel of slack on either axis, because an odd remainder cannot be split evenly: 69
      // spare rows leave 34 above and 35 below.
      EXPECT_LE(std::abs(frame.center().y() - head.center().y()), 1) << Text(frame);
      EXPECT_EQ(CutControls(window.get(), head).join(", ").toStdString(), "");
    }
  }
}

// ---- real windows against changing desktops ----

// A desktop change: the screens' free areas before and after, and where the
// windows stand on the desktop before it.
struct DesktopChange {
  const char* name;
  std::vector<QRect> before;
  std::vector<QRect> after;
  QPoint at;  // where the windows open, before the change
};

// Each case gives free areas, and the second list need not keep the order of the first, so an
// index is only good for its own list. With the second head removed, a 400 x 300 frame at 1700,
// 300 has to come back to x 1280 - 400 = 880 and keeps its y. With a head added on the left, a
// window inside the old primary is still covered and has to stay.
const DesktopChange kChanges[] = {
    {"smaller: 1280 x 800 to 1024 x 768", {{0, 0, 1280, 800}}, {{0, 0, 1024, 768}}, {221, 166}},
    {"larger: 1024 x 768 to 1280 x 1024", {{0, 0, 1024, 768}}, {{0, 0, 1280, 1024}}, {150, 200}},
    {"the primary moved below the other head",
     {{0, 0, 1280, 1024}, {1280, 0, 1024, 768}},
     {{0, 768, 1280, 1024}, {0, 0, 1024, 768}},
     {300, 600}},
    {"the second head removed",
     {{0, 0, 1280, 800}, {1280, 0, 1920, 1080}},
     {{0, 0, 1280, 800}},
     {1700, 300}},
    {"a head added left of the primary, which keeps its origin",
     {{0, 0, 1024, 768}},
     {{-1280, 0, 1280, 800}, {0, 0, 1024, 768}},
     {184, 166}},
    {"the primary's free area shrunk by a panel of 32 px at the top",
     {{0, 0, 1024, 768}},
     {{0, 32, 1024, 736}},
     {184, 10}},
    {"a portrait head in place of a wide one", {{0, 0, 1280, 800}}, {{0, 0, 768, 1024}}, {221, 166}},
};

using WindowsKeptInsideTest = tessaly::test::ServiceWindowsTest;

// Inside the area the window belongs to, or, for a side it cannot shrink to,
// from that area's edge.
bool FitsOrStartsAtTheEdge(const QRect& frame, const QRect& area) {
  // QRect::right() is left + width - 1, so both ends are compared inclusively: 840 wide from 184
  // ends at 1023, the last column of a 1024 wide area. A frame wider than its area has no place
  // inside, and then only its left edge is checked. The height is judged separately, so a window
  // may fit one way and not the other.
  const bool across = frame.width() <= area.width() ? frame.left() >= area.left() && frame.right() <= area.right()
                                                     : frame.left() == area.left();
  const bool down = frame.height() <= area.height() ? frame.top() >= area.top() && frame.bottom() <= area.bottom()
                                                     : frame.top() == area.top();
  return across && down;
}

TEST_F(WindowsKeptInsideTest, EveryWindowEndsInsideTheNewDesktopWithNothingCut) {
  openWindows();
  QCoreApplication::processEvents();
  for (const DesktopChange& change : kChanges) {
    SCOPED_TRACE(change.name);
    // The union of the new areas, so that a window lying across a seam counts as inside although
    // no single head contains it.
    QRegion after;
    for (const QRect& a : change.after) after += a;
    for (auto& [name, window] : windows_) {
      SCOPED_TRACE(name);
      // Opened inside the old desktop, at the case's place or as near it as
      // the window fits; the access point dialog, free to shrink, larger
      // than it needs.
      if (name == "access point") window->resize(1000, 700);
      window->move(change.at);
      // Sets the starting point: the case's place may not suit each window's size on the old
      // desktop. The frame and size are therefore read after this call, and everything below is
      // measured against them.
      KeepInsideDesktop(window.get(), change.before);
      const QRect before = window->frameGeometry();
      const QSize size = window->size();
      KeepInsideDesktop(window.get(), change.after);
      const QRect frame = window->frameGeometry();
      // Nothing of the old frame lies outside the new desktop, so it must not have moved at all;
      // the checks for windows brought back in do not apply.
      if (QRegion(before).subtracted(after).isEmpty()) {
        EXPECT_EQ(Text(frame), Text(before)) << "a window inside the new desktop moved";
        continue;
      }
      // The area is looked up from the frame before the change, since that decides where the
      // window belongs. Looking it up from the new frame would accept a window moved to the wrong
      // head.
      const QRect area = change.after[static_cast<size_t>(AreaOf(before, change.after))];
      EXPECT_TRUE(FitsOrStartsAtTheEdge(frame, area)) << Text(frame) << " in " << Text(area);
      // Larger than the area only where its least size is.
      const QSize least = window->minimumSize() + (frame.size() - window->size());
      // The least size includes the window's border and title bar, because it is compared with
      // frame sizes. In a 768 wide area a frame whose least width is 840 may stay at 840, but one
      // whose least is 420 must come down to 768.
      EXPECT_LE(frame.width(), std::max(area.width(), least.width()));
      EXPECT_LE(frame.height(), std::max(area.height(), least.height()));
      EXPECT_GE(window->width(), window->minimumWidth());
      EXPECT_GE(window->height(), window->minimumHeight());
      // Following a change may shrink a window but not enlarge it, even when the new area has room
      // to spare.
      EXPECT_LE(window->width(), size.width());
      EXPECT_LE(window->height(), size.height());
      // A side that cannot shrink enough leaves part of the window outside the area, where
      // controls are bound to be cut, so they are checked only when the whole frame is inside.
      if (area.contains(frame)) {
        EXPECT_EQ(CutControls(window.get(), area).join(", ").toStdString(), "");
      }
    }
  }
}

// A larger desktop moves nothing: every window stays where it stood, at its
// size, also one that lies across the seam of two heads.
TEST_F(WindowsKeptInsideTest, ALargerDesktopMovesNothing) {
  openWindows();
  QCoreApplication::processEvents();
  const std::vector<QRect> small = {{0, 0, 1024, 768}, {1024, 0, 1024, 768}};
  // Each of these covers the whole small desktop, so no window there loses ground. The first also
  // shifts the seam from 1024 to 1280, and the last adds a head at negative x, which must not pull
  // windows towards it.
  const std::vector<QRect> larger[] = {{{0, 0, 1280, 1024}, {1280, 0, 1280, 1024}},
                                       {{0, 0, 1024, 768}, {1024, 0, 1024, 768}, {2048, 0, 1920, 1080}},
                                       {{-1920, 0, 1920, 1080}, {0, 0, 1024, 768}, {1024, 0, 1024, 768}}};
  // The first place is near the corner of the left head; from the second, a window wider than 324
  // px reaches across the seam at 1024.
  for (const QPoint at : {QPoint(40, 30), QPoint(700, 100)}) {
    for (auto& [name, window] : windows_) {
      SCOPED_TRACE(name);
      window->move(at);
      KeepInsideDesktop(window.get(), small);
      const QRect before = window->frameGeometry();
      for (const std::vector<QRect>& desktop : larger) {
        // The desktops follow one another without putting the window back, and each result is
        // compared with the first frame, so small shifts would add up and show.
        KeepInsideDesktop(window.get(), desktop);
        EXPECT_EQ(Text(window->frameGeometry()), Text(before));
      }
    }
  }
}

// The follower that start-up installs, through the one signal the pages
// follow: after a change every shown, framed window stands inside the screen
// (the offscreen platform's one), while a frameless window (a full-screen
// page, a tip), a hidden one and a minimised one are left where they are.
TEST_F(WindowsKeptInsideTest, AfterAChangeTheFollowerMovesEveryShownFramedWindowAndNoOther) {
  // The pointer owns the follower and removes it when the test ends, so it does not go on moving
  // windows in later tests. A second installation must hand back the same object rather than add
  // another one.
  const std::unique_ptr<QObject> follower(InstallWindowsFollowScreens(*qApp));
  EXPECT_EQ(InstallWindowsFollowScreens(*qApp), follower.get());
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  // Only 100 px from the last column and 50 px from the last row, so a 300 x 200 window placed
  // here hangs out on both sides. On a 1024 x 768 screen this is 923, 717.
  const QPoint past = screen.bottomRight() - QPoint(100, 50);
  openWindows();
  QWidget frameless(nullptr, Qt::FramelessWindowHint), hidden, minimised;
  for (QWidget* w : {&frameless, &hidden, &minimised}) w->resize(300, 200);
  frameless.show();
  minimised.showMinimized();
  QCoreApplication::processEvents();
  for (auto& [name, window] : windows_) window->move(past);
  for (QWidget* w : {&frameless, &hidden, &minimised}) w->move(past);

  // The signal is sent by hand and the screen itself keeps its size; the windows are outside only
  // because they were moved there.
  emit tessaly::screenGeometryChanges().changed();
  const auto inside = [&](const QWidget* w) { return FitsOrStartsAtTheEdge(w->frameGeometry(), screen); };
  // The follower acts after the signal, through the event loop, so events are processed until the
  // windows are inside. The wait's result is not used: the loop below names each window that
  // stayed out.
  tessaly::test::waitUntil([&] {
    QCoreApplication::processEvents();
    return std::all_of(windows_.begin(), windows_.end(), [&](const auto& w) { return inside(w.second.get()); });
  });
  for (auto& [name, window] : windows_) {
    EXPECT_TRUE(inside(window.get())) << name << " at " << Text(window->frameGeometry());
  }
  // Read only after the wait, when the follower has had its turn; right after the signal these
  // checks would hold even if it went on to move the three windows.
  EXPECT_EQ(frameless.pos(), past) << "frameless";
  EXPECT_EQ(hidden.pos(), past) << "hidden";
  EXPECT_EQ(minimised.pos(), past) << "minimised";
}

}  // namespace
