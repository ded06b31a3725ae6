/*
 * Runs the factory page that detects a board, shows the defaults of a chosen subtype, checks a
 * typed serial number and writes both to the board's flash. Detection gives the board type, the
 * family table turns it into a subtype list and information lines, and the chosen row is copied
 * into g_stBoardInfo, which the later steps read and change. An information write then leads to
 * the end, to the burn or to a calibration; the burn waits for the USB line to go and come back
 * before it writes the hotkeys. Steps on the board go through onBoard, which takes copies of the
 * records, holds the controls and hands the result to a show function. Many slots also run when
 * the page itself clears or fills a widget, so the order of clearing, filling and button changes
 * matters.
 */
#include "Gui/Factory/BurnBoardInfo.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>

#include "Base/BoardTraits.h"
#include "Base/DebugLog.h"
#include "Gui/GuiGlobals.h"
#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "Com/Hid/FactoryFlash.h"
#include "Com/Hid/HidScan.h"
#include "Com/Scan/DeviceScan.h"
#include "Gui/Factory/BoardInfoFiles.h"
#include "Gui/Factory/FactoryGlobals.h"
#include "Gui/Factory/FactoryPages.h"
#include "Gui/Factory/HotkeyCalibrate.h"
#include "Gui/MainWindow.h"
#include "Gui/Startup/Startup.h"
#include "Gui/DialogKit/DialogHelpers.h"
#include "Gui/DialogKit/PeerWork.h"
#include "Platform/UsbLine.h"
#include "Pub/ConnectPool.h"
#include "Pub/Output/LocalTcpService.h"
#include "Settings/HotkeyBars.h"
#include "Settings/Localisation.h"

namespace {

// The information write's result codes and the names the status line shows.
struct WriteCode {
  int code;
  const char* name;
};
// Searched from the start by showInformationWritten. Code 21 is shown as ERR_HID_SUBTYPE, while a
// code without a row, such as 40, is shown as the number itself.
constexpr WriteCode kWriteCodes[] = {
    {1, "ERR_HID_OPEN"},     {51, "ERR_HID_BEGIN"},   {20, "ERR_HID_INIT"},   {21, "ERR_HID_SUBTYPE"},
    {22, "ERR_HID_SN"},      {23, "ERR_HID_DEFAULT"}, {24, "ERR_HID_PRIVATE"}, {30, "ERR_HID_HOTKEY"},
    {31, "ERR_HID_DISPLAY"}, {32, "ERR_HID_PENTRAY"}, {50, "ERR_HID_END"},
};

// What the detection found: its result and the board type.
struct Detection {
  // Starts as a failure: zero is the success value, so a result that no step has set does not pass
  // for one.
  int result = 1;
  int boardType = -1;
};

// What the read-back found: its result and the records it filled.
struct ReadBack {
  int result = 1;
  tagBoardInfo info{};
  tagKeyBoardInfo keys{};
};

constexpr int kSerialLen = 14;
// The leading characters of a serial number that must equal those of the chosen subtype's default;
// the remaining 6 of the 14 are free.
constexpr int kSerialPrefixLen = 8;
constexpr int kPageWidth = 650;
constexpr int kPageHeight = 600;
// The pause between showing a step's message and starting that step.
constexpr int kStepDelayMs = 100;
constexpr int kLinePollMs = 100;

// Text of a fixed-size field up to its terminator, never past the field.
QString fieldText(const char* field, size_t size) { return QString::fromLocal8Bit(field, static_cast<int>(strnlen(field, size))); }

// Tells "no hotkeys at all" from "hotkeys without coordinates"; IsHotkeyCoordValid answers false
// to both.
bool anyBarHasKeys(const tagBoardInfo& r) {
  return r.nLeftHotkeyNum != 0 || r.nRightHotkeyNum != 0 || r.nBottomHotkeyNum != 0;
}

// The record's own count is bounded three ways: below by 0, above by the size of parm and by the
// number of names. With the three EM names a parmnum of 20 gives three lines and a parmnum of -1
// gives none, so neither array is read past its end.
void appendParmLines(tagBoardInfo* record, QTextEdit* edit, const char* const* names, int count, BurnBoardInfo* page) {
  const int shown = std::min(std::max(record->parmnum, 0), static_cast<int>(sizeof record->parm));
  for (int i = 0; i < shown && i < count; ++i) page->SetOtherInfo(names[i], record->parm[i], edit);
}

constexpr const char* kIrNames[] = {"penmode",  "smoothness", "sensitivity", "stability", "halfsleeptime",
                                    "sleepscaninterval", "voltageadjust", "lowlimit", "X0", "X1", "Y0", "Y1",
                                    "FX", "FY", "CXY"};
constexpr const char* kEmNames[] = {"P0", "P1", "P2"};
constexpr const char* kOtNames[] = {"L0", "L1", "T0", "T1", "T2", "V0", "H0"};
constexpr const char* kMultiNames[] = {"maxpoints",   "rove",        "systemmaxpts", "steptimes",
                                       "heartbeat",   "mirroring",   "stDiffRange",  "noDiffRange",
                                       "layoutDiff",  "maxGroupR",   "idMoveCharg"};
constexpr const char* kCapNames[] = {"maxpoints", "sensitivity", "xlines", "ylines", "xmirror", "ymirror"};

// Takes the length from the array's type, so a name added to a list is counted without a second
// edit; a plain pointer does not compile here.
template <size_t N>
constexpr int countOf(const char* const (&)[N]) {
  return static_cast<int>(N);
}

// The information lines of each kind: the parameter names, and how a
// missing record or text box is logged (level, texts, the missing box's
// result; a missing record gives -1).
struct UniqueLines {
  const char* const* names;
  int count;
  int level;
  const char* noRecordLog;
  const char* noEditLog;
  int noEditResult;
  // Looked at together with the record's own board type in appendLines, because BOARD_EMIR and
  // BOARD_NEW_EMIR share one set of lines.
  bool emLinesAfter;  // the second parameter block (but on type 11)
};
constexpr UniqueLines kIrLines = {kIrNames, countOf(kIrNames), 6, "pBoardInfo == NULL", "pTextEdit == NULL", -2, false};
constexpr UniqueLines kEmLines = {kEmNames, countOf(kEmNames), 6, "pBoardInfo == NULL", "pTextEdit == NULL", -2, false};
constexpr UniqueLines kOtLines = {kOtNames, countOf(kOtNames), 6, "pBoardInfo == NULL", "pTextEdit == NULL", -2, false};
constexpr UniqueLines kEiLines = {kMultiNames, countOf(kMultiNames), 6, "pstBoardInfo == NULL", "pTextEdit == NULL", -2,
                                  true};
constexpr UniqueLines kMultiIrLines = {kMultiNames, countOf(kMultiNames), 3, "pBoardInfo == NULL", "pTextEdit == NULL",
                                       -2, false};
constexpr UniqueLines kCapLines = {kCapNames, countOf(kCapNames), 3, " Input Invalid", " Input Invalid", -1, false};

// The page's family table: one row per board type, what the page shows for
// it (family name, subtype list, information lines of the defaults and of a
// read-back) and where its rows come from.
struct Family {
  int boardType;
  tagBoardInfo* table;
  // A pointer, because the counts are zero until the file reader has run; each use reads the
  // current value.
  int* count;
  int nameId;             // text id of the family name; 0: fixedName
  const char* fixedName;  // UTF-8
  const UniqueLines* defaults;  // null: no lines of its own
  // Null where a read-back shows the common lines alone, as for BOARD_EM2 and
  // BOARD_IR_MULTI_BEYOND, which do have lines for their defaults.
  const UniqueLines* readBack;
  bool keepsOwnType;       // the chosen row is another family's: the record keeps this type
  bool hotkeysNeedCoords;  // defaults with hotkeys need the hotkey coordinates first
};

// Several types may draw on one table: BOARD_EM, BOARD_EM2 and BOARD_NEW_EMIR_EM list the same EM
// rows, and the two MIR types share g_stMIRBoardInfo. familyOf takes the first row that matches,
// so a board type should appear once.
const Family kFamilies[] = {
    {BOARD_IR, g_stIRBoardInfo, &g_nCurIrNum, 2, nullptr, &kIrLines, &kIrLines, false, false},
    {BOARD_EM, g_stEMBoardInfo, &g_nCurEmNum, 3, nullptr, &kEmLines, &kEmLines, false, false},
    {BOARD_PS, g_stARBoardInfo, &g_nCurArNum, 4, nullptr, nullptr, nullptr, false, false},
    {BOARD_CCD, g_stOTBoardInfo, &g_nCurOtNum, 459, nullptr, &kOtLines, &kOtLines, false, false},
    {BOARD_EMIR, g_stEIBoardInfo, &g_nCurEiNum, 475, nullptr, &kEiLines, &kEiLines, false, false},
    {BOARD_IR_MULTI, g_stMIRBoardInfo, &g_nCurMiNum, 531, nullptr, &kMultiIrLines, &kMultiIrLines, false, false},
    {BOARD_EM2, g_stEMBoardInfo, &g_nCurEmNum, 3, nullptr, &kEmLines, nullptr, false, false},
    {BOARD_NEW_EMIR, g_stEINewBoardInfo, &g_nCurEiNewNum, 0, "新复合白板", &kEiLines, &kEiLines, false, false},
    {BOARD_NEW_EMIR_EM, g_stEMBoardInfo, &g_nCurEmNum, 3, nullptr, &kEmLines, &kEmLines, true, false},
    {BOARD_IR_MULTI2, g_stNewMIRBoardInfo, &g_nCurNewMiNum, 688, nullptr, &kMultiIrLines, &kMultiIrLines, false, false},
    {BOARD_CAP, g_stCapBoardInfo, &g_nCurCapNum, 0, "电容白板", &kCapLines, &kCapLines, false, true},
    {BOARD_IR_MULTI_BEYOND, g_stMIRBoardInfo, &g_nCurMiNum, 531, nullptr, &kMultiIrLines, nullptr, false, false},
};
// A type without a row: no subtypes, no information lines (named by text 460).
constexpr Family kNoFamily = {-1, nullptr, nullptr, 0, nullptr, nullptr, nullptr, false, false};

// The result is never null: an unknown type gets kNoFamily, whose null table is what callers test
// before they use the count or the rows.
const Family& familyOf(int boardType) {
  for (const Family& row : kFamilies)
    if (row.boardType == boardType) return row;
  return kNoFamily;
}

// The lines of one kind after the common ones (0), or -1/-2 for a missing
// record or box, logged as the kind says.
int appendLines(const UniqueLines& lines, tagBoardInfo* r, QTextEdit* edit, BurnBoardInfo* page, const char* fn) {
  // The record is checked before the text box, so with both missing the result is -1. The two
  // failures are logged under the caller's name, passed in as fn.
  if (r == nullptr) {
    LogToDebugFile(DBG_GUI, fn, lines.level, lines.noRecordLog);
    return -1;
  }
  if (edit == nullptr) {
    LogToDebugFile(DBG_GUI, fn, lines.level, lines.noEditLog);
    return lines.noEditResult;
  }
  appendParmLines(r, edit, lines.names, lines.count, page);
  if (lines.emLinesAfter && r->boardtype != BOARD_NEW_EMIR) {
    page->SetOtherInfo("parmnum2", r->parmnum2, edit);
    // The line above shows parmnum2 as stored, while the values stop at the three names: a
    // parmnum2 of 5 prints "parmnum2 == 5" and then P0, P1 and P2.
    const int shown = std::min(std::max(r->parmnum2, 0), countOf(kEmNames));
    for (int j = 0; j < shown; ++j) page->SetOtherInfo(kEmNames[j], r->parm2[j], edit);
  }
  return 0;
}

}  // namespace

