/*
 * Lists the projector models read from a data file and passes the chosen one to the NFC link. The
 * constructor lays out the widgets, fills the file-wide model array and connects Apply only when
 * at least one model was read. Apply starts the request and a repeating timer, whose ticks show
 * the request state until it reports success or failure. The phase handle taken in the constructor
 * is ended by done() or closeEvent(), depending on the way out.
 */
#include "Gui/Accessory/Projector.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QTimer>
#include <QVBoxLayout>

#include "Gui/GuiGlobals.h"
#include "Com/Accessory/NfcLink.h"
#include "Gui/DialogKit/DialogHelpers.h"
#include "Settings/Localisation.h"
#include "Settings/ProjectorFile.h"

namespace {

// The models of the last dialog built; entry i is item i of its model list.
tagNFCProjectorParam stPjtParams[kProjectorModelsMax];

}  // namespace

void Ui_SetProjector::setupUi(QDialog* dialog) {
  if (dialog->objectName().isEmpty()) dialog->setObjectName("SetProjector");
  dialog->resize(289, 167);
  gridLayout = new QGridLayout(dialog);
  gridLayout->setObjectName("gridLayout");
  verticalLayout = new QVBoxLayout();
  verticalLayout->setObjectName("verticalLayout");

  horizontalLayout_2 = new QHBoxLayout();
  horizontalLayout_2->setObjectName("horizontalLayout_2");
  label = new QLabel(dialog);
  label->setObjectName("label");
  horizontalLayout_2->addWidget(label);
  comboModel = new QComboBox(dialog);
  comboModel->setObjectName("comboModel");
  horizontalLayout_2->addWidget(comboModel);
  verticalLayout->addLayout(horizontalLayout_2);

  verticalLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
  statusLabel = new QLabel(dialog);
  statusLabel->setObjectName("statusLabel");
  verticalLayout->addWidget(statusLabel);
  WrapStatusLine(statusLabel);

  horizontalLayout = new QHBoxLayout();
  horizontalLayout->setObjectName("horizontalLayout");
  horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
  btApply = new QPushButton(dialog);
  btApply->setObjectName("btApply");
  horizontalLayout->addWidget(btApply);
  btCancel = new QPushButton(dialog);
  btCancel->setObjectName("btCancel");
  horizontalLayout->addWidget(btCancel);
  verticalLayout->addLayout(horizontalLayout);

  gridLayout->addLayout(verticalLayout, 0, 0);
  // Must follow the creation of the widgets: it writes through label, statusLabel and the button
  // pointers, which are null until then.
  retranslateUi(dialog);
  // No slot of the dialog follows Qt's on_object_signal naming, so the buttons depend on the
  // constructor's explicit connects.
  QMetaObject::connectSlotsByName(dialog);
}

void Ui_SetProjector::retranslateUi(QDialog* dialog) {
  dialog->setWindowTitle(QString::fromUtf8("投影机设置"));
  label->setText(QString::fromUtf8("选择摄影机型号"));
  statusLabel->setText(QString());
  btApply->setText(QString::fromUtf8("设置"));
  btCancel->setText(QString::fromUtf8("取消"));
}

int& SetProjector::pollMs() {
  static int ms = 500;
  return ms;
}

SetProjector::SetProjector(QWidget* parent)
    : QDialog(parent), pollMs_(pollMs()), phase_(DialogPhase::forWindow(g_gui_nWindowOpened)) {
  ui = new Ui_SetProjector;
  ui->setupUi(this);
  m_pStatusTimer = new QTimer();
  ui->statusLabel->clear();
  // Starts below zero, so a read that leaves it untouched ends in the branch with Apply disabled.
  int count = -1;
  ReadProjectorDat(stPjtParams, count);
  // Cancel closes in either state, so that every way out clears the flag.
  connect(ui->btCancel, &QPushButton::clicked, this, &SetProjector::slotCancelBtClicked);
  if (count > 0) {
    ui->btApply->setEnabled(true);
    for (int i = 0; i < count && i < kProjectorModelsMax; ++i) {
      // The length is bounded by the array, so a name that fills it without a terminating zero is
      // not read past its end.
      ui->comboModel->addItem(QString::fromLocal8Bit(stPjtParams[i].name, qstrnlen(stPjtParams[i].name, sizeof stPjtParams[i].name)));
    }
    connect(ui->btApply, &QPushButton::clicked, this, &SetProjector::slotApplyBtClicked);
    connect(m_pStatusTimer, &QTimer::timeout, this, &SetProjector::slotCheckStatus);
  } else {
    ui->btApply->setEnabled(false);
    ui->statusLabel->setText(FormatErrString(GetLocalStr(759)));
  }
}

// The timer has no parent and ui is a plain object, so both are deleted here; the widgets are the
// dialog's children and go with the QDialog base.
SetProjector::~SetProjector() {
  if (m_pStatusTimer->isActive()) m_pStatusTimer->stop();
  delete m_pStatusTimer;
  delete ui;
}

void SetProjector::slotApplyBtClicked() {
  const int index = ui->comboModel->currentIndex();
  if (index < 0 || index >= kProjectorModelsMax) return;
  ui->statusLabel->clear();
  SetProjectorParamToNFC_Start(&stPjtParams[index]);
  m_pStatusTimer->start(pollMs_);
}

void SetProjector::slotCheckStatus() {
  // States 0 and 2 stop the polling, the others leave it running. With a 500 ms period, a write
  // that ends 1.2 s after Apply is shown at the 1.5 s tick.
  switch (SetProjectorParamToNFC_Status()) {
    case 0:
      m_pStatusTimer->stop();
      ui->statusLabel->setText(FormatOKString(GetLocalStr(498)));
      break;
    case 2:
      m_pStatusTimer->stop();
      ui->statusLabel->setText(FormatErrString(GetLocalStr(506)));
      break;
    case 1:
      ui->statusLabel->setText(FormatOKString(GetLocalStr(758)));
      break;
    default:
      break;
  }
}

void SetProjector::slotCancelBtClicked() { close(); }

void SetProjector::done(int result) {
  phase_->end();
  QDialog::done(result);
}

// QDialog's own closeEvent, which would reach done() through reject(), is not called, so the phase
// has to end here as well.
void SetProjector::closeEvent(QCloseEvent* event) {
  event->accept();
  phase_->end();
}
