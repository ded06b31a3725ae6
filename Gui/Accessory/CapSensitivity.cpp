/*
 * Lets the user set one value from 0 to 255 with a slider or an edit and sends it to the
 * capacitive board with one of three commands. A button handler sets or stores what it needs and
 * calls startAction, which sends the slider's value and starts a poll timer and a one-shot
 * time-out. pollAction then reports success or timeOutAction failure. The timer slots pass on an
 * action index, 0 to 2, which action() turns into that action's timers, periods and buttons.
 */
#include "Gui/Accessory/CapSensitivity.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpacerItem>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

#include "Base/DebugLog.h"
#include "Settings/SettingsGlobals.h"
#include "Com/Family/Touch/FirstGenFlash.h"
#include "Com/Hid/DeviceRequests.h"
#include "Com/Hid/FlashPackages.h"
#include "Gui/DialogKit/DialogHelpers.h"
#include "Pub/ConnectPool.h"
#include "Settings/Localisation.h"
#include "Settings/SingleKeySettings.h"

namespace {

// Commands of CAPHIDAdjustLMD_Start.
constexpr int kCmdApply = 1;
constexpr int kCmdSaveToFlash = 2;
constexpr int kCmdRestoreDefault = 3;

const char* const kValueKey = "CAPPARAM/sensivityvalue";

QString pendingLine(const QString& text) { return "<h2><font color='green'>" + text + "</font></h2>"; }

// Taking the array by reference keeps sizeof at 400, where a char pointer would give the pointer's
// size. snprintf cuts a longer path and still terminates it.
void configFile(char (&path)[400]) { snprintf(path, sizeof path, "%s/serverconfig.dat", g_szConfigPath); }

}  // namespace

void Ui_SetCapSensitivity::setupUi(QWidget* form) {
  if (form->objectName().isEmpty()) form->setObjectName("SetCapSensitivity");
  form->resize(364, 165);
  form->setMinimumSize(364, 151);
  form->setMaximumSize(364, 184);

  verticalLayout = new QVBoxLayout(form);
  verticalLayout->setObjectName("verticalLayout");
  verticalLayout->setSpacing(2);
  int left = 0, top = 0, right = 0, bottom = 0;
  verticalLayout->getContentsMargins(&left, &top, &right, &bottom);
  verticalLayout->setContentsMargins(left, 9, right, bottom);

  capSenGroupBox = new QGroupBox(form);
  capSenGroupBox->setObjectName("capSenGroupBox");
  capSenGroupBox->setMinimumHeight(64);
  // The group keeps the height its rows ask: a longer status line below
  // takes its room from the window, never from the rows above it.
  capSenGroupBox->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  gridLayout = new QGridLayout(capSenGroupBox);
  gridLayout->setObjectName("gridLayout");
  gridLayout->setHorizontalSpacing(19);
  gridLayout->setVerticalSpacing(3);
  gridLayout->getContentsMargins(&left, &top, &right, &bottom);
  gridLayout->setContentsMargins(left, 16, 66, 0);

  capSenLabel = new QLabel(capSenGroupBox);
  capSenLabel->setObjectName("capSenLabel");
  gridLayout->addWidget(capSenLabel, 0, 0);

  capSenLineEdit = new QLineEdit(capSenGroupBox);
  capSenLineEdit->setObjectName("capSenLineEdit");
  capSenLineEdit->setMinimumSize(67, 20);
  capSenLineEdit->setMaximumWidth(68);
  gridLayout->addWidget(capSenLineEdit, 0, 1);

  capSenSlider = new QSlider(capSenGroupBox);
  capSenSlider->setObjectName("capSenSlider");
  capSenSlider->setOrientation(Qt::Horizontal);
  capSenSlider->setRange(0, 255);
  capSenSlider->setPageStep(1);
  capSenSlider->setInvertedAppearance(false);
  capSenSlider->setTickPosition(QSlider::NoTicks);
  capSenSlider->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  capSenSlider->setMinimumHeight(20);
  gridLayout->addWidget(capSenSlider, 0, 2, 1, 2);

  // A low value is a high sensitivity: "high" stands under the left end.
  highLabel = new QLabel(capSenGroupBox);
  highLabel->setObjectName("highLabel");
  highLabel->setMinimumHeight(12);
  gridLayout->addWidget(highLabel, 1, 2);
  lowLabel = new QLabel(capSenGroupBox);
  lowLabel->setObjectName("lowLabel");
  lowLabel->setMinimumHeight(12);
  lowLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  gridLayout->addWidget(lowLabel, 1, 3);
  verticalLayout->addWidget(capSenGroupBox);

  statusLabel = new QLabel(form);
  statusLabel->setObjectName("statusLabel");
  statusLabel->setMinimumHeight(40);
  verticalLayout->addWidget(statusLabel);
  WrapStatusLine(statusLabel);

  horizontalLayout_2 = new QHBoxLayout();
  horizontalLayout_2->setObjectName("horizontalLayout_2");
  defaultButton = new QPushButton(form);
  defaultButton->setObjectName("defaultButton");
  defaultButton->setMinimumHeight(14);
  defaultButton->setStyleSheet(
      "QPushButton{border:1px solid; background:transparent; color:rgb(0, 159, 239); font-size:13px;}"
      "QPushButton:hover{color:rgb(54, 199, 239); border-bottom-color:rgb(54, 199, 239);}");
  horizontalLayout_2->addWidget(defaultButton);
  horizontalLayout_2->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
  okButton = new QPushButton(form);
  okButton->setObjectName("okButton");
  okButton->setMinimumSize(94, 29);
  horizontalLayout_2->addWidget(okButton);
  saveButton = new QPushButton(form);
  saveButton->setObjectName("saveButton");
  saveButton->setMinimumSize(94, 29);
  horizontalLayout_2->addWidget(saveButton);
  verticalLayout->addLayout(horizontalLayout_2);

  retranslateUi(form);
  // Pairs slots with child widgets by object name: on_okButton_clicked goes to the child named
  // okButton. The widgets must exist, named and parented, before this call, and renaming one drops
  // its slot without a compile error.
  QMetaObject::connectSlotsByName(form);
}

