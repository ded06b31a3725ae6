/*
 * Turns board samples into the ends of the hotkey bars, numbered 0 to 5 with two each for left,
 * right and bottom. OnInitDialog picks the first end whose bar has keys, and StartFlash then keeps
 * the page repainting. OnWBClicked gathers samples into a run, GotoNextPoint stores the mean and
 * moves on, and finish saves the ends and derives the key rectangles. The delayed closing hangs on
 * paintEvent, which counts its own repaints, so the timer must run until endPage. m_bEnded keeps
 * endPage and closeEvent from both ending the page.
 */
#include "Gui/Factory/HotkeyCalibrate.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QTimer>
#include <cstdlib>

#include "Base/BoardTraits.h"
#include "Base/DebugLog.h"
#include "Gui/GuiGlobals.h"
#include "Gui/Factory/FactoryGlobals.h"
#include "Gui/Factory/FactoryPageBasics.h"
#include "Gui/Widgets/PageText.h"
#include "Pub/ConnectPool.h"
#include "Pub/Output/ScreenGeometry.h"
#include "Pub/Pipeline/PointDispatch.h"
#include "Settings/HotkeyBars.h"
#include "Settings/Localisation.h"

namespace {

const char* const kFn = "HotkeyCalibrate";

QPen greenPen() { return QPen(QBrush(Qt::green), 1.0, Qt::SolidLine, Qt::RoundCap, Qt::BevelJoin); }

}  // namespace

HotkeyCalibrate::HotkeyCalibrate(QWidget* parent) : QDialog(parent) {
  m_pen = new QPen;
  m_brush = new QBrush;
  Factory_DarkPage(this);
}

HotkeyCalibrate::~HotkeyCalibrate() {
  // The timer is also a Qt child of the page. Deleting it here takes it off the child list, so the
  // base destructor does not delete it again.
  if (m_pFlashTimer != nullptr) {
    m_pFlashTimer->stop();
    delete m_pFlashTimer;
  }
  delete m_pen;
  delete m_brush;
}

// A negative slot and a configured count of 0 both give 0; progressFillWidth treats them alike.
int HotkeyCalibrate::calibratePoints() const {
  const int seq = Factory_CalibrateSlot();
  return seq >= 0 ? g_cPool.m_stConnectInfo[seq].CalibratePoints : 0;
}

// Integer division maps both ends of a bar to one number: 0 and 1 give left, 2 and 3 right, 4 and
// 5 bottom. Larger values would also fall to bottom, so callers keep end within 0 to 5.
bool HotkeyCalibrate::barHasKeys(int end) const {
  const int bar = end / 2;
  const int n = bar == 0 ? g_stBoardInfo.nLeftHotkeyNum : bar == 1 ? g_stBoardInfo.nRightHotkeyNum
                                                                   : g_stBoardInfo.nBottomHotkeyNum;
  return n != 0;
}

void HotkeyCalibrate::OnInitDialog() {
  gui_WidgetType = 3;
  LogToDebugFile(DBG_GUI, kFn, 6, "HotkeyCalibrate::OnInitDialog");
  m_dTargetWidth = m_dTargetHeight = 20.0;
  m_bShowMarker = true;
  // Without any bar there is no first end; samples are ignored then.
  if (g_stBoardInfo.nLeftHotkeyNum != 0) {
    m_nAdjustCount = m_nPaintCount = 0;
  } else if (g_stBoardInfo.nRightHotkeyNum != 0) {
    m_nAdjustCount = m_nPaintCount = 2;
  } else if (g_stBoardInfo.nBottomHotkeyNum != 0) {
    m_nAdjustCount = m_nPaintCount = 4;
  }
  // Far from ordinary coordinates, so OnWBClicked does not take the first end's samples for a pen
  // still resting on a previous end.
  m_nOldX = m_nOldY = 0xFFFF;
  m_nEffectivePoints = m_nPreX = m_nPreY = 0;
  m_nQuitFlag = m_nFinished = m_nQuitPaintCount = m_nOKPaintCount = 0;
  m_nMarkerLength = 60;
  m_nMarkerHeight = 10;
  layOut(g_nMainScreenX, g_nMainScreenY);
  tessaly::followScreenGeometry(this, &HotkeyCalibrate::followScreens);
}

