/*
 * Runs a full-screen calibration on four corner targets, collecting one EM and one IR mean per
 * target and fitting the transform between the two sets. Samples enter through OnWBClicked, which
 * averages each channel in its own run; once both have enough, GotoNextPoint stores the means, and
 * the fourth target leads to finish, which fits, publishes the globals and enables the production
 * page's next button. OnInitDialog must set state and geometry before the first paint. Repaints
 * are also the clock: the StartFlash timer drives paintEvent, which counts them to hold the
 * closing message and then schedules endPage.
 */
#include "Gui/Factory/ComplexBrdCalibrate.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QTimer>
#include <algorithm>
#include <cstdlib>

#include "Base/DebugLog.h"
#include "Com/DeviceGlobals.h"
#include "Gui/GuiGlobals.h"
#include "Com/Hid/DeviceRequests.h"
#include "Gui/Factory/FactoryGlobals.h"
#include "Gui/Factory/FactoryPageBasics.h"
#include "Gui/Widgets/PageText.h"
#include "Pub/ConnectPool.h"
#include "Pub/Output/ScreenGeometry.h"
#include "Pub/Pipeline/CalibrationMapping.h"
#include "Pub/Pipeline/PointDispatch.h"
#include "Settings/Localisation.h"

namespace {

const char* const kFn = "ComplexBrdCalibrate";

// Counts the repaints of the blink phase, shared by every composite page.
int s_nBlinkRepaints = 0;

QPen penOf(const QColor& colour) { return QPen(QBrush(colour), 1.0, Qt::SolidLine, Qt::RoundCap, Qt::BevelJoin); }

}  // namespace

ComplexBrdCalibrate::ComplexBrdCalibrate(QWidget* parent) : QDialog(parent) {
  m_pen = new QPen;
  m_brush = new QBrush;
  Factory_DarkPage(this);
}

// Deleting the timer here is compatible with its having the page as parent: a QObject child
// removes itself from its parent when destroyed, so it is not deleted twice.
ComplexBrdCalibrate::~ComplexBrdCalibrate() {
  if (m_pFlashTimer != nullptr) {
    m_pFlashTimer->stop();
    delete m_pFlashTimer;
  }
  delete m_pen;
  delete m_brush;
}

// Below 1 a target could complete before its runs opened, with means that no
// sample set: one sample a run is the least.
int ComplexBrdCalibrate::pointsNeeded() const {
  // Without a calibrating slot the pool is not indexed and the need is 1, which also keeps the
  // division in emProgress and irProgress valid.
  const int seq = Factory_CalibrateSlot();
  const int need = seq >= 0 ? g_cPool.m_stConnectInfo[seq].CalibratePoints : 1;
  return std::max(need, 1);
}

void ComplexBrdCalibrate::OnInitDialog() {
  gui_WidgetType = 4;
  LogToDebugFile(DBG_GUI, kFn, 6, "ComplexBrdCalibrate::OnInitDialog");
  m_nBoardConnectStatus = 1;
  m_dTargetWidth = m_dTargetHeight = 20.0;
  m_bBlinkPhase = false;
  m_bShowProgress = false;
  m_nAdjustCount = m_nPaintCount = 0;
  // 0xFFFF stands for no previous target. The jump test in OnWBClicked then lets the first
  // target's samples through: one at (1000, 1000) is 129070 away from it.
  m_nEmOldX = m_nEmOldY = m_nIrOldX = m_nIrOldY = 0xFFFF;
  clearEmRun();
  clearIrRun();
  m_nQuitFlag = m_nFinished = m_nQuitPaintCount = m_nOKPaintCount = m_nDisconnectPaintCount = 0;
  m_nFitFailed = 0;
  m_nBarLength = 60;
  m_nBarHeight = 10;
  layOut(g_nMainScreenX, g_nMainScreenY);
  tessaly::followScreenGeometry(this, &ComplexBrdCalibrate::followScreens);
}

// Only the drawing moves with the screens. Means already stored and runs in progress are kept, and
// nothing is laid out again once the page has ended.
void ComplexBrdCalibrate::followScreens() {
  if (m_bEnded) return;
  Factory_CoverDesktop(this);
  layOut(g_nMainScreenX, g_nMainScreenY);
  update();
}