// The widgets are built before the page is entered in GUI_SS, so whoever reaches the page through
// that pointer finds it complete.
BurnBoardInfo::BurnBoardInfo(QWidget* parent) : OneDialogWindow(parent) {
  setWindowTitle(GetLocalStr(450));
  OnInitDialog();
  // While the page exists the calibration pages reach it, and calibration
  // points go to them.
  if (GUI_SS != nullptr) GUI_SS->burnBoardInfo = this;
  g_nFlashMode = 1;
}

// May follow closeEvent, which has already done the first two steps; stopping a stopped timer and
// leaving a mode already left change nothing.
BurnBoardInfo::~BurnBoardInfo() {
  stopTimers();
  leaveFlashMode();
  // Emptying the edit and the list runs their slots; nothing more of the
  // page may answer them now.
  m_pSerialNumEdit->blockSignals(true);
  m_pSubTypeCombo->blockSignals(true);
  ClearData();
  ClearSubtypeData();
}

// Asked anew at each use, whereas the read button and its text box are created once in
// OnInitDialog. Code that uses those two therefore also tests the pointer.
bool BurnBoardInfo::readingEnabled() const { return g_nCanReadFlash == 1; }

// Acts only while the registered page is this one. A page destroyed late thus leaves the
// registration and flash mode of a newer page alone.
void BurnBoardInfo::leaveFlashMode() {
  if (GUI_SS != nullptr && GUI_SS->burnBoardInfo == this) {
    GUI_SS->burnBoardInfo = nullptr;
    g_nFlashMode = 0;
  }
}

// Covers the whole chain of delayed steps: the information write, both line waits and the hotkey
// write. A new timer that starts a step belongs in this list, or it could fire after closing.
void BurnBoardInfo::stopTimers() {
  for (QTimer* timer : {m_pWriteHotkeyTimer, m_pLineOnTimer, m_pLineOffTimer, m_pWriteTimer}) {
    if (timer != nullptr) timer->stop();
  }
}