// Marker arrays are indexed by end number. For 1920 x 1080 the left markers start at x 30 and the
// right ones at 1830, which leaves 30 pixels beyond their 60 pixel width; the upper ones sit at y
// 245, the lower at 970 and the bottom pair at 1055.
void HotkeyCalibrate::layOut(int W, int H) {
  m_nScreenWidth = W;
  m_nScreenHeight = H;
  m_rectCenter = QRect(static_cast<int>((W - 20.0) / 2), static_cast<int>((H - 20.0) / 2), 20, 20);
  const int xs[6] = {30, 30, W - 90, W - 90, 250, W - 310};
  const int ys[6] = {H / 4 - 25, H - 110, H / 4 - 25, H - 110, H - 25, H - 25};
  for (int i = 0; i < 6; ++i) {
    m_nMarkerX[i] = xs[i];
    m_nMarkerY[i] = ys[i];
  }
}

void HotkeyCalibrate::followScreens() {
  if (m_bEnded) return;
  Factory_CoverDesktop(this);
  layOut(g_nMainScreenX, g_nMainScreenY);
  update();
}

// Each call makes a new timer, so call it once per page. Its 50 ms beat also sets how long the
// closing notices stay.
void HotkeyCalibrate::StartFlash() {
  m_pFlashTimer = new QTimer(this);
  connect(m_pFlashTimer, &QTimer::timeout, this, &HotkeyCalibrate::FlashCalibrate);
  m_pFlashTimer->start(50);
}

void HotkeyCalibrate::FlashCalibrate() { update(); }

// m_nPreX at 0 is the mark for "no run", so the next sample starts a fresh one. The mean in
// m_nEffectiveX and m_nEffectiveY is left alone, because OnWBClicked still hands it on after this
// call.
void HotkeyCalibrate::clearRun() {
  m_nEffectivePoints = 0;
  m_nPreX = m_nPreY = 0;
  m_nSumX = m_nSumY = 0;
}

