/*
 * Builds a fixed-size dialog of three sliders with read-only number fields, then applies and
 * stores what the sliders hold. OnInitDialog loads the sliders from g_stIRParmSet and g_nPHDLevel
 * before it connects them; after that a slider move rewrites the field beside it. DealWithSet
 * carries the slider values back to the globals, to the boards through SetIRParamRate_Start and to
 * serverconfig.dat. DealWithDefault stops at the sliders, so its values take effect only with a
 * following Set.
 */
#include "Gui/Accessory/IrParamDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QStatusBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

#include "Base/DebugLog.h"
#include "Settings/SettingsGlobals.h"
#include "Com/Hid/DeviceRequests.h"
#include "Gui/DialogKit/DialogHelpers.h"
#include "Settings/ConfigFolders.h"
#include "Settings/Localisation.h"
#include "Settings/SettingsCodec.h"
#include "Settings/IniFile.h"

namespace {

// The positions DealWithDefault moves the sliders to. Each must lie inside the range its slider
// gets in OnInitDialog, or setValue would clamp it: the smooth range starts at 1, so 0 would not
// do there.
constexpr int kDefaultResponse = 0;
constexpr int kDefaultEquable = 0;
constexpr int kDefaultSmooth = 4;

// A value row: label, read-only edit, slider.
QHBoxLayout* valueRow(QLabel* label, QLineEdit* edit, QSlider* slider) {
  // The row has no parent yet; it gets its owner when OnInitDialog adds it to the main layout. The
  // three widgets are already children of the dialog.
  auto* row = new QHBoxLayout();
  row->addWidget(label);
  row->addWidget(edit);
  row->addWidget(slider);
  return row;
}

}  // namespace

SetIRParam::SetIRParam() : OneDialogWindow(nullptr) {
  setWindowTitle(GetLocalStr(505));
  OnInitDialog();
}

// Every widget and layout is a Qt child of the dialog and goes with it, once.
SetIRParam::~SetIRParam() = default;

// Runs once, from the constructor. The order matters: widgets first, then the rows that hold them,
// then the connections, and the size last, because it is computed from the finished layout.
void SetIRParam::OnInitDialog() {
  // The first three fields are references to the dialog's member pointers, so the loop below sets
  // the members themselves. The order of the fields must match the initialisers in the table.
  struct Row {
    QSlider*& slider;
    QLabel*& label;
    QLineEdit*& edit;
    QString text;
    int min, max;
    int value;
  };
  // One entry per value: the members to fill, the label text, the slider's least and greatest
  // value, and the stored value to start from.
  const Row rows[] = {
      {m_pResponseSlider, m_pResponseLabel, m_pResponseEdit, GetLocalStr(201), 0, 254, g_stIRParmSet.LMD},
      {m_pEquableSlider, m_pEquableLabel, m_pEquableEdit, GetLocalStr(202), 0, 100, g_stIRParmSet.WDD},
      {m_pSmoothSlider, m_pSmoothLabel, m_pSmoothEdit, GetLocalStr(203), 1, 5, g_nPHDLevel},
  };
  for (const Row& r : rows) {
    r.slider = new QSlider(Qt::Horizontal, this);
    r.slider->setRange(r.min, r.max);
    // The range has to be set before the value: a new QSlider runs from 0 to 99, so a stored 200
    // would be cut to 99 if the value came first.
    r.slider->setValue(r.value);  // clamped to the range
    r.label = new QLabel(r.text, this);
    r.edit = new QLineEdit(this);
    r.edit->setReadOnly(true);
    r.edit->setFixedWidth(40);
    // The stored value as it is, even outside the slider's range, until the
    // slider moves.
    r.edit->setText(QString::number(r.value));
  }
  FixColumnWidth({m_pResponseLabel, m_pEquableLabel, m_pSmoothLabel}, 50);
  m_pBtnSet = new QPushButton(GetLocalStr(512), this);
  m_pBtnClose = new QPushButton(GetLocalStr(10), this);
  m_pBtnDefault = new QPushButton(GetLocalStr(208), this);
  m_pStatusBar = new QStatusBar(this);
  // The window's size is fixed: no grip to offer a resize.
  m_pStatusBar->setSizeGripEnabled(false);
  m_pStatusLabel = new QLabel(m_pStatusBar);
  m_pStatusLabel->setObjectName("m_pStatusLabel");
  m_pStatusLabel->setTextFormat(Qt::RichText);
  m_pStatusBar->addWidget(m_pStatusLabel, 1);
  WrapStatusLine(m_pStatusLabel);

  m_pResponseLayout = valueRow(m_pResponseLabel, m_pResponseEdit, m_pResponseSlider);
  m_pEquableLayout = valueRow(m_pEquableLabel, m_pEquableEdit, m_pEquableSlider);
  m_pSmoothLayout = valueRow(m_pSmoothLabel, m_pSmoothEdit, m_pSmoothSlider);
  m_pButtonLayout = new QHBoxLayout();
  m_pButtonLayout->addWidget(m_pBtnDefault);
  m_pButtonLayout->addWidget(m_pBtnSet);
  m_pButtonLayout->addWidget(m_pBtnClose);
  m_pMainLayout = new QVBoxLayout();
  m_pMainLayout->addStretch();
  m_pMainLayout->addLayout(m_pResponseLayout);
  m_pMainLayout->addStretch();
  m_pMainLayout->addLayout(m_pEquableLayout);
  m_pMainLayout->addStretch();
  m_pMainLayout->addLayout(m_pSmoothLayout);
  m_pMainLayout->addStretch();
  m_pMainLayout->addLayout(m_pButtonLayout);
  m_pMainLayout->addStretch();
  m_pMainLayout->addWidget(m_pStatusBar);
  setLayout(m_pMainLayout);

  // Connected only now, so the initial values run no slot.
  connect(m_pResponseSlider, &QSlider::valueChanged, this, &SetIRParam::SetResponceLineEditValue);
  connect(m_pEquableSlider, &QSlider::valueChanged, this, &SetIRParam::SetEquableLineEditValue);
  connect(m_pSmoothSlider, &QSlider::valueChanged, this, &SetIRParam::SetSmoothLineEditValue);
  connect(m_pBtnClose, &QPushButton::clicked, this, &QWidget::close);
  connect(m_pBtnSet, &QPushButton::clicked, this, &SetIRParam::DealWithSet);
  connect(m_pBtnDefault, &QPushButton::clicked, this, &SetIRParam::DealWithDefault);
  // As wide as the buttons' texts ask, in a language of longer words.
  for (QPushButton* button : {m_pBtnDefault, m_pBtnSet, m_pBtnClose}) WidenToText(button);
  // At least 300 wide, more when the layout's minimum asks for it. It is measured after the
  // buttons were widened, so their final widths count.
  setFixedSize(std::max(300, m_pMainLayout->totalMinimumSize().width()), 215);
}

