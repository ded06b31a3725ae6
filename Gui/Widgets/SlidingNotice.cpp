/*
 * Runs a pop-up through rise, rest and fade with three repeating timers: each slot stops its own
 * timer when its phase is over and starts the next one. showMsg() resets the counters, the opacity
 * and the timers, so it can be called at any point of the sequence. The title bar fits its text to
 * the width it is given and passes a click on its button on as a signal, which closes the window.
 */
#include "Gui/Widgets/SlidingNotice.h"

#include <QApplication>
#include <QDesktopWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "Gui/Widgets/TextFit.h"

namespace {

constexpr int kNoticeWidth = 250;
constexpr int kNoticeHeight = 130;
constexpr int kRiseMs = 5;
constexpr int kRestMs = 1000;
constexpr int kFadeMs = 20;
// Rest ticks after the rise: the fade starts on the seventh.
constexpr int kRestTicks = 6;

// A button held down is hovered as well, and of two equally specific rules the later one wins, so
// the pressed rule has to stay after the hover rule.
const char kCloseButtonStyle[] =
    "QPushButton::hover{border-image:url(:/images/close_hover.png)}"
    "QPushButton{border-image:url(:/images/close.png)}"
    "QPushButton::pressed{border-image:url(:/images/close_pressed.png)}";

// The lines a long title may take, and the bar's height for one.
constexpr int kTitleLines = 2;
constexpr int kTitleBarHeight = 30;

// Qt::Tool includes the window flag, so the notice is a top-level window even when it has a
// parent, and its positions are desktop coordinates.
constexpr Qt::WindowFlags kPopupFlags =
    Qt::Tool | Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;

}  // namespace

MessageTitle::MessageTitle(QWidget* parent) : QWidget(parent) {
  setFixedHeight(kTitleBarHeight);
  m_pTitleLabel = new QLabel();
  m_pCloseButton = new QPushButton();
  m_pCloseButton->setFixedHeight(23);
  QFont font = m_pTitleLabel->font();
  font.setBold(true);
  m_pTitleLabel->setFont(font);
  // The full-size font is kept apart from the label's, which fitTitle() may shrink; each fit
  // starts again from this one, so a short title after a long one gets its size back.
  m_titleFont = font;
  m_pCloseButton->setToolTip(tr("close"));
  m_pLayout = new QHBoxLayout();
  m_pLayout->addWidget(m_pTitleLabel);
  m_pLayout->addStretch(0);
  m_pLayout->addWidget(m_pCloseButton);
  m_pLayout->setContentsMargins(0, 0, 0, 0);
  // Installing the layout makes the label and the button children of the bar; until here they have
  // no parent.
  setLayout(m_pLayout);
  m_pCloseButton->setStyleSheet(kCloseButtonStyle);
  connect(m_pCloseButton, SIGNAL(clicked()), this, SIGNAL(myClose()));
}

MessageTitle::~MessageTitle() {
  // Children of the bar since the layout was installed; deleting them here
  // takes them out of the bar's child list first.
  delete m_pCloseButton;
  delete m_pTitleLabel;
}

void MessageTitle::setTitleText(const QString& text) {
  // The unbroken title is stored because the label may hold it split into lines or cut short;
  // titleText() and later fits read this copy.
  m_title = text;
  fitTitle();
}

void MessageTitle::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  fitTitle();
}

// Runs on a new title and on every resize. Setting the height can itself cause a resize and so a
// second run, but the room depends on the width alone, so that run finds the same height and the
// chain ends.
void MessageTitle::fitTitle() {
  const int room = width() - m_pCloseButton->sizeHint().width() - m_pLayout->spacing();
  const FittedText fitted = FitText(m_title, m_titleFont, room, MessageTitle::kLeastPoints, kTitleLines);
  m_pTitleLabel->setFont(fitted.font);
  m_pTitleLabel->setText(fitted.lines.join('\n'));
  // The bar keeps its 30 pixels while the text is at most 26 high; a text 32 high makes it 36.
  setFixedHeight(std::max(kTitleBarHeight, fitted.height + 4));
}

QString MessageTitle::titleText() const { return m_title; }

void MessageTitle::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect r = rect();
  QLinearGradient gradient(r.topLeft(), r.bottomRight());
  gradient.setColorAt(0.0, QColor(55, 135, 215));
  gradient.setColorAt(0.5, QColor(140, 120, 185));
  gradient.setColorAt(1.0, QColor(55, 135, 215));
  painter.setBrush(gradient);
  painter.setPen(Qt::NoPen);
  painter.drawRect(r);
}

