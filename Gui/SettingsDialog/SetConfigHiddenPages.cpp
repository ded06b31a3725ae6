// The production and factory pages of the settings window. Both are built
// hidden and nothing in the window calls their loaders or savers; they read
// and write only their own controls and the settings globals.

#include <QComboBox>
#include <cstring>

#include "Base/DebugLog.h"
#include "Settings/SettingsGlobals.h"
#include "Gui/SettingsDialog/SetConfigDetail.h"
#include "Gui/DialogKit/DialogHelpers.h"
#include "Settings/Localisation.h"
#include "Settings/SettingsCodec.h"
#include "ui_SetConfig.h"

// A flag ticks its box only when it is exactly 1, so a value such as 2 appears unticked and
// SaveManufactureCfg would store it as 0.
void SetConfigDetail::OnInitManufactureCfgWidget() {
  ui->writeBParamCheckBox->setChecked(g_nCanWriteFlash == 1);
  ui->getBParaCheckBox->setChecked(g_nCanReadFlash == 1);
  ui->needConnectCheckBox->setChecked(g_gui_nNeedConnect == 1);
  ui->createMD5CheckBox->setChecked(g_gui_nNeedCreateMD5 == 1);
  ui->showMenuGroupBox->setTitle(GetLocalStr(672));
  ui->remoteDiagnoseCheckBox->setText(GetLocalStr(593));
  ui->remoteDiagnoseCheckBox->setChecked(g_gui_nRemoteDiagnoseFlag == 1);
  ui->configCheckBox->hide();
  ui->capPtTestCheckBox->setChecked(g_gui_nShowCapTest == 1);
}

// The counterpart of OnInitManufactureCfgWidget, except that needConnectCheckBox is not read back:
// its flag gets a fixed value.
void SetConfigDetail::SaveManufactureCfg() {
  g_nCanWriteFlash = ui->writeBParamCheckBox->isChecked() ? 1 : 0;
  g_nCanReadFlash = ui->getBParaCheckBox->isChecked() ? 1 : 0;
  // The board tools always need the device scan back when they close.
  g_gui_nNeedConnect = 1;
  g_gui_nNeedCreateMD5 = ui->createMD5CheckBox->isChecked() ? 1 : 0;
  g_gui_nRemoteDiagnoseFlag = ui->remoteDiagnoseCheckBox->isChecked() ? 1 : 0;
  g_gui_nShowCapTest = ui->capPtTestCheckBox->isChecked() ? 1 : 0;
}

// Looks the row up without adding it to the table. Row 3 gives 15; row -1, a combo without a
// selection, gives 0. The table is filled by InitVariable, which must have run first.
int SetConfigDetail::GetHotkeyNum(int row) const { return m_mapHotkeyNum.value(row, 0); }

void SetConfigDetail::SetHotkeyComboBoxIndex(QComboBox* box, int count) {
  int row = 0;
  // QMap iterates in ascending key order, which is why the first match is the lowest row. A count
  // of 23 selects row 5; a count not in the table, such as 14, selects row 0 and would be saved as
  // 0 keys.
  for (auto it = m_mapHotkeyNum.cbegin(); it != m_mapHotkeyNum.cend(); ++it) {
    if (it.value() == count) {
      row = it.key();
      break;
    }
  }
  box->setCurrentIndex(row);
}

void SetConfigDetail::OnInitProductCfgWidget() {
  // This setting counts from 1 and the rows from 0: a value of 3 selects row 2. A value of 0 gives
  // row -1, no selection, which SaveProductCfg turns back into 0.
  ui->firmComboBox->setCurrentIndex(g_nManufacture - 1);
  ui->mulBoardConnectComboBox->setCurrentIndex(g_nDualMode);
  ui->netherlandsComboBox->setCurrentIndex(g_nSupportOEMBoard);
  ui->tRELComboBox->setCurrentIndex(g_nSupportTrel);
  ui->versionTypeComboBox->setCurrentIndex(g_gui_nIsRelease);
  ui->useBulkComboBox->setCurrentIndex(g_stIRNLEDCfgInfo.usebulk);
  ui->driverComboBox->setCurrentIndex(g_nCheckBoardFlag);
  ui->netherlandsSoftwareComboBox->setCurrentIndex(g_nSupportOEMSoftware);
  ui->zKPathLineEdit->setText(tessaly::settings::fromSystem(g_zZKDriverPath, sizeof(g_zZKDriverPath)));
  ui->shortcutComboBox->setCurrentIndex(g_strForceKey.hotkeyFlag);
  // The row is the scheme's position in m_listKeyScheme: scheme 104 selects row 9. An unknown
  // scheme gives -1 and leaves the combo without a selection.
  ui->keyComboBox->setCurrentIndex(m_listKeyScheme.indexOf(g_strForceKey.expressKey));
  SetHotkeyComboBoxIndex(ui->leftKeyComboBox, g_strForceKey.leftkey);
  SetHotkeyComboBoxIndex(ui->rightKeyComboBox, g_strForceKey.rightkey);
  SetHotkeyComboBoxIndex(ui->levelKeyComboBox, g_strForceKey.levelkey);
  ui->heightLineEdit->setText(QString::number(g_strForceKey.height));
  ui->widthEdit->setText(QString::number(g_strForceKey.width));
  ui->spaceLineEdit->setText(QString::number(g_strForceKey.interval));
  ui->settingLanguageComboBox->setCurrentIndex(g_nLangtype);
  // The rows run against the flag: row 0 stands for 1 and row 1 for any other value.
  ui->exitSaveComboBox->setCurrentIndex(g_gui_nSaveLangFlag == 1 ? 0 : 1);
  ui->resolutionComboBox->setCurrentIndex(g_nFakeMultiple - 1);
  ui->tavrinComboBox->setCurrentIndex(g_nFilterRate);
  ui->hotkeyModeComboBox->setCurrentIndex(g_nHotkeyMode);
}

