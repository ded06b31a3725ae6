/*
 * Runs the full-screen calibration page: touch samples are averaged into a point, the point is
 * stored under the target shown, and the sequence moves on until the points are saved and the page
 * closes. OnWBClicked gathers the samples and hands an accepted point to one of four sequence
 * methods, chosen by m_nMode and the board kind. They share m_nAdjustCount, the step reached, and
 * m_nPaintCount, the target to draw. paintEvent draws from that state and counts its own repaints
 * to decide when the page ends, queueing endPage for the work. OnInitDialog has to come first, as
 * it makes the layout and the save timers; StartFlash then supplies the regular repaints.
 */
#include "Gui/Calibration/Calibrate.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QPixmap>
#include <QSettings>
#include <QTimer>
#include <QVariant>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Base/BoardTraits.h"
#include "Base/CalMapInfo.h"
#include "Base/DebugLog.h"
#include "Base/Runtime.h"
#include "Gui/GuiGlobals.h"
#include "Gui/Widgets/PageText.h"
#include "Settings/SettingsGlobals.h"
#include "Com/AppControl.h"
#include "Com/Hid/DeviceRequests.h"
#include "Pub/ConnectPool.h"
#include "Pub/Output/ScreenGeometry.h"
#include "Pub/Pipeline/CalibrationMapping.h"
#include "Pub/Pipeline/PipelineState.h"
#include "Pub/Pipeline/PointDispatch.h"
#include "Settings/ConfigFolders.h"
#include "Settings/Localisation.h"
#include "Settings/SettingsCodec.h"
#include "Settings/IniFile.h"
#include "Settings/SingleKeySettings.h"

namespace {

// Counts the repaints of the current blink phase; shared by every page of
// the run, as the drawing has always done.
int count1 = 0;

// The end checks in paintEvent count repaints, not time, so this value also sets how long the
// closing notices stay: more than 20 repaints at 50 ms is a little over one second. Changing it
// changes those times, the cross's blinking and the alternation of the key pictures.
constexpr int kRepaintMs = 50;
// How long a failed flash save stays on the page at least, so that it can
// be read before the page goes (unless the user closes it first).
constexpr int kFailureShownMs = 3000;

QPen solidPen(const QColor& colour, double width) {
  return QPen(QBrush(colour), width, Qt::SolidLine, Qt::RoundCap, Qt::BevelJoin);
}

const QColor kGreen(0, 255, 0);
const QColor kGray(160, 160, 164);
const QColor kBlue(0, 181, 230);

}  // namespace

Calibrate::Calibrate(QWidget* parent) : QDialog(parent) {
  // Decided once for the life of the page. The flag selects the white page with black lines, the
  // column-by-column order of the targets and the drawing methods of its own, but only the colours
  // and cross sizes also apply in modes 1 and 2.
  m_bIsOstrabelBoard = g_nManufacture == 22 || g_nManufacture == 23;
  QPalette palette(m_bIsOstrabelBoard ? QColor(Qt::white) : QColor(Qt::black));
  palette.setColor(QPalette::Window, m_bIsOstrabelBoard ? Qt::white : Qt::black);
  setPalette(palette);
  setAutoFillBackground(true);
  setCursor(Qt::BlankCursor);
  memset(m_Pointsbuf, 0, sizeof m_Pointsbuf);
  m_nAutoCaliParamReady = 0;
}

Calibrate::~Calibrate() {
  // The timers are made by OnInitDialog and StartFlash, not by the constructor, so each pointer is
  // tested: a page deleted before those calls has none to stop.
  for (QTimer* timer : {m_pFlashTimer, m_pSaveTimer, setFocusTimer}) {
    if (timer != nullptr) timer->stop();
  }
  if (m_pFlashSaveTimer != nullptr && m_pFlashSaveTimer->isActive()) m_pFlashSaveTimer->stop();
  // The blink timer is the page's child; the other three have no parent.
  delete m_pSaveTimer;
  delete setFocusTimer;
  delete m_pFlashSaveTimer;
}

// ---- board lookups ----

const tagConnectInfo* Calibrate::board() const {
  // gui_seqNo is -1 in dual mode 3 until the first touch names a board, so callers must expect
  // null here. The result points into the connection pool and is no copy: fetch it again after
  // gui_seqNo changes.
  if (gui_seqNo < 0 || gui_seqNo >= MAX_CONNECT_NUM) return nullptr;
  return &g_cPool.m_stConnectInfo[gui_seqNo];
}

const tagHotKeyInfo* Calibrate::hotkeys() const {
  if (gui_seqNo < 0 || gui_seqNo >= MAX_CONNECT_NUM) return nullptr;
  return &g_cPool.m_stHotKeyInfo[gui_seqNo];
}

// In dual mode 3 before the first point no board is known: port 0, which
// Pub_EndCalibrate does not look at in that mode.
int Calibrate::boardPort() const {
  const tagConnectInfo* b = board();
  return b != nullptr ? b->comNo : 0;
}

bool Calibrate::leftKeys() const { return hotkeys() != nullptr && hotkeys()->nHasLeftKey != 0; }
bool Calibrate::rightKeys() const { return hotkeys() != nullptr && hotkeys()->nHasRightKey != 0; }
bool Calibrate::levelKeys() const { return hotkeys() != nullptr && hotkeys()->nHasLevelKey != 0; }

// The bar check; a board that passes it with keys on no bar has no bar
// target to show, so it counts as failed and the sequence completes after
// the screen targets.
bool Calibrate::barCheckPasses() const {
  const tagHotKeyInfo* h = hotkeys();
  if (h == nullptr) return false;
  // All four conditions must hold, so an expressKey of 0 or 16 gives no bar targets whatever the
  // key counts say. The sequences ask this once, at the step after the last screen target.
  const bool passes = g_strForceKey.hotkeyFlag != 0 && h->expressKey != 0 && h->CheckKey != 0 && h->expressKey != 16;
  return passes && (leftKeys() || rightKeys() || levelKeys());
}

// The two extra targets are entries 9 and 10 of m_rectTarget, on the top edge at a quarter and
// three quarters of the width. Their points go to entries 15 and 16 of m_Pointsbuf, the same
// entries the middle hotkeys use.
bool Calibrate::extraPointsVariant() const {
  return g_nNeedExtraPoints == 1 && board() != nullptr && Board_TakesExtraCalibratePoints(board()->boardType);
}

bool Calibrate::middleHotkeyVariant() const {
  return board() != nullptr && hotkeys() != nullptr &&
         Board_HasMiddleHotkeys(board()->boardType, hotkeys()->expressKey);
}

void Calibrate::serverConfigPath(char (&path)[400]) const {
  snprintf(path, sizeof path, "%s/serverconfig.dat", g_szConfigPath);
}

// ---- opening ----

QRect Calibrate::areaRect(Area area) {
  // The halves use integer division: a main screen 1367 pixels wide gives two areas of 683, the
  // right one starting 683 pixels from the screen's left edge. Any area not named by a case falls
  // to the main screen.
  switch (area) {
    case Area::SubScreen: return QRect(g_nSubStartX, g_nSubStartY, g_nSubScreenX, g_nSubScreenY);
    case Area::LeftHalf: return QRect(g_nMainStartX, g_nMainStartY, g_nMainScreenX / 2, g_nMainScreenY);
    case Area::RightHalf:
      return QRect(g_nMainStartX + g_nMainScreenX / 2, g_nMainStartY, g_nMainScreenX / 2, g_nMainScreenY);
    case Area::MainScreen: break;
  }
  return QRect(g_nMainStartX, g_nMainStartY, g_nMainScreenX, g_nMainScreenY);
}

void Calibrate::placeOn(Area area) {
  // The area is remembered, not just applied, because OnInitDialog and followScreens work out the
  // rectangle again from it. Call this before OnInitDialog if the page is to be laid out for
  // another area than the one it has.
  m_area = area;
  const QRect r = areaRect(area);
  move(r.topLeft());
  resize(r.size());
}

void Calibrate::followScreens() {
  // Only geometry is worked out again here; the step reached and the points already taken stay.
  // When the sub screen has gone (both sizes 0) the page moves to the main screen, and since
  // m_area itself is changed it stays there even if the sub screen returns.
  if (m_bEnded) return;
  if (m_area == Area::SubScreen && g_nSubScreenX == 0 && g_nSubScreenY == 0) m_area = Area::MainScreen;
  const QRect r = areaRect(m_area);
  LogToDebugFile(DBG_GUI, "followScreens", 6, "the screens changed: the page lies at (%d, %d) %d x %d now", r.x(),
                 r.y(), r.width(), r.height());
  move(r.topLeft());
  resize(r.size());
  layOut(r.width(), r.height());
  update();
}

void Calibrate::OnInitDialog() {
  // The screen sizes are refreshed before areaRect reads them. The method is meant to run once for
  // a page: it makes three timers without a parent, and the destructor deletes only the ones the
  // members point to at the end.
  Pub_FreshScreenInfo();
  QXAPP_enter_fullscreen(this);
  const QRect area = areaRect(m_area);
  const int W = area.width(), H = area.height();
  m_nMode = g_nFakeCalibrate;
  m_nFlashCount = 0;
  gui_WidgetType = 1;
  // The target size here and the progress bar size below must be set before layOut, which derives
  // the rectangles, crosses and bar positions from them.
  m_dTargetWidth = m_dTargetHeight = 20.0;
  m_nBoardConnectStatus = 1;
  m_bBlinkPhase = false;
  m_bShowProgress = false;
  m_nAdjustCount = 0;
  m_nPrePointTop = 0;
  m_PrePointStack[0] = {0, 0};
  m_FakePrePointStack[0] = {0, 0};
  // The first target to show, as an index into the target rectangles. Mode 0 starts at the centre
  // (0) and the 21-target page at its top-left (also 0), while the four-corner page and the page
  // of an m_bIsOstrabelBoard start at entry 1, the top-left one.
  m_nPaintCount = (m_nMode == 2 || (m_nMode == 0 && m_bIsOstrabelBoard)) ? 1 : 0;
  // Stands for "no point accepted yet". OnWBClicked refuses samples too near the last accepted
  // point, and this value lies far away: for a first touch at (2000, 3000) the distance is 63535 +
  // 62535 = 126070.
  m_nOldX = m_nOldY = 0xFFFF;
  m_nEffectivePoints = 10;
  m_nPreX = m_nPreY = 0;
  m_nQuitFlag = m_nQuitPaintCount = m_nCalibrateOK = m_nOKPaintCount = m_nDisconnectPaintCount = 0;
  // Only -1 means a failed save to paintEvent, so 0 is a neutral start although the status
  // functions also use it for a finished save.
  m_nFlashSaveStatus = 0;
  m_bFlashFailureShown = false;
  m_nProgressWidth = 60;
  m_nProgressHeight = 10;

  layOut(W, H);

  m_pSaveTimer = new QTimer();
  m_pSaveTimer->setSingleShot(true);
  connect(m_pSaveTimer, &QTimer::timeout, this, &Calibrate::SaveCalibrate);
  m_pFlashSaveTimer = new QTimer();
  connect(m_pFlashSaveTimer, &QTimer::timeout, this, &Calibrate::CheckCalFlashSaveStatus);
  setFocusTimer = new QTimer();
  connect(setFocusTimer, &QTimer::timeout, this, &Calibrate::CalibrateSetFocus);
  if (!setFocusTimer->isActive()) {
    LogToDebugFile(DBG_GUI, "OnInitDialog", 6, "calibrate setFocusTimer start!");
    // A repeating timer: the page takes the focus back ten times a second until closeEvent or
    // endPage stops it.
    setFocusTimer->start(100);
  }
  if (g_nDualMode == 3) {
    // In this mode the board is not known yet. OnWBClicked takes it from g_nCurrentSeqNo at the
    // first touch and calls SetHotkeyPictureInfo then; in other modes gui_seqNo is already valid
    // for the call below.
    gui_seqNo = -1;
  } else {
    SetHotkeyPictureInfo();
  }
  tessaly::followScreenGeometry(this, &Calibrate::followScreens);
}