// Widgets first, then layouts, timers, clearing and last the connections. ClearData touches nearly
// every widget, so all must exist by then, and because the slots are connected after it the
// initial clearing starts none of them.
void BurnBoardInfo::OnInitDialog() {
  setFixedSize(kPageWidth, kPageHeight);
  m_bHotkeyByCalibration = true;
  m_bSNSaved = false;
  const bool reading = readingEnabled();

  m_pBtnDetect = new QPushButton(GetLocalStr(451), this);
  m_pSubTypeCombo = new QComboBox(this);
  m_pSubTypeCombo->setEditable(true);
  // Typed text does not become an entry, so the list stays what SetSubTypeInfo took from the
  // family table.
  m_pSubTypeCombo->setInsertPolicy(QComboBox::NoInsert);
  QFont comboFont = QApplication::font();
  comboFont.setPointSize(15);
  m_pSubTypeCombo->setFont(comboFont);
  m_pBtnWriteInfo = new QPushButton(GetLocalStr(456), this);
  m_pBtnQuit = new QPushButton(GetLocalStr(10), this);
  // Created without a parent; the addLayout calls below put it and the other inner layouts under
  // the page's main layout, which then owns them.
  m_pSerialNumLayout = new QHBoxLayout;
  m_pMainLayout = new QHBoxLayout(this);
  m_pLeftKeyLabel = new QLabel(this);
  m_pRightKeyLabel = new QLabel(this);
  m_pBottomKeyLabel = new QLabel(this);
  m_pSerialNumLabel = new QLabel(GetLocalStr(455), this);
  m_pStatusBar = new QStatusBar(this);
  m_pDefaultInfoEdit = new QTextEdit(this);
  m_pSerialNumEdit = new QLineEdit(this);
  m_pSerialNumEdit->setMaxLength(kSerialLen);
  m_pSerialNumEdit->setReadOnly(true);
  m_pBoardTypeLabel = new QLabel(GetLocalStr(458), this);
  m_pBoardTypeEdit = new QLineEdit(this);
  m_pBoardTypeEdit->setReadOnly(true);
  m_pBoardTypeLayout = new QHBoxLayout;
  m_pBtnCalibrate = new QPushButton(GetLocalStr(670), this);
  m_pStatusLabel = new QLabel(this);
  m_pStatusLabel->setObjectName("m_pStatusLabel");
  m_pStatusBar->addWidget(m_pStatusLabel, 1);
  WrapStatusLine(m_pStatusLabel);
  m_pBtnBurn = new QPushButton(GetLocalStr(469), this);
  m_pInfoLayout = new QHBoxLayout;
  m_pLeftLayout = new QVBoxLayout;
  m_pButtonLayout = new QVBoxLayout;
  m_pKeyCountLayout = new QHBoxLayout;
  m_pBtnMultiCalibrate = new QPushButton(GetLocalStr(481), this);
  m_pNeedSNCheck = new QCheckBox(GetLocalStr(489), this);
  // Ticked and hidden by default: a serial number is required until ResetInfo offers the box for a
  // type that may go without one.
  m_pNeedSNCheck->setChecked(true);
  m_pNeedSNCheck->hide();
  if (reading) {
    m_pBtnRead = new QPushButton(GetLocalStr(467), this);
    m_pBtnRead->setFixedHeight(40);
    m_pReadInfoEdit = new QTextEdit(this);
    m_pReadInfoEdit->setReadOnly(true);
  }
  for (QPushButton* button :
       {m_pBtnDetect, m_pBtnWriteInfo, m_pBtnCalibrate, m_pBtnBurn, m_pBtnQuit, m_pBtnMultiCalibrate}) {
    button->setFixedHeight(40);
  }

  m_pBoardTypeLayout->addWidget(m_pBoardTypeLabel);
  m_pBoardTypeLayout->addWidget(m_pBoardTypeEdit);
  m_pLeftLayout->addLayout(m_pBoardTypeLayout);
  m_pLeftLayout->addWidget(m_pSubTypeCombo);
  m_pKeyCountLayout->addWidget(m_pLeftKeyLabel);
  m_pKeyCountLayout->addWidget(m_pRightKeyLabel);
  m_pKeyCountLayout->addWidget(m_pBottomKeyLabel);
  m_pLeftLayout->addLayout(m_pKeyCountLayout);
  if (reading) {
    m_pInfoLayout->addWidget(m_pDefaultInfoEdit);
    m_pInfoLayout->addWidget(m_pReadInfoEdit);
    m_pLeftLayout->addLayout(m_pInfoLayout);
  } else {
    m_pLeftLayout->addWidget(m_pDefaultInfoEdit);
  }
  m_pSerialNumLayout->addWidget(m_pSerialNumLabel);
  m_pSerialNumLayout->addWidget(m_pSerialNumEdit);
  m_pLeftLayout->addLayout(m_pSerialNumLayout);
  m_pLeftLayout->addWidget(m_pStatusBar);

  m_pButtonLayout->addWidget(m_pBtnDetect);
  m_pButtonLayout->addStretch();
  if (reading) m_pButtonLayout->addWidget(m_pBtnRead);
  m_pButtonLayout->addWidget(m_pBtnWriteInfo);
  m_pButtonLayout->addWidget(m_pBtnMultiCalibrate);
  m_pButtonLayout->addWidget(m_pBtnCalibrate);
  m_pButtonLayout->addWidget(m_pBtnBurn);
  m_pButtonLayout->addStretch();
  m_pButtonLayout->addWidget(m_pBtnQuit);
  m_pMainLayout->addLayout(m_pLeftLayout);
  m_pMainLayout->addLayout(m_pButtonLayout);

  // One shot each: a handler that wants another turn starts its timer again, as waitForUsbLine
  // does, so ticks do not pile up behind a slow handler.
  auto singleShot = [this] {
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    return timer;
  };
  m_pWriteHotkeyTimer = singleShot();
  m_pLineOnTimer = singleShot();
  m_pLineOffTimer = singleShot();
  m_pWriteTimer = singleShot();

  ClearData();
  ClearSubtypeData();
  // These open step by step: a valid serial number enables the write or the burn, and a finished
  // write enables the burn or a calibration.
  for (QPushButton* button : {m_pBtnWriteInfo, m_pBtnCalibrate, m_pBtnBurn, m_pBtnMultiCalibrate}) {
    button->setEnabled(false);
  }

  connect(m_pBtnDetect, &QPushButton::clicked, this, &BurnBoardInfo::SetBoardDetailInfo);
  connect(m_pSubTypeCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &BurnBoardInfo::ResetInfo);
  connect(m_pBtnQuit, &QPushButton::clicked, this, &BurnBoardInfo::DealWithQuit);
  connect(m_pBtnWriteInfo, &QPushButton::clicked, this, &BurnBoardInfo::DealWithWriteDefaultParam);
  connect(m_pWriteTimer, &QTimer::timeout, this, &BurnBoardInfo::DealWithWrite);
  connect(m_pSerialNumEdit, &QLineEdit::textChanged, this, &BurnBoardInfo::DealWithSerialNum);
  connect(m_pNeedSNCheck, &QCheckBox::stateChanged, this, &BurnBoardInfo::DealWithIsNeedSN);
  connect(m_pBtnCalibrate, &QPushButton::clicked, this, &BurnBoardInfo::DealWithCalibrate);
  connect(m_pBtnMultiCalibrate, &QPushButton::clicked, this, &BurnBoardInfo::DealWithMultiCalibrate);
  connect(m_pBtnBurn, &QPushButton::clicked, this, &BurnBoardInfo::DealWithBurn);
  // The burn's two waits: the line out (then plugged in again), then the hotkey write.
  connect(m_pLineOffTimer, &QTimer::timeout, this,
          [this] { waitForUsbLine("CheckUsbLineOff", m_pLineOffTimer, false, m_pLineOnTimer); });
  connect(m_pLineOnTimer, &QTimer::timeout, this,
          [this] { waitForUsbLine("CheckUsbLineOn", m_pLineOnTimer, true, m_pWriteHotkeyTimer); });
  connect(m_pWriteHotkeyTimer, &QTimer::timeout, this, &BurnBoardInfo::DealWithWriteHotkey);
  if (reading) {
    connect(m_pBtnRead, &QPushButton::clicked, this, &BurnBoardInfo::DealWithRead);
    for (QPushButton* button : {m_pBtnWriteInfo, m_pBtnCalibrate, m_pBtnBurn}) button->setEnabled(false);
  }

  m_pBtnDetect->setFocus();
  setWindowFlags(Qt::WindowCloseButtonHint);
}

// The base class handles the event first and its answer is passed on unchanged; the width check is
// an addition, not a replacement.
bool BurnBoardInfo::event(QEvent* event) {
  const bool handled = QDialog::event(event);
  // A text, a key count or the check box that asks for more room.
  if (event->type() == QEvent::LayoutRequest) fitWidthToTexts();
  return handled;
}

// With 600 needed the page stays at 650, with 720 it becomes 720, and it returns to 650 when the
// texts shrink again.
void BurnBoardInfo::fitWidthToTexts() {
  // The page keeps its width where its texts fit and widens by what they
  // lack: longer languages and larger key counts would be cut otherwise.
  // Its height is the status line's to grow.
  setFixedWidth(std::max(kPageWidth, m_pMainLayout->totalMinimumSize().width()));
}

// ---- steps on the board ----

template <typename R>
void BurnBoardInfo::onBoard(std::function<R()> work, std::function<void(R)> done) {
  // The widgets to hold during the work. Quit is left out, so the page can be closed while a step
  // runs.
  QList<QWidget*> held = {m_pBtnDetect, m_pBtnWriteInfo,      m_pBtnCalibrate, m_pBtnBurn,
                          m_pBtnMultiCalibrate, m_pSubTypeCombo, m_pSerialNumEdit, m_pNeedSNCheck};
  if (m_pBtnRead != nullptr) held << m_pBtnRead;
  // Kept by position: entry i belongs to held[i], so the two lists must be filled in the same
  // order.
  QList<bool> wasEnabled;
  for (QWidget* widget : held) wasEnabled << widget->isEnabled();
  // The focus waits on the status bar, not on the next button (Quit), and
  // comes back with its widget: the technician's Enter goes where it went.
  QWidget* focused = focusWidget();
  // Done before the disabling below, because Qt passes the focus on to another widget when the
  // focused one is disabled.
  if (held.contains(focused)) m_pStatusBar->setFocus();
  for (QWidget* widget : held) widget->setEnabled(false);
  // The work gets no access to the page and should use only what it captured by value; widgets and
  // globals are dealt with in done. The remembered states come back before done runs, so the
  // button changes made there last, and done may start another onBoard, which then remembers the
  // restored states and not the held ones.
  peerwork::call<R>(this, std::move(work), [this, held, wasEnabled, focused, done](R result) {
    for (int i = 0; i < held.size(); ++i) held[i]->setEnabled(wasEnabled[i]);
    if (held.contains(focused) && focused->isEnabled()) focused->setFocus();
    done(std::move(result));
  });
}

