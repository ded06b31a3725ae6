// The general page of the settings window: test switches, touch, slow-writing
// smoothing, start-up rule, access-point mode, roaming, the sleep parameters
// of IR multi-touch HID boards, the customised hotkey and the other switches;
// and the slider bindings that serve every slider of the window.

#include <QCoreApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QSlider>
#include <QTimer>
#include <QTreeWidgetItem>
#include <climits>
#include <cstring>
#include <mutex>

#include "Com/DeviceGlobals.h"
#include "Base/BoardTraits.h"
#include "Base/DebugLog.h"
#include "Settings/SettingsGlobals.h"
#include "Com/Accessory/ApBox.h"
#include "Com/Hid/DeviceRequests.h"
#include "Gui/SettingsDialog/SetConfigDetail.h"
#include "Gui/DialogKit/DialogHelpers.h"
#include "Gui/DialogKit/PeerWork.h"
#include "Pub/ConnectPool.h"
#include "Pub/Pipeline/PipelineState.h"
#include "Settings/Localisation.h"
#include "Settings/Password.h"
#include "Settings/SettingsCodec.h"
#include "Settings/SettingsFile.h"
#include "Settings/SingleKeySettings.h"
#include "ui_SetConfig.h"

using tessaly::settings::fromSystem;
using tessaly::settings::toSystem;

namespace {

// The flash keeps each sleep parameter in 16 bits.
constexpr long kSleepParmMax = 65535;

// Why a sleep parameter's field is refused, empty or out of range: one whole
// sentence per field.
QString SleepParmRefusal(int field) {
  // The field number is the position in the edits array of on_burnnerButton_clicked: 0 is
  // noOpDoTimeEdit, 1 is doScanEdit and the default, reached with 2, is stDeSanTimeEdit.
  // Reordering that array means reordering these cases.
  switch (field) {
    case 0: return GetLocalStr(962);
    case 1: return GetLocalStr(963);
    default: return GetLocalStr(964);
  }
}

// Writes one text to both the group box and its tree entry, so the page and the tree cannot show
// different names for the same group.
void SetTitle(QGroupBox* box, QTreeWidgetItem* item, const QString& text) {
  box->setTitle(text);
  item->setText(0, text);
}

// Start-up rule: combo row <-> g_nHowToStartApp.
int StartRowFromSetting(int value) {
  // Settings 0 and 1 change places with rows 1 and 0, while 2 and 3 keep their number. An unknown
  // setting such as 7 falls to row 0, which the next save stores as 1. StartSettingFromRow is the
  // inverse, so a new rule has to be added to both.
  switch (value) {
    case 0: return 1;
    case 2: return 2;
    case 3: return 3;
    default: return 0;
  }
}
int StartSettingFromRow(int row) {
  // Row 0 and a combo without a selection (row -1) both give setting 1.
  switch (row) {
    case 1: return 0;
    case 2: return 2;
    case 3: return 3;
    default: return 1;
  }
}

// Copies text into field when it fits with its terminator; false (nothing
// changed) otherwise.
bool CopyIfFits(char* field, size_t size, const QByteArray& text) {
  // The comparison is >= because the terminator needs a byte too: a field of 16 bytes takes at
  // most 15 bytes of text. An empty text fits and clears the field.
  if (static_cast<size_t>(text.size()) >= size) return false;
  // Zeroing the whole field first supplies the terminator, which memcpy does not copy, and removes
  // the tail of a longer earlier text.
  memset(field, 0, size);
  memcpy(field, text.constData(), static_cast<size_t>(text.size()));
  return true;
}

}  // namespace

