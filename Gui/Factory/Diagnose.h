#pragma once
// The serial diagnosis form: a page of fixed places with fields for a serial
// port, its baud rate, an address or command, an interval and a wait time,
// boxes for the data sent and received, and buttons named for the port, the
// dongle and the boards; a caption or button whose text asks for more room
// than its place takes it, and pushes what follows on its row aside. The
// window is as large as the page and grows no larger; on a smaller screen it
// is shrunk (see WindowPlacement.h) and the page scrolls (see
// PageScrollArea.h). It is a shell: only Exit does anything (it closes the
// form); it reads and writes no setting, file or device.

#include <QDialog>

class PageScrollArea;
class QLabel;
class QLineEdit;
class QPushButton;
class QTextEdit;

class Ui_Dialog {
 public:
  // The page that holds the controls, and the area it scrolls in.
  QWidget* page;
  PageScrollArea* pageArea;
  QLabel* label;
  QLineEdit* lineEdit;
  QLabel* label_2;
  QLineEdit* lineEdit_2;
  QLabel* label_3;
  QLineEdit* lineEdit_3;
  QLabel* label_4;
  QLineEdit* lineEdit_4;
  QLabel* label_5;
  QLineEdit* lineEdit_5;
  QLabel* label_6;
  QLabel* label_7;
  QTextEdit* textEdit;
  QTextEdit* textEdit_2;
  QTextEdit* textEdit_3;
  QPushButton* pushButton;
  QPushButton* pushButton_2;
  QPushButton* pushButton_3;
  QPushButton* pushButton_4;
  QPushButton* pushButton_5;
  QPushButton* pushButton_6;
  QPushButton* pushButton_7;
  QPushButton* pushButton_8;
  QPushButton* pushButton_9;
  QPushButton* pushButton_10;
  QPushButton* pushButton_11;
  QPushButton* pushButton_12;
  QPushButton* pushButton_13;
  QPushButton* pushButton_14;
  QPushButton* pushButton_15;
  QPushButton* pushButton_16;
  QPushButton* pushButton_17;
  QPushButton* pushButton_18;
  QPushButton* pushButton_19;

  void setupUi(QDialog* dialog);
  void retranslateUi(QDialog* dialog);
};

namespace Ui {
class Dialog : public Ui_Dialog {};
}  // namespace Ui

class Diagnose : public QDialog {
  Q_OBJECT

 public:
  explicit Diagnose(QWidget* parent = nullptr);
  ~Diagnose() override;

  Ui::Dialog ui;
};
