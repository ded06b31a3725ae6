#pragma once
// The full-screen hotkey test page: while the boards are in test state it
// shows what the board under test reports: the grid of the main screen, the
// board's calibration points, its hotkey bars with the key pressed, every
// touch and pen point as a coloured dot with its raw values and pen data, and
// the pen lifts. Everything is painted into one image of the desktop's size;
// the page shows that image. C or Delete clears it; Escape ends test state
// for every board and closes the page. GUI thread only: the main window
// forwards the board events to it.

#include <QImage>
#include <QList>
#include <QRect>
#include <QWidget>

#include "Gui/Factory/TestPageRows.h"
#include "Pub/PubSignals.h"

class QFontMetrics;
class QPainter;
class QTimer;

class HotKeyTest : public QWidget {
  Q_OBJECT

 public:
  explicit HotKeyTest(QWidget* parent = nullptr);
  ~HotKeyTest() override;

  void drawBackDropImage();
  void drawLeftKeyImageUp();
  void drawRightImageUp();
  void drawLevelImageUp();
  void drawLeftKeyImage(tagTestButtonInfo info);
  void drawRightImage(tagTestButtonInfo info);
  void drawLevelImage(tagTestButtonInfo info);
  void disWorkerea(QPainter* painter, tagTestButtonInfo info);
  void drawPoints();
  void clearArea(QPainter* painter, int x, int y, int width);

  void drawAdjustPointImage(int comNo, int boardType, tagTestPointInfo info);
  void drawAdjustPointImageUp();
  void disWorkereaUp(QPainter* painter);
  void drawPenSpeed();
  // Nothing to draw: the main window calls it before a lifted point.
  void drawMaxPtXYRate() {}

  const QImage& image() const { return pageImage; }
  // What the last test point put on the page.
  const testpage::PointView& lastPoint() const { return m_lastPoint; }
  // Where the backdrop put the calibration points' labels and the line that
  // says how to leave the page.
  const QList<QRect>& labelBoxes() const { return m_labelBoxes; }
  QRect helpBox() const { return m_helpBox; }
  // The boxes that the page's rows (pen lift, hotkey press) paint over.
  QList<QRect> rowBoxes() const;

  QImage pageImage;
  int m_nTextX = 0;
  int m_nTextY = 0;
  QTimer* focusTimer = nullptr;
  QTimer* penSpeedTimer = nullptr;
  int m_nSpeedPasses = 0;
  int m_nCalibrated = 0;
  int m_nLevelKeyGap = 4;
  int m_nSideKeyGap = 4;
  int m_nSideKeyWidth = 30;
  int m_nSideKeyHeight = 0;
  int m_nLevelKeyWidth = 0;
  int m_nLevelKeyHeight = 30;

 public slots:
  void UpdatePenSpeed();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private slots:
  void hotkeytestSetFocus();

 private:
  enum Bar { LeftBar, RightBar, LevelBar };
  // Whether a bar is drawn and takes presses: the board's own layout, keys
  // on the bar, hotkeys switched on.
  bool barShown(Bar bar) const;
  void drawBarUp(Bar bar);
  void drawPress(Bar bar, const tagTestButtonInfo& info);
  // Ends test state and full screen once, whichever way the page closes.
  void endTestState();
  int textBase() const { return 5 * m_nTextY; }
  int penLeftBoxWidth() const;
  int textRoomLeft() const;
  int textRoomRight() const;
  // Draws a row's text with its baseline at (x, y), within the room for texts.
  void drawRow(QPainter* painter, int x, int y, const QString& text) const;
  QRect labelBox(QPoint at, int dx, int dy, int width, const QFontMetrics& metrics) const;

  bool m_bEnded = false;
  testpage::PointView m_lastPoint;
  QList<QRect> m_labelBoxes;
  QRect m_helpBox;
};
