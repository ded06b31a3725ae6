/*
 * Reads the root window's pixels and feeds input to an X server over Xlib, XTest and RandR. The
 * grab and input functions work on the caller's connection, whereas adding a mode opens and closes
 * one of its own. Whatever changes the server ends in XSync, so the server has processed the
 * requests by the time the function returns.
 */
#include "support/XScreen.h"

#include <cstdio>
#include <cstring>

// Xlib's macros clash with other headers: it comes last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>

namespace tessaly::test {
namespace {

bool hasXTest(Display* d) {
  int event = 0, error = 0, major = 0, minor = 0;
  return XTestQueryExtension(d, &event, &error, &major, &minor) == True;
}

// One channel of a pixel, scaled to 0..255 whatever the visual's mask.
int channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  int shift = 0;
  while (((mask >> shift) & 1UL) == 0) ++shift;
  const unsigned long max = mask >> shift;
  // With mask 0xF800 the shift is 11 and max is 31, so pixel 0x8000 gives 16 * 255 / 31 = 131.
  return static_cast<int>(((pixel & mask) >> shift) * 255 / max);
}

}  // namespace

QImage grabScreen(Display* d, const QRect& area) {
  if (d == nullptr || area.isEmpty()) return {};
  const Window root = DefaultRootWindow(d);
  XWindowAttributes attrs{};
  if (XGetWindowAttributes(d, root, &attrs) == 0) return {};
  // XGetImage on a rectangle that leaves the root window raises an X error, and Xlib's default
  // handler ends the program on one.
  if (!QRect(0, 0, attrs.width, attrs.height).contains(area)) return {};
  XImage* x = XGetImage(d, root, area.x(), area.y(), static_cast<unsigned>(area.width()),
                        static_cast<unsigned>(area.height()), AllPlanes, ZPixmap);
  if (x == nullptr) return {};
  QImage image(area.size(), QImage::Format_RGB32);
  // In this layout a pixel already matches QRgb, so whole rows can be copied; other layouts go
  // pixel by pixel through the masks.
  const bool direct = x->bits_per_pixel == 32 && x->byte_order == LSBFirst && x->red_mask == 0xFF0000 &&
                      x->green_mask == 0xFF00 && x->blue_mask == 0xFF;
  for (int y = 0; y < area.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    if (direct) {
      std::memcpy(line, x->data + static_cast<long>(y) * x->bytes_per_line, static_cast<size_t>(area.width()) * 4);
      // The fourth byte carries no colour in X, while Format_RGB32 expects it to be 0xFF.
      for (int i = 0; i < area.width(); ++i) line[i] |= 0xFF000000u;
      continue;
    }
    for (int i = 0; i < area.width(); ++i) {
      const unsigned long p = XGetPixel(x, i, y);
      line[i] = qRgb(channel(p, x->red_mask), channel(p, x->green_mask), channel(p, x->blue_mask));
    }
  }
  XDestroyImage(x);
  return image;
}

bool typeKeyInto(Display* d, unsigned long window, const char* keysymName) {
  if (d == nullptr || !hasXTest(d)) return false;
  const KeySym sym = XStringToKeysym(keysymName);
  if (sym == NoSymbol) return false;
  const KeyCode code = XKeysymToKeycode(d, sym);
  if (code == 0) return false;
  // The focus request goes out before the key events on the same connection, so the server handles
  // it first. No modifier is pressed along with the key.
  if (window != 0) XSetInputFocus(d, window, RevertToPointerRoot, CurrentTime);
  XTestFakeKeyEvent(d, code, True, CurrentTime);
  XTestFakeKeyEvent(d, code, False, CurrentTime);
  XSync(d, False);
  return true;
}

bool movePointerTo(Display* d, int x, int y) {
  if (d == nullptr || !hasXTest(d)) return false;
  // Screen -1 means the screen the pointer is on now.
  XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
  XSync(d, False);
  return true;
}

bool addOutputMode(const std::string& displayName, int width, int height) {
  Display* d = XOpenDisplay(displayName.c_str());
  if (d == nullptr) return false;
  const Window root = DefaultRootWindow(d);
  XRRScreenResources* res = XRRGetScreenResources(d, root);
  const bool ok = res != nullptr && res->noutput > 0;
  if (ok) {
    char name[32];
    snprintf(name, sizeof name, "%dx%d", width, height);
    XRRModeInfo mode;
    memset(&mode, 0, sizeof mode);
    mode.width = static_cast<unsigned>(width);
    mode.height = static_cast<unsigned>(height);
    // The blanking is fixed, so the refresh rate falls as the size grows: 1024x768 has totals of
    // 1328 by 798, and 63500000 / (1328 * 798) is about 59.9 Hz.
    mode.dotClock = 63500000;
    mode.hSyncStart = static_cast<unsigned>(width + 48);
    mode.hSyncEnd = static_cast<unsigned>(width + 152);
    mode.hTotal = static_cast<unsigned>(width + 304);
    mode.vSyncStart = static_cast<unsigned>(height + 3);
    mode.vSyncEnd = static_cast<unsigned>(height + 7);
    mode.vTotal = static_cast<unsigned>(height + 30);
    mode.name = name;
    mode.nameLength = static_cast<unsigned>(strlen(name));
    const RRMode id = XRRCreateMode(d, root, &mode);
    // The new mode only joins the first output's list; the current screen size stays as it is.
    XRRAddOutputMode(d, res->outputs[0], id);
    XSync(d, False);
  }
  if (res != nullptr) XRRFreeScreenResources(res);
  XCloseDisplay(d);
  return ok;
}

}  // namespace tessaly::test
