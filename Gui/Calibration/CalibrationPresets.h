#pragma once
// The two preset dialogs of the screen-assignment dialog: SaveCalDlg keeps a
// board's current 17 calibration points as a named preset in one of eight
// places (groups Class1..8 of serverconfig.dat and g_stBoardCalInfo);
// SetCalDlg gives a board the points of a saved preset (the registry's
// mapping and the board's calibration set PointInfo0..5). Both work on the
// board of slot g_gui_nSeqNo and show the screen-assignment dialog again when
// they close.

#include <QDialog>

class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStatusBar;
class QTimer;
class QVBoxLayout;

class SaveCalDlg : public QDialog {
  Q_OBJECT

 public:
  SaveCalDlg();
  ~SaveCalDlg() override;
  void OnInitDialog();

  QGroupBox* m_pClassGroup = nullptr;
  QRadioButton* m_pClassRadio[8] = {};
  QPushButton* m_pSaveBtn = nullptr;
  QPushButton* m_pCloseBtn = nullptr;
  QLineEdit* m_pNameEdit = nullptr;
  QLabel* m_pNameLabel = nullptr;
  QStatusBar* m_pStatusBar = nullptr;
  QLabel* m_pStatusLabel = nullptr;
  QTimer* m_pStatusTimer = nullptr;
  int m_nClassIndex = 0;

 public slots:
  void DealWithClassRoom1toggled(bool on);
  void DealWithClassRoom2toggled(bool on);
  void DealWithClassRoom3toggled(bool on);
  void DealWithClassRoom4toggled(bool on);
  void DealWithClassRoom5toggled(bool on);
  void DealWithClassRoom6toggled(bool on);
  void DealWithClassRoom7toggled(bool on);
  void DealWithClassRoom8toggled(bool on);
  int DealWithSave();
  void ClearStatusText();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void choose(int place, bool on);
};

class SetCalDlg : public QDialog {
  Q_OBJECT

 public:
  SetCalDlg();
  ~SetCalDlg() override;
  void OnInitDialog();
  // Writes the chosen preset as the board's calibration set: true when it
  // was stored (false: no set for the board type, or the file not written).
  bool SaveCalToFile(const char* path);

  QGroupBox* m_pClassGroup = nullptr;
  QRadioButton* m_pClassRadio[8] = {};
  QPushButton* m_pSetBtn = nullptr;
  QPushButton* m_pCloseBtn = nullptr;
  QStatusBar* m_pStatusBar = nullptr;
  QLabel* m_pStatusLabel = nullptr;
  int m_nClassIndex = -1;

 public slots:
  void DealWithClassRoom1toggled(bool on);
  void DealWithClassRoom2toggled(bool on);
  void DealWithClassRoom3toggled(bool on);
  void DealWithClassRoom4toggled(bool on);
  void DealWithClassRoom5toggled(bool on);
  void DealWithClassRoom6toggled(bool on);
  void DealWithClassRoom7toggled(bool on);
  void DealWithClassRoom8toggled(bool on);
  int DealWithSet();
  void ClearStatusText();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
};
