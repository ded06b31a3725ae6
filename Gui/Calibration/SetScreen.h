#pragma once
// The screen-assignment dialog: one row per connected board with its screen
// choice (main or sub screen), its calibrate button and, for boards whose
// calibration the service keeps itself, the preset buttons; a column of
// radio buttons chooses the calibration mode of the next page. While it is
// built it restores the remembered board-to-screen assignments
// (g_stBoardScr, saved as BoardScreen1/2) and keeps them up to date.

#include <QDialog>
#include <QMap>
#include <QPoint>
#include <QString>

#include "Gui/DialogKit/OneDialogWindow.h"

class QComboBox;
class QGroupBox;
class QScrollArea;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QRadioButton;
class QVBoxLayout;
class Calibrate;

class SetScreen : public OneDialogWindow<QDialog> {
  Q_OBJECT

 public:
  explicit SetScreen(QWidget* parent = nullptr);
  ~SetScreen() override;

  // 1 when built, 0 when a row's slot could not be resolved.
  int OnInitDialog();
  void CreateCalibrate();

  int m_nCurSeq = 0;
  QGroupBox* m_pBoardGroup = nullptr;
  QGroupBox* m_pModeGroup = nullptr;
  // Holds m_pBoardGroup.
  QScrollArea* m_pRowsArea = nullptr;
  QLabel* m_pBoardLabel[8] = {};
  QPushButton* m_pCloseBtn = nullptr;
  QComboBox* m_pScreenCombo[8] = {};
  QPushButton* m_pCalibrateBtn[8] = {};
  QPushButton* m_pSaveCalBtn[8] = {};
  QPushButton* m_pSetCalBtn[8] = {};
  QHBoxLayout* m_pRowHLayout[8] = {};
  QVBoxLayout* m_pRowVLayout[8] = {};
  QVBoxLayout* m_pBoardLayout = nullptr;
  QRadioButton* m_pNormalRadio = nullptr;
  QRadioButton* m_pFake4Radio = nullptr;
  QRadioButton* m_pFakeRadio = nullptr;
  QString m_strMainScreen;
  QString m_strSubScreen;
  Calibrate* m_pCalibrate = nullptr;
  QMap<QPushButton*, int> m_mapCalibrateBtn;
  QMap<QPushButton*, int> m_mapSaveCalBtn;
  QMap<QPushButton*, int> m_mapSetCalBtn;
  QMap<QComboBox*, int> m_mapScreenCombo;

 public slots:
  void SlotCalibrateDialog();
  void SlotSaveDialog();
  void SlotSetDialog();
  void SlotSelectScreen(int);
  void SetScreenParam(int seq);

 private slots:
  // A board came or went: the rows are built again for the boards now there.
  void refreshRows();
  // The screens changed: the rows are built again with the screens' new
  // sizes (and the sub screen's choice only while there is one).
  void followScreens();

 private:
  static QString screenText(const QString& text, int width, int height);
  // The rows of the connected boards; false at a slot that cannot be resolved.
  bool buildRows();
  void clearRows();
  void fitToRows();
  void restoreAssignment(int row, int seq, QComboBox* combo);
  void calibrateSlot(int seq);

};
