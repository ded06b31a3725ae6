#include "Gui/Accessory/DongleSignalTest.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "Base/DebugLog.h"
#include "Com/Transport/TSLWireless.h"
#include "Gui/Accessory/ChannelGraph.h"
#include "Gui/Accessory/WirelessBinding.h"
#include "Gui/DialogKit/DialogHelpers.h"
#include "Gui/DialogKit/PeerWork.h"
#include "Gui/MainWindow.h"
#include "Settings/Localisation.h"

namespace {
constexpr int kButtonWidth = 80;
constexpr int kButtonHeight = 40;
constexpr int kStatusHeight = 30;
constexpr int kLeastWidth = 550;
constexpr int kLeastHeight = 500;
}  // namespace

DongleSignalTestTimings& DongleSignalTest::defaultTimings() {
  static DongleSignalTestTimings timings;
  return timings;
}

DongleSignalTest::DongleSignalTest(QWidget* parent) : QDialog(parent), m_timings(defaultTimings()) {
  setWindowTitle(GetLocalStr(673));
  setWindowFlags(Qt::WindowCloseButtonHint);
  OnInitDialog();
}

DongleSignalTest::~DongleSignalTest() = default;

void DongleSignalTest::OnInitDialog() {
  m_pBtnRefresh = new QPushButton(GetLocalStr(9), this);
  m_pBtnClose = new QPushButton(GetLocalStr(10), this);
  // One width for both, wider than the least where a language asks.
  FixColumnWidth({m_pBtnRefresh, m_pBtnClose}, kButtonWidth);
  for (QPushButton* button : {m_pBtnRefresh, m_pBtnClose}) button->setFixedHeight(kButtonHeight);
  m_pGraph = new WirelessImgWidget(this);

  m_pStatusBar = new QStatusBar(this);
  // The window's size is fixed: no grip to offer a resize.
  m_pStatusBar->setSizeGripEnabled(false);
  m_pStatusBar->setFixedHeight(kStatusHeight);
  m_pStatusLabel = new QLabel(m_pStatusBar);
  m_pStatusLabel->setObjectName("m_pStatusLabel");
  m_pStatusBar->addWidget(m_pStatusLabel, 1);
  WrapStatusLine(m_pStatusLabel);

  m_pDescLabel[0] = new QLabel(GetLocalStr(682), this);
  m_pDescLabel[1] = new QLabel(GetLocalStr(679), this);
  m_pDescLabel[2] = new QLabel(GetLocalStr(680), this);
  m_pDescLabel[3] = new QLabel(GetLocalStr(681), this);
  m_pLegendLayout = new QVBoxLayout;
  m_pLegendLayout->addStretch();
  // A legend line longer than the fixed-width dialog wraps instead of being cut.
  for (QLabel* label : m_pDescLabel) {
    label->setWordWrap(true);
    m_pLegendLayout->addWidget(label);
  }

  // The refresh button stands next to the close button: a refresh is the
  // way to start a detection that failed to start.
  m_pButtonLayout = new QHBoxLayout;
  m_pButtonLayout->addStretch();
  m_pButtonLayout->addWidget(m_pBtnRefresh);
  m_pButtonLayout->addWidget(m_pBtnClose);

  m_pMainLayout = new QVBoxLayout;
  m_pMainLayout->addWidget(m_pGraph);
  m_pMainLayout->addLayout(m_pLegendLayout);
  m_pMainLayout->addLayout(m_pButtonLayout);
  m_pMainLayout->addWidget(m_pStatusBar);

  m_pStartTimer = new QTimer(this);
  m_pStartTimer->setSingleShot(true);
  m_pButtonTimer = new QTimer(this);
  m_pButtonTimer->setSingleShot(true);

  connect(m_pBtnRefresh, &QPushButton::clicked, this, &DongleSignalTest::DealWithRefresh);
  connect(m_pBtnClose, &QPushButton::clicked, this, &DongleSignalTest::close);
  connect(m_pStartTimer, &QTimer::timeout, this, &DongleSignalTest::StartTest);
  connect(m_pButtonTimer, &QTimer::timeout, this, &DongleSignalTest::ButtonStatusCtrl);

  setLayout(m_pMainLayout);
  // 550 x 500 at least, wider and taller where the graph and the legend need
  // it: a graph squeezed into less would draw over the legend below it.
  const QMargins margins = m_pMainLayout->contentsMargins();
  const int width = std::max(kLeastWidth, m_pGraph->width() + margins.left() + margins.right());
  const int height = m_pMainLayout->hasHeightForWidth() ? m_pMainLayout->totalHeightForWidth(width)
                                                        : m_pMainLayout->totalSizeHint().height();
  setFixedSize(width, std::max(kLeastHeight, height));
}

QString DongleSignalTest::statusText() const { return m_pStatusLabel->text(); }

int DongleSignalTest::StartDetection(const char* function) {
  const int ret = g_cWireless.DongleSignalDetech_Start();
  if (ret == 0)
    LogToDebugFile(DBG_GUI, function, 6, "  DongleSignalDetech_Start OK");
  else
    LogToDebugFile(DBG_GUI, function, 3, "   DongleSignalDetech_Start Error! Error Number:%d", ret);
  return ret;
}

void DongleSignalTest::StartTest() {
  // The dongle's answer comes on the peers' worker: the graph keeps redrawing
  // and the close button answers meanwhile.
  peerwork::call<int>(
      this, [] { return StartDetection("StartTest"); },
      [this](int ret) {
        if (!isVisible()) return;
        if (ret == 0) {
          m_pButtonTimer->start(m_timings.buttonMs);
          return;
        }
        m_pStatusLabel->setText(FormatErrString(GetLocalStr(976)));
        m_pBtnRefresh->setEnabled(true);
      });
}

void DongleSignalTest::DealWithRefresh() {
  m_pBtnRefresh->setEnabled(false);
  LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "  start startTimer, DongleSignalTest");
  m_pStartTimer->start(m_timings.startMs);
  m_pStatusLabel->clear();
}

void DongleSignalTest::ButtonStatusCtrl() { m_pBtnRefresh->setEnabled(true); }

void DongleSignalTest::SetRefreshButtonEnabled(bool enabled) { m_pBtnRefresh->setEnabled(enabled); }

void DongleSignalTest::SetStatusLabelText(QString text) { m_pStatusLabel->setText(text); }

void DongleSignalTest::StartButtonStatusCtrlTimer(int ms) { m_pButtonTimer->start(ms); }

void DongleSignalTest::ShowBindingDialog() {
  if (GUI_SS != nullptr && GUI_SS->setWireless != nullptr) GUI_SS->setWireless->setVisible(true);
}

void DongleSignalTest::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    ShowBindingDialog();
    close();
    return;
  }
  // The plain widget handling: Return and Enter press no button.
  QWidget::keyPressEvent(event);
}

void DongleSignalTest::closeEvent(QCloseEvent* event) {
  event->accept();
  // A refresh still pending would start the detection after it was stopped.
  m_pStartTimer->stop();
  m_pButtonTimer->stop();
  ShowBindingDialog();
  // Queued behind a start still in hand, so the detection does not outlive
  // the dialog.
  peerwork::post(nullptr, [] {
    const int ret = g_cWireless.DongleSignalDetech_Stop();
    if (ret != 0)
      LogToDebugFile(DBG_GUI, "closeEvent", 3, "   DongleSignalDetech_Stop error! nRet:%d", ret);
    else
      LogToDebugFile(DBG_GUI, "closeEvent", 6, "  DongleSignalDetech_Stop OK!");
  });
}
