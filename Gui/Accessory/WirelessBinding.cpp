#include "Gui/Accessory/WirelessBinding.h"

#include <algorithm>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>
#include <vector>

#include "Base/DebugLog.h"
#include "Gui/GuiGlobals.h"
#include "Settings/SettingsGlobals.h"
#include "Com/Scan/DeviceScan.h"
#include "Com/Transport/TSLWireless.h"
#include "Gui/Accessory/DongleSignalTest.h"
#include "Gui/Startup/Startup.h"
#include "Gui/DialogKit/DialogHelpers.h"
#include "Gui/DialogKit/PeerWork.h"
#include "Pub/Output/LocalTcpService.h"
#include "Settings/Localisation.h"

namespace {

constexpr int kButtonHeight = 30;
constexpr int kNameEditWidth = 134;
constexpr int kNameEditMaxChars = 20;

// "%02X " for each of the 8 address bytes, then ", " and the name.
QString NodeRowText(const tagSubNode& node) {
  QString text;
  for (unsigned char b : node.acIEEE) text += QString::asprintf("%02X ", b);
  return text + ", " + QString::fromLocal8Bit(node.acName);
}

// One dongle request of a binding pass, planned from the rows as shown.
struct BindStep {
  enum Kind { Unbind, Rename, Bind } kind;
  int row;
  int index;  // the node's index in its table
  QByteArray name;
  QByteArray oldName;
};

// Runs the pass on the dongle: the row of the first refused unbind or bind,
// or -1 when every step was taken. A refused rename is not reported.
int RunBindSteps(const std::vector<BindStep>& steps) {
  static const char* f = "DealWithBind";
  for (const BindStep& step : steps) {
    switch (step.kind) {
      case BindStep::Unbind:
        if (g_cWireless.UnbindNode(step.index) != 1) {
          LogToDebugFile(DBG_GUI, f, 3, "unbind board:%d, %s error!!", step.row, step.name.constData());
          return step.row;
        }
        break;
      case BindStep::Rename:
        LogToDebugFile(DBG_GUI, f, 6, "rebind Board:%d ! For the Desc has changed from %s to %s", step.row,
                       step.oldName.constData(), step.name.constData());
        g_cWireless.BindNode(0, step.index, step.name.constData());
        break;
      case BindStep::Bind:
        LogToDebugFile(DBG_GUI, f, 6, "will bind boad[%d] Description Text == %s", step.row, step.name.constData());
        if (g_cWireless.BindNode(1, step.index, step.name.constData()) != 1) {
          LogToDebugFile(DBG_GUI, f, 3, "bind board:%d, %s error!!", step.row, step.name.constData());
          return step.row;
        }
        break;
    }
  }
  return -1;
}

}  // namespace

WirelessBindingTimings& SetWirelessDlg::defaultTimings() {
  static WirelessBindingTimings timings;
  return timings;
}

SetWirelessDlg::SetWirelessDlg() : OneDialogWindow(nullptr), m_timings(defaultTimings()) {
  setWindowTitle(GetLocalStr(515));
  OnInitDialog();
}

SetWirelessDlg::~SetWirelessDlg() {
  // The rows' widgets belong to the group box; only their layouts may be
  // outside the dialog's tree (rows of a refused list).
  for (QHBoxLayout*& row : m_pNodeRowLayout) {
    if (row != nullptr && row->parent() == nullptr) delete row;
    row = nullptr;
  }
  delete m_pSignalTest.data();
  // Released without a close (hidden behind its signal test): the set-up
  // phase ends all the same.
  EndSetupPhaseOnce();
}