// The targets, crosses and progress bars of a page of W x H pixels.
void Calibrate::layOut(int W, int H) {
  m_nScreenWidth = W;
  m_nScreenHeight = H;
  const double w = m_dTargetWidth, h = m_dTargetHeight;
  const int cx = static_cast<int>((W - w) / 2.0), cy = static_cast<int>((H - h) / 2.0);
  // Turns a centre into a left or top edge. On a page 1920 wide the left column is centred on 1920
  // / 32 = 60, so a 20 pixel target starts at 50; the right column is centred on 1860 and starts
  // at 1850.
  auto at = [](int c, double size) { return static_cast<int>(c + size / -2.0); };
  // The order of the entries is a contract with the sequences and with m_Pointsbuf: 0 is the
  // centre, 1 to 8 run clockwise from the top-left corner (odd numbers are corners, even ones the
  // middles of the edges), 9 and 10 are the extra targets.
  const int xs[11] = {cx,           at(W / 32, w), cx, at(W * 31 / 32, w), at(W * 31 / 32, w), at(W * 31 / 32, w),
                      cx,           at(W / 32, w), at(W / 32, w), at(W / 4, w), at(3 * W / 4, w)};
  const int ys[11] = {cy,           at(H / 32, h), at(H / 32, h), at(H / 32, h), cy, at(H * 31 / 32, h),
                      at(H * 31 / 32, h), at(H * 31 / 32, h), cy, at(H / 32, h), at(H / 32, h)};
  // How far the cross reaches beyond the target on each side. With a 20 pixel target at left 50
  // the horizontal line runs from 30 to 89 normally and from 40 to 79 on the white page; QRect's
  // right edge is left + width - 1, here 69.
  const double a = m_bIsOstrabelBoard ? w / 2 : w;
  for (int i = 0; i < 11; ++i) {
    QRect& r = m_rectTarget[i];
    r = QRect(xs[i], ys[i], static_cast<int>(w), static_cast<int>(h));
    m_nCrossHX1[i] = static_cast<int>(r.left() - a);
    m_nCrossHY1[i] = static_cast<int>(r.top() + w / 2);
    m_nCrossHX2[i] = static_cast<int>(r.right() + a);
    m_nCrossHY2[i] = m_nCrossHY1[i];
    m_nCrossVX1[i] = static_cast<int>(r.left() + w / 2);
    m_nCrossVY1[i] = static_cast<int>(r.top() - a);
    m_nCrossVX2[i] = m_nCrossVX1[i];
    m_nCrossVY2[i] = static_cast<int>(r.bottom() + a);
  }
  const int g = m_nProgressHeight;
  // The bar goes below the cross for the targets of the upper and middle rows and above it for the
  // bottom row, so that it stays on the page. At 1920 x 1080 target 1 has its cross end at y 62,
  // and the bar starts at 62 + 2 + 10 = 74.
  for (int i : {0, 2, 3, 4, 9, 10}) {
    m_nProgressX[i] = m_nCrossHX1[i] - 10;
    m_nProgressY[i] = m_nCrossVY2[i] + 2 + g;
  }
  for (int i : {1, 8}) {
    m_nProgressX[i] = m_nCrossHX1[i] + 10;
    m_nProgressY[i] = m_nCrossVY2[i] + 2 + g;
  }
  for (int i : {5, 6}) {
    m_nProgressX[i] = m_nCrossHX1[i] - 10;
    m_nProgressY[i] = m_nCrossVY1[i] - 2 - g;
  }
  m_nProgressX[7] = m_nCrossHX1[7] + 10;
  m_nProgressY[7] = m_nCrossVY1[7] - 2 - g;
  // Entries 11 to 18 belong to the steps with the same m_nPaintCount: two on the left bar, two on
  // the right, two at the bottom, then the two middle hotkeys. The order must match the rows in
  // hotkeyNotice.
  const int bars[8][2] = {{30, H / 4 - 25},     {30, H - 110},     {W - 90, H / 4 - 25}, {W - 90, H - 110},
                          {250, H - 25},        {W - 310, H - 25}, {30, H / 2 - 55},     {W - 90, H / 2 - 55}};
  for (int i = 0; i < 8; ++i) {
    m_nProgressX[11 + i] = bars[i][0];
    m_nProgressY[11 + i] = bars[i][1];
  }
  // Must follow the two screen size members set above, which it reads. It runs in every mode, not
  // only for the 21-target page, because the notice of a failed flash save is placed by
  // m_rectFakeTarget[10] whatever the mode.
  InitFakeCalibrate();
}

void Calibrate::InitFakeCalibrate() {
  // The 21 targets lie in rows of 5, 4, 3, 4 and 5, numbered left to right and top to bottom, so
  // entry 10 is the centre. On a page 1920 wide the columns are centred on 60, 510, 960, 1410 and
  // 1860; the second and fourth rows have no target in the middle column.
  const int W = m_nScreenWidth, H = m_nScreenHeight;
  const double w = m_dTargetWidth, h = m_dTargetHeight;
  auto at = [](int c, double size) { return static_cast<int>(c + size / -2.0); };
  const int cx = static_cast<int>((W - w) / 2.0), cy = static_cast<int>((H - h) / 2.0);
  const int c0 = at(W / 32, w), c1 = at(W * 17 / 64, w), c3 = at(W * 47 / 64, w), c4 = at(W * 31 / 32, w);
  const int r0 = at(H / 32, h), r1 = at(H * 17 / 64, h), r3 = at(H * 47 / 64, h), r4 = at(H * 31 / 32, h);
  const int xs[21] = {c0, c1, cx, c3, c4, c0, c1, c3, c4, c0, cx, c4, c0, c1, c3, c4, c0, c1, cx, c3, c4};
  const int ys[21] = {r0, r0, r0, r0, r0, r1, r1, r1, r1, cy, cy, cy, r3, r3, r3, r3, r4, r4, r4, r4, r4};
  // 25 pixels for a 20 pixel target. paintEvent draws these circles 25 pixels wide from the same
  // corner, so the cross at left + 12 passes through their middle; the two calculations have to
  // change together.
  const int a = static_cast<int>(w + 5.0);
  for (int i = 0; i < 21; ++i) {
    QRect& r = m_rectFakeTarget[i];
    r = QRect(xs[i], ys[i], static_cast<int>(w), static_cast<int>(h));
    m_nFakeCrossHX1[i] = r.left() - a;
    m_nFakeCrossHY1[i] = r.top() + a / 2;
    m_nFakeCrossHX2[i] = r.right() + a;
    m_nFakeCrossHY2[i] = m_nFakeCrossHY1[i];
    m_nFakeCrossVX1[i] = r.left() + a / 2;
    m_nFakeCrossVY1[i] = r.top() - a;
    m_nFakeCrossVX2[i] = m_nFakeCrossVX1[i];
    m_nFakeCrossVY2[i] = r.bottom() + a;
  }
  const int g = m_nProgressHeight;
  for (int i = 0; i < 21; ++i) {
    // Targets in the left column get their bar 10 pixels inwards and the others 10 pixels to the
    // left of the cross. The bottom row, from entry 16 on, has its bar above the cross so that it
    // does not leave the page.
    const bool plus = i == 0 || i == 5 || i == 9 || i == 12 || i == 16;
    const bool above = i >= 16;
    m_nFakeProgressX[i] = m_nFakeCrossHX1[i] + (plus ? 10 : -10);
    m_nFakeProgressY[i] = above ? m_nFakeCrossVY1[i] - 2 - g : m_nFakeCrossVY2[i] + 2 + g;
  }
  // Entries 21 to 26 serve the six keys of the side and bottom bars. There are none for middle
  // hotkeys, as the 21-target sequence ends after the bottom bar.
  const int bars[6][2] = {{30, H / 4 - 25}, {30, H - 110}, {W - 90, H / 4 - 25},
                          {W - 90, H - 110}, {250, H - 25}, {W - 310, H - 25}};
  for (int i = 0; i < 6; ++i) {
    m_nFakeProgressX[21 + i] = bars[i][0];
    m_nFakeProgressY[21 + i] = bars[i][1];
  }
}

void Calibrate::StartFlash() {
  // The regular repaints begin here. They blink the cross, alternate the key pictures and move on
  // the counters by which paintEvent ends the page, so a page without this timer would not reach
  // its end by itself. The timer is the page's child and is deleted with it.
  m_pFlashTimer = new QTimer(this);
  connect(m_pFlashTimer, &QTimer::timeout, this, &Calibrate::FlashCalibrate);
  m_pFlashTimer->start(kRepaintMs);
}

void Calibrate::FlashCalibrate() {
  // Runs through 0 to 20, so one round takes 21 ticks, about 1.05 seconds. hotkeyNotice shows the
  // picture with the key marked for 0 to 9 and the plain one for 10 to 20.
  if (++m_nFlashCount > 20) m_nFlashCount = 0;
  update();
}

// Activating the window as well as taking focus: Esc and Backspace reach the
// page, not the dialog behind it.
void Calibrate::CalibrateSetFocus() {
  if (!isVisible()) return;
  if (!isActiveWindow()) activateWindow();
  setFocus();
}

// ---- taking a point ----

void Calibrate::OnWBClicked(int nX, int nY) {
  // Takes one touch sample. A sample near the last accepted point is ignored, one near the mean of
  // the present run is added to it, and one outside that window throws the run away. A run with
  // enough samples becomes a point and goes to the sequence of the current mode.
  LogToDebugFile(DBG_GUI, "OnWBClicked", 6, "OnWBClicked");
  if (!m_bShowProgress) m_bShowProgress = true;
  // m_nPreX of 0 marks that no run is open. The sample that opens a run becomes its first mean but
  // is not counted here; it goes on through the tests below and is counted there.
  if (m_nPreX == 0) {
    m_nPreX = nX;
    m_nPreY = nY;
    m_nEffectiveX = nX;
    m_nEffectiveY = nY;
    m_nSumX = m_nSumY = 0;
    m_nEffectivePoints = 0;
  }
  // In dual mode 3 the board being touched decides whose limits and hotkeys apply, and it may
  // change between samples. The pictures depend on the board, so they are set again with it.
  if (g_nDualMode == 3 && g_nCurrentSeqNo >= 0 && g_nCurrentSeqNo != gui_seqNo) {
    gui_seqNo = g_nCurrentSeqNo;
    SetHotkeyPictureInfo();
  }
  const tagConnectInfo* b = board();
  if (b == nullptr) return;  // dual mode 3, no board known yet
  const int points = b->CalibratePoints, offset = b->CalibrateOffset, jump = b->CalibrateJump;
  LogToDebugFile(DBG_GUI, "OnWBClicked", 6, "Calibrate::OnWBClicked1(m_nPreX=%d, m_nPreY=%d)!!!!", m_nPreX, m_nPreY);
  LogToDebugFile(DBG_GUI, "OnWBClicked", 6, "Calibrate::OnWBClicked1(nX=%d, nY=%d, m_nEffectivePoints=%d)!!!!", nX, nY,
                 m_nEffectivePoints);
  LogToDebugFile(DBG_GUI, "OnWBClicked", 6, "Calibrate::OnWBClicked1(m_nOldX=%d, m_nOldY=%d)!!!!", m_nOldX, m_nOldY);
  LogToDebugFile(DBG_GUI, "OnWBClicked", 6,
                 "Calibrate::OnWBClicked1(m_nEffectiveX=%d, m_nEffectiveY=%d, CalibrateOffset=%d,CalibrateJump=%d)!!!!",
                 m_nEffectiveX, m_nEffectiveY, offset, jump);
  if (m_nPreX != 0 && m_nPreY != 0) {
    // The distance is the sum of both axes. With a jump of 500 and the last point at (1000, 1000),
    // a sample at (1200, 1100) is 300 away and is ignored. Without this test a finger left on one
    // target would fill the next one too.
    const int d = std::abs(nX - m_nOldX) + std::abs(nY - m_nOldY);
    if (d < jump) {
      LogToDebugFile(DBG_GUI, "OnWBClicked", 6, "still click on the last position, will return");
      LogToDebugFile(DBG_GUI, "OnWBClicked", 6, "  Actual CalibrateJump:%d, Min CalibrateJump Need:%d", d, jump);
      m_nPreX = nX;
      m_nPreY = nY;
      return;
    }
  }
  LogToDebugFile(DBG_GUI, "OnWBClicked", 6,
                 "Calibrate::OnWBClicked222(nX=%d,m_nEffectiveX=%d) (nY=%d, m_nEffectiveY=%d)(CalibrateOffset=%d)!!!!",
                 nX, m_nEffectiveX, nY, m_nEffectiveY, offset);
  // Each axis is tested by itself against the running mean, and the limit itself is outside. With
  // an offset of 50 and a mean of (1000, 1000), a sample at (1040, 1049) counts while (1050, 1000)
  // drops the run.
  const int dx = std::abs(nX - m_nEffectiveX), dy = std::abs(nY - m_nEffectiveY);
  if (dx < offset && dy < offset) {
    m_nPreX = nX;
    m_nPreY = nY;
    // The count goes up before the division, so the divisor is at least 1. The mean follows the
    // samples in whole units: 1000 and then 1010 give 2010 / 2 = 1005, and the next sample is
    // compared with that.
    m_nEffectivePoints += 1;
    m_nSumX += nX;
    m_nSumY += nY;
    m_nEffectiveX = m_nSumX / m_nEffectivePoints;
    m_nEffectiveY = m_nSumY / m_nEffectivePoints;
    LogToDebugFile(DBG_GUI, "OnWBClicked", 6,
                   "Calibrate::OnWBClicked44444444(m_nEffectivePoints=%d,CalibratePoints=%d)!!!!", m_nEffectivePoints,
                   points);
    // More than CalibratePoints samples are needed: with 20, the 21st completes the point. The run
    // is cleared before the sequence is called, but m_nEffectiveX and m_nEffectiveY keep the mean
    // that is passed on.
    if (m_nEffectivePoints > points) {
      LogToDebugFile(DBG_GUI, "OnWBClicked", 6, "Get One Effective Point (%d, %d)", m_nEffectiveX, m_nEffectiveY);
      m_nSumX = m_nSumY = m_nEffectivePoints = m_nPreX = m_nPreY = 0;
      // The mode is asked before the board kind, so an m_bIsOstrabelBoard uses the 21-target or
      // four-corner sequence in modes 1 and 2 and its own order only in the normal mode.
      if (m_nMode == 1) {
        FakeGotoNextPoint(m_nEffectiveX, m_nEffectiveY);
      } else if (m_nMode == 2) {
        Fake4GotoNextPoint(m_nEffectiveX, m_nEffectiveY);
      } else if (m_bIsOstrabelBoard) {
        OstrabelBoardGotoNextPoint(m_nEffectiveX, m_nEffectiveY);
      } else {
        GotoNextPoint(m_nEffectiveX, m_nEffectiveY);
      }
    }
    return;
  }
  LogToDebugFile(DBG_GUI, "OnWBClicked", 6, "OnWBClicked333333333 click on invalid area");
  LogToDebugFile(DBG_GUI, "OnWBClicked", 6,
                 "  CalibrateOffsetX:%d, CalibrateOffsetY:%d, Max CalibrateOffset Allowed:%d", dx, dy, offset);
  // The stray sample is dropped together with the run it broke, and the next sample opens a new
  // one. The progress bar falls back to empty, since its width comes from m_nEffectivePoints.
  m_nEffectivePoints = m_nPreX = m_nPreY = m_nSumX = m_nSumY = 0;
}

