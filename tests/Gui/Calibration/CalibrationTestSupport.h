#pragma once
// Shared set-up of the calibration tests: an application root with the
// shipped texts, the pipeline's settings, and boards registered in the
// registry with a chosen hotkey layout.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QSettings>
#include <cstring>
#include <vector>

#include "../../Pub/PipelineTestSupport.h"
#include "Base/CalMapInfo.h"
#include "Gui/GuiGlobals.h"
#include "Settings/SettingsGlobals.h"
#include "Gui/Calibration/Calibrate.h"
#include "Pub/ConnectPool.h"
#include "Settings/Localisation.h"
#include "support/ConnectLimit.h"
#include "support/GuiTestSupport.h"
#include "support/SettingsSnapshot.h"
#include "support/TempAppRoot.h"
#include "support/TestLanguage.h"

namespace caltest {

struct Bars {
  int expressKey = 0;
  int checkKey = 0;
  int left = 0;
  int right = 0;
  int level = 0;
};

inline tagHotKeyInfo hotkeysOf(const Bars& b) {
  tagHotKeyInfo h = pipetest::noHotkeys();
  h.expressKey = b.expressKey;
  h.CheckKey = b.checkKey;
  h.nHasLeftKey = b.left;
  h.nHasRightKey = b.right;
  h.nHasLevelKey = b.level;
  return h;
}

class CalibrationFixture : public ::testing::Test {
 protected:
  // Several boards are connected at once.
  tessaly::test::ConnectLimitScope connectLimit_{MAX_CONNECT_NUM};
  void SetUp() override {
    tessaly::test::ensureApplication();
    QFile::copy(QString(TESSALY_SOURCE_DIR) + "/Config/lang.dat", root_.configDir() + "/lang.dat");
    snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", root_.configDir().toLocal8Bit().constData());
    language_.use("ENG");
    gui_WidgetType = -1;
    gui_seqNo = -1;
    g_nFakeCalibrate = 0;
    g_gui_bIsSubScreen = false;
    g_gui_nBoardPositon = 0;
    g_gui_nIsNoDriverCalMode = 0;
    g_gui_nSetSaveCalWindowOpened = 0;
    g_nNeedExtraPoints = 0;
    g_nFakeMultiple = 1;
    savedThreshold_ = g_nThreshold;  // a pressure board's calibration sets a new one
    g_nThreshold = 400;
    memset(g_stBoardScr, 0, sizeof g_stBoardScr);
    memset(g_stBoardPos, 0, sizeof g_stBoardPos);
    memset(g_stBoardCalInfo, 0, sizeof g_stBoardCalInfo);
  }
  void TearDown() override {
    for (Calibrate* page : pages_) delete page;
    for (int comNo : added_) {
      while (g_cPool.GetSeq(comNo) >= 0) g_cPool.RemoveFromPool(comNo);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    snprintf(g_szConfigPath, sizeof g_szConfigPath, "%s", "");
    g_nThreshold = savedThreshold_;
    g_nNeedExtraPoints = 0;
    gui_WidgetType = -1;
    gui_seqNo = -1;
  }

  // Registers a board (slot returned) with the page's acceptance values.
  int addBoard(int comNo, int boardType, const Bars& bars = Bars{}, int connectType = WIRE_COM,
               const char* sn = "CAL-TEST") {
    tagConnectInfo c = pipetest::boardRecord(comNo, boardType, sn);
    c.connectType = connectType;
    c.CalibratePoints = 3;
    c.CalibrateOffset = 500;
    c.CalibrateJump = 1200;
    tagFreqInfo f;
    memset(&f, 0, sizeof f);
    EXPECT_EQ(g_cPool.AddToPool(c, hotkeysOf(bars), f), 0);
    added_.push_back(comNo);
    return g_cPool.GetSeq(comNo);
  }

  // A page for the board of slot seq, prepared as an opener prepares it
  // (without its blink timer: tests repaint it themselves).
  Calibrate* openPage(int seq, int mode) {
    gui_seqNo = seq;
    g_nFakeCalibrate = mode;
    auto* page = new Calibrate(nullptr);
    page->setWindowFlags(Qt::FramelessWindowHint);
    page->OnInitDialog();
    pages_.push_back(page);
    return page;
  }

  QString settingsFile() const { return root_.configDir() + "/serverconfig.dat"; }

  tessaly::test::TempAppRoot root_{8};
  pipetest::PipelineSettings settings_;
  tessaly::test::LanguageScope language_;
  // The boards' screens, places and presets and the other settings a case changes.
  tessaly::test::SettingsScope keptSettings_;
  int savedThreshold_ = 0;
  std::vector<int> added_;
  std::vector<Calibrate*> pages_;
};

}  // namespace caltest
