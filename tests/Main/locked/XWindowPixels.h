#pragma once
// A window's pixels as an independent X client reads them (XGetImage on a
// connection of its own), kept apart from the tests so that Xlib's macros
// stay out of them.

#include <string>
#include <vector>

namespace tessaly::test {

// The window's pixels row by row, each 0xRRGGBB; false when the window
// cannot be read (gone, not shown).
bool windowPixels(const std::string& display, unsigned long window, int& width, int& height,
                  std::vector<unsigned>& rgb);

}  // namespace tessaly::test
