#include "Gui/Calibration/SetScreen.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Base/BoardTraits.h"
#include "Base/CalMapInfo.h"
#include "Base/DebugLog.h"
#include "Gui/GuiGlobals.h"
#include "Settings/SettingsGlobals.h"
#include "Gui/Calibration/Calibrate.h"
#include "Gui/Calibration/CalibrationPresets.h"
#include "Gui/MainWindow.h"
#include "Gui/DialogKit/DialogHelpers.h"
#include "Pub/ConnectPool.h"
#include "Pub/Output/ScreenGeometry.h"
#include "Pub/Pipeline/PointDispatch.h"
#include "Pub/PubSignals.h"
#include "Settings/ConfigFolders.h"
#include "Settings/Localisation.h"

namespace {

// The least strip of the rows the dialog keeps on a small screen: a screen
// choice and the calibrate button beside it.
constexpr int kLeastRowsWidth = 300;
constexpr int kLeastRowsHeight = 200;

// Serial numbers compared as whole strings; both fields may fill their size.
QByteArray serialOf(const tagConnectInfo& c) { return QByteArray(c.SN, static_cast<int>(strnlen(c.SN, sizeof c.SN))); }
QByteArray serialOf(const tagBoardScreen& s) { return QByteArray(s.SN, static_cast<int>(strnlen(s.SN, sizeof s.SN))); }

void storeSerial(tagBoardScreen& entry, const tagConnectInfo& c) {
  memset(entry.SN, 0, sizeof entry.SN);
  const QByteArray sn = serialOf(c);
  memcpy(entry.SN, sn.constData(), std::min<size_t>(static_cast<size_t>(sn.size()), sizeof entry.SN - 1));
}

void applyMain(int comNo) { Pub_SetMainScreenParm(comNo); }
void applySub(int comNo) { Pub_SetScreenParm(comNo, g_nSubScreenX, g_nSubScreenY, g_nSubStartX, g_nSubStartY); }

}  // namespace

SetScreen::SetScreen(QWidget* parent) : OneDialogWindow(parent) { GetScreenInfo(); }

// The calibration page lives on its own (the main window keeps it).
SetScreen::~SetScreen() = default;