// ---- detection, board type, subtypes ----

int BurnBoardInfo::SetBoardDetailInfo() {
  // Emptying the list can run ResetInfo with an empty choice, which leaves g_stBoardInfo as it was
  // and sets the key counts to 0.
  ClearBoardTypeData();
  ClearData();
  ClearSubtypeData();
  SetButtonStatus(BTN_CALIBRATE, false);
  SetButtonStatus(BTN_BURN, false);
  // Taking the box out of the layout does not hide it, so both calls are needed; ResetInfo puts it
  // back when the chosen type allows it.
  m_pSerialNumLayout->removeWidget(m_pNeedSNCheck);
  m_pNeedSNCheck->hide();
  // Read here and passed by value, so the detection starts from the last known type without
  // touching the global during the work.
  const int known = g_nBoardType;
  onBoard<Detection>(
      [known] {
        Detection found{1, known};
        found.result = DetectHidDevice_Start(&found.boardType);
        return found;
      },
      [this](Detection found) { showDetection(found.result, found.boardType); });
  return 0;
}

// On failure the earlier g_nBoardType stays and the page remains cleared. A successful detection
// may still report -1, for which no type name or subtype list is shown.
void BurnBoardInfo::showDetection(int result, int boardType) {
  if (result != 0) {
    LogToDebugFile(DBG_GUI, __func__, 3, "DetectHidDevice_Start faliure");
    return;
  }
  // Must be set before SetSubTypeInfo: filling the list fires ResetInfo, which looks up the family
  // by this global.
  g_nBoardType = boardType;
  LogToDebugFile(DBG_GUI, __func__, 6, "DetectHidDevice_Start ok!!! g_nBoardType == %d", g_nBoardType);
  if (g_nBoardType != -1) {
    SetSubTypeInfo(g_nBoardType);
    GetBoardInfo(g_nBoardType, &g_stBoardInfo);
    SetBoardTypeInfo();
  }
  m_pDefaultInfoEdit->setReadOnly(true);
  // Filling the list has just run ResetInfo, which opens the serial edit; it is closed again here
  // until the technician chooses a subtype.
  m_pSerialNumEdit->setReadOnly(true);
}

int BurnBoardInfo::SetBoardTypeInfo() {
  const Family& family = familyOf(g_nBoardType);
  int nameId = 460;  // no family
  // The table pointer decides, not the id, because families with a fixed name have the id 0 too.
  if (family.table != nullptr) nameId = family.nameId;
  m_pBoardTypeEdit->setText(family.fixedName != nullptr ? QString::fromUtf8(family.fixedName) : GetLocalStr(nameId));
  return 0;
}

// The blank entry goes in first on purpose. Qt makes the first item added to an empty list the
// current one and signals it, so without the blank the first real subtype would be chosen unasked.
int BurnBoardInfo::SetSubTypeInfo(int boardType) {
  m_pSubTypeCombo->addItem(QString());
  const Family& family = familyOf(boardType);
  if (family.table == nullptr) {
    LogToDebugFile(DBG_GUI, __func__, 6, "SetSubTypeInfo: unknown board type");
    return 0;
  }
  // The count is held to the 200 entries of the table, whatever the global says, so the loop stays
  // inside the array.
  const int count = std::min(*family.count, BOARDINFO_TABLE_SIZE);
  for (int i = 0; i < count; ++i) {
    // fieldText stops at the field's end, so a name that fills the field without a terminator is
    // still read correctly. GetBoardInfo decodes the rows the same way when it looks for the
    // chosen text.
    m_pSubTypeCombo->addItem(fieldText(family.table[i].acSubType, sizeof family.table[i].acSubType));
  }
  return 0;
}

// Runs on each change of the current subtype, including those made by clearing or filling the
// list. The clearing comes first, since GetBoardInfo appends its lines to the text box.
int BurnBoardInfo::ResetInfo(int /*index*/) {
  ClearData();
  LogToDebugFile(DBG_GUI, __func__, 6, "  g_nBoardType:%d", g_nBoardType);
  GetBoardInfo(g_nBoardType, &g_stBoardInfo);
  // The hotkey row is found through the expresskey of the record just loaded, so this must follow
  // GetBoardInfo. The loop does not stop at a hit: of several rows with one expresskey the last is
  // taken, and without a match g_stKeyInfo keeps its contents.
  for (const tagKeyBoardInfo& row : g_stKeyBoardInfo) {
    if (row.expresskey == g_stBoardInfo.expresskey) g_stKeyInfo = row;
  }
  m_pSerialNumEdit->setFocus();
  if (Board_ProductionSerialOptional(g_nBoardType) && !m_pSubTypeCombo->currentText().isEmpty() &&
      !readingEnabled()) {
    // DealWithIsNeedSN ignores the change while the box is hidden. If the box is visible and
    // unticked, this counts as ticking it again and, for types with re-entry, closes the write and
    // burn buttons.
    m_pNeedSNCheck->setChecked(true);
    m_pSerialNumLayout->addWidget(m_pNeedSNCheck);
    m_pNeedSNCheck->show();
  }
  // Ends the read-only state set by ClearData, except in reading mode, where no number is typed.
  m_pSerialNumEdit->setReadOnly(readingEnabled());
  return 0;
}

// Looks for the chosen text in the family's table, lists the entry's values and copies it into
// record. An empty or unknown choice leaves record untouched and shows 0 for the three key counts.
// The search runs to the end, so for equal names each entry is listed and the last one stays in
// record.
int BurnBoardInfo::GetBoardInfo(int boardType, tagBoardInfo* record) {
  if (record == nullptr) {
    LogToDebugFile(DBG_GUI, __func__, 6, "pBoardInfo == NULL");
    return -1;
  }
  int left = 0, right = 0, bottom = 0;
  const Family& family = familyOf(boardType);
  const QString chosen = m_pSubTypeCombo->currentText();
  if (family.table != nullptr && !chosen.isEmpty()) {
    const int count = std::min(*family.count, BOARDINFO_TABLE_SIZE);
    for (int i = 0; i < count; ++i) {
      tagBoardInfo& entry = family.table[i];
      if (fieldText(entry.acSubType, sizeof entry.acSubType) != chosen) continue;
      m_pDefaultInfoEdit->append("default param");
      left = entry.nLeftHotkeyNum;
      right = entry.nRightHotkeyNum;
      bottom = entry.nBottomHotkeyNum;
      SetCommonInfo(&entry, m_pDefaultInfoEdit);
      appendUniqueInfo(boardType, &entry, m_pDefaultInfoEdit, false);
      // memcpy must not be given the same object as source and target, hence the test.
      if (record != &entry) memcpy(record, &entry, sizeof *record);
      // BOARD_NEW_EMIR_EM borrows its rows from the EM table, so the copied type is the row's own.
      // It is replaced in the copy alone; the table entry keeps its type for the other families.
      if (family.keepsOwnType) record->boardtype = boardType;
      // anyBarHasKeys looks at record, but IsHotkeyCoordValid looks at g_stBoardInfo. The check
      // therefore holds because callers pass that global as record; with another record the two
      // would describe different boards.
      if (family.hotkeysNeedCoords && anyBarHasKeys(*record) && !IsHotkeyCoordValid()) {
        LogToDebugFile(DBG_GUI, __func__, 6, "have hotkey but IsHotkeyCoordValid() return false");
        SetStatusBarText(FormatErrString(GetLocalStr(490)));
        // Leaves before SetHotkeyInfo, so the key counts stay blank beside the error text.
        return -1;
      }
    }
  }
  return SetHotkeyInfo(left, right, bottom);
}