void SetWirelessDlg::OnInitDialog() {
  m_pBtnSearchAgain = new QPushButton(GetLocalStr(516), this);
  m_pBtnQuit = new QPushButton(GetLocalStr(10), this);
  m_pBtnBind = new QPushButton(GetLocalStr(517), this);
  m_pBtnSignalTest = new QPushButton(GetLocalStr(673), this);
  for (QPushButton* b : {m_pBtnSearchAgain, m_pBtnQuit, m_pBtnBind, m_pBtnSignalTest}) b->setFixedHeight(kButtonHeight);

  m_pStatusBar = new QStatusBar(this);
  // The window's size is fixed: no grip to offer a resize.
  m_pStatusBar->setSizeGripEnabled(false);
  m_pStatusBar->setFixedHeight(kButtonHeight);
  m_pStatusLabel = new QLabel(m_pStatusBar);
  m_pStatusLabel->setObjectName("m_pStatusLabel");
  m_pStatusBar->addWidget(m_pStatusLabel, 1);
  WrapStatusLine(m_pStatusLabel);

  m_pNodeGroup = new QGroupBox(this);
  m_pNodeListLayout = new QVBoxLayout(m_pNodeGroup);

  m_pButtonLayout = new QHBoxLayout;
  m_pButtonLayout->addWidget(m_pBtnSearchAgain);
  m_pButtonLayout->addWidget(m_pBtnBind);
  m_pButtonLayout->addWidget(m_pBtnSignalTest);
  m_pButtonLayout->addWidget(m_pBtnQuit);

  m_pMainLayout = new QVBoxLayout(this);
  m_pMainLayout->addWidget(m_pNodeGroup);
  m_pMainLayout->addLayout(m_pButtonLayout);
  m_pMainLayout->addWidget(m_pStatusBar);

  m_pSearchAgainTimer = new QTimer(this);
  m_pBindTimer = new QTimer(this);
  m_pUpdateListTimer = new QTimer(this);
  m_pRemoveTimer = new QTimer(this);
  for (QTimer* t : {m_pSearchAgainTimer, m_pBindTimer, m_pUpdateListTimer, m_pRemoveTimer}) t->setSingleShot(true);

  connect(m_pBtnQuit, &QPushButton::clicked, this, &SetWirelessDlg::DealWithQuit);
  connect(m_pBtnSearchAgain, &QPushButton::clicked, this, &SetWirelessDlg::StartSearchAgainTimer);
  connect(m_pBtnBind, &QPushButton::clicked, this, &SetWirelessDlg::StartBindTimer);
  connect(m_pBtnSignalTest, &QPushButton::clicked, this, &SetWirelessDlg::DealWithDongleSignal);
  connect(m_pSearchAgainTimer, &QTimer::timeout, this, &SetWirelessDlg::DealWithSearchAgain);
  connect(m_pBindTimer, &QTimer::timeout, this, &SetWirelessDlg::DealWithBind);
  connect(m_pUpdateListTimer, &QTimer::timeout, this, &SetWirelessDlg::UpdateNodeList);
  connect(m_pRemoveTimer, &QTimer::timeout, this, &SetWirelessDlg::DealWithRemoveBrd);

  // The list is filled once the dongle has been read.
  SetAllBtnsStatus(false);
  setWindowFlags(Qt::WindowCloseButtonHint);
  // 500 wide, or what the button row's texts ask in a longer language.
  for (QPushButton* b : {m_pBtnSearchAgain, m_pBtnQuit, m_pBtnBind, m_pBtnSignalTest}) WidenToText(b);
  setFixedSize(std::max(500, m_pMainLayout->totalMinimumSize().width()), 500);
}

QRadioButton* SetWirelessDlg::rowRadio(int row) const {
  return row >= 0 && row < m_nTotalNodeNum ? m_pNodeRadio[row] : nullptr;
}

QLineEdit* SetWirelessDlg::rowNameEdit(int row) const {
  return row >= 0 && row < m_nTotalNodeNum ? m_pNodeNameEdit[row] : nullptr;
}

DongleSignalTest* SetWirelessDlg::signalTest() const { return m_pSignalTest.data(); }