// Binds each slider to the editor that shows its number and to the integer it is saved to.
// SliderValueChanged uses the first half of the pair and SaveGeneralCfg writes through the pointer
// in the second, so whatever is bound here must outlive the window, as the globals do. Inserting a
// slider again replaces its entry.
void SetConfigDetail::InitVariable() {
  m_mapSliderEdit.insert(ui->slowLMDSlider, qMakePair(ui->slowLMDLineEdit, &g_nSlowSmoothLMD));
  m_mapSliderEdit.insert(ui->smoothSlider, qMakePair(ui->smoothLineEdit, &g_nPHDLevel));
  m_mapSliderEdit.insert(ui->sensitivitySlider, qMakePair(ui->sensitivityLineEdit, &g_stIRParmSet.LMD));
  m_mapSliderEdit.insert(ui->stabilitySlider, qMakePair(ui->stabilityLineEdit, &g_stIRParmSet.WDD));
  m_mapSliderEdit.insert(ui->psThresholdSlider, qMakePair(ui->psThresholdLineEdit, &g_gui_nPsThreshold));
  m_mapSliderEdit.insert(ui->emLMDSlider, qMakePair(ui->emLMDLineEdit, &g_nEMKeyLMLevel));
  // Default runs this again: one connection per slider, one table, not two.
  for (QSlider* slider : m_mapSliderEdit.keys())
    connect(slider, SIGNAL(valueChanged(int)), this, SLOT(SliderValueChanged(int)), Qt::UniqueConnection);
  // Position in this array is the combo row, so row 3 means 15 keys. The loop bound below is
  // written out and must follow the array's length.
  const int counts[] = {0, 12, 13, 15, 16, 23, 25};
  for (int row = 0; row < 7; ++row) m_mapHotkeyNum.insert(row, counts[row]);
  // Emptied first because << appends: a second run would otherwise leave the list twice as long.
  // Position in the list is the row of keyComboBox, so row 9 stands for scheme 104 and row 10 for
  // 17.
  m_listKeyScheme.clear();
  m_listKeyScheme << 1 << 2 << 3 << 6 << 8 << 9 << 10 << 11 << 12 << 104 << 17 << 15;
  LogToDebugFile(DBG_GUI, "InitVariable", 6, "  Init parameter finish!");
}

void SetConfigDetail::SliderValueChanged(int value) {
  // sender() is null when the slot is called directly instead of through a signal, hence the test
  // before the lookup. Only the editor follows the slider here; the bound setting keeps its value
  // until SaveGeneralCfg runs.
  auto* slider = qobject_cast<QSlider*>(sender());
  if (slider == nullptr || !m_mapSliderEdit.contains(slider)) return;
  m_mapSliderEdit.value(slider).first->setText(QString::number(value));
}