int BurnBoardInfo::SetHotkeyInfo(int left, int right, int bottom) {
  m_pLeftKeyLabel->setText(GetLocalStr(452) + QString::number(left));
  m_pRightKeyLabel->setText(GetLocalStr(453) + QString::number(right));
  m_pBottomKeyLabel->setText(GetLocalStr(454) + QString::number(bottom));
  return 0;
}

// ---- information lines ----

int BurnBoardInfo::SetOtherInfo(QString name, int value, QTextEdit* edit) {
  if (edit == nullptr) {
    LogToDebugFile(DBG_GUI, __func__, 6, "pTextEdit == NULL");
    return -1;
  }
  edit->append(name + " == " + QString::number(value));
  return 0;
}

// The value must be zero-terminated. Callers with a fixed-size field copy it first into a zeroed
// array one byte longer, so a completely filled field also ends properly.
int BurnBoardInfo::SetOtherInfoString(QString name, const char* value, QTextEdit* edit) {
  if (edit == nullptr) {
    LogToDebugFile(DBG_GUI, __func__, 6, "pTextEdit == NULL");
    return -2;
  }
  if (value == nullptr) {
    LogToDebugFile(DBG_GUI, __func__, 6, "pszValue == NULL");
    return -1;
  }
  edit->append(name + " == " + QString::fromLocal8Bit(value));
  return 0;
}

// Serves the defaults and the read-back alike; the caller chooses the record and the text box.
int BurnBoardInfo::SetCommonInfo(tagBoardInfo* r, QTextEdit* edit) {
  if (r == nullptr) {
    LogToDebugFile(DBG_GUI, __func__, 6, "pBoardInfo == NULL");
    return -1;
  }
  if (edit == nullptr) {
    LogToDebugFile(DBG_GUI, __func__, 6, "pTextEdit == NULL");
    return -2;
  }
  const std::pair<const char*, int> head[] = {
      {"boardtype", r->boardtype},         {"expresskey", r->expresskey}, {"hotkeywidth", r->hotkeywidth},
      {"hotkeyheight", r->hotkeyheight},   {"hotkeyinterval", r->hotkeyinterval},
      {"hardkeynum", r->hardkeynum},       {"keytype", r->keytype}};
  for (const auto& [name, value] : head) SetOtherInfo(name, value, edit);
  // Records of type BOARD_EMIR get neither the screen nor the hotkey rectangles listed.
  if (r->boardtype != BOARD_EMIR) {
    const std::pair<const char*, int> rects[] = {
        {"SCRX0", r->SCRX0},   {"SCRY0", r->SCRY0},   {"SCRX1", r->SCRX1},   {"SCRY1", r->SCRY1},
        {"hotLX0", r->hotLX0}, {"hotLY0", r->hotLY0}, {"hotLX1", r->hotLX1}, {"hotLY1", r->hotLY1},
        {"hotRX0", r->hotRX0}, {"hotRY0", r->hotRY0}, {"hotRX1", r->hotRX1}, {"hotRY1", r->hotRY1},
        {"hotBX0", r->hotBX0}, {"hotBY0", r->hotBY0}, {"hotBX1", r->hotBX1}, {"hotBY1", r->hotBY1}};
    for (const auto& [name, value] : rects) SetOtherInfo(name, value, edit);
  }
  // The display names of the gains run opposite to the data file's keys;
  // kept, as technicians know the page this way.
  SetOtherInfo("leftGain", r->bottomGain, edit);
  SetOtherInfo("topGain", r->rightGain, edit);
  SetOtherInfo("rightGain", r->topGain, edit);
  SetOtherInfo("bottomGain", r->leftGain, edit);
  SetOtherInfo("supportges", r->supportges, edit);
  SetOtherInfo("gesstarty", r->gesstartY, edit);
  SetOtherInfo("gesendy", r->gesendy, edit);
  char bom[sizeof r->bomno + 1] = {};
  memcpy(bom, r->bomno, sizeof r->bomno);
  SetOtherInfoString("bomno", bom, edit);
  SetOtherInfo("specialkey", r->specialkey, edit);
  // The nine key codes count only when specialkey is exactly 1; for other values the lines are
  // left out.
  if (r->specialkey == 1) {
    const std::pair<const char*, int> keys[] = {
        {"leftk0", r->leftk0},     {"leftk1", r->leftk1},     {"leftk2", r->leftk2},
        {"rightk0", r->rightk0},   {"rightk1", r->rightk1},   {"rightk2", r->rightk2},
        {"bottomk0", r->bottomk0}, {"bottomk1", r->bottomk1}, {"bottomk2", r->bottomk2}};
    for (const auto& [name, value] : keys) SetOtherInfo(name, value, edit);
  }
  // Comes last because the parameter lines added by appendUniqueInfo follow directly below it.
  SetOtherInfo("parmnum", r->parmnum, edit);
  return 0;
}

// These six fix the kind of lines by name and put their own name in the log. appendUniqueInfo
// instead picks the kind from the family table.
int BurnBoardInfo::SetIrUniqueInfo(tagBoardInfo* r, QTextEdit* edit) { return appendLines(kIrLines, r, edit, this, __func__); }
int BurnBoardInfo::SetEmUniqueInfo(tagBoardInfo* r, QTextEdit* edit) { return appendLines(kEmLines, r, edit, this, __func__); }
int BurnBoardInfo::SetOtUniqueInfo(tagBoardInfo* r, QTextEdit* edit) { return appendLines(kOtLines, r, edit, this, __func__); }
int BurnBoardInfo::SetEiUniqueInfo(tagBoardInfo* r, QTextEdit* edit) { return appendLines(kEiLines, r, edit, this, __func__); }
int BurnBoardInfo::SetMultiIrUniqueInfo(tagBoardInfo* r, QTextEdit* edit) { return appendLines(kMultiIrLines, r, edit, this, __func__); }
int BurnBoardInfo::SetCapUniqueInfo(tagBoardInfo* r, QTextEdit* edit) { return appendLines(kCapLines, r, edit, this, __func__); }

// The board type is a parameter and not taken from the record, because a row borrowed from another
// family carries that family's type. Types without lines for the requested side add nothing.
void BurnBoardInfo::appendUniqueInfo(int boardType, tagBoardInfo* record, QTextEdit* edit, bool readBack) {
  const Family& family = familyOf(boardType);
  const UniqueLines* lines = readBack ? family.readBack : family.defaults;
  if (lines != nullptr) appendLines(*lines, record, edit, this, __func__);
}

// ---- clearing, status, button states ----

int BurnBoardInfo::ClearData() {
  m_pLeftKeyLabel->clear();
  m_pRightKeyLabel->clear();
  m_pBottomKeyLabel->clear();
  m_pDefaultInfoEdit->clear();
  // If the edit held text, this runs DealWithSerialNum, which finds the empty number too short,
  // writes a message to the status label and disables the write and burn buttons. The label is
  // therefore cleared after it, not before.
  m_pSerialNumEdit->clear();
  m_pSerialNumEdit->setReadOnly(true);
  m_pStatusBar->clearMessage();
  m_pStatusLabel->clear();
  if (readingEnabled() && m_pReadInfoEdit != nullptr) m_pReadInfoEdit->clear();
  return 0;
}

int BurnBoardInfo::ClearBoardTypeData() {
  m_pBoardTypeEdit->clear();
  return 0;
}

// Emptying a list with a current entry fires ResetInfo, which calls ClearData as well; the
// destructor blocks the signals for this reason.
int BurnBoardInfo::ClearSubtypeData() {
  m_pSubTypeCombo->clear();
  return 0;
}

int BurnBoardInfo::SetStatusBarText(QString text) {
  // CheckSerialNum switches the label to plain text for its length message; the format is set back
  // here for the formatted texts.
  m_pStatusLabel->setTextFormat(Qt::AutoText);
  m_pStatusLabel->setText(text);
  return 0;
}

