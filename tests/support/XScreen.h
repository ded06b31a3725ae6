#pragma once
// What an X server shows, read as any other client reads it: the pixels of
// the root window (what is on the screen, whoever drew it), and keys typed
// and the pointer moved through XTest, as a user's devices would.
//
// Xlib's macros clash with other headers, so this header does not include it.

#include <QImage>
#include <QRect>
#include <string>

struct _XDisplay;  // Xlib's Display

namespace tessaly::test {

// The root window's pixels inside `area` (root coordinates), as RGB32; a null
// image when the area lies outside the root window or the read fails.
QImage grabScreen(_XDisplay* display, const QRect& area);

// Presses and releases the key of `keysymName` ("Escape", "c") through
// XTest, after giving `window` the input focus; with window 0 the key goes
// wherever the focus is. False when the server has no XTest or no key for
// that name.
bool typeKeyInto(_XDisplay* display, unsigned long window, const char* keysymName);

// Moves the pointer to (x, y) on the root window through XTest.
bool movePointerTo(_XDisplay* display, int x, int y);

// Offers one more size on the server's first output, as a monitor would
// (Xvfb offers only the size it started with). False when the server has no
// output.
bool addOutputMode(const std::string& displayName, int width, int height);

}  // namespace tessaly::test
