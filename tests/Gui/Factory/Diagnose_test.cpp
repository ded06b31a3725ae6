// The serial diagnosis form: its fixed size, its widgets, Exit, and the main
// window's slot outside the one-dialog rule.

#include "Gui/Factory/Diagnose.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <memory>

#include "Gui/GuiGlobals.h"
#include "Gui/MainWindow.h"
#include "support/GuiTestSupport.h"

namespace {

struct WidgetRow {
  const char* name;
  const char* kind;
  const char* text;
  QRect geometry;
};

const WidgetRow kWidgets[] = {
    {"label", "QLabel", "COM:", {10, 10, 31, 21}},
    {"lineEdit", "QLineEdit", "", {40, 10, 41, 27}},
    {"label_2", "QLabel", "Baud", {90, 10, 31, 21}},
    {"lineEdit_2", "QLineEdit", "", {120, 10, 113, 27}},
    {"label_3", "QLabel", "IEEE/CMD", {240, 10, 57, 21}},
    {"lineEdit_3", "QLineEdit", "", {300, 10, 251, 27}},
    {"label_4", "QLabel", "interval", {560, 10, 51, 21}},
    {"lineEdit_4", "QLineEdit", "", {610, 10, 41, 27}},
    {"label_5", "QLabel", "wait", {660, 10, 31, 21}},
    {"lineEdit_5", "QLineEdit", "", {690, 10, 113, 27}},
    {"label_6", "QLabel", "Send:", {10, 90, 57, 17}},
    {"label_7", "QLabel", "Receive:", {10, 150, 57, 17}},
    {"textEdit", "QTextEdit", "", {10, 50, 541, 31}},
    {"textEdit_2", "QTextEdit", "", {10, 110, 541, 31}},
    {"textEdit_3", "QTextEdit", "", {10, 170, 541, 441}},
    {"pushButton", "QPushButton", "Open Com", {690, 50, 111, 27}},
    {"pushButton_2", "QPushButton", "Close Com", {690, 90, 111, 27}},
    {"pushButton_3", "QPushButton", "Check Dongle", {640, 130, 161, 27}},
    {"pushButton_4", "QPushButton", "Search Board", {640, 170, 161, 27}},
    {"pushButton_5", "QPushButton", "Bind Board", {640, 210, 161, 27}},
    {"pushButton_6", "QPushButton", "Handshake EM", {640, 250, 161, 27}},
    {"pushButton_7", "QPushButton", "Handshake PS", {640, 290, 161, 27}},
    {"pushButton_8", "QPushButton", "Handshake VideoController", {550, 330, 251, 27}},
    {"pushButton_9", "QPushButton", "On/Off", {550, 370, 71, 27}},
    {"pushButton_10", "QPushButton", "Left side", {640, 370, 71, 27}},
    {"pushButton_11", "QPushButton", "Right side", {730, 370, 71, 27}},
    {"pushButton_12", "QPushButton", "Full-Screen", {640, 410, 161, 27}},
    {"pushButton_13", "QPushButton", "Left-Up", {550, 450, 121, 27}},
    {"pushButton_14", "QPushButton", "Right-Up", {690, 450, 111, 27}},
    {"pushButton_15", "QPushButton", "Left-Down", {550, 480, 121, 27}},
    {"pushButton_16", "QPushButton", "Right-Down", {690, 480, 111, 27}},
    {"pushButton_17", "QPushButton", "Send input Command", {640, 520, 161, 27}},
    {"pushButton_18", "QPushButton", "Com Console", {640, 550, 161, 27}},
    {"pushButton_19", "QPushButton", "Exit", {690, 580, 111, 27}},
};

QString textOf(QWidget* w) {
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
  if (auto* t = qobject_cast<QTextEdit*>(w)) return t->toPlainText();
  if (auto* b = qobject_cast<QPushButton*>(w)) return b->text();
  return "?";
}

TEST(DiagnoseForm, FixedSizeWindowWithEachWidget) {
  tessaly::test::ensureApplication();
  Diagnose form(nullptr);
  EXPECT_EQ(form.objectName(), "Dialog");
  EXPECT_EQ(form.windowTitle(), "Com Diagnose");
  EXPECT_EQ(form.size(), QSize(813, 613));
  EXPECT_EQ(form.minimumSize(), QSize(813, 613));
  EXPECT_EQ(form.maximumSize(), QSize(813, 613));
  EXPECT_EQ(form.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).size(), 34);
  for (const WidgetRow& row : kWidgets) {
    SCOPED_TRACE(row.name);
    auto* w = form.findChild<QWidget*>(row.name, Qt::FindDirectChildrenOnly);
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(w->metaObject()->className(), row.kind);
    EXPECT_EQ(textOf(w), row.text);
    EXPECT_EQ(w->geometry(), row.geometry);
  }
  form.resize(1000, 900);
  EXPECT_EQ(form.size(), QSize(813, 613));
}

// Only Exit does something: it closes the form. The slot leaves the
// one-dialog flag alone and does not refuse while another dialog is open.
TEST(DiagnoseForm, ButtonsAreInertAndExitCloses) {
  tessaly::test::ensureApplication();
  GUI_SS = new DizuDavidComm;
  for (int flag : {0, 1}) {
    g_gui_nWindowOpened = flag;
    const QList<QWidget*> before = QApplication::topLevelWidgets();
    GUI_SS->ComDiagnose();
    Diagnose* form = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (!before.contains(w)) form = qobject_cast<Diagnose*>(w);
    }
    ASSERT_NE(form, nullptr) << flag;
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(g_gui_nWindowOpened, flag);
    for (QPushButton* b : form->findChildren<QPushButton*>()) {
      if (b == form->ui.pushButton_19) continue;
      QTest::mouseClick(b, Qt::LeftButton);
      EXPECT_TRUE(form->isVisible()) << b->objectName().toStdString();
    }
    QTest::mouseClick(form->ui.pushButton_19, Qt::LeftButton);
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(g_gui_nWindowOpened, flag);
    delete form;
  }
  g_gui_nWindowOpened = 0;
  delete GUI_SS;
  GUI_SS = nullptr;
}

}  // namespace
