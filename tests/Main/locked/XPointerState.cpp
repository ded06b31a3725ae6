/*
 * Asks the X server for the pointer state on a connection opened and closed within the call. down
 * is written only when the query succeeds, so a false return leaves it untouched.
 */
#include "XPointerState.h"

#include <X11/Xlib.h>

namespace tessaly::test {

bool leftButtonDown(const std::string& display, bool& down) {
  Display* connection = XOpenDisplay(display.c_str());
  if (connection == nullptr) return false;
  Window root = 0;
  Window child = 0;
  int rootX = 0, rootY = 0, x = 0, y = 0;
  unsigned int mask = 0;
  const bool ok = XQueryPointer(connection, DefaultRootWindow(connection), &root, &child, &rootX, &rootY, &x, &y,
                                &mask) != 0;
  XCloseDisplay(connection);
  if (!ok) return false;
  down = (mask & Button1Mask) != 0;
  return true;
}

}  // namespace tessaly::test
