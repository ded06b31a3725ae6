// The XRandR backend counts a change only when the screen has the asked size
// afterwards, read back from the server. Xvfb refuses every change that would
// leave its one CRTC at another size, so a go-between gives the server
// another mode than the backend asked for: RandR accepts it, and the screen
// ends at another size.

#include <gtest/gtest.h>

#include <ostream>
#include <utility>

#include "Platform/ScreenResolution.h"
#include "support/XRequestProxy.h"
#include "support/XScreen.h"
#include "support/Xvfb.h"

// Xlib's macros clash with other headers: it comes last.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace tessaly::platform {
// For readable failures.
void PrintTo(ResolutionChange change, std::ostream* out) {
  *out << (change == ResolutionChange::Changed      ? "Changed"
           : change == ResolutionChange::NotOffered ? "NotOffered"
                                                    : "Failed");
}
}  // namespace tessaly::platform

namespace {

using tessaly::platform::ResolutionChange;

// What another client of the server sees: the first output's CRTC size, the
// id of the mode of size wanted, and the RandR major opcode.
struct ScreenState {
  std::pair<int, int> crtcSize{0, 0};
  RRMode modeOfWanted = None;
  int randrOpcode = 0;
};

ScreenState readScreen(const std::string& displayName, std::pair<int, int> wanted = {0, 0}) {
  ScreenState state;
  Display* d = XOpenDisplay(displayName.c_str());
  if (d == nullptr) return state;
  int event = 0, error = 0;
  XQueryExtension(d, "RANDR", &state.randrOpcode, &event, &error);
  XRRScreenResources* res = XRRGetScreenResourcesCurrent(d, DefaultRootWindow(d));
  if (res != nullptr) {
    for (int i = 0; i < res->nmode; ++i) {
      if (static_cast<int>(res->modes[i].width) == wanted.first &&
          static_cast<int>(res->modes[i].height) == wanted.second) {
        state.modeOfWanted = res->modes[i].id;
      }
    }
  }
  if (res != nullptr && res->noutput > 0) {
    XRROutputInfo* out = XRRGetOutputInfo(d, res, res->outputs[0]);
    XRRCrtcInfo* crtc = out != nullptr && out->crtc != None ? XRRGetCrtcInfo(d, res, out->crtc) : nullptr;
    if (crtc != nullptr) {
      state.crtcSize = {static_cast<int>(crtc->width), static_cast<int>(crtc->height)};
      XRRFreeCrtcInfo(crtc);
    }
    if (out != nullptr) XRRFreeOutputInfo(out);
  }
  if (res != nullptr) XRRFreeScreenResources(res);
  XCloseDisplay(d);
  return state;
}

TEST(XRandrScreenResolutionTest, AChangeTheServerAcceptsAtAnotherSizeIsNotCountedAsMade) {
  // Xvfb's screen never grows past the size it started with: the sizes asked
  // for lie below it.
  tessaly::test::Xvfb x("1280x1024x24");
  ASSERT_TRUE(x.ok()) << x.error();
  ASSERT_TRUE(tessaly::test::addOutputMode(x.display(), 1024, 768));
  ASSERT_TRUE(tessaly::test::addOutputMode(x.display(), 800, 600));
  const ScreenState before = readScreen(x.display(), {800, 600});
  ASSERT_EQ(before.crtcSize, std::make_pair(1280, 1024));
  ASSERT_NE(before.modeOfWanted, static_cast<RRMode>(None));
  ASSERT_NE(before.randrOpcode, 0);

  tessaly::test::XRequestProxy proxy(x.number());
  ASSERT_TRUE(proxy.ok());
  const auto backend = tessaly::platform::createXRandrScreenResolution(proxy.display());
  // Every CRTC set through the go-between takes the 800x600 mode: the mode
  // field follows the CRTC, two timestamps, x and y. The screen of 1024x768
  // that the backend sets holds that CRTC, so the server accepts all.
  constexpr int kModeOffset = 20;
  proxy.rewrite(before.randrOpcode, X_RRSetCrtcConfig, kModeOffset, static_cast<std::uint32_t>(before.modeOfWanted));
  EXPECT_EQ(backend->change(1024, 768), ResolutionChange::Failed);
  EXPECT_EQ(proxy.rewritten(), 1);
  EXPECT_EQ(readScreen(x.display()).crtcSize, std::make_pair(800, 600));

  // The same change through the go-between, passed as asked, is made.
  proxy.stopRewriting();
  EXPECT_EQ(backend->change(1024, 768), ResolutionChange::Changed);
  EXPECT_EQ(proxy.rewritten(), 1);
  EXPECT_EQ(readScreen(x.display()).crtcSize, std::make_pair(1024, 768));
}

}  // namespace
