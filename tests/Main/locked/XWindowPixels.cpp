/*
 * Reads a window's image over its own X connection and repacks each pixel by the image's channel
 * masks. The outputs are written only once an image was obtained, so on failure the caller keeps
 * its former values.
 */
#include "XWindowPixels.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tessaly::test {

namespace {

// The 8 bits of pixel under mask.
unsigned channel(unsigned long pixel, unsigned long mask) {
  // Shifting by the mask's trailing zeros brings the channel to bit 0: pixel 0x123456 under 0xff00
  // gives 0x34. __builtin_ctzl is undefined for 0, hence the test.
  return mask == 0 ? 0 : static_cast<unsigned>((pixel & mask) >> __builtin_ctzl(mask)) & 0xff;
}

}  // namespace

bool windowPixels(const std::string& display, unsigned long window, int& width, int& height,
                  std::vector<unsigned>& rgb) {
  Display* connection = XOpenDisplay(display.c_str());
  if (connection == nullptr) return false;
  // A window gone meanwhile is an error the look survives.
  XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  XWindowAttributes attributes = {};
  XImage* image = XGetWindowAttributes(connection, window, &attributes) != 0
                      ? XGetImage(connection, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap)
                      : nullptr;
  // Errors still under way must arrive before the former handler returns; Xlib's default one ends
  // the process.
  XSync(connection, False);
  XSetErrorHandler(previous);
  if (image != nullptr) {
    width = image->width;
    height = image->height;
    rgb.clear();
    rgb.reserve(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const unsigned long pixel = XGetPixel(image, x, y);
        rgb.push_back(channel(pixel, image->red_mask) << 16 | channel(pixel, image->green_mask) << 8 |
                      channel(pixel, image->blue_mask));
      }
    }
    XDestroyImage(image);
  }
  XCloseDisplay(connection);
  return image != nullptr;
}

}  // namespace tessaly::test
