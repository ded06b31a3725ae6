#pragma once
// The bar graph of the RF dongle's 16 radio channels: one bar per channel on a
// grey image, the channel in use green and marked by a triangle below it, the
// others yellow above level 150 and red at or below it, with a value scale,
// dotted reference lines at levels 200 and 150 and a three-band legend. It
// repaints from the dongle's channel table twice a second; while hidden the
// repaint requests do nothing, so the table is read only while it is shown.
// Its fixed size is what it draws: the scale's numbers, the image, the legend
// column at its widest text and the channel numbers under the image.

#include <QRect>
#include <QSize>
#include <QWidget>

class QImage;
class QPainter;
class QTimer;

class WirelessImgWidget : public QWidget {
  Q_OBJECT

 public:
  explicit WirelessImgWidget(QWidget* parent = nullptr);
  ~WirelessImgWidget() override;

  void OnInitWidget();
  void SetTestStatus(int status);
  // Where the bar image stands: right of the value scale's widest number.
  QRect imageRect() const { return m_rectImg; }

  // The refresh interval a new graph starts with (tests shorten it).
  static int& defaultRefreshMs();

 public slots:
  void UpdateImg();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // Scale, channel numbers, current-channel marker, reference marks, legend.
  void DrawImgGrad(QPainter& painter);
  // The bar image, unscaled, over the image rectangle.
  void DrawImage(QPainter& painter);

  QImage* m_pImage = nullptr;
  QSize m_sizeImg;
  QSize m_sizeWidget;
  QRect m_rectImg;
  QRect m_rectLegend[3];  // levels 225, 175, 75
  int m_nLegendWidth = 40;  // at least 40, or the widest legend text
  int m_nTestStatus = 0;
  int m_nChannelNum = 16;
  int m_nBarWidth = 20;
  int m_nBarGap = 10;
  int m_nFullScale = 255;
  int m_nUpperLevel = 200;
  int m_nLowerLevel = 150;
  QTimer* m_pRefreshTimer = nullptr;
};