QString SetWirelessDlg::statusText() const { return m_pStatusLabel->text(); }

void SetWirelessDlg::AddRow(int row, const QString& text, const QString& name, bool bound) {
  auto* radio = new QRadioButton(text, m_pNodeGroup);
  radio->setAutoExclusive(false);
  radio->setChecked(bound);
  auto* edit = new QLineEdit(name, m_pNodeGroup);
  edit->setFixedWidth(kNameEditWidth);
  edit->setMaxLength(kNameEditMaxChars);
  edit->setEnabled(bound);
  connect(radio, &QRadioButton::toggled, this, &SetWirelessDlg::DealWithBrdSelectChange);
  auto* layout = new QHBoxLayout;
  layout->addWidget(radio);
  layout->addStretch();
  layout->addWidget(edit);
  m_pNodeRadio[row] = radio;
  m_pNodeNameEdit[row] = edit;
  m_pNodeRowLayout[row] = layout;
}

int SetWirelessDlg::ShowInitialNodeInfo() {
  m_nActNodeNum = g_cWireless.GetTotalActNodes();
  LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "ActNodes Num == %d", m_nActNodeNum);
  if (m_nActNodeNum > TSLWireless::kMaxActNodes) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "ActNodes Num invalid");
    m_nActNodeNum = m_nUnactNodeNum = m_nTotalNodeNum = 0;
    return 0;
  }
  for (int i = 0; i < m_nActNodeNum; ++i) {
    tagSubNode node{};
    g_cWireless.GetActNodeByIndex(i, node);
    const QString text = NodeRowText(node);
    LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "bind board %d: %s", i, text.toLocal8Bit().constData());
    m_strActNames[i] = QString::fromLocal8Bit(node.acName);
    AddRow(i, text, m_strActNames[i], true);
  }
  m_nUnactNodeNum = g_cWireless.GetTotalUnactNodes();
  LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "UnactNodes Num == %d", m_nUnactNodeNum);
  if (m_nUnactNodeNum > TSLWireless::kMaxUnactNodes) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "UnactNodes Num invalid");
    // The bound rows made so far are never shown: they go now.
    m_nTotalNodeNum = m_nActNodeNum;
    RemoveAllBrdItem();
    return 0;
  }
  m_nTotalNodeNum = m_nActNodeNum + m_nUnactNodeNum;
  LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "Total Board Node Num == %d", m_nTotalNodeNum);
  for (int i = 0; i < m_nUnactNodeNum; ++i) {
    tagSubNode node{};
    g_cWireless.GetUnactNodeByIndex(i, node);
    const QString text = NodeRowText(node);
    LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "unbind board %d: %s", i, text.toLocal8Bit().constData());
    AddRow(m_nActNodeNum + i, text, QString::fromLocal8Bit(node.acName), false);
  }
  for (int row = 0; row < m_nTotalNodeNum; ++row) m_pNodeListLayout->addLayout(m_pNodeRowLayout[row]);
  m_pNodeListLayout->addStretch();
  SetAllBtnsToNormalStatus();
  return 1;
}

void SetWirelessDlg::BeginSetupPhase() {
  peerwork::post(this, [] { g_cWireless.StartSet(); },
                 [this] {
                   if (m_bClosed) return;
                   DisconnectAllBrd();
                   LogToDebugFile(DBG_GUI, "StartShowNode", 6, "After DisconnectAllBrd!!");
                   ShowInitialNodeInfo();
                 });
}

void SetWirelessDlg::UpdateNodeList() {
  peerwork::post(this, [] { g_cWireless.RefreshAllNodes(0); }, [this] { ListNodes(); });
}

void SetWirelessDlg::ListNodes() {
  if (m_bClosed) return;
  if (ShowInitialNodeInfo() == 1) m_pStatusLabel->clear();
}

