// The XRandR backend counts a change only when the screen has the asked size
// afterwards, both width and height, read back from the server. Xvfb refuses
// every change that would leave its one CRTC at another size, so a go-between
// gives the server another mode than the backend asked for: RandR accepts it,
// and the screen ends at another size.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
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
  // The size asked for, and the modes the go-between gives the server
  // instead: another height of the same width, another width of the same
  // height, both other. Each fits the screen of the size asked for, so the
  // server accepts every one.
  const std::pair<int, int> asked{1024, 768};
  const std::pair<int, int> substitutes[] = {{1024, 600}, {800, 768}, {800, 600}};
  ASSERT_TRUE(tessaly::test::addOutputMode(x.display(), asked.first, asked.second));
  for (const auto& [w, h] : substitutes) ASSERT_TRUE(tessaly::test::addOutputMode(x.display(), w, h));
  const ScreenState before = readScreen(x.display());
  ASSERT_EQ(before.crtcSize, std::make_pair(1280, 1024));
  ASSERT_NE(before.randrOpcode, 0);

  tessaly::test::XRequestProxy proxy(x.number());
  ASSERT_TRUE(proxy.ok());
  const auto backend = tessaly::platform::createXRandrScreenResolution(proxy.display());
  // The mode field of a CRTC set follows the CRTC, two timestamps, x and y.
  constexpr int kModeOffset = 20;
  int rewritten = 0;
  for (const auto& substitute : substitutes) {
    SCOPED_TRACE(std::to_string(substitute.first) + "x" + std::to_string(substitute.second) + " instead");
    const RRMode mode = readScreen(x.display(), substitute).modeOfWanted;
    ASSERT_NE(mode, static_cast<RRMode>(None));
    proxy.rewrite(before.randrOpcode, X_RRSetCrtcConfig, kModeOffset, static_cast<std::uint32_t>(mode));
    EXPECT_EQ(backend->change(asked.first, asked.second), ResolutionChange::Failed);
    EXPECT_EQ(proxy.rewritten(), ++rewritten);
    EXPECT_EQ(readScreen(x.display()).crtcSize, substitute);
  }

  // The same change through the go-between, passed as asked, is made.
  proxy.stopRewriting();
  EXPECT_EQ(backend->change(asked.first, asked.second), ResolutionChange::Changed);
  EXPECT_EQ(proxy.rewritten(), rewritten);
  EXPECT_EQ(readScreen(x.display()).crtcSize, asked);
}

}  // namespace
