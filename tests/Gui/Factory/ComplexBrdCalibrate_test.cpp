// The composite-board factory page: the samples it drops and averages per
// target, the EM-to-IR transform it fits, what it asks of the production
// page, and how it ends.

#include <QKeyEvent>
#include <cmath>

#include "Com/DeviceGlobals.h"
#include "FactoryTestSupport.h"
#include "support/EndingThread.h"
#include "support/Wait.h"
#include "Pub/PubSignals.h"
#include "Gui/ClassInstance.h"
#include <thread>
#include "Gui/Factory/ComplexBrdCalibrate.h"
#include "Gui/Factory/FactoryGlobals.h"
#include "Gui/Factory/FactoryPages.h"
#include "Gui/MainWindow.h"
#include "Pub/Pipeline/PointDispatch.h"

using tessaly::test::waitUntil;

namespace {

constexpr int kComNo = 501;
constexpr int kEm = 1, kIr = 0;

// A known bilinear EM-to-IR relation.
struct Bilinear {
  double c[8] = {0.93, 0.021, 1.5e-6, 1200.0, -0.017, 1.04, -2.0e-6, 800.0};
  tagPoint operator()(tagPoint em) const {
    const double x = em.x, y = em.y;
    return {static_cast<int>(std::lround(c[0] * x + c[1] * y + c[2] * x * y + c[3])),
            static_cast<int>(std::lround(c[4] * x + c[5] * y + c[6] * x * y + c[7]))};
  }
};

const tagPoint kEmTargets[4] = {{5000, 4000}, {60000, 4500}, {59000, 61000}, {6000, 60000}};

class ComplexBrdCalibratePage : public factorytest::FactoryFixture {
 protected:
  void SetUp() override {
    FactoryFixture::SetUp();
    seq_ = addScreenBoard(kComNo, 11);
    gui_seqNo = seq_;
    s_nEmNum = s_nIrNum = 0;
    g_stBoardInfo.boardtype = 11;
    GUI_SS = new DizuDavidComm;
  }
  void TearDown() override {
    for (ComplexBrdCalibrate* page : cpages_) delete page;
    GUI_SS->burnBoardInfo = nullptr;
    delete GUI_SS;
    GUI_SS = nullptr;
    g_com_nEMIRHIDBurnDoubleMod = 0;
    s_nEmNum = s_nIrNum = 0;
    FactoryFixture::TearDown();
  }

  ComplexBrdCalibrate* open() {
    Pub_EndCalibrate(kComNo);
    ComplexBrdCalibrate* page = OpenComplexBrdCalibratePage();
    page->m_pFlashTimer->stop();
    page->hide();  // only the test's repaints count
    cpages_.push_back(page);
    return page;
  }

  // The samples of one target: the drops, then CalibratePoints of each kind
  // at exactly the means.
  static void touchTarget(ComplexBrdCalibrate* page, tagPoint em, tagPoint ir) {
    for (int i = 0; i < 20; ++i) {
      page->OnWBClicked(kEm, em.x, em.y);
      if (i % 2 == 0) page->OnWBClicked(kIr, ir.x, ir.y);
    }
  }

  static int repaintsUntilClosed(ComplexBrdCalibrate* page, int limit = 40) {
    for (int n = 1; n <= limit; ++n) {
      page->grab();
      QCoreApplication::processEvents();
      if (gui_WidgetType == -1) return n;
    }
    return -1;
  }

