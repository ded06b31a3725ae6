#pragma once
// The wireless binding dialog: the boards the RF dongle has bound and those
// it hears, one row each; a checked row is a board to be bound. The user binds,
// unbinds and renames boards, searches again and opens the dongle's signal
// test. While the dialog is open the dongle is in its set-up phase (no board
// connected, the device scan held back); its close ends that phase and starts
// the scan again when the settings ask for connections.
//
// The dongle's exchanges run on the peers' worker thread (Gui/DialogKit/PeerWork):
// the dialog is painted and its close button answers while the dongle is read;
// each action first shows its status line and disabled buttons, then asks the
// dongle from a short single-shot timer. A close closes the dongle's port on
// the worker, after the exchanges already asked for, and then ends the set-up
// phase on the GUI thread.
// Rows toggle independently: the binding pass needs several checked rows, or
// none, and an exclusive group could never leave the last bound board
// unchecked to unbind it.

#include <QDialog>
#include <QPointer>
#include <QString>

#include "Gui/DialogKit/OneDialogWindow.h"

class DongleSignalTest;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStatusBar;
class QTimer;
class QVBoxLayout;

// The dialog's waits, copied when it is made (tests shorten them).
struct WirelessBindingTimings {
  int actionMs = 100;     // from a search-again or bind click to the work
  int removeMs = 1000;    // from a done binding to the search that follows
  int updateListMs = 1;   // from the rows removed to the list read again
};

class SetWirelessDlg : public OneDialogWindow<QDialog> {
  Q_OBJECT

 public:
  static constexpr int kMaxRows = 15;

  SetWirelessDlg();
  ~SetWirelessDlg() override;

  void OnInitDialog();
  // The set-up phase begins (the dongle's port opened, all nodes read) and
  // the list is built from what it read.
  void BeginSetupPhase();
  // The list from the dongle's tables: 1, or 0 when a count is out of range
  // (nothing shown).
  int ShowInitialNodeInfo();
  void RemoveAllBrdItem();
  void SetAllBtnsStatus(bool enabled);
  void SetAllBtnsToNormalStatus();

  static WirelessBindingTimings& defaultTimings();

  // The signal test opened last; null once it has gone.
  DongleSignalTest* signalTest() const;
  int rowCount() const { return m_nTotalNodeNum; }
  QRadioButton* rowRadio(int row) const;
  QLineEdit* rowNameEdit(int row) const;
  QPushButton* searchAgainButton() const { return m_pBtnSearchAgain; }
  QPushButton* quitButton() const { return m_pBtnQuit; }
  QPushButton* bindButton() const { return m_pBtnBind; }
  QPushButton* signalTestButton() const { return m_pBtnSignalTest; }
  QString statusText() const;

 public slots:
  void DealWithQuit();
  void DealWithSearchAgain();
  void StartBindTimer();
  void StartSearchAgainTimer();
  // 1 the binding pass went to the dongle, 0 it was refused (a warning).
  int DealWithBind();
  void DealWithBrdSelectChange(bool);
  void UpdateNodeList();
  void DealWithRemoveBrd();
  void DealWithDongleSignal();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // One row: radio button with the node's text, stretch, name edit.
  void AddRow(int row, const QString& text, const QString& name, bool bound);
  // Status line cleared, then an error line, the row's edit emptied, buttons
  // enabled: a bind or unbind the dongle refused.
  void ReportRowFailure(int row);
  void ShowWarning(const QString& text);
  // Builds the list from the tables just read, unless the dialog has closed.
  void ListNodes();
  // The end of the set-up phase on the GUI thread, once the dongle's port
  // has closed after every exchange already asked for: the dialog's phase
  // ends (the flag freed), then the scan starts again when the settings ask
  // for it. Nothing when the phase has ended already (the quit ended it).
  static void EndSetupPhase(DialogPhase& phase);
  // Every close, and the release of a dialog never closed: pending actions
  // stopped, an open signal test closed, then (the first time) the port's
  // close and EndSetupPhase queued on the peers' worker.
  void EndSetupPhaseOnce();

  QPushButton* m_pBtnSearchAgain = nullptr;
  QPushButton* m_pBtnQuit = nullptr;
  QPushButton* m_pBtnBind = nullptr;
  QPushButton* m_pBtnSignalTest = nullptr;
  QGroupBox* m_pNodeGroup = nullptr;
  QRadioButton* m_pNodeRadio[kMaxRows] = {};
  QLineEdit* m_pNodeNameEdit[kMaxRows] = {};
  QHBoxLayout* m_pNodeRowLayout[kMaxRows] = {};
  QVBoxLayout* m_pNodeListLayout = nullptr;
  QHBoxLayout* m_pButtonLayout = nullptr;
  QVBoxLayout* m_pMainLayout = nullptr;
  QStatusBar* m_pStatusBar = nullptr;
  QLabel* m_pStatusLabel = nullptr;
  QTimer* m_pSearchAgainTimer = nullptr;
  QTimer* m_pBindTimer = nullptr;
  QTimer* m_pUpdateListTimer = nullptr;
  QTimer* m_pRemoveTimer = nullptr;
  int m_nActNodeNum = 0;
  int m_nUnactNodeNum = 0;
  int m_nTotalNodeNum = 0;
  // The names as listed, to tell a renamed bound board.
  QString m_strActNames[kMaxRows];
  QPointer<DongleSignalTest> m_pSignalTest;
  WirelessBindingTimings m_timings;
  bool m_bClosed = false;
};
