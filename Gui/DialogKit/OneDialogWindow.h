#pragma once
// A window that holds a one-at-a-time flag while its phase lasts: the
// one-dialog flag g_gui_nWindowOpened of the tool dialogs, or another, such
// as the calibration preset dialogs' own. The window takes the phase its
// opener began (DialogPhase), or begins one when made without an opener.
//
// Every way of closing (Escape, whatever the modifiers, the buttons, the
// window's close button) goes through closeEvent, which ends the phase: the
// flag and the settings held for it go back there, once. A window whose work
// goes on after its close (the dongle's set-up phase ending on the peers'
// worker) overrides closeEvent, accepts the event and ends its phase when
// that work is over. Other keys get the plain widget's handling, never a
// dialog's: Return and Enter press no button, and Escape never takes the
// dialog's reject() way, which would hide it without a close.

#include <QCloseEvent>
#include <QKeyEvent>
#include <QWidget>
#include <utility>

#include "Gui/DialogKit/DialogPhase.h"
#include "Gui/GuiGlobals.h"

template <class Window, std::atomic<int>& openFlag = g_gui_nWindowOpened>
class OneDialogWindow : public Window {
 public:
  template <typename... Args>
  explicit OneDialogWindow(Args&&... args)
      : Window(std::forward<Args>(args)...), phase_(DialogPhase::forWindow(openFlag)) {}

  // The window's phase: a step that belongs to it keeps a handle.
  const DialogPhase::Handle& phase() const { return phase_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Escape) {
      this->close();
      return;
    }
    this->QWidget::keyPressEvent(event);
  }

  void closeEvent(QCloseEvent* event) override {
    event->accept();
    phase_->end();
  }

 private:
  DialogPhase::Handle phase_;
};