  int seq_ = -1;
  std::vector<ComplexBrdCalibrate*> cpages_;
};

TEST_F(ComplexBrdCalibratePage, OpeningStepsAndDrops) {
  ComplexBrdCalibrate* page = open();
  EXPECT_EQ(g_nIREMSPECIAL, 1);
  EXPECT_EQ(g_com_nEMIRHIDBurnDoubleMod.load(), 1);
  EXPECT_EQ(gui_WidgetType, 4);
  EXPECT_EQ(GUI_SS->complexBrdCalibrate, page);
  EXPECT_EQ(g_cPool.m_stConnectInfo[seq_].comStatus, BOARD_STATUS_CALIBRATING);
  // 14 EM samples and 4 IR samples are dropped, then each run takes
  // CalibratePoints (3) samples.
  for (int i = 0; i < 14; ++i) page->OnWBClicked(kEm, 5000, 4000);
  EXPECT_EQ(page->m_nEmEffectivePoints, 0);
  for (int i = 0; i < 4; ++i) page->OnWBClicked(kIr, 6000, 5000);
  EXPECT_EQ(page->m_nIrEffectivePoints, 0);
  for (int i = 0; i < 3; ++i) page->OnWBClicked(kEm, 5000, 4000);
  EXPECT_EQ(page->m_nEmEffectivePoints, 3);
  EXPECT_EQ(page->emProgress(), 60);
  page->OnWBClicked(kIr, 6000, 5000);
  page->OnWBClicked(kIr, 6000, 5000);
  EXPECT_EQ(page->irProgress(), 40);
  EXPECT_EQ(page->m_nAdjustCount, 0);
  page->OnWBClicked(kIr, 6000, 5000);
  EXPECT_EQ(page->m_nAdjustCount, 1);
  EXPECT_EQ(page->m_EmPoints[0].x, 5000);
  EXPECT_EQ(page->m_IrPoints[0].y, 5000);
  EXPECT_EQ(s_nEmNum, 0);
  EXPECT_EQ(s_nIrNum, 0);
}

// The drop counters outlive a page left in the middle of a target.
TEST_F(ComplexBrdCalibratePage, DropCountersCarryOverToTheNextPage) {
  ComplexBrdCalibrate* first = open();
  for (int i = 0; i < 10; ++i) first->OnWBClicked(kEm, 5000, 4000);
  first->close();
  EXPECT_EQ(s_nEmNum, 10);
  ComplexBrdCalibrate* second = open();
  for (int i = 0; i < 4; ++i) second->OnWBClicked(kEm, 5000, 4000);
  EXPECT_EQ(second->m_nEmEffectivePoints, 0);
  second->OnWBClicked(kEm, 5000, 4000);
  EXPECT_EQ(second->m_nEmEffectivePoints, 1);
}

// An EM stray clears only the EM run; a sample of another kind changes no
// run but re-checks the target.
TEST_F(ComplexBrdCalibratePage, StrayClearsItsOwnRunAndOtherKindsRecheck) {
  ComplexBrdCalibrate* page = open();
  s_nEmNum = 14;
  s_nIrNum = 4;
  page->OnWBClicked(kEm, 5000, 4000);
  page->OnWBClicked(kEm, 5000, 4000);
  page->OnWBClicked(kIr, 6000, 5000);
  page->OnWBClicked(kIr, 6000, 5000);
  page->OnWBClicked(kEm, 9000, 4000);  // outside the EM window (500)
  EXPECT_EQ(page->m_nEmEffectivePoints, 0);
  EXPECT_EQ(page->m_nIrEffectivePoints, 2);
  EXPECT_EQ(s_nEmNum, 17);
  EXPECT_EQ(s_nIrNum, 6);
  page->OnWBClicked(kEm, 5000, 4000);
  page->OnWBClicked(kEm, 5000, 4000);
  EXPECT_EQ(page->m_nAdjustCount, 0);
  g_cPool.m_stConnectInfo[seq_].CalibratePoints = 2;
  page->OnWBClicked(2, 1, 1);
  EXPECT_EQ(page->m_nAdjustCount, 1);
  EXPECT_EQ(page->m_EmPoints[0].x, 5000);
  // Below 1, one sample a run is still needed.
  g_cPool.m_stConnectInfo[seq_].CalibratePoints = 0;
  page->OnWBClicked(2, 1, 1);
  EXPECT_EQ(page->m_nAdjustCount, 1);
}

// Four targets of a board whose EM and IR layers are related by a known
// bilinear map: the fit reproduces the IR means and maps inner points within
// 1 unit; the float copy is the rounded double.
TEST_F(ComplexBrdCalibratePage, FitsTheKnownBilinearMap) {
  const Bilinear map;
  ComplexBrdCalibrate* page = open();
  for (const tagPoint& em : kEmTargets) touchTarget(page, em, map(em));
  ASSERT_EQ(page->m_nFinished, 1);
  EXPECT_EQ(page->m_nPaintCount, 5);
  EXPECT_EQ(g_cPool.m_stConnectInfo[seq_].comStatus, BOARD_STATUS_NORMAL);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(g_pEmCalibratePoints[i].x, kEmTargets[i].x);
    EXPECT_EQ(g_pIrCalibratePoints[i].y, map(kEmTargets[i]).y);
  }
  const double* c = g_dTransforParam;
  auto apply = [c](double x, double y) {
    return std::pair<double, double>{c[0] * x + c[1] * y + c[2] * x * y + c[3], c[4] * x + c[5] * y + c[6] * x * y + c[7]};
  };
  for (const tagPoint em : {kEmTargets[0], kEmTargets[2], tagPoint{30000, 30000}, tagPoint{20000, 45000}}) {
    const auto got = apply(em.x, em.y);
    const tagPoint want = map(em);
    EXPECT_NEAR(got.first, want.x, 1.0) << em.x << "," << em.y;
    EXPECT_NEAR(got.second, want.y, 1.0) << em.x << "," << em.y;
  }
  for (int i = 0; i < 8; ++i) EXPECT_EQ(g_fTransforParam[i], static_cast<float>(g_dTransforParam[i])) << i;
  EXPECT_EQ(repaintsUntilClosed(page), 11);
  EXPECT_EQ(g_nIREMSPECIAL, 0);
  EXPECT_EQ(g_com_nEMIRHIDBurnDoubleMod.load(), 0);
}

