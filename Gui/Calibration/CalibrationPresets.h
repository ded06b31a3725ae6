#pragma once
// The two preset dialogs of the screen-assignment dialog: SaveCalDlg keeps a
// board's current 17 calibration points as a named preset in one of eight
// places (groups Class1..8 of serverconfig.dat and g_stBoardCalInfo);
// SetCalDlg gives a board the points of a saved preset (the registry's
// mapping and the board's calibration set PointInfo0..5). Both work on the
// board of slot g_gui_nSeqNo and show the screen-assignment dialog again when
// they close.

#include <QDialog>
#include <QStringList>

#include "Gui/DialogKit/OneDialogWindow.h"
#include "Gui/GuiGlobals.h"

class QGroupBox;
class QLabel;
class QLayout;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStatusBar;
class QTimer;

// One preset dialog at a time: g_gui_nSetSaveCalWindowOpened.
using CalPresetWindow = OneDialogWindow<QDialog, g_gui_nSetSaveCalWindowOpened>;

// What both preset dialogs have: the eight places in a column, one chosen at
// a time; beside them the dialog's own button and the close button; the
// status line across the foot. Every way out shows the screen-assignment
// dialog again and frees the preset dialogs' flag.
class CalPresetDialog : public CalPresetWindow {
  Q_OBJECT

 public:
  void ClearStatusText();

  QGroupBox* m_pClassGroup = nullptr;
  QRadioButton* m_pClassRadio[8] = {};
  QPushButton* m_pCloseBtn = nullptr;
  QStatusBar* m_pStatusBar = nullptr;
  QLabel* m_pStatusLabel = nullptr;
  // The chosen place; -1 none.
  int m_nClassIndex = -1;

 protected:
  // Titled title; the places, then the dialog's own button (action) and the
  // close button, in this order for the keyboard.
  CalPresetDialog(const QString& title, const QString& action);
  QPushButton* actionButton() const { return m_pAction; }
  // The button column (aboveButtons, if any, at its head) beside the places,
  // above the status line, which keeps room for each of statusTexts.
  void layOut(QLayout* aboveButtons, const QStringList& statusTexts);
  // A place's radio was switched on.
  virtual void choose(int place);
  void closeEvent(QCloseEvent* event) override;

 private:
  QPushButton* m_pAction = nullptr;
};

class SaveCalDlg : public CalPresetDialog {
  Q_OBJECT

 public:
  SaveCalDlg();

  QPushButton* const m_pSaveBtn = actionButton();
  QLineEdit* m_pNameEdit = nullptr;
  QLabel* m_pNameLabel = nullptr;
  QTimer* m_pStatusTimer = nullptr;

 public slots:
  int DealWithSave();

 protected:
  // The name field shows the chosen place's name.
  void choose(int place) override;
};

class SetCalDlg : public CalPresetDialog {
  Q_OBJECT

 public:
  SetCalDlg();
  // Writes the chosen preset as the board's calibration set: true when it
  // was stored (false: no set for the board type, or the file not written).
  bool SaveCalToFile(const char* path);

  QPushButton* const m_pSetBtn = actionButton();

 public slots:
  int DealWithSet();
};