// Shows text 470, the same one waitForUsbLine shows when the line is back.
int BurnBoardInfo::RefreshStatusText() {
  m_pStatusLabel->clear();
  LogToDebugFile(DBG_GUI, __func__, 6, "RefreshStatusText()");
  SetStatusBarText(FormatOKString(GetLocalStr(470)));
  return 0;
}

// An unknown id does nothing, and neither does BTN_READ outside reading mode, where the button
// does not exist.
void BurnBoardInfo::SetButtonStatus(int button, bool enabled) {
  QPushButton* target = nullptr;
  switch (button) {
    case BTN_DETECT: target = m_pBtnDetect; break;
    case BTN_WRITE: target = m_pBtnWriteInfo; break;
    case BTN_CALIBRATE: target = m_pBtnCalibrate; break;
    case BTN_QUIT: target = m_pBtnQuit; break;
    case BTN_READ: target = readingEnabled() ? m_pBtnRead : nullptr; break;
    case BTN_BURN: target = m_pBtnBurn; break;
    case BTN_MULTICALIBRATE: target = m_pBtnMultiCalibrate; break;
    default: break;
  }
  if (target != nullptr) target->setEnabled(enabled);
}

void BurnBoardInfo::SetLineEditStatus(int edit, bool readOnly) {
  if (edit == EDIT_BOARDTYPE) m_pBoardTypeEdit->setReadOnly(readOnly);
  if (edit == EDIT_SERIALNUM) m_pSerialNumEdit->setReadOnly(readOnly);
}

// ---- keys and closing ----

void BurnBoardInfo::closeEvent(QCloseEvent* event) {
  LogToDebugFile(DBG_GUI, __func__, 6, "closeEvent, BurnBoardInfoPage");
  // Closing ends a USB line wait or a step still pending.
  stopTimers();
  leaveFlashMode();
  event->accept();
  // A stop or a connection still on the peers' worker comes first: the page's
  // phase (the one-dialog flag) lasts until it is over, and the scan
  // restarted now would be stopped by it, or race it for the board.
  const DialogPhase::Handle held = phase();
  // The callback holds the phase handle and not the page, since the page may be gone when the
  // pending work ends. A phase that has already ended makes it return, so board activity is not
  // resumed twice for one phase.
  peerwork::afterPending([held] {
    if (held->ended()) return;
    held->end();
    // Resuming follows the end of the phase, in the order the one-dialog flag needs, and happens
    // only when a connection is wanted.
    if (g_gui_nNeedConnect == 1) ResumeDeviceActivity("closeEvent");
  });
}

int BurnBoardInfo::DealWithQuit() {
  LogToDebugFile(DBG_GUI, __func__, 6, "DealWithQuit BurnBoardInfo");
  // Stopping the board connections waits for each board thread's end: on the
  // peers' worker, while the page closes at once.
  peerwork::post(QCoreApplication::instance(), [] {
    // The work is tied to the application object and captures nothing of the page, so it outlives
    // the closing.
    EndSocketThread();
    Threads_Stop();
  });
  // Must come after the post: closeEvent waits for work already pending, so the stop above is over
  // before board activity resumes.
  close();
  return 0;
}

// ---- serial number ----

int BurnBoardInfo::DealWithSerialNum(const QString& /*text*/) {
  // Runs on each change of the edit, by key or by program. A number typed one character at a time
  // is refused 13 times before the 14th character can make it valid.
  if (CheckSerialNum() != 0) {
    LogToDebugFile(DBG_GUI, __func__, 6, "CheckSerialNum() error");
    SetButtonStatus(BTN_WRITE, false);
    return -1;
  }
  return 0;
}

int BurnBoardInfo::CheckSerialNum() {
  m_pStatusBar->clearMessage();
  m_pStatusLabel->clear();
  const QString text = m_pSerialNumEdit->text();
  // Exactly 14 characters are required. Each refusal in this method returns before g_stBoardInfo
  // is changed.
  if (text.length() != kSerialLen) {
    LogToDebugFile(DBG_GUI, __func__, 6, "The len of szSerialNum must be %d", kSerialLen);
    m_pStatusLabel->setTextFormat(Qt::PlainText);
    m_pStatusLabel->setText(GetLocalStr(463) + QString::number(kSerialLen));
    SetButtonStatus(BTN_BURN, false);
    return -1;
  }
  // Catches blanks at the ends: 13 characters and a trailing blank have length 14 but trim to 13.
  if (text.trimmed().length() < kSerialLen) {
    LogToDebugFile(DBG_GUI, __func__, 6, "there is blank space in the szSerialNum");
    SetStatusBarText(FormatErrString(GetLocalStr(480)));
    SetButtonStatus(BTN_BURN, false);
    return -1;
  }
  const QString prefix = text.left(kSerialPrefixLen);
  // After the check box was unticked the default number in g_stBoardInfo is zeroed, so the prefix
  // must be compared with the copy saved by DealWithIsNeedSN.
  const bool setAside = Board_ProductionSerialReentry(g_nBoardType) && m_bSNSaved;
  const QString expected = setAside ? fieldText(m_szSavedSN, kSerialPrefixLen)
                                    : fieldText(g_stBoardInfo.serialnum, kSerialPrefixLen);
  if (prefix != expected) {
    LogToDebugFile(DBG_GUI, __func__, 6, "The first 8 bits of serialNum is incorrect");
    SetStatusBarText(FormatErrString(GetLocalStr(464)));
    SetButtonStatus(BTN_WRITE, false);
    return -1;
  }
  // The typed bytes go over the start of the default number; its tail stays.
  const QByteArray typed = text.toLocal8Bit();
  // Characters and bytes can differ in the local encoding, so the copy is bounded by the byte
  // count, by the field less its terminator and by 14. The last byte of the field is then set to
  // zero in any case.
  const size_t n = std::min<size_t>(static_cast<size_t>(typed.size()), sizeof g_stBoardInfo.serialnum - 1);
  memcpy(g_stBoardInfo.serialnum, typed.constData(), std::min<size_t>(n, kSerialLen));
  g_stBoardInfo.serialnum[sizeof g_stBoardInfo.serialnum - 1] = '\0';
  // A number typed after re-entry goes straight to the burn. The flag can be dropped, as the
  // record again holds a number with the accepted prefix and later checks compare with that.
  if (setAside) {
    m_bSNSaved = false;
    SetButtonStatus(BTN_BURN, true);
    m_pBtnBurn->setFocus();
    m_bHotkeyByCalibration = false;
    return 0;
  }
  // Such types skip the separate information write: with m_bHotkeyByCalibration false the burn
  // takes the route that writes record and keys together.
  if (Board_ProductionBurnAtOnce(g_nBoardType)) {
    m_bHotkeyByCalibration = false;
    SetButtonStatus(BTN_BURN, true);
    m_pBtnBurn->setFocus();
  } else {
    const bool valid = IsHotkeyCoordValid();
    if (!valid) LogToDebugFile(DBG_GUI, __func__, 6, "have hotkey but IsHotkeyCoordValid() return false");
    // Valid default coordinates make a calibration unnecessary. Otherwise the hotkey write relies
    // on calibrated points; this flag is what DealWithWriteHotkey goes by.
    m_bHotkeyByCalibration = !valid;
    SetButtonStatus(BTN_WRITE, true);
    m_pBtnWriteInfo->setFocus();
  }
  return 0;
}