// Places the targets clockwise from the top left, at 1/32 and 31/32 of each side: on 1920 x 1080
// the centres are x 60 and 1860, y 33 and 1046. OnWBClicked, GotoNextPoint and paintEvent rely on
// this index order being the order of the points.
void ComplexBrdCalibrate::layOut(int W, int H) {
  m_nScreenWidth = W;
  m_nScreenHeight = H;
  m_rectCenter = QRect(static_cast<int>((W - 20.0) / 2), static_cast<int>((H - 20.0) / 2), 20, 20);
  const int cxs[4] = {W / 32, W * 31 / 32, W * 31 / 32, W / 32};
  const int cys[4] = {H / 32, H / 32, H * 31 / 32, H * 31 / 32};
  for (int i = 0; i < 4; ++i) {
    const int cx = cxs[i], cy = cys[i];
    m_rectTarget[i] = QRect(cx - 10, cy - 10, 20, 20);
    m_rectRaised[i] = QRect(cx - 10, cy - 20, 20, 20);
    m_nCrossHX1[i] = cx - 30;
    m_nCrossHX2[i] = cx + 29;
    m_nCrossHY1[i] = m_nCrossHY2[i] = cy;
    m_nCrossVX1[i] = m_nCrossVX2[i] = cx;
    m_nCrossVY1[i] = cy - 30;
    m_nCrossVY2[i] = cy + 29;
    const bool left = i == 0 || i == 3, top = i < 2;
    // The bars are 60 wide and shifted towards the screen edge's opposite side only as far as the
    // target allows: at x 60 they run from 40 to 100, at x 1860 from 1820 to 1880.
    m_nEmBarX[i] = m_nIrBarX[i] = left ? cx - 20 : cx - 40;
    // Bars go below the top targets and above the bottom ones, outside the cross's reach of about
    // 30. The IR bar sits 10 above the EM bar, which is one bar height, so the two touch without
    // overlapping.
    m_nEmBarY[i] = top ? cy + 41 : cy - 42;
    m_nIrBarY[i] = top ? cy + 31 : cy - 52;
  }
}

// Call it once per page: each call makes a new timer, and the member that endPage, closeEvent and
// the destructor stop holds only the latest. At 50 ms a repaint count of 20 lasts about a second.
void ComplexBrdCalibrate::StartFlash() {
  m_pFlashTimer = new QTimer(this);
  connect(m_pFlashTimer, &QTimer::timeout, this, &ComplexBrdCalibrate::FlashCalibrate);
  m_pFlashTimer->start(50);
}

void ComplexBrdCalibrate::FlashCalibrate() { update(); }

// Zero in the previous x marks the run as unopened, so the next sample starts it. The effective
// means are left alone on purpose, because OnWBClicked passes them on after clearing both runs.
void ComplexBrdCalibrate::clearEmRun() {
  m_nEmEffectivePoints = 0;
  m_nEmPreX = m_nEmPreY = 0;
  m_nEmSumX = m_nEmSumY = 0;
}

void ComplexBrdCalibrate::clearIrRun() {
  m_nIrEffectivePoints = 0;
  m_nIrPreX = m_nIrPreY = 0;
  m_nIrSumX = m_nIrSumY = 0;
}