// A run must come from one unbroken press, so lifting the pen discards it. The last accepted point
// in m_nOldX and m_nOldY stays, so that a second press on the same target is still ignored.
void Calibrate::OnWBPenLeftBoard() { m_nEffectivePoints = m_nPreX = m_nPreY = m_nSumX = m_nSumY = 0; }

// A status of 0 makes paintEvent show the disconnect notice and, after more than 20 repaints, end
// the page; any other value leaves the page as it is.
void Calibrate::SetBoardConnectStatus(int status) { m_nBoardConnectStatus = status; }

// ---- sequences ----

// A push on a full stack drops the oldest entry, so repeated step backs of
// the extra-points variant never run past the stack.
void Calibrate::pushPrePoint(tagPoint* stack, int capacity, int x, int y) {
  // With a capacity of 18 the stack is full at top 17: entries 2 to 17 move down to 1 to 16 and
  // the new one goes to 17. Entry 0 is the fixed bottom set by OnInitDialog and is not
  // overwritten.
  if (m_nPrePointTop + 1 >= capacity) {
    memmove(&stack[1], &stack[2], sizeof(tagPoint) * static_cast<size_t>(capacity - 2));
    m_nPrePointTop = capacity - 2;
  }
  m_nPrePointTop += 1;
  // What is pushed is the previously accepted point; the new one only becomes m_nOldX and m_nOldY,
  // against which OnWBClicked measures the next touch.
  stack[m_nPrePointTop] = {m_nOldX, m_nOldY};
  m_nOldX = x;
  m_nOldY = y;
}

void Calibrate::popPrePoint(const tagPoint* stack) {
  if (m_nPrePointTop > 0) m_nPrePointTop -= 1;
  m_nOldX = stack[m_nPrePointTop].x;
  m_nOldY = stack[m_nPrePointTop].y;
}

void Calibrate::zeroPointsOfBarsWithoutKeys() {
  // Entries 9 and 10 belong to the left bar, 11 and 12 to the right, 13 and 14 to the bottom one.
  // Clearing them at the end ensures that a bar without keys is saved as {0, 0}, whatever was
  // stored on the way.
  if (!leftKeys()) m_Pointsbuf[9] = m_Pointsbuf[10] = {0, 0};
  if (!rightKeys()) m_Pointsbuf[11] = m_Pointsbuf[12] = {0, 0};
  if (!levelKeys()) m_Pointsbuf[13] = m_Pointsbuf[14] = {0, 0};
}

void Calibrate::completeNormalSequence(const char* function, int finalPaint) {
  LogToDebugFile(DBG_GUI, function, 6, "Calibrate Ok, exit calibrate page");
  m_bShowProgress = false;
  m_nPaintCount = finalPaint;
  // This flag is what paintEvent waits for; the save is started from there. update() only asks for
  // a repaint and returns, so the points of absent bars are zeroed below before anything is saved.
  m_nCalibrateOK = 1;
  LogToDebugFile(DBG_GUI, function, 6, "time 0");
  update();
  zeroPointsOfBarsWithoutKeys();
}

// The step counter s is raised first, so s is the number of the target just touched, while
// m_nPaintCount counts from 0 and names the next one. Steps 1 to 9 fill entries 0 to 8 and steps
// 12 to 17 fill entries 9 to 14; step 11 is the check for hotkey bars.
void Calibrate::GotoNextPoint(int x, int y) {
  const bool extra = extraPointsVariant();
  const bool middle = middleHotkeyVariant();
  int& s = m_nAdjustCount;
  s += 1;
  pushPrePoint(m_PrePointStack, 18, x, y);
  if (extra) {
    if (s >= 1 && s <= 9) m_Pointsbuf[s - 1] = {x, y};
    if (s == 10) m_Pointsbuf[15] = {x, y};
    if (s == 11) m_Pointsbuf[16] = {x, y};
    if (s >= 12 && s <= 17) m_Pointsbuf[s - 3] = {x, y};
    if (s <= 10) m_nPaintCount = s;
  } else {
    if (s >= 1 && s <= 9) m_Pointsbuf[s - 1] = {x, y};
    if (s >= 12 && s <= 17) m_Pointsbuf[s - 3] = {x, y};
    if (s <= 8) m_nPaintCount = s;
    // Without the extra targets step 10 does not exist: the ninth point goes straight to the bar
    // check at 11. With them steps 10 and 11 are real touches, and the eleventh reaches the check
    // by itself.
    if (s == 9) s = 11;
  }
  LogToDebugFile(DBG_GUI, "GotoNextPoint", 6, "  ");
  LogToDebugFile(DBG_GUI, "GotoNextPoint", 6, "  GotoNextPoint: m_nAdjustCount=%d,m_nPaintCount=%d", s, m_nPaintCount);
  LogToDebugFile(DBG_GUI, "GotoNextPoint", 6, "  ");
  const int done = middle ? 20 : 18;
  // s is set to the step before the touch that is awaited. At 17 the next touch becomes step 18
  // and is stored in entry 15; at 18 it becomes step 19, stored in entry 16, which ends the
  // sequence.
  auto middleOrDone = [&]() {
    // After the bars: the middle hotkeys (left first when the left bar has keys).
    if (leftKeys()) {
      s = 17;
      m_nPaintCount = 17;
    } else {
      s = 18;
      m_nPaintCount = 18;
    }
  };
  // The tests from here on must stay in rising order, as one may raise s for a later one to pick
  // up. A board with bottom keys only and no middle hotkeys goes from 11 to 15 in this call and
  // waits; its next touches are steps 16 and 17, and the latter sets 18 and completes the
  // sequence.
  if (s == 11) {
    const tagHotKeyInfo* h = hotkeys();
    LogToDebugFile(DBG_GUI, "GotoNextPoint", 6, "g_strForceKey.hotkeyFlag == %d, expressKey == %d, CheckKey == %d",
                   g_strForceKey.hotkeyFlag, h ? h->expressKey : 0, h ? h->CheckKey : 0);
    if (barCheckPasses()) {
      if (leftKeys()) {
        m_nPaintCount = 11;
        return;
      }
      s = rightKeys() ? 13 : 15;
    } else {
      // A failed check skips the middle hotkeys as well, because done is already 20 for a board
      // that has them.
      s = done;
    }
  }
  if (s == 12) {
    m_nPaintCount = 12;
    return;
  }
  if (s == 13) {
    if (rightKeys()) {
      m_nPaintCount = 13;
      return;
    }
    if (levelKeys()) {
      s = 15;
    } else if (middle) {
      middleOrDone();
      return;
    } else {
      m_nPaintCount = 13;
      s = 18;
      m_bShowProgress = false;
    }
  }
  if (s == 14) {
    m_nPaintCount = 14;
    return;
  }
  if (s == 15) {
    m_nPaintCount = 15;
    if (levelKeys()) return;
    if (middle) {
      middleOrDone();
      return;
    }
    s = 18;
    m_bShowProgress = false;
  }
  if (s == 16) {
    m_Pointsbuf[13] = {x, y};
    m_nPaintCount = 16;
    return;
  }
  if (s == 17) {
    m_Pointsbuf[14] = {x, y};
    m_nPaintCount = 17;
    // The bottom bar is finished. With keys on the left bar the call returns at 17, so the next
    // touch is the first middle hotkey; without them s moves to 18 and only the second one is
    // asked for.
    if (middle) {
      if (leftKeys()) return;
      s = 18;
      m_nPaintCount = 18;
      return;
    }
    s = 18;
    m_bShowProgress = false;
  }
  if (middle && s == 18) {
    m_Pointsbuf[15] = {x, y};
    m_nPaintCount = 18;
    return;
  }
  if (middle && s == 19) {
    m_Pointsbuf[16] = {x, y};
    m_nPaintCount = 19;
    s = 20;
    m_bShowProgress = false;
  }
  // The final paint count of 18 or 20 lies behind the last target of the respective sequence, so
  // that no cross or progress bar is drawn any more.
  if (s >= done) completeNormalSequence("GotoNextPoint", done);
}

// Steps back so that the next touch repeats the last step: the counter is set one below the step
// to repeat, and the touch raises it again and overwrites the same buffer entry. At s 5, for
// example, target 4 is shown again, and the new point becomes step 5 and goes to entry 4. At step
// 0 nothing changes but the point history.
void Calibrate::GotoPrePoint() {
  popPrePoint(m_PrePointStack);
  int& s = m_nAdjustCount;
  LogToDebugFile(DBG_GUI, "GotoPrePoint", 6, "  ");
  LogToDebugFile(DBG_GUI, "GotoPrePoint", 6, "  GotoPrePoint: m_nAdjustCount=%d,m_nPaintCount=%d", s, m_nPaintCount);
  LogToDebugFile(DBG_GUI, "GotoPrePoint", 6, "  ");
  auto set = [&](int a, int b) {
    s = a;
    m_nPaintCount = b;
  };
  if (extraPointsVariant()) {
    if (s == 15) {
      rightKeys() ? set(14, 14) : set(12, 12);
    } else if (s == 13) {
      leftKeys() ? set(12, 12) : set(10, 10);
    } else if (s == 11) {
      set(8, 8);
    } else if (s > 0) {
      set(s - 1, s - 1);
    }
    return;
  }
  if (middleHotkeyVariant()) {
    if (s == 18) {
      set(17, 17);
      return;
    }
    if (s == 17) {
      if (levelKeys()) {
        set(16, 16);
        return;
      }
      // Not a target to show: 15 leads into the test below, which finds the last target of the
      // side bars, since this board has no bottom keys to return to.
      s = 15;
    }
  }
  if (s == 15) {
    rightKeys() ? set(14, 14) : set(12, 12);
  } else if (s == 13) {
    // At 13 the page waits for the first right key. The step before it is the second left key, or,
    // if the left bar was skipped, the ninth screen target (8); touching that again leads through
    // the bar check to this same place.
    leftKeys() ? set(12, 12) : set(8, 8);
  } else if (s == 11) {
    set(8, 8);
  } else if (s > 0) {
    set(s - 1, s - 1);
  }
}