// The visibility test keeps changes made by the page on the hidden box from counting as the
// technician's choice.
int BurnBoardInfo::DealWithIsNeedSN(int state) {
  if (state == Qt::Unchecked && m_pNeedSNCheck->isVisible() && Board_ProductionSerialOptional(g_nBoardType)) {
    // Runs the serial check on the empty text, which writes a length message and disables the
    // burn. The label is cleared after this, and the burn is enabled further down, for that
    // reason.
    m_pSerialNumEdit->clear();
    m_pStatusLabel->clear();
    m_pSerialNumEdit->setReadOnly(true);
    m_bHotkeyByCalibration = false;
    // Saves the default number just once: after a first unticking the field is empty, and a second
    // one must not overwrite the saved number with zeros.
    if (g_stBoardInfo.serialnum[0] != '\0') {
      memset(m_szSavedSN, 0, sizeof m_szSavedSN);
      memcpy(m_szSavedSN, g_stBoardInfo.serialnum, strnlen(g_stBoardInfo.serialnum, sizeof m_szSavedSN - 1));
      memset(g_stBoardInfo.serialnum, 0, sizeof g_stBoardInfo.serialnum);
      m_bSNSaved = true;
    }
    // Without a serial number the board can be burned if it has no hotkeys or if its hotkeys have
    // coordinates. Otherwise text 490 is shown and the burn stays disabled.
    if (!anyBarHasKeys(g_stBoardInfo) || IsHotkeyCoordValid()) {
      SetButtonStatus(BTN_BURN, true);
      return 0;
    }
    LogToDebugFile(DBG_GUI, __func__, 6, "have hotkey but IsHotkeyCoordValid() return false");
    SetStatusBarText(FormatErrString(GetLocalStr(490)));
    return -1;
  }
  // The number has to be typed again before anything can be written; CheckSerialNum then compares
  // it with the saved default and reopens the burn.
  if (state == Qt::Checked && m_pNeedSNCheck->isVisible() && Board_ProductionSerialReentry(g_nBoardType)) {
    m_pStatusLabel->clear();
    m_pSerialNumEdit->setReadOnly(false);
    SetButtonStatus(BTN_WRITE, false);
    SetButtonStatus(BTN_BURN, false);
  }
  return 0;
}

// ---- information write ----

int BurnBoardInfo::DealWithWriteDefaultParam() {
  // Shows the message and leaves the write to the timer 100 ms later, so the text is on screen
  // before the work begins.
  m_pStatusLabel->clear();
  SetStatusBarText(FormatOKString(GetLocalStr(474)));
  repaint();
  m_pWriteTimer->start(kStepDelayMs);
  return 0;
}

int BurnBoardInfo::DealWithWrite() {
  LogToDebugFile(DBG_GUI, __func__, 6, "Enter DealWithWrite");
  if (m_pWriteTimer->isActive()) m_pWriteTimer->stop();
  char subType[sizeof g_stBoardInfo.acSubType + 1] = {};
  memcpy(subType, g_stBoardInfo.acSubType, sizeof g_stBoardInfo.acSubType);
  LogToDebugFile(DBG_GUI, __func__, 6, "g_stBoardInfo.acSubType == %s", subType);
  // Copied twice into the lambdas: the write may change its own copy, while showInformationWritten
  // gets the record as it was handed over.
  tagBoardInfo record = g_stBoardInfo;
  onBoard<int>(
      [record]() mutable { return WriteHidFlashInfo_Start(&record); },
      [this, record](int code) { showInformationWritten(code, record); });
  return 0;
}

// A failure leaves the buttons as they were, so the write can be repeated. After a success there
// are three ways on: a board without hotkeys is finished, one with valid coordinates can be
// burned, and the others, including every composite board, are connected for calibration.
void BurnBoardInfo::showInformationWritten(int code, const tagBoardInfo& written) {
  if (code != 0) {
    const WriteCode* known = std::find_if(std::begin(kWriteCodes), std::end(kWriteCodes),
                                          [code](const WriteCode& row) { return row.code == code; });
    const QString name = known != std::end(kWriteCodes) ? QString(known->name) : QString::number(code);
    LogToDebugFile(DBG_GUI, __func__, 6, "HID_SetFlashInfo error:%s", name.toLatin1().constData());
    SetStatusBarText(FormatErrString(name));
    return;
  }
  LogToDebugFile(DBG_GUI, __func__, 6, "HID_SetFlashInfo OK:OK_HID_FLASH");
  SetStatusBarText(FormatOKString(GetLocalStr(461)));
  char serial[sizeof written.serialnum + 1] = {};
  memcpy(serial, written.serialnum, sizeof written.serialnum);
  SetOtherInfoString("serialnum", serial, m_pDefaultInfoEdit);
  const bool composite = Board_IsComposite(g_nBoardType);
  if (!anyBarHasKeys(g_stBoardInfo) && !composite) {
    SetStatusBarText(FormatOKString(GetLocalStr(466)));
    SetButtonStatus(BTN_CALIBRATE, false);
    SetButtonStatus(BTN_BURN, false);
    SetButtonStatus(BTN_WRITE, false);
    SetButtonStatus(BTN_DETECT, true);
    return;
  }
  // The default coordinates are enough here, so the hotkeys are burned from the record without a
  // calibration. Detection is closed, because a new one would clear the data the burn needs.
  if (IsHotkeyCoordValid() && !composite) {
    m_bHotkeyByCalibration = false;
    SetButtonStatus(BTN_BURN, true);
    SetButtonStatus(BTN_WRITE, false);
    SetButtonStatus(BTN_DETECT, false);
    m_pSerialNumEdit->setReadOnly(true);
    return;
  }
  // The board is given a second to begin again, then connected for its
  // calibration (both handshakes and its flash read).
  onBoard<int>(
      [] {
        // The second passes inside the board step, not on the page, which keeps painting
        // meanwhile.
        MySleep(1000);
        return ConnectHidDevice_Start();
      },
      [this](int failed) {
        // The calibration needs a connected board, so its button stays closed. The write button is
        // not touched, and the technician can start over from there.
        if (failed != 0) {
          SetStatusBarText(FormatErrString(GetLocalStr(473)));
          SetButtonStatus(BTN_CALIBRATE, false);
          return;
        }
        // Composite boards begin with the multi calibration; the plain hotkey calibration stays
        // disabled at this point.
        if (Board_IsComposite(g_stBoardInfo.boardtype)) {
          SetButtonStatus(BTN_MULTICALIBRATE, true);
          SetButtonStatus(BTN_CALIBRATE, false);
        } else {
          SetButtonStatus(BTN_CALIBRATE, true);
        }
        SetButtonStatus(BTN_WRITE, false);
        SetButtonStatus(BTN_DETECT, false);
        m_pSerialNumEdit->setReadOnly(true);
      });
}

// ---- factory calibrations ----

int BurnBoardInfo::DealWithCalibrate() {
  m_pStatusLabel->clear();
  if (Board_IsComposite(g_stBoardInfo.boardtype)) g_nIREMSPECIAL = 0;
  CreateHotkeyCalibrate();
  return 0;
}

// Opens the page whether or not slot 0 holds a board. The result reports just that: 0 with a
// usable port number, -1 for an empty slot or a negative number.
int BurnBoardInfo::CreateHotkeyCalibrate() {
  const int comNo = Factory_SlotOccupied(0) ? g_cPool.m_stConnectInfo[0].comNo : -1;
  LogToDebugFile(DBG_GUI, __func__, 6, "Start Calibrate: comNo(%d)", comNo);
  m_pHotkeyCalibrate = OpenHotkeyCalibratePage();
  return comNo >= 0 ? 0 : -1;
}

int BurnBoardInfo::DealWithMultiCalibrate() {
  m_pStatusLabel->clear();
  OpenComplexBrdCalibratePage();
  return 0;
}

// ---- burn: the USB line out and in again, then the hotkey write ----

int BurnBoardInfo::DealWithBurn() {
  m_pStatusLabel->clear();
  SetButtonStatus(BTN_CALIBRATE, false);
  // Quit stays disabled until showHotkeysWritten, which enables it again after success and after
  // failure.
  SetButtonStatus(BTN_QUIT, false);
  SetButtonStatus(BTN_BURN, false);
  SetButtonStatus(BTN_MULTICALIBRATE, false);
  // The clicked button has just been disabled; the focus is parked here so a key press does not
  // reach another button.
  m_pStatusBar->setFocus();
  SetStatusBarText(FormatOKString(GetLocalStr(471)));
  repaint();
  m_bLineWaitLogged = false;
  // Starts a chain of three timers: wait until the line is out, wait until it is in again, then
  // write the hotkeys. Each step starts the next one.
  m_pLineOffTimer->start(kStepDelayMs);
  return 0;
}