// Mirrors OnInitProductCfgWidget, so each offset or table lookup there needs its inverse here.
void SetConfigDetail::SaveProductCfg() {
  g_nManufacture = ui->firmComboBox->currentIndex() + 1;
  g_nDualMode = ui->mulBoardConnectComboBox->currentIndex();
  g_nSupportOEMBoard = ui->netherlandsComboBox->currentIndex();
  g_nSupportTrel = ui->tRELComboBox->currentIndex();
  g_gui_nIsRelease = ui->versionTypeComboBox->currentIndex();
  g_stIRNLEDCfgInfo.usebulk = ui->useBulkComboBox->currentIndex();
  g_nCheckBoardFlag = ui->driverComboBox->currentIndex();
  g_nSupportOEMSoftware = ui->netherlandsSoftwareComboBox->currentIndex();
  const QString zkPath = ui->zKPathLineEdit->text();
  // An empty field means no change, so clearing the editor keeps the stored path.
  if (!zkPath.isEmpty()) {
    // A cut path would name another file: one that does not fit is refused.
    const QByteArray bytes = tessaly::settings::toSystem(zkPath);
    if (static_cast<size_t>(bytes.size()) < sizeof(g_zZKDriverPath)) {
      // Clearing the whole buffer provides the terminator and removes the rest of a longer old
      // path.
      memset(g_zZKDriverPath, 0, sizeof(g_zZKDriverPath));
      memcpy(g_zZKDriverPath, bytes.constData(), static_cast<size_t>(bytes.size()));
    } else {
      LogToDebugFile(DBG_GUI, "SaveProductCfg", 3, "  ZK driver path of %d bytes refused, at most %d fit",
                     bytes.size(), static_cast<int>(sizeof(g_zZKDriverPath) - 1));
    }
  }
  g_strForceKey.hotkeyFlag = ui->shortcutComboBox->currentIndex();
  const int scheme = ui->keyComboBox->currentIndex();
  // Without a selection the index is -1, and at() requires a valid index, hence the range test.
  // The 0 stored instead is not in the list, so it loads again as no selection.
  g_strForceKey.expressKey = (scheme >= 0 && scheme < m_listKeyScheme.size()) ? m_listKeyScheme.at(scheme) : 0;
  g_strForceKey.leftkey = GetHotkeyNum(ui->leftKeyComboBox->currentIndex());
  g_strForceKey.rightkey = GetHotkeyNum(ui->rightKeyComboBox->currentIndex());
  g_strForceKey.levelkey = GetHotkeyNum(ui->levelKeyComboBox->currentIndex());
  const int height = GetLineEditValue(ui->heightLineEdit);
  // -99 is treated as "no value" for height, width and interval alike: the old number stays. It
  // follows that -99 itself cannot be stored.
  if (height != -99) g_strForceKey.height = height;
  const int width = GetLineEditValue(ui->widthEdit);
  if (width != -99) g_strForceKey.width = width;
  const int interval = GetLineEditValue(ui->spaceLineEdit);
  if (interval != -99) g_strForceKey.interval = interval;
  g_nLangtype = ui->settingLanguageComboBox->currentIndex();
  // Both globals take the chosen row. For row 0 SetLanguage() runs afterwards, when both already
  // hold 0.
  g_nLanguage = g_nLangtype;
  if (g_nLanguage == 0) SetLanguage();
  g_gui_nSaveLangFlag = ui->exitSaveComboBox->currentIndex() == 0 ? 1 : 0;
  // Adds back the 1 that the loader subtracted: row 0 stores a multiple of 1.
  g_nFakeMultiple = ui->resolutionComboBox->currentIndex() + 1;
  g_nFilterRate = ui->tavrinComboBox->currentIndex();
  g_nHotkeyMode = ui->hotkeyModeComboBox->currentIndex();
}
