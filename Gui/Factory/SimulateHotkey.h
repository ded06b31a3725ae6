#pragma once
// The hotkey simulation dialog: a technician types a hotkey solution id and a
// key number and presses send; the press goes to the client application as the
// button frame a pressed frame hotkey produces. The status line confirms a
// press whose frame was queued for the client application, or says why none
// was (no client connected, no such solution or key, a key of the service
// alone) or which field lacks a number; after a press it is cleared, with both
// fields, 5 s after the last one. The dialog is titled with
// its tray entry's text and sized to its contents. Closing the
// dialog (quit button, Esc, the window's close button) clears the one-dialog
// flag g_gui_nWindowOpened. GUI thread only.

#include <QDialog>

#include "Gui/DialogKit/OneDialogWindow.h"

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QStatusBar;
class QTimer;
class QVBoxLayout;

class SimulateHotkey : public OneDialogWindow<QDialog> {
  Q_OBJECT

 public:
  explicit SimulateHotkey(QWidget* parent = nullptr);
  ~SimulateHotkey() override;

  void OnInitDialog();

  QPushButton* btnSend = nullptr;
  QPushButton* btnQuit = nullptr;
  QLabel* lbHotkeySolution = nullptr;
  QLabel* lbKeyNo = nullptr;
  QLineEdit* leHotkeySolution = nullptr;
  QLineEdit* leKeyNo = nullptr;
  QHBoxLayout* solutionRow = nullptr;
  QHBoxLayout* keyNoRow = nullptr;
  QHBoxLayout* bodyRow = nullptr;
  QVBoxLayout* fieldColumn = nullptr;
  QVBoxLayout* buttonColumn = nullptr;
  QVBoxLayout* mainColumn = nullptr;
  QStatusBar* m_pStatusBar = nullptr;
  QLabel* lbStatus = nullptr;
  QTimer* m_pClearTimer = nullptr;

 public slots:
  // 0 when the press was handed on (whatever became of it), -1 when a field
  // holds no number.
  int DealWithSend();
  // Closes the dialog; 0.
  int DealWithQuit();
  void ClearStatusText();
};
