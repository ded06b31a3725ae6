// The serial diagnosis form: its page of fixed places, its widgets, the
// window on a screen smaller than the page, Exit, and the main window's slot
// outside the one-dialog rule.

#include "Gui/Factory/Diagnose.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>
#include <memory>

#include "../DialogKit/WindowsOnScreens.h"
#include "../ScrolledPages.h"
#include "../TextCuts.h"
#include "Gui/DialogKit/PageScrollArea.h"
#include "Gui/DialogKit/WindowPlacement.h"
#include "Gui/GuiGlobals.h"
#include "Gui/MainWindow.h"
#include "support/GuiTestSupport.h"
#include "support/TestLanguage.h"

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

// Where the form's controls stand in the type of the test's desktop, and
// what that should be: every control as the form draws it unless its text
// asks for more room, every text whole, the row's order kept, no two
// controls closer than they were drawn or the least gap of 6 px, the page as
// far beyond the controls as drawn, and the window as large as the page.
QStringList PlacesFaults(const Diagnose& form) {
  QStringList faults;
  const QWidget* page = form.ui.page;
  if (form.size() != page->size() || form.maximumSize() != page->size()) faults << "the window is not the page's size";
  if (page->minimumSize() != page->size() || page->maximumSize() != page->size()) faults << "the page changes size";
  if (page->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).size() != 34) faults << "not 34 controls";
  QRect reach;
  for (const WidgetRow& row : kWidgets) {
    auto* w = page->findChild<QWidget*>(row.name, Qt::FindDirectChildrenOnly);
    if (w == nullptr) {
      faults << QString("%1 missing").arg(row.name);
      continue;
    }
    reach |= w->geometry();
    if (QString(w->metaObject()->className()) != row.kind || textOf(w) != row.text) faults << QString("%1 is another control").arg(row.name);
    const QRect at = w->geometry();
    if (at.y() != row.geometry.y() || at.height() != row.geometry.height() || at.x() < row.geometry.x() ||
        at.width() < row.geometry.width())
      faults << QString("%1 left the row it was drawn in or shrank").arg(row.name);
    tessaly::test::Fit fit;
    const bool measured = tessaly::test::measure(w, fit);
    if (measured && (fit.needWide > fit.roomWide || fit.needHigh > fit.roomHigh)) faults << QString("%1 cuts its text").arg(row.name);
    // Its text fits the place drawn: it keeps that width.
    if (measured && fit.needWide <= fit.roomWide - (at.width() - row.geometry.width()) && at.width() != row.geometry.width())
      faults << QString("%1 grew with room for its text").arg(row.name);
    for (const WidgetRow& other : kWidgets) {
      auto* o = page->findChild<QWidget*>(other.name, Qt::FindDirectChildrenOnly);
      if (o == nullptr || o == w || other.geometry.left() <= row.geometry.left()) continue;
      const bool sameRow = other.geometry.top() <= row.geometry.bottom() && other.geometry.bottom() >= row.geometry.top();
      if (!sameRow) continue;
      const int drawnGap = other.geometry.left() - row.geometry.right() - 1;
      if (o->x() - at.right() - 1 < std::min(drawnGap, 6))
        faults << QString("%1 closer to %2 than drawn").arg(other.name, row.name);
    }
  }
  if (page->width() - reach.right() != 813 - 802 || page->height() - reach.bottom() != 613 - 610)
    faults << QString("the page (%1 x %2) does not keep its margins").arg(page->width()).arg(page->height());
  return faults;
}

// In the desktop's type, and in a type small enough for every text, where
// the form keeps every control at its place and is 813 x 613. The window
// grows no larger than its page.
TEST(DiagnoseForm, APageOfFixedPlacesWhereEveryTextShowsWhole) {
  tessaly::test::ensureApplication();
  const QFont desktop = QApplication::font();
  QFont small = desktop;
  small.setPixelSize(8);
  for (const bool smallType : {false, true}) {
    const QFont& type = smallType ? small : desktop;
    SCOPED_TRACE(type.toString().toStdString());
    QApplication::setFont(type);
    Diagnose form(nullptr);
    EXPECT_EQ(form.objectName(), "Dialog");
    EXPECT_EQ(form.windowTitle(), "Com Diagnose");
    EXPECT_EQ(form.ui.pageArea->widget(), form.ui.page);
    const QStringList faults = PlacesFaults(form);
    EXPECT_TRUE(faults.isEmpty()) << faults.join('\n').toStdString();
    const QSize drawn = form.size();
    form.resize(drawn + QSize(200, 200));
    EXPECT_EQ(form.size(), drawn);
    if (smallType) {
      EXPECT_EQ(form.ui.page->size(), QSize(813, 613));
      for (const WidgetRow& row : kWidgets)
        EXPECT_EQ(form.ui.page->findChild<QWidget*>(row.name)->geometry(), row.geometry) << row.name;
    }
  }
  QApplication::setFont(desktop);
}