int SetScreen::OnInitDialog() {
  m_strMainScreen.clear();
  m_strSubScreen.clear();
  setWindowTitle(GetLocalStr(108));
  setMinimumSize(300, 500);
  m_pBoardGroup = new QGroupBox(this);
  m_pModeGroup = new QGroupBox(this);
  m_pCloseBtn = new QPushButton(GetLocalStr(206), this);
  // 80 pixels, or what the caption asks in a language of longer words.
  FixColumnWidth({m_pCloseBtn}, 80);
  const bool extra = g_nNeedExtraPoints == 1 && gui_seqNo >= 0 && gui_seqNo < MAX_CONNECT_NUM &&
                     Board_TakesExtraCalibratePoints(g_cPool.m_stConnectInfo[gui_seqNo].boardType);
  m_pNormalRadio = new QRadioButton(GetLocalStr(extra ? 528 : 527), this);
  m_pFake4Radio = new QRadioButton(GetLocalStr(526), this);
  m_pFakeRadio = new QRadioButton(GetLocalStr(529), this);
  m_pNormalRadio->setChecked(true);

  auto* radioLayout = new QVBoxLayout;
  if (g_nManufacture == 22 || g_nManufacture == 23) {
    radioLayout->addWidget(m_pNormalRadio);
    m_pFake4Radio->hide();
    m_pFakeRadio->hide();
  } else {
    radioLayout->addWidget(m_pFake4Radio);
    radioLayout->addWidget(m_pNormalRadio);
    radioLayout->addWidget(m_pFakeRadio);
  }
  auto* modeLayout = new QVBoxLayout;
  modeLayout->addWidget(m_pCloseBtn);
  modeLayout->addStretch();
  modeLayout->addLayout(radioLayout);
  modeLayout->addStretch();
  m_pModeGroup->setLayout(modeLayout);
  // The rows scroll, across and down, once the dialog is smaller than they
  // ask (a screen smaller than the dialog); the mode column stays whole.
  m_pRowsArea = new QScrollArea(this);
  m_pRowsArea->setFrameShape(QFrame::NoFrame);
  m_pRowsArea->setWidgetResizable(true);
  m_pRowsArea->setWidget(m_pBoardGroup);
  auto* topLayout = new QHBoxLayout;
  topLayout->addWidget(m_pRowsArea);
  topLayout->addWidget(m_pModeGroup);
  connect(m_pCloseBtn, &QPushButton::clicked, this, &QDialog::close);

  m_pBoardLayout = new QVBoxLayout;
  if (!buildRows()) {
    delete m_pBoardLayout;
    m_pBoardLayout = nullptr;
    delete topLayout;
    return 0;
  }
  m_pBoardGroup->setLayout(m_pBoardLayout);
  // 100 pixels wide and 650 x 500 in all, each unless its texts need more.
  m_pModeGroup->setFixedWidth(std::max(100, m_pModeGroup->sizeHint().width()));
  setLayout(topLayout);
  setWindowFlags(Qt::WindowCloseButtonHint);
  fitToRows();
  // The rows follow the boards: one plugged in gets its row, one unplugged
  // loses it (its calibrate button would have nothing to start).
  connect(&PUB_SS, &PUBComClass::BoardConnected, this, &SetScreen::refreshRows, Qt::UniqueConnection);
  connect(&PUB_SS, &PUBComClass::BoardDisconnectd, this, &SetScreen::refreshRows, Qt::UniqueConnection);
  // Queued: a change applied while one of the rows' buttons is handled (the
  // calibration page re-reads the screens as it opens) must not delete that
  // button under its own handler.
  tessaly::followScreenGeometry(this, &SetScreen::followScreens, Qt::QueuedConnection);
  return 1;
}

void SetScreen::followScreens() { refreshRows(); }

// Opens as large as the rows and the mode column ask, 650 x 500 at least,
// and grows no larger; it may shrink to the mode column beside a strip of the
// rows, which then scroll.
void SetScreen::fitToRows() {
  setMinimumSize(0, 0);
  setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  m_pBoardLayout->activate();
  m_pRowsArea->setMinimumSize(m_pBoardGroup->minimumSizeHint());
  layout()->invalidate();
  const QSize content = layout()->totalMinimumSize();
  const QSize designed(std::max(650, content.width()), std::max(500, content.height()));
  m_pRowsArea->setMinimumSize(std::min(kLeastRowsWidth, m_pRowsArea->minimumWidth()),
                              std::min(kLeastRowsHeight, m_pRowsArea->minimumHeight()));
  layout()->invalidate();
  setMinimumSize(layout()->totalMinimumSize().boundedTo(designed));
  setMaximumSize(designed);
  resize(designed);
}

QString SetScreen::screenText(const QString& text, int width, int height) {
  return text.arg(ScreenSizeText(width, height));
}