// Fills texts and states from the globals and can be run repeatedly. The tree entries are found by
// position under the first top-level item, so the child numbers used below (0 to 8) must match the
// order of the entries in the form; moving one there would put titles on the wrong entries.
void SetConfigDetail::OnInitGeneralCfgWidget() {
  QTreeWidgetItem* top = ui->treeWidget->topLevelItem(0);
  // Test group.
  SetTitle(ui->testGroupBox, top->child(0), GetLocalStr(617));
  ui->shortcurTestCheckBox->setText(GetLocalStr(134));
  ui->simulationShortcutCheckBox->setText(GetLocalStr(487));
  ui->linearTestCheckBox->setText(GetLocalStr(570));
  ui->lampCheckBox->setText(GetLocalStr(609));
  ui->mulInfraredTestCheckBox->setText(GetLocalStr(545));
  ui->shortcurTestCheckBox->setChecked(g_nTestFuncFlag == 1);
  ui->simulationShortcutCheckBox->setChecked(g_gui_nCanSimulateHotkey == 1);
  ui->linearTestCheckBox->setChecked(g_gui_nLinearTestFlag == 1);
  SetTitle(ui->otherGroupBox, top->child(8), GetLocalStr(723));
  // Touch group.
  SetTitle(ui->spacialGroupBox, top->child(1), GetLocalStr(618));
  ui->openFingerRadioBtn->setText(GetLocalStr(603));
  ui->closeFingerRadioBtn->setText(GetLocalStr(604));
  // Only 1 counts as on. Another value selects the close button and is therefore saved back as 0.
  if (g_nEnableTouch == 1) {
    ui->openFingerRadioBtn->setChecked(true);
  } else {
    ui->closeFingerRadioBtn->setChecked(true);
  }
  // Slow-writing smoothing.
  SetTitle(ui->algParmGroupBox, top->child(2), GetLocalStr(709));
  ui->slowLMDLabel->setText(GetLocalStr(708));
  WidenToText(ui->slowLMDLabel);
  ui->slowLMDSlider->setValue(g_nSlowSmoothLMD);
  // The text is set here as well because a slider emits valueChanged only when its value really
  // changes; if it already stands at the stored value, SliderValueChanged does not run.
  ui->slowLMDLineEdit->setText(QString::number(g_nSlowSmoothLMD));
  // Start-up group.
  SetTitle(ui->keyParamGroupBox, top->child(3), GetLocalStr(619));
  ui->startSoftwareLabel->setText(GetLocalStr(620));
  // Cleared before filling, or a repeated load would add the four rows again. Their order is the
  // row numbering that StartRowFromSetting and StartSettingFromRow rely on.
  ui->startSoftwareComboBox->clear();
  ui->startSoftwareComboBox->addItem(GetLocalStr(621));
  ui->startSoftwareComboBox->addItem(GetLocalStr(622));
  ui->startSoftwareComboBox->addItem(GetLocalStr(623));
  ui->startSoftwareComboBox->addItem(GetLocalStr(624));
  ui->startSoftwareComboBox->setCurrentIndex(StartRowFromSetting(g_nHowToStartApp));
  ui->softwarePathLabel->setText(GetLocalStr(687));
  ui->softwarePathLineEdit->setText(fromSystem(g_szAppPath, sizeof(g_szAppPath)));
  ui->cloudPathLine->setText(fromSystem(g_szCloudPath, sizeof(g_szCloudPath)));
  ui->browseAppPathBtn->setText(GetLocalStr(668));
  ui->logCheckBox->setText(GetLocalStr(625));
  ui->noDriverCalibrateCheckBox->setText(GetLocalStr(756));
  // Access-point group.
  ui->apSettingLabel->setText(GetLocalStr(715));
  ui->apSettingBox->clear();
  ui->apSettingBox->addItem(GetLocalStr(627));
  ui->apSettingBox->addItem(GetLocalStr(721));
  ui->apSettingBox->addItem(GetLocalStr(722));
  SetTitle(ui->cloudGroupBox, top->child(4), GetLocalStr(710));
  ui->cloudPathLabel->setText(GetLocalStr(716));
  ui->cloudPathScanBtn->setText(GetLocalStr(668));
  // Only 0, 1 and 2 have a row. For another value, such as 5, the box keeps the row it got while
  // being filled, and the next save stores that row.
  if (g_nIsAPNFC >= 0 && g_nIsAPNFC <= 2) {
    ui->apSettingBox->setCurrentIndex(g_nIsAPNFC);
    ui->cloudPathScanBtn->setEnabled(g_nIsAPNFC != 0);
    ui->cloudPathLine->setEnabled(g_nIsAPNFC != 0);
  }
  // A nonzero level ticks the box, but saving a ticked box writes 6, so a level of 3 loaded here
  // comes back as 6.
  ui->logCheckBox->setChecked(g_nDebugLevel != 0);
  ui->noDriverCalibrateCheckBox->setChecked(g_nShowAutoCaliMenu != 0);
  // Roaming group.
  SetTitle(ui->reverFuncGroupBox, top->child(5), GetLocalStr(703));
  ui->closeRadioButton->setText(GetLocalStr(627));
  ui->wheelRadioButton->setText(GetLocalStr(704));
  ui->centerKeyRadioButton->setText(GetLocalStr(705));
  // Values other than 0 and 1 select the centre key button, the same fallback that SaveGeneralCfg
  // uses when it stores 2.
  if (g_nRoverFlag == 0) {
    ui->closeRadioButton->setChecked(true);
  } else if (g_nRoverFlag == 1) {
    ui->wheelRadioButton->setChecked(true);
  } else {
    ui->centerKeyRadioButton->setChecked(true);
  }
  // The other group's texts and states.
  ui->doubleClickCheckBox->setText(GetLocalStr(701));
  ui->rightClickCheckBox->setText(GetLocalStr(702));
  ui->autoCopyCheckBox->setText(GetLocalStr(737));
  ui->setProjectorCheckBox->setText(GetLocalStr(757));
  ui->doubleClickCheckBox->setChecked(g_nDoubleClick == 1);
  ui->rightClickCheckBox->setChecked(g_nRightClick == 1);
  ui->autoCopyCheckBox->setChecked(g_nAutoConfigMT4DuplicateMode == 1);
  ui->setProjectorCheckBox->setChecked(g_gui_nShowSetProjectorMenu == 1);
  // These boxes are hidden only after their state has been loaded. SaveGeneralCfg reads them
  // whether visible or not, so a setting of 1 survives a save on a machine where its box is not
  // shown.
  if (g_nIsWin8 != 1) ui->autoCopyCheckBox->hide();
  if (g_stNFCIDParm.nModuleKind != 2) ui->setProjectorCheckBox->hide();
  // Shortcut group.
  SetTitle(ui->shortcutKeyGroupBox, top->child(7), GetLocalStr(666));
  ui->selectAppLabel->setText(GetLocalStr(667));
  ui->selectAppScanBtn->setText(GetLocalStr(668));
  ApplyShortcutGroupRule();
  ui->selectAppLineEdit->setText(fromSystem(g_acHotkeyCustomedAppFullPath, sizeof(g_acHotkeyCustomedAppFullPath)));
  // Advanced group: the cached sleep parameters; no board traffic.
  SetTitle(ui->advanceParamGroupBox, top->child(6), GetLocalStr(732));
  ui->noOpDoTimeLabel->setText(GetLocalStr(733));
  ui->doScanLabel->setText(GetLocalStr(734));
  ui->stDeSanTimeLabel->setText(GetLocalStr(735));
  ui->burnnerButton->setText(GetLocalStr(469));
  int parms[3] = {0, 0, 0};
  // Slots 0, 1 and 2 go to the editors in the same order in which on_burnnerButton_clicked
  // collects them for writing.
  HIDReadSleepParm(parms);
  ui->noOpDoTimeEdit->setText(QString::number(parms[0]));
  ui->doScanEdit->setText(QString::number(parms[1]));
  ui->stDeSanTimeEdit->setText(QString::number(parms[2]));
  // Slot 0 decides the kind of board, but it only counts while the pool holds a board. The group
  // and its tree entry take the same result, so the tree offers no entry for a hidden group.
  const bool sleepBoard =
      Board_IsIrMulti(g_cPool.m_stConnectInfo[0].boardType) && g_cPool.m_nTotalNum != 0;
  ui->advanceParamGroupBox->setVisible(sleepBoard);
  top->child(6)->setHidden(!sleepBoard);
}

