#pragma once
// The transient tip: one line of white text on a dark rounded box, centred
// on the desktop, that stays for a given number of seconds, fades out over two
// seconds and hides. It never deletes itself; its creator owns it. GUI thread
// only.

#include <QDialog>
#include <QString>

class QHBoxLayout;
class QLabel;
class QTimer;

// The tip's form.
class Ui_TipsWidget {
 public:
  QHBoxLayout* horizontalLayout = nullptr;
  QLabel* label = nullptr;

  void setupUi(QDialog* TipsWidget);
  void retranslateUi(QDialog* TipsWidget);
};

class TipsWidget : public QDialog {
  Q_OBJECT

 public:
  // Builds the tip, hidden; the stay (in seconds) starts counting here. The
  // creator shows it with show().
  TipsWidget(const QString& text, int stay, QWidget* parent);
  ~TipsWidget() override;

  // Replaces the text and restarts the stay; opacity, width and position are
  // left as they are.
  void SetMessage(const QString& text);

  QString message() const;
  double currentOpacity() const { return m_dOpacity; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private slots:
  void SlotTimerStayOut();
  void SlotTimerCloseOut();

 private:
  Ui_TipsWidget* ui;
  double m_dOpacity;
  QTimer* m_pTimerStay;
  QTimer* m_pTimerClose;
  int m_nStayMs;
};