bool SetScreen::buildRows() {
  const int total = g_cPool.m_nTotalNum;
  LogToDebugFile(DBG_GUI, "OnInitDialog", 6, "SetScreen::OnInitDialog:g_cPool.m_nTotalNum(%d)!!!!", total);
  m_strMainScreen = screenText(GetLocalStr(843), g_nMainScreenX, g_nMainScreenY);
  m_strSubScreen = screenText(GetLocalStr(844), g_nSubScreenX, g_nSubScreenY);

  for (int i = 0; i < total; ++i) {
    const int seq = g_cPool.GetValidSeq(i);
    if (seq == -1) {
      LogToDebugFile(DBG_GUI, "OnInitDialog", 3, "GetValidSeq failed, return -1");
      return false;
    }
    char version[BOARDINFO_VERSION_LEN] = {0}, firmware[BOARDINFO_FIRMWARE_LEN] = {0},
         code[BOARDINFO_CODE_LEN] = {0}, serial[BOARDINFO_SERIAL_LEN] = {0};
    g_cPool.GetBoardInfo(seq, version, firmware, code, serial);
    // Label as plain text: the model text comes from the board.
    const QString model = QString::fromLocal8Bit(code).left(50);
    m_pBoardLabel[seq] = new QLabel(this);
    m_pBoardLabel[seq]->setTextFormat(Qt::PlainText);
    m_pBoardLabel[seq]->setText(model + QString::fromLocal8Bit(firmware));
    LogToDebugFile(DBG_GUI, "OnInitDialog", 6, "deviceinfo == %s", code);
    LogToDebugFile(DBG_GUI, "OnInitDialog", 6, "  SN == %s", serial);
    LogToDebugFile(DBG_GUI, "OnInitDialog", 6, "  g_cPool.ConInfo[%d].SN == %s", seq,
                   serialOf(g_cPool.m_stConnectInfo[seq]).constData());

    auto* combo = new QComboBox(this);
    m_pScreenCombo[seq] = combo;
    combo->addItem(m_strMainScreen);
    if (g_nScreenCount > 1) combo->addItem(m_strSubScreen);
    restoreAssignment(i, seq, combo);

    m_pCalibrateBtn[seq] = new QPushButton(GetLocalStr(586), this);
    m_pSaveCalBtn[seq] = new QPushButton(GetLocalStr(478), this);
    m_pSetCalBtn[seq] = new QPushButton(GetLocalStr(503), this);
    m_pRowHLayout[seq] = new QHBoxLayout;
    m_pRowVLayout[seq] = new QVBoxLayout;
    m_mapCalibrateBtn.insert(m_pCalibrateBtn[seq], seq);
    m_mapSaveCalBtn.insert(m_pSaveCalBtn[seq], seq);
    m_mapSetCalBtn.insert(m_pSetCalBtn[seq], seq);
    m_mapScreenCombo.insert(combo, seq);
    connect(m_pCalibrateBtn[seq], &QPushButton::clicked, this, &SetScreen::SlotCalibrateDialog);
    connect(m_pSaveCalBtn[seq], &QPushButton::clicked, this, &SetScreen::SlotSaveDialog);
    connect(m_pSetCalBtn[seq], &QPushButton::clicked, this, &SetScreen::SlotSetDialog);
    connect(combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &SetScreen::SlotSelectScreen);
    m_pRowHLayout[seq]->addWidget(combo);
    m_pRowHLayout[seq]->addWidget(m_pCalibrateBtn[seq]);
    m_pRowVLayout[seq]->addWidget(m_pBoardLabel[seq]);
    m_pRowVLayout[seq]->addLayout(m_pRowHLayout[seq]);
    const bool presets = g_cPool.m_stConnectInfo[seq].needSaveAndSet == 1;
    if (presets) {
      // The presets' buttons on a line of their own under the screen and
      // Calibrate: in a language of long captions one line of all four is
      // wider than a small screen leaves the rows.
      auto* presetLine = new QHBoxLayout;
      presetLine->addWidget(m_pSaveCalBtn[seq]);
      presetLine->addWidget(m_pSetCalBtn[seq]);
      m_pRowVLayout[seq]->addLayout(presetLine);
    } else {
      m_pSaveCalBtn[seq]->hide();
      m_pSetCalBtn[seq]->hide();
    }
    m_pBoardLayout->addStretch();
    m_pBoardLayout->addLayout(m_pRowVLayout[seq]);
    m_pBoardLayout->addStretch();
    // A row built while the dialog is open shows at once.
    if (isVisible()) {
      for (int k = 0; k < m_pRowHLayout[seq]->count(); ++k) m_pRowHLayout[seq]->itemAt(k)->widget()->show();
      if (presets) {
        m_pSaveCalBtn[seq]->show();
        m_pSetCalBtn[seq]->show();
      }
      m_pBoardLabel[seq]->show();
    }
  }
  for (int j = 0; j < 2; ++j) {
    LogToDebugFile(DBG_GUI, "OnInitDialog", 6, "  g_stBoardScr[%d].SN :%s", j, serialOf(g_stBoardScr[j]).constData());
    LogToDebugFile(DBG_GUI, "OnInitDialog", 6, "  g_stBoardScr[%d].position:%d", j, g_stBoardScr[j].position);
  }
  return true;
}

