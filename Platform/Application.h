#pragma once
// The application service: hides and shows the application's windows, brings
// a window to the front and switches a window to and from full screen. One Qt
// implementation serves both the desktop and the offscreen platform of the
// tests. Calls belong on the GUI thread; a call from another thread is queued
// to it.

#include <memory>

class QWidget;

namespace tessaly::platform {

class ApplicationBackend {
 public:
  virtual ~ApplicationBackend() = default;

  // window == nullptr stands for the whole application.
  // Hiding the application hides every visible top-level window of it and
  // keeps them, so that showing the application shows those again. Two kinds
  // of window are not the application's to hide: the tray icon's (on X11 an
  // embedded window of its own; hidden, the tray slot collapses and the menu
  // can no longer be opened) and a window never put on screen
  // (Qt::WA_DontShowOnScreen, as the tray-resident main window).
  virtual void hide(QWidget* window = nullptr) = 0;
  // Shows the window (or the windows the application hid) and brings it to
  // the front; an already shown window is only brought to the front.
  virtual void show(QWidget* window = nullptr) = 0;
  // Raises and activates the window (nullptr: the active window, else the
  // last one shown through this service while it is still shown; no other
  // window is ever picked). A window is raised in the state it has: a
  // minimised one stays minimised.
  virtual void bringToFront(QWidget* window = nullptr) = 0;
  // Full screen over every panel and dock (nullptr: the active window).
  // Leaving restores the state the window had before; leaving a window that is
  // not in full screen changes nothing.
  virtual void enterFullScreen(QWidget* window = nullptr) = 0;
  virtual void exitFullScreen(QWidget* window = nullptr) = 0;
};

// The process's backend: on first use the Qt backend.
ApplicationBackend& applicationBackend();
// Replaces the backend; tests call it before anything uses the service.
void installApplicationBackend(std::unique_ptr<ApplicationBackend> backend);

std::unique_ptr<ApplicationBackend> createQtApplicationBackend();

}  // namespace tessaly::platform
