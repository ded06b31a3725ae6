#pragma once
// The RF dongle's channel signal test: the channel graph over the signal
// values that the dongle streams while the test runs, a legend, a refresh
// button that starts the detection again and a close button. It is opened by
// the wireless binding dialog, which hides itself meanwhile and starts the
// detection; every close stops the detection and shows the binding dialog
// again (the binding dialog keeps the one-dialog flag throughout).

#include <QDialog>
#include <QString>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QStatusBar;
class QTimer;
class QVBoxLayout;
class WirelessImgWidget;

// The dialog's waits, copied when it is made (tests shorten them).
struct DongleSignalTestTimings {
  int startMs = 1;      // from a refresh click to the detection started again
  int buttonMs = 5000;  // from a started detection to the refresh button back
};

class DongleSignalTest : public QDialog {
  Q_OBJECT

 public:
  explicit DongleSignalTest(QWidget* parent = nullptr);
  ~DongleSignalTest() override;

  void OnInitDialog();

  static DongleSignalTestTimings& defaultTimings();
  // Starts the dongle's detection and logs the result under function: 0
  // started. Waits for the dongle's line: for the peers' worker only.
  static int StartDetection(const char* function);

  QPushButton* refreshButton() const { return m_pBtnRefresh; }
  QPushButton* closeButton() const { return m_pBtnClose; }
  WirelessImgWidget* graph() const { return m_pGraph; }
  QString statusText() const;

 public slots:
  void StartTest();
  void DealWithRefresh();
  void ButtonStatusCtrl();
  void SetRefreshButtonEnabled(bool enabled);
  void SetStatusLabelText(QString text);
  void StartButtonStatusCtrlTimer(int ms);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // The binding dialog that opened the test, shown again.
  static void ShowBindingDialog();

  QPushButton* m_pBtnRefresh = nullptr;
  QPushButton* m_pBtnClose = nullptr;
  WirelessImgWidget* m_pGraph = nullptr;
  QHBoxLayout* m_pButtonLayout = nullptr;
  QVBoxLayout* m_pLegendLayout = nullptr;
  QVBoxLayout* m_pMainLayout = nullptr;
  QStatusBar* m_pStatusBar = nullptr;
  QLabel* m_pStatusLabel = nullptr;
  QLabel* m_pDescLabel[4] = {};
  QTimer* m_pStartTimer = nullptr;
  QTimer* m_pButtonTimer = nullptr;
  DongleSignalTestTimings m_timings;
};
