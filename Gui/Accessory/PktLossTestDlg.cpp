#include "Gui/Accessory/PktLossTestDlg.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegExp>
#include <QRegExpValidator>
#include <QTimer>
#include <QVBoxLayout>

#include "Base/DebugLog.h"
#include "Gui/GuiGlobals.h"
#include "Settings/SettingsGlobals.h"
#include "Com/Family/Dongle/DongleBoards.h"
#include "Com/Scan/DeviceScan.h"
#include "Gui/Startup/Startup.h"
#include "Gui/DialogKit/DialogHelpers.h"
#include "Gui/DialogKit/PeerWork.h"
#include "Pub/Output/LocalTcpService.h"
#include "Settings/Localisation.h"

namespace {

constexpr int kMaxPackets = 255;
constexpr int kRefreshMs = 1000;
// The dongle sends a packet about every 8 ms; 5 s more for it to begin.
constexpr int kMsPerPacket = 8;
constexpr int kTestLeadMs = 5000;

void glog(const char* function, dbglevel_t level, const char* line) {
  LogToDebugFile(DBG_GUI, function, level, "%s", line);
}

}  // namespace

PktLossTestDlg::PktLossTestDlg() : OneDialogWindow(nullptr) {
  setWindowTitle(GetLocalStr(540));
  OnInitDialog();
}

// Widgets, layouts, the validator and the timers are Qt children of the
// dialog and go with it, each once. A test still running (the dialog released
// while shown, as at quit) is asked to end: nothing else would end it.
PktLossTestDlg::~PktLossTestDlg() {
  if (m_nTestRunning == 1) DongleDataPkgTest_Stop();
}

void PktLossTestDlg::OnInitDialog() {
  m_nTestRunning = 0;

  m_pBtnStart = new QPushButton(GetLocalStr(542), this);
  m_pBtnStart->setFixedSize(100, 30);
  // Enabled by the main window once the boards are disconnected.
  m_pBtnStart->setEnabled(false);
  m_pBtnQuit = new QPushButton(GetLocalStr(10), this);
  m_pBtnQuit->setFixedSize(100, 30);
  m_pLblPktNum = new QLabel(GetLocalStr(541), this);
  lePktNum = new QLineEdit(this);
  lePktNum->setFixedWidth(50);
  lePktNum->setText("255");
  m_pPktNumValidator = new QRegExpValidator(QRegExp("^[0-9]*[1-9][0-9]*$", Qt::CaseSensitive), this);
  lePktNum->setValidator(m_pPktNumValidator);
  m_pLblRate = new QLabel(GetLocalStr(543), this);
  m_pLblResult = new QLabel(this);
  m_pLblResult->setObjectName("m_pLblResult");
  m_pLblResult->setTextFormat(Qt::AutoText);

  m_pPktNumLayout = new QHBoxLayout();
  m_pPktNumLayout->addWidget(m_pLblPktNum);
  m_pPktNumLayout->addWidget(lePktNum);
  m_pPktNumLayout->addStretch();
  m_pRateLayout = new QHBoxLayout();
  m_pRateLayout->addWidget(m_pLblRate);
  m_pRateLayout->addWidget(m_pLblResult);
  WrapStatusLine(m_pLblResult);
  m_pButtonLayout = new QHBoxLayout();
  m_pButtonLayout->addWidget(m_pBtnStart);
  m_pButtonLayout->addStretch();
  m_pButtonLayout->addWidget(m_pBtnQuit);
  m_pMainLayout = new QVBoxLayout();
  m_pMainLayout->addLayout(m_pPktNumLayout);
  m_pMainLayout->addLayout(m_pRateLayout);
  m_pMainLayout->addLayout(m_pButtonLayout);
  setLayout(m_pMainLayout);

  // Parented to the dialog: a released dialog leaves no timer behind to fire
  // into it.
  refreshTimer = new QTimer(this);
  testTimer = new QTimer(this);
  testTimer->setSingleShot(true);
  startTestTimer = new QTimer(this);
  startTestTimer->setSingleShot(true);

  connect(m_pBtnStart, &QPushButton::clicked, this, &PktLossTestDlg::DealWithStart);
  connect(m_pBtnQuit, &QPushButton::clicked, this, &PktLossTestDlg::DealWithQuit);
  connect(refreshTimer, &QTimer::timeout, this, &PktLossTestDlg::UpdatePktLossRate);
  connect(testTimer, &QTimer::timeout, this, &PktLossTestDlg::EndTest);
  connect(startTestTimer, &QTimer::timeout, this, &PktLossTestDlg::StartTest);

  setWindowFlags(Qt::WindowCloseButtonHint);
  setFixedSize(300, 215);
}

void PktLossTestDlg::SetStartBtnEnabled(bool enabled) { m_pBtnStart->setEnabled(enabled); }

void PktLossTestDlg::TakeDongle() {
  static const char* f = "DealWithDisconnect";
  if (m_bTookDongle || !isVisible()) {
    // Closed before the step ran: its close had no limit to give back, so
    // nothing may be taken now.
    glog(f, 4, "the packet-loss test dialog is closed; boards stay connected");
    return;
  }
  m_bTookDongle = true;
  // Held at 0 for the dialog's phase: its end gives back what the limit was
  // before this dialog took it.
  phase()->hold(g_nTotalConnectNum, 0);
  m_bHoldsDongle = true;
  // Stopping the boards waits for each board thread's end (up to seconds):
  // on the peers' worker, so that the dialog goes on painting.
  peerwork::post(this, [] { DisconnectAllBrd(); },
                 [this] {
                   glog(f, 6, "Disconnect all board ok!!");
                   if (m_bHoldsDongle) SetStartBtnEnabled(true);
                 });
}

