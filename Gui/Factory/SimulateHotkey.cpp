#include "Gui/Factory/SimulateHotkey.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include "Base/DebugLog.h"
#include "Gui/DialogKit/DialogHelpers.h"
#include "Pub/Output/ClientLink.h"
#include "Pub/Pipeline/HotkeyZones.h"
#include "Settings/Localisation.h"

namespace {

constexpr int kClearAfterMs = 5000;
// The least width of the dialog: room for a status line of a few words.
constexpr int kLeastWidth = 360;

}  // namespace

SimulateHotkey::SimulateHotkey(QWidget* parent) : OneDialogWindow(parent) { OnInitDialog(); }

// Widgets, layouts and the timer are Qt children of the dialog (the status
// line of the status bar) and go with it, each once.
SimulateHotkey::~SimulateHotkey() = default;

void SimulateHotkey::OnInitDialog() {
  setWindowTitle(GetLocalStr(487));
  btnSend = new QPushButton(GetLocalStr(484), this);
  btnSend->setFixedHeight(40);
  btnQuit = new QPushButton(GetLocalStr(10), this);
  btnQuit->setFixedHeight(40);
  lbHotkeySolution = new QLabel(GetLocalStr(485), this);
  lbKeyNo = new QLabel(GetLocalStr(486), this);
  // Both 50 pixels wide (their fields line up) unless a text needs more.
  const int labelWidth = std::max({50, lbHotkeySolution->sizeHint().width(), lbKeyNo->sizeHint().width()});
  lbHotkeySolution->setFixedWidth(labelWidth);
  lbKeyNo->setFixedWidth(labelWidth);
  leHotkeySolution = new QLineEdit(this);
  leKeyNo = new QLineEdit(this);

  m_pStatusBar = new QStatusBar(this);
  // The window's size is fixed: no grip to offer a resize.
  m_pStatusBar->setSizeGripEnabled(false);
  lbStatus = new QLabel(m_pStatusBar);
  lbStatus->setObjectName("lbStatus");
  lbStatus->setTextFormat(Qt::RichText);
  m_pStatusBar->addWidget(lbStatus, 1);
  WrapStatusLine(lbStatus);

  solutionRow = new QHBoxLayout();
  solutionRow->addWidget(lbHotkeySolution);
  solutionRow->addWidget(leHotkeySolution);
  keyNoRow = new QHBoxLayout();
  keyNoRow->addWidget(lbKeyNo);
  keyNoRow->addWidget(leKeyNo);
  fieldColumn = new QVBoxLayout();
  fieldColumn->addStretch();
  fieldColumn->addLayout(solutionRow);
  fieldColumn->addStretch();
  fieldColumn->addLayout(keyNoRow);
  fieldColumn->addStretch();
  buttonColumn = new QVBoxLayout();
  buttonColumn->addWidget(btnSend);
  buttonColumn->addWidget(btnQuit);
  bodyRow = new QHBoxLayout();
  bodyRow->addLayout(fieldColumn);
  bodyRow->addStretch();
  bodyRow->addLayout(buttonColumn);
  mainColumn = new QVBoxLayout();
  mainColumn->addLayout(bodyRow);
  mainColumn->addWidget(m_pStatusBar);
  setLayout(mainColumn);
  // As large as its contents ask, and fixed there: a longer status line grows
  // it downward, the fields and buttons above stay where they are.
  setFixedSize(std::max(kLeastWidth, mainColumn->totalSizeHint().width()), mainColumn->totalSizeHint().height());

  m_pClearTimer = new QTimer(this);
  m_pClearTimer->setSingleShot(true);

  connect(btnSend, SIGNAL(clicked()), this, SLOT(DealWithSend()));
  connect(btnQuit, SIGNAL(clicked()), this, SLOT(DealWithQuit()));
  connect(m_pClearTimer, SIGNAL(timeout()), this, SLOT(ClearStatusText()));
  leHotkeySolution->setFocus();
}

namespace {

// The status line's text for each outcome of a press, in the user's language.
QString outcomeText(SimulatedPress outcome) {
  switch (outcome) {
    case SimulatedPress::Queued: return FormatOKString(GetLocalStr(488));
    case SimulatedPress::NoClient: return FormatErrString(GetLocalStr(823));
    case SimulatedPress::UnknownSolution: return FormatErrString(GetLocalStr(943));
    case SimulatedPress::NoSuchKey: return FormatErrString(GetLocalStr(944));
    case SimulatedPress::ServiceOnlyKey: return FormatErrString(GetLocalStr(945));
    case SimulatedPress::NotForClient: return FormatErrString(GetLocalStr(946));
    case SimulatedPress::NotQueued: return FormatErrString(GetLocalStr(947));
  }
  return QString();
}

}  // namespace

int SimulateHotkey::DealWithSend() {
  bool solutionOk = false, keyOk = false;
  const int nSolutionID = leHotkeySolution->text().toInt(&solutionOk, 10);
  const int nKeyNo = leKeyNo->text().toInt(&keyOk, 10);
  if (!solutionOk) LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "leHotkeySolution->text().toInt(&bIsOk) error!!");
  if (!keyOk) LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "leKeyNo->text().toInt(&bIsOk) error!!");
  if (!solutionOk || !keyOk) {
    // Say what is missing; the fields stay as typed for the user to complete.
    m_pClearTimer->stop();
    const QString missing = !solutionOk && !keyOk ? GetLocalStr(940)
                            : !solutionOk         ? GetLocalStr(941)
                                                  : GetLocalStr(942);
    lbStatus->setText(FormatErrString(missing));
    return -1;
  }
  LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "SimulateKeyPress nSolutionID == %d, nKeyNo == %d", nSolutionID, nKeyNo);
  // "Sent" only for a frame queued for the client; otherwise why not.
  lbStatus->setText(outcomeText(Pub_SimulateKeyPress(nSolutionID, nKeyNo)));
  m_pClearTimer->start(kClearAfterMs);
  return 0;
}

int SimulateHotkey::DealWithQuit() {
  close();
  return 0;
}

void SimulateHotkey::ClearStatusText() {
  if (m_pClearTimer->isActive()) m_pClearTimer->stop();
  lbStatus->clear();
  leHotkeySolution->clear();
  leKeyNo->clear();
}
