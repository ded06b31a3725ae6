#pragma once
// The packet-loss test of the RF dongle: the technician enters a packet count
// (1 to 255) and starts; the dongle is asked for that many numbered packets
// (DongleDataPkgTest_*), and once a second the dialog shows the packets
// received against those expected so far as a percentage. The test ends after
// count x 8 + 5000 ms with the packets received against all those asked for.
//
// While the dialog is open the dongle's port belongs to the test: the main
// window's deferred disconnect step (TakeDongle) holds the connect limit at 0
// for the dialog's phase and closes every board connection on the peers'
// worker; only then is the start button enabled. Every way of closing (close
// button, Escape, the window's close button, the close-window hotkey) stops a
// running test and its timers; the phase ends after a disconnection still
// running (the limit given back, the one-dialog flag freed) and the scan
// restarts when the settings ask for it, so the test and the restarted scan
// never share the port. The dialog is used on the GUI thread.

#include <QDialog>

#include "Gui/DialogKit/OneDialogWindow.h"

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QRegExpValidator;
class QTimer;
class QVBoxLayout;

class PktLossTestDlg : public OneDialogWindow<QDialog> {
  Q_OBJECT

 public:
  PktLossTestDlg();
  ~PktLossTestDlg() override;

  void OnInitDialog();
  // "received/expected = share%", the share cut to one decimal at most
  // ("60/100 = 60%", "50/60 = 83.3%"); 100% when more came than expected.
  static QString RateLine(int received, int expected);
  void SetStartBtnEnabled(bool enabled);
  // The main window's disconnect step: the connect limit held at 0 for the
  // dialog's phase, every board connection closed on the peers' worker, then
  // the start button enabled if the dialog is still open. Done once; a dialog
  // already closed takes nothing (its phase is over).
  void TakeDongle();
  // True from TakeDongle until the dialog's close.
  bool HoldsDongle() const { return m_bHoldsDongle; }

  int m_nTotalPktNum = 0;
  int m_nTestRunning = 0;
  QPushButton* m_pBtnStart = nullptr;
  QPushButton* m_pBtnQuit = nullptr;
  QLabel* m_pLblPktNum = nullptr;
  QLineEdit* lePktNum = nullptr;
  QLabel* m_pLblRate = nullptr;
  QLabel* m_pLblResult = nullptr;
  QHBoxLayout* m_pPktNumLayout = nullptr;
  QHBoxLayout* m_pRateLayout = nullptr;
  QHBoxLayout* m_pButtonLayout = nullptr;
  QVBoxLayout* m_pMainLayout = nullptr;
  QRegExpValidator* m_pPktNumValidator = nullptr;
  QTimer* refreshTimer = nullptr;
  QTimer* testTimer = nullptr;
  QTimer* startTestTimer = nullptr;

 public slots:
  // 1 when the test was started, 0 when the count was refused.
  int DealWithStart();
  void DealWithQuit();
  void UpdatePktLossRate();
  void StartTest();
  void EndTest();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // A running test asked to end and both test timers stopped.
  void stopTest();
  // The dialog's phase ended (the connect limit back, the flag freed), and
  // the scan and the local TCP service restarted when the settings ask for
  // it; nothing when the phase has ended already.
  static void GiveDongleBack(DialogPhase& phase);
  bool m_bHoldsDongle = false;
  bool m_bTookDongle = false;
};
