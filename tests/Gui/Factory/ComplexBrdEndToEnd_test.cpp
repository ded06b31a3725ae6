// The composite-board page end to end: a combined EM+IR board in double
// mode, where one touch is reported by the pen layer and by the IR frame
// through the board's own bilinear relation. Its reports run through the
// real receive thread, the pipeline in calibrate state and the routing to
// the page, whose fitted transform must reproduce that relation.

#include <cmath>

#include "Base/BoardTraits.h"
#include "Com/DeviceGlobals.h"
#include "Gui/Factory/ComplexBrdCalibrate.h"
#include "Gui/Factory/FactoryGlobals.h"
#include "Gui/Factory/FactoryPages.h"
#include "HidBoardFixture.h"
#include "sim/EmHidSim.h"

using tessaly::sim::EmHidSim;
using tessaly::test::kWaitMs;
using tessaly::test::waitUntil;

namespace {

// The board's relation between its layers: IR = f(EM), bilinear. Its IR
// frame sits more than 999 units off the pen layer at every target: closer,
// the pipeline takes an IR point near a fresh pen point for the writing hand
// and drops it.
constexpr double kC[8] = {0.93, 0.021, 1.5e-6, 2500.0, -0.017, 1.04, -2.0e-6, 2200.0};

std::pair<double, double> relation(double x, double y) {
  return {kC[0] * x + kC[1] * y + kC[2] * x * y + kC[3], kC[4] * x + kC[5] * y + kC[6] * x * y + kC[7]};
}

const tagPoint kEmTargets[4] = {{5000, 4000}, {60000, 4500}, {59000, 61000}, {6000, 60000}};

class ComplexBrdEndToEnd : public factorytest::HidBoardFixture<EmHidSim> {
 protected:
  std::shared_ptr<EmHidSim> make() override {
    auto board = std::make_shared<EmHidSim>(BOARD_EMIR, 35);
    board->setLayerRelation([](std::uint16_t x, std::uint16_t y) {
      const auto ir = relation(x, y);
      return std::pair<std::uint16_t, std::uint16_t>{static_cast<std::uint16_t>(std::lround(ir.first)),
                                                     static_cast<std::uint16_t>(std::lround(ir.second))};
    });
    return board;
  }
  void TearDown() override {
    delete page_;
    g_com_nEMIRHIDBurnDoubleMod = 0;
    s_nEmNum = s_nIrNum = 0;
    HidBoardFixture::TearDown();
  }

  ComplexBrdCalibrate* page_ = nullptr;
};

TEST_F(ComplexBrdEndToEnd, DoubleModeTouchesFitTheBoardsRelation) {
  // The test stands in for the production page.
  factorytest::ProductionDouble production;
  GUI_SS->burnBoardInfo = &production;
  g_stBoardInfo.boardtype = BOARD_EMIR;
  g_nFlashMode = 1;
  gui_seqNo = seq_;
  s_nEmNum = s_nIrNum = 0;
  for (double& p : g_dTransforParam) p = 0.0;
  page_ = OpenComplexBrdCalibratePage();
  page_->m_pFlashTimer->stop();
  page_->hide();  // only the test's repaints count
  ASSERT_TRUE(waitUntil([&] { return board_->workMode() == 6; })) << "the board never went into double mode";
  EXPECT_EQ(g_cPool.m_stConnectInfo[seq_].comStatus, BOARD_STATUS_CALIBRATING);

  for (int t = 0; t < 4; ++t) {
    const tagPoint em = kEmTargets[t];
    const auto x = static_cast<std::uint16_t>(em.x), y = static_cast<std::uint16_t>(em.y);
    ASSERT_TRUE(waitUntil(
        [&] {
          board_->doubleTouch(x, y, true);
          return page_->m_nAdjustCount > t;
        },
        kWaitMs, 5))
        << "target " << t << " never completed: EM " << page_->m_nEmEffectivePoints << ", IR "
        << page_->m_nIrEffectivePoints;
    board_->doubleTouch(x, y, false);
  }
  ASSERT_EQ(page_->m_nFinished, 1);
  for (int t = 0; t < 4; ++t) {
    EXPECT_EQ(page_->m_EmPoints[t].x, kEmTargets[t].x) << t;
    EXPECT_EQ(page_->m_EmPoints[t].y, kEmTargets[t].y) << t;
  }
  // Over the whole board the fitted transform is the board's relation.
  const double* c = g_dTransforParam;
  for (int x = 0; x <= 65535; x += 4681) {
    for (int y = 0; y <= 65535; y += 4681) {
      const auto want = relation(x, y);
      EXPECT_NEAR(c[0] * x + c[1] * y + c[2] * x * y + c[3], want.first, 1.0) << x << "," << y;
      EXPECT_NEAR(c[4] * x + c[5] * y + c[6] * x * y + c[7], want.second, 1.0) << x << "," << y;
    }
  }
  for (int i = 0; i < 8; ++i) EXPECT_EQ(g_fTransforParam[i], static_cast<float>(g_dTransforParam[i])) << i;
  EXPECT_EQ(production.calls, std::vector<std::string>{"SetButtonStatus(5,true)"});
  EXPECT_EQ(g_cPool.m_stConnectInfo[seq_].comStatus, BOARD_STATUS_NORMAL);
  int repaints = 0;
  while (gui_WidgetType != -1 && repaints < 40) {
    page_->grab();
    QCoreApplication::processEvents();
    ++repaints;
  }
  EXPECT_EQ(repaints, 11);
  EXPECT_EQ(g_nIREMSPECIAL, 0);
}

}  // namespace
