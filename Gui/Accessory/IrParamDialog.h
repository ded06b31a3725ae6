#pragma once
// The IR filter rate dialog: three sliders for the response rate (0..254)
// and the equable rate (0..100) of the IR boards on serial lines and USB
// bulk, and the smooth level (1..5) of the pointer pipeline. Set hands the
// rates to those boards' receive threads (SetIRParamRate_Start) and saves
// IRPARAM/LMD and IRPARAM/WDD when they were accepted; the smooth level
// (COMMON/PHD) is saved either way. Default only moves the sliders. Closing
// (close button, Escape, the window's close button) clears the one-dialog
// flag. GUI thread only.

#include <QDialog>

#include "Gui/DialogKit/OneDialogWindow.h"

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QStatusBar;
class QVBoxLayout;

class SetIRParam : public OneDialogWindow<QDialog> {
  Q_OBJECT

 public:
  SetIRParam();
  ~SetIRParam() override;

  void OnInitDialog();

  QSlider* m_pResponseSlider = nullptr;
  QSlider* m_pEquableSlider = nullptr;
  QSlider* m_pSmoothSlider = nullptr;
  QLabel* m_pResponseLabel = nullptr;
  QLabel* m_pEquableLabel = nullptr;
  QLabel* m_pSmoothLabel = nullptr;
  QLineEdit* m_pResponseEdit = nullptr;
  QLineEdit* m_pEquableEdit = nullptr;
  QLineEdit* m_pSmoothEdit = nullptr;
  QPushButton* m_pBtnSet = nullptr;
  QPushButton* m_pBtnClose = nullptr;
  QPushButton* m_pBtnDefault = nullptr;
  QHBoxLayout* m_pResponseLayout = nullptr;
  QHBoxLayout* m_pEquableLayout = nullptr;
  QHBoxLayout* m_pSmoothLayout = nullptr;
  QHBoxLayout* m_pButtonLayout = nullptr;
  QVBoxLayout* m_pMainLayout = nullptr;
  QStatusBar* m_pStatusBar = nullptr;
  QLabel* m_pStatusLabel = nullptr;

 public slots:
  void SetResponceLineEditValue(int value);
  void SetEquableLineEditValue(int value);
  void SetSmoothLineEditValue(int value);
  // The sliders to 0, 0 and 4; nothing saved or sent. 0.
  int DealWithDefault();
  // 0 when the rates were accepted, -1 when they were refused.
  int DealWithSet();
};
