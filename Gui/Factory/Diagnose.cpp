#include "Gui/Factory/Diagnose.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QTextEdit>

namespace {

template <typename W>
W* place(QDialog* dialog, const char* name, int x, int y, int w, int h) {
  auto* widget = new W(dialog);
  widget->setObjectName(QString::fromLatin1(name));
  widget->setGeometry(QRect(x, y, w, h));
  return widget;
}

QString text(const char* source) { return QCoreApplication::translate("Dialog", source, nullptr); }

}  // namespace

void Ui_Dialog::setupUi(QDialog* dialog) {
  if (dialog->objectName().isEmpty()) dialog->setObjectName(QString::fromLatin1("Dialog"));
  dialog->resize(813, 613);
  dialog->setMinimumSize(QSize(813, 613));
  dialog->setMaximumSize(QSize(813, 613));
  label = place<QLabel>(dialog, "label", 10, 10, 31, 21);
  lineEdit = place<QLineEdit>(dialog, "lineEdit", 40, 10, 41, 27);
  label_2 = place<QLabel>(dialog, "label_2", 90, 10, 31, 21);
  lineEdit_2 = place<QLineEdit>(dialog, "lineEdit_2", 120, 10, 113, 27);
  label_3 = place<QLabel>(dialog, "label_3", 240, 10, 57, 21);
  lineEdit_3 = place<QLineEdit>(dialog, "lineEdit_3", 300, 10, 251, 27);
  label_4 = place<QLabel>(dialog, "label_4", 560, 10, 51, 21);
  lineEdit_4 = place<QLineEdit>(dialog, "lineEdit_4", 610, 10, 41, 27);
  label_5 = place<QLabel>(dialog, "label_5", 660, 10, 31, 21);
  lineEdit_5 = place<QLineEdit>(dialog, "lineEdit_5", 690, 10, 113, 27);
  label_6 = place<QLabel>(dialog, "label_6", 10, 90, 57, 17);
  label_7 = place<QLabel>(dialog, "label_7", 10, 150, 57, 17);
  textEdit = place<QTextEdit>(dialog, "textEdit", 10, 50, 541, 31);
  textEdit_2 = place<QTextEdit>(dialog, "textEdit_2", 10, 110, 541, 31);
  textEdit_3 = place<QTextEdit>(dialog, "textEdit_3", 10, 170, 541, 441);
  pushButton = place<QPushButton>(dialog, "pushButton", 690, 50, 111, 27);
  pushButton_2 = place<QPushButton>(dialog, "pushButton_2", 690, 90, 111, 27);
  pushButton_3 = place<QPushButton>(dialog, "pushButton_3", 640, 130, 161, 27);
  pushButton_4 = place<QPushButton>(dialog, "pushButton_4", 640, 170, 161, 27);
  pushButton_5 = place<QPushButton>(dialog, "pushButton_5", 640, 210, 161, 27);
  pushButton_6 = place<QPushButton>(dialog, "pushButton_6", 640, 250, 161, 27);
  pushButton_7 = place<QPushButton>(dialog, "pushButton_7", 640, 290, 161, 27);
  pushButton_8 = place<QPushButton>(dialog, "pushButton_8", 550, 330, 251, 27);
  pushButton_9 = place<QPushButton>(dialog, "pushButton_9", 550, 370, 71, 27);
  pushButton_10 = place<QPushButton>(dialog, "pushButton_10", 640, 370, 71, 27);
  pushButton_11 = place<QPushButton>(dialog, "pushButton_11", 730, 370, 71, 27);
  pushButton_12 = place<QPushButton>(dialog, "pushButton_12", 640, 410, 161, 27);
  pushButton_13 = place<QPushButton>(dialog, "pushButton_13", 550, 450, 121, 27);
  pushButton_14 = place<QPushButton>(dialog, "pushButton_14", 690, 450, 111, 27);
  pushButton_15 = place<QPushButton>(dialog, "pushButton_15", 550, 480, 121, 27);
  pushButton_16 = place<QPushButton>(dialog, "pushButton_16", 690, 480, 111, 27);
  pushButton_17 = place<QPushButton>(dialog, "pushButton_17", 640, 520, 161, 27);
  pushButton_18 = place<QPushButton>(dialog, "pushButton_18", 640, 550, 161, 27);
  pushButton_19 = place<QPushButton>(dialog, "pushButton_19", 690, 580, 111, 27);
  retranslateUi(dialog);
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
