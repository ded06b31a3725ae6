// The XRandR backend of the screen resolution service: the primary output's
// CRTC is given a mode of the asked size from the output's own list, the
// screen is sized to fit it, and the result is read back from the server.

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>

#include "Base/DebugLog.h"
#include "Platform/ScreenResolution.h"

namespace tessaly::platform {
namespace {

// X errors of our own connections are recorded per connection (Xlib's default
// handler would end the process); those of other connections go on to the
// handler that was installed before.
std::mutex g_errorMutex;
std::map<Display*, int> g_errors;
XErrorHandler g_previousHandler = nullptr;
std::once_flag g_handlerOnce;

int onXError(Display* display, XErrorEvent* error) {
  {
    std::lock_guard<std::mutex> lock(g_errorMutex);
    auto it = g_errors.find(display);
    if (it != g_errors.end()) {
      if (it->second == 0) it->second = error->error_code;
      return 0;
    }
  }
  return g_previousHandler != nullptr ? g_previousHandler(display, error) : 0;
}

class Connection {
 public:
  explicit Connection(const std::string& name) {
    std::call_once(g_handlerOnce, [] { g_previousHandler = XSetErrorHandler(onXError); });
    display_ = XOpenDisplay(name.empty() ? nullptr : name.c_str());
    if (display_ != nullptr) {
      std::lock_guard<std::mutex> lock(g_errorMutex);
      g_errors[display_] = 0;
    }
  }
  ~Connection() {
    if (display_ == nullptr) return;
    XCloseDisplay(display_);
    std::lock_guard<std::mutex> lock(g_errorMutex);
    g_errors.erase(display_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Display* display() const { return display_; }
  // The first X error since the connection opened (0: none), after a sync.
  int error() {
    XSync(display_, False);
    std::lock_guard<std::mutex> lock(g_errorMutex);
    return g_errors[display_];
  }

 private:
  Display* display_ = nullptr;
};

struct Resources {
  Resources(Display* d, Window root) : r(XRRGetScreenResourcesCurrent(d, root)) {}
  ~Resources() {
    if (r != nullptr) XRRFreeScreenResources(r);
  }
  XRRScreenResources* r;
};

struct OutputInfo {
  OutputInfo(Display* d, XRRScreenResources* res, RROutput o) : o(XRRGetOutputInfo(d, res, o)) {}
  ~OutputInfo() {
    if (o != nullptr) XRRFreeOutputInfo(o);
  }
  XRROutputInfo* o;
};

struct CrtcInfo {
  CrtcInfo(Display* d, XRRScreenResources* res, RRCrtc c) : c(XRRGetCrtcInfo(d, res, c)) {}
  ~CrtcInfo() {
    if (c != nullptr) XRRFreeCrtcInfo(c);
  }
  XRRCrtcInfo* c;
};

// The primary output, else the first connected output that drives a CRTC.
RROutput primaryOutput(Display* d, Window root, XRRScreenResources* res) {
  const RROutput primary = XRRGetOutputPrimary(d, root);
  if (primary != None) return primary;
  for (int i = 0; i < res->noutput; ++i) {
    OutputInfo info(d, res, res->outputs[i]);
    if (info.o != nullptr && info.o->connection == RR_Connected && info.o->crtc != None) return res->outputs[i];
  }
  return None;
}

const XRRModeInfo* modeById(const XRRScreenResources* res, RRMode id) {
  for (int i = 0; i < res->nmode; ++i) {
    if (res->modes[i].id == id) return &res->modes[i];
  }
  return nullptr;
}

class XRandrScreenResolution : public ScreenResolution {
 public:
  explicit XRandrScreenResolution(std::string displayName) : displayName_(std::move(displayName)) {}

  ResolutionChange change(int width, int height) override {
    const char* fn = "XRandrScreenResolution";
    Connection x(displayName_);
    Display* d = x.display();
    if (d == nullptr) {
      LogToDebugFile(DBG_PUB, fn, 3, "cannot open X display \"%s\"", shownName());
      return ResolutionChange::Failed;
    }
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XRRQueryExtension(d, &eventBase, &errorBase) || !XRRQueryVersion(d, &major, &minor) ||
        (major == 1 && minor < 3)) {
      LogToDebugFile(DBG_PUB, fn, 3, "X display \"%s\" has no RandR 1.3", shownName());
      return ResolutionChange::Failed;
    }
    const Window root = DefaultRootWindow(d);
    Resources res(d, root);
    if (res.r == nullptr) return ResolutionChange::Failed;
    const RROutput output = primaryOutput(d, root, res.r);
    if (output == None) {
      LogToDebugFile(DBG_PUB, fn, 3, "no output drives a screen");
      return ResolutionChange::Failed;
    }
    OutputInfo out(d, res.r, output);
    if (out.o == nullptr || out.o->crtc == None) return ResolutionChange::Failed;
    RRMode chosen = None;
    for (int i = 0; i < out.o->nmode && chosen == None; ++i) {
      const XRRModeInfo* mode = modeById(res.r, out.o->modes[i]);
      if (mode != nullptr && static_cast<int>(mode->width) == width && static_cast<int>(mode->height) == height) {
        chosen = mode->id;
      }
    }
    if (chosen == None) {
      LogToDebugFile(DBG_PUB, fn, 3, "output %s offers no mode %dx%d", out.o->name, width, height);
      return ResolutionChange::NotOffered;
    }
    CrtcInfo crtc(d, res.r, out.o->crtc);
    if (crtc.c == nullptr) return ResolutionChange::Failed;
    // The screen holds every CRTC: this one at its new size, the others as
    // they are.
    int screenW = crtc.c->x + width, screenH = crtc.c->y + height;
    for (int i = 0; i < res.r->ncrtc; ++i) {
      if (res.r->crtcs[i] == out.o->crtc) continue;
      CrtcInfo other(d, res.r, res.r->crtcs[i]);
      if (other.c == nullptr || other.c->mode == None) continue;
      screenW = std::max(screenW, other.c->x + static_cast<int>(other.c->width));
      screenH = std::max(screenH, other.c->y + static_cast<int>(other.c->height));
    }
    int minW = 0, minH = 0, maxW = 0, maxH = 0;
    XRRGetScreenSizeRange(d, root, &minW, &minH, &maxW, &maxH);
    if (screenW > maxW || screenH > maxH) {
      LogToDebugFile(DBG_PUB, fn, 3, "a %dx%d screen exceeds the largest one, %dx%d", screenW, screenH, maxW, maxH);
      return ResolutionChange::NotOffered;
    }
    const int screen = DefaultScreen(d);
    const int oldW = DisplayWidth(d, screen), oldH = DisplayHeight(d, screen);
    // Millimetres in proportion: the screen keeps its dots per inch.
    auto mm = [](int pixels, int oldPixels, int oldMm) {
      return oldPixels > 0 && oldMm > 0 ? std::max(1, oldMm * pixels / oldPixels) : std::max(1, pixels * 254 / 960);
    };
    const int mmW = DisplayWidthMM(d, screen), mmH = DisplayHeightMM(d, screen);
    XGrabServer(d);
    // A larger screen first, so that the CRTC fits it; a smaller one after.
    if (screenW > oldW || screenH > oldH) {
      const int w = std::max(screenW, oldW), h = std::max(screenH, oldH);
      XRRSetScreenSize(d, root, w, h, mm(w, oldW, mmW), mm(h, oldH, mmH));
    }
    const Status set = XRRSetCrtcConfig(d, res.r, out.o->crtc, CurrentTime, crtc.c->x, crtc.c->y, chosen,
                                        crtc.c->rotation, crtc.c->outputs, crtc.c->noutput);
    if (set == RRSetConfigSuccess && (screenW != oldW || screenH != oldH)) {
      XRRSetScreenSize(d, root, screenW, screenH, mm(screenW, oldW, mmW), mm(screenH, oldH, mmH));
    }
    XUngrabServer(d);
    const int error = x.error();
    if (set != RRSetConfigSuccess || error != 0) {
      LogToDebugFile(DBG_PUB, fn, 3, "switching to %dx%d refused (status %d, X error %d)", width, height,
                     static_cast<int>(set), error);
      return ResolutionChange::Failed;
    }
    // Read back: only a screen that has the size now counts as changed.
    Resources after(d, root);
    if (after.r == nullptr) return ResolutionChange::Failed;
    CrtcInfo now(d, after.r, out.o->crtc);
    const bool changed = now.c != nullptr && static_cast<int>(now.c->width) == width &&
                         static_cast<int>(now.c->height) == height;
    LogToDebugFile(DBG_PUB, fn, changed ? 6 : 3, "screen %s %dx%d", changed ? "switched to" : "did not take", width,
                   height);
    return changed ? ResolutionChange::Changed : ResolutionChange::Failed;
  }

 private:
  const char* shownName() const {
    if (!displayName_.empty()) return displayName_.c_str();
    const char* env = std::getenv("DISPLAY");
    return env != nullptr ? env : "";
  }

  std::string displayName_;
};

}  // namespace

std::unique_ptr<ScreenResolution> createXRandrScreenResolution(const std::string& displayName) {
  return std::make_unique<XRandrScreenResolution>(displayName);
}

}  // namespace tessaly::platform