// Two equal EM means leave no transform: the previous one stays, the
// production page hears nothing, and the page ends as a quit does.
TEST_F(ComplexBrdCalibratePage, SingularFitKeepsThePreviousTransform) {
  factorytest::ProductionDouble production;
  GUI_SS->burnBoardInfo = &production;
  for (int i = 0; i < 8; ++i) {
    g_dTransforParam[i] = i + 0.5;
    g_fTransforParam[i] = static_cast<float>(i + 0.5);
  }
  ComplexBrdCalibrate* page = open();
  const tagPoint em[4] = {kEmTargets[0], kEmTargets[1], kEmTargets[0], kEmTargets[3]};
  const tagPoint ir[4] = {{1000, 1000}, {60000, 1000}, {60000, 60000}, {1000, 60000}};
  for (int i = 0; i < 4; ++i) touchTarget(page, em[i], ir[i]);
  EXPECT_EQ(page->m_nAdjustCount, 4);
  EXPECT_EQ(page->m_nFinished, 0);
  EXPECT_EQ(page->m_nFitFailed, 1);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(g_dTransforParam[i], i + 0.5);
    EXPECT_EQ(g_fTransforParam[i], static_cast<float>(i + 0.5));
  }
  EXPECT_TRUE(production.calls.empty());
  EXPECT_EQ(repaintsUntilClosed(page), 21);
  EXPECT_EQ(g_cPool.m_stConnectInfo[seq_].comStatus, BOARD_STATUS_NORMAL);
}

// What the finish asks of the production page, by the board type.
TEST_F(ComplexBrdCalibratePage, ProductionPageStepsByBoardType) {
  const struct {
    const char* name;
    int type, keys;
    bool valid;
    std::vector<std::string> calls;
  } rows[] = {
      {"type 7", 7, 4, false, {"SetButtonStatus(5,true)"}},
      {"type 11 without keys", 11, 0, false, {"SetButtonStatus(5,true)"}},
      {"type 11, valid hotkey coordinates", 11, 4, true, {"IsHotkeyCoordValid", "SetButtonStatus(5,true)"}},
      {"type 11, invalid hotkey coordinates", 11, 4, false, {"IsHotkeyCoordValid", "SetButtonStatus(2,true)"}},
      {"type 1", 1, 4, true, {}},
  };
  const Bilinear map;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    factorytest::ProductionDouble production;
    production.coordValid = r.valid;
    GUI_SS->burnBoardInfo = &production;
    g_stBoardInfo.boardtype = r.type;
    g_stBoardInfo.nBottomHotkeyNum = r.keys;
    ComplexBrdCalibrate* page = open();
    for (const tagPoint& em : kEmTargets) {
      const tagPoint ir = map(em);
      page->GotoNextPoint(em.x, em.y, ir.x, ir.y);
    }
    EXPECT_EQ(page->m_nFinished, 1);
    EXPECT_EQ(production.calls, r.calls);
    GUI_SS->burnBoardInfo = nullptr;
  }
}