void SetScreen::clearRows() {
  while (QLayoutItem* item = m_pBoardLayout->takeAt(0)) delete item;  // row layouts and stretches
  for (int seq = 0; seq < MAX_CONNECT_NUM; ++seq) {
    for (QWidget* w : std::initializer_list<QWidget*>{m_pBoardLabel[seq], m_pScreenCombo[seq], m_pCalibrateBtn[seq],
                                                      m_pSaveCalBtn[seq], m_pSetCalBtn[seq]}) {
      delete w;
    }
    m_pBoardLabel[seq] = nullptr;
    m_pScreenCombo[seq] = nullptr;
    m_pCalibrateBtn[seq] = m_pSaveCalBtn[seq] = m_pSetCalBtn[seq] = nullptr;
    m_pRowHLayout[seq] = nullptr;
    m_pRowVLayout[seq] = nullptr;
  }
  m_mapCalibrateBtn.clear();
  m_mapSaveCalBtn.clear();
  m_mapSetCalBtn.clear();
  m_mapScreenCombo.clear();
}

void SetScreen::refreshRows() {
  if (m_pBoardLayout == nullptr) return;
  LogToDebugFile(DBG_GUI, "refreshRows", 6, "boards changed: %d connected, rows built again",
                 g_cPool.m_nTotalNum.load());
  clearRows();
  buildRows();
  fitToRows();
}

void SetScreen::restoreAssignment(int row, int seq, QComboBox* combo) {
  const tagConnectInfo& board = g_cPool.m_stConnectInfo[seq];
  const QByteArray sn = serialOf(board);
  bool matched = false;
  for (int j = 0; j < 2; ++j) {
    if (serialOf(g_stBoardScr[j]) != sn) continue;
    LogToDebugFile(DBG_GUI, "OnInitDialog", 6, "  Matched with BoardScreen%d", j + 1);
    matched = true;
    if (g_stBoardScr[j].position == 1) {
      LogToDebugFile(DBG_GUI, "OnInitDialog", 6, "  call Pub_SetScreenParm to set the Screen to MainScreen");
      applyMain(board.comNo);
      combo->setCurrentIndex(0);
    } else if (g_stBoardScr[j].position == 2 && g_nScreenCount > 1) {
      LogToDebugFile(DBG_GUI, "OnInitDialog", 6, "  call Pub_SetScreenParm to set the Screen to SubScreen");
      applySub(board.comNo);
      combo->setCurrentIndex(1);
    } else if (g_stBoardScr[j].position == 2) {
      LogToDebugFile(DBG_GUI, "OnInitDialog", 6,
          "  Match with subscreen but no subscreen now, so call Pub_SetScreenParm to set the Screen to MainScreen");
      g_stBoardScr[j].position = 1;
      applyMain(board.comNo);
      combo->setCurrentIndex(0);
    }
  }
  if (matched) return;
  bool filled = false;
  for (int j = 0; j < 2; ++j) {
    if (g_stBoardScr[j].position != 0) continue;
    LogToDebugFile(DBG_GUI, "OnInitDialog", 6,
                   "  Not matched but have empty one, will save to the empty item BoardScreen%d", j + 1);
    storeSerial(g_stBoardScr[j], board);
    g_stBoardScr[j].position = 1;
    applyMain(board.comNo);
    filled = true;
  }
  if (!filled && (row == 0 || row == 1)) {
    LogToDebugFile(DBG_GUI, "OnInitDialog", 6, "  Not matched and no empty one, will cover BoardScreen%d", row + 1);
    storeSerial(g_stBoardScr[row], board);
    g_stBoardScr[row].position = 1;
    applyMain(board.comNo);
  }
}