// Copies the controls into the globals, in memory only. The application and cloud paths are not
// copied here because their browse slots write the globals at the moment of choice.
void SetConfigDetail::SaveGeneralCfg() {
  g_nTestFuncFlag = ui->shortcurTestCheckBox->isChecked() ? 1 : 0;
  g_gui_nCanSimulateHotkey = ui->simulationShortcutCheckBox->isChecked() ? 1 : 0;
  g_gui_nLinearTestFlag = ui->linearTestCheckBox->isChecked() ? 1 : 0;
  g_nEnableTouch = ui->openFingerRadioBtn->isChecked() ? 1 : 0;
  g_nHowToStartApp = StartSettingFromRow(ui->startSoftwareComboBox->currentIndex());
  g_nDebugLevel = ui->logCheckBox->isChecked() ? 6 : 0;
  g_nShowAutoCaliMenu = ui->noDriverCalibrateCheckBox->isChecked() ? 1 : 0;
  // Has to be stored before TakeAccessPointParams is called, since that method chooses its source
  // by g_nIsAPNFC and not by the combo box.
  g_nIsAPNFC = ui->apSettingBox->currentIndex();
  TakeAccessPointParams();
  if (ui->closeRadioButton->isChecked()) {
    g_nRoverFlag = 0;
  } else if (ui->wheelRadioButton->isChecked()) {
    g_nRoverFlag = 1;
  } else {
    g_nRoverFlag = 2;
  }
  g_nDoubleClick = ui->doubleClickCheckBox->isChecked() ? 1 : 0;
  g_nRightClick = ui->rightClickCheckBox->isChecked() ? 1 : 0;
  g_gui_nShowSetProjectorMenu = ui->setProjectorCheckBox->isChecked() ? 1 : 0;
  g_nAutoConfigMT4DuplicateMode = ui->autoCopyCheckBox->isChecked() ? 1 : 0;
  // This goes the other way, from the setting to the control: the field shows the stored path
  // again, and other text in it is dropped.
  ui->selectAppLineEdit->setText(fromSystem(g_acHotkeyCustomedAppFullPath, sizeof(g_acHotkeyCustomedAppFullPath)));
  // Writes all bound sliders, including those of other pages; emLMDSlider, for example, goes to
  // g_nEMKeyLMLevel. A slider that no loader has positioned would overwrite its setting with its
  // start position, so the pages must be loaded before a save.
  for (auto it = m_mapSliderEdit.cbegin(); it != m_mapSliderEdit.cend(); ++it) *it.value().second = it.key()->value();
}