void SetWirelessDlg::RemoveAllBrdItem() {
  while (QLayoutItem* item = m_pNodeListLayout->takeAt(0)) {
    // Row layouts go with their row below.
    if (item->layout() == nullptr) delete item;
  }
  for (int row = 0; row < kMaxRows; ++row) {
    delete m_pNodeRowLayout[row];
    delete m_pNodeRadio[row];
    delete m_pNodeNameEdit[row];
    m_pNodeRowLayout[row] = nullptr;
    m_pNodeRadio[row] = nullptr;
    m_pNodeNameEdit[row] = nullptr;
  }
  m_nActNodeNum = m_nUnactNodeNum = m_nTotalNodeNum = 0;
}

void SetWirelessDlg::StartSearchAgainTimer() {
  m_pStatusLabel->clear();
  m_pStatusLabel->setText(FormatOKString(GetLocalStr(525)));
  SetAllBtnsStatus(false);
  repaint();
  m_pSearchAgainTimer->start(m_timings.actionMs);
}

void SetWirelessDlg::DealWithSearchAgain() {
  RemoveAllBrdItem();
  UpdateNodeList();
}

void SetWirelessDlg::StartBindTimer() {
  m_pStatusLabel->clear();
  m_pStatusLabel->setText(FormatOKString(GetLocalStr(521)));
  SetAllBtnsStatus(false);
  repaint();
  m_pBindTimer->start(m_timings.actionMs);
}

void SetWirelessDlg::ShowWarning(const QString& text) { WarningMsgBox(text); }

void SetWirelessDlg::ReportRowFailure(int row) {
  m_pStatusLabel->clear();
  m_pStatusLabel->setText(FormatErrString(GetLocalStr(124)));
  m_pNodeNameEdit[row]->clear();
  SetAllBtnsToNormalStatus();
}

int SetWirelessDlg::DealWithBind() {
  int checked = 0;
  for (int row = 0; row < m_nTotalNodeNum; ++row) checked += m_pNodeRadio[row]->isChecked() ? 1 : 0;

  if (checked == 0 && m_nActNodeNum == 0) {
    m_pStatusLabel->clear();
    QPointer<SetWirelessDlg> self(this);
    ShowWarning(GetLocalStr(534));
    if (self.isNull() || DebugLogEnded()) return 0;
    SetAllBtnsToNormalStatus();
    return 0;
  }
  if (checked > 1) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "The num of board to be bined > 1");
    if (g_cWireless.GetDongleType() == 0) {
      // Nothing is bound: the busy line goes with the warning, as for 534.
      m_pStatusLabel->clear();
      QPointer<SetWirelessDlg> self(this);
      ShowWarning(GetLocalStr(533));
      if (self.isNull() || DebugLogEnded()) return 0;
      SetAllBtnsToNormalStatus();
      return 0;
    }
  }

  // The pass is planned from the list as shown; the tables are not read
  // again between its steps.
  std::vector<BindStep> steps;
  for (int row = 0; row < m_nActNodeNum; ++row) {
    if (!m_pNodeRadio[row]->isChecked())
      steps.push_back({BindStep::Unbind, row, row, m_pNodeNameEdit[row]->text().toLocal8Bit(), {}});
  }
  for (int row = 0; row < m_nActNodeNum; ++row) {
    const QString text = m_pNodeNameEdit[row]->text();
    if (m_pNodeRadio[row]->isChecked() && text != m_strActNames[row])
      steps.push_back({BindStep::Rename, row, row, text.toLocal8Bit(), m_strActNames[row].toLocal8Bit()});
  }
  for (int row = m_nActNodeNum; row < m_nTotalNodeNum; ++row) {
    if (m_pNodeRadio[row]->isChecked())
      steps.push_back({BindStep::Bind, row, row - m_nActNodeNum, m_pNodeNameEdit[row]->text().toLocal8Bit(), {}});
  }
  peerwork::call<int>(
      this, [steps] { return RunBindSteps(steps); },
      [this](int failedRow) {
        if (m_bClosed) return;
        if (failedRow >= 0) {
          ReportRowFailure(failedRow);
          return;
        }
        LogToDebugFile(DBG_GUI, "DealWithBind", 6, "Bind process OK!!");
        m_pStatusLabel->clear();
        m_pStatusLabel->setText(FormatOKString(GetLocalStr(123)));
        m_pRemoveTimer->start(m_timings.removeMs);
      });
  return 1;
}

