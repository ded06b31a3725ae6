#pragma once
// The sliding notice: a small frameless pop-up with a title bar and a message
// that rises from the bottom edge of the desktop to the lower right of the
// primary screen, rests for seven seconds, fades out over two seconds and
// hides. It never deletes itself; its creator owns it. GUI thread only.

#include <QFont>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QTimer;

// The title bar with the close button.
class MessageTitle : public QWidget {
  Q_OBJECT

 public:
  explicit MessageTitle(QWidget* parent);
  ~MessageTitle() override;

  // A title wider than the room the close button leaves it is set in a
  // smaller size of its bold font, and one that would need too small a size
  // on two lines (the bar growing to hold them), so that it is read whole in
  // any language.
  void setTitleText(const QString& text);
  QString titleText() const;
  // The least size a long title shrinks to before it takes a second line.
  static constexpr qreal kLeastPoints = 8.0;

 signals:
  // The close button was clicked.
  void myClose();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void fitTitle();

  QFont m_titleFont;  // the bold font a title takes when it fits
  QString m_title;
  QLabel* m_pTitleLabel;
  QPushButton* m_pCloseButton;
  QHBoxLayout* m_pLayout;
};

class MessageWidget : public QWidget {
  Q_OBJECT

 public:
  explicit MessageWidget(QWidget* parent);
  ~MessageWidget() override;

  // Sets title and text and starts the show sequence from the beginning,
  // also on a notice that is showing.
  void ShowMessage(const QString& title, const QString& text);
  void showMsg();

  // What the notice shows (for its owner and tests).
  QString titleText() const;
  QString contentText() const;
  // The resting position of the top-left corner, computed at the last show.
  QPoint restingPosition() const { return m_ptEnd; }
  // The opacity of the fade (1.0 until it begins).
  float currentOpacity() const { return m_fOpacity; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private slots:
  void SlotWidgetMove();
  void SlotWidgetStay();
  void SlotWidgetClose();

 private:
  QLabel* m_pContentLabel;
  QTimer* m_pTimerMove;   // rise, 5 ms
  QTimer* m_pTimerStay;   // rest, 1000 ms
  QTimer* m_pTimerClose;  // fade, 20 ms
  int m_nStayCount;
  float m_fOpacity;
  MessageTitle* m_pTitle;
  int m_nCurrentY;
  QRect m_rectDesktop;
  QPoint m_ptEnd;
};