void SetConfigDetail::TakeAccessPointParams() {
  // Mode 1 asks the box, mode 2 reads the values from the configuration file, and any other mode
  // leaves the record untouched.
  if (g_nIsAPNFC == 1) {
    // The box may answer late: it is asked on the peers' worker and the
    // record takes its values when they come, also after OK has closed the
    // window (the application receives them); an unreachable box leaves the
    // record as it was.
    struct Fetch {
      // Starts as a failure, since only 0 lets the result reach the global record.
      int rc = 1;
      tagAPParam rec{};
    };
    Fetch start;
    {
      // The lock covers just this copy and is released before the request starts, so a slow box
      // does not hold up other users of the record.
      std::lock_guard<std::mutex> lock(AP_ParamLock());
      start.rec = g_stAPParm;  // the box fills some fields, the rest stay
    }
    peerwork::call<Fetch>(
        QCoreApplication::instance(),
        [start] {
          // The request fills a private copy, and neither lambda captures the window, which may be
          // deleted before the answer comes.
          Fetch fetch = start;
          fetch.rc = GetAPParam_Start(&fetch.rec);
          return fetch;
        },
        [](Fetch fetch) {
          if (fetch.rc == 0) {
            std::lock_guard<std::mutex> lock(AP_ParamLock());
            g_stAPParm = fetch.rec;
          }
          std::memset(&fetch.rec, 0, sizeof fetch.rec);
        });
    return;
  }
  if (g_nIsAPNFC != 2) return;
  char path[SERVERCONFIG_PATH_LEN];
  FormatServerConfigPath(path, g_szConfigPath);
  // The three values are taken independently: one that is too long is logged and keeps its old
  // content while the others are still copied. An empty one fits and clears its field.
  const QByteArray ip = toSystem(GetConfigString("AP/IP", path));
  if (!CopyIfFits(g_stAPParm.localip, sizeof(g_stAPParm.localip), ip))
    LogToDebugFile(DBG_GUI, "SaveGeneralCfg", 3, "  AP/IP longer than %d bytes, not taken",
                   static_cast<int>(sizeof(g_stAPParm.localip) - 1));
  const QByteArray ssid = toSystem(GetConfigString("AP/ssid", path));
  if (!CopyIfFits(g_stAPParm.SSID, sizeof(g_stAPParm.SSID), ssid))
    LogToDebugFile(DBG_GUI, "SaveGeneralCfg", 3, "  AP/ssid longer than %d bytes, not taken",
                   static_cast<int>(sizeof(g_stAPParm.SSID) - 1));
  const QByteArray stored = toSystem(GetConfigString("AP/pwd", path));
  char plain[kPasswdBufferSize];
  // The buffer is read below as a zero-terminated string, so the bytes that decoding leaves
  // untouched must already be zero.
  memset(plain, 0, sizeof(plain));
  DecodePasswd(stored.constData(), plain, sizeof(plain));
  if (!CopyIfFits(g_stAPParm.pwd, sizeof(g_stAPParm.pwd), QByteArray(plain)))
    LogToDebugFile(DBG_GUI, "SaveGeneralCfg", 3, "  AP/pwd longer than %d bytes, not taken",
                   static_cast<int>(sizeof(g_stAPParm.pwd) - 1));
  memset(plain, 0, sizeof(plain));
}