// Takes one sample of a channel: kind 1 is EM, kind 0 is IR. A sample passes the
// still-on-last-target test, then the settling count, then the distance from the running mean
// before it is counted. Samples are ignored without a slot, after the finish and once four targets
// are stored.
void ComplexBrdCalibrate::OnWBClicked(int kind, int nX, int nY) {
  const int seq = Factory_CalibrateSlot();
  if (seq < 0 || m_nFinished != 0 || m_nAdjustCount >= 4) return;
  const tagConnectInfo& c = g_cPool.m_stConnectInfo[seq];
  if (!m_bShowProgress) m_bShowProgress = true;
  if (kind == 0 || kind == 1) {
    const bool em = kind == 1;
    const char* name = em ? "Em" : "Ir";
    // The references select one channel's fields, so both channels share the code below and their
    // runs stay independent.
    int& preX = em ? m_nEmPreX : m_nIrPreX;
    int& preY = em ? m_nEmPreY : m_nIrPreY;
    int& meanX = em ? m_nEmEffectiveX : m_nIrEffectiveX;
    int& meanY = em ? m_nEmEffectiveY : m_nIrEffectiveY;
    int& sumX = em ? m_nEmSumX : m_nIrSumX;
    int& sumY = em ? m_nEmSumY : m_nIrSumY;
    int& count = em ? m_nEmEffectivePoints : m_nIrEffectivePoints;
    const int oldX = em ? m_nEmOldX : m_nIrOldX, oldY = em ? m_nEmOldY : m_nIrOldY;
    // The first sample of a run serves as its provisional mean, giving the offset test below
    // something to compare with; it is not yet counted.
    if (preX == 0) {
      preX = meanX = nX;
      preY = meanY = nY;
      sumX = sumY = count = 0;
    }
    LogToDebugFile(DBG_GUI, "OnWBClicked", 6, "ComplexBrdCalibrate::OnWBClicked1(m_n%sPreX=%d, m_n%sPreY=%d)!!!!", name,
                   preX, name, preY);
    LogToDebugFile(DBG_GUI, "OnWBClicked", 6, "ComplexBrdCalibrate::OnWBClicked1(nX=%d, nY=%d, m_n%sEffectivePoints=%d)!!!!",
                   nX, nY, name, count);
    LogToDebugFile(DBG_GUI, "OnWBClicked", 6, "ComplexBrdCalibrate::OnWBClicked1(m_n%sOldX=%d, m_n%sOldY=%d)!!!!", name,
                   oldX, name, oldY);
    LogToDebugFile(DBG_GUI, "OnWBClicked", 6,
                   "ComplexBrdCalibrate::OnWBClicked1(m_n%sEffectiveX=%d, m_n%sEffectiveY=%d, CalibrateOffset=%d,CalibrateJump=%d)!!!!",
                   name, meanX, name, meanY, c.CalibrateOffset, c.CalibrateJump);
    // A pen still resting near the previous target must not feed the next one. The distance is the
    // sum of both axes, measured from that target's stored mean, and such samples do not advance
    // the settling count either.
    if (preX != 0 && preY != 0 && std::abs(nX - oldX) + std::abs(nY - oldY) < c.CalibrateJump) {
      LogToDebugFile(DBG_GUI, "OnWBClicked", 6, em ? "Em still click on the last position will Return"
                                                   : "IR still click on the last position will Return");
      preX = nX;
      preY = nY;
      return;
    }
    // The first samples at a target are discarded while the reading settles: 14 for EM and 4 for
    // IR, so the 15th and the 5th are the first that can count. Clearing a run leaves these
    // counters; completing the target resets them.
    int& dropped = em ? s_nEmNum : s_nIrNum;
    ++dropped;
    if (dropped <= (em ? 14 : 4)) return;
    // Both axes must lie strictly within the offset of the mean so far. The mean is an integer
    // division of the sums: x values 1000, 1004 and 1010 give 1000, 1002 and then 1004.
    if (std::abs(nX - meanX) < c.CalibrateOffset && std::abs(nY - meanY) < c.CalibrateOffset) {
      preX = nX;
      preY = nY;
      ++count;
      sumX += nX;
      sumY += nY;
      meanX = sumX / count;
      meanY = sumY / count;
      LogToDebugFile(DBG_GUI, "OnWBClicked", 6, "ComplexBrdCalibrate::OnWBClicked3333(m_n%sEffectivePoints=%d,CalibratePoints=%d)!!!!",
                     name, count, c.CalibratePoints);
    } else {
      // One stray sample discards the whole run of its channel, not the other's. The stray itself
      // is dropped too; the next sample opens the new run and becomes its mean.
      LogToDebugFile(DBG_GUI, "OnWBClicked", 6, em ? "----------Em click on invalid area" : "----------IR click on invalid area");
      if (em) {
        clearEmRun();
      } else {
        clearIrRun();
      }
      return;
    }
  }
  const int need = pointsNeeded();
  LogToDebugFile(DBG_GUI, "OnWBClicked", 6, "  EmEffectivePoints == %d, EmPointsNeed == %d", m_nEmEffectivePoints, need);
  LogToDebugFile(DBG_GUI, "OnWBClicked", 6, "  IrEffectivePoints == %d, IrPointsNeed == %d", m_nIrEffectivePoints, need);
  // Both channels must reach the need. The one that gets there first keeps averaging while the
  // other catches up, so its count may exceed the need.
  if (m_nEmEffectivePoints >= need && m_nIrEffectivePoints >= need) {
    // The runs are closed before moving on so that the next target starts with empty sums and a
    // new settling count. The means survive the clearing and are still valid as arguments below.
    clearEmRun();
    clearIrRun();
    s_nEmNum = s_nIrNum = 0;
    GotoNextPoint(m_nEmEffectiveX, m_nEmEffectiveY, m_nIrEffectiveX, m_nIrEffectiveY);
  }
}