// The hotkey-bar stage of the sequences without middle hotkeys: step first
// is the bar check, first + 1 .. first + 6 the bars' targets (painted with
// their own step), first + 7 the end. True while the sequence waits for a
// touch; false once it is complete.
bool Calibrate::stepThroughBars(int first, int x, int y, const char* function, const char* flagName) {
  // The caller raises m_nAdjustCount before the call, and it may be moved on here past bars
  // without keys. With first 21 and right keys only, s goes from 21 to 23 and waits; the next
  // touches are 24, which waits again, and 25, which finds no bottom keys, sets 28 and returns
  // false.
  int& s = m_nAdjustCount;
  const int done = first + 7;
  if (s == first) {
    const tagHotKeyInfo* h = hotkeys();
    LogToDebugFile(DBG_GUI, function, 6, "%s == %d, expressKey == %d, CheckKey == %d", flagName,
                   g_strForceKey.hotkeyFlag, h ? h->expressKey : 0, h ? h->CheckKey : 0);
    if (barCheckPasses()) {
      if (leftKeys()) {
        m_nPaintCount = first;
        return true;
      }
      s = rightKeys() ? first + 2 : first + 4;
    } else {
      s = done;
    }
  }
  if (s == first + 1) {
    m_nPaintCount = first + 1;
    return true;
  }
  if (s == first + 2) {
    if (rightKeys()) {
      m_nPaintCount = first + 2;
      return true;
    }
    if (levelKeys()) {
      s = first + 4;
    } else {
      m_nPaintCount = first + 2;
      s = done;
      m_bShowProgress = false;
    }
  }
  if (s == first + 3) {
    m_nPaintCount = first + 3;
    return true;
  }
  if (s == first + 4) {
    m_nPaintCount = first + 4;
    if (levelKeys()) return true;
    s = done;
    m_bShowProgress = false;
  }
  if (s == first + 5) {
    // The two bottom-bar points are stored here, while the side-bar points (entries 9 to 12) are
    // stored by the callers before they call. A new caller has to do the same.
    m_Pointsbuf[13] = {x, y};
    m_nPaintCount = first + 5;
    return true;
  }
  if (s == first + 6) {
    m_Pointsbuf[14] = {x, y};
    m_nPaintCount = first + 6;
    s = done;
    m_bShowProgress = false;
  }
  return s < done;
}

void Calibrate::OstrabelBoardGotoNextPoint(int x, int y) {
  int& s = m_nAdjustCount;
  s += 1;
  pushPrePoint(m_PrePointStack, 18, x, y);
  // Column by column from the top-left: the target index taken at step s and
  // the target shown next.
  static const int kIndex[10] = {-1, 1, 8, 7, 2, 0, 6, 3, 4, 5};
  // The two tables must agree: the target shown after step s is the one stored at step s + 1, so
  // kNext[s] equals kIndex[s + 1]. The first target, 1, is set by OnInitDialog. Entry 0 is unused,
  // and the last -1 leaves the choice to the bar stage.
  static const int kNext[10] = {-1, 8, 7, 2, 0, 6, 3, 4, 5, -1};
  if (s >= 1 && s <= 9) {
    m_Pointsbuf[kIndex[s]] = {x, y};
    if (kNext[s] >= 0) m_nPaintCount = kNext[s];
  }
  if (s >= 12 && s <= 17) m_Pointsbuf[s - 3] = {x, y};
  // There is no step 10 in this order either: the ninth point goes on to the bar check in the same
  // call.
  if (s == 9) s = 11;
  LogToDebugFile(DBG_GUI, "OstrabelBoardGotoNextPoint", 6, "  ");
  LogToDebugFile(DBG_GUI, "OstrabelBoardGotoNextPoint", 6, "  GotoNextPoint: m_nAdjustCount=%d,m_nPaintCount=%d", s,
                 m_nPaintCount);
  LogToDebugFile(DBG_GUI, "OstrabelBoardGotoNextPoint", 6, "  ");
  if (stepThroughBars(11, x, y, "OstrabelBoardGotoNextPoint", "g_strForceKey.hotkeyFlag")) return;
  completeNormalSequence("OstrabelBoardGotoNextPoint", 18);
}

void Calibrate::FakeGotoNextPoint(int x, int y) {
  int& s = m_nAdjustCount;
  s += 1;
  pushPrePoint(m_FakePrePointStack, 28, x, y);
  // Every touch is kept here for the coordinates on the page. SaveCalibrate takes only
  // m_Pointsbuf, so the touches with a counterpart in the nine-point layout are also copied there.
  if (s >= 1 && s <= 27) m_FakePointsbuf[s - 1] = {x, y};
  struct Copy {
    int step, index;
  };
  static const Copy kCopies[] = {{1, 1},  {3, 2},  {5, 3},   {10, 8},  {11, 0},  {12, 4},  {17, 7},
                                 {19, 6}, {21, 5}, {22, 9},  {23, 10}, {24, 11}, {25, 12}};
  // Step 11, for example, is the centre of the 21 targets and fills entry 0, and step 21 is the
  // bottom-right corner and fills entry 5. Steps 22 to 25 are the side bars. A step missing from
  // the table does not reach the saved points, apart from the bottom-bar ones that stepThroughBars
  // stores.
  for (const Copy& c : kCopies) {
    if (c.step == s) m_Pointsbuf[c.index] = {x, y};
  }
  LogToDebugFile(DBG_GUI, "FakeGotoNextPoint", 6, "FakeGotoNextPoint: m_nAdjustCount=%d,m_nPaintCount=%d", s,
                 m_nPaintCount);
  if (s <= 20) m_nPaintCount = s;
  if (stepThroughBars(21, x, y, "FakeGotoNextPoint", "g_strForceKey.hotkeyFlag")) return;
  LogToDebugFile(DBG_GUI, "FakeGotoNextPoint", 6, "Calibrate Ok, exit calibrate page");
  m_bShowProgress = false;
  m_nPaintCount = 28;
  m_nCalibrateOK = 1;
  zeroPointsOfBarsWithoutKeys();
}

void Calibrate::FakeGotoPrePoint() {
  popPrePoint(m_FakePrePointStack);
  int& s = m_nAdjustCount;
  // Clears the point of the step being undone, before s is changed. At s 6 entry 5 is emptied and
  // target 5 shown again, and the repeated touch becomes step 6 and fills it.
  if (s >= 1 && s <= 27) m_FakePointsbuf[s - 1] = {0, 0};
  LogToDebugFile(DBG_GUI, "FakeGotoPrePoint", 6, "FakeGotoPrePoint: m_nAdjustCount=%d,m_nPaintCount=%d", s,
                 m_nPaintCount);
  auto set = [&](int a, int b) {
    s = a;
    m_nPaintCount = b;
  };
  if (s == 25) {
    rightKeys() ? set(24, 24) : set(22, 22);
  } else if (s == 23) {
    leftKeys() ? set(22, 22) : set(20, 20);
  } else if (s > 0) {
    set(s - 1, s - 1);
  }
}

void Calibrate::Fake4GotoNextPoint(int x, int y) {
  int& s = m_nAdjustCount;
  s += 1;
  pushPrePoint(m_PrePointStack, 18, x, y);
  // The four corners are entries 1, 3, 5 and 7 of the normal layout, so the paint count jumps by
  // two while the step rises by one. The fourth corner sets none: the bar stage or the completion
  // below chooses it.
  switch (s) {
    case 1: m_Pointsbuf[1] = {x, y}; m_nPaintCount = 3; break;
    case 2: m_Pointsbuf[3] = {x, y}; m_nPaintCount = 5; break;
    case 3: m_Pointsbuf[5] = {x, y}; m_nPaintCount = 7; break;
    case 4: m_Pointsbuf[7] = {x, y}; break;
    default:
      if (s >= 12 && s <= 15) m_Pointsbuf[s - 3] = {x, y};
      break;
  }
  LogToDebugFile(DBG_GUI, "Fake4GotoNextPoint", 6, "Fake4GotoNextPoint: m_nAdjustCount=%d,m_nPaintCount=%d", s,
                 m_nPaintCount);
  // The fourth point leads straight to the bar check.
  if (s == 4) s = 11;
  if (stepThroughBars(11, x, y, "Fake4GotoNextPoint", "g_nHotKeyFlag")) return;
  LogToDebugFile(DBG_GUI, "Fake4GotoNextPoint", 6, "Calibrate Ok, exit calibrate page");
  m_bShowProgress = false;
  m_nPaintCount = 18;
  m_nCalibrateOK = 1;
  tagPoint* p = m_Pointsbuf;
  // The five untouched points are worked out from the corners alone, so their order does not
  // matter. Corners (100, 100), (900, 110), (910, 700) and (90, 690) give the top middle (500,
  // 105), the right middle (905, 405) and the centre (500, 400).
  p[2] = {(p[1].x + p[3].x) / 2, (p[1].y + p[3].y) / 2};
  p[4] = {(p[3].x + p[5].x) / 2, (p[3].y + p[5].y) / 2};
  p[6] = {(p[5].x + p[7].x) / 2, (p[5].y + p[7].y) / 2};
  p[8] = {(p[1].x + p[7].x) / 2, (p[1].y + p[7].y) / 2};
  p[0] = {(p[1].x + p[3].x + p[5].x + p[7].x) / 4, (p[1].y + p[3].y + p[5].y + p[7].y) / 4};
  zeroPointsOfBarsWithoutKeys();
}

void Calibrate::Fake4GotoPrePoint() {
  popPrePoint(m_PrePointStack);
  int& s = m_nAdjustCount;
  LogToDebugFile(DBG_GUI, "Fake4GotoPrePoint", 6, "Fake4GotoPrePoint: m_nAdjustCount=%d,m_nPaintCount=%d", s,
                 m_nPaintCount);
  auto set = [&](int a, int b) {
    s = a;
    m_nPaintCount = b;
  };
  // Gives the target shown after 0 to 3 corners are done. Stepping back from step 2 sets step 1
  // and shows target 3, the second corner. The pair 3 and 7 used below is likewise the state that
  // waits for the fourth corner.
  static const int kCornerPaint[4] = {1, 3, 5, 7};
  if (s == 15) {
    rightKeys() ? set(14, 14) : set(12, 12);
  } else if (s == 13) {
    leftKeys() ? set(12, 12) : set(3, 7);
  } else if (s == 11) {
    set(3, 7);
  } else if (s > 0) {
    const int next = s - 1;
    set(next, next <= 3 ? kCornerPaint[next] : next);
  }
}

// ---- keys and closing ----

void Calibrate::keyPressEvent(QKeyEvent* event) {
  // In the normal mode an m_bIsOstrabelBoard has no step back: the key is taken and nothing
  // happens. In modes 1 and 2 it steps back like any other board.
  if (event->key() == Qt::Key_Backspace) {
    if (m_nMode == 1) {
      FakeGotoPrePoint();
    } else if (m_nMode == 2) {
      Fake4GotoPrePoint();
    } else if (!m_bIsOstrabelBoard) {
      GotoPrePoint();
    }
    return;
  }
  if (event->key() == Qt::Key_Escape) {
    // Only a flag: paintEvent shows the notice and ends the page after more than 20 further
    // repaints. The key does not reach QDialog, whose own handling of Escape would reject the
    // dialog at once.
    m_nQuitFlag = 1;
    return;
  }
  // The call goes to QWidget on purpose of the key handling here: QDialog's version, which reacts
  // to Enter and Escape itself, is passed over.
  QWidget::keyPressEvent(event);
}

// A page closed by anything but its end steps (a desktop shortcut, the
// window manager) still takes the board out of calibrate state and leaves
// full screen; nothing is saved.
void Calibrate::closeEvent(QCloseEvent* event) {
  LogToDebugFile(DBG_GUI, "closeEvent", 6, "close Calibrate page !!! closeEvent");
  gui_WidgetType = -1;
  // endPage closes the page too, but sets m_bEnded before it does, so the block below runs only
  // for a close from elsewhere. Setting the flag here in turn makes an endPage or
  // completedRepaintSteps call still in the queue return without doing anything.
  if (!m_bEnded) {
    m_bEnded = true;
    if (m_pFlashTimer != nullptr) m_pFlashTimer->stop();
    if (setFocusTimer != nullptr) setFocusTimer->stop();
    LogToDebugFile(DBG_GUI, "closeEvent", 3, "calibration page closed before its end: calibration abandoned");
    endCalibrateState(boardPort());
    QXAPP_exit_fullscreen();
    emit pageEnded();
  }
  event->accept();
}