// The three slots below carry values one way, from slider to field. The fields are read-only, so
// nothing has to travel back.
void SetIRParam::SetResponceLineEditValue(int value) { m_pResponseEdit->setText(QString::number(value)); }
void SetIRParam::SetEquableLineEditValue(int value) { m_pEquableEdit->setText(QString::number(value)); }
void SetIRParam::SetSmoothLineEditValue(int value) { m_pSmoothEdit->setText(QString::number(value)); }

// Sets only the sliders; the fields follow through valueChanged. The old status text goes first,
// since it spoke of an earlier Set.
int SetIRParam::DealWithDefault() {
  m_pStatusLabel->clear();
  m_pResponseSlider->setValue(kDefaultResponse);
  m_pEquableSlider->setValue(kDefaultEquable);
  m_pSmoothSlider->setValue(kDefaultSmooth);
  return 0;
}

// Applies and saves in one pass. The return value and the status line tell whether the rates were
// accepted; a failed save is logged and changes neither.
int SetIRParam::DealWithSet() {
  m_pStatusLabel->clear();
  char path[400];
  std::snprintf(path, sizeof path, "%s/serverconfig.dat", g_szConfigPath);
  // Paired with the FILE_ATTR_AFTER_WRITE call at the end. There is no return between the two, and
  // an early one added here would skip the second call.
  SetConfigFileFolderAttr(g_szConfigPath, FILE_ATTR_BEFORE_WRITE);
  tessaly::settings::IniFile file(QString::fromLocal8Bit(path), tessaly::settings::Codec::System,
                                  tessaly::settings::IniFile::ReadWrite);
  QSettings& settings = file.settings();
  // The sliders, not the edits: a stored value outside a range goes out
  // clamped.
  const int response = m_pResponseSlider->value();
  // Example: a stored equable rate of 120 shows as 120 in its field, but the slider stands at 100,
  // and 100 is what is sent and saved.
  const int equable = m_pEquableSlider->value();
  const int smooth = m_pSmoothSlider->value();
  // The smooth level is not part of the rate request, so it goes to the global and the settings
  // before the outcome is known.
  g_nPHDLevel = smooth;
  settings.setValue("COMMON/PHD", smooth);
  int result = -1;
  // 0 means accepted. Only then do the globals and the two IRPARAM keys take the new rates; after
  // a refusal both keep the earlier ones.
  if (SetIRParamRate_Start(response, equable) == 0) {
    m_pStatusLabel->setText(FormatOKString(GetLocalStr(513)));
    g_stIRParmSet.LMD = response;
    g_stIRParmSet.WDD = equable;
    settings.setValue("IRPARAM/LMD", response);
    settings.setValue("IRPARAM/WDD", equable);
    result = 0;
  } else {
    m_pStatusLabel->setText(FormatErrString(GetLocalStr(514)));
  }
  // The smooth level is saved on both ways, the rates only when accepted.
  QString why;
  if (!file.save(&why))
    LogToDebugFile(DBG_GUI, "DealWithSet", 3, "saving %s failed: it %s", path, why.toLocal8Bit().constData());
  SetConfigFileFolderAttr(g_szConfigPath, FILE_ATTR_AFTER_WRITE);
  return result;
}
