#include "Gui/DialogKit/WindowPlacement.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QRegion>
#include <QScreen>
#include <QVariant>
#include <QWidget>
#include <algorithm>
#include <cstdint>
#include <limits>

#include "Base/DebugLog.h"
#include "Pub/Output/ScreenGeometry.h"

namespace {

constexpr char kFollowerName[] = "tessalyWindowsFollowScreens";

// The start of a side of `length` kept inside [low, low + room): at `low`
// when it is longer than the room.
int StartInside(int start, int length, int low, int room) {
  if (length >= room) return low;
  return std::clamp(start, low, low + room - length);
}

std::int64_t Surface(const QRect& r) { return r.isEmpty() ? 0 : std::int64_t(r.width()) * r.height(); }

// Squared distance from a point to the nearest point of a rectangle.
std::int64_t DistanceSquared(const QPoint& p, const QRect& r) {
  const std::int64_t dx = p.x() < r.left() ? r.left() - p.x() : p.x() > r.right() ? p.x() - r.right() : 0;
  const std::int64_t dy = p.y() < r.top() ? r.top() - p.y() : p.y() > r.bottom() ? p.y() - r.bottom() : 0;
  return dx * dx + dy * dy;
}

// The windows the window manager frames. The frameless ones (full-screen
// pages, tips, notices, the tray icon's own window inside the tray), menus
// and tool tips place themselves.
bool IsFramedWindow(const QWidget* w) {
  const Qt::WindowType type = w->windowType();
  return (type == Qt::Window || type == Qt::Dialog) && !(w->windowFlags() & Qt::FramelessWindowHint);
}

std::vector<QRect> FreeScreenAreas() {
  std::vector<QRect> areas;
  for (const QScreen* s : QGuiApplication::screens()) areas.push_back(s->availableGeometry());
  return areas;
}

// Gives the window the frame `fitted`; `frame` is the one it has.
void SetFrame(QWidget* window, const QRect& frame, const QRect& fitted) {
  // The frame's title bar and borders are what the window adds to its size.
  const QSize border = frame.size() - window->size();
  if (fitted.size() != frame.size()) window->resize(fitted.size() - border);
  // A window's position is its frame's.
  window->move(fitted.topLeft());
}

// The least frame of the window: its minimum size with its title bar and
// borders.
QSize LeastFrame(const QWidget* window, const QRect& frame) {
  return window->minimumSize() + (frame.size() - window->size());
}

// A window's own marks: opened once, and where its frame stood when it was
// last hidden.
constexpr char kOpened[] = "tessalyWindowOpened";
constexpr char kHiddenAt[] = "tessalyWindowHiddenAt";

// Placement is for windows shown as windows: minimised, maximised and
// full-screen ones are the window system's.
bool IsPlacedState(const QWidget* w) {
  return !(w->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen));
}

OpeningAnchor AnchorOf(const QWidget* window) {
  OpeningAnchor anchor;
  const QList<QScreen*> screens = QGuiApplication::screens();
  anchor.primary = std::max(0, static_cast<int>(screens.indexOf(QGuiApplication::primaryScreen())));
  const QWidget* parent = window->parentWidget() != nullptr ? window->parentWidget()->window() : nullptr;
  if (parent != nullptr && parent->isVisible()) anchor.parentFrame = parent->frameGeometry();
  anchor.pointer = QCursor::pos();
  return anchor;
}

class WindowsFollowScreens : public QObject {
 public:
  explicit WindowsFollowScreens(QApplication* app) : QObject(app) {
    setObjectName(kFollowerName);
    // The owner's word that the screens changed, and Qt's own for what the
    // owner does not hold (a screen's free area, a third head): each only
    // asks for the one pass.
    tessaly::followScreenGeometry(this, &WindowsFollowScreens::askForPass);
    connect(app, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
      watch(screen);
      askForPass();
    });
    connect(app, &QGuiApplication::screenRemoved, this, &WindowsFollowScreens::askForPass);
    connect(app, &QGuiApplication::primaryScreenChanged, this, &WindowsFollowScreens::askForPass);
    for (QScreen* screen : QGuiApplication::screens()) watch(screen);
    app->installEventFilter(this);
  }

 protected:
  bool event(QEvent* event) override {
    if (event->type() != kPassEvent) return QObject::event(event);
    passAsked_ = false;
    keepWindowsInside();
    return true;
  }

  // A window is placed as it shows (after its own show handling has given it
  // its size and the window system has it) and marked as it hides.
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if ((type != QEvent::ShowToParent && type != QEvent::Hide) || !watched->isWidgetType()) return false;
    auto* w = static_cast<QWidget*>(watched);
    if (!w->isWindow() || !IsFramedWindow(w)) return false;
    if (type == QEvent::Hide) {
      if (w->property(kOpened).toBool()) w->setProperty(kHiddenAt, w->frameGeometry().topLeft());
      return false;
    }
    if (!IsPlacedState(w)) return false;
    const std::vector<QRect> areas = FreeScreenAreas();
    if (!w->property(kOpened).toBool()) {
      w->setProperty(kOpened, true);
      PlaceOnOpening(w, areas, AnchorOf(w));
      return false;
    }
    const QVariant hiddenAt = w->property(kHiddenAt);
    if (hiddenAt.isValid() && w->frameGeometry().topLeft() != hiddenAt.toPoint()) w->move(hiddenAt.toPoint());
    KeepInsideDesktop(w, areas);
    return false;
  }

 private:
  static inline const QEvent::Type kPassEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

  void watch(QScreen* screen) {
    connect(screen, &QScreen::geometryChanged, this, &WindowsFollowScreens::askForPass);
    connect(screen, &QScreen::availableGeometryChanged, this, &WindowsFollowScreens::askForPass);
  }

  // Posted below every other event: the holders that follow the same change
  // (a dialog whose texts name the screen's size, a layout that settles)
  // have run by then, and a burst of changes makes one pass.
  void askForPass() {
    if (passAsked_) return;
    passAsked_ = true;
    QCoreApplication::postEvent(this, new QEvent(kPassEvent), Qt::LowEventPriority);
  }

  void keepWindowsInside() {
    const std::vector<QRect> areas = FreeScreenAreas();
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (!w->isVisible() || !IsFramedWindow(w) || !IsPlacedState(w)) continue;
      KeepInsideDesktop(w, areas);
    }
  }

  bool passAsked_ = false;
};

}  // namespace

