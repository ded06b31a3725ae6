#pragma once
// A window that holds a one-at-a-time flag while it is open: the one-dialog
// flag g_gui_nWindowOpened of the tool dialogs (set by the main window when
// it opens one), or another, such as the calibration preset dialogs' own.
//
// Escape clears the flag and closes the window, whatever the modifiers; every
// close clears it. Other keys get the plain widget's handling, never a
// dialog's: Return and Enter press no button, and Escape never takes the
// dialog's reject() way, which would hide it without a close. A window with
// more to do when it closes overrides closeEvent and calls this one's.

#include <QCloseEvent>
#include <QKeyEvent>
#include <QWidget>

#include "Gui/GuiGlobals.h"

template <class Window, auto& openFlag = g_gui_nWindowOpened>
class OneDialogWindow : public Window {
 public:
  using Window::Window;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Escape) {
      openFlag = 0;
      this->close();
      return;
    }
    this->QWidget::keyPressEvent(event);
  }

  void closeEvent(QCloseEvent* event) override {
    event->accept();
    openFlag = 0;
  }
};