// A run never spans two contacts: lifting the pen before the target completes loses the samples of
// both channels, while targets already stored remain.
void ComplexBrdCalibrate::OnWBPenLeftBoard() {
  clearEmRun();
  clearIrRun();
}

void ComplexBrdCalibrate::SetBoardConnectStatus(int status) { m_nBoardConnectStatus = status; }

// Stores the means at the current target and makes them the reference for the jump test at the
// next one. The paint count then names the target to touch, 0 to 3; the fourth call goes to finish
// instead.
void ComplexBrdCalibrate::GotoNextPoint(int nEmX, int nEmY, int nIrX, int nIrY) {
  LogToDebugFile(DBG_GUI, "GotoNextPoint", 6, "ComplexBrdCalibrate::GotoNextPoint");
  if (m_nAdjustCount < 0 || m_nAdjustCount >= 4) return;
  ++m_nAdjustCount;
  m_nEmOldX = nEmX;
  m_nEmOldY = nEmY;
  m_nIrOldX = nIrX;
  m_nIrOldY = nIrY;
  m_EmPoints[m_nAdjustCount - 1] = {nEmX, nEmY};
  m_IrPoints[m_nAdjustCount - 1] = {nIrX, nIrY};
  LogToDebugFile(DBG_GUI, "GotoNextPoint", 6, "ComplexBrdCalibrate::m_nAdjustCount == %d", m_nAdjustCount);
  LogToDebugFile(DBG_GUI, "GotoNextPoint", 6, "ComplexBrdCalibrate::m_nPaintCount == %d", m_nPaintCount);
  if (m_nAdjustCount <= 3) {
    m_nPaintCount = m_nAdjustCount;
  } else {
    finish();
  }
}