// Waits for one state of the line, present or absent. With present false and the cable still
// plugged in, the two differ and the timer is started again for another 100 ms; once the cable is
// out they agree, text 472 is shown and the next timer starts.
void BurnBoardInfo::waitForUsbLine(const char* step, QTimer* poll, bool present, QTimer* next) {
  if (!m_bLineWaitLogged) LogToDebugFile(DBG_GUI, step, 6, "%s", step);
  m_bLineWaitLogged = true;
  poll->stop();
  // Polled from the timer, not waited for here: the page keeps painting and
  // answering, and closing it ends the wait.
  if (Platform_UsbLinePresent() != present) {
    poll->start(kLinePollMs);
    return;
  }
  // Cleared so that the next wait logs its own step name once, rather than on each poll.
  m_bLineWaitLogged = false;
  // Plugged in again (470) or pulled out (472).
  SetStatusBarText(FormatOKString(GetLocalStr(present ? 470 : 472)));
  repaint();
  next->start(kStepDelayMs);
}

// With calibration the points come from the calibration pages; without it they are taken from the
// record and go through the same preparation here first.
int BurnBoardInfo::DealWithWriteHotkey() {
  m_pWriteHotkeyTimer->stop();
  SetButtonStatus(BTN_BURN, false);
  const bool byCalibration = m_bHotkeyByCalibration;
  if (!byCalibration) {
    const tagBoardInfo& r = g_stBoardInfo;
    // Two corners per bar in the order left, right, bottom. The 6 passed below is the number of
    // these points, and m_astHotkeyPoints must have room for all of them.
    const tagPoint points[6] = {{r.hotLX0, r.hotLY0}, {r.hotLX1, r.hotLY1}, {r.hotRX0, r.hotRY0},
                                {r.hotRX1, r.hotRY1}, {r.hotBX0, r.hotBY0}, {r.hotBX1, r.hotBY1}};
    memcpy(m_astHotkeyPoints, points, sizeof points);
    HotkeyCalibrate::SaveHotkeyCalibrateParm(6, m_astHotkeyPoints);
    SetNoDriverRealKeyInfo();
    HotkeyCalibrate::SetHotkeyBoundInfo();
  }
  // Copied after the preparation above, so that whatever it leaves in the two globals is what gets
  // written.
  tagBoardInfo record = g_stBoardInfo;
  tagKeyBoardInfo keys = g_stKeyInfo;
  onBoard<int>(
      [byCalibration, record, keys]() mutable {
        // The two writers take their arguments in opposite order: keys first after a calibration,
        // record first otherwise.
        return byCalibration ? WriteHotkeyToHidFlash_Start(&keys, &record) : WriteHidEasyFlashInfo_Start(&record, &keys);
      },
      [this](int result) { showHotkeysWritten(result); });
  return 0;
}

// onBoard has restored the burn button to disabled before this runs. After a failure it is enabled
// for another try; after a success the calibrations are closed and the next board can be detected.
void BurnBoardInfo::showHotkeysWritten(int result) {
  if (result != 0) {
    SetStatusBarText(FormatErrString(GetLocalStr(465)));
    SetButtonStatus(BTN_BURN, true);
  } else {
    SetStatusBarText(FormatOKString(GetLocalStr(466)));
    SetButtonStatus(BTN_BURN, false);
    SetButtonStatus(BTN_CALIBRATE, false);
    if (g_stBoardInfo.boardtype == BOARD_EMIR) SetButtonStatus(BTN_MULTICALIBRATE, false);
  }
  SetButtonStatus(BTN_QUIT, true);
  SetButtonStatus(BTN_DETECT, true);
  m_pBtnDetect->setFocus();
}

// ---- hotkey checks ----

bool BurnBoardInfo::IsHotkeyCoordValid() {
  // Each bar with keys needs at least one non-zero coordinate. A left bar with 10 keys at
  // (0,0)-(50,900) and no other keys gives true; adding a bottom bar with 5 keys and four zeros
  // gives false.
  const tagBoardInfo& r = g_stBoardInfo;
  struct Bar {
    int keys, x0, y0, x1, y1;
  };
  const Bar bars[] = {{r.nLeftHotkeyNum, r.hotLX0, r.hotLY0, r.hotLX1, r.hotLY1},
                      {r.nRightHotkeyNum, r.hotRX0, r.hotRY0, r.hotRX1, r.hotRY1},
                      {r.nBottomHotkeyNum, r.hotBX0, r.hotBY0, r.hotBX1, r.hotBY1}};
  // Stays false when no bar has keys, so callers that accept such a board ask anyBarHasKeys first.
  bool valid = false;
  for (const Bar& bar : bars) {
    if (bar.keys == 0) continue;
    if (bar.x0 == 0 && bar.y0 == 0 && bar.x1 == 0 && bar.y1 == 0) return false;
    valid = true;
  }
  return valid;
}

// Looks at all twelve coordinates whatever the key counts are, unlike IsHotkeyCoordValid, which
// skips bars without keys.
bool BurnBoardInfo::IsHotkeyCoordAllZero() {
  const tagBoardInfo& r = g_stBoardInfo;
  for (int v : {r.hotLX0, r.hotLY0, r.hotLX1, r.hotLY1, r.hotRX0, r.hotRY0, r.hotRX1, r.hotRY1, r.hotBX0, r.hotBY0,
                r.hotBX1, r.hotBY1}) {
    if (v != 0) return false;
  }
  return true;
}

// The leading :: is needed: inside the class the plain name finds this member, which takes no
// arguments, and hides the free function.
void BurnBoardInfo::SetNoDriverRealKeyInfo() { ::SetNoDriverRealKeyInfo(g_stKeyInfo, g_stBoardInfo); }

// ---- read-back ----

int BurnBoardInfo::DealWithRead() {
  // The text box exists only in reading mode.
  if (m_pReadInfoEdit == nullptr) return 0;
  m_pReadInfoEdit->clear();
  m_pStatusLabel->clear();
  m_pStatusBar->clearMessage();
  ReadBack start;
  // Starts from the last read-back, so a field the read does not fill keeps its earlier value.
  start.info = g_stBoardInfoRead;
  start.keys = g_stKeyInfoRead;
  onBoard<ReadBack>(
      [start]() mutable {
        start.result = ReadHidFlashInfo_Start(&start.info, &start.keys);
        return start;
      },
      [this](ReadBack found) {
        // Stored before showReadBack, which takes its values from these globals, and stored after
        // a failed read as well.
        g_stBoardInfoRead = found.info;
        g_stKeyInfoRead = found.keys;
        showReadBack(found.result);
      });
  return 0;
}

// A failure puts an error text in the status line, but the record is listed all the same.
void BurnBoardInfo::showReadBack(int result) {
  if (result != 0) {
    LogToDebugFile(DBG_GUI, __func__, 6, "ReadInfoFromHidDevice_Start error!");
    SetStatusBarText(FormatErrString(GetLocalStr(468)));
  }
  m_pReadInfoEdit->append("Read From Flash");
  SetCommonInfo(&g_stBoardInfoRead, m_pReadInfoEdit);
  // The lines follow the type in the record that was read, not the detected g_nBoardType.
  appendUniqueInfo(g_stBoardInfoRead.boardtype, &g_stBoardInfoRead, m_pReadInfoEdit, true);
  SetOtherInfo("leftHotkeyNum", g_stBoardInfoRead.nLeftHotkeyNum, m_pReadInfoEdit);
  SetOtherInfo("rightHotkeyNum", g_stBoardInfoRead.nRightHotkeyNum, m_pReadInfoEdit);
  SetOtherInfo("bottomHotkeyNum", g_stBoardInfoRead.nBottomHotkeyNum, m_pReadInfoEdit);
  char serial[sizeof g_stBoardInfoRead.serialnum + 1] = {};
  memcpy(serial, g_stBoardInfoRead.serialnum, sizeof g_stBoardInfoRead.serialnum);
  SetOtherInfoString("serialnum", serial, m_pReadInfoEdit);
}