int PktLossTestDlg::DealWithStart() {
  static const char* f = "DealWithStart";
  const QString text = lePktNum->text();
  m_pLblResult->clear();
  if (text.isEmpty()) {
    glog(f, 3, "Error!!PktNum Empty!!");
    m_pLblResult->setText("Error!Packet Num is Empty!!");
    return 0;
  }
  bool ok = false;
  const int count = text.toInt(&ok, 10);
  if (!ok) {
    glog(f, 3, "lePktNum->text() to Int error!!");
    return 0;
  }
  m_nTotalPktNum = count;
  LogToDebugFile(DBG_GUI, f, 6, "m_nTotalPktNum == %d", m_nTotalPktNum);
  if (m_nTotalPktNum > kMaxPackets) {
    m_pLblResult->setText(FormatErrString(GetLocalStr(544)));
    return 0;
  }
  m_pBtnStart->setEnabled(false);
  m_nTestRunning = 1;
  glog(f, 6, "refreshTimer->start(1000)");
  refreshTimer->start(kRefreshMs);
  const int total = m_nTotalPktNum * kMsPerPacket + kTestLeadMs;
  LogToDebugFile(DBG_GUI, f, 6, "nTotalTime == %d ms", total);
  glog(f, 6, "start testTimer !!");
  testTimer->start(total);
  startTestTimer->start(1);
  return 1;
}

void PktLossTestDlg::StartTest() {
  static const char* f = "StartTest";
  glog(f, 6, "StartTest");
  if (startTestTimer->isActive()) {
    glog(f, 6, "stop startTestTimer !!");
    startTestTimer->stop();
  }
  // Closed in the moment between start and this step: nothing is started.
  if (m_nTestRunning != 1) return;
  glog(f, 6, "will call Com:DongleDataPkgTest_Start!!");
  if (DongleDataPkgTest_Start(m_nTotalPktNum) == 0) {
    glog(f, 6, "After call Com:DongleDataPkgTest_Start!!");
    return;
  }
  m_nTestRunning = 0;
  glog(f, 3, "  PkgTest_Start error!!");
  m_pLblResult->setText("Test start error!!");
}

QString PktLossTestDlg::RateLine(int received, int expected) {
  if (received > expected) return QString::asprintf("%d/%d = 100%%", received, expected);
  // One decimal, as people read a share, cut rather than rounded: a run with a
  // lost packet never reads 100%. A whole number goes without its ".0".
  const long long tenths = 1000LL * received / expected;
  QString line = QString::asprintf("%d/%d = %lld", received, expected, tenths / 10);
  if (tenths % 10 != 0) line += QString::asprintf(".%lld", tenths % 10);
  return line + "%";
}

void PktLossTestDlg::UpdatePktLossRate() {
  int received = 0, expected = 0;
  DongleDataPkgTest_Status(received, expected);
  if (expected == 0) {
    glog(__FUNCTION__, 3, "nNeedNum==0, will return!!");
    m_pLblResult->setText("Error!The packet num need is 0");
    return;
  }
  m_pLblResult->setText(RateLine(received, expected));
}

void PktLossTestDlg::EndTest() {
  static const char* f = "EndTest";
  glog(f, 6, "testTimer timeout , EndTest!!PktLoss");
  glog(f, 6, "testTimer stop!!");
  testTimer->stop();
  if (refreshTimer->isActive()) {
    glog(f, 6, "refreshTimer stop!!");
    refreshTimer->stop();
  }
  DongleDataPkgTest_Stop();
  // The result counts against every packet asked for: while running, the
  // expected count is only the highest packet seen, and a dongle that stopped
  // early would read as a full delivery.
  if (m_nTestRunning == 1) {
    int received = 0, expected = 0;
    DongleDataPkgTest_Status(received, expected);
    m_pLblResult->setText(RateLine(received, m_nTotalPktNum));
  }
  m_nTestRunning = 0;
  m_pBtnStart->setEnabled(true);
}

void PktLossTestDlg::stopTest() {
  static const char* f = "DealWithQuit";
  if (m_nTestRunning == 1) {
    DongleDataPkgTest_Stop();
    m_nTestRunning = 0;
  }
  startTestTimer->stop();
  if (refreshTimer->isActive()) {
    glog(f, 6, "refreshTimer stop!!");
    refreshTimer->stop();
  }
  if (testTimer->isActive()) {
    glog(f, 6, "testTimer stop!!");
    testTimer->stop();
  }
}

void PktLossTestDlg::DealWithQuit() {
  stopTest();
  close();
}

void PktLossTestDlg::closeEvent(QCloseEvent* event) {
  // Every way out ends the test first: a restarted scan must not find the
  // dongle's port still held by the test thread.
  stopTest();
  if (!m_bHoldsDongle) {
    OneDialogWindow::closeEvent(event);
    return;
  }
  event->accept();
  m_bHoldsDongle = false;
  // A disconnection still on the worker stops the scan: the phase (the
  // limit held at 0, the one-dialog flag) ends and the scan restarts only
  // after it.
  const DialogPhase::Handle held = phase();
  peerwork::afterPending([held] { GiveDongleBack(*held); });
}

void PktLossTestDlg::GiveDongleBack(DialogPhase& phase) {
  // The quit ended it already: nothing is to be given back or started.
  if (phase.ended()) return;
  phase.end();
  if (g_gui_nNeedConnect == 1) ResumeDeviceActivity("DealWithQuit");
}