void SetScreen::SetScreenParam(int seq) {
  if (seq < 0 || seq >= MAX_CONNECT_NUM || m_pScreenCombo[seq] == nullptr) return;
  const tagConnectInfo& board = g_cPool.m_stConnectInfo[seq];
  const QByteArray sn = serialOf(board);
  const bool main = m_pScreenCombo[seq]->currentText() == m_strMainScreen;
  if (main) {
    g_gui_bIsSubScreen = false;
    LogToDebugFile(DBG_GUI, "SetScreenParam", 6,
                   "  MainScreen Set CalibrateInfo:seqNo(%d), comNo(%d), g_mMainScreenX(%d), g_nMainScreenY(%d)", seq,
                   board.comNo, g_nMainScreenX, g_nMainScreenY);
    applyMain(board.comNo);
  } else {
    g_gui_bIsSubScreen = true;
    LogToDebugFile(DBG_GUI, "SetScreenParam", 6,
        "SubScreen Set CalibrateInfo:seqNo(%d), comNo(%d), g_nSubScreenX(%d), g_nSubScreenY(%d), g_nSubStartX(%d), "
        "g_nSubStartY(%d)",
        seq, board.comNo, g_nSubScreenX, g_nSubScreenY, g_nSubStartX, g_nSubStartY);
    applySub(board.comNo);
  }
  for (int j = 0; j < 2; ++j) {
    if (serialOf(g_stBoardScr[j]) != sn) continue;
    g_stBoardScr[j].position = main ? 1 : 2;
    LogToDebugFile(DBG_GUI, "SetScreenParam", 6,
                   main ? "  Set g_stBoardScr[%d].positon to 1" : "  Set g_stBoardScr[%d].position to 2", j);
  }
  for (int j = 0; j < 2; ++j) {
    LogToDebugFile(DBG_GUI, "SetScreenParam", 6, "  After selecet: g_stBoardScr[%d].SN :%s", j,
                   serialOf(g_stBoardScr[j]).constData());
    LogToDebugFile(DBG_GUI, "SetScreenParam", 6, "  After select: g_stBoardScr[%d].position:%d", j,
                   g_stBoardScr[j].position);
  }
}

void SetScreen::SlotSelectScreen(int) {
  auto* combo = qobject_cast<QComboBox*>(sender());
  if (combo == nullptr || !m_mapScreenCombo.contains(combo)) return;
  g_gui_nSeqNo = m_mapScreenCombo.value(combo);
  SetScreenParam(g_gui_nSeqNo);
}

void SetScreen::SlotCalibrateDialog() {
  auto* button = qobject_cast<QPushButton*>(sender());
  if (button == nullptr || !m_mapCalibrateBtn.contains(button)) return;
  calibrateSlot(m_mapCalibrateBtn.value(button));
}

void SetScreen::calibrateSlot(int seq) {
  m_nCurSeq = seq;
  gui_seqNo = seq;
  const tagConnectInfo& board = g_cPool.m_stConnectInfo[seq];
  if (Pub_StartCalibrate(board.comNo) == 1) {
    LogToDebugFile(DBG_GUI, "SlotCalibrateDialog", 3, "Pub_StartCalibrate(),return 1,can't begin Calibrate");
    return;
  }
  if (m_pScreenCombo[seq] != nullptr && m_pScreenCombo[seq]->currentText() == m_strMainScreen) {
    g_gui_bIsSubScreen = false;
    LogToDebugFile(DBG_GUI, "SlotCalibrateDialog", 6,
                   "MainScreen Calibrate:seqNo(%d), comNo(%d), g_mMainScreenX(%d), g_nMainScreenY(%d)", seq,
                   board.comNo, g_nMainScreenX, g_nMainScreenY);
    applyMain(board.comNo);
  } else {
    g_gui_bIsSubScreen = true;
    LogToDebugFile(DBG_GUI, "SlotCalibrateDialog", 6,
        "SubScreen Calibrate:seqNo(%d), comNo(%d), g_nSubScreenX(%d), g_nSubScreenY(%d), g_nSubStartX(%d), "
        "g_nSubStartY(%d)",
        seq, board.comNo, g_nSubScreenX, g_nSubScreenY, g_nSubStartX, g_nSubStartY);
    applySub(board.comNo);
  }
  g_gui_nIsNoDriverCalMode = 0;
  CreateCalibrate();
}