void SetConfigDetail::on_apSettingBox_currentIndexChanged(int index) {
  // The same rule as in the loader: row 0 needs no path, rows 1 and 2 do.
  ui->cloudPathScanBtn->setEnabled(index != 0);
  ui->cloudPathLine->setEnabled(index != 0);
}

bool SetConfigDetail::BrowsePath(const char* function, const char* current, size_t capacity,
                                 const char* cancelLine, QByteArray& chosen) {
  const QString path = QFileDialog::getOpenFileName(this, QString(), fromSystem(current, capacity));
  // The dialog returns an empty string when the user cancels; no separate error exists for that.
  if (path.isEmpty()) {
    // The line is passed through "%s" so that a percent sign in it would not be read as a format.
    LogToDebugFile(DBG_GUI, function, 6, "%s", cancelLine);
    return false;
  }
  // The length is checked after conversion because the buffers hold bytes, not characters, and one
  // letter may need several. With a capacity of 260, a path of 259 bytes passes and one of 260 is
  // refused. chosen is already filled when a path is refused, so callers must go by the return
  // value.
  chosen = toSystem(path);
  // A cut path would name another file: a path that does not fit is refused.
  if (static_cast<size_t>(chosen.size()) >= capacity) {
    LogToDebugFile(DBG_GUI, function, 3, "  path of %d bytes refused, at most %d fit", chosen.size(),
                   static_cast<int>(capacity - 1));
    return false;
  }
  return true;
}

void SetConfigDetail::on_browseAppPathBtn_clicked() {
  QByteArray chosen;
  // False stands for both a cancelled dialog and a refused path; in either case the setting and
  // the field stay as they were.
  if (!BrowsePath("on_browseAppPathBtn_clicked", g_szAppPath, sizeof(g_szAppPath),
                  "  user cancel to select App Path! Not save path to g_szAppPath!", chosen))
    return;
  // The result can be ignored: BrowsePath was given the same size and has already refused whatever
  // would not fit.
  CopyIfFits(g_szAppPath, sizeof(g_szAppPath), chosen);
  LogToDebugFile(DBG_GUI, "on_browseAppPathBtn_clicked", 6, "  g_szAppPath: %s", g_szAppPath);
  // Read back from the global, not from chosen, so the field shows what was really stored.
  ui->softwarePathLineEdit->setText(fromSystem(g_szAppPath, sizeof(g_szAppPath)));
}

void SetConfigDetail::on_cloudPathScanBtn_clicked() {
  QByteArray chosen;
  if (!BrowsePath("on_cloudPathScanBtn_clicked", g_szCloudPath, sizeof(g_szCloudPath),
                  "  user cancel to select App Path! Not save path to g_szCloudPath!", chosen))
    return;
  CopyIfFits(g_szCloudPath, sizeof(g_szCloudPath), chosen);
  LogToDebugFile(DBG_GUI, "on_cloudPathScanBtn_clicked", 6, "  g_szCloudPath: %s", g_szCloudPath);
  ui->cloudPathLine->setText(fromSystem(g_szCloudPath, sizeof(g_szCloudPath)));
}