void ComplexBrdCalibrate::finish() {
  LogToDebugFile(DBG_GUI, "GotoNextPoint", 6, "GtoNextPoint:: m_nAdjustCount >=4");
  m_bShowProgress = false;
  // 5 lies past the last target, so paintEvent draws no cross or bars but still prints the
  // coordinates of all four.
  m_nPaintCount = 5;
  LogToDebugFile(DBG_GUI, "GotoNextPoint", 6, "ComplexBrd Calibrate Ok,exit");
  // Calibrate state ends here, before the fit, whichever way the fit goes. The flags set below
  // tell closeEvent not to end it again.
  Pub_EndCalibrate(Factory_CalibratePort());
  SaveCalibrateParm(4, m_EmPoints, m_IrPoints);
  // A transform without a solution must never reach a board's flash: the
  // previous one stays and the page ends as a quit does.
  double fitted[8];
  // The fit goes into a local array, so a failure leaves both global transforms untouched. The
  // quit flag then makes paintEvent show the quit message and close the page; the finished flag
  // stays 0.
  if (Pub_GetProjPara(m_EmPoints, m_IrPoints, fitted) != 0) {
    LogToDebugFile(DBG_GUI, "GotoNextPoint", 3, "EM means admit no transform: previous transform kept, calibration cancelled");
    m_nFitFailed = 1;
    m_nQuitFlag = 1;
    return;
  }
  m_nFinished = 1;
  for (int i = 0; i < 8; ++i) {
    g_dTransforParam[i] = fitted[i];
    LogToDebugFile(DBG_GUI, "GotoNextPoint", 6, "g_dTransforParam[%d] == %.32f", i, g_dTransforParam[i]);
    g_fTransforParam[i] = static_cast<float>(g_dTransforParam[i]);
    LogToDebugFile(DBG_GUI, "GotoNextPoint", 6, "g_fTransforParam[%d] == %.32f", i, g_fTransforParam[i]);
  }
  ProductionPageCalls* production = m_productionPage ? m_productionPage() : nullptr;
  const int type = g_stBoardInfo.boardtype;
  // Only board types 7 and 11 have a next step to enable here; for others the published transform
  // is the whole result.
  if (type != 7 && type != 11) return;
  if (production == nullptr) {
    LogToDebugFile(DBG_GUI, "GotoNextPoint", 3, "no production page: its next step not enabled");
    return;
  }
  // Type 7 goes straight to button 5, BTN_BURN in BurnBoardInfo.
  if (type == 7) {
    LogToDebugFile(DBG_GUI, "GotoNextPoint", 6, "After ComplexBoard calibrate, set writehotkeyButton Enabled");
    production->SetButtonStatus(5, true);
    return;
  }
  // Type 11 may have hotkeys, whose coordinates must be valid before burning. With no keys on any
  // side, or valid coordinates, BTN_BURN (5) is enabled; otherwise BTN_CALIBRATE (2) is.
  const bool noKeys =
      g_stBoardInfo.nLeftHotkeyNum == 0 && g_stBoardInfo.nRightHotkeyNum == 0 && g_stBoardInfo.nBottomHotkeyNum == 0;
  if (noKeys || production->IsHotkeyCoordValid()) {
    production->SetButtonStatus(5, true);
  } else {
    production->SetButtonStatus(2, true);
  }
}

int ComplexBrdCalibrate::SaveCalibrateParm(int count, tagPoint* emPoints, tagPoint* irPoints) {
  // The count is clamped to the four targets and the clamped value is returned: 9 copies and
  // returns 4, a negative count copies nothing and returns 0.
  count = std::min(std::max(count, 0), 4);
  for (int i = 0; i < count; ++i) {
    g_pEmCalibratePoints[i] = emPoints[i];
    g_pIrCalibratePoints[i] = irPoints[i];
    LogToDebugFile(DBG_GUI, "SaveCalibrateParm", 6, "g_pEmCalibratePoints[%d].x == %d", i, emPoints[i].x);
    LogToDebugFile(DBG_GUI, "SaveCalibrateParm", 6, "g_pEmCalibratePoints[%d].y == %d", i, emPoints[i].y);
    LogToDebugFile(DBG_GUI, "SaveCalibrateParm", 6, "g_pIrCalibratePoints[%d].x == %d", i, irPoints[i].x);
    LogToDebugFile(DBG_GUI, "SaveCalibrateParm", 6, "g_pIrCalibratePoints[%d].y == %d", i, irPoints[i].y);
  }
  return count;
}

// An axis whose two source points coincide has no rate: it keeps its values.
void ComplexBrdCalibrate::SetBoardRate(tagPoint* src, tagPoint* dst) {
  // Each axis gets a line through two point pairs, dst = src * rate + offset. Source x 100 and 300
  // with destination 0 and 400 give rate 2 and offset -200. The cast keeps the rate's fraction;
  // the offset is cut to an integer.
  if (src[0].x != src[1].x) {
    g_stBoardRate.xRate = static_cast<double>(dst[0].x - dst[1].x) / (src[0].x - src[1].x);
    g_stBoardRate.xOffset = static_cast<int>(dst[0].x - src[0].x * g_stBoardRate.xRate);
  } else {
    LogToDebugFile(DBG_GUI, "SetBoardRate", 3, "equal source x: x rate kept");
  }
  if (src[0].y != src[1].y) {
    g_stBoardRate.yRate = static_cast<double>(dst[0].y - dst[1].y) / (src[0].y - src[1].y);
    g_stBoardRate.yOffset = static_cast<int>(dst[0].y - src[0].y * g_stBoardRate.yRate);
  } else {
    LogToDebugFile(DBG_GUI, "SetBoardRate", 3, "equal source y: y rate kept");
  }
  LogToDebugFile(DBG_GUI, "SetBoardRate", 6, "g_stBoardRate.xRate == %lf", g_stBoardRate.xRate);
  LogToDebugFile(DBG_GUI, "SetBoardRate", 6, "g_stBoardRate.xOffset == %d", g_stBoardRate.xOffset);
  LogToDebugFile(DBG_GUI, "SetBoardRate", 6, "g_stBoardRate.yRate == %lf", g_stBoardRate.yRate);
  LogToDebugFile(DBG_GUI, "SetBoardRate", 6, "g_stBoardRate.yOffset == %d", g_stBoardRate.yOffset);
}

