#include "Gui/Factory/Diagnose.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextEdit>
#include <QVBoxLayout>
#include <algorithm>

#include "Gui/DialogKit/PageScrollArea.h"

namespace {

// The page's size as drawn: every control's place lies inside it.
constexpr QSize kPageSize(813, 613);

template <typename W>
W* place(QWidget* page, const char* name, int x, int y, int w, int h) {
  auto* widget = new W(page);
  widget->setObjectName(QString::fromLatin1(name));
  widget->setGeometry(QRect(x, y, w, h));
  return widget;
}

QString text(const char* source) { return QCoreApplication::translate("Dialog", source, nullptr); }

// The least room between two controls of a row where one was pushed aside.
constexpr int kLeastGap = 6;

// The width a label or push button asks to show its text whole in its
// style; other widgets keep theirs.
int WidthItsTextAsks(QWidget* widget) {
  if (auto* label = qobject_cast<QLabel*>(widget)) {
    return label->fontMetrics().horizontalAdvance(label->text()) + 2 * (label->margin() + label->frameWidth());
  }
  if (auto* button = qobject_cast<QPushButton*>(widget)) {
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    const int room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button).width();
    return button->width() + std::max(0, button->fontMetrics().horizontalAdvance(button->text()) - room);
  }
  return widget->width();
}

// The places were drawn for a narrower type than a desktop's: a control
// whose text is wider than its place grows to the width it asks, and a
// control after it on its row (to its right, at a height it shares) moves on
// as far as keeps the room it had from it, or kLeastGap where it had more;
// every other control keeps its place. The page grows by as much as they
// reach further.
void GiveTextsTheirRoom(QWidget* page) {
  QList<QWidget*> controls = page->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
  std::stable_sort(controls.begin(), controls.end(), [](const QWidget* a, const QWidget* b) { return a->x() < b->x(); });
  QVector<QRect> designed;
  QRect reach;
  for (const QWidget* control : controls) {
    designed << control->geometry();
    reach |= control->geometry();
  }
  QRect reached;
  for (int i = 0; i < controls.size(); ++i) {
    QRect place = designed[i];
    place.setWidth(std::max(place.width(), WidthItsTextAsks(controls[i])));
    for (int j = 0; j < i; ++j) {
      const QRect& before = designed[j];
      const bool sameRow = before.top() <= place.bottom() && before.bottom() >= place.top();
      if (!sameRow || before.left() >= place.left()) continue;
      const int gap = std::min(place.left() - (before.right() + 1), kLeastGap);
      place.moveLeft(std::max(place.left(), controls[j]->geometry().right() + 1 + gap));
    }
    controls[i]->setGeometry(place);
    reached |= place;
  }
  page->setFixedSize(kPageSize + QSize(reached.right() - reach.right(), reached.bottom() - reach.bottom()));
}

}  // namespace