MessageWidget::MessageWidget(QWidget* parent) : QWidget(parent) {
  setFixedSize(kNoticeWidth, kNoticeHeight);
  setWindowFlags(kPopupFlags);

  m_pTitle = new MessageTitle(nullptr);
  m_pContentLabel = new QLabel();
  m_pTimerMove = new QTimer(this);
  m_pTimerMove->setObjectName("riseTimer");
  m_pTimerStay = new QTimer(this);
  m_pTimerStay->setObjectName("restTimer");
  m_pTimerClose = new QTimer(this);
  m_pTimerClose->setObjectName("fadeTimer");
  m_nStayCount = 0;
  m_fOpacity = 1.0f;
  m_nCurrentY = QApplication::desktop()->height();

  m_pContentLabel->setWordWrap(true);
  m_pContentLabel->setAlignment(Qt::AlignCenter);

  auto* textBox = new QVBoxLayout();
  textBox->addWidget(m_pContentLabel);
  auto* inset = new QHBoxLayout();
  inset->addLayout(textBox);
  // The side and top margins keep the message clear of the frame that paintEvent() draws along the
  // window's edge.
  inset->setContentsMargins(10, 20, 10, 0);
  auto* mainLayout = new QVBoxLayout();
  mainLayout->setContentsMargins(0, 0, 0, 0);
  mainLayout->addWidget(m_pTitle);
  mainLayout->addLayout(inset);
  setLayout(mainLayout);

  connect(m_pTimerMove, SIGNAL(timeout()), this, SLOT(SlotWidgetMove()));
  connect(m_pTimerStay, SIGNAL(timeout()), this, SLOT(SlotWidgetStay()));
  connect(m_pTimerClose, SIGNAL(timeout()), this, SLOT(SlotWidgetClose()));
  connect(m_pTitle, SIGNAL(myClose()), this, SLOT(close()));
}

MessageWidget::~MessageWidget() = default;

void MessageWidget::ShowMessage(const QString& title, const QString& text) {
  // The two leading blanks become part of the stored texts, so titleText() and contentText()
  // return them too.
  m_pTitle->setTitleText("  " + title);
  m_pContentLabel->setText("  " + text);
  showMsg();
}

QString MessageWidget::titleText() const { return m_pTitle->titleText(); }

QString MessageWidget::contentText() const { return m_pContentLabel->text(); }

// All three timers are stopped first because the notice may be in any phase: a fade left running
// would go on dimming the window while it rises.
void MessageWidget::showMsg() {
  m_nStayCount = 0;
  m_fOpacity = 1.0f;
  QDesktopWidget* desktop = QApplication::desktop();
  m_nCurrentY = desktop->height();
  m_pTimerMove->stop();
  m_pTimerStay->stop();
  m_pTimerClose->stop();
  // A finished fade leaves the window nearly transparent, and hiding does not undo that, so the
  // opacity has to be restored before the next show.
  setWindowOpacity(1.0);
  QScreen* primary = QGuiApplication::primaryScreen();
  // The available area leaves out panels and docks; without a primary screen the whole desktop is
  // used.
  m_rectDesktop = primary != nullptr ? primary->availableGeometry() : desktop->geometry();
  // Width and height of the available area, not its right and bottom edges:
  // the resting place is measured from the desktop origin.
  m_ptEnd = QPoint(m_rectDesktop.width() - width(), m_rectDesktop.height() - height());
  move(m_ptEnd);
  showNormal();
  m_pTimerMove->start(kRiseMs);
}

// One pixel per 5 ms tick: from a desktop height of 1080 to a resting top of 910 takes 170 ticks,
// about 0.85 s.
void MessageWidget::SlotWidgetMove() {
  --m_nCurrentY;
  move(m_ptEnd.x(), m_nCurrentY);
  // Less-or-equal also ends the rise on its first tick when the resting place is not above the
  // starting line.
  if (m_nCurrentY <= m_ptEnd.y()) {
    m_pTimerMove->stop();
    m_pTimerStay->start(kRestMs);
  }
}

void MessageWidget::SlotWidgetStay() {
  ++m_nStayCount;
  // With six rest ticks allowed, the count passes the limit at 7, that is after 7 x 1000 ms.
  if (m_nStayCount > kRestTicks) {
    m_pTimerStay->stop();
    m_pTimerClose->start(kFadeMs);
  }
}

void MessageWidget::SlotWidgetClose() {
  m_fOpacity = static_cast<float>(static_cast<double>(m_fOpacity) - 0.01);
  // A hundred steps of 0.01 every 20 ms make two seconds. Rounding may leave a tiny remainder
  // instead of zero, and the threshold catches it on the hundredth step.
  if (m_fOpacity <= 0.0001) {
    m_pTimerClose->stop();
    close();
  } else {
    setWindowOpacity(m_fOpacity);
  }
}

void MessageWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setBrush(QBrush(QColor(250, 240, 230)));
  painter.setPen(QPen(QBrush(QColor(55, 135, 215)), 6.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
  // The pen is 6 wide and centred on the window's edge, so only about its inner half shows.
  painter.drawRoundedRect(QRectF(0, 0, width(), height()), 5, 5, Qt::AbsoluteSize);
}