// ---- the end of the page ----

void Calibrate::completedRepaintSteps(bool first) {
  if (m_bEnded) return;
  // Called after each repaint of a completed page, but only the first starts the save, so the
  // repaints that follow do not write the points again. The 1 ms single shot lets the event loop
  // run before the file is written.
  if (first) m_pSaveTimer->start(1);
  char path[400];
  serverConfigPath(path);
  ChangeConfigInfo("COMMON/threshold", QVariant(g_nThreshold), path);
}

void Calibrate::endCalibrateState(int port) {
  Pub_EndCalibrate(port);
  // m_alsoEndedPorts may contain the page's own port; it has been ended already and is left out.
  for (int other : m_alsoEndedPorts) {
    if (other != port) Pub_EndCalibrate(other);
  }
}

void Calibrate::endPage(EndReason reason) {
  m_bEndQueued = false;
  if (m_bEnded) return;
  // Set before close() is called below, so that closeEvent does not treat this as an abandoned
  // calibration and end the calibrate state a second time. It also makes any later call return
  // early.
  m_bEnded = true;
  const int port = boardPort();
  if (setFocusTimer != nullptr) setFocusTimer->stop();
  switch (reason) {
    case EndReason::Quit:
      endCalibrateState(port);
      setCursor(Qt::ArrowCursor);
      if (m_pFlashTimer != nullptr) m_pFlashTimer->stop();
      close();
      m_nQuitFlag = 0;
      break;
    case EndReason::Disconnected:
      endCalibrateState(port);
      setCursor(Qt::ArrowCursor);
      if (m_pFlashTimer != nullptr) m_pFlashTimer->stop();
      close();
      break;
    case EndReason::Completed: {
      // The save started by the first completed repaint runs before the
      // page goes, however fast the repaints came.
      if (m_pSaveTimer->isActive()) SaveCalibrate();
      if (m_pFlashTimer != nullptr) m_pFlashTimer->stop();
      setCursor(Qt::ArrowCursor);
      close();
      m_nCalibrateOK = 0;
      endCalibrateState(port);
      // The threshold a type-2 board's calibration recomputed in
      // Pub_EndCalibrate is stored now; the repaints wrote the old one.
      char path[400];
      serverConfigPath(path);
      ChangeConfigInfo("COMMON/threshold", QVariant(g_nThreshold), path);
      break;
    }
  }
  QXAPP_exit_fullscreen();
  emit pageEnded();
  QXAPP_Hide();
}

// ---- saving ----

void Calibrate::SaveCalibrate() {
  LogToDebugFile(DBG_GUI, "SaveCalibrate", 8, "SaveCalibrate()");
  // The method is reached from the timer or directly from endPage. Stopping the timer keeps a
  // direct call from being followed by a second save.
  if (m_pSaveTimer != nullptr && m_pSaveTimer->isActive()) m_pSaveTimer->stop();
  char path[400];
  serverConfigPath(path);
  // The attributes are switched before the file is opened and set back at the end of the writing.
  // The inner block makes the IniFile go out of scope before that second call.
  SetConfigFileFolderAttr(g_szConfigPath, FILE_ATTR_BEFORE_WRITE);
  {
    tessaly::settings::IniFile file(QString::fromLocal8Bit(path), tessaly::settings::Codec::System,
                                    tessaly::settings::IniFile::ReadWrite);
    QSettings& settings = file.settings();
    for (int i = 0; i < 17; ++i) {
      LogToDebugFile(DBG_GUI, "SaveCalibrate", 8, "m_Pointsbuf[%d].x == %d, m_Pointsbuf[%d].y == %d", i,
                     m_Pointsbuf[i].x, i, m_Pointsbuf[i].y);
    }
    LogToDebugFile(DBG_GUI, "SaveCalibrate", 6, "time 1");
    if (g_nDualMode == 3) {
      LogToDebugFile(DBG_GUI, "SaveCalibrate", 6, "  call Pub_SaveCalibrateParm, g_gui_nBoardPosition== %d",
                     g_gui_nBoardPositon);
      // All 17 entries are passed: nine screen points, six for the hotkey bars and two for the
      // extra targets or middle hotkeys. In dual mode 3 the port given is 0, and the board is told
      // apart by its position.
      Pub_SaveCalibrateParm(0, 17, m_Pointsbuf, g_gui_nBoardPositon);
      const int cur = g_nCurrentSeqNo;
      if (g_gui_nBoardPositon == 1 || g_gui_nBoardPositon == 2) {
        tagBoardScreen& rec = g_stBoardPos[g_gui_nBoardPositon - 1];
        // Cleared first, so that a shorter SN leaves nothing of a longer one behind it. If
        // g_nCurrentSeqNo names no board, the record and the setting keep an empty SN.
        memset(rec.SN, 0, sizeof rec.SN);
        rec.position = g_gui_nBoardPositon;
        if (cur >= 0 && cur < MAX_CONNECT_NUM) {
          // SN may fill its 30 bytes without a terminator.
          const char* sn = g_cPool.m_stConnectInfo[cur].SN;
          memcpy(rec.SN, sn, strnlen(sn, sizeof g_cPool.m_stConnectInfo[cur].SN));
        }
        settings.setValue(g_gui_nBoardPositon == 1 ? "BoardPosition/LeftSN" : "BoardPosition/RightSN",
                          tessaly::settings::fromSystem(rec.SN, sizeof rec.SN));
      }
      for (int i = 0; i < 2; ++i) {
        LogToDebugFile(DBG_GUI, "SaveCalibrate", 6, "  g_stBoardPos[%d].position: %d", i, g_stBoardPos[i].position);
        LogToDebugFile(DBG_GUI, "SaveCalibrate", 6, "  g_stBoardPos[%d].SN: %.*s", i,
                       static_cast<int>(sizeof g_stBoardPos[i].SN), g_stBoardPos[i].SN);
      }
    } else {
      Pub_SaveCalibrateParm(boardPort(), 17, m_Pointsbuf, g_gui_nBoardPositon);
    }
    LogToDebugFile(DBG_GUI, "SaveCalibrate", 6, "time 2");
    // The whole table is written, not only the set of the board just calibrated. Point 5 of set 2,
    // for example, goes to PointInfo2/px5 and PointInfo2/py5.
    for (int n = 0; n < CALIBRATE_SET_NUM; ++n) {
      for (int j = 0; j < CALIBRATE_POINT_NUM; ++j) {
        settings.setValue(QString::asprintf("PointInfo%d/px%d", n, j), g_pCalibratePoints[n][j].x);
        settings.setValue(QString::asprintf("PointInfo%d/py%d", n, j), g_pCalibratePoints[n][j].y);
      }
    }
    for (int i = 0; i < 2; ++i) {
      const QString group = QString::asprintf("BoardScreen%d/", i + 1);
      settings.setValue(group + "SN", tessaly::settings::fromSystem(g_stBoardScr[i].SN, sizeof g_stBoardScr[i].SN));
      settings.setValue(group + "position", g_stBoardScr[i].position);
    }
    LogToDebugFile(DBG_GUI, "SaveCalibrate", 6, "time 3");
    QString why;
    // A failed file write is logged but not shown on the page, and it does not hold back the flash
    // save below.
    if (!file.save(&why)) {
      LogToDebugFile(DBG_GUI, "SaveCalibrate", 3,
                     "serverconfig.dat could not be written (it %s): the calibration lives until the next start",
                     why.toLocal8Bit().constData());
    }
  }
  SetConfigFileFolderAttr(g_szConfigPath, FILE_ATTR_AFTER_WRITE);

  const tagConnectInfo* b = board();
  // Only boards on WIRE_HID store the calibration in their flash. For any other connection the
  // save ends here, and paintEvent does not wait for a write.
  if (b == nullptr || b->connectType != WIRE_HID) return;
  LogToDebugFile(DBG_GUI, "SaveCalibrate", 6, "  save CalibrateInfo to Flash start");
  // The same flag chooses the status function in CheckCalFlashSaveStatus; the start and the status
  // query of one way of saving belong together.
  if (g_gui_nIsNoDriverCalMode == 1) {
    m_stAutoCaliParam = {0, 0, 0, 0};
    HIDAutoCaliParamWrite_Start(m_Pointsbuf, m_stAutoCaliParam);
    m_nAutoCaliParamReady = 1;
  } else if (SaveHIDCalibrateInfoToFlash_Start(gui_seqNo) != 0) {
    // Not queued (the board's flash takes no more saves): a failed flash
    // save, shown as one; the flash keeps its previous calibration whole.
    LogToDebugFile(DBG_GUI, "SaveCalibrate", 3, "   save CalibrateInfo to Flash Error: the board refused the save");
    // The poll timer is not started, so no later status query replaces this value. paintEvent sees
    // -1 at its next repaint and keeps the failure on the page.
    m_nFlashSaveStatus = -1;
    return;
  }
  // Asks for the result once a second. The timer repeats until CheckCalFlashSaveStatus gets 0 or
  // -1.
  m_pFlashSaveTimer->start(1000);
}

void Calibrate::CheckCalFlashSaveStatus() {
  // Called by the poll timer and, once the write is over, by paintEvent directly so that the
  // result is known before the page goes. A status other than -1 and 0 leaves the timer running
  // and is asked for again.
  m_nFlashSaveStatus =
      g_gui_nIsNoDriverCalMode == 1 ? HIDAutoCaliParamWrite_Status() : SaveHIDCalibrateInfoToFlash_Status(gui_seqNo);
  if (m_nFlashSaveStatus == -1) {
    m_pFlashSaveTimer->stop();
    LogToDebugFile(DBG_GUI, "CheckCalFlashSaveStatus", 3, "   save CalibrateInfo to Flash Error");
  } else if (m_nFlashSaveStatus == 0) {
    m_pFlashSaveTimer->stop();
    LogToDebugFile(DBG_GUI, "CheckCalFlashSaveStatus", 6, "  save CalibrateInfo to Flash OK");
  }
}

// ---- drawing ----

int Calibrate::progressFillWidth() const {
  const tagConnectInfo* b = board();
  if (b == nullptr) return 0;
  // CalibratePoints 0 accepts a target with its first sample: a full bar.
  if (b->CalibratePoints <= 0) return m_nProgressWidth;
  // The division is done in double, as whole numbers would give 0 until the bar is full. With
  // CalibratePoints 20 and 5 samples the fill is 5 / 20 * 60 = 15 pixels; the sample after the
  // 20th accepts the point and empties the bar.
  return static_cast<int>(static_cast<double>(m_nEffectivePoints) / b->CalibratePoints * m_nProgressWidth);
}

void Calibrate::DrawTextInfo(QPainter* painter, int x, int y, QString text) {
  if (painter == nullptr) {
    LogToDebugFile(DBG_GUI, "DrawTextInfo", 6, "pPainter == NULL");
    return;
  }
  // The text stays on the page: one that would run past the right edge
  // moves left until it ends there, one wider than the page wraps.
  const QRect room = rect().adjusted(kPageTextMargin, 0, -kPageTextMargin, 0);
  const QFont pageFont = painter->font();
  // On a crowded page a text with no clear place at its size takes a
  // smaller one.
  for (const int percent : {100, 85, 70}) {
    QFont font = pageFont;
    if (percent != 100) font.setPixelSize(QFontMetrics(pageFont).height() * percent / 100);
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(text);
    if (width > room.width()) break;
    // Keeps the text between the margins. With a page 1000 wide, a margin of 10 and a text 300
    // wide asked for at x 800, room ends at pixel 989, so the text starts at 989 + 1 - 300 = 690.
    const int left = std::max(room.left(), std::min(x, room.right() + 1 - width));
    QRect box;
    // y is the text's baseline, so the box starts one ascent above it, and the ascent is added
    // again for drawing. The last size is drawn even without a clear place, at the place freePlace
    // gives back, so that the text is never lost.
    if (!freePlace(QRect(left, y - metrics.ascent(), width, metrics.height()), box) && percent != 70) continue;
    painter->setFont(font);
    painter->drawText(box.left(), box.top() + metrics.ascent(), text);
    painter->setFont(pageFont);
    // Later texts keep clear of this box, which makes the order of the calls matter: a text drawn
    // earlier has the first choice of place.
    m_drawnTexts.append({box, text});
    return;
  }
  // Wider than the page at its own size: wrapped within it.
  m_drawnTexts.append({DrawTextOnPage(painter, rect(), x, y, text), text});
}

