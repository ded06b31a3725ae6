#pragma once
// A desktop given as data to the screen geometry's owner, as the window
// system would describe it.

#include <QRect>
#include <utility>
#include <vector>

#include "Pub/Output/ScreenGeometry.h"

namespace tessaly::test {

// The screens in the desktop's order, primary the index of the primary one;
// the virtual desktop is their bounding rectangle.
inline ScreenLayout screenLayout(int primary, std::vector<QRect> screens) {
  ScreenLayout l;
  l.primary = primary;
  l.screens = std::move(screens);
  for (const QRect& r : l.screens) l.virtualDesktop |= r;
  return l;
}

}  // namespace tessaly::test