void Ui_SetCapSensitivity::retranslateUi(QWidget* form) {
  form->setWindowTitle("Form");
  capSenGroupBox->setTitle(QString::fromUtf8("电容灵敏度调节"));
  capSenLabel->setText(QString::fromUtf8("电容灵敏度"));
  highLabel->setText(QString::fromUtf8("高"));
  lowLabel->setText(QString::fromUtf8("低"));
  statusLabel->setText(QString());
  defaultButton->setText(QString::fromUtf8("恢复默认值"));
  okButton->setText(QString::fromUtf8("确定"));
  saveButton->setText(QString::fromUtf8("保存到固件"));
}

CapSensitivityTimes& SetCapSensitivity::times() {
  static CapSensitivityTimes current;
  return current;
}

SetCapSensitivity::SetCapSensitivity(QWidget* parent) : OneDialogWindow(parent), times_(times()) {
  // ui has to be assigned before setupUi connects the slots, because they use it as soon as the
  // slider moves.
  ui = new Ui_SetCapSensitivity;
  ui->setupUi(this);
  setWindowTitle(GetLocalStr(724));
  // Read before OnInitWidget, because InitParam chooses the slider's start value by it; the
  // initial -1 would count as a mode other than 0. fitToTexts comes after both, since it measures
  // the localised texts.
  m_nBoardMode = g_cPool.m_stConnectInfo[0].nTouchParam;
  OnInitWidget();
  fitToTexts();
  setWindowFlags(Qt::Window | Qt::WindowCloseButtonHint);

  QTimer** polls[3] = {&m_pQueryTimer1, &m_pQueryTimer2, &m_pQueryTimer3};
  QTimer** closes[3] = {&m_pCloseTimer1, &m_pCloseTimer2, &m_pCloseTimer3};
  // The timers are children of the widget and are deleted with it. A poll timer repeats until it
  // is stopped, a close timer fires once per start.
  for (int i = 0; i < 3; ++i) {
    *polls[i] = new QTimer(this);
    *closes[i] = new QTimer(this);
    (*closes[i])->setSingleShot(true);
  }
  connect(m_pQueryTimer1, &QTimer::timeout, this, &SetCapSensitivity::SloTQueryTimerOut1);
  connect(m_pQueryTimer2, &QTimer::timeout, this, &SetCapSensitivity::SloTQueryTimerOut2);
  connect(m_pQueryTimer3, &QTimer::timeout, this, &SetCapSensitivity::SloTQueryTimerOut3);
  connect(m_pCloseTimer1, &QTimer::timeout, this, &SetCapSensitivity::SlotCloseQueryTimer1);
  connect(m_pCloseTimer2, &QTimer::timeout, this, &SetCapSensitivity::SlotCloseQueryTimer2);
  connect(m_pCloseTimer3, &QTimer::timeout, this, &SetCapSensitivity::SlotCloseQueryTimer3);

  // With a validator the edit emits editingFinished for acceptable text alone, so an empty entry
  // or 256 does not reach the slider.
  ui->capSenLineEdit->setValidator(new QIntValidator(0, 255, this));
  ui->defaultButton->setCursor(Qt::PointingHandCursor);
}