void HotkeyCalibrate::OnWBClicked(int nX, int nY) {
  LogToDebugFile(DBG_GUI, "OnWBClicked", 8, "g_stBoardInfo.nLeftHotkeyNum == %d", g_stBoardInfo.nLeftHotkeyNum);
  LogToDebugFile(DBG_GUI, "OnWBClicked", 8, "g_stBoardInfo.nRightHotkeyNum == %d", g_stBoardInfo.nRightHotkeyNum);
  LogToDebugFile(DBG_GUI, "OnWBClicked", 8, "g_stBoardInfo.nBottomHotkeyNum == %d", g_stBoardInfo.nBottomHotkeyNum);
  if (g_stBoardInfo.nLeftHotkeyNum == 0 && g_stBoardInfo.nRightHotkeyNum == 0 && g_stBoardInfo.nBottomHotkeyNum == 0) {
    return;
  }
  const int seq = Factory_CalibrateSlot();
  if (seq < 0 || m_nFinished != 0 || m_nAdjustCount > 5) return;
  const tagConnectInfo& c = g_cPool.m_stConnectInfo[seq];
  if (!m_bShowMarker) m_bShowMarker = true;
  // The first sample of a run serves as its own mean, so it passes the offset test below and is
  // counted as well.
  if (m_nPreX == 0) {
    m_nPreX = m_nEffectiveX = nX;
    m_nPreY = m_nEffectiveY = nY;
    m_nSumX = m_nSumY = 0;
    m_nEffectivePoints = 0;
  }
  LogToDebugFile(DBG_GUI, "OnWBClicked", 6, "HotkeyCalibrate::OnWBClicked1(m_nPreX=%d, m_nPreY=%d)!!!!", m_nPreX, m_nPreY);
  LogToDebugFile(DBG_GUI, "OnWBClicked", 6, "HotkeyCalibrate::OnWBClicked1(nX=%d, nY=%d, m_nEffectivePoints=%d)!!!!", nX,
                 nY, m_nEffectivePoints);
  LogToDebugFile(DBG_GUI, "OnWBClicked", 6, "HotkeyCalibrate::OnWBClicked1(m_nOldX=%d, m_nOldY=%d)!!!!", m_nOldX, m_nOldY);
  LogToDebugFile(DBG_GUI, "OnWBClicked", 6,
                 "HotkeyCalibrate::OnWBClicked1(m_nEffectiveX=%d, m_nEffectiveY=%d, CalibrateOffset=%d,CalibrateJump=%d)!!!!",
                 m_nEffectiveX, m_nEffectiveY, c.CalibrateOffset, c.CalibrateJump);
  // The pen still rests on the end just taken.
  if (m_nPreX != 0 && m_nPreY != 0 && std::abs(nX - m_nOldX) + std::abs(nY - m_nOldY) < c.CalibrateJump) {
    // Nothing is counted while the pen rests, so the progress bar stays empty until it has moved
    // at least CalibrateJump away, measured as the x and y distances added together.
    m_nPreX = nX;
    m_nPreY = nY;
    return;
  }
  LogToDebugFile(DBG_GUI, "OnWBClicked", 6,
                 "HotkeyCalibrate::OnWBClicked222(nX=%d,m_nEffectiveX=%d) (nY=%d, m_nEffectiveY=%d)(CalibrateOffset=%d)!!!!",
                 nX, m_nEffectiveX, nY, m_nEffectiveY, c.CalibrateOffset);
  // Each axis is checked by itself against the running mean, not against the previous sample, so a
  // slow drift ends the run too.
  if (std::abs(nX - m_nEffectiveX) < c.CalibrateOffset && std::abs(nY - m_nEffectiveY) < c.CalibrateOffset) {
    m_nPreX = nX;
    m_nPreY = nY;
    ++m_nEffectivePoints;
    m_nSumX += nX;
    m_nSumY += nY;
    // Integer mean of the run so far: x samples 100 and 104 give 100, then 204 / 2 = 102.
    m_nEffectiveX = m_nSumX / m_nEffectivePoints;
    m_nEffectiveY = m_nSumY / m_nEffectivePoints;
    LogToDebugFile(DBG_GUI, "OnWBClicked", 6, "HotkeyCalibrate::OnWBClicked3333(m_nEffectivePoints=%d,CalibratePoints=%d)!!!!",
                   m_nEffectivePoints, c.CalibratePoints);
    // One sample more than the setting is needed: with CalibratePoints 10 the eleventh takes the
    // end.
    if (m_nEffectivePoints > c.CalibratePoints) {
      clearRun();
      GotoNextPoint(m_nEffectiveX, m_nEffectiveY);
    }
  } else {
    // The stray sample is dropped; the one after it begins the new run.
    clearRun();
  }
}

// Lifting the pen discards a partial run, so the samples of an end come from one unbroken contact.
// Ends already taken stay.
void HotkeyCalibrate::OnWBPenLeftBoard() { clearRun(); }

// Stores the end just measured and chooses the next. m_nAdjustCount is raised first, so in the
// switch it is the number of the following end, and bars without keys are passed over there.
void HotkeyCalibrate::GotoNextPoint(int nX, int nY) {
  LogToDebugFile(DBG_GUI, "GotoNextPoint", 6, "HotkeyCalibrate::GotoNextPoint");
  // Keeps the index into m_BarEnds within 0 to 5.
  if (m_nAdjustCount < 0 || m_nAdjustCount > 5) return;
  ++m_nAdjustCount;
  m_nOldX = nX;
  m_nOldY = nY;
  m_BarEnds[m_nAdjustCount - 1] = {nX, nY};
  LogToDebugFile(DBG_GUI, "GotoNextPoint", 6, "HotkeyCalibrate::m_nAdjustCount == %d", m_nAdjustCount);
  LogToDebugFile(DBG_GUI, "GotoNextPoint", 6, "HotkeyCalibrate::m_nPaintCount == %d", m_nPaintCount);
  const bool right = g_stBoardInfo.nRightHotkeyNum != 0, bottom = g_stBoardInfo.nBottomHotkeyNum != 0;
  switch (m_nAdjustCount) {
    case 1:
      if (g_stBoardInfo.nLeftHotkeyNum != 0) m_nPaintCount = 1;
      break;
    case 2:
      if (right) {
        m_nPaintCount = 2;
      } else if (bottom) {
        // Left is done and there is no right bar: both counters jump to 4, so the next end is
        // stored as the first bottom end and not as a right one.
        m_nPaintCount = m_nAdjustCount = 4;
      } else {
        finish();
      }
      break;
    case 3: m_nPaintCount = 3; break;
    case 4:
      if (bottom) {
        m_nPaintCount = 4;
      } else {
        finish();
      }
      break;
    case 5: m_nPaintCount = 5; break;
    case 6: finish(); break;
    default: break;
  }
}

