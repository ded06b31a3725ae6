#pragma once
// The full-screen factory page that measures the hotkey bars of a frame: the
// operator touches the two end keys of every bar that has keys; each end is
// the mean of a run of samples. From the ends and the board information's
// nominal key sizes the page computes the bar geometry (g_stRealHotkeyInfo)
// and every key rectangle of the hotkey table (g_stKeyInfo), then hands on to
// the production page. The page ends itself from its repaint handler after
// its notice has shown (21 repaints for a quit, 11 for the finish).

#include <QDialog>
#include <QRect>

#include "Base/Geometry.h"
#include "Gui/Factory/ProductionPage.h"

class QTimer;

class HotkeyCalibrate : public QDialog {
  Q_OBJECT

 public:
  explicit HotkeyCalibrate(QWidget* parent = nullptr);
  ~HotkeyCalibrate() override;
  // Whom the finish tells; without a lookup the finish tells no one.
  void setProductionPageLookup(ProductionPageLookup lookup) { m_productionPage = std::move(lookup); }

  void OnInitDialog();
  // Places the targets and bars for a main screen of W x H pixels.
  void layOut(int W, int H);
  void StartFlash();
  void OnWBClicked(int nX, int nY);
  void OnWBPenLeftBoard();
  void GotoNextPoint(int nX, int nY);
  // Thin wrappers over the bar computations on the factory globals.
  static void SaveHotkeyCalibrateParm(int pointsNum, tagPoint* points);
  static int SetHotkeyBoundInfo();

  // State read by the routing and the tests.
  tagPoint m_BarEnds[6] = {};
  QRect m_rectCenter;
  int m_nAdjustCount = 0;
  int m_nPaintCount = 0;
  int m_nOldX = 0xFFFF, m_nOldY = 0xFFFF;
  int m_nQuitFlag = 0;
  int m_nFinished = 0;
  int m_nScreenWidth = 0, m_nScreenHeight = 0;
  int m_nQuitPaintCount = 0, m_nOKPaintCount = 0;
  double m_dTargetWidth = 20.0, m_dTargetHeight = 20.0;
  int m_nEffectivePoints = 0;
  int m_nPreX = 0, m_nPreY = 0;
  int m_nEffectiveX = 0, m_nEffectiveY = 0;
  int m_nSumX = 0, m_nSumY = 0;
  bool m_bShowMarker = false;
  int m_nMarkerX[6] = {}, m_nMarkerY[6] = {};
  int m_nMarkerLength = 60, m_nMarkerHeight = 10;
  QTimer* m_pFlashTimer = nullptr;

  // Width of the marker's fill for the current run (pixels).
  int progressFillWidth() const;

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
  bool barHasKeys(int end) const;
  void clearRun();
  void finish();
  void endPage(bool quit);
  int calibratePoints() const;

  ProductionPageLookup m_productionPage;
  QPen* m_pen = nullptr;
  QBrush* m_brush = nullptr;
  bool m_bEnded = false;
};