// A text keeps its place unless it would run into a target, a text drawn
// before it (or come so close beside it that the two read as one line), the
// board's picture or the progress bar: then it moves to the nearest place
// clear of them all. False (the text's own place given) when there is none.
bool Calibrate::freePlace(const QRect& box, QRect& place) const {
  auto clear = [this](const QRect& b) {
    if (b.top() < 0 || b.bottom() >= height()) return false;
    for (const DrawnTarget& t : m_drawnTargets) {
      if (b.intersects(t.circle.adjusted(-kPageTextMargin, -kPageTextMargin, kPageTextMargin, kPageTextMargin))) {
        return false;
      }
    }
    for (const DrawnText& t : m_drawnTexts) {
      // Texts need a wide gap beside each other but only one pixel above and below, so lines may
      // be stacked closely.
      if (b.intersects(t.box.adjusted(-kPageTextSpacing, -1, kPageTextSpacing, 1))) return false;
    }
    // Both rectangles are null on steps without a picture or bar, and a null QRect intersects
    // nothing, so they then block no place.
    return !b.intersects(m_pictureRect) && !b.intersects(m_progressRect);
  };
  return NearestClearPlace(box, rect(), clear, place);
}

void Calibrate::drawCoordinateText(QPainter* painter, int x, int y, const QString& text) {
  const QFontMetrics metrics(painter->font());
  const int width = metrics.horizontalAdvance(text);
  const int left = std::max(0, std::min(x, this->width() - width));
  QRect box;
  // The result is not tested: with no clear place, box holds the text's own place and the
  // coordinates are drawn there. Unlike DrawTextInfo, this does not try smaller sizes.
  freePlace(QRect(left, y - metrics.ascent(), width, metrics.height()), box);
  painter->drawText(box.left(), box.top() + metrics.ascent(), text);
  m_drawnTexts.append({box, text});
}

void Calibrate::drawTarget(QPainter* painter, const QRect& circle, int number) {
  painter->drawEllipse(circle);
  const QString text = QString::number(number);
  const QPointF centre = QRectF(circle).center();
  // The number's corners stay within the circle, clear of its line.
  const double room = circle.width() / 2.0 - 1.5;
  QFont font = painter->font();
  const QFont pageFont = font;
  int pixels = QFontMetrics(font).height();
  QRect tight;
  for (;; --pixels) {
    font.setPixelSize(pixels);
    tight = QFontMetrics(font).tightBoundingRect(text);
    // The number fits when half the diagonal of its box is within the radius less 1.5. In a 20
    // pixel circle room is 8.5: a 12 x 11 box gives 36 + 30.25 = 66.25 against 72.25 and fits,
    // while 14 x 11 gives 79.25 and goes one pixel smaller. The limit of 6 pixels makes the loop
    // end in any case.
    const double halfW = tight.width() / 2.0, halfH = tight.height() / 2.0;
    if (pixels <= 6 || halfW * halfW + halfH * halfH <= room * room) break;
  }
  painter->setFont(font);
  // tight is measured from the text's origin on the baseline, so its centre is subtracted from the
  // circle's centre. This centres the visible digits rather than the font's line box.
  const QPoint origin(static_cast<int>(std::lround(centre.x() - QRectF(tight).center().x())),
                      static_cast<int>(std::lround(centre.y() - QRectF(tight).center().y())));
  painter->drawText(origin, text);
  painter->setFont(pageFont);
  m_drawnTargets.append({circle, tight.translated(origin)});
}

void Calibrate::DrawNotifyInfo(QPainter* painter) {
  if (painter == nullptr) {
    LogToDebugFile(DBG_GUI, "DrawNotifyInfo", 6, "pPainter == NULL");
    return;
  }
  painter->setPen(solidPen(kGreen, 1));
  if (g_nDualMode == 3 && g_nCurrentSeqNo < 0) return;
  const tagConnectInfo* b = board();
  if (b == nullptr) return;
  // The texts hang from the centre target, which is entry 10 on the 21-target page and entry 0 on
  // the others.
  const QRect A = m_nMode == 1 ? m_rectFakeTarget[10] : m_rectTarget[0];
  const int x = A.left() - 90;
  if (Board_CalibrateTextIsFrame(b->boardType)) {
    DrawTextInfo(painter, x, m_nMode == 1 ? A.top() + 80 : A.bottom() + 80, GetLocalStr(101));
  } else {
    DrawTextInfo(painter, x, A.top() + 80, GetLocalStr(100));
  }
  if (g_cPool.m_nTotalNum != 0) {
    DrawTextInfo(painter, x, A.top() + 150, GetLocalStr(686));
    char version[BOARDINFO_VERSION_LEN], firmware[BOARDINFO_FIRMWARE_LEN], code[BOARDINFO_CODE_LEN],
        serial[BOARDINFO_SERIAL_LEN];
    // The four buffers are not initialised, so code may be read only after a return value of 0.
    if (g_cPool.GetBoardInfo(gui_seqNo, version, firmware, code, serial) == 0) {
      DrawTextInfo(painter, x, A.top() + 170, QString::fromLocal8Bit(code));
    }
  }
}

namespace {

// "[X,Y]" of a point as the page shows it: board units times the frequency
// multiple, each with a fixed digit added (the same on every repaint).
QString coordinateText(const tagPoint& p) {
  // Seeding the generator again on each call is what keeps the two digits the same. With a
  // multiple of 10, an x of 1234 is shown as 12340 plus a digit from 0 to 9.
  qsrand(1);
  const int rx = qrand() % 10;
  const int ry = qrand() % 10;
  return QString("[%1,%2]").arg(p.x * g_nFakeMultiple + rx).arg(p.y * g_nFakeMultiple + ry);
}

}  // namespace

void Calibrate::DrawCorrdinate(int index, QPainter* painter) {
  if (painter == nullptr) {
    LogToDebugFile(DBG_GUI, "DrawCorrdinate", 6, "pPainter == NULL");
    return;
  }
  // index is the target's number counted from 1, and the progress positions have entries 0 to 18,
  // so 19 is the last one allowed.
  if (index < 1 || index >= 20) return;
  const tagConnectInfo* b = board();
  const int type = b != nullptr ? b->boardType : -1;
  const bool middle = middleHotkeyVariant();
  int point = -1, dx = 0;
  // Finds the buffer entry for the target and a shift from its progress bar position: to the right
  // in the left column, to the left in the right column, where the text needs more room. Entries
  // 15 and 16 appear under numbers 10 and 11 for the extra targets and under 18 and 19 for the
  // middle hotkeys.
  switch (index) {
    case 1: point = 0; break;
    case 2: point = 1; dx = 20; break;
    case 3: point = 2; break;
    case 4: case 5: case 6: point = index - 1; dx = -100; break;
    case 7: point = 6; break;
    case 8: case 9: point = index - 1; dx = 20; break;
    case 10: case 11:
      if (g_nNeedExtraPoints == 1 && Board_TakesExtraCalibratePoints(type)) point = index + 5;
      break;
    case 12: case 13: point = index - 3; break;
    case 14: case 15: point = index - 3; dx = -85; break;
    case 16: case 17: point = index - 3; break;
    case 18: if (middle) point = 15; break;
    case 19: if (middle) { point = 16; dx = -85; } break;
    default: break;
  }
  if (point < 0) return;
  const int t = index - 1;
  drawCoordinateText(painter, m_nProgressX[t] + dx, m_nProgressY[t], coordinateText(m_Pointsbuf[point]));
}

void Calibrate::DrawFake4Coordinate(int index, QPainter* painter) {
  if (painter == nullptr) {
    LogToDebugFile(DBG_GUI, "DrawFake4Coordinate", 6, "pPainter == NULL");
    return;
  }
  int point = -1, dx = 0;
  // Only the even numbers up to 8 have a point, since the corners are entries 1, 3, 5 and 7. While
  // corner 3 is awaited paintEvent passes 1 to 3, and only number 2 draws something, the corner
  // already touched.
  switch (index) {
    case 2: point = 1; dx = 20; break;
    case 4: point = 3; dx = -100; break;
    case 6: point = 5; dx = -100; break;
    case 8: point = 7; dx = 20; break;
    case 12: case 13: point = index - 3; break;
    case 14: case 15: point = index - 3; dx = -85; break;
    case 16: case 17: point = index - 3; break;
    default: break;
  }
  if (point < 0) return;
  const int t = index - 1;
  drawCoordinateText(painter, m_nProgressX[t] + dx, m_nProgressY[t], coordinateText(m_Pointsbuf[point]));
}

void Calibrate::DrawFakeCoordinate(int index, QPainter* painter) {
  if (painter == nullptr) {
    LogToDebugFile(DBG_GUI, "DrawFakeCoordinate", 6, "pPainter == NULL");
    return;
  }
  if (index < 1 || index > 27) return;
  const int t = index - 1;
  int dx = 0;
  // The first line lists the left column of the 21 targets and the next one the right column, as
  // in InitFakeCalibrate; 23 and 24 are the two keys of the right bar.
  if (t == 0 || t == 5 || t == 9 || t == 12 || t == 16) dx = 20;
  if (t == 4 || t == 8 || t == 11 || t == 15 || t == 20) dx = -100;
  if (t == 23 || t == 24) dx = -85;
  drawCoordinateText(painter, m_nFakeProgressX[t] + dx, m_nFakeProgressY[t], coordinateText(m_FakePointsbuf[t]));
}

// The notice of the hotkey target shown now; `index` counts from the first
// bar target (0 = left bar, first key). False when the step shows none.
bool Calibrate::hotkeyNotice(int index, HotkeyNotice& notice) const {
  const tagConnectInfo* b = board();
  const tagHotKeyInfo* h = hotkeys();
  if (b == nullptr || h == nullptr) return false;
  const int W = m_nScreenWidth, H = m_nScreenHeight;
  const QFontMetrics metrics(noticeFont());
  struct Row {
    bool shown;
    QString text;
    bool rightAligned;
    int rightMargin;
    int x, y;
    const QString* picture;
    const char* fallback;
  };
  if (index >= 0 && index < 6) {
    const Row rows[6] = {
        {h->nHasLeftKey != 0, GetLocalStr(104), false, 0, 100, H / 4, &m_szCalLUpPic, ":/images/calLUp.png"},
        {h->nHasLeftKey != 0, GetLocalStr(105), false, 0, 100, H - 130, &m_szCalLDownPic, ":/images/calLDown.png"},
        {h->nHasRightKey != 0, GetLocalStr(106), true, 30, 0, H / 4 + 10, &m_szCalRUpPic, ":/images/calRUp.png"},
        {h->nHasRightKey != 0, GetLocalStr(107), true, 30, 0, H - 130, &m_szCalRDownPic, ":/images/calRDown.png"},
        {h->nHasLevelKey != 0, GetLocalStr(94), false, 0, 140, H - 40, &m_szCalBLeftPic, ":/images/calBottomL.png"},
        {h->nHasLevelKey != 0, GetLocalStr(95), true, 40, 0, H - 40, &m_szCalBRightPic, ":/images/calBottomR.png"},
    };
    const Row& row = rows[index];
    if (!row.shown) return false;
    notice.text = row.text;
    notice.x = row.rightAligned ? W - metrics.horizontalAdvance(row.text) - row.rightMargin : row.x;
    notice.y = row.y;
    // The picture with the key marked and the plain one take turns. SetHotkeyPictureInfo leaves a
    // path at the bare folder when the set has no such picture; loading that fails and the general
    // picture is used instead.
    if (m_nFlashCount <= 9) {
      if (!notice.picture.load(*row.picture)) notice.picture.load(row.fallback);
    } else if (!notice.picture.load(m_szCalBasicPic)) {
      notice.picture.load(":/images/basicCal.png");
    }
    const QRect& top = m_rectTarget[2];
    notice.at = QPoint(top.left() - 150, top.bottom() + 50);
    return true;
  }
  // The two middle hotkeys are shown only with keys on the left bar. Their picture stays the same
  // all the time, and the notice stands at half the page's height, on the left for the first and
  // on the right for the second.
  if ((index == 6 || index == 7) && middleHotkeyVariant() && h->nHasLeftKey != 0) {
    notice.text = index == 6 ? GetLocalStr(565) : GetLocalStr(566);
    notice.x = index == 6 ? 100 : W - metrics.horizontalAdvance(notice.text) - 30;
    notice.y = H / 2;
    notice.picture.load(":/images/centerHotkey.png");
    const QRect& corner = index == 6 ? m_rectTarget[1] : m_rectTarget[3];
    notice.at = QPoint(corner.left() - (index == 6 ? 0 : 200), corner.bottom() + 150);
    return true;
  }
  return false;
}

