#pragma once
// Shared set-up of the test page and factory page tests: the calibration
// tests' application root, texts and board registry, a main screen the size
// of the offscreen desktop, a calibration for a board, and a stand-in for
// the production page behind its interface.

#include <QApplication>
#include <QDesktopWidget>
#include <QImage>
#include <string>
#include <vector>

#include "../Calibration/CalibrationTestSupport.h"
#include "Base/GuiGlobals.h"
#include "Gui/Factory/ProductionPage.h"
#include "Pub/Output/ScreenGeometry.h"

namespace factorytest {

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

inline QColor pixel(const QImage& image, int x, int y) { return QColor(image.pixel(x, y)); }

}  // namespace factorytest
