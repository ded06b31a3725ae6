#pragma once
// The capacitive sensitivity widget: the user picks the board's sensitivity
// value (0..255, LMD to the board) with a slider or an edit, and one of three
// actions hands it to the capacitive board's receive thread through
// CAPHIDAdjustLMD_Start: OK applies it (and stores it in CAPPARAM/
// sensivityvalue), Save writes it into the board's flash, Default restores the
// board's own value. Each action then polls CAPHIDAdjustLMD_Status until the
// thread has carried the command out, or gives up after its time-out. Every
// way out (Escape, the close button, OK in board mode 1) clears the
// one-dialog flag g_gui_nWindowOpened. GUI thread only.

#include <QWidget>

#include "Gui/DialogKit/OneDialogWindow.h"

class QGridLayout;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QTimer;
class QVBoxLayout;

// The widget's form, built in code with the object names that connect the
// widget's slots by name.
class Ui_SetCapSensitivity {
 public:
  QVBoxLayout* verticalLayout = nullptr;
  QGroupBox* capSenGroupBox = nullptr;
  QGridLayout* gridLayout = nullptr;
  QLabel* capSenLabel = nullptr;
  QLineEdit* capSenLineEdit = nullptr;
  QSlider* capSenSlider = nullptr;
  QLabel* highLabel = nullptr;
  QLabel* lowLabel = nullptr;
  QLabel* statusLabel = nullptr;
  QHBoxLayout* horizontalLayout_2 = nullptr;
  QPushButton* defaultButton = nullptr;
  QPushButton* okButton = nullptr;
  QPushButton* saveButton = nullptr;

  void setupUi(QWidget* form);
  void retranslateUi(QWidget* form);
};

// Poll periods and time-outs of the three actions, in milliseconds. Tests
// shorten them through SetCapSensitivity::times(); every widget made later
// takes the values of that moment.
struct CapSensitivityTimes {
  int okPollMs = 500;
  int okTimeoutMs = 5000;
  int savePollMs = 1000;
  int saveTimeoutMs = 120000;
  int defaultPollMs = 500;
  int defaultTimeoutMs = 5000;
};

class SetCapSensitivity : public OneDialogWindow<QWidget> {
  Q_OBJECT

 public:
  explicit SetCapSensitivity(QWidget* parent = nullptr);
  ~SetCapSensitivity() override;

  void OnInitWidget();
  void InitParam();
  // CAPPARAM/sensivityvalue = value in serverconfig.dat of g_szConfigPath.
  void SaveParam(int value);

  static CapSensitivityTimes& times();

  Ui_SetCapSensitivity* ui = nullptr;
  QTimer* m_pQueryTimer1 = nullptr;
  QTimer* m_pQueryTimer2 = nullptr;
  QTimer* m_pQueryTimer3 = nullptr;
  // One time-out per action: a new press restarts it, so an earlier press
  // never ends the poll of a later one.
  QTimer* m_pCloseTimer1 = nullptr;
  QTimer* m_pCloseTimer2 = nullptr;
  QTimer* m_pCloseTimer3 = nullptr;
  int m_nBoardMode = -1;

 public slots:
  void on_capSenSlider_valueChanged(int value);
  void on_capSenLineEdit_editingFinished();
  void on_okButton_clicked();
  void on_saveButton_clicked();
  void on_defaultButton_clicked();
  void SloTQueryTimerOut1();
  void SloTQueryTimerOut2();
  void SloTQueryTimerOut3();
  void SlotCloseQueryTimer1();
  void SlotCloseQueryTimer2();
  void SlotCloseQueryTimer3();

 private:
  struct Action {
    QTimer* poll;
    QTimer* timeout;
    int pollMs;
    int timeoutMs;
    QPushButton* disabled[2];
  };
  // The three actions' shared steps, by action index 0 (OK), 1 (Save), 2 (Default).
  Action action(int index) const;
  // The action's done (or time-out) line: one whole sentence for each.
  static QString outcomeText(int index, bool done);
  void startAction(int index, int command);
  void pollAction(int index);
  void timeOutAction(int index);
  void setButtonsEnabled(bool enabled);
  // Widens the form (never narrows it) so that the caption and the buttons
  // show their whole texts, and fixes its height at what its rows ask (at
  // least the designed 165), from which a longer status line grows it.
  void fitToTexts();

  CapSensitivityTimes times_;
};