// Which hotkey notice the current step shows; -1 none.
int Calibrate::hotkeyNoticeIndex() const {
  // Turns the paint count into the row number of hotkeyNotice: 21 to 26 on the 21-target page and
  // 11 to 18 elsewhere both start at 0. The normal page of an m_bIsOstrabelBoard shows none, as it
  // draws its key boxes itself.
  const int p = m_nPaintCount;
  if (m_nMode == 1) return p >= 21 && p <= 26 ? p - 21 : -1;
  if (m_nMode == 2 || !m_bIsOstrabelBoard) return p >= 11 && p <= 18 ? p - 11 : -1;
  return -1;
}

// hotkeyNotice measures right-aligned texts with this font and drawHotkeyNotice draws with it;
// using two different fonts would move those texts off their margin.
QFont Calibrate::noticeFont() {
  QFont font = QApplication::font();
  font.setPointSize(15);
  return font;
}

void Calibrate::drawHotkeyNotice(QPainter* painter, int index) {
  HotkeyNotice notice;
  if (!hotkeyNotice(index, notice)) return;
  painter->setFont(noticeFont());
  const QFontMetrics metrics(painter->font());
  // The notice goes below the board's picture where the picture would cover
  // it; elsewhere it keeps its place.
  const QRect pictureRect(notice.at, notice.picture.size());
  int y = notice.y;
  if (QRect(notice.x, y - metrics.ascent(), metrics.horizontalAdvance(notice.text), metrics.height())
          .intersects(pictureRect)) {
    y = pictureRect.bottom() + 1 + kPageTextMargin + metrics.ascent();
  }
  DrawTextInfo(painter, notice.x, y, notice.text);
  painter->drawPixmap(notice.at, notice.picture);
}

void Calibrate::FakeHotkeyCalibrateNotify(QPainter* painter) {
  if (painter == nullptr) {
    LogToDebugFile(DBG_GUI, "FakeHotkeyCalibrateNotify", 6, "pPainter == NULL");
    return;
  }
  if (m_nPaintCount >= 21 && m_nPaintCount <= 26) drawHotkeyNotice(painter, m_nPaintCount - 21);
}

void Calibrate::OstrabelBoardDrawPointEllipse(QPainter* painter) {
  if (painter == nullptr) return;
  for (int i = 0; i <= 8; ++i) {
    // The paint count is an entry of the target list, so the target awaited is blue and the other
    // eight grey. During the hotkey steps, from 11 on, none is blue.
    painter->setPen(solidPen(i == m_nPaintCount ? kBlue : kGray, 5.0));
    const QRect& r = m_rectTarget[i];
    painter->drawEllipse(r.left(), r.top(), 20, 20);
    painter->drawLine(m_nCrossHX1[i], m_nCrossHY1[i], m_nCrossHX2[i], m_nCrossHY2[i]);
    painter->drawLine(m_nCrossVX1[i], m_nCrossVY1[i], m_nCrossVX2[i], m_nCrossVY2[i]);
  }
}

void Calibrate::OstrabelBoardDrawNotifyInfo(QPainter* painter) {
  if (painter == nullptr) {
    LogToDebugFile(DBG_GUI, "OstrabelBoardDrawNotifyInfo", 6, "pPainter == NULL");
    return;
  }
  painter->setPen(solidPen(Qt::black, 1));
  if (g_nDualMode == 3 && g_nCurrentSeqNo < 0) return;
  const tagConnectInfo* b = board();
  if (b == nullptr) return;
  const QRect& A = m_rectTarget[0];
  const int x = A.left() - 90;
  if (Board_CalibrateTextIsFrame(b->boardType)) {
    DrawTextInfo(painter, x, A.bottom() + 80, GetLocalStr(101));
  } else {
    DrawTextInfo(painter, x, A.top() + 80, GetLocalStr(100));
  }
  if (g_cPool.m_nTotalNum != 0) {
    DrawTextInfo(painter, x, A.top() + 150, GetLocalStr(746));
    DrawTextInfo(painter, x, A.top() + 170, GetLocalStr(747));
    DrawTextInfo(painter, x, A.top() + 190, GetLocalStr(748));
  }
}

void Calibrate::OstrabelBoardDrawHotkey(QPainter* painter) {
  if (painter == nullptr) return;
  const tagHotKeyInfo* h = hotkeys();
  if (h == nullptr) return;
  const int W = m_nScreenWidth, H = m_nScreenHeight;
  // Key counts come from the board: clamp them to what fits the page.
  const int nLeft = std::max(0, std::min(h->nHasLeftKey, 64));
  const int nRight = std::max(0, std::min(h->nHasRightKey, 64));
  // Key boxes are 40 x 30 and follow each other every 40 pixels. At 1920 x 1080 the left column
  // starts at x 220 and the right one at 1660, and box k has its top at 255 + 40 * k.
  auto box = [&](bool left, int k) { return QRect(left ? 4 * W / 32 - 20 : 28 * W / 32 - 20, H / 4 - 15 + 40 * k, 40, 30); };
  painter->setPen(solidPen(kGray, 1));
  for (int k = 0; k < nLeft; ++k) painter->drawRect(box(true, k));
  for (int k = 0; k < nRight; ++k) painter->drawRect(box(false, k));
  QRect marked;
  // Only the first and last key of each side bar are touched, in steps 11 to 14. With a single key
  // both steps of the bar mark the same box.
  switch (m_nPaintCount) {
    case 11: if (nLeft > 0) marked = box(true, 0); break;
    case 12: if (nLeft > 0) marked = box(true, nLeft - 1); break;
    case 13: if (nRight > 0) marked = box(false, 0); break;
    case 14: if (nRight > 0) marked = box(false, nRight - 1); break;
    default: break;
  }
  if (marked.isNull()) return;
  painter->setPen(solidPen(kBlue, 5.0));
  painter->drawLine(marked.left() - 20, marked.top() + 15, marked.right() + 20, marked.top() + 15);
  painter->drawLine(marked.left() + 20, marked.top() - 15, marked.left() + 20, marked.bottom() + 15);
  painter->drawRect(marked);
}

void Calibrate::drawProgressBar(QPainter* painter, QPoint at) {
  painter->setPen(solidPen(m_bIsOstrabelBoard ? QColor(Qt::black) : kGreen, 1));
  painter->drawRect(at.x(), at.y(), m_nProgressWidth, m_nProgressHeight);
  // Set after the outline is drawn, so that only the fill is yellow. The brush stays on the
  // painter afterwards, which does no harm as long as this remains the last drawing of paintEvent.
  painter->setBrush(QBrush(Qt::yellow));
  painter->drawRect(at.x(), at.y(), progressFillWidth(), m_nProgressHeight);
}

// The progress bar of the current step (its outline's pixels): beside the
// step's cross, or, for a key of a hotkey bar, by the page's edge and clear
// of the targets the 21-target page has there. Empty for a step without one.
QRect Calibrate::progressPlace() const {
  const int p = m_nPaintCount;
  QRect box;
  bool barKey = false;
  if (m_nMode == 1) {
    if (p < 0 || p > 26) return QRect();
    // drawRect with a pen 1 pixel wide covers one pixel more than the given width and height,
    // hence the + 1: texts keep clear of the outline as well.
    box = QRect(m_nFakeProgressX[p], m_nFakeProgressY[p], m_nProgressWidth + 1, m_nProgressHeight + 1);
    barKey = p >= 21;
  } else if (!m_bIsOstrabelBoard) {
    if (p < 0 || p > 18 || (p == 18 && !middleHotkeyVariant())) return QRect();
    box = QRect(m_nProgressX[p], m_nProgressY[p], m_nProgressWidth + 1, m_nProgressHeight + 1);
    barKey = p >= 11;
  } else {
    return QRect();
  }
  if (!barKey) return box;
  auto clear = [this](const QRect& b) {
    if (b.top() < 0 || b.bottom() >= height()) return false;
    for (const DrawnTarget& t : m_drawnTargets) {
      if (b.intersects(t.circle.adjusted(-kPageTextMargin, -kPageTextMargin, kPageTextMargin, kPageTextMargin))) {
        return false;
      }
    }
    return true;
  };
  QRect place;
  NearestClearPlace(box, rect(), clear, place);
  return place;
}

