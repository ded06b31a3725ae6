#pragma once
// The full-screen factory page for composite boards (an EM pen layer and an
// IR frame over one surface): four targets near the corners; for each, the
// touch's EM samples and IR samples are averaged in two runs, and after the
// fourth pair the page fits the bilinear EM-to-IR transform that the board's
// flash takes (g_dTransforParam, g_fTransforParam). A fit that has no
// solution leaves the previous transform and ends the page as a quit does.
// The page ends itself from its repaint handler after its notice has shown.

#include <QDialog>
#include <QRect>

#include "Base/Geometry.h"
#include "Gui/Factory/ProductionPage.h"

class QTimer;

class ComplexBrdCalibrate : public QDialog {
  Q_OBJECT

 public:
  explicit ComplexBrdCalibrate(QWidget* parent = nullptr);
  ~ComplexBrdCalibrate() override;
  // Whom the finish tells; without a lookup the finish tells no one.
  void setProductionPageLookup(ProductionPageLookup lookup) { m_productionPage = std::move(lookup); }

  void OnInitDialog();
  // Places the targets and bars for a main screen of W x H pixels.
  void layOut(int W, int H);
  void StartFlash();
  void OnWBClicked(int kind, int nX, int nY);
  void GotoNextPoint(int nEmX, int nEmY, int nIrX, int nIrY);
  static int SaveCalibrateParm(int count, tagPoint* emPoints, tagPoint* irPoints);
  static void SetBoardRate(tagPoint* src, tagPoint* dst);
  void SetBoardConnectStatus(int status);
  void OnWBPenLeftBoard();

  // State read by the routing and the tests.
  tagPoint m_EmPoints[4] = {};
  tagPoint m_IrPoints[4] = {};
  QRect m_rectTarget[4];
  QRect m_rectRaised[4];
  QRect m_rectCenter;
  int m_nAdjustCount = 0;
  int m_nPaintCount = 0;
  int m_nEmOldX = 0xFFFF, m_nEmOldY = 0xFFFF;
  int m_nIrOldX = 0xFFFF, m_nIrOldY = 0xFFFF;
  int m_nQuitFlag = 0;
  int m_nFinished = 0;
  int m_nScreenWidth = 0, m_nScreenHeight = 0;
  int m_nQuitPaintCount = 0, m_nOKPaintCount = 0;
  double m_dTargetWidth = 20.0, m_dTargetHeight = 20.0;
  int m_nEmEffectivePoints = 0, m_nIrEffectivePoints = 0;
  int m_nEmPreX = 0, m_nEmPreY = 0;
  int m_nIrPreX = 0, m_nIrPreY = 0;
  int m_nEmEffectiveX = 0, m_nEmEffectiveY = 0;
  int m_nIrEffectiveX = 0, m_nIrEffectiveY = 0;
  int m_nEmSumX = 0, m_nEmSumY = 0, m_nIrSumX = 0, m_nIrSumY = 0;
  bool m_bBlinkPhase = false;
  int m_nBoardConnectStatus = 1;
  int m_nDisconnectPaintCount = 0;
  bool m_bShowProgress = false;
  int m_nCrossHX1[4] = {}, m_nCrossHX2[4] = {}, m_nCrossHY1[4] = {}, m_nCrossHY2[4] = {};
  int m_nCrossVX1[4] = {}, m_nCrossVX2[4] = {}, m_nCrossVY1[4] = {}, m_nCrossVY2[4] = {};
  int m_nEmBarX[4] = {}, m_nEmBarY[4] = {}, m_nIrBarX[4] = {}, m_nIrBarY[4] = {};
  int m_nBarLength = 60, m_nBarHeight = 10;
  QTimer* m_pFlashTimer = nullptr;
  // 1 when the last fit had no solution (the page then ends as a quit does).
  int m_nFitFailed = 0;

  // Widths of the EM and IR progress fills (pixels, at most 60).
  int emProgress() const;
  int irProgress() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private slots:
  void FlashCalibrate();
  // The screens changed while the page is open: it covers the new desktop
  // and lays its targets out for the new main screen; the points taken so
  // far stay.
  void followScreens();

 private:
  enum class EndReason { Quit, Disconnected, Completed };
  void endPage(EndReason reason);
  void clearEmRun();
  void clearIrRun();
  void finish();
  // CalibratePoints of the board, counted as at least 1.
  int pointsNeeded() const;

  ProductionPageLookup m_productionPage;
  QPen* m_pen = nullptr;
  QBrush* m_brush = nullptr;
  bool m_bEnded = false;
};