// ui holds plain pointers, so this frees no widget; the QWidget base deletes the children
// afterwards.
SetCapSensitivity::~SetCapSensitivity() { delete ui; }

void SetCapSensitivity::OnInitWidget() {
  InitParam();
  ui->capSenGroupBox->setTitle(GetLocalStr(725));
  ui->capSenLabel->setText(GetLocalStr(724));
  ui->defaultButton->setText(GetLocalStr(658));
  ui->okButton->setText(GetLocalStr(206));
  ui->saveButton->setText(GetLocalStr(726));
  ui->highLabel->setText(GetLocalStr(730));
  ui->lowLabel->setText(GetLocalStr(731));
}

void SetCapSensitivity::fitToTexts() {
  // The caption and the buttons keep their whole texts; the form keeps its
  // size where its rows fit in it and grows by what they lack where not.
  for (QWidget* widget : {static_cast<QWidget*>(ui->capSenLabel), static_cast<QWidget*>(ui->defaultButton),
                          static_cast<QWidget*>(ui->okButton), static_cast<QWidget*>(ui->saveButton)}) {
    WidenToText(widget);
  }
  // The group never gives its rows' room to the status line below it.
  ui->capSenGroupBox->setMinimumHeight(std::max(ui->capSenGroupBox->minimumHeight(),
                                                ui->capSenGroupBox->sizeHint().height()));
  const QSize rows = layout()->totalSizeHint();
  // minimumWidth() is the 364 from setupUi: rows that need 410 widen the form to 410, rows that
  // need 300 leave it at 364. The height works the same way from 165, and setFixedSize replaces
  // the limits set in setupUi.
  const int width = std::max(minimumWidth(), layout()->totalMinimumSize().width());
  const int height = std::max(165, rows.height());
  // A fixed height: the status line grows the window downward from here.
  setFixedSize(width, height);
}

// Picks the value shown at opening. Board mode 0 takes the stored one, unless the key is missing
// or holds 0, when g_nCapSenValue stands in; other modes take g_nCapSenValue whatever is stored.
// With 90 stored and g_nCapSenValue at 120, mode 0 shows 90 and mode 1 shows 120.
void SetCapSensitivity::InitParam() {
  char path[400];
  configFile(path);
  int value = GetConfigValue(kValueKey, path);
  if (value == CONFIG_KEY_MISSING) value = 0;
  if (value == 0) value = g_nCapSenValue.load();
  ui->capSenSlider->setValue(m_nBoardMode == 0 ? value : g_nCapSenValue.load());
}

void SetCapSensitivity::SaveParam(int value) {
  char path[400];
  configFile(path);
  ChangeConfigInfo(kValueKey, value, path);
}

// Runs for changes made by code as well as by the user, which keeps the edit in step with
// InitParam and Default. setText does not emit editingFinished, so this and the edit's handler
// cannot call each other endlessly.
void SetCapSensitivity::on_capSenSlider_valueChanged(int value) { ui->capSenLineEdit->setText(QString::number(value)); }

void SetCapSensitivity::on_capSenLineEdit_editingFinished() {
  ui->capSenSlider->setValue(ui->capSenLineEdit->text().toInt(nullptr, 10));
}

// Gathers what the shared steps need for one action. The disabled pair is the two other buttons:
// the pressed one stays enabled, so a running action can be repeated but not mixed with another.
SetCapSensitivity::Action SetCapSensitivity::action(int index) const {
  switch (index) {
    case 0:
      return {m_pQueryTimer1, m_pCloseTimer1, times_.okPollMs, times_.okTimeoutMs,
              {ui->defaultButton, ui->saveButton}};
    case 1:
      return {m_pQueryTimer2, m_pCloseTimer2, times_.savePollMs, times_.saveTimeoutMs,
              {ui->defaultButton, ui->okButton}};
    default:
      return {m_pQueryTimer3, m_pCloseTimer3, times_.defaultPollMs, times_.defaultTimeoutMs,
              {ui->okButton, ui->saveButton}};
  }
}