// The order matters: the ends of bars without keys are zeroed before saving, and the saved points
// are what SetHotkeyBoundInfo works from. The production page adjusts the hotkey table between the
// two, before the rectangles are computed.
void HotkeyCalibrate::finish() {
  LogToDebugFile(DBG_GUI, "GotoNextPoint", 6, "GtoNextPoint:: m_nAdjustCount >=7");
  // 7 lies past the last end, so paintEvent draws no prompt or marker but still labels the ends
  // taken.
  m_nAdjustCount = m_nPaintCount = 7;
  m_bShowMarker = false;
  m_nFinished = 1;
  for (int end = 0; end < 6; ++end) {
    if (!barHasKeys(end)) m_BarEnds[end] = {0, 0};
  }
  LogToDebugFile(DBG_GUI, "GotoNextPoint", 6, "Hotkey Calibrate Ok,exit");
  Pub_EndCalibrate(Factory_CalibratePort());
  SaveHotkeyCalibrateParm(6, m_BarEnds);
  // An empty lookup must be tested first, since calling an empty std::function throws.
  ProductionPageCalls* production = m_productionPage ? m_productionPage() : nullptr;
  if (production == nullptr) {
    LogToDebugFile(DBG_GUI, "GotoNextPoint", 3, "no production page: hotkey table not matched to the bars");
  } else {
    production->SetNoDriverRealKeyInfo();
  }
  SetHotkeyBoundInfo();
  if (production == nullptr) {
    LogToDebugFile(DBG_GUI, "GotoNextPoint", 3, "no production page: burn button not enabled");
  } else {
    production->SetButtonStatus(5, true);
  }
}

void HotkeyCalibrate::SaveHotkeyCalibrateParm(int pointsNum, tagPoint* points) {
  // g_pHotkeyCalibratePoints holds eight points.
  if (pointsNum > 8) pointsNum = 8;
  ::SaveHotkeyCalibrateParm(pointsNum, points, g_stRealHotkeyInfo, g_stBoardInfo, g_pHotkeyCalibratePoints);
}

int HotkeyCalibrate::SetHotkeyBoundInfo() {
  // The leading :: reaches the free function; the plain name would find this member.
  return ::SetHotkeyBoundInfo(g_stKeyInfo, g_stRealHotkeyInfo, g_pHotkeyCalibratePoints);
}

int HotkeyCalibrate::progressFillWidth() const {
  // With CalibratePoints 0 an end is taken on its first sample: the bar shows full.
  const int need = calibratePoints();
  if (need <= 0) return m_nMarkerLength;
  // Scales the count to the 60 pixel marker: 5 of 10 samples fill 30 pixels.
  return static_cast<int>(static_cast<double>(m_nEffectivePoints) / need * 60);
}

void HotkeyCalibrate::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    // Escape is kept from QDialog, which would close the page at once. The flag lets paintEvent
    // show the quit notice first.
    m_nQuitFlag = 1;
    return;
  }
  QWidget::keyPressEvent(event);
}

