#include "Gui/DialogKit/WindowPlacement.h"

#include <QApplication>
#include <QDesktopWidget>
#include <QGuiApplication>
#include <QRegion>
#include <QScreen>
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

class WindowsFollowScreens : public QObject {
 public:
  explicit WindowsFollowScreens(QObject* parent) : QObject(parent) {
    setObjectName(kFollowerName);
    // Queued: the change arrives while the window system's own handling of
    // it (the screens' lists, each window's screen) is still under way.
    tessaly::followScreenGeometry(this, &WindowsFollowScreens::keepWindowsInside, Qt::QueuedConnection);
  }

  void keepWindowsInside() {
    const std::vector<QRect> areas = FreeScreenAreas();
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (!w->isVisible() || !IsFramedWindow(w)) continue;
      if (w->windowState() & (Qt::WindowMinimized | Qt::WindowFullScreen)) continue;
      KeepInsideDesktop(w, areas);
    }
  }
};

}  // namespace

void CentreOnDesktop(QWidget* window) {
  const QRect desk = QApplication::desktop()->geometry();
  window->move(desk.x() + std::max(0, (desk.width() - window->width()) / 2),
               desk.y() + std::max(0, (desk.height() - window->height()) / 2));
}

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
  // The frame's title bar and borders are what the window adds to its size.
  const QSize border = frame.size() - window->size();
  const QRect fitted = FitFrameInto(frame, window->minimumSize() + border, areas[static_cast<size_t>(at)]);
  LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "window \"%s\" (%d, %d, %d x %d) kept inside (%d, %d, %d x %d)",
                 window->windowTitle().toLocal8Bit().constData(), frame.x(), frame.y(), frame.width(),
                 frame.height(), fitted.x(), fitted.y(), fitted.width(), fitted.height());
  if (fitted.size() != frame.size()) window->resize(fitted.size() - border);
  // A window's position is its frame's.
  window->move(fitted.topLeft());
}

QObject* InstallWindowsFollowScreens(QApplication& app) {
  if (QObject* installed = app.findChild<QObject*>(kFollowerName, Qt::FindDirectChildrenOnly)) return installed;
  return new WindowsFollowScreens(&app);
}