// The disconnection of the board being calibrated ends the page after its
// notice; another board's does not. Closing clears the composite flag and
// the double-pen mode.
TEST_F(ComplexBrdCalibratePage, DisconnectionOfItsBoardEndsIt) {
  for (int gone : {kComNo + 7, kComNo}) {
    SCOPED_TRACE(gone);
    ComplexBrdCalibrate* page = open();
    GUI_SS->BoardDisconnectd(gone);
    if (gone != kComNo) {
      EXPECT_EQ(page->m_nBoardConnectStatus, 1);
      EXPECT_EQ(repaintsUntilClosed(page, 30), -1);
      page->close();
      continue;
    }
    EXPECT_EQ(page->m_nBoardConnectStatus, 0);
    EXPECT_EQ(repaintsUntilClosed(page), 21);
    EXPECT_EQ(g_nIREMSPECIAL, 0);
    EXPECT_EQ(g_com_nEMIRHIDBurnDoubleMod.load(), 0);
    EXPECT_EQ(g_cPool.m_stConnectInfo[seq_].comStatus, BOARD_STATUS_NORMAL);
  }
}

// Escape and the main window's quit: 21 repaints, calibrate state ended.
TEST_F(ComplexBrdCalibratePage, QuitEndsAfterItsNotice) {
  for (bool escape : {true, false}) {
    ComplexBrdCalibrate* page = open();
    if (escape) {
      QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      QApplication::sendEvent(page, &key);
    } else {
      GUI_SS->QuitCalibrate(kComNo);
    }
    EXPECT_EQ(repaintsUntilClosed(page), 21);
    EXPECT_EQ(g_cPool.m_stConnectInfo[seq_].comStatus, BOARD_STATUS_NORMAL);
    EXPECT_EQ(g_nIREMSPECIAL, 0);
  }
}

// The main window routes points of a composite board to this page while
// the flash mode and the composite flag are on.
TEST_F(ComplexBrdCalibratePage, MainWindowRoutesPoints) {
  ComplexBrdCalibrate* page = open();
  s_nEmNum = 14;
  GUI_SS->GetCalibratePoint(kEm, 5000, 4000);
  EXPECT_EQ(page->m_nEmEffectivePoints, 0);  // flash mode off
  g_nFlashMode = 1;
  GUI_SS->GetCalibratePoint(kEm, 5000, 4000);
  EXPECT_EQ(page->m_nEmEffectivePoints, 1);
}

TEST(BoardRate, TwoPairsGiveRateAndOffsetPerAxis) {
  g_stBoardRate = {7.0, 7.0, 7, 7};
  tagPoint src[2] = {{100, 200}, {300, 200}};
  tagPoint dst[2] = {{1000, 50}, {1500, 90}};
  ComplexBrdCalibrate::SetBoardRate(src, dst);
  EXPECT_DOUBLE_EQ(g_stBoardRate.xRate, 2.5);
  EXPECT_EQ(g_stBoardRate.xOffset, 750);
  // Equal source y: no rate, the y values stay.
  EXPECT_DOUBLE_EQ(g_stBoardRate.yRate, 7.0);
  EXPECT_EQ(g_stBoardRate.yOffset, 7);
}

// Points posted from a device thread through PUB_SS, as the pipeline posts
// a composite board's EM (1) and IR (0) points, reach the page queued.
TEST_F(ComplexBrdCalibratePage, PointsPostedFromADeviceThread) {
  SetSignalSlot_PubGui();
  g_nFlashMode = 1;
  ComplexBrdCalibrate* page = open();
  const Bilinear map;
  for (const tagPoint& em : kEmTargets) {
    const tagPoint ir = map(em);
    tessaly::test::runOnItsOwnThread("the device thread", [&] {
      for (int i = 0; i < 20; ++i) {
        PUB_SS.PostGetCalibratePoint(kEm, em.x, em.y);
        if (i % 2 == 0) PUB_SS.PostGetCalibratePoint(kIr, ir.x, ir.y);
      }
    });
    const int taken = page->m_nAdjustCount;
    ASSERT_TRUE(waitUntil([&] { return page->m_nAdjustCount == taken + 1; }));
  }
  EXPECT_EQ(page->m_nFinished, 1);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(g_pIrCalibratePoints[i].x, map(kEmTargets[i]).x);
  QObject::disconnect(&PUB_SS, nullptr, GUI_SS, nullptr);
}

}  // namespace
