// The special page of the settings window: use mode, IR board, network board,
// composite and pressure boards, EM pen, capacitive board, tablet,
// multi-touch, device scan and TUIO output.

#include <QButtonGroup>
#include <QRegExp>
#include <QStringList>
#include <QTreeWidgetItem>
#include <cstring>
#include <initializer_list>

#include "Base/DebugLog.h"
#include "Settings/SettingsGlobals.h"
#include "Com/TuioControl.h"
#include "Gui/SettingsDialog/SetConfigDetail.h"
#include "Gui/DialogKit/DialogHelpers.h"
#include "Pub/Output/ClientLink.h"
#include "Settings/Localisation.h"
#include "Settings/SettingsCodec.h"
#include "ui_SetConfig.h"

namespace {

// Three octets with a dot and a last one without, each 0 to 255. The third alternative takes one
// to three digits and so also lets leading zeros through, as in 010; 256 fits none of the three.
const char* const kIpPattern = "((2[0-4]\\d|25[0-5]|[01]?\\d\\d?)\\.){3}(2[0-4]\\d|25[0-5]|[01]?\\d\\d?)";
const char* const kMacPattern =
    "[0-9A-Fa-f]{2}-[0-9A-Fa-f]{2}-[0-9A-Fa-f]{2}-[0-9A-Fa-f]{2}-[0-9A-Fa-f]{2}-[0-9A-Fa-f]{2}";

// exactMatch must cover the whole text, so an address with anything before or after it is refused.
bool IsIpText(const QString& text) { return !text.isEmpty() && QRegExp(kIpPattern).exactMatch(text); }
bool IsMacText(const QString& text) { return !text.isEmpty() && QRegExp(kMacPattern).exactMatch(text); }

// Keeps a group's title and its entry in the page tree on the same text.
void SetTitle(QGroupBox* box, QTreeWidgetItem* item, const QString& text) {
  box->setTitle(text);
  item->setText(0, text);
}

// Four bytes read as one little-endian signed 32-bit number.
int LittleEndianInt(const uint8_t* bytes) {
  // Each byte is widened to unsigned before its shift, since a top byte of 0x80 or more shifted by
  // 24 would not fit a signed int. Bytes 01 02 00 00 give 1 + 2 * 256 = 513; four bytes of FF give
  // -1.
  const uint32_t value = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
                         (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
  return static_cast<int>(value);
}

// A dotted address into a text field: cleared, then the text; an IPv4 text
// that passed the pattern has at most 15 characters.
void StoreIp(char* field, size_t size, const QString& text) {
  const QByteArray bytes = text.toLatin1();
  memset(field, 0, size);
  // At most size - 1 bytes are copied, so the last zero from memset stays as the terminator. The
  // size must be at least 1, or size - 1 would wrap round.
  memcpy(field, bytes.constData(), qMin(static_cast<size_t>(bytes.size()), size - 1));
}

}  // namespace

// Fills the page from the settings globals. OnInitWidget runs it in the constructor and again
// after the default button has read the default values, so each step must bear being repeated on a
// page that is already filled.
void SetConfigDetail::OnInitSpecialCfgWidget() {
  // The child numbers below are positions in the tree. InitParameter pairs the same children with
  // the page's group boxes in their order, so moving a group or an entry means changing both the
  // form and these numbers.
  QTreeWidgetItem* top = ui->treeWidget->topLevelItem(1);
  // Multi-touch group.
  SetTitle(ui->mtGroupBox, top->child(8), GetLocalStr(660));
  ui->openMTCheckBox->setText(GetLocalStr(632));
  ui->penPressLabel->setText(GetLocalStr(633));
  ui->penWidthLabel->setText(GetLocalStr(634));
  ui->penHeigthLabel->setText(GetLocalStr(635));
  // setChecked signals only a change of state, so the three edits are enabled or disabled by hand
  // below, to be right also when the tick stays as it was.
  ui->openMTCheckBox->setChecked(g_nEnableMT == 1);
  ui->penPressLineEdit->setText(QString::number(g_nMTPenPressure));
  ui->penWidthLineEdit->setText(QString::number(g_nMTPenWidth));
  ui->penHeigthLineEdit->setText(QString::number(g_nMTPenHeight));
  for (QLineEdit* edit : {ui->penPressLineEdit, ui->penWidthLineEdit, ui->penHeigthLineEdit})
    edit->setEnabled(g_nEnableMT == 1);
  if (g_nIsMTOK != 1) ui->mtStatusLabel->setText(FormatErrString(GetLocalStr(745)));
  // The group and its tree entry go together; ScrollBarValueChanged passes over hidden groups when
  // it looks for the one at the top.
  if (g_nUseSocketWithAPP == 1 || g_nShowMTMenu == 0) {
    ui->mtGroupBox->hide();
    top->child(8)->setHidden(true);
  }
  // Use group.
  SetTitle(ui->useParamGroupBox, top->child(0), GetLocalStr(628));
  ui->labelPortable->setText(GetLocalStr(691));
  ui->generalRadioButton->setText(GetLocalStr(689));
  ui->uDiskRadioButton->setText(GetLocalStr(690));
  LogToDebugFile(DBG_GUI, "OnInitSpecialCfgWidget", 6, "  portableComboBox : setCurrentIndex:%d", g_nPortableRun);
  if (g_nPortableRun == 0) {
    ui->generalRadioButton->setChecked(true);
  } else {
    ui->uDiskRadioButton->setChecked(true);
  }
  ui->socketLabel->setText(GetLocalStr(636));
  ui->unUseRadioButton->setText(GetLocalStr(643));
  ui->useRadioButton->setText(GetLocalStr(642));
  if (g_nUseSocketWithAPP == 1) {
    ui->useRadioButton->setChecked(true);
  } else {
    ui->unUseRadioButton->setChecked(true);
  }
  ui->maxConnectLabel->setText(GetLocalStr(637));
  // The widening comes after the texts are set, as it depends on them. The list names its element
  // type because labels and a radio button have no common type the compiler would deduce.
  for (QWidget* widget : std::initializer_list<QWidget*>{ui->socketLabel, ui->maxConnectLabel, ui->uDiskRadioButton}) {
    WidenToText(widget);
  }
  // The choices are numbered from 0 and the setting from 1: a setting of 3 selects index 2, and
  // SaveSpecialCfg adds the 1 back. A value outside 1 to 3 leaves the selection alone.
  if (g_nTotalConnectNum >= 1 && g_nTotalConnectNum <= 3) ui->maxConnectComboBox->setCurrentIndex(g_nTotalConnectNum - 1);
  // IR board group: the slider first, then the setting itself in the edit.
  SetTitle(ui->infraredBoardGroupBox, top->child(1), GetLocalStr(629));
  ui->smoothLabel->setText(GetLocalStr(203));
  WidenToText(ui->smoothLabel);
  ui->sensitivityLabel->setText(GetLocalStr(201));
  ui->stabilityLabel->setText(GetLocalStr(202));
  // A slider clamps a value to its own range, so the edit takes its number from the setting and
  // not from the slider.
  ui->smoothSlider->setValue(g_nPHDLevel);
  ui->smoothLineEdit->setText(QString::number(g_nPHDLevel));
  ui->sensitivitySlider->setValue(g_stIRParmSet.LMD);
  ui->sensitivityLineEdit->setText(QString::number(g_stIRParmSet.LMD));
  ui->stabilitySlider->setValue(g_stIRParmSet.WDD);
  ui->stabilityLineEdit->setText(QString::number(g_stIRParmSet.WDD));
  // Tablet group.
  SetTitle(ui->writeBoardGroupBox, top->child(7), GetLocalStr(630));
  // The first four bytes of g_cMainIEEE make the first number, the next four the second.
  ui->ieee1LineEdit->setText(QString::number(LittleEndianInt(g_cMainIEEE)));
  ui->ieee2LineEdit->setText(QString::number(LittleEndianInt(g_cMainIEEE + 4)));
  // Composite and pressure boards.
  SetTitle(ui->emirGroupBox, top->child(3), GetLocalStr(675));
  ui->emirLabel->setText(GetLocalStr(676));
  // Emptied first, since a second fill would otherwise append the same two choices again and leave
  // four.
  ui->emirComboBox->clear();
  ui->emirComboBox->addItem(GetLocalStr(678));
  ui->emirComboBox->addItem(GetLocalStr(677));
  ui->emirComboBox->setCurrentIndex(g_nEMIRTogether == 1 ? 1 : 0);
  SetTitle(ui->psGroupBox, top->child(4), GetLocalStr(699));
  ui->psThresholdLabel->setText(GetLocalStr(700));
  ui->psThresholdSlider->setValue(g_gui_nPsThreshold);
  ui->psThresholdLineEdit->setText(QString::number(g_gui_nPsThreshold));
  // EM board and capacitive groups.
  SetTitle(ui->emGroupBox, top->child(5), GetLocalStr(706));
  SetTitle(ui->capGroupBox, top->child(6), GetLocalStr(727));
  ui->sensitivityCheckBox->setText(GetLocalStr(725));
  ui->emLMDLabel->setText(GetLocalStr(201));
  ui->emLMDSlider->setValue(g_nEMKeyLMLevel);
  ui->emLMDLineEdit->setText(QString::number(g_nEMKeyLMLevel));
  // Network board texts.
  SetTitle(ui->netBoardGroupBox, top->child(2), GetLocalStr(631));
  ui->netBoardLabel->setText(GetLocalStr(638));
  ui->portLabel->setText(GetLocalStr(639));
  ui->ipAddrLabel->setText(GetLocalStr(640));
  ui->macAddrLabel->setText(GetLocalStr(641));
  ui->netBoardComboBox->clear();
  ui->netBoardComboBox->addItem(GetLocalStr(643));
  ui->netBoardComboBox->addItem(GetLocalStr(644));
  ui->netBoardComboBox->addItem(GetLocalStr(645));
  // TUIO group.
  ui->tuioUseComboBox->clear();
  ui->tuioUseComboBox->addItem(GetLocalStr(643));
  ui->tuioUseComboBox->addItem(GetLocalStr(642));
  ui->tuioPortLabel->setText(GetLocalStr(639));
  ui->tuioIPLabel->setText(GetLocalStr(640));
  // The group and its tree entry show while g_gui_nTuioHide is nonzero and are hidden when it is
  // 0.
  ui->tuioGroupBox->setVisible(g_gui_nTuioHide != 0);
  top->child(10)->setHidden(g_gui_nTuioHide == 0);
  ui->tuioUseComboBox->setCurrentIndex(g_stTUIOParam.enabletuio == 0 ? 0 : 1);
  ui->tuioIpEdit->setInfor(g_stTUIOParam.IP);
  ui->tuioPortLineEdit->setText(QString::number(g_stTUIOParam.port));
  // On the first fill the slot is not connected yet, so the state it would set is set here.
  ui->tuioIpEdit->SetEnabled(ui->tuioUseComboBox->currentIndex() != 0);
  ui->tuioPortLineEdit->setEnabled(ui->tuioUseComboBox->currentIndex() != 0);
  // The unique connection keeps a repeated fill from connecting the slot a second time.
  connect(ui->tuioUseComboBox, SIGNAL(currentIndexChanged(int)), this, SLOT(SlotTuiocurrentIndexChanged(int)),
          Qt::UniqueConnection);
  // Network board values.
  if (g_stLANParm.enableLan >= 0 && g_stLANParm.enableLan <= 2) ui->netBoardComboBox->setCurrentIndex(g_stLANParm.enableLan);
  ui->portLineEdit->setText(QString::number(g_stLANParm.port));
  const QString ip = tessaly::settings::fromSystem(g_stLANParm.IP, sizeof(g_stLANParm.IP));
  // Only a valid address is shown; otherwise the input keeps what it holds.
  if (IsIpText(ip)) ui->ipAddrInput->setInfor(ip.toLatin1().constData());
  // Two hex digits for each byte, padded with a zero, in the form that SaveLanParams splits again:
  // bytes 0, 26 and 255 start it as 00-1A-FF.
  const QString mac = QString::asprintf("%02X-%02X-%02X-%02X-%02X-%02X", g_stLANParm.mac[0], g_stLANParm.mac[1],
                                        g_stLANParm.mac[2], g_stLANParm.mac[3], g_stLANParm.mac[4], g_stLANParm.mac[5]);
  LogToDebugFile(DBG_GUI, "OnInitSpecialCfgWidget", 6, "  szMac == %s", mac.toLatin1().constData());
  if (IsMacText(mac)) ui->macAddrInput->setInfor(mac.toLatin1().constData());
  // Called directly because selecting the index that is already current sends no signal.
  on_netBoardComboBox_currentIndexChanged(ui->netBoardComboBox->currentIndex());
  // Scan settings.
  SetTitle(ui->scanSettingGroupBox, top->child(9), GetLocalStr(646));
  ui->scanTypeLabel->setText(GetLocalStr(647));
  ui->specialScanLabel->setText(GetLocalStr(648));
  ui->forceScanLabel->setText(GetLocalStr(649));
  ui->wirelessBox->setText(GetLocalStr(824));
  ui->comCheckBox->setChecked(g_stScanType.COM == 1);
  ui->usbCheckBox->setChecked(g_stScanType.USB == 1);
  ui->hidCheckBox->setChecked(g_stScanType.HID == 1);
  ui->wirelessBox->setChecked(g_stScanType.wireless == 1);
  // The button group reports clicks only, not setChecked, so the rule of
  // SlotPortButtonGroupClicked is applied here for the mode just loaded.
  ui->openMTCheckBox->setEnabled(g_nPortableRun != 1);
  // One flag drives both boxes. Saving sets it only when both are ticked, so a single tick is
  // stored as 0 and both show clear at the next fill.
  ui->com1CheckBox->setChecked(g_stScanType.com12 == 1);
  ui->com2CheckBox->setChecked(g_stScanType.com12 == 1);
  ui->sensitivityCheckBox->setChecked(g_nCapSenStatus == 1);
  ui->forceScanLineEdit->setText(QString::number(g_stScanType.specialcom));
}

// Takes the page back into the globals. ManageParamSave calls it before writing the file, so what
// is stored here is what gets saved. The slider values are not read here.
void SetConfigDetail::SaveSpecialCfg() {
  if (ui->generalRadioButton->isChecked()) {
    g_nPortableRun = 0;
  } else if (ui->uDiskRadioButton->isChecked()) {
    g_nPortableRun = 1;
  }
  if (ui->unUseRadioButton->isChecked()) {
    g_nUseSocketWithAPP = 0;
  } else if (ui->useRadioButton->isChecked()) {
    g_nUseSocketWithAPP = 1;
  }
  g_nTotalConnectNum = ui->maxConnectComboBox->currentIndex() + 1;
  // The tablet edits and the multi-touch group are not taken: nothing reads
  // g_cMainIEEE back, and the group is hidden once the settings are read.
  g_nEMIRTogether = ui->emirComboBox->currentIndex();
  // The index is -1 when nothing is selected; the range test then keeps the old mode.
  const int lanMode = ui->netBoardComboBox->currentIndex();
  if (lanMode >= 0 && lanMode <= 2) g_stLANParm.enableLan = lanMode;
  // Runs in every mode, so the address fields are stored even while they are disabled.
  SaveLanParams();

  g_stScanType.COM = ui->comCheckBox->isChecked() ? 1 : 0;
  g_stScanType.USB = ui->usbCheckBox->isChecked() ? 1 : 0;
  g_stScanType.HID = ui->hidCheckBox->isChecked() ? 1 : 0;
  g_stScanType.wireless = ui->wirelessBox->isChecked() ? 1 : 0;
  // Packs the three flags into one number from 0 to 7: COM and HID without USB give 4 + 0 + 1 = 5.
  // The wireless flag is not part of it.
  g_gui_nScanType = 4 * g_stScanType.COM + 2 * g_stScanType.USB + g_stScanType.HID;
  g_stScanType.com12 = (ui->com1CheckBox->isChecked() && ui->com2CheckBox->isChecked()) ? 1 : 0;
  const int specialCom = GetLineEditValue(ui->forceScanLineEdit);
  // GetLineEditValue's -99 stands for text that is no number; the former port then stays.
  if (specialCom != -99) {
    g_stScanType.specialcom = specialCom;
  } else {
    LogToDebugFile(DBG_GUI, "SaveSpecialCfg", 3, "  force-scan port \"%s\" is not a number, kept %d",
                   ui->forceScanLineEdit->text().toLocal8Bit().constData(), g_stScanType.specialcom);
  }
  g_nCapSenStatus = ui->sensitivityCheckBox->isChecked() ? 1 : 0;
  SaveTuioParams();
}

// Port, IP and MAC are checked one by one: a refused field keeps its old value and does not stop
// the others from being stored.
void SetConfigDetail::SaveLanParams() {
  const int port = GetLineEditValue(ui->portLineEdit);
  // Tested before the range, or -99 would be logged as a port outside it.
  if (port == -99) {
    LogToDebugFile(DBG_GUI, "SaveLanParams", 3, "  LAN port \"%s\" is not a number, kept %d",
                   ui->portLineEdit->text().toLocal8Bit().constData(), g_stLANParm.port);
  } else if (port < 0 || port > 65535) {
    // The board is reached through a socket port; the settings reader would
    // turn such a value into 0.
    LogToDebugFile(DBG_GUI, "SaveLanParams", 3, "  LAN port %d outside 0..65535, kept %d", port, g_stLANParm.port);
  } else {
    g_stLANParm.port = port;
  }
  // The input may answer with the words Empty or Zero in place of an address; both keep the stored
  // address without a log line.
  const QString ip = ui->ipAddrInput->getInfor();
  if (IsIpText(ip)) {
    StoreIp(g_stLANParm.IP, sizeof(g_stLANParm.IP), ip);
  } else if (ip != "Empty" && ip != "Zero") {
    LogToDebugFile(DBG_GUI, "SaveLanParams", 3, "  LAN IP \"%s\" is not an address, kept", ip.toLatin1().constData());
  }
  const QString mac = ui->macAddrInput->getInfor();
  if (IsMacText(mac)) {
    const QStringList parts = mac.split('-');
    // The pattern has ensured six parts of two hex digits, so the index stays in range, each value
    // fits a byte and the conversion needs no success flag: 1A becomes 26.
    for (int i = 0; i < 6; ++i) g_stLANParm.mac[i] = static_cast<uint8_t>(parts[i].toUInt(nullptr, 16));
  } else {
    LogToDebugFile(DBG_GUI, "SaveLanParams", 3, "  LAN MAC \"%s\" is not an address, kept", mac.toLatin1().constData());
  }
}

// Stores port and address first, then stops the output and, if it is switched on, starts it with
// the new values. This happens at each save, even when nothing has changed.
void SetConfigDetail::SaveTuioParams() {
  const int port = GetLineEditValue(ui->tuioPortLineEdit);
  if (port != -99) {
    g_stTUIOParam.port = port;
  } else {
    LogToDebugFile(DBG_GUI, "SaveTuioParams", 3, "  TUIO port \"%s\" is not a number, kept %d",
                   ui->tuioPortLineEdit->text().toLocal8Bit().constData(), g_stTUIOParam.port);
  }
  const QString ip = ui->tuioIpEdit->getInfor();
  if (IsIpText(ip)) {
    StoreIp(g_stTUIOParam.IP, sizeof(g_stTUIOParam.IP), ip);
  } else if (ip != "Empty" && ip != "Zero") {
    LogToDebugFile(DBG_GUI, "SaveTuioParams", 3, "  TUIO IP \"%s\" is not an address, kept", ip.toLatin1().constData());
  }
  if (ui->tuioUseComboBox->currentIndex() == 0) {
    g_stTUIOParam.enabletuio = 0;
    UseTuioServer_Stop();
    return;
  }
  // A running output is stopped before the start, so that it does not go on with the former
  // address.
  UseTuioServer_Stop();
  g_stTUIOParam.enabletuio = 1;
  // A refused start is only logged; enabletuio stays 1, so the choice is still saved as on.
  if (UseTuioServer_Start(g_stTUIOParam.IP, g_stTUIOParam.port) != 0)
    LogToDebugFile(DBG_GUI, "SaveTuioParams", 3, "  TUIO output to %s:%d refused", g_stTUIOParam.IP,
                   g_stTUIOParam.port);
}

// Mode 0 needs no field, mode 1 the port and IP, mode 2 the MAC alone. Only the enabled state
// changes; the texts stay for a later switch back.
void SetConfigDetail::on_netBoardComboBox_currentIndexChanged(int index) {
  switch (index) {
    case 0:
      ui->portLineEdit->setEnabled(false);
      ui->ipAddrInput->SetEnabled(false);
      ui->macAddrInput->SetEnabled(false);
      break;
    case 1:
      ui->portLineEdit->setEnabled(true);
      ui->ipAddrInput->SetEnabled(true);
      ui->macAddrInput->SetEnabled(false);
      break;
    case 2:
      ui->portLineEdit->setEnabled(false);
      ui->ipAddrInput->SetEnabled(false);
      ui->macAddrInput->SetEnabled(true);
      break;
    // A combo box without a selection has index -1, which leaves the fields as they are.
    default:
      break;
  }
}

// The ids come from InitParameter: 0 for the general button, 1 for the U-disk one. Multi-touch
// cannot be chosen with the latter.
void SetConfigDetail::SlotPortButtonGroupClicked(int id) {
  LogToDebugFile(DBG_GUI, "SlotPortButtonGroupClicked", 6, "  PortableComboBox Index Changed:%d", id);
  if (id == 1) {
    ui->openMTCheckBox->setChecked(false);
    ui->openMTCheckBox->setEnabled(false);
  } else {
    ui->openMTCheckBox->setEnabled(true);
    // The tick comes back from the setting, not from what the box showed before, so a tick changed
    // by hand is lost on the way through id 1.
    ui->openMTCheckBox->setChecked(g_nEnableMT == 1);
  }
}

// The state is a Qt::CheckState, where a full tick is 2, so it is compared with the named value
// and not with 1.
void SetConfigDetail::on_openMTCheckBox_stateChanged(int state) {
  for (QLineEdit* edit : {ui->penPressLineEdit, ui->penWidthLineEdit, ui->penHeigthLineEdit})
    edit->setEnabled(state == Qt::Checked);
}

// Changes only what can be edited; the output itself is started or stopped in SaveTuioParams.
void SetConfigDetail::SlotTuiocurrentIndexChanged(int index) {
  ui->tuioIpEdit->SetEnabled(index != 0);
  ui->tuioPortLineEdit->setEnabled(index != 0);
}