QRect FitFrameInto(const QRect& frame, const QSize& least, const QRect& area) {
  if (area.contains(frame)) return frame;
  const QSize size(std::min(frame.width(), std::max(area.width(), least.width())),
                   std::min(frame.height(), std::max(area.height(), least.height())));
  return QRect(StartInside(frame.x(), size.width(), area.x(), area.width()),
               StartInside(frame.y(), size.height(), area.y(), area.height()), size.width(), size.height());
}

int AreaOf(const QRect& frame, const std::vector<QRect>& areas) {
  int best = -1;
  std::int64_t most = 0;
  for (size_t i = 0; i < areas.size(); ++i) {
    const std::int64_t held = Surface(frame.intersected(areas[i]));
    if (held > most) {
      most = held;
      best = static_cast<int>(i);
    }
  }
  if (best >= 0) return best;
  std::int64_t nearest = std::numeric_limits<std::int64_t>::max();
  for (size_t i = 0; i < areas.size(); ++i) {
    const std::int64_t d = DistanceSquared(frame.center(), areas[i]);
    if (d < nearest) {
      nearest = d;
      best = static_cast<int>(i);
    }
  }
  return best;
}

void KeepInsideDesktop(QWidget* window, const std::vector<QRect>& areas) {
  const QRect frame = window->frameGeometry();
  QRegion desktop;
  for (const QRect& a : areas) desktop += a;
  const int at = AreaOf(frame, areas);
  if (at < 0 || QRegion(frame).subtracted(desktop).isEmpty()) return;
  const QRect fitted = FitFrameInto(frame, LeastFrame(window, frame), areas[static_cast<size_t>(at)]);
  LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "window \"%s\" (%d, %d, %d x %d) kept inside (%d, %d, %d x %d)",
                 window->windowTitle().toLocal8Bit().constData(), frame.x(), frame.y(), frame.width(),
                 frame.height(), fitted.x(), fitted.y(), fitted.width(), fitted.height());
  SetFrame(window, frame, fitted);
}

int OpeningArea(const std::vector<QRect>& areas, const OpeningAnchor& anchor) {
  if (areas.empty()) return -1;
  if (anchor.parentFrame) return AreaOf(*anchor.parentFrame, areas);
  if (anchor.pointer) {
    for (size_t i = 0; i < areas.size(); ++i)
      if (areas[i].contains(*anchor.pointer)) return static_cast<int>(i);
  }
  return anchor.primary >= 0 && anchor.primary < static_cast<int>(areas.size()) ? anchor.primary : 0;
}

QRect OpeningFrame(const QSize& frame, const QSize& least, const QRect& area) {
  const QRect centred(area.x() + (area.width() - frame.width()) / 2, area.y() + (area.height() - frame.height()) / 2,
                      frame.width(), frame.height());
  return FitFrameInto(centred, least, area);
}


void PlaceOnOpening(QWidget* window, const std::vector<QRect>& areas, const OpeningAnchor& anchor) {
  const int at = OpeningArea(areas, anchor);
  if (at < 0) return;
  const QRect frame = window->frameGeometry();
  const QRect placed = OpeningFrame(frame.size(), LeastFrame(window, frame), areas[static_cast<size_t>(at)]);
  LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "window \"%s\" (%d x %d) opens at (%d, %d, %d x %d)",
                 window->windowTitle().toLocal8Bit().constData(), frame.width(), frame.height(), placed.x(),
                 placed.y(), placed.width(), placed.height());
  SetFrame(window, frame, placed);
}

QObject* InstallWindowsFollowScreens(QApplication& app) {
  if (QObject* installed = app.findChild<QObject*>(kFollowerName, Qt::FindDirectChildrenOnly)) return installed;
  return new WindowsFollowScreens(&app);
}
