/*
 * Shows one line of text in a frameless window at the centre of the desktop, waits, fades and
 * closes. The constructor starts the stay timer through SetMessage(), sizes the window to the text
 * and centres it, but leaves showing it to the caller. The stay timer's slot hands over to the
 * fade timer, whose slot lowers the opacity until it closes the window.
 */
#include "Gui/Widgets/TransientTip.h"

#include <QApplication>
#include <QDesktopWidget>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>

namespace {

constexpr int kFadeMs = 20;
constexpr int kMaxStaySeconds = 24 * 3600;

constexpr Qt::WindowFlags kPopupFlags =
    Qt::Tool | Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;

}  // namespace

void Ui_TipsWidget::setupUi(QDialog* TipsWidget) {
  if (TipsWidget->objectName().isEmpty()) TipsWidget->setObjectName(QString::fromUtf8("TipsWidget"));
  TipsWidget->resize(149, 39);
  TipsWidget->setStyleSheet(QString());
  horizontalLayout = new QHBoxLayout(TipsWidget);
  horizontalLayout->setSpacing(6);
  horizontalLayout->setContentsMargins(11, 11, 11, 11);
  horizontalLayout->setObjectName(QString::fromUtf8("horizontalLayout"));
  label = new QLabel(TipsWidget);
  label->setObjectName(QString::fromUtf8("label"));
  label->setStyleSheet(QString::fromUtf8("color:white;font:16px;background:transparent;"));
  label->setAlignment(Qt::AlignCenter);
  horizontalLayout->addWidget(label);
  retranslateUi(TipsWidget);
  QMetaObject::connectSlotsByName(TipsWidget);
}

void Ui_TipsWidget::retranslateUi(QDialog* TipsWidget) {
  TipsWidget->setWindowTitle(QCoreApplication::translate("TipsWidget", "TipsWidget", nullptr));
  // A placeholder: the constructor replaces it through SetMessage() before it measures the label.
  label->setText(QCoreApplication::translate("TipsWidget", "TextLabel", nullptr));
}

TipsWidget::TipsWidget(const QString& text, int stay, QWidget* parent) : QDialog(parent) {
  ui = new Ui_TipsWidget;
  m_dOpacity = 1.0;
  ui->setupUi(this);
  setWindowFlags(kPopupFlags);

  // Children of the tip: they stop and go with it, whoever deletes it.
  m_pTimerStay = new QTimer(this);
  m_pTimerStay->setObjectName("stayTimer");
  connect(m_pTimerStay, SIGNAL(timeout()), this, SLOT(SlotTimerStayOut()));
  m_pTimerClose = new QTimer(this);
  m_pTimerClose->setObjectName("fadeTimer");
  connect(m_pTimerClose, SIGNAL(timeout()), this, SLOT(SlotTimerCloseOut()));

  // A negative stay would leave the timer unstarted and the tip on screen for
  // good; a huge one would overflow the milliseconds.
  m_nStayMs = qBound(0, stay, kMaxStaySeconds) * 1000;
  SetMessage(text);

  // The style sheet's font is the one the label paints with once polished.
  ui->label->ensurePolished();
  const QFontMetrics metrics(ui->label->font());
  // Twice the text's advance leaves room on both sides: a text 100 wide gets a window of 200. The
  // width must be set before the move below, which centres by it.
  setFixedWidth(metrics.horizontalAdvance(ui->label->text()) * 2);

  QDesktopWidget* desktop = QApplication::desktop();
  move((desktop->width() - width()) / 2, (desktop->height() - height()) / 2);
}

// Frees only the holder of the pointers; the label and the layout are children of the dialog and
// go with it.
TipsWidget::~TipsWidget() { delete ui; }

// A text set during the stay gets the whole stay again: with 3 s, a change after 2 s puts the fade
// off to 5 s.
void TipsWidget::SetMessage(const QString& text) {
  if (m_pTimerStay->isActive()) m_pTimerStay->stop();
  ui->label->setText(text);
  m_pTimerStay->start(m_nStayMs);
}

QString TipsWidget::message() const { return ui->label->text(); }

void TipsWidget::SlotTimerStayOut() {
  // The timer repeats, so without this stop it would fire again and restart the fade timer; at a
  // stay of 0 it would do so too often for the fade to tick.
  m_pTimerStay->stop();
  if (m_pTimerClose->isActive()) m_pTimerClose->stop();
  m_pTimerClose->start(kFadeMs);
}

void TipsWidget::SlotTimerCloseOut() {
  m_dOpacity -= 0.01;
  // Repeated subtraction of 0.01 need not end at exactly zero, so a small threshold ends the fade,
  // after 100 ticks or about 2 s.
  if (m_dOpacity <= 0.0001) {
    m_pTimerClose->stop();
    close();
  } else {
    setWindowOpacity(m_dOpacity);
  }
}

void TipsWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setBrush(QBrush(Qt::darkGray));
  painter.drawRoundedRect(rect(), 10, 10, Qt::AbsoluteSize);
}