void SetWirelessDlg::DealWithRemoveBrd() {
  m_pStatusLabel->setText(FormatOKString(GetLocalStr(525)));
  RemoveAllBrdItem();
  m_pUpdateListTimer->start(m_timings.updateListMs);
}

void SetWirelessDlg::DealWithBrdSelectChange(bool) {
  for (int row = 0; row < m_nTotalNodeNum; ++row) m_pNodeNameEdit[row]->setEnabled(m_pNodeRadio[row]->isChecked());
}

void SetWirelessDlg::SetAllBtnsStatus(bool enabled) {
  m_pBtnSearchAgain->setEnabled(enabled);
  m_pBtnBind->setEnabled(enabled);
  m_pBtnSignalTest->setEnabled(enabled);
}

void SetWirelessDlg::SetAllBtnsToNormalStatus() {
  m_pBtnBind->setEnabled(m_nTotalNodeNum > 0);
  m_pBtnSearchAgain->setEnabled(true);
  m_pBtnSignalTest->setEnabled(true);
}

void SetWirelessDlg::DealWithDongleSignal() {
  auto* test = new DongleSignalTest(nullptr);
  // Each opening builds a new test dialog; a closed one goes at once.
  test->setAttribute(Qt::WA_DeleteOnClose);
  m_pSignalTest = test;
  hide();
  test->show();
  peerwork::call<int>(
      test, [] { return DongleSignalTest::StartDetection("DealWithDongleSignal"); },
      [test](int ret) {
        if (ret != 0) test->SetStatusLabelText(FormatErrString(GetLocalStr(976)));
      });
}

void SetWirelessDlg::DealWithQuit() { close(); }

// Not the one-dialog close: the dialog's phase (the one-dialog flag) ends
// with the dongle's set-up phase (EndSetupPhase), once the port has closed,
// whichever way the dialog closed.
void SetWirelessDlg::closeEvent(QCloseEvent* event) {
  event->accept();
  EndSetupPhaseOnce();
}

void SetWirelessDlg::EndSetupPhaseOnce() {
  // A pending action would talk to a port the set-up phase no longer holds.
  for (QTimer* t : {m_pSearchAgainTimer, m_pBindTimer, m_pUpdateListTimer, m_pRemoveTimer}) t->stop();
  // A signal test still open stops its detection before the port closes.
  if (!m_pSignalTest.isNull() && m_pSignalTest->isVisible()) m_pSignalTest->close();
  // A second close (the dialog shown again by its signal test and closed)
  // finds the set-up phase ending already.
  if (m_bClosed) return;
  m_bClosed = true;
  // The port closes on the peers' worker, after the exchanges already asked
  // for (a list still being read, a binding pass, the signal test's stop):
  // it waits for the dongle's line, which the signal-detect thread holds
  // for its read windows. The application object receives the phase's end,
  // also when this dialog has gone.
  const DialogPhase::Handle held = phase();
  peerwork::post(QCoreApplication::instance(), [] { g_cWireless.QuitSet(); }, [held] { EndSetupPhase(*held); });
}

void SetWirelessDlg::EndSetupPhase(DialogPhase& phase) {
  if (phase.ended()) return;
  phase.end();
  LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "  begin to scan and connect board!! g_nTotalConnectNum = %d",
                 g_nTotalConnectNum);
  if (g_gui_nNeedConnect == 1) ResumeDeviceActivity(__FUNCTION__);
}