// What a user of the shown form cannot reach whole on `screen`: the window
// or a scroll bar not wholly on the screen or in sight, a text not whole in
// its widget, and a control of the page that the scroll bars or the focus
// (as Tab gives it) do not bring whole into the page's view.
QStringList UnreachableOrCut(Diagnose* form, const QRect& screen) {
  QStringList faults = tessaly::test::CutControls(form, screen);
  if (!screen.contains(form->frameGeometry())) faults << "the window";
  PageScrollArea* area = form->ui.pageArea;
  const QRect view(QPoint(0, 0), area->viewport()->size());
  const auto whole = [&](QWidget* control) {
    return view.contains(QRect(control->mapTo(area->viewport(), QPoint(0, 0)), control->size()));
  };
  QApplication::setActiveWindow(form);
  for (QWidget* control : form->ui.page->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    const QString name = tessaly::test::nameOf(control);
    tessaly::test::Fit fit;
    if (tessaly::test::measure(control, fit) && (fit.needWide > fit.roomWide || fit.needHigh > fit.roomHigh))
      faults << name + QString(" shows its text cut: needs %1 x %2, has %3 x %4").arg(fit.needWide).arg(fit.needHigh).arg(fit.roomWide).arg(fit.roomHigh);
    const auto shown = tessaly::test::scrollShowing(area, tessaly::test::placeOnPage(area, control),
                                                    area->verticalScrollBar()->value());
    if (!shown.across || !shown.down) {
      faults << name + " out of the scroll bars' reach";
      continue;
    }
    area->horizontalScrollBar()->setValue(*shown.across);
    area->verticalScrollBar()->setValue(*shown.down);
    if (!whole(control)) faults << name + " out of the scroll bars' reach";
    if (!(control->focusPolicy() & Qt::TabFocus)) continue;
    // From the page's far corner, where the control is out of sight.
    area->horizontalScrollBar()->setValue(*shown.across == 0 ? area->horizontalScrollBar()->maximum() : 0);
    area->verticalScrollBar()->setValue(*shown.down == 0 ? area->verticalScrollBar()->maximum() : 0);
    // A control that holds the focus already (the window's first) takes it
    // anew.
    if (control->hasFocus()) control->clearFocus();
    control->setFocus(Qt::TabFocusReason);
    if (QApplication::focusWidget() != control) faults << name + " takes no focus";
    if (!whole(control)) faults << name + " not shown whole by its focus";
  }
  return faults;
}

// Opened from the main window, with the placement that start-up installs,
// on the offscreen platform's one screen of 800 x 600, in every language
// (the form's texts are its own): the window shrinks into the screen, its
// page scrolls across and down, and every control is reached whole.
TEST(DiagnoseForm, OnAn800By600ScreenTheWindowShrinksAndEveryControlIsReachedWhole) {
  tessaly::test::ensureApplication();
  const std::unique_ptr<QObject> follower(InstallWindowsFollowScreens(*qApp));
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  ASSERT_EQ(screen, QRect(0, 0, 800, 600));
  GUI_SS = new DizuDavidComm;
  for (const char* language : tessaly::test::kLanguageCodes) {
    SCOPED_TRACE(language);
    const tessaly::test::LanguageScope scope(language);
    const QList<QWidget*> before = QApplication::topLevelWidgets();
    GUI_SS->ComDiagnose();
    std::unique_ptr<Diagnose> form;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (!before.contains(w) && qobject_cast<Diagnose*>(w) != nullptr) form.reset(qobject_cast<Diagnose*>(w));
    }
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    QCoreApplication::processEvents();
    EXPECT_LT(form->width(), 813);
    EXPECT_LT(form->height(), 613);
    EXPECT_TRUE(form->ui.pageArea->horizontalScrollBar()->isVisible());
    EXPECT_TRUE(form->ui.pageArea->verticalScrollBar()->isVisible());
    const QStringList faults = UnreachableOrCut(form.get(), screen);
    EXPECT_TRUE(faults.isEmpty()) << faults.join('\n').toStdString();
  }
  delete GUI_SS;
  GUI_SS = nullptr;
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