// Draws the page and also drives its ending: the notice counters advance once per repaint, about
// every 50 ms from the timer.
void HotkeyCalibrate::paintEvent(QPaintEvent*) {
  if (m_bEnded) return;
  QPainter painter(this);
  const QPen pen = greenPen();
  painter.setPen(pen);
  QFont font = QApplication::font();
  font.setPointSize(15);
  painter.setFont(font);
  const int W = m_nScreenWidth, H = m_nScreenHeight;
  const QRect& c = m_rectCenter;
  if (m_nFinished == 0) {
    DrawTextOnPage(&painter, rect(), c.left() - 90, c.top() - 80,
                   GetLocalStr(Board_HotkeyCalibrateTextIsFrame(g_stBoardInfo.boardtype) ? 101 : 100));
  }
  const int progress = progressFillWidth();
  for (int e = 0; e < m_nPaintCount && e <= 5; ++e) {
    if (!barHasKeys(e)) continue;
    const QString label = "[" + QString::number(m_BarEnds[e].x) + "," + QString::number(m_BarEnds[e].y) + "]";
    // Right-hand labels start 85 pixels left of their marker, at 1745 instead of 1830 on a 1920
    // wide screen, to leave room for the text.
    const int dx = (e == 2 || e == 3) ? -85 : 0;
    painter.drawText(m_nMarkerX[e] + dx, m_nMarkerY[e], label);
  }
  if (m_nPaintCount >= 0 && m_nPaintCount <= 5 && barHasKeys(m_nPaintCount)) {
    int prompt;
    switch (m_nPaintCount) {
      case 0: prompt = 104; break;
      case 1: prompt = 105; break;
      case 2: prompt = 106; break;
      case 3: prompt = 107; break;
      case 4: prompt = 94; break;
      default: prompt = 95; break;
    }
    const QString text = GetLocalStr(prompt);
    // The measured width right-aligns the prompts of ends 2, 3 and 5: a 300 pixel text on a 1920
    // wide screen starts at 1590 and ends 30 pixels before the edge.
    const int w = painter.fontMetrics().horizontalAdvance(text);
    const QPoint at[6] = {{100, H / 4},          {100, H - 130}, {W - w - 30, H / 4 + 10},
                          {W - w - 30, H - 130}, {140, H - 40},  {W - w - 40, H - 40}};
    DrawTextOnPage(&painter, rect(), at[m_nPaintCount].x(), at[m_nPaintCount].y(), text);
  }
  bool end = false, quit = false;
  if (m_nQuitFlag == 1) {
    LogToDebugFile(DBG_GUI, "paintEvent", 6, "ESC or RightButton: quit Hotkey calibrate ");
    ++m_nQuitPaintCount;
    DrawTextOnPage(&painter, rect(), c.left() - 90, c.top() - 30, GetLocalStr(102));
    if (m_nQuitPaintCount > 20) end = quit = true;
  }
  if (m_nFinished == 1) {
    ++m_nOKPaintCount;
    DrawTextOnPage(&painter, rect(), c.left() - 90, c.top() - 30, GetLocalStr(103));
    if (m_nOKPaintCount > 10) end = true;
  }
  if (m_bShowMarker && m_nPaintCount >= 0 && m_nPaintCount <= 5) {
    const int x = m_nMarkerX[m_nPaintCount], y = m_nMarkerY[m_nPaintCount];
    painter.setPen(pen);
    painter.drawRect(x, y, m_nMarkerLength, m_nMarkerHeight);
    painter.setBrush(QBrush(Qt::yellow, Qt::SolidPattern));
    painter.drawRect(x, y, progress, m_nMarkerHeight);
  }
  painter.end();
  // The end closes the page: not from inside its own paint.
  if (end) QTimer::singleShot(0, this, [this, quit] { endPage(quit); });
}

// Further repaints may queue this call again before it runs; the guard drops the repeats.
void HotkeyCalibrate::endPage(bool quit) {
  if (m_bEnded) return;
  // Set before close(), so that closeEvent does not end the calibration again. It is not set back,
  // so a page object serves one run.
  m_bEnded = true;
  // After a normal finish this was already done in finish().
  if (quit) Pub_EndCalibrate(Factory_CalibratePort());
  setCursor(Qt::ArrowCursor);
  if (m_pFlashTimer != nullptr) m_pFlashTimer->stop();
  close();
  if (quit) {
    m_nQuitFlag = 0;
  } else {
    m_nFinished = 0;
  }
  gui_WidgetType = -1;
}

// A page closed by anything but its end (a desktop shortcut, the window
// manager) still takes the board out of calibrate state.
void HotkeyCalibrate::closeEvent(QCloseEvent* event) {
  event->accept();
  gui_WidgetType = -1;
  if (!m_bEnded) {
    m_bEnded = true;
    if (m_pFlashTimer != nullptr) m_pFlashTimer->stop();
    LogToDebugFile(DBG_GUI, "closeEvent", 3, "hotkey calibration page closed before its end");
    Pub_EndCalibrate(Factory_CalibratePort());
  }
}