void Ui_Dialog::setupUi(QDialog* dialog) {
  if (dialog->objectName().isEmpty()) dialog->setObjectName(QString::fromLatin1("Dialog"));
  page = new QWidget;
  page->setObjectName(QString::fromLatin1("page"));
  page->setFixedSize(kPageSize);
  label = place<QLabel>(page, "label", 10, 10, 31, 21);
  lineEdit = place<QLineEdit>(page, "lineEdit", 40, 10, 41, 27);
  label_2 = place<QLabel>(page, "label_2", 90, 10, 31, 21);
  lineEdit_2 = place<QLineEdit>(page, "lineEdit_2", 120, 10, 113, 27);
  label_3 = place<QLabel>(page, "label_3", 240, 10, 57, 21);
  lineEdit_3 = place<QLineEdit>(page, "lineEdit_3", 300, 10, 251, 27);
  label_4 = place<QLabel>(page, "label_4", 560, 10, 51, 21);
  lineEdit_4 = place<QLineEdit>(page, "lineEdit_4", 610, 10, 41, 27);
  label_5 = place<QLabel>(page, "label_5", 660, 10, 31, 21);
  lineEdit_5 = place<QLineEdit>(page, "lineEdit_5", 690, 10, 113, 27);
  label_6 = place<QLabel>(page, "label_6", 10, 90, 57, 17);
  label_7 = place<QLabel>(page, "label_7", 10, 150, 57, 17);
  textEdit = place<QTextEdit>(page, "textEdit", 10, 50, 541, 31);
  textEdit_2 = place<QTextEdit>(page, "textEdit_2", 10, 110, 541, 31);
  textEdit_3 = place<QTextEdit>(page, "textEdit_3", 10, 170, 541, 441);
  pushButton = place<QPushButton>(page, "pushButton", 690, 50, 111, 27);
  pushButton_2 = place<QPushButton>(page, "pushButton_2", 690, 90, 111, 27);
  pushButton_3 = place<QPushButton>(page, "pushButton_3", 640, 130, 161, 27);
  pushButton_4 = place<QPushButton>(page, "pushButton_4", 640, 170, 161, 27);
  pushButton_5 = place<QPushButton>(page, "pushButton_5", 640, 210, 161, 27);
  pushButton_6 = place<QPushButton>(page, "pushButton_6", 640, 250, 161, 27);
  pushButton_7 = place<QPushButton>(page, "pushButton_7", 640, 290, 161, 27);
  pushButton_8 = place<QPushButton>(page, "pushButton_8", 550, 330, 251, 27);
  pushButton_9 = place<QPushButton>(page, "pushButton_9", 550, 370, 71, 27);
  pushButton_10 = place<QPushButton>(page, "pushButton_10", 640, 370, 71, 27);
  pushButton_11 = place<QPushButton>(page, "pushButton_11", 730, 370, 71, 27);
  pushButton_12 = place<QPushButton>(page, "pushButton_12", 640, 410, 161, 27);
  pushButton_13 = place<QPushButton>(page, "pushButton_13", 550, 450, 121, 27);
  pushButton_14 = place<QPushButton>(page, "pushButton_14", 690, 450, 111, 27);
  pushButton_15 = place<QPushButton>(page, "pushButton_15", 550, 480, 121, 27);
  pushButton_16 = place<QPushButton>(page, "pushButton_16", 690, 480, 111, 27);
  pushButton_17 = place<QPushButton>(page, "pushButton_17", 640, 520, 161, 27);
  pushButton_18 = place<QPushButton>(page, "pushButton_18", 640, 550, 161, 27);
  pushButton_19 = place<QPushButton>(page, "pushButton_19", 690, 580, 111, 27);
  pageArea = new PageScrollArea(dialog);
  pageArea->setObjectName(QString::fromLatin1("pageArea"));
  pageArea->setFrameShape(QFrame::NoFrame);
  pageArea->setWidget(page);
  auto* frame = new QVBoxLayout(dialog);
  frame->setContentsMargins(0, 0, 0, 0);
  frame->addWidget(pageArea);
  retranslateUi(dialog);
  GiveTextsTheirRoom(page);
  // As large as the page, no larger; smaller only as far as the placement
  // shrinks it, to what the area needs.
  dialog->setMaximumSize(page->size());
  dialog->resize(page->size());
  QObject::connect(pushButton_19, &QPushButton::clicked, dialog, &QDialog::close);
  QMetaObject::connectSlotsByName(dialog);
}

void Ui_Dialog::retranslateUi(QDialog* dialog) {
  dialog->setWindowTitle(text("Com Diagnose"));
  label->setText(text("COM:"));
  label_2->setText(text("Baud"));
  label_3->setText(text("IEEE/CMD"));
  label_4->setText(text("interval"));
  label_5->setText(text("wait"));
  label_6->setText(text("Send:"));
  label_7->setText(text("Receive:"));
  pushButton->setText(text("Open Com"));
  pushButton_2->setText(text("Close Com"));
  pushButton_3->setText(text("Check Dongle"));
  pushButton_4->setText(text("Search Board"));
  pushButton_5->setText(text("Bind Board"));
  pushButton_6->setText(text("Handshake EM"));
  pushButton_7->setText(text("Handshake PS"));
  pushButton_8->setText(text("Handshake VideoController"));
  pushButton_9->setText(text("On/Off"));
  pushButton_10->setText(text("Left side"));
  pushButton_11->setText(text("Right side"));
  pushButton_12->setText(text("Full-Screen"));
  pushButton_13->setText(text("Left-Up"));
  pushButton_14->setText(text("Right-Up"));
  pushButton_15->setText(text("Left-Down"));
  pushButton_16->setText(text("Right-Down"));
  pushButton_17->setText(text("Send input Command"));
  pushButton_18->setText(text("Com Console"));
  pushButton_19->setText(text("Exit"));
}

Diagnose::Diagnose(QWidget* parent) : QDialog(parent) { ui.setupUi(this); }

Diagnose::~Diagnose() = default;
