#pragma once
// Shared set-up of the test page and factory page tests: the calibration
// tests' application root, texts and board registry, a main screen the size
// of the offscreen desktop, a calibration for a board, and a stand-in for
// the production page behind its interface.

#include <QApplication>
#include <QDesktopWidget>
#include <QImage>
#include <cstdlib>
#include <string>
#include <vector>

#include "../Calibration/CalibrationTestSupport.h"
#include "Gui/GuiGlobals.h"
#include "Gui/Factory/FactoryGlobals.h"
#include "Gui/Factory/HotKeyTest.h"
#include "Gui/Factory/ProductionPage.h"
#include "Pub/Output/ScreenGeometry.h"

namespace factorytest {

// Writes every row the test page has for the board on comNo: ten pens'
// rows, a lift after them (the lift's words and the lifted point's status
// row), then a press on the right bar's fourth key (the hotkey row).
inline void writeEveryRow(HotKeyTest& page, int comNo) {
  tagTestPointInfo point{};
  point.penType = 1;
  point.OrgX = 30000;
  point.OrgY = 30000;
  for (int pen = 1; pen <= 10; ++pen) {
    point.penID = pen;
    page.drawAdjustPointImage(comNo, 0, point);
  }
  page.drawAdjustPointImageUp();
  point.penID = 1;
  point.penType = 3;
  page.drawAdjustPointImage(comNo, 0, point);
  tagTestButtonInfo press{};
  press.buttonNo = 3;
  press.posFlag = 1;
  press.offX = 12345;
  press.offY = 12345;
  page.drawRightImage(press);
}

// The production page's calls, in order.
class ProductionDouble : public ProductionPageCalls {
 public:
  void SetNoDriverRealKeyInfo() override { calls.push_back("SetNoDriverRealKeyInfo"); }
  void SetButtonStatus(int button, bool enabled) override {
    calls.push_back("SetButtonStatus(" + std::to_string(button) + "," + (enabled ? "true" : "false") + ")");
  }
  bool IsHotkeyCoordValid() override {
    calls.push_back("IsHotkeyCoordValid");
    return coordValid;
  }
  std::vector<std::string> calls;
  bool coordValid = false;
};

class FactoryFixture : public caltest::CalibrationFixture {
 protected:
  void SetUp() override {
    savedThreshold_ = g_nThreshold;
    CalibrationFixture::SetUp();
    const QRect desktop = QApplication::desktop()->geometry();
    g_nMainScreenX = desktop.width();
    g_nMainScreenY = desktop.height();
    g_strForceKey.hotkeyFlag = 1;
    g_nFakeMultiple = 1;
    g_nFlashMode = 0;
    g_nIREMSPECIAL = 0;
    memset(&g_stBoardInfo, 0, sizeof g_stBoardInfo);
  }
  void TearDown() override {
    g_nFlashMode = 0;
    g_nIREMSPECIAL = 0;
    memset(&g_stBoardInfo, 0, sizeof g_stBoardInfo);
    CalibrationFixture::TearDown();
    g_nThreshold = savedThreshold_;
  }

  // Nine points that map the board's range onto its screen rectangle.
  static void calibrate(int seq) {
    tagPoint pts[CALIBRATE_POINT_NUM];
    pipetest::identityCalibration(pts);
    ASSERT_EQ(g_cPool.SetCalInfo(seq, CALIBRATE_POINT_NUM, pts), 0);
  }

  // A board whose screen is the whole main screen.
  int addScreenBoard(int comNo, int boardType, const caltest::Bars& bars = caltest::Bars{}) {
    const int seq = addBoard(comNo, boardType, bars);
    g_cPool.m_stConnectInfo[seq].ActScreenX = g_nMainScreenX;
    g_cPool.m_stConnectInfo[seq].ActScreenY = g_nMainScreenY;
    return seq;
  }

  int savedThreshold_ = 0;
};

// The hotkey bars' nominal key size and gap (the production page's table).
constexpr int kNomWidth = 100, kNomHeight = 200, kNomInterval = 20;

struct Geo {
  int height, width, interval, x0, y0, x1, y1;
};

// The bar geometry as the formulas give it, computed here on its own.
inline Geo expectedBar(tagPoint F, tagPoint S, int n, bool bottom) {
  const int d = bottom ? std::abs(F.x - S.x) : std::abs(F.y - S.y);
  const double s = static_cast<double>(d) / (n - 1) / ((bottom ? kNomWidth : kNomHeight) + kNomInterval);
  Geo g;
  g.height = static_cast<int>(kNomHeight * s);
  g.width = static_cast<int>(kNomWidth * s);
  g.interval = static_cast<int>(kNomInterval * s);
  const int w = g.width / 2, h = g.height / 2;
  const bool before = bottom ? F.x < S.x : F.y < S.y;
  if (before) {
    g.x0 = std::abs(F.x - w);
    g.x1 = F.x + w;
    g.y0 = std::abs(F.y - h);
    g.y1 = F.y + h;
  } else {
    g.x0 = F.x + w;
    g.x1 = std::abs(F.x - w);
    g.y0 = F.y + h;
    g.y1 = std::abs(F.y - h);
  }
  return g;
}

// The production page's record of a board with these bars, and its key table.
inline void setHotkeyBars(int left, int right, int bottom, int type = 0) {
  g_stBoardInfo.boardtype = type;
  g_stBoardInfo.nLeftHotkeyNum = left;
  g_stBoardInfo.nRightHotkeyNum = right;
  g_stBoardInfo.nBottomHotkeyNum = bottom;
  g_stBoardInfo.hotkeywidth = kNomWidth;
  g_stBoardInfo.hotkeyheight = kNomHeight;
  g_stBoardInfo.hotkeyinterval = kNomInterval;
  for (int i = 0; i < left; ++i) g_stKeyInfo.nSeqNo[i] = i + 1;
  for (int i = 0; i < right; ++i) g_stKeyInfo.nSeqNo[50 + i] = left + i + 1;
  for (int i = 0; i < bottom; ++i) g_stKeyInfo.nSeqNo[100 + i] = left + right + i + 1;
  g_stKeyInfo.nLeftKeyNum = left;
  g_stKeyInfo.nRightKeyNum = right;
  g_stKeyInfo.nBottomKeyNum = bottom;
}

inline QColor pixel(const QImage& image, int x, int y) { return QColor(image.pixel(x, y)); }

}  // namespace factorytest