int ComplexBrdCalibrate::emProgress() const {
  // Result is the fill in pixels of the 60-wide bar: 3 samples of 8 give 22. The cap matters when
  // this channel has run past its need while waiting for IR.
  return std::min(static_cast<int>(static_cast<double>(m_nEmEffectivePoints) / pointsNeeded() * 60), 60);
}

int ComplexBrdCalibrate::irProgress() const {
  return std::min(static_cast<int>(static_cast<double>(m_nIrEffectivePoints) / pointsNeeded() * 60), 60);
}

void ComplexBrdCalibrate::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    // Escape only raises the flag and is not passed on, since QDialog would close at once;
    // paintEvent shows the quit message first and then ends the page.
    m_nQuitFlag = 1;
    return;
  }
  QWidget::keyPressEvent(event);
}

// Draws the page and also decides when it ends, by counting the repaints for which a closing
// condition has held.
void ComplexBrdCalibrate::paintEvent(QPaintEvent*) {
  if (m_bEnded) return;
  QPainter painter(this);
  const QPen green = penOf(Qt::green);
  painter.setPen(green);
  QFont font = QApplication::font();
  font.setPointSize(15);
  painter.setFont(font);
  for (int i = 0; i < 4; ++i) {
    const QRect& r = m_rectTarget[i];
    painter.drawEllipse(r.left(), r.top(), 20, 20);
    painter.drawText(r.left() + 6, r.top() + 18, tr("%1").arg(i + 1));
  }
  const QRect& c = m_rectCenter;
  if (m_nFinished == 0) DrawTextOnPage(&painter, rect(), c.left() - 90, c.top() - 80, GetLocalStr(100));
  const int emFill = emProgress(), irFill = irProgress();
  for (int k = 0; k < m_nPaintCount && k <= 3; ++k) {
    const bool leftSide = k == 0 || k == 3;
    // Coordinates are printed towards the middle of the screen: right of the bar's start at the
    // left targets, left of it at the right ones. The added 30 puts the IR text 20 below the EM
    // text.
    const int dx = leftSide ? 20 : -100;
    painter.drawText(m_nEmBarX[k] + dx, m_nEmBarY[k],
                     "[" + QString::number(m_EmPoints[k].x) + "," + QString::number(m_EmPoints[k].y) + "]");
    painter.drawText(m_nIrBarX[k] + dx, m_nIrBarY[k] + 30,
                     "[" + QString::number(m_IrPoints[k].x) + "," + QString::number(m_IrPoints[k].y) + "]");
  }
  EndReason reason = EndReason::Quit;
  bool end = false;
  if (m_nQuitFlag == 1) {
    LogToDebugFile(DBG_GUI, "paintEvent", 6, "ESC or RightButton: quit ComplexBrdCalibrate calibrate ");
    ++m_nQuitPaintCount;
    DrawTextOnPage(&painter, rect(), c.left() - 90, c.top() - 30, GetLocalStr(102));
    // The 21st repaint with the flag set ends the page. The checks run in the order quit,
    // disconnected, completed, and the first to reach its limit gives the reason.
    if (m_nQuitPaintCount > 20) end = true;
  }
  if (m_nBoardConnectStatus == 0) {
    LogToDebugFile(DBG_GUI, "paintEvent", 6, "  BoardDisconect: quit Complexbrd Calibrate");
    ++m_nDisconnectPaintCount;
    DrawTextOnPage(&painter, rect(), c.left() - 90, c.top() + 130, GetLocalStr(602));
    if (!end && m_nDisconnectPaintCount > 20) {
      end = true;
      reason = EndReason::Disconnected;
    }
  }
  if (m_nFinished == 1) {
    ++m_nOKPaintCount;
    DrawTextOnPage(&painter, rect(), c.left() - 90, c.top() - 30, GetLocalStr(103));
    // The success message is held for a shorter time than the others: the 11th repaint ends the
    // page, about half a second at the timer's rate.
    if (!end && m_nOKPaintCount > 10) {
      end = true;
      reason = EndReason::Completed;
    }
  }
  if (++s_nBlinkRepaints >= 10) {
    s_nBlinkRepaints = 0;
    m_bBlinkPhase = !m_bBlinkPhase;
  }
  if (m_nPaintCount >= 0 && m_nPaintCount <= 3) {
    const int i = m_nPaintCount;
    painter.setPen(penOf(m_bBlinkPhase ? Qt::green : Qt::black));
    painter.drawLine(m_nCrossHX1[i], m_nCrossHY1[i], m_nCrossHX2[i], m_nCrossHY2[i]);
    painter.drawLine(m_nCrossVX1[i], m_nCrossVY1[i], m_nCrossVX2[i], m_nCrossVY2[i]);
    // Bars appear from the first sample accepted for processing; the outlines are drawn first and
    // the fills over them.
    if (m_bShowProgress) {
      painter.setPen(green);
      painter.drawRect(m_nEmBarX[i], m_nEmBarY[i], m_nBarLength, m_nBarHeight);
      painter.drawRect(m_nIrBarX[i], m_nIrBarY[i], m_nBarLength, m_nBarHeight);
      painter.setBrush(QBrush(Qt::yellow, Qt::SolidPattern));
      painter.drawRect(m_nEmBarX[i], m_nEmBarY[i], emFill, m_nBarHeight);
      painter.drawRect(m_nIrBarX[i], m_nIrBarY[i], irFill, m_nBarHeight);
    }
  }
  painter.end();
  // The end closes the page: not from inside its own paint.
  if (end) QTimer::singleShot(0, this, [this, reason] { endPage(reason); });
}