QString SetCapSensitivity::outcomeText(int index, bool done) {
  switch (index) {
    case 0: return GetLocalStr(done ? 977 : 978);
    case 1: return GetLocalStr(done ? 979 : 980);
    default: return GetLocalStr(done ? 981 : 982);
  }
}

// The timers fire from the event loop, so the first status check comes one poll period after the
// press. With the default times OK is checked about ten times (every 500 ms for 5000 ms) and Save
// about 120 times.
void SetCapSensitivity::startAction(int index, int command) {
  const Action a = action(index);
  CAPHIDAdjustLMD_Start(command, ui->capSenSlider->value());
  if (a.poll->isActive()) a.poll->stop();
  ui->statusLabel->clear();
  ui->statusLabel->setText(pendingLine(GetLocalStr(index == 2 ? 729 : 728)));
  a.disabled[0]->setEnabled(false);
  a.disabled[1]->setEnabled(false);
  a.poll->start(a.pollMs);
  a.timeout->start(a.timeoutMs);
}

// Runs on each tick of the action's poll timer. A status other than 0 counts as not finished yet,
// and the next tick asks again until timeOutAction ends the wait. The time-out timer is left
// running on success.
void SetCapSensitivity::pollAction(int index) {
  const Action a = action(index);
  if (CAPHIDAdjustLMD_Status() != 0) return;
  a.poll->stop();
  setButtonsEnabled(true);
  ui->statusLabel->setText(FormatOKString(outcomeText(index, true)));
}

void SetCapSensitivity::timeOutAction(int index) {
  const Action a = action(index);
  // A stopped poll timer means the action has already succeeded. If OK succeeds after 500 ms and
  // Save is pressed next, OK's time-out at 5000 ms returns here and leaves Save's status line and
  // buttons alone.
  if (!a.poll->isActive()) return;
  a.poll->stop();
  ui->statusLabel->setText(FormatErrString(outcomeText(index, false)));
  a.disabled[0]->setEnabled(true);
  a.disabled[1]->setEnabled(true);
}

void SetCapSensitivity::setButtonsEnabled(bool enabled) {
  ui->defaultButton->setEnabled(enabled);
  ui->okButton->setEnabled(enabled);
  ui->saveButton->setEnabled(enabled);
}

// Board mode 1 just closes the window, storing and sending nothing; mode 0 stores and applies the
// value; in other modes the press has no effect.
void SetCapSensitivity::on_okButton_clicked() {
  if (m_nBoardMode == 1) {
    close();
    return;
  }
  if (m_nBoardMode != 0) return;
  // Stored before the board answers, so serverconfig.dat keeps the value even when the action
  // times out.
  SaveParam(ui->capSenSlider->value());
  startAction(0, kCmdApply);
}

// Unlike OK, this runs in every board mode and does not write serverconfig.dat.
void SetCapSensitivity::on_saveButton_clicked() { startAction(1, kCmdSaveToFlash); }

// Moves the slider first, because startAction sends its value along with the command. In modes
// other than 0 and 1 the slider stays where it is and that value is sent. The stored value is not
// changed, so in mode 0 the next opening shows it again unless it is 0.
void SetCapSensitivity::on_defaultButton_clicked() {
  if (m_nBoardMode == 0) {
    ui->capSenSlider->setValue(g_nCapSenValue.load());
  } else if (m_nBoardMode == 1) {
    ui->capSenSlider->setValue(g_nCapSenValueAppStart.load());
  }
  startAction(2, kCmdRestoreDefault);
}

void SetCapSensitivity::SloTQueryTimerOut1() { pollAction(0); }
void SetCapSensitivity::SloTQueryTimerOut2() { pollAction(1); }
void SetCapSensitivity::SloTQueryTimerOut3() { pollAction(2); }
void SetCapSensitivity::SlotCloseQueryTimer1() { timeOutAction(0); }
void SetCapSensitivity::SlotCloseQueryTimer2() { timeOutAction(1); }
void SetCapSensitivity::SlotCloseQueryTimer3() { timeOutAction(2); }
