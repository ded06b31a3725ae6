/*
 * Switches the application's windows between hidden, shown and full screen through the platform
 * backend. The full-screen calls pass through onGuiThread, which runs them at once or queues them,
 * and end in a single FullScreenMode object that remembers which window it changed and in which
 * way. That record decides the way back: a window handed to the backend is returned by the
 * backend, while a placed page only loses its stay-on-top flag.
 */
#include "Com/AppControl.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QThread>
#include <QWidget>

#include "Base/DebugLog.h"
#include "Platform/Application.h"

namespace {

using tessaly::platform::applicationBackend;

// GUI thread only. While the mode waits for its window, the first top-level
// window that is shown takes it.
class FullScreenMode : public QObject {
 public:
  void enter() {
    active_ = true;
    QWidget* window = QApplication::activeWindow();
    if (window != nullptr) {
      take(window);
      return;
    }
    window_.clear();
    if (!filtering_) {
      qApp->installEventFilter(this);
      filtering_ = true;
    }
    LogToDebugFile(DBG_GUI, "QXAPP_enter_fullscreen", 6, "no active window yet: the next one shown is full screen");
  }

  // A placed page: above the others, rectangle and flags kept.
  void enterPage(QWidget* page) {
    stopFiltering();
    active_ = true;
    window_ = page;
    page_ = true;
    // Qt hides a widget when its window flags are set, so a page that is already visible has to be
    // shown again by its caller.
    page->setWindowFlags(page->windowFlags() | Qt::WindowStaysOnTopHint);
  }

  void exit() {
    // Comes before the test of active_, so an enter that is still waiting for a window loses its
    // filter here and no later window is taken.
    stopFiltering();
    if (!active_) return;  // normal mode already
    active_ = false;
    QWidget* window = window_.data();
    window_.clear();
    const bool page = page_;
    page_ = false;
    if (window == nullptr) return;
    if (page) {
      // Read before the flags change, because setWindowFlags hides the widget; a page that was
      // hidden already stays hidden.
      const bool visible = window->isVisible();
      window->setWindowFlags(window->windowFlags() & ~Qt::WindowStaysOnTopHint);
      if (visible) window->show();
      return;
    }
    applicationBackend().exitFullScreen(window);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
      auto* widget = static_cast<QWidget*>(watched);
      const Qt::WindowType type = widget->windowType();
      if (widget->isWindow() && type != Qt::Popup && type != Qt::ToolTip && type != Qt::SplashScreen) {
        // The filter goes first, so a Show event raised while the backend works on this window
        // cannot come back here and take another one.
        stopFiltering();
        take(widget);
      }
    }
    // False lets the event go on to its widget: the filter only watches.
    return false;
  }

 private:
  void take(QWidget* window) {
    window_ = window;
    page_ = false;
    applicationBackend().enterFullScreen(window);
  }

  void stopFiltering() {
    if (!filtering_) return;
    qApp->removeEventFilter(this);
    filtering_ = false;
  }

  bool active_ = false;
  bool filtering_ = false;
  bool page_ = false;
  // Becomes null by itself when the window is destroyed, which exit() takes as nothing to restore.
  QPointer<QWidget> window_;
};

FullScreenMode* fullScreenMode() {
  // Lives as long as the application object it filters for.
  static QPointer<FullScreenMode> mode;
  if (mode.isNull()) {
    mode = new FullScreenMode;
    mode->setParent(qApp);
  }
  return mode.data();
}

// Runs `action` on the GUI thread: at once there, else queued.
template <typename Action>
void onGuiThread(const char* function, Action action) {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (app == nullptr) {
    LogToDebugFile(DBG_GUI, function, 3, "no widget application, nothing done");
    return;
  }
  if (QThread::currentThread() == app->thread()) {
    action();
    return;
  }
  QMetaObject::invokeMethod(app, action, Qt::QueuedConnection);
}

}  // namespace

void QXAPP_Hide() { applicationBackend().hide(nullptr); }

void QXAPP_Show() { applicationBackend().show(nullptr); }

void QXAPP_enter_fullscreen() {
  onGuiThread("QXAPP_enter_fullscreen", [] { fullScreenMode()->enter(); });
}

void QXAPP_enter_fullscreen(QWidget* page) {
  if (page == nullptr) {
    QXAPP_enter_fullscreen();
    return;
  }
  // The page may be deleted before a queued action runs; the guarded pointer is then null and the
  // action does nothing.
  QPointer<QWidget> target(page);
  onGuiThread("QXAPP_enter_fullscreen", [target] {
    if (!target.isNull()) fullScreenMode()->enterPage(target.data());
  });
}

void QXAPP_exit_fullscreen() {
  onGuiThread("QXAPP_exit_fullscreen", [] { fullScreenMode()->exit(); });
}
