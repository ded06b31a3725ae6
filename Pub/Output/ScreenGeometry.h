#pragma once
// The desktop's screens as the boards use them: a main (primary) screen with
// its origin at (0, 0) and at most one further screen, the sub screen. Every
// registered board covers one pixel rectangle (ActScreenX/Y, ActScreenStartX/Y
// of its connect record); a rectangle that starts at (0, 0) is on the main
// screen, any other origin means the sub screen.
//
// Written on the GUI thread (start-up, a change of the screen count, the
// calibration page); the device threads read the globals and rectangles
// while they are rewritten, as the registry is read, without a lock.

#include <QRect>
#include <vector>

// Width and height of the main screen.
extern int g_nMainScreenX;
extern int g_nMainScreenY;
// Size and origin of the sub screen; all 0 when there is none.
extern int g_nSubScreenX;
extern int g_nSubScreenY;
extern int g_nSubStartX;
extern int g_nSubStartY;

// Sets the screen rectangle of board comNo and arms its right-click test for
// the next stroke; nothing when the board is not registered.
void Pub_SetScreenParm(int comNo, int width, int height, int startX, int startY);
// Reads the desktop's screens and recomputes the screen globals and every
// registered board's rectangle.
void Pub_FreshScreenInfo();

namespace tessaly {

// What Pub_FreshScreenInfo reads of the desktop.
struct ScreenLayout {
  int primary = 0;            // index of the primary screen in `screens`, -1 none
  QRect virtualDesktop;       // the bounding rectangle of all screens
  std::vector<QRect> screens; // every screen's geometry, in the desktop's order
};

// The desktop as the running QGuiApplication sees it (empty without one).
ScreenLayout readScreenLayout();
// The recomputation of Pub_FreshScreenInfo for a given desktop.
void applyScreenLayout(const ScreenLayout& layout);

}  // namespace tessaly
