/*
 * Carries out requests to hide, show, raise or switch a Qt window to full screen, and holds the
 * process's one backend for them. Each backend method hands a plain function to run, which calls
 * it at once on the GUI thread or queues it there from another thread. Those functions share one
 * WindowState: hiding the application fills its window list, showing it empties the list, and
 * entering full screen saves the state that leaving puts back. The mutex guards creating and
 * replacing the backend, not its use.
 */
#include "Platform/Application.h"

#include <QApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QWidget>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "Base/DebugLog.h"

namespace tessaly::platform {
namespace {

// Touched on the GUI thread only; queued calls hold it alive.
struct WindowState {
  // Guarded pointers turn null when a widget is destroyed, so an entry may be empty by the time it
  // is read.
  std::vector<QPointer<QWidget>> hiddenWithApplication;
  QPointer<QWidget> lastShown;
  std::vector<std::pair<QPointer<QWidget>, Qt::WindowStates>> beforeFullScreen;
};

// The cast gives null both when no application object exists and when it is a plain
// QCoreApplication, which cannot have widgets.
QApplication* widgetApplication(const char* function) {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (app == nullptr) LogToDebugFile(DBG_GUI, function, 3, "no widget application, nothing done");
  return app;
}

// The window a QSystemTrayIcon docks into the tray (Qt's own class for it).
bool isTrayIconWindow(const QWidget* window) { return window->inherits("QSystemTrayIconSys"); }

// A window hidden by name is not recorded, so showing the application later does not bring it
// back.
void hideNow(WindowState& state, QWidget* window) {
  if (window != nullptr) {
    window->hide();
    return;
  }
  for (QWidget* top : QApplication::topLevelWidgets()) {
    // Skipping windows already hidden means a second hide in a row adds no duplicates and keeps
    // the first list intact.
    if (!top->isVisible() || isTrayIconWindow(top) || top->testAttribute(Qt::WA_DontShowOnScreen)) continue;
    state.hiddenWithApplication.emplace_back(top);
    top->hide();
  }
}

void bringToFrontNow(WindowState& state, QWidget* window) {
  if (window == nullptr) window = QApplication::activeWindow();
  if (window == nullptr) window = state.lastShown;
  // A hidden window is left alone here; showNow makes its window visible before calling this.
  if (window == nullptr || !window->isVisible()) return;
  window->raise();
  window->activateWindow();
}

void showNow(WindowState& state, QWidget* window) {
  if (window != nullptr) {
    auto& hidden = state.hiddenWithApplication;
    // A window shown by name leaves the list, so a later show of the whole application does not
    // show it again after it was hidden by name.
    for (auto it = hidden.begin(); it != hidden.end();) {
      it = (*it == window) ? hidden.erase(it) : it + 1;
    }
    if (!window->isVisible()) window->show();
    state.lastShown = window;
    bringToFrontNow(state, window);
    return;
  }
  // The last surviving entry ends up in front: with A, B and C hidden and C destroyed since, that
  // is B. With none left it stays null and bringToFrontNow makes its own choice.
  QWidget* front = nullptr;
  for (const QPointer<QWidget>& hidden : state.hiddenWithApplication) {
    if (hidden.isNull()) continue;
    hidden->show();
    front = hidden;
  }
  state.hiddenWithApplication.clear();
  if (front != nullptr) state.lastShown = front;
  bringToFrontNow(state, front);
}

void enterFullScreenNow(WindowState& state, QWidget* window) {
  if (window == nullptr) window = QApplication::activeWindow();
  if (window == nullptr) {
    LogToDebugFile(DBG_GUI, "enterFullScreen", 3, "no window to show full screen");
    return;
  }
  const Qt::WindowStates before = window->windowState();
  if (before & Qt::WindowFullScreen) return;  // keeps the state saved at the first entry
  auto& saved = state.beforeFullScreen;
  // Entries of destroyed windows go too, which keeps the list from growing and leaves at most one
  // entry per window.
  for (auto it = saved.begin(); it != saved.end();) {
    it = (it->first.isNull() || it->first == window) ? saved.erase(it) : it + 1;
  }
  saved.emplace_back(window, before);
  window->showFullScreen();
  window->raise();
  window->activateWindow();
}

void exitFullScreenNow(WindowState& state, QWidget* window) {
  if (window == nullptr) window = QApplication::activeWindow();
  if (window == nullptr || !(window->windowState() & Qt::WindowFullScreen)) return;
  // Used when no state was saved, for instance when the window went full screen by other means: a
  // maximised full-screen window becomes maximised.
  Qt::WindowStates restored = window->windowState() & ~Qt::WindowFullScreen;
  auto& saved = state.beforeFullScreen;
  for (auto it = saved.begin(); it != saved.end();) {
    if (it->first == window) restored = it->second & ~Qt::WindowFullScreen;
    it = (it->first.isNull() || it->first == window) ? saved.erase(it) : it + 1;
  }
  window->setWindowState(restored);
  if (!window->isVisible()) window->show();
}

class QtApplicationBackend final : public ApplicationBackend {
 public:
  void hide(QWidget* window) override { run("hide", window, hideNow); }
  void show(QWidget* window) override { run("show", window, showNow); }
  void bringToFront(QWidget* window) override { run("bringToFront", window, bringToFrontNow); }
  void enterFullScreen(QWidget* window) override { run("enterFullScreen", window, enterFullScreenNow); }
  void exitFullScreen(QWidget* window) override { run("exitFullScreen", window, exitFullScreenNow); }

 private:
  using Action = void (*)(WindowState&, QWidget*);

  // From another thread this returns before the action has run, so the caller cannot rely on its
  // effect yet.
  void run(const char* function, QWidget* window, Action action) {
    QApplication* app = widgetApplication(function);
    if (app == nullptr) return;
    if (QThread::currentThread() == app->thread()) {
      action(*state_, window);
      return;
    }
    // Widgets live on the GUI thread: the call is queued there. A window
    // destroyed meanwhile turns the call into one for no window, which is
    // dropped rather than applied to the whole application.
    const bool forWindow = window != nullptr;
    QPointer<QWidget> target(window);
    // The queued call holds the state and not the backend, so it can still run after the backend
    // has been replaced.
    std::shared_ptr<WindowState> state = state_;
    QMetaObject::invokeMethod(
        app,
        [state, target, forWindow, action] {
          if (forWindow && target.isNull()) return;
          action(*state, target.data());
        },
        Qt::QueuedConnection);
  }

  std::shared_ptr<WindowState> state_ = std::make_shared<WindowState>();
};

std::mutex g_applicationMutex;
std::unique_ptr<ApplicationBackend> g_application;

}  // namespace

ApplicationBackend& applicationBackend() {
  std::lock_guard<std::mutex> lock(g_applicationMutex);
  if (!g_application) g_application = createQtApplicationBackend();
  return *g_application;
}

// Destroys the previous backend, so no reference from applicationBackend() may be kept across this
// call. Installing null makes the next use create the Qt backend.
void installApplicationBackend(std::unique_ptr<ApplicationBackend> backend) {
  std::lock_guard<std::mutex> lock(g_applicationMutex);
  g_application = std::move(backend);
}

std::unique_ptr<ApplicationBackend> createQtApplicationBackend() {
  return std::make_unique<QtApplicationBackend>();
}

}  // namespace tessaly::platform