void SetConfigDetail::on_selectAppScanBtn_clicked() {
  QByteArray chosen;
  if (!BrowsePath("on_selectAppScanBtn_clicked", g_acHotkeyCustomedAppFullPath, sizeof(g_acHotkeyCustomedAppFullPath),
                  "  user cancel to select special Dutch hotkey application! Not save path to "
                  "g_acHotkeyCustomedAppFullPath!",
                  chosen))
    return;
  // The global is the only source for this field: SaveGeneralCfg refills the editor from it, so
  // the path must be stored here to last.
  CopyIfFits(g_acHotkeyCustomedAppFullPath, sizeof(g_acHotkeyCustomedAppFullPath), chosen);
  LogToDebugFile(DBG_GUI, "on_selectAppScanBtn_clicked", 6, "  g_acHotkeyCustomedAppFullPath: %s",
                 g_acHotkeyCustomedAppFullPath);
  ui->selectAppLineEdit->setText(fromSystem(g_acHotkeyCustomedAppFullPath, sizeof(g_acHotkeyCustomedAppFullPath)));
}

// ---- sleep parameters ----

void SetConfigDetail::on_burnnerButton_clicked() {
  ui->statusLabel->clear();
  // The array order is also the order of parms and of the field numbers in SleepParmRefusal.
  QLineEdit* const edits[3] = {ui->noOpDoTimeEdit, ui->doScanEdit, ui->stDeSanTimeEdit};
  int parms[3] = {0, 0, 0};
  // All three fields are checked before anything is sent, so one bad field stops the whole write
  // and the message names the first one found.
  for (int i = 0; i < 3; ++i) {
    // The flash keeps 16 bits: a larger number would reach it as another value.
    bool ok = false;
    // Parsed as long and compared before narrowing to int: 65535 passes, 65536 and -1 are refused,
    // and an empty or non-numeric text leaves ok false.
    const long value = edits[i]->text().toLong(&ok, 10);
    if (!ok || value < 0 || value > kSleepParmMax) {
      ui->statusLabel->setText(FormatErrString(SleepParmRefusal(i)));
      LogToDebugFile(DBG_GUI, "on_burnnerButton_clicked", 3, "  sleep parameter %d out of 0..%ld, nothing sent", i,
                     kSleepParmMax);
      return;
    }
    parms[i] = static_cast<int>(value);
  }
  // Only starts the write. The result is fetched by SlotTimerOut at each poll, and SlotCloseTimer
  // ends the wait if none arrives; with the default timings that is after about 120 polls (120000
  // ms / 1000 ms).
  HIDSleepParmWrite_Start(parms);
  m_timerSleepParm->start(m_nSleepPollMs);
  m_timerGiveUp->start();
  // Keeps a second write from being started while this one is being polled. Each path that ends
  // the wait has to enable the button again.
  ui->burnnerButton->setEnabled(false);
  ui->statusLabel->setText(FormatOKString(GetLocalStr(736)));
}

void SetConfigDetail::SlotTimerOut() {
  // Status 1 means still running, so both timers go on. Status 0 and -1 are final: both timers
  // stop, or the next poll would report the same result again, and the button is released.
  switch (HIDSleepParmWrite_Status()) {
    case 1:
      ui->statusLabel->setText(FormatOKString(GetLocalStr(736)));
      break;
    case 0:
      m_timerSleepParm->stop();
      m_timerGiveUp->stop();
      ui->statusLabel->setText(FormatOKString(GetLocalStr(960)));
      ui->burnnerButton->setEnabled(true);
      break;
    case -1:
      m_timerSleepParm->stop();
      m_timerGiveUp->stop();
      ui->statusLabel->setText(FormatErrString(GetLocalStr(961)));
      ui->burnnerButton->setEnabled(true);
      break;
    // Another status changes nothing on screen; polling continues until a final status or the
    // give-up timer.
    default:
      break;
  }
}

void SetConfigDetail::SlotCloseTimer() {
  // An idle poll timer means the result is already shown. Without this test a late give-up would
  // replace a success message with the failure text.
  if (!m_timerSleepParm->isActive()) return;
  // Ends only the waiting: nothing here cancels the write, whose later outcome is no longer shown.
  m_timerSleepParm->stop();
  ui->statusLabel->setText(FormatErrString(GetLocalStr(961)));
  ui->burnnerButton->setEnabled(true);
}