void ComplexBrdCalibrate::endPage(EndReason reason) {
  // Several repaints may each have queued an end before the first one runs, so later calls must do
  // nothing.
  if (m_bEnded) return;
  m_bEnded = true;
  // A failed fit ended calibrate state already.
  if (reason != EndReason::Completed && m_nFitFailed == 0) Pub_EndCalibrate(Factory_CalibratePort());
  setCursor(Qt::ArrowCursor);
  if (m_pFlashTimer != nullptr) m_pFlashTimer->stop();
  // close runs closeEvent, which must find the ended flag already set; otherwise it would take
  // this for an early close and end calibrate state again.
  close();
  if (reason == EndReason::Quit) m_nQuitFlag = 0;
  if (reason == EndReason::Completed) m_nFinished = 0;
  gui_WidgetType = -1;
}

// Every way of closing switches the double-pen mode off; a page closed by
// anything but its end also takes the board out of calibrate state.
void ComplexBrdCalibrate::closeEvent(QCloseEvent* event) {
  LogToDebugFile(DBG_GUI, "closeEvent", 6, "  Close complexBrd calibrate, EMIRHID_ChangeDoubleModToNormal");
  g_nIREMSPECIAL = 0;
  gui_WidgetType = -1;
  event->accept();
  // Reached when the window is closed by other means than endPage. Setting the flag also disarms
  // any end still queued and stops further painting.
  if (!m_bEnded) {
    m_bEnded = true;
    if (m_pFlashTimer != nullptr) m_pFlashTimer->stop();
    LogToDebugFile(DBG_GUI, "closeEvent", 3, "composite calibration page closed before its end");
    // finish has already ended calibrate state if either flag is set.
    if (m_nFitFailed == 0 && m_nFinished == 0) Pub_EndCalibrate(Factory_CalibratePort());
  }
  EMIRHID_ChangeDoubleModToNormal();
}