void SetScreen::CreateCalibrate() {
  auto* page = new Calibrate(nullptr);
  page->setAttribute(Qt::WA_DeleteOnClose, false);
  m_pCalibrate = page;
  if (GUI_SS != nullptr) GUI_SS->calibrate = page;
  // The page's end hides the application: this dialog closes with it rather
  // than staying open unseen (the one-dialog flag would lock every tool
  // dialog out, and its rows may list a board that has gone).
  connect(page, &Calibrate::pageEnded, this, [this] {
    if (isVisible()) close();
  });
  page->setWindowFlags(Qt::FramelessWindowHint);
  if (m_pNormalRadio->isChecked()) {
    g_nFakeCalibrate = 0;
  } else if (m_pFakeRadio->isChecked()) {
    g_nFakeCalibrate = 1;
  } else if (m_pFake4Radio->isChecked()) {
    g_nFakeCalibrate = 2;
  }
  if (g_gui_bIsSubScreen) {
    LogToDebugFile(DBG_GUI, "CreateCalibrate", 6, "g_gui_bIsSubScreen == true, g_nSubStartX == %d, g_nSubStartY == %d",
                   g_nSubStartX, g_nSubStartY);
    LogToDebugFile(DBG_GUI, "CreateCalibrate", 6,
                   "g_gui_bIsSubScreen == true, g_nSubScreenX == %d, g_nSubScreenY == %d", g_nSubScreenX,
                   g_nSubScreenY);
    page->placeOn(Calibrate::Area::SubScreen);
  } else {
    page->placeOn(Calibrate::Area::MainScreen);
  }
  page->OnInitDialog();
  LogToDebugFile(DBG_GUI, "CreateCalibrate", 6, "calibrate->OnInitDialog() ok");
  page->StartFlash();
  page->show();
  LogToDebugFile(DBG_GUI, "CreateCalibrate", 6, "calibrate->show() ok");
}

void SetScreen::SlotSaveDialog() {
  auto* button = qobject_cast<QPushButton*>(sender());
  if (button == nullptr || !m_mapSaveCalBtn.contains(button)) return;
  // Hidden while the preset dialog is open; it comes back where it left,
  // unless the screens no longer hold that place (the window placement's).
  hide();
  g_gui_nSeqNo = m_mapSaveCalBtn.value(button);
  // Another preset dialog open: none is made. The one made takes the phase.
  const DialogPhase::Handle phase = DialogPhase::begin(g_gui_nSetSaveCalWindowOpened);
  if (!phase) return;
  (new SaveCalDlg())->show();
}

void SetScreen::SlotSetDialog() {
  auto* button = qobject_cast<QPushButton*>(sender());
  if (button == nullptr || !m_mapSetCalBtn.contains(button)) return;
  // Hidden while the preset dialog is open; it comes back where it left,
  // unless the screens no longer hold that place (the window placement's).
  hide();
  g_gui_nSeqNo = m_mapSetCalBtn.value(button);
  const DialogPhase::Handle phase = DialogPhase::begin(g_gui_nSetSaveCalWindowOpened);
  if (!phase) return;
  auto* dialog = new SetCalDlg();
  SetScreenParam(g_gui_nSeqNo);
  dialog->show();
}