// The order matters, because each text looks for room around what is there already: the targets
// come first, then the places of the progress bar and picture are set aside, then come the
// coordinates and notices. The end checks and the cross follow.
void Calibrate::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QColor lineColour = m_bIsOstrabelBoard ? QColor(Qt::black) : kGreen;
  painter.setPen(solidPen(lineColour, 1.0));
  QFont font = QApplication::font();
  font.setPointSize(15);
  painter.setFont(font);
  const int mode = m_nMode;

  // Targets.
  m_drawnTexts.clear();
  // The lists describe one repaint only. Without clearing them, each text would find its own box
  // from the previous repaint in the way and move aside.
  m_drawnTargets.clear();
  m_pictureRect = QRect();
  if (mode == 1) {
    const int a = static_cast<int>(m_dTargetWidth + 5.0);
    for (int i = 0; i < 21; ++i) {
      const QRect& r = m_rectFakeTarget[i];
      drawTarget(&painter, QRect(r.left(), r.top(), a, a), i + 1);
    }
  } else if (mode == 2) {
    const int corners[4] = {1, 3, 5, 7};
    for (int n = 0; n < 4; ++n) {
      const QRect& r = m_rectTarget[corners[n]];
      drawTarget(&painter, QRect(r.left(), r.top(), 20, 20), n + 1);
    }
  } else if (m_bIsOstrabelBoard) {
    OstrabelBoardDrawPointEllipse(&painter);
  } else {
    const int count = extraPointsVariant() ? 11 : 9;
    for (int i = 0; i < count; ++i) {
      const QRect& r = m_rectTarget[i];
      drawTarget(&painter, i >= 9 ? QRect(r.left() - 2, r.top(), 25, 25) : QRect(r.left(), r.top(), 20, 20), i + 1);
    }
  }

  // The current step's progress bar and the board's picture of a hotkey step
  // take their places before the texts, which keep clear of them.
  m_progressRect = progressPlace();
  HotkeyNotice notice;
  // The picture is loaded here just for its size and again when it is drawn. m_nFlashCount does
  // not change during a repaint, so both calls choose the same one.
  if (hotkeyNotice(hotkeyNoticeIndex(), notice)) m_pictureRect = QRect(notice.at, notice.picture.size());

  // Coordinates of the targets passed, beside their targets; the page's
  // texts find their places around them.
  const bool hasBoard = board() != nullptr;
  // Bars without keys are left out although the paint count has gone past their numbers. With
  // right keys only and a paint count of 14, numbers 12 and 13 are skipped and 14, the first right
  // key, is drawn.
  for (int i = 1; hasBoard && i <= m_nPaintCount; ++i) {
    const int base = mode == 1 ? 22 : 12;
    if (!leftKeys() && (i == base || i == base + 1)) continue;
    if (!rightKeys() && (i == base + 2 || i == base + 3)) continue;
    if (!levelKeys() && (i == base + 4 || i == base + 5)) continue;
    if (mode == 1) {
      DrawFakeCoordinate(i, &painter);
    } else if (mode == 2) {
      DrawFake4Coordinate(i, &painter);
    } else if (!m_bIsOstrabelBoard) {
      DrawCorrdinate(i, &painter);
    }
  }

  if (m_nCalibrateOK == 0) {
    if (mode == 0 && m_bIsOstrabelBoard) {
      OstrabelBoardDrawNotifyInfo(&painter);
    } else {
      DrawNotifyInfo(&painter);
    }
  }
  if (g_gui_nIsNoDriverCalMode == 1 && m_nAutoCaliParamReady == 1) {
    const QRect& A = m_rectTarget[0];
    DrawTextInfo(&painter, A.left() - 90, A.top() + 190,
                 QString("kx:%1 ky:%2 xoffset:%3 yoffset:%4")
                     .arg(m_stAutoCaliParam.nkx)
                     .arg(m_stAutoCaliParam.nky)
                     .arg(m_stAutoCaliParam.xoffset)
                     .arg(m_stAutoCaliParam.yoffset));
  }

  // Hotkey notices.
  if (mode == 1) {
    FakeHotkeyCalibrateNotify(&painter);
    painter.setFont(font);
  } else if (mode == 2 || !m_bIsOstrabelBoard) {
    if (m_nPaintCount >= 11 && m_nPaintCount <= 18) drawHotkeyNotice(&painter, m_nPaintCount - 11);
  }
  if (m_bIsOstrabelBoard && m_nPaintCount > 10) OstrabelBoardDrawHotkey(&painter);
  painter.setPen(solidPen(lineColour, 1.0));

  // The end-of-page checks. The repaint only decides; the end steps run from
  // the event loop right after it, so that closing and hiding never happen
  // inside the paint handler.
  const QRect& A = m_rectTarget[0];
  bool end = false;
  EndReason reason = EndReason::Quit;
  // A failed flash save is shown from the repaint that first knows of it for
  // kFailureShownMs of the clock, also when the board went meanwhile; until
  // then neither completion nor the board's loss ends the page.
  bool failureHeld = false;
  if (m_nFlashSaveStatus == -1 && !m_bEnded) {
    const int now = Pub_GetCurrentTimeClick();
    if (!m_bFlashFailureShown) {
      m_bFlashFailureShown = true;
      m_nFlashFailureShownAt = now;
    }
    // Counted from the first repaint that saw the failure: one first shown at 10000 holds the page
    // until the clock reaches 13000.
    failureHeld = now - m_nFlashFailureShownAt < kFailureShownMs;
    const QRect& F = m_rectFakeTarget[10];
    DrawTextInfo(&painter, F.left() - 90, F.top() + 150, GetLocalStr(738));
  }
  if (m_nQuitFlag == 1 && !m_bEnded) {
    LogToDebugFile(DBG_GUI, "paintEvent", 6, "ESC or RightButton :quit calibrate");
    ++m_nQuitPaintCount;
    DrawTextInfo(&painter, A.left() - 90, A.top() + 130, GetLocalStr(102));
    if (m_nQuitPaintCount > 20) {
      end = true;
      reason = EndReason::Quit;
    }
  }
  if (m_nBoardConnectStatus == 0 && !m_bEnded) {
    LogToDebugFile(DBG_GUI, "paintEvent", 6, "  BoardDisconect: quit Calibrate");
    ++m_nDisconnectPaintCount;
    DrawTextInfo(&painter, A.left() - 90, A.top() + 130, GetLocalStr(602));
    // The checks run in order of rank, and a reason already found is not replaced: a quit by the
    // user comes before the loss of the board, and that before completion. A quit does not wait
    // for failureHeld.
    if (!end && !failureHeld && m_nDisconnectPaintCount > 20) {
      end = true;
      reason = EndReason::Disconnected;
    }
  }
  if (m_nCalibrateOK == 1 && !m_bEnded) {
    LogToDebugFile(DBG_GUI, "paintEvent", 6, "calibrate ok  :quit calibrate page");
    ++m_nOKPaintCount;
    if (m_nFlashSaveStatus != -1) DrawTextInfo(&painter, A.left() - 90, A.top() + 130, GetLocalStr(103));
    const bool first = m_nOKPaintCount == 1;
    // The flag is captured by value, since the counter has moved on when the call runs. The page
    // is the call's context object, so a call still queued when the page is deleted is dropped by
    // Qt.
    QMetaObject::invokeMethod(this, [this, first] { completedRepaintSteps(first); }, Qt::QueuedConnection);
    const tagConnectInfo* b = board();
    const bool hid = b != nullptr && b->connectType == WIRE_HID;
    // A HID board's page stays while its flash write runs; a write that
    // failed ends it as well as one that succeeded, once the failure has
    // been read.
    const bool writing = hid && __atomic_load_n(&b->nCalSaveState, __ATOMIC_ACQUIRE) == 1;
    // A HID board's page stays for at least 21 repaints, about a second, and longer while the
    // write runs; other boards need 11, about half a second.
    const bool over = hid ? (!writing && m_nOKPaintCount > 20) : m_nOKPaintCount > 10;
    // The outcome of a write that is over is taken now, not at the next
    // check: a failure must be shown before the page may go.
    if (over && m_pFlashSaveTimer->isActive()) {
      CheckCalFlashSaveStatus();
      if (m_nFlashSaveStatus == -1) update();
    }
    // True when there was no failure, or when it has been on the page for its full time. In the
    // repaint where the check above first finds a failure, m_bFlashFailureShown is still false, so
    // the page stays.
    const bool failureRead = m_nFlashSaveStatus != -1 || (m_bFlashFailureShown && !failureHeld);
    if (!end && over && failureRead) {
      end = true;
      reason = EndReason::Completed;
    }
  }
  // Repaints go on until the event loop reaches endPage; this flag keeps them from queueing it
  // again.
  if (end && !m_bEndQueued) {
    m_bEndQueued = true;
    QMetaObject::invokeMethod(this, [this, reason] { endPage(reason); }, Qt::QueuedConnection);
  }

  // Blink pen.
  painter.setPen(solidPen(m_bBlinkPhase ? kGreen : QColor(Qt::black), 1));
  // The phase changes every 10 repaints, about twice a second. On the black page the black phase
  // hides the cross, and that makes it blink.
  if (++count1 > 9) {
    count1 = 0;
    m_bBlinkPhase = !m_bBlinkPhase;
  }
  if (m_bIsOstrabelBoard) painter.setPen(solidPen(Qt::white, 1));

  // Cross and progress bar.
  const int p = m_nPaintCount;
  if (mode == 1) {
    if (p >= 0 && p <= 20) {
      painter.drawLine(m_nFakeCrossHX1[p], m_nFakeCrossHY1[p], m_nFakeCrossHX2[p], m_nFakeCrossHY2[p]);
      painter.drawLine(m_nFakeCrossVX1[p], m_nFakeCrossVY1[p], m_nFakeCrossVX2[p], m_nFakeCrossVY2[p]);
      if (m_bShowProgress) drawProgressBar(&painter, m_progressRect.topLeft());
    } else if (m_bShowProgress && p >= 21 && p <= 26) {
      drawProgressBar(&painter, m_progressRect.topLeft());
    }
  } else if (!m_bIsOstrabelBoard) {
    if (p >= 0 && p <= 10) {
      painter.drawLine(m_nCrossHX1[p], m_nCrossHY1[p], m_nCrossHX2[p], m_nCrossHY2[p]);
      painter.drawLine(m_nCrossVX1[p], m_nCrossVY1[p], m_nCrossVX2[p], m_nCrossVY2[p]);
      if (m_bShowProgress) drawProgressBar(&painter, m_progressRect.topLeft());
    } else if (m_bShowProgress && p >= 11 && p <= 18 && (p != 18 || middleHotkeyVariant())) {
      drawProgressBar(&painter, m_progressRect.topLeft());
    }
  }
}

// ---- hotkey pictures ----

void Calibrate::SetHotkeyPictureInfo() {
  m_nIsOnlyLeftHotkey = m_nIsOnlyRightHotkey = m_nIsOnlyLevelHotkey = 0;
  char version[BOARDINFO_VERSION_LEN] = {0}, firmware[BOARDINFO_FIRMWARE_LEN] = {0}, code[BOARDINFO_CODE_LEN] = {0},
       serial[BOARDINFO_SERIAL_LEN] = {0};
  // The return value is not used: the buffers are zeroed above, so if nothing is filled in, the
  // log line below prints empty strings.
  g_cPool.GetBoardInfo(gui_seqNo, version, firmware, code, serial);
  LogToDebugFile(DBG_GUI, "SetHotkeyPictureInfo", 6, "  gui_seqNo:%d,boardType:%s, SN:%s", gui_seqNo, code, serial);
  const tagHotKeyInfo* h = hotkeys();
  const int left = h ? h->nHasLeftKey : 0, right = h ? h->nHasRightKey : 0, level = h ? h->nHasLevelKey : 0;
  // Each flag means that this bar is the only one with keys; with keys on two bars, or on none,
  // all three stay 0.
  if (left != 0 && right == 0 && level == 0) m_nIsOnlyLeftHotkey = 1;
  if (right != 0 && left == 0 && level == 0) m_nIsOnlyRightHotkey = 1;
  if (level != 0 && left == 0 && right == 0) m_nIsOnlyLevelHotkey = 1;
  LogToDebugFile(DBG_GUI, "SetHotkeyPictureInfo", 6, "  m_nIsOnlyLeftHotkey:%d", m_nIsOnlyLeftHotkey);
  LogToDebugFile(DBG_GUI, "SetHotkeyPictureInfo", 6, "  m_nIsOnlyRightHotkey:%d", m_nIsOnlyRightHotkey);
  LogToDebugFile(DBG_GUI, "SetHotkeyPictureInfo", 6, "  m_nIsOnlyLevelHotkey:%d", m_nIsOnlyLevelHotkey);
  QString* paths[7] = {&m_szCalBasicPic,  &m_szCalLUpPic,   &m_szCalLDownPic, &m_szCalRUpPic,
                       &m_szCalRDownPic,  &m_szCalBLeftPic, &m_szCalBRightPic};
  // Every path starts again from the folder, because the file names are appended below and this
  // method runs again when the board changes. A path that gets no name stays a folder, and
  // hotkeyNotice then uses its general picture.
  for (QString* p : paths) *p = ":/images/hotkey/";
  const int key = h ? h->expressKey : 0;
  QString set;
  enum class Rule { None, SideBar, Bottom, AllPictures, Full } rule = Rule::None;
  switch (key) {
    case 2: set = g_nManufacture == 14 ? "Dellacor" : "Fennick"; rule = Rule::SideBar; break;
    case 3: set = "Harvane"; rule = Rule::SideBar; break;
    case 4: set = "Lumiset"; rule = Rule::SideBar; break;
    case 6: set = g_nManufacture == 12 ? "Gorrel" : "Velmora15"; rule = Rule::SideBar; break;
    case 9: set = "Caddow"; rule = Rule::Bottom; break;
    case 13: set = "Mirrand"; rule = Rule::AllPictures; break;
    case 18: set = "OstrabelBoard10"; rule = Rule::SideBar; break;
    case 104: set = "Tobbit"; rule = Rule::Full; break;
    default: break;
  }
  auto sideBar = [&](bool flagsApply) {
    // A board with keys on one side only has pictures of its own: the set's name plus Left.png,
    // LeftLUp.png and LeftLDown.png. The right-bar paths then get no name. Rule::AllPictures
    // passes false and so takes the All pictures whichever bars have keys.
    if (flagsApply && m_nIsOnlyLeftHotkey == 1) {
      m_szCalBasicPic += set + "Left.png";
      m_szCalLUpPic += set + "LeftLUp.png";
      m_szCalLDownPic += set + "LeftLDown.png";
    } else if (flagsApply && m_nIsOnlyRightHotkey == 1) {
      m_szCalBasicPic += set + "Right.png";
      m_szCalRUpPic += set + "RightRUp.png";
      m_szCalRDownPic += set + "RightRDown.png";
    } else {
      m_szCalBasicPic += set + "All.png";
      m_szCalLUpPic += set + "AllLUp.png";
      m_szCalLDownPic += set + "AllLDown.png";
      m_szCalRUpPic += set + "AllRUp.png";
      m_szCalRDownPic += set + "AllRDown.png";
    }
  };
  // The rule decides which of the seven paths get a file name: the side bars alone, the bottom bar
  // alone, or all of them. A new expressKey value needs its set and rule in the switch above, with
  // pictures named after this pattern.
  switch (rule) {
    case Rule::SideBar: sideBar(true); break;
    case Rule::AllPictures: sideBar(false); break;
    case Rule::Bottom:
      m_szCalBasicPic += set + ".png";
      m_szCalBLeftPic += set + "BLeft.png";
      m_szCalBRightPic += set + "BRight.png";
      break;
    case Rule::Full:
      m_szCalBasicPic += set + ".png";
      m_szCalLUpPic += set + "LUp.png";
      m_szCalLDownPic += set + "LDown.png";
      m_szCalRUpPic += set + "RUp.png";
      m_szCalRDownPic += set + "RDown.png";
      m_szCalBLeftPic += set + "BLeft.png";
      m_szCalBRightPic += set + "BRight.png";
      break;
    case Rule::None: break;
  }
  const char* names[7] = {"m_szCalBasicPic", "m_szCalLUpPic",   "m_szCalLDownPic", "m_szCalRUpPic",
                          "m_szCalRDownPic", "m_szCalBLeftPic", "m_szCalBRightPic"};
  for (int i = 0; i < 7; ++i) LogToDebugFile(DBG_GUI, "SetHotkeyPictureInfo", 6, "  %s == %s", names[i],
      paths[i]->toLocal8Bit().constData());
}
